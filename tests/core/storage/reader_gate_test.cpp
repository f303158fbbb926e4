// The gate of client reads on the server engines: what a check's outcome lets client reads run
// under, what it tells, and when a refused reader is checked again.

#include "core/storage/reader_gate.h"

#include "core/korb/helpers.h"
#include "core/storage/basic_db.h"
#include "platform/prompt.h"

#include <gtest/gtest.h>

namespace {

using Standing = ClientReaderGate::Standing;
using Finding = ClientReaderGate::Finding;
using Answer = ClientReaderGate::Answer;

// The first field of an outcome decides before the finding does: with true, kCheckFailed leaves
// reads on the program's account, while with false the same finding refuses the reader.
TEST(ClientReaderGate, EachOutcomeGivesItsStandingAndItsText) {
  const QString account = QStringLiteral("orvreader");
  const struct {
    ClientReaderGate::Outcome outcome;
    Standing standing;
    QString advice;
  } cases[] = {
      {{false, account, Finding::kPasswordsDenied, {}}, Standing::kReader, {}},
      {{true, {}, Finding::kCheckFailed, {}}, Standing::kProgramAccount, QString::fromUtf8(kClientReaderAdvice)},
      {{false, account, Finding::kReadsPasswords, {}},
       Standing::kRefused,
       QString::fromUtf8(kClientReaderReadsPasswordsText).arg(account)},
      {{false, account, Finding::kCheckFailed, QStringLiteral("Access denied")},
       Standing::kRefused,
       QString::fromUtf8(kClientReaderUncheckedText).arg(account, QStringLiteral("Access denied")).arg(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advice.toStdString());
    // A new prompt and a new gate for each case keep the messages of one case from counting in the
    // next.
    platform::RecordingPrompt prompt;
    ClientReaderGate gate("test");
    EXPECT_EQ(gate.Current(), Standing::kNotYetChecked);
    EXPECT_TRUE(gate.Advice().isEmpty());
    gate.Record(c.outcome);
    QString refusal;
    EXPECT_EQ(gate.Current(&refusal), c.standing);
    EXPECT_EQ(gate.Advice(), c.advice);
    if (c.standing == Standing::kRefused) {
      EXPECT_EQ(refusal, c.advice);
      // A refusal is told to the user exactly once. The other standings stay silent, and the
      // advice about the program's account is seen only through Advice().
      EXPECT_EQ(prompt.Statuses(), std::vector<QString>{refusal});
    } else {
      EXPECT_TRUE(prompt.Statuses().empty());
    }
  }
}

// With a pause of R seconds the clock moves through start (checked), start + R - 1 (one second too
// early), start - 1 (earlier than the last check, so checked) and start + 2R - 1, which is 2R
// after that last check.
TEST(ClientReaderGate, ARefusedReaderIsCheckedAgainAfterThePauseOrWhenTheClockIsSetBack) {
  platform::RecordingPrompt prompt;
  const int64_t start = 1'900'000'000;
  korb::SetNowOverride(start);
  ClientReaderGate gate("test");
  int checks = 0;
  Finding finding = Finding::kCheckFailed;
  // The lambda captures finding by reference, so changing the variable later changes what the next
  // check reports.
  const auto check = [&] {
    ++checks;
    return ClientReaderGate::Outcome{false, QStringLiteral("orvreader"), finding, QStringLiteral("locked")};
  };
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(gate.Current(), Standing::kRefused);
  korb::SetNowOverride(start + kClientReaderRetrySeconds - 1);
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 1);
  // Without this rule a clock set far back would keep the reader refused until the old time came
  // round again.
  korb::SetNowOverride(start - 1);  // set back
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 2);
  korb::SetNowOverride(start + kClientReaderRetrySeconds - 1 + kClientReaderRetrySeconds);
  finding = Finding::kPasswordsDenied;
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(gate.Current(), Standing::kReader);
  EXPECT_EQ(prompt.Statuses().back(), QString::fromUtf8(kClientReaderRestoredText).arg(QStringLiteral("orvreader")));
  // A reader in use is not checked again until it is forgotten (the connection made again).
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 3);
  gate.Forget();
  gate.CheckWhenDue(check);
  EXPECT_EQ(checks, 4);
  korb::SetNowOverride(0);
}

// A denial of the passwords proves something only when the tables and the names could be read. An
// account that is denied everything, or a query that failed for another reason, counts as a failed
// check.
TEST(ClientReaderGate, OnlyTheServersRefusalOfThePasswordsShowsAReaderThatCannotReadThem) {
  const struct {
    Answer tables, names, passwords;
    Finding finding;
  } cases[] = {
      {Answer::kRan, Answer::kRan, Answer::kDenied, Finding::kPasswordsDenied},
      {Answer::kRan, Answer::kRan, Answer::kRan, Finding::kReadsPasswords},
      {Answer::kRan, Answer::kRan, Answer::kFailed, Finding::kCheckFailed},  // e.g. the connection lost
      {Answer::kDenied, Answer::kRan, Answer::kDenied, Finding::kCheckFailed},
      {Answer::kRan, Answer::kFailed, Answer::kDenied, Finding::kCheckFailed},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const Finding finding = ClientReaderGate::Probe([&](const char* sql) {
      asked.emplace_back(sql);
      // The size after the push is the number of the question: the first gets the tables answer,
      // the second the names answer and later ones the passwords answer. The probe therefore has
      // to ask in this order.
      if (asked.size() == 1) return c.tables;
      return asked.size() == 2 ? c.names : c.passwords;
    });
    EXPECT_EQ(finding, c.finding);
  }
}

}  // namespace
