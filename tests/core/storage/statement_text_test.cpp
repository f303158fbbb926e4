// Placeholders and keywords are found only outside quoted texts and comments.

#include "core/storage/statement_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace storage_text;

TEST(StatementText, PlaceholdersOutsideQuotesAndComments) {
  EXPECT_EQ(PlaceholderPositions("select a from t where b = ? and c = ?"), (std::vector<size_t>{26, 36}));
  EXPECT_TRUE(PlaceholderPositions("select '?', \"?\", `?` -- ?\n/* ? */ # ?").empty());
  EXPECT_EQ(PlaceholderPositions("select 'it''s ?', 'a\\'?' , ?").size(), 1u);

  std::string out;
  ASSERT_TRUE(SubstitutePlaceholders("insert into t values(?, '?', ?)", {"'x'", "2"}, out));
  EXPECT_EQ(out, "insert into t values('x', '?', 2)");
  EXPECT_FALSE(SubstitutePlaceholders("select ?", {}, out));
  EXPECT_FALSE(SubstitutePlaceholders("select 1", {"1"}, out));
}

TEST(StatementText, Keywords) {
  EXPECT_EQ(FirstKeyword("  /* note */ (SELECT 1)"), "select");
  EXPECT_EQ(FirstKeyword("-- x\nWith a as (select 1) select * from a"), "with");
  EXPECT_EQ(FirstKeyword("insert into t values(1)"), "insert");
  EXPECT_EQ(FirstKeyword(";select 1"), "");
  EXPECT_TRUE(HasKeyword("select a INTO @x from t", "into"));
  EXPECT_FALSE(HasKeyword("select 'into' from t -- into", "into"));
  EXPECT_FALSE(HasKeyword("select intox, x_into from t", "into"));
  // The MySQL server's reading: "--" is a comment only before a blank, and the text of an
  // executable comment runs.
  const std::pair<const char*, bool> mysql[] = {
      {"select 1--1 into outfile 'x.txt'", true},      {"select 2 /*! into outfile 'x.txt' */", true},
      {"select 2 /*!50000 into @v */", true},           {"select 2 /*M! into @v */", true},
      {"select 2/*!into*/", true},                      {"select 3 -- into outfile 'x'", false},
      {"select 3 --\tinto", false},                     {"select 3 /* into */", false},
      {"select '/*! into */'", false},                  {"select 4 /*! 1 */ into @v", true},
  };
  for (const auto& [sql, into] : mysql) {
    EXPECT_EQ(HasKeyword(sql, "into", CommentRules::kMySql), into) << sql;
  }
  EXPECT_FALSE(HasKeyword("select 1--1 into outfile 'x.txt'", "into"));  // the standard reading
  EXPECT_TRUE(IsBlank("  ; -- done\n"));
  EXPECT_FALSE(IsBlank("; drop table t"));
}

TEST(StatementText, NamesHoweverQuotedAndLockingReads) {
  const std::pair<const char*, bool> names[] = {
      {"select * from th_user", true},        {"select * from `th_user`", true},
      {"select * from \"TH_USER\"", true},     {"select * from db.th_user", true},
      {"select * from [th_user]", true},      {"select * from \"a\"\"th_user\"", true},
      {"select 'th_user'", false},            {"select 1 -- th_user", false},
      {"select 1 /* th_user */", false},      {"select * from th_users", false},
      {"select * from x_th_user", false},     {"select 'it''s', \"th_user\"", true},
  };
  for (const auto& [sql, named] : names) EXPECT_EQ(NamesWord(sql, "th_user"), named) << sql;
  EXPECT_TRUE(NamesWord("select * from /*! th_user */", "th_user", CommentRules::kMySql));
  EXPECT_FALSE(NamesWord("select * from /*! th_user */", "th_user"));
  EXPECT_TRUE(IsLockingRead("select * from t for update"));
  EXPECT_TRUE(IsLockingRead("select * from t LOCK IN SHARE MODE"));
  EXPECT_TRUE(IsLockingRead("select * from t for share"));
  EXPECT_FALSE(IsLockingRead("select 'for update' from t -- lock in share mode"));
  EXPECT_FALSE(IsLockingRead("select updated, shares, locked from t"));
}

TEST(StatementText, NumbersInTheCLocale) {
  EXPECT_EQ(NumberLiteral(DbParam(-12)), "-12");
  EXPECT_EQ(NumberLiteral(DbParam(int64_t{1} << 40)), "1099511627776");
  EXPECT_EQ(NumberLiteral(DbParam(25.5)), "25.5");
  EXPECT_EQ(NumberLiteral(DbParam(0.1f)), "0.10000000149011612");
  EXPECT_TRUE(ParamsValid({1, 2.5, QStringLiteral("x")}));
  EXPECT_FALSE(ParamsValid({std::nan("")}));
  EXPECT_FALSE(ParamsValid({std::numeric_limits<double>::infinity()}));
}

TEST(StatementText, LeadingNumbersOfColumnTexts) {
  EXPECT_EQ(LeadingInteger(" 42abc", 6), 42);
  EXPECT_EQ(LeadingInteger("-7", 2), -7);
  EXPECT_EQ(LeadingInteger("x", 1), 0);
  EXPECT_EQ(LeadingInteger(nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(LeadingDouble("23.25 C", 7), 23.25);
  EXPECT_DOUBLE_EQ(LeadingDouble("", 0), 0.0);
}

}  // namespace
