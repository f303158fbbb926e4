// DES on many blocks at once (ECB), bit-sliced: 128 blocks are turned on their side, so that one
// 128-bit word holds the same bit of every block, and the rounds run as plain logic on those words.
// The permutations and the expansion become a choice of words, each S-box a fixed network of ANDs
// and ORs. Block order and results are those of DesCryptBlock; a tail of fewer than 128 blocks
// goes through it.

#include "core/korb/des.h"
#include "core/korb/des_tables.h"

#include <bit>
#include <cstring>

namespace korb {
namespace {

using des_tables::kPerm;
using des_tables::kSBoxes;

// Bit numbers from 1 (the most significant bit of the first byte), as the standard gives them.
constexpr uint8_t kInitial[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// 64 blocks in each of two lanes.
using Word = uint64_t __attribute__((vector_size(16)));
constexpr int kLanes = 2;
constexpr size_t kBatch = 64 * kLanes;

// Where each bit of the f function's output lands: S-box output bit q (0-based, box-major) goes to
// bit kPerm^-1(q) of the half.
struct PermInverse {
  uint8_t at[32];
};
constexpr PermInverse MakePermInverse() {
  PermInverse p{};
  for (int i = 0; i < 32; ++i) p.at[kPerm[i] - 1] = static_cast<uint8_t>(i);
  return p;
}
constexpr PermInverse kPermInverse = MakePermInverse();

// One S-box on six words (bits 1 to 6 of the group), its four output words (most significant first):
// the sixteen products of bits 2 to 5 and the four of bits 1 and 6, then each output the OR of the
// products where the table has a one.
template <int Box>
inline void SBox(const Word in[6], Word out[4]) {
  const Word n1 = ~in[0], n2 = ~in[1], n3 = ~in[2], n4 = ~in[3], n5 = ~in[4], n6 = ~in[5];
  const Word p23[4] = {n2 & n3, n2 & in[2], in[1] & n3, in[1] & in[2]};
  const Word p45[4] = {n4 & n5, n4 & in[4], in[3] & n5, in[3] & in[4]};
  Word column[16];
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) column[c] = p23[c >> 2] & p45[c & 3];
  const Word row[4] = {n1 & n6, n1 & in[5], in[0] & n6, in[0] & in[5]};
#pragma GCC unroll 4
  for (int bit = 0; bit < 4; ++bit) {
    Word result = {};
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      Word any = {};
#pragma GCC unroll 16
      for (int c = 0; c < 16; ++c) {
        if (kSBoxes[Box][r * 16 + c] & (8 >> bit)) any |= column[c];
      }
      result |= row[r] & any;
    }
    out[bit] = result;
  }
}

// The 48 key bits of every round as all-ones or all-zero words, from the packed schedule (each
// round's eight 6-bit groups: boxes 1, 3, 5, 7 in the first word, 2, 4, 6, 8 in the second, from
// bit 29 down in steps of 8).
struct RoundKeys {
  Word bit[16][48];
};

void UnpackSchedule(const uint32_t schedule[32], RoundKeys& keys) {
  for (int round = 0; round < 16; ++round) {
    for (int box = 0; box < 8; ++box) {
      const uint32_t word = schedule[2 * round + (box & 1)];
      const uint32_t group = (word >> (24 - 8 * (box / 2))) & 0x3f;
      for (int k = 0; k < 6; ++k) {
        const uint64_t all = (group & (0x20u >> k)) ? ~uint64_t(0) : 0;
        keys.bit[round][box * 6 + k] = Word{all, all};
      }
    }
  }
}

// Transposes a 64 x 64 bit matrix in place: bit (63 - c) of row r goes to bit (63 - r) of row c.
void Transpose64(uint64_t a[64]) {
  uint64_t mask = 0x00000000ffffffffULL;
  for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = (a[k] ^ (a[k | j] >> j)) & mask;
      a[k] ^= t;
      a[k | j] ^= t << j;
    }
  }
}

inline uint64_t BigEndian(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

inline uint64_t LoadBig(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return BigEndian(v);
}

inline void StoreBig(uint64_t v, uint8_t* p) {
  v = BigEndian(v);
  std::memcpy(p, &v, 8);
}

template <int Box>
inline void Feistel(const Word* right, const Word* key, Word* left) {
  Word in[6];
  for (int k = 0; k < 6; ++k) in[k] = right[kExpansion[Box * 6 + k] - 1] ^ key[Box * 6 + k];
  Word out[4];
  SBox<Box>(in, out);
  for (int b = 0; b < 4; ++b) left[kPermInverse.at[Box * 4 + b]] ^= out[b];
}

// 128 blocks at `data`.
void CryptBatch(const RoundKeys& keys, uint8_t* data) {
  uint64_t rows[kLanes][64];
  for (int lane = 0; lane < kLanes; ++lane) {
    for (int b = 0; b < 64; ++b) rows[lane][b] = LoadBig(data + (lane * 64 + b) * 8);
    Transpose64(rows[lane]);  // row j: bit j + 1 of every block
  }
  Word half[2][32];
  for (int i = 0; i < 64; ++i) {
    const int from = kInitial[i] - 1;
    half[i / 32][i % 32] = Word{rows[0][from], rows[1][from]};
  }
  Word* left = half[0];
  Word* right = half[1];
  for (int round = 0; round < 16; ++round) {
    const Word* key = keys.bit[round];
    Feistel<0>(right, key, left);
    Feistel<1>(right, key, left);
    Feistel<2>(right, key, left);
    Feistel<3>(right, key, left);
    Feistel<4>(right, key, left);
    Feistel<5>(right, key, left);
    Feistel<6>(right, key, left);
    Feistel<7>(right, key, left);
    Word* t = left;
    left = right;
    right = t;
  }
  // The output before the final permutation is R16 then L16.
  Word pre[64];
  for (int i = 0; i < 32; ++i) {
    pre[i] = right[i];
    pre[32 + i] = left[i];
  }
  for (int i = 0; i < 64; ++i) {
    const Word w = pre[i];
    const int to = kInitial[i] - 1;  // the final permutation undoes the initial one
    rows[0][to] = w[0];
    rows[1][to] = w[1];
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    Transpose64(rows[lane]);
    for (int b = 0; b < 64; ++b) StoreBig(rows[lane][b], data + (lane * 64 + b) * 8);
  }
}

}  // namespace

void DesCryptBlocks(const uint32_t schedule[32], uint8_t* data, size_t blocks) {
  size_t done = 0;
  if (blocks >= kBatch) {
    RoundKeys keys;
    UnpackSchedule(schedule, keys);
    for (; blocks - done >= kBatch; done += kBatch) CryptBatch(keys, data + done * 8);
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&keys);
    for (size_t i = 0; i < sizeof keys; ++i) wipe[i] = 0;
  }
  for (; done < blocks; ++done) DesCryptBlock(schedule, data + done * 8, data + done * 8);
}

}  // namespace korb
