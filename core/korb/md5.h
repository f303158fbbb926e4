#pragma once
// MD5 (RFC 1321) behind a small hash interface, and the password text that the user table stores:
// 32 upper-case hexadecimal digits of the MD5 of the password's bytes in the program's code page.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace korb {

// Any hash: feed bytes, then finish into a digest of DigestSize() bytes.
class basic_hash {
 public:
  virtual ~basic_hash() = default;
  virtual void Update(const uint8_t* data, size_t length) = 0;
  // Writes the digest and makes the object ready for a new message.
  virtual void Final(uint8_t* digest) = 0;
  virtual int DigestSize() const = 0;
  // Update, then Final.
  virtual void Compute(uint8_t* digest, const uint8_t* data, size_t length) {
    Update(data, length);
    Final(digest);
  }
};

// A hash that works on whole blocks: it counts the message length in bits (64 bits, kept as two
// 32-bit words, low word first), collects partial blocks in a buffer and hands every full block to
// Transform.
template <class Word, int BlockSize, int DigestBytes>
class iterate_hash : public basic_hash {
  static_assert(BlockSize > 0 && (BlockSize & (BlockSize - 1)) == 0, "block size must be a power of two");

 public:
  static constexpr int kBlockSize = BlockSize;
  static constexpr int kDigestSize = DigestBytes;

  void Update(const uint8_t* data, size_t length) override {
    if (length == 0) return;
    size_t used = (m_bitCount[0] >> 3) & (BlockSize - 1);
    const uint32_t oldLow = m_bitCount[0];
    m_bitCount[0] = oldLow + static_cast<uint32_t>(length << 3);
    if (m_bitCount[0] < oldLow) ++m_bitCount[1];
    m_bitCount[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);

    if (used > 0) {
      const size_t space = BlockSize - used;
      if (length < space) {
        std::copy(data, data + length, m_buffer + used);
        return;
      }
      std::copy(data, data + space, m_buffer + used);
      Transform(m_buffer);
      data += space;
      length -= space;
    }
    // Transform reads the block byte by byte, so the caller's data need not be aligned.
    for (; length >= static_cast<size_t>(BlockSize); data += BlockSize, length -= BlockSize) Transform(data);
    std::copy(data, data + length, m_buffer);
  }
  int DigestSize() const override { return DigestBytes; }

 protected:
  // Processes one block of BlockSize bytes.
  virtual void Transform(const uint8_t* block) = 0;

  uint32_t m_bitCount[2] = {0, 0};  // low word first
  uint8_t m_buffer[BlockSize] = {};
};

class MD5 : public iterate_hash<uint32_t, 64, 16> {
 public:
  MD5() { Reset(); }

  // Appends the padding and the bit count, writes the four state words as 16 bytes (little-endian)
  // and resets, so the object can hash the next message.
  void Final(uint8_t* digest) override;
  // Back to the state of a fresh object.
  virtual void Reset();

 protected:
  void Transform(const uint8_t* block) override;

 private:
  uint32_t m_state[4] = {};
};

// The MD5 of the bytes as 32 upper-case hexadecimal digits.
QString Md5Hex(const QByteArray& bytes);

// The password's bytes in the program's code page (platform/codepage.h). False, with `bytes`
// emptied, when the text holds a character that the code page cannot hold: such a password is
// refused, never hashed as something else.
bool PasswordBytes(const QString& password, QByteArray& bytes);

// The stored form of a password: Md5Hex of its bytes in the program's code page. The empty
// password gives 32 zero digits. A password that PasswordBytes refuses gives an empty text, which
// no stored password text equals.
QString Md5HexOfText(const QString& password);

// Whether two password texts are equal, in a time that depends on their lengths only, never on
// where they first differ. An empty text equals nothing.
bool SamePasswordText(const QString& a, const QString& b);

}  // namespace korb
