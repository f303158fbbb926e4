// DES against OpenSSL's DES-ECB (random keys and blocks, both directions), the classic worked
// example, the text-to-key routine's known keys, and schedules kept per caller on several threads.

#include "core/korb/des.h"

#include "tests/support/test_support.h"

#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compares the DES routines with OpenSSL block by block and with fixed expected values, covering
// single blocks, runs of blocks, the triple pass and the making of keys from text. A schedule is
// made first, for one key and one direction, and is then handed to each crypt call. Results are
// compared as hex text, so a failure prints readable blocks. The random generators have fixed
// seeds, which makes a failing round repeatable.
QByteArray Bytes(const uint8_t* p, int n) { return QByteArray(reinterpret_cast<const char*>(p), n); }

std::string Hex(const uint8_t* p, int n) { return Bytes(p, n).toHex().toUpper().toStdString(); }

// Reference result for one block. The unchecked key call is needed because random keys mostly lack
// correct parity, which the checking variant would reject. Input and output pass through local
// blocks, so in and out may be the same array, as the triple test uses them.
void OpenSslEcb(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encipher) {
  DES_key_schedule schedule;
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_set_key_unchecked(&k, &schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, in, 8);
  DES_ecb_encrypt(&input, &output, &schedule, encipher ? DES_ENCRYPT : DES_DECRYPT);
  std::memcpy(out, output, 8);
}

TEST(Des, WorkedExampleBothWays) {
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  korb::DesSchedules s;
  korb::DesSetKey(s, key, korb::kDesEncipher);
  uint8_t block[8];
  korb::DesCryptBlock(s, plain, block);
  EXPECT_EQ(Hex(block, 8), "85E813540F0AB405");
  // The direction is part of the schedule, so the same key has to be set again before the block
  // can be turned back.
  korb::DesSetKey(s, key, korb::kDesDecipher);
  korb::DesCryptBlock(s, block, block);  // in place
  EXPECT_EQ(Hex(block, 8), "0123456789ABCDEF");
}

TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 2000; ++round) {
    uint8_t key[8];
    uint8_t in[8];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    // Both directions start from the same random block. Deciphering needs no real cipher text, as
    // any 8 bytes are a valid input.
    for (bool encipher : {true, false}) {
      korb::DesSchedules s;
      korb::DesSetKey(s, key, encipher ? korb::kDesEncipher : korb::kDesDecipher);
      uint8_t ours[8];
      uint8_t theirs[8];
      korb::DesCryptBlock(s, in, ours);
      OpenSslEcb(key, in, theirs, encipher);
      ASSERT_EQ(Hex(ours, 8), Hex(theirs, 8)) << "key " << Hex(key, 8) << " block " << Hex(in, 8);
    }
  }
}

// Many blocks at once give what OpenSSL gives block by block, for runs shorter than, equal to and
// longer than one batch, both ways.
TEST(Des, ManyBlocksAtOnceMatchOpenSsl) {
  std::mt19937 rng(17);
  // The lengths include zero, 128 with a neighbour on each side, and 300, which is 2 * 128 + 44
  // and so ends in a partial run.
  for (size_t blocks : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(300), size_t(1024)}) {
    for (bool encipher : {true, false}) {
      uint8_t key[8];
      for (auto& b : key) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> data(blocks * 8);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> expected(data.size());
      // The expected blocks must be computed first, because DesCryptBlocks overwrites data in
      // place.
      for (size_t i = 0; i < blocks; ++i) OpenSslEcb(key, &data[i * 8], &expected[i * 8], encipher);
      uint32_t schedule[32];
      korb::DesMakeSchedule(key, encipher ? korb::kDesEncipher : korb::kDesDecipher, schedule);
      korb::DesCryptBlocks(schedule, data.data(), blocks);
      ASSERT_EQ(data, expected) << blocks << " blocks, key " << Hex(key, 8);
    }
  }
}

TEST(Des, ParityBitsAreIgnored) {
  const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  uint8_t flipped[8];
  // DES takes 56 of the 64 key bits and leaves out the lowest bit of each byte. Flipping it turns
  // 0x13 into 0x12 without changing the effective key.
  for (int i = 0; i < 8; ++i) flipped[i] = key[i] ^ 0x01;
  const uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  korb::DesSchedules a;
  korb::DesSchedules b;
  korb::DesSetKey(a, key, korb::kDesEncipher);
  korb::DesSetKey(b, flipped, korb::kDesEncipher);
  uint8_t x[8];
  uint8_t y[8];
  korb::DesCryptBlock(a, plain, x);
  korb::DesCryptBlock(b, plain, y);
  EXPECT_EQ(Hex(x, 8), Hex(y, 8));
}

TEST(Des, TripleBlockIsThreeSinglePasses) {
  std::mt19937 rng(7);
  uint8_t k1[8];
  uint8_t k2[8];
  uint8_t in[8];
  for (auto& b : k1) b = static_cast<uint8_t>(rng());
  for (auto& b : k2) b = static_cast<uint8_t>(rng());
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  korb::DesSchedules s;
  // Encipher with k1, decipher with k2, encipher with k1 again. Each schedule carries its own
  // direction, so the triple call takes none.
  korb::DesMakeSchedule(k1, korb::kDesEncipher, s.first);
  korb::DesMakeSchedule(k2, korb::kDesDecipher, s.second);
  korb::DesMakeSchedule(k1, korb::kDesEncipher, s.third);
  uint8_t ours[8];
  korb::DesTripleBlock(s, in, ours);
  uint8_t step[8];
  OpenSslEcb(k1, in, step, true);
  OpenSslEcb(k2, step, step, false);
  OpenSslEcb(k1, step, step, true);
  EXPECT_EQ(Hex(ours, 8), Hex(step, 8));
}

TEST(Des, MakeKeyKnownTextsAndZeroesTheText) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"Wq5nLc8z", "8765A5B370808C9D"},
      {"", "1A4D672DCA6CB335"},
      {"Wq5nLc8zA", "7BFBA27A5C60DACF"},
  };
  for (const Case& c : cases) {
    // DesMakeKey clears the text it is given, so it gets a writable copy. The + 1 brings the
    // terminator along, which makes 10 chars for the nine-character text. That text differs from
    // the first only in its ninth character, yet yields another key.
    std::vector<char> scratch(c.text, c.text + std::strlen(c.text) + 1);
    uint8_t key[8];
    korb::DesMakeKey(scratch.data(), key);
    EXPECT_EQ(Hex(key, 8), c.key) << c.text;
    for (char ch : scratch) EXPECT_EQ(ch, '\0') << c.text;
  }
}

TEST(Des, MakeKeyIgnoresTheTopBitOfEveryCharacter) {
  // Two separate arrays, since the first call wipes its text. Setting the top bit turns 'W' from
  // 0x57 into 0xD7, and the key must stay the same.
  char plain[] = "Wq5nLc8z";
  char high[] = "Wq5nLc8z";
  high[0] = static_cast<char>(high[0] | 0x80);
  high[7] = static_cast<char>(high[7] | 0x80);
  uint8_t a[8];
  uint8_t b[8];
  korb::DesMakeKey(plain, a);
  korb::DesMakeKey(high, b);
  EXPECT_EQ(Hex(a, 8), Hex(b, 8));
}

TEST(Des, FourThreadsWithDifferentKeysAgreeWithOpenSsl) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized. Each thread writes only its own element, so
  // no lock is needed, and the counts are read only after every join.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      uint8_t key[8];
      // Gives each thread its own key: thread 3 ends with 3 * 37 + 7 * 11 = 188, so no value wraps
      // past 255.
      for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(t * 37 + i * 11);
      korb::DesSchedules s;
      korb::DesSetKey(s, key, korb::kDesEncipher);
      std::mt19937 rng(t);
      for (int i = 0; i < 20000; ++i) {
        uint8_t in[8];
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        uint8_t ours[8];
        uint8_t theirs[8];
        korb::DesCryptBlock(s, in, ours);
        OpenSslEcb(key, in, theirs, true);
        if (std::memcmp(ours, theirs, 8) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
