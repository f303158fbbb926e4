// What the storage monitor tells while the writer's statements do not come back: the status bar
// from 5 s on, one box at 60 s, none for a stall shorter than a minute.

#include "tests/acquisition/manager/storage_site.h"

namespace {

using namespace storagetest;

class StorageMonitorTest : public SiteTest {};

// A database that holds each statement 40 s, for 150 s of the clock: the status bar says it does
// not answer from 5 s into the stall on, refreshed every second with the readings that wait; one
// box comes when the stall reaches 60 s, saying 60, though no statement has come back since its
// start but the one that timed out; none comes after the recovery, and every second is stored.
TEST_P(StorageMonitorTest, AStallIsToldWhileItLastsWithOneBoxAtSixtySeconds) {
  platform::RecordingPrompt prompt;
  const std::shared_ptr<StallWindow> stall = StallStorage();
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kT0 + 3));
  constexpr int64_t kFrom = kT0 + 4, kSeconds = 150;
  constexpr size_t kRowsPerSecond = 6;
  stall->from = kFrom;
  stall->to = kFrom + kSeconds;
  const auto texts = [&](const QString& prefix) {
    std::vector<QString> out;
    for (const QString& text : report.Texts()) {
      if (text.startsWith(prefix)) out.push_back(text);
    }
    return out;
  };
  const QString notAnswering = StorageNotAnsweringText(0, 0).left(3);
  const QString timedOut = QString::fromUtf8(kMySqlNoAnswerError).arg(StallWindow::kHoldSeconds);
  const QString failingPrefix = StorageFailingText(timedOut, 0, 0).left(10);
  int toldSeconds = 0, toldTimeOuts = 0;
  for (int64_t t = kFrom; t < kFrom + kSeconds; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    // The clock goes on once the writer is inside a statement the database holds (after a time-out
    // the writer pauses a moment before it writes again).
    ASSERT_TRUE(WaitFor([&] { return stall->holding > 0; })) << "no statement held at " << t - kFrom;
    const int64_t n = t - kFrom;
    const size_t waiting = size_t(n + 1) * kRowsPerSecond;
    if (n >= 5) {
      // From 5 s into the stall on, every second: how long, and how many readings wait; or, just
      // after a statement timed out, that it did.
      QString last;
      ASSERT_TRUE(WaitFor([&] {
        const std::vector<QString> all = report.Texts();
        last = all.empty() ? QString() : all.back();
        return last == StorageNotAnsweringText(n, waiting) || (last.startsWith(failingPrefix) && last.contains(timedOut));
      })) << n << ": " << last.toStdString();
      (last.startsWith(failingPrefix) ? toldTimeOuts : toldSeconds)++;
      if (n == 5) EXPECT_EQ(texts(notAnswering).front(), StorageNotAnsweringText(5, waiting));
    }
    if (n == 59) EXPECT_TRUE(prompt.Texts().empty());
    if (n == 60) {
      ASSERT_TRUE(WaitFor([&] { return prompt.Texts().size() == 1; }));
      EXPECT_EQ(prompt.Texts()[0],
                StorageFailureNoticeText(60, QString::fromUtf8(kStorageNoAnswerText), waiting));
    }
  }
  // The statements timed out after 40 s three times: the database still does not answer, and the
  // count goes on from the stall's start through each time-out.
  EXPECT_EQ(toldTimeOuts, 0);
  EXPECT_GE(toldSeconds, int(kSeconds) - 5);
  EXPECT_TRUE(texts(failingPrefix).empty()) << texts(failingPrefix).front().toStdString();
  // The stall ends: the held statement is answered and everything that waited is stored.
  const int64_t last = kFrom + kSeconds + 3;
  for (int64_t t = kFrom + kSeconds; t <= last; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, last);
  EXPECT_EQ(prompt.Texts().size(), 1u);  // nothing after the recovery
  ASSERT_FALSE(texts(StorageRecoveredText(0, 0).left(8)).empty());
  // How long the readings could not be stored, from the stall's start to the pass that stored them.
  const QString recovered = texts(StorageRecoveredText(0, 0).left(8)).back();
  bool told = false;
  for (int64_t n = kSeconds; n <= kSeconds + 3; ++n) told = told || recovered.startsWith(StorageRecoveredText(0, 0, n).left(16));
  EXPECT_TRUE(told) << recovered.toStdString();
}

// A stall that ends before a minute: no box then or after; the status bar tells the stall and the
// recovery.
TEST_P(StorageMonitorTest, AStallShorterThanAMinuteGetsNoBox) {
  platform::RecordingPrompt prompt;
  const std::shared_ptr<StallWindow> stall = StallStorage();
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kT0 + 3));
  stall->from = kT0 + 4;
  stall->to = kT0 + 4 + 58;
  for (int64_t t = kT0 + 4; t < kT0 + 62; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    ASSERT_TRUE(WaitFor([&] { return stall->holding > 0; })) << "no statement held at " << t - kT0;
  }
  // The held statement is answered in the stall's 58th second: the recovery is told.
  ASSERT_NO_FATAL_FAILURE(StepTo(kT0 + 62));
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<QString> all = report.Texts();
    return !all.empty() && all.back().startsWith(StorageRecoveredText(0, 0).left(8));
  }));
  // The clock goes on only once each second is stored: a write of the real clock that a quick
  // run of the held one outpaced would count as a stall of its own.
  for (int64_t t = kT0 + 63; t <= kT0 + 125; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    ASSERT_TRUE(StoredThrough(t)) << "second " << t - kT0 << " not stored";
  }
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 125);
  EXPECT_TRUE(prompt.Texts().empty()) << (prompt.Texts().empty() ? std::string() : prompt.Texts()[0].toStdString());
  const std::vector<QString> told = report.Texts();
  // The stall was told from its 5th second to its end, every second but just after the time-out.
  std::set<QString> seconds;
  for (const QString& text : told) {
    if (text.startsWith(StorageNotAnsweringText(0, 0).left(3))) seconds.insert(text);
  }
  EXPECT_NE(seconds.count(StorageNotAnsweringText(5, 6 * 6)), 0u);
  EXPECT_GE(seconds.size(), size_t(58 - 5 - 2));
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageMonitorTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
