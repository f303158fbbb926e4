// MD5 against the RFC 1321 test suite and reference digests, and the password text that the user
// table stores (upper-case hex of the MD5 of the password's bytes in the program's code page).
// Expected digests were computed with an independent MD5 tool.

#include "core/korb/md5.h"

#include "platform/codepage.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string DigestHex(korb::basic_hash& hash, const std::string& message) {
  uint8_t digest[16];
  hash.Compute(digest, reinterpret_cast<const uint8_t*>(message.data()), message.size());
  return testsupport::ToHex(QByteArray(reinterpret_cast<const char*>(digest), 16));
}

// Bytes 0, 7, 14, ... (mod 256): messages that are not text.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) & 0xFF);
  return s;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  korb::MD5 reused;  // one object for the whole suite: Final leaves it ready for the next message
  for (const auto& c : cases) {
    korb::MD5 fresh;
    EXPECT_EQ(DigestHex(fresh, c.message), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(DigestHex(reused, c.message), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(korb::Md5Hex(QByteArray(c.message)), QString::fromLatin1(c.digest).toUpper());
  }
  EXPECT_EQ(reused.DigestSize(), 16);
}

TEST(Md5, PaddingAtTheBlockEdges) {
  // Lengths around 56 (the padding spills into a second block) and 64.
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "8d24280288a696559fd8d5aa1b6d8c6e"},  {56, "ef2c72b7254c92459e498eddd4ace573"},
      {57, "5e319059f1ba9373988437b589fb9f21"},  {63, "c4c8c6d513f4e1604eb18508a1769364"},
      {64, "a2fcb39a253b9b785b1f97518fa37683"},  {65, "e49fe82d0bb12967a196c85de313e446"},
      {119, "1640deea49ebb258ec6ede18d4b2d2d7"}, {120, "05f879f7b542a7ebf0605adff67d4423"},
      {127, "c774d99f2281f28edc4257944c8871d1"}, {128, "fe942895e9aae953f3e246e5fd00739d"},
  };
  for (const auto& c : cases) {
    korb::MD5 md5;
    EXPECT_EQ(DigestHex(md5, Pattern(c.length)), c.digest) << c.length;
  }
}

TEST(Md5, PiecewiseAndUnalignedInputGiveTheSameDigest) {
  const std::string message = Pattern(200);
  const std::string reference = "d96c89b9da43f6903ceaa14a7166a22e";
  // Every split point, fed from an odd address.
  std::vector<char> storage(message.size() + 1);
  std::copy(message.begin(), message.end(), storage.begin() + 1);
  const auto* data = reinterpret_cast<const uint8_t*>(storage.data() + 1);
  for (size_t split = 0; split <= message.size(); ++split) {
    korb::MD5 md5;
    md5.Update(data, split);
    md5.Update(data + split, message.size() - split);
    uint8_t digest[16];
    md5.Final(digest);
    ASSERT_EQ(testsupport::ToHex(QByteArray(reinterpret_cast<const char*>(digest), 16)), reference) << split;
  }
  // Byte by byte.
  korb::MD5 bytewise;
  for (size_t i = 0; i < message.size(); ++i) bytewise.Update(data + i, 1);
  uint8_t digest[16];
  bytewise.Final(digest);
  EXPECT_EQ(testsupport::ToHex(QByteArray(reinterpret_cast<const char*>(digest), 16)), reference);
}

TEST(Md5, OneMillionA) {
  const std::string chunk(1000, 'a');
  korb::MD5 md5;
  for (int i = 0; i < 1000; ++i) md5.Update(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  uint8_t digest[16];
  md5.Final(digest);
  EXPECT_EQ(testsupport::ToHex(QByteArray(reinterpret_cast<const char*>(digest), 16)),
            "7707d6ae4e027c70eea2a935c2296f21");
}

class PasswordText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::codepage::SetCodePage("GBK")); }
  void TearDown() override { platform::codepage::SetCodePage(platform::codepage::kDefault); }
};

TEST_F(PasswordText, UpperCaseHexOfTheCodePageBytes) {
  const struct {
    const char* password;  // UTF-8 here
    const char* text;
  } cases[] = {
      {"", "00000000000000000000000000000000"},  // the empty password: zeros, not the MD5 of nothing
      {"qelto", "D81E6DDD1D3AB6D62B62315B8B914B3F"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"密码", "D2293E30F0C964C5F6242486AA8A483C"},      // GBK C3 DC C2 EB
      {"密码123", "023B1F07F0A78FC82F15FC1CEBE93524"},   // GBK C3 DC C2 EB 31 32 33
      {"Pass?word", "1B2D791E2349EE7458F1CDE6D6DB336D"},  // a question mark typed as such
      {"中文?", "64680C95CFF6421A5C475BFE8B7EE5BB"},      // GBK D6 D0 CE C4 3F
  };
  for (const auto& c : cases) {
    const QString text = korb::Md5HexOfText(QString::fromUtf8(c.password));
    EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.password;
    EXPECT_EQ(text.size(), 32);
  }
  QByteArray bytes;
  ASSERT_TRUE(korb::PasswordBytes(QStringLiteral("密码"), bytes));
  EXPECT_EQ(testsupport::ToHex(bytes), "c3dcc2eb");
}

TEST_F(PasswordText, FollowsTheConfiguredCodePage) {
  const QString password = QStringLiteral("密码");
  const QString gbk = korb::Md5HexOfText(password);
  ASSERT_TRUE(platform::codepage::SetCodePage("UTF-8"));
  EXPECT_EQ(korb::Md5HexOfText(password), korb::Md5Hex(password.toUtf8()));
  EXPECT_NE(korb::Md5HexOfText(password), gbk);
}

TEST_F(PasswordText, RefusesCharactersTheCodePageCannotHold) {
  // Thai, Hangul, an emoji (a surrogate pair) and a lone surrogate: none exists in GBK.
  const QString refused[] = {
      QString::fromUtf8("ก"),
      QString::fromUtf8("密码한"),
      QString::fromUtf8("pw😀"),
      QStringLiteral("pw") + QChar(0xD800),
      QString::fromUtf8("?ก"),  // a typed '?' does not hide the lost character
  };
  for (const QString& password : refused) {
    QByteArray bytes = "stale";
    EXPECT_FALSE(korb::PasswordBytes(password, bytes)) << password.toStdString();
    EXPECT_TRUE(bytes.isEmpty());
    // Never the MD5 of the converted text with '?' in it, nor of the empty text.
    EXPECT_TRUE(korb::Md5HexOfText(password).isEmpty()) << password.toStdString();
  }
}

}  // namespace
