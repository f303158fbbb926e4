#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace cp = platform::codepage;

TEST(CodePage, ChineseRoundTripsThroughGbk) {
  ASSERT_EQ(cp::CodePage(), "GBK");
  const QString text = QStringLiteral("冷库1号 温度℃ 湿度％");
  const QByteArray bytes = cp::FromUnicode(text);
  EXPECT_EQ(bytes.left(4), QByteArray::fromHex("c0e4bfe2"));  // 冷库
  EXPECT_EQ(cp::ToUnicode(bytes), text);
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // A character outside the plane (a surrogate pair) is one character, so one '?'.
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("a😀b")), QByteArray("a?b"));
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("x한y")), QByteArray("x?y"));
  // A byte sequence the code page does not define decodes to '?' and decoding goes on.
  EXPECT_EQ(cp::ToUnicode(QByteArray::fromHex("41ff42")), QStringLiteral("A?B"));
  // Cut in the middle of a double-byte character.
  EXPECT_EQ(cp::ToUnicode(QByteArray::fromHex("41c0")), QStringLiteral("A?"));
}

TEST(CodePage, TheCodePageIsASetting) {
  EXPECT_FALSE(cp::SetCodePage("NO-SUCH-PAGE"));
  EXPECT_EQ(cp::CodePage(), "GBK");
  ASSERT_TRUE(cp::SetCodePage("CP1252"));
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("é温")), QByteArray("\xe9?"));
  ASSERT_TRUE(cp::SetCodePage(cp::kDefault));
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("温")), QByteArray::fromHex("cec2"));
}

TEST(CodePage, AsciiTextsGoThroughAPageThatWritesAsciiOtherwise) {
  // GBK writes ASCII as itself; EBCDIC does not, so even plain letters are converted.
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("A1,")), QByteArray("A1,"));
  EXPECT_EQ(cp::ToUnicode(QByteArray("A1,")), QStringLiteral("A1,"));
  EXPECT_TRUE(cp::ToUnicode(QByteArray()).isNull());
  ASSERT_TRUE(cp::SetCodePage("IBM037"));
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("A1")), QByteArray::fromHex("c1f1"));
  EXPECT_EQ(cp::ToUnicode(QByteArray::fromHex("c1f1")), QStringLiteral("A1"));
  EXPECT_NE(cp::ToUnicode(QByteArray("A1")), QStringLiteral("A1"));
  ASSERT_TRUE(cp::SetCodePage(cp::kDefault));
  EXPECT_EQ(cp::FromUnicode(QStringLiteral("A1")), QByteArray("A1"));
}
