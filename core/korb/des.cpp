// DES with the packed key schedule: the expansion and the S-boxes are folded into eight tables of
// 64 words (the S-box output already run through the P permutation), and the two halves of the
// block are kept rotated left by one bit through the rounds, so each 6-bit group of the expanded
// half is a plain shift and mask away.

#include "core/korb/des.h"
#include "core/korb/des_tables.h"

#include <array>
#include <cstring>

namespace korb {
namespace {

using des_tables::kPerm;
using des_tables::kSBoxes;

using SpTables = std::array<std::array<uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables() {
  SpTables sp{};
  for (int box = 0; box < 8; ++box) {
    for (int index = 0; index < 64; ++index) {
      const int row = ((index >> 4) & 2) | (index & 1);
      const int column = (index >> 1) & 15;
      const int s = kSBoxes[box][row * 16 + column];
      uint32_t out = 0;
      for (int i = 0; i < 32; ++i) {
        const int input = kPerm[i] - 1;  // 0-based bit of the S-box outputs, most significant first
        if (input / 4 != box) continue;
        if (s & (8 >> (input % 4))) out |= 0x80000000u >> i;
      }
      sp[box][index] = (out << 1) | (out >> 31);  // the halves are kept rotated by one bit
    }
  }
  return sp;
}

constexpr SpTables kSp = MakeSpTables();

// Permuted choice 1 (0-based key bits, most significant bit of byte 0 first), the cumulative
// left rotations of the two 28-bit halves, and permuted choice 2.
constexpr uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                              9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                              62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                              13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
constexpr uint8_t kTotalRotation[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr uint8_t kPc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                              25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// The 24 subkey bits of each half of a round, most significant first.
constexpr uint32_t Bit24(int j) { return 0x800000u >> j; }

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline void InitialPermutation(uint32_t& left, uint32_t& right) {
  uint32_t work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ffu;
  left ^= work;
  right ^= work << 8;
  right = Rotl(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = Rotl(left, 1);
}

inline void FinalPermutation(uint32_t& left, uint32_t& right) {
  right = Rotl(right, 31);
  uint32_t work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = Rotl(left, 31);
  work = ((left >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000ffffu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
  left ^= work;
  right ^= work << 4;
}

inline uint32_t Feistel(uint32_t half, const uint32_t* keys) {
  uint32_t work = Rotl(half, 28) ^ keys[0];
  uint32_t f = kSp[6][work & 0x3f] | kSp[4][(work >> 8) & 0x3f] | kSp[2][(work >> 16) & 0x3f] |
               kSp[0][(work >> 24) & 0x3f];
  work = half ^ keys[1];
  f |= kSp[7][work & 0x3f] | kSp[5][(work >> 8) & 0x3f] | kSp[3][(work >> 16) & 0x3f] |
       kSp[1][(work >> 24) & 0x3f];
  return f;
}

// Sixteen rounds; the halves come back swapped, as the final permutation expects.
inline void Rounds(uint32_t& left, uint32_t& right, const uint32_t* keys) {
  for (int round = 0; round < 8; ++round) {
    left ^= Feistel(right, keys);
    right ^= Feistel(left, keys + 2);
    keys += 4;
  }
}

inline void CryptWords(const uint32_t* schedule, uint32_t& left, uint32_t& right) {
  InitialPermutation(left, right);
  Rounds(left, right, schedule);
  FinalPermutation(left, right);
  const uint32_t t = left;
  left = right;
  right = t;
}

// The default key published with the packed-schedule DES package (its first two thirds).
constexpr uint8_t kDefaultKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

}  // namespace

void DesMakeSchedule(const uint8_t key[8], int direction, uint32_t schedule[32]) {
  uint8_t pc1m[56];
  uint8_t pcr[56];
  uint32_t raw[32];
  for (int j = 0; j < 56; ++j) {
    const int bit = kPc1[j];
    pc1m[j] = (key[bit >> 3] & (0x80 >> (bit & 7))) ? 1 : 0;
  }
  for (int i = 0; i < 16; ++i) {
    const int m = (direction == kDesDecipher ? 15 - i : i) * 2;
    const int n = m + 1;
    raw[m] = raw[n] = 0;
    for (int j = 0; j < 28; ++j) {
      const int l = j + kTotalRotation[i];
      pcr[j] = pc1m[l < 28 ? l : l - 28];
    }
    for (int j = 28; j < 56; ++j) {
      const int l = j + kTotalRotation[i];
      pcr[j] = pc1m[l < 56 ? l : l - 28];
    }
    for (int j = 0; j < 24; ++j) {
      if (pcr[kPc2[j]]) raw[m] |= Bit24(j);
      if (pcr[kPc2[j + 24]]) raw[n] |= Bit24(j);
    }
  }
  // Pack the eight 6-bit groups of each round into two words, in the order the round reads them.
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = raw[2 * i];
    const uint32_t b = raw[2 * i + 1];
    schedule[2 * i] = ((a & 0x00fc0000u) << 6) | ((a & 0x00000fc0u) << 10) | ((b & 0x00fc0000u) >> 10) |
                      ((b & 0x00000fc0u) >> 6);
    schedule[2 * i + 1] = ((a & 0x0003f000u) << 12) | ((a & 0x0000003fu) << 16) |
                          ((b & 0x0003f000u) >> 4) | (b & 0x0000003fu);
  }
}

void DesSetKey(DesSchedules& schedules, const uint8_t key[8], int direction) {
  DesMakeSchedule(key, direction, schedules.first);
}

void DesCryptBlock(const uint32_t schedule[32], const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = LoadBigEndian(in);
  uint32_t right = LoadBigEndian(in + 4);
  CryptWords(schedule, left, right);
  StoreBigEndian(left, out);
  StoreBigEndian(right, out + 4);
}

void DesCryptBlock(const DesSchedules& schedules, const uint8_t in[8], uint8_t out[8]) {
  DesCryptBlock(schedules.first, in, out);
}

void DesTripleBlock(const DesSchedules& schedules, const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = LoadBigEndian(in);
  uint32_t right = LoadBigEndian(in + 4);
  CryptWords(schedules.first, left, right);
  CryptWords(schedules.second, left, right);
  CryptWords(schedules.third, left, right);
  StoreBigEndian(left, out);
  StoreBigEndian(right, out + 4);
}

void DesMakeKey(char* text, uint8_t key[8]) {
  // A two-key triple pass (encipher, decipher, encipher) of its own: the callers' schedules are
  // never touched.
  DesSchedules pass;
  DesMakeSchedule(kDefaultKey + 8, kDesDecipher, pass.second);
  DesMakeSchedule(kDefaultKey, kDesEncipher, pass.first);
  std::memcpy(pass.third, pass.first, sizeof pass.first);
  std::memcpy(key, kDefaultKey, 8);
  char* p = text;
  do {
    for (int i = 0; i < 8 && p != nullptr && *p != '\0'; ++i, ++p) {
      key[i] ^= static_cast<uint8_t>(*p & 0x7f);
      *p = '\0';
    }
    DesTripleBlock(pass, key, key);
  } while (p != nullptr && *p != '\0');
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&pass);
  for (size_t i = 0; i < sizeof pass; ++i) wipe[i] = 0;
}

}  // namespace korb
