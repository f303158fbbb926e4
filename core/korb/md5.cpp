/*
 * Computes MD5 digests and turns passwords into the text that is stored and compared. Bytes enter
 * through the base class's Update, which passes full blocks to Transform; Final pads the rest,
 * writes the digest and resets the object. Md5HexOfText first converts the password with
 * PasswordBytes and gives up if a character would be lost. SamePasswordText then compares such
 * texts, and its refusal of empty ones keeps a failed conversion from matching anything.
 */
#include "core/korb/md5.h"

#include "platform/codepage.h"

#include <algorithm>

namespace korb {
namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Per-step shift amounts and the constants floor(abs(sin(i + 1)) * 2^32) of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Needs n from 1 to 31, since a shift by 32 is undefined; the shift table stays within 4 to 23.
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00 00 reads
// as 0x0201. The casts come before the shifts to keep a high byte out of the sign bit of an int.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe32(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

QString HexUpper(const uint8_t* bytes, int size) {
  static const char kDigits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(size * 2);
  for (int i = 0; i < size; ++i) {
    text += QLatin1Char(kDigits[bytes[i] >> 4]);
    text += QLatin1Char(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

void MD5::Reset() {
  // The bit count also tells Update how full the buffer is, so clearing it discards any partial
  // block.
  m_bitCount[0] = m_bitCount[1] = 0;
  std::fill(std::begin(m_buffer), std::end(m_buffer), uint8_t{0});
  std::copy(std::begin(kInitialState), std::end(kInitialState), m_state);
}

// Mixes one 64-byte block into the state in four rounds of 16 steps, each round with its own
// function and its own order of message words.
void MD5::Transform(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLe32(block + 4 * i);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    if (i < 16) {
      f = (b & c) | (~b & d);
      k = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The multipliers 5, 3 and 7 are odd, so each round uses all 16 words once. Here steps 16,
      // 17 and 18 take words 1, 6 and 11.
      k = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      k = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      k = (7 * i) % 16;
    }
    // Computed before the registers move, because it needs the old a, b, c and d. The moves below
    // run from d back to b for the same reason: each value is copied before it is overwritten.
    const uint32_t rotated = RotateLeft(a + f + kSine[i] + x[k], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void MD5::Final(uint8_t* digest) {
  // The bit count of the message, taken before the padding changes it.
  uint8_t length[8];
  WriteLe32(m_bitCount[0], length);
  WriteLe32(m_bitCount[1], length + 4);

  static const uint8_t kPadding[64] = {0x80};
  // Bytes waiting in the buffer. The low word is enough, as only the count modulo 64 matters.
  const size_t used = (m_bitCount[0] >> 3) & 63;
  // Fills up to 8 bytes short of a block end, leaving room for the length. With 3 bytes used it
  // adds 53 (3 + 53 + 8 = 64); with 56 used it adds 64 and runs into a second block (56 + 64 + 8 =
  // 128). It is at least 1, so the 0x80 mark always goes in, and at most 64, the size of kPadding.
  const size_t padding = used < 56 ? 56 - used : 120 - used;
  Update(kPadding, padding);
  // Completes the last block, so Transform has run on everything before the state is written out.
  Update(length, sizeof length);

  for (int i = 0; i < 4; ++i) WriteLe32(m_state[i], digest + 4 * i);
  Reset();
}

// Empty input is hashed like any other and does not give the zero digits that Md5HexOfText returns
// for an empty password.
QString Md5Hex(const QByteArray& bytes) {
  uint8_t digest[16];
  MD5 md5;
  md5.Compute(digest, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  return HexUpper(digest, 16);
}

bool PasswordBytes(const QString& password, QByteArray& bytes) {
  bytes = platform::codepage::FromUnicode(password);
  // The code page turns each character it cannot hold into '?'; no other character becomes that
  // byte (no code page in use has it as the second byte of a pair). More '?' out than in means a
  // character was lost.
  if (bytes.count('?') != password.count(QLatin1Char('?'))) {
    bytes.clear();
    return false;
  }
  return true;
}

QString Md5HexOfText(const QString& password) {
  // Stays all zero for an empty password, which is never hashed.
  uint8_t digest[16] = {};
  if (!password.isEmpty()) {
    QByteArray bytes;
    if (!PasswordBytes(password, bytes)) return {};
    MD5().Compute(digest, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  }
  return HexUpper(digest, 16);
}

bool SamePasswordText(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  // Every unit of the longer text is compared; the differences are gathered, never acted on early.
  const qsizetype n = std::max(a.size(), b.size());
  // The length difference counts by itself: units past the end of the shorter text read as 0, so a
  // longer text ending in zero units would otherwise compare equal.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned x = i < a.size() ? a[i].unicode() : 0u;
    const unsigned y = i < b.size() ? b[i].unicode() : 0u;
    difference |= x ^ y;
  }
  return difference == 0;
}

}  // namespace korb
