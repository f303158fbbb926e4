#pragma once
// DES (FIPS 46) on 8-byte blocks, with the key schedule packed for combined S-box and permutation
// table look-ups: each round's eight 6-bit subkey groups sit in two 32-bit words, four groups a word.
//
// The schedules live in an object that belongs to its caller, so threads that encipher with
// different keys never share state. `DesMakeKey` turns a text into a key with a two-key triple pass
// of its own and leaves every schedule of its callers alone.

#include <cstddef>
#include <cstdint>

namespace korb {

// Direction of a key schedule.
enum DesDirection : int { kDesEncipher = 0, kDesDecipher = 1 };

// Three working schedules: single DES uses the first; the triple pass uses all three in turn.
struct DesSchedules {
  uint32_t first[32] = {};
  uint32_t second[32] = {};
  uint32_t third[32] = {};
};

// Builds the 16 round subkeys of `key` for `direction` (decipher: the same subkeys in reverse round
// order) into `schedule` (32 words). The parity bit of every key byte is ignored.
void DesMakeSchedule(const uint8_t key[8], int direction, uint32_t schedule[32]);
// The same, into the first working schedule.
void DesSetKey(DesSchedules& schedules, const uint8_t key[8], int direction);

// One block with the first schedule; the block is read and written as two big-endian words.
// `in` and `out` may be the same buffer.
void DesCryptBlock(const DesSchedules& schedules, const uint8_t in[8], uint8_t out[8]);
// One block with a single schedule.
void DesCryptBlock(const uint32_t schedule[32], const uint8_t in[8], uint8_t out[8]);
// `blocks` consecutive blocks of `data`, each on its own with a single schedule, in place: the same
// bytes as DesCryptBlock on every block, many blocks at a time.
void DesCryptBlocks(const uint32_t schedule[32], uint8_t* data, size_t blocks);
// Three single passes in a row, with the first, the second and the third schedule.
void DesTripleBlock(const DesSchedules& schedules, const uint8_t in[8], uint8_t out[8]);

// Turns a NUL-terminated text of narrow characters into a DES key. Every character it consumes is
// overwritten with zero, so callers pass a scratch copy. Only the low 7 bits of a character count.
void DesMakeKey(char* text, uint8_t key[8]);

}  // namespace korb
