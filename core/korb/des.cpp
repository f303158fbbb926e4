// DES with the packed key schedule: the expansion and the S-boxes are folded into eight tables of
// 64 words (the S-box output already run through the P permutation), and the two halves of the
// block are kept rotated left by one bit through the rounds, so each 6-bit group of the expanded
// half is a plain shift and mask away.

#include "core/korb/des.h"

#include <array>
#include <cstring>

namespace korb {
namespace {

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
     9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5,
     11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
     6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
     11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
     12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7,
     4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
     1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
     9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
     3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
     6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
     0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
     11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
     2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
     9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
     0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
     15, 12, 9, 0, 3, 5, 6, 11}};

// The P permutation: output bit i (1 = most significant) is input bit kPerm[i - 1].
constexpr uint8_t kPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                               2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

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
