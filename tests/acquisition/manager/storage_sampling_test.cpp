// Sampling and writing apart, on SQLite and on the MariaDB test server, under a clock the test
// holds and a driver whose value is a known function of the clock: a database held for 70 s, the
// alarm rows of readings the interface thread has not handled, a clock set back 600 s, and a close
// while the writer is inside a connect that lasts 5 s.

#include "tests/acquisition/manager/storage_site.h"

namespace {

using namespace storagetest;

class StorageSamplingTest : public SiteTest {};

// Another connection holds the history table (SQLite: an exclusive transaction; MariaDB: a table
// lock) for 70 s of the clock while the values change every second: the sampler goes on, one box
// tells the outage when it reaches a minute, and once the table is free every second of the hold
// has exactly one row with the value of its own second.
TEST_P(StorageSamplingTest, ADatabaseHeldSeventySecondsLosesAndCopiesNothing) {
  platform::RecordingPrompt prompt;
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 3; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  std::unique_ptr<CBasicDb> holder = env.db()->OpenSecondConnection();
  ASSERT_TRUE(holder);
  const char* hold = GetParam() == Engine::Sqlite ? "begin exclusive" : "lock tables history write";
  ASSERT_TRUE(holder->Execute(QString::fromUtf8(hold))) << holder->GetLastError().toStdString();
  const auto heldSince = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(StepTo(kT0 + 4));
  // The writer meets the hold with the first held second's rows before the clock goes on: the
  // outage is measured from there (SQLite: its write failed on the lock; MariaDB: its insert waits
  // for the table).
  ASSERT_TRUE(WaitFor([&] {
    if (GetParam() == Engine::Sqlite) {
      const std::vector<QString> texts = report.Texts();
      return !texts.empty() && texts.back().startsWith(StorageFailingText(QString(), 0, 0).left(12));
    }
    std::vector<QStringList> held;
    return env.db()->QueryRows(QStringLiteral("select id from information_schema.processlist "
                                              "where info like 'insert into history%'"),
                               held, 1) &&
           !held[0].isEmpty();
  }));
  for (int64_t t = kT0 + 5; t <= kT0 + 73; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  // The box comes once the outage reached a minute of the clock, while the table is still held.
  ASSERT_TRUE(WaitFor([&] { return !prompt.Texts().empty(); }));
  const double heldFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - heldSince).count();
  EXPECT_GT(manager->WaitingReadings(), 0u);  // the writer could not store them meanwhile
  ASSERT_TRUE(holder->Execute(QString::fromUtf8(GetParam() == Engine::Sqlite ? "commit" : "unlock tables")));
  for (int64_t t = kT0 + 74; t <= kT0 + 76; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 76);
  EXPECT_EQ(log.seconds.size(), 76u);
  // The sampler took its 70 s in far less real time than the writer waited for the database.
  std::printf("hold of 70 clock seconds took %.2f s real time\n", heldFor);
  // The outage's box, once, when it reached a minute (the writer's statement had not come back).
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].startsWith(StorageFailureNoticeText(60, QString(), 0).left(8)))
      << prompt.Texts()[0].toStdString();
}

// The interface thread is held 9 s (the channels keep the readings it handled last) while channel
// 1 passes its upper limit and channel 2 comes back above its lower limit: every stored second
// beyond a limit has its alarm row, with the values of its history row, and no second within the
// limits has one.
TEST_P(StorageSamplingTest, EverySecondsAlarmRowComesFromItsOwnReading) {
  AddDevices();
  const struct {
    int no;
    float upper, lower;
    const char* text;
  } limits[] = {{1, 10, -100, "温度超过上限"}, {2, 1000, 10, "温度低于下限"}, {3, 1000, -100, ""}};
  for (const auto& l : limits) {
    CChannel* c = perChannel->FindChannel(l.no);
    c->SetTempUpperLimit(l.upper);
    c->SetTempUpperUpperLimit(2000);
    c->SetTempLowerLimit(l.lower);
    c->SetTempLowerLowerLimit(-200);
    c->SetHumiUpperLimit(90);
    c->SetHumiUpperUpperLimit(95);
    c->SetHumiLowerLimit(10);
    c->SetHumiLowerLowerLimit(5);
  }
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kHeldFrom = kT0 + 6, kHeldTo = kT0 + 14, kLast = kT0 + 20;
  for (int64_t t = kT0 + 1; t <= kLast; ++t) {
    // What the interface thread would do with the reading it is sent, unless it is held.
    if (t < kHeldFrom || t > kHeldTo) {
      for (const auto& l : limits) {
        CChannel* c = perChannel->FindChannel(l.no);
        c->SetValues(t, ValueAt(t, l.no), 50);
        c->UpdateAlarmFlag();
      }
    }
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
  }
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  for (const auto& l : limits) {
    std::vector<QStringList> rows;
    ASSERT_TRUE(env.db()->QueryRows(
        QStringLiteral("select time, trigger_temp_value, trigger_humi_value, remark from warn where device_id = ? and "
                       "channel_id = ?"),
        rows, 4, {perChannel->GetDeviceId(), l.no}));
    std::map<QString, QStringList> warns;
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      EXPECT_EQ(warns.count(rows[0][i]), 0u) << l.no << " twice at " << rows[0][i].toStdString();
      warns[rows[0][i]] = {rows[1][i], rows[2][i], rows[3][i]};
    }
    const std::multimap<int64_t, double> stored = Stored(perChannel, l.no);
    for (int64_t t = kT0 + 1; t <= kLast; ++t) {
      ASSERT_EQ(stored.count(t), 1u) << l.no << " at " << t - kT0;
      const float value = ValueAt(t, l.no);
      const bool beyond = value >= l.upper || value <= l.lower;
      const auto warn = warns.find(FormatTime(t));
      ASSERT_EQ(warn != warns.end(), beyond) << "channel " << l.no << " at " << t - kT0 << ", value " << value;
      if (!beyond) continue;
      EXPECT_NEAR(warn->second[0].toDouble(), stored.find(t)->second, 0.051) << l.no << " at " << t - kT0;
      EXPECT_NEAR(warn->second[1].toDouble(), 50, 0.051);
      EXPECT_EQ(warn->second[2], QString::fromUtf8(l.text));
    }
    EXPECT_EQ(warns.size(), size_t(std::count_if(stored.begin(), stored.end(), [&](const auto& row) {
                return ValueAt(row.first, l.no) >= l.upper || ValueAt(row.first, l.no) <= l.lower;
              })));
  }
}

// The clock is set back 600 s (a fast clock corrected): the channels and the device whose last
// save time now lies ahead are stored at every second from the new time on, and the set-back is
// told once in the status bar.
TEST_P(StorageSamplingTest, AClockSetBackGoesOnStoringEverySecond) {
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 5; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  const int64_t back = kT0 + 5 - 600;
  for (int64_t t = back; t <= back + 20; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kT0 + 5);
  ExpectEverySecondTrue(back + 1, back + 20);
  const std::vector<QString> texts = report.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), StorageClockSetBackText(600)), 1);
}

// The program closes while the writer is inside a connect that fails after 5 s: the close waits for
// it, says so on screen, and its box counts every reading that waits. Run under the sanitizers: the
// writer touches nothing the close destroys.
TEST_P(StorageSamplingTest, ACloseDuringAFiveSecondConnectCountsEveryWaitingReading) {
  platform::RecordingPrompt prompt;
  std::atomic<bool> connecting{false};
  std::atomic<int> connects{0};
  CDriveManager::SetStorageConnectionFactory([&connecting, &connects]() -> std::unique_ptr<CBasicDb> {
    ++connects;
    connecting = true;
    std::this_thread::sleep_for(std::chrono::seconds(5));  // a server that never answers the connect
    connecting = false;
    return nullptr;
  });
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 4; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(WaitFor([&] { return connecting.load(); }));
  const auto start = std::chrono::steady_clock::now();
  manager->Shutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(connecting.load());  // the close waited the connect out
  EXPECT_LT(took, 10);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>({StorageWaitingAtShutdownText(4 * 6)}));
  const std::vector<QString> texts = report.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
    return t.startsWith(StorageWaitingForConnectText(0).left(8));
  }));
  EXPECT_EQ(connects.load(), 1);
  manager.reset();
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageSamplingTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
