// Placeholders are found only outside quoted texts and comments.

#include "core/storage/statement_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace storage_text;

TEST(StatementText, PlaceholdersOutsideQuotesAndComments) {
  // Positions are byte offsets from 0: "select a from t where b = " is 26 long, so the first ?
  // stands at 26.
  EXPECT_EQ(PlaceholderPositions("select a from t where b = ? and c = ?"), (std::vector<size_t>{26, 36}));
  EXPECT_TRUE(PlaceholderPositions("select '?', \"?\", `?` -- ?\n/* ? */ # ?").empty());
  // A doubled quote and a backslashed quote both leave the text open, so the first two ? are
  // quoted and the last one counts.
  EXPECT_EQ(PlaceholderPositions("select 'it''s ?', 'a\\'?' , ?").size(), 1u);

  std::string out;
  // Values go in as finished literals, quotes included; nothing is quoted here. Too few or too
  // many values are refused.
  ASSERT_TRUE(SubstitutePlaceholders("insert into t values(?, '?', ?)", {"'x'", "2"}, out));
  EXPECT_EQ(out, "insert into t values('x', '?', 2)");
  EXPECT_FALSE(SubstitutePlaceholders("select ?", {}, out));
  EXPECT_FALSE(SubstitutePlaceholders("select 1", {"1"}, out));
}

TEST(StatementText, Blanks) {
  EXPECT_TRUE(IsBlank("  ; -- done\n"));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_FALSE(IsBlank("; drop table t"));
}

TEST(StatementText, NumbersInTheCLocale) {
  EXPECT_EQ(NumberLiteral(DbParam(-12)), "-12");
  EXPECT_EQ(NumberLiteral(DbParam(int64_t{1} << 40)), "1099511627776");
  EXPECT_EQ(NumberLiteral(DbParam(25.5)), "25.5");
  // The float is widened to double, and 17 digits show the value it really holds.
  EXPECT_EQ(NumberLiteral(DbParam(0.1f)), "0.10000000149011612");
  EXPECT_TRUE(ParamsValid({1, 2.5, QStringLiteral("x")}));
  EXPECT_FALSE(ParamsValid({std::nan("")}));
  EXPECT_FALSE(ParamsValid({std::numeric_limits<double>::infinity()}));
}

TEST(StatementText, LeadingNumbersOfColumnTexts) {
  // The length is passed along, so the text need not end in a zero byte; a null pointer with
  // length 0 gives 0.
  EXPECT_EQ(LeadingInteger(" 42abc", 6), 42);
  EXPECT_EQ(LeadingInteger("-7", 2), -7);
  EXPECT_EQ(LeadingInteger("x", 1), 0);
  EXPECT_EQ(LeadingInteger(nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(LeadingDouble("23.25 C", 7), 23.25);
  EXPECT_DOUBLE_EQ(LeadingDouble("", 0), 0.0);
}

}  // namespace
