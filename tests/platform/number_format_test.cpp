/*
 * Checks that number formatting and parsing keep the decimal point while the C locale writes a
 * comma. The fixture sets the process-wide locale before each of its tests, proves with snprintf
 * that it took effect, and goes back to "C" afterwards.
 */
#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the test body under a decimal-comma locale, as a program under a German desktop would.
class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set) {
      // Under CI a missing locale fails, so the suite cannot pass by skipping; elsewhere the test
      // body is skipped.
      if (std::getenv("CI")) FAIL() << "de_DE.UTF-8 locale missing (scripts/install-deps generates it)";
      GTEST_SKIP() << "de_DE.UTF-8 locale missing";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    ASSERT_STREQ(buffer, "1,5") << "the locale should write a decimal comma";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DecimalCommaLocale, NumbersAreWrittenWithAPoint) {
  EXPECT_EQ(platform::Format("%.2f", 21.456), "21.46");
  // -3.25 is exact in binary, so the tie rounds to the even digit and gives -3.2, not -3.3.
  EXPECT_EQ(platform::Format("%d;%0.1f;%s", 12, -3.25, "x"), "12;-3.2;x");
  EXPECT_EQ(platform::QFormat("%0.3f", 1234.5), QStringLiteral("1234.500"));
  // The thread's locale is back to what it was.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", 2.5);
  EXPECT_STREQ(buffer, "2,5");
}

TEST_F(DecimalCommaLocale, NumbersAreParsedWithAPoint) {
  EXPECT_EQ(platform::ParseDouble("21.5"), 21.5);
  EXPECT_EQ(platform::ParseDouble(" -0.25 "), -0.25);
  EXPECT_EQ(platform::ParseDouble("21,5"), std::nullopt);
  EXPECT_EQ(platform::ParseInt("+42"), 42);
  EXPECT_EQ(platform::ParseInt("4x"), std::nullopt);
  EXPECT_EQ(platform::ParseInt(""), std::nullopt);
  // Twenty digits exceed even 64 bits: overflow gives nullopt, not a clamped number.
  EXPECT_EQ(platform::ParseInt("99999999999999999999"), std::nullopt);
}

TEST(NumberFormat, LongResultsAreNotTruncated) {
  const std::string text = platform::Format("%s|%d", std::string(5000, 'a').c_str(), 7);
  EXPECT_EQ(text.size(), 5002u);
  // 5000 letters, the bar and the digit make 5002, so the tail from 4998 holds the last two
  // letters and "|7".
  EXPECT_EQ(text.substr(4998), "aa|7");
}

}  // namespace
