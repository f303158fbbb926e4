// Readings set aside into the rejected-readings file, through a sampling site: one channel's rows
// that a trigger refuses, the repeated seconds of a clock set back.

#include "tests/acquisition/manager/storage_site.h"

namespace {

using namespace storagetest;

class StorageSetAsideTest : public SiteTest {};

// A trigger refuses every row of one channel for 30 s, its message naming the row's time on
// MariaDB: the other channels are stored every second, and once the area is stopped every refused
// reading is in the rejected-readings file beside the daily backup files, with the database's
// reason, none waiting. One box tells the refusals, whatever their texts; the close counts the
// readings set aside.
TEST_P(StorageSetAsideTest, OneChannelsRefusedRowsAreSetAsideAndTheRestStored) {
  platform::RecordingPrompt prompt;
  AddDevices();
  const QString refusedId = perChannel->FindChannel(2)->GetDeviceId();
  const char* trigger = GetParam() == Engine::Sqlite
                            ? "create trigger history_fault before insert on history "
                              "when new.channel_id = 2 and new.device_id = '%1' "
                              "begin select raise(abort, 'channel 2 refused'); end"
                            : "create trigger history_fault before insert on history for each row "
                              "begin declare message varchar(64); "
                              "if new.channel_id = 2 and new.device_id = '%1' then "
                              "set message = concat('channel 2 refused at ', new.time); "
                              "signal sqlstate '45000' set message_text = message; end if; end";
  ASSERT_TRUE(env.db()->Execute(QString::fromUtf8(trigger).arg(refusedId))) << env.db()->GetLastError().toStdString();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kLast = kT0 + 30;
  for (int64_t t = kT0 + 1; t <= kLast; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    // Each second is written before the next: every write is one more refusal of the rows of
    // channel 2 that wait.
    ASSERT_TRUE(WaitFor([&] {
      return Stored(unified, 1).count(t) == 1 && manager->WaitingReadings() < size_t(kStorageRejectAfterWrites);
    }));
  }
  EXPECT_EQ(prompt.Texts().size(), 1u);  // one box for the refusals of 30 s
  manager->StopArea(QStringLiteral("库区"));
  // No newer rows come: the refused readings are written again until each is set aside.
  ASSERT_TRUE(WaitFor([&] { return manager->WaitingReadings() == 0; }, std::chrono::seconds(10)));
  manager->Shutdown();
  for (CDevice* d : {perChannel, unified}) {
    for (int no : {1, 2, 3}) {
      if (d == perChannel && no == 2) continue;
      const auto rows = Stored(d, no);
      for (int64_t t = kT0 + 1; t <= kLast; ++t) {
        ASSERT_EQ(rows.count(t), 1u) << no << " at " << t - kT0;
        EXPECT_NEAR(rows.find(t)->second, ValueAt(t, no), 0.051);
      }
    }
  }
  EXPECT_TRUE(Stored(perChannel, 2).empty());
  // Every refused reading is in the file, in order, with its reason.
  const QString path = QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1 + int(kLast - kT0));
  EXPECT_EQ(lines[0], QStringLiteral("库区,设备,通道,时间,温度,湿度,原因"));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const int64_t t = kT0 + i;
    const QStringList cells = lines[i].split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), 7) << lines[i].toStdString();
    EXPECT_EQ(cells[0], QStringLiteral("库区"));
    EXPECT_EQ(cells[1], perChannel->GetName());
    EXPECT_EQ(cells[2], perChannel->FindChannel(2)->GetName());
    EXPECT_EQ(cells[3], FormatTime(t));
    EXPECT_EQ(cells[4], platform::QFormat("%.1f", ValueAt(t, 2)));
    EXPECT_TRUE(cells[6].contains(QStringLiteral("channel 2 refused"))) << cells[6].toStdString();
    if (GetParam() != Engine::Sqlite) {
      EXPECT_TRUE(cells[6].contains(FormatTime(t))) << cells[6].toStdString();
    }
  }
  std::vector<QString> boxes = prompt.Texts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("channel 2 refused"))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(QDir::toNativeSeparators(path))) << boxes[0].toStdString();
  // The one box's count follows the readings set aside while the refusals last.
  const std::vector<QString> revisions = prompt.Revisions();
  ASSERT_FALSE(revisions.empty());
  EXPECT_TRUE(revisions.back().contains(QStringLiteral("(%1 条)").arg(kLast - kT0))) << revisions.back().toStdString();
  EXPECT_TRUE(revisions.back().contains(QStringLiteral("channel 2 refused"))) << revisions.back().toStdString();
  // Nothing waits: the close says only where the refused readings went.
  EXPECT_EQ(boxes[1], StorageSetAsideAtShutdownText(size_t(kLast - kT0), path));
  const std::vector<QString> texts = report.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
    return text.startsWith(QStringLiteral("%1 条历史数据被数据库拒绝").arg(kLast - kT0));
  }));
}

// The clock is set back 30 s onto seconds stored already: the table keeps the earlier readings of
// those seconds, the repeated ones go to the rejected-readings file with the clock's reason (none
// counted as stored), and the set-back's status line says how many.
TEST_P(StorageSetAsideTest, ReadingsOfRepeatedSecondsAreSetAsideAndCounted) {
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kTop = kT0 + 35;
  for (int64_t t = kT0 + 1; t <= kTop; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  const int64_t back = kTop - 30;
  for (int64_t t = back; t <= kTop + 5; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(Drained());
  manager->Shutdown();
  ExpectEverySecondTrue(kT0 + 1, kTop + 5);
  const QString path = QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  lines.removeFirst();
  std::set<QString> seconds;
  for (const QString& line : lines) {
    const QStringList cells = line.split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), 7) << line.toStdString();
    EXPECT_EQ(cells[6], QString::fromUtf8(kStorageRepeatedSecondText));
    const int64_t t = QDateTime::fromString(cells[3], QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
    EXPECT_GT(t, back - 1);
    EXPECT_LE(t, kTop);
    seconds.insert(cells[3]);
  }
  // Each repeated second (the one set back to and the 30 after it, up to the latest sampled before)
  // of every channel once.
  EXPECT_EQ(seconds.size(), size_t(kTop - back + 1));
  EXPECT_EQ(lines.size(), qsizetype(seconds.size() * 6));
  std::printf("clock set back 30 s: %zu repeated seconds, %lld readings set aside\n", seconds.size(),
              static_cast<long long>(lines.size()));
  const std::vector<QString> texts = report.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), StorageRepeatedSecondsText(30, size_t(lines.size()), path)), texts.end());
}

// One device of one channel saved every second while the database takes no write for 10 s
// (MariaDB: the server read-only from the 6th second, the account's INSERT right revoked from the
// start; SQLite: every connection the writer makes may only read, from the start; both: the history
// table renamed away from the 6th second): each second the
// writer tries, the pass fails as an outage with the readings counted waiting, none of them goes to
// the rejected-readings file, and once the database takes writes every second is stored.
TEST_P(StorageSetAsideTest, OneChannelWaitsThroughARefusalOfEveryWrite) {
  struct Case {
    const char* name;
    int64_t from;  // the first second refused (kT0 + 1: from the start)
  };
  std::vector<Case> cases;
  ServerWrites server;
  std::atomic<bool> readOnly{false};
  if (GetParam() == Engine::Sqlite) {
    CDriveManager::SetStorageConnectionFactory([this, &readOnly]() -> std::unique_ptr<CBasicDb> {
      std::unique_ptr<CBasicDb> db = env.db()->OpenSecondConnection();
      if (db && readOnly) db->Execute(QStringLiteral("pragma query_only = 1"));
      return db;
    });
    cases.push_back({"read-only connection", kT0 + 1});
  } else {
    ASSERT_TRUE(server.ok()) << server.error();
    cases.push_back({"read-only server", kT0 + 6});
    cases.push_back({"no insert right", kT0 + 1});
  }
  cases.push_back({"history renamed", kT0 + 6});
  // (A run that failed half-way may have left the renamed table.)
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("drop table if exists history_away")));
  constexpr int64_t kRefused = 10, kSeconds = 20;
  int64_t start = kT0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordingPrompt prompt;
    CDevice* device = AddDevice(DEVICE_TYPE_QX520TH, QStringLiteral("%1").arg(start % 1000 + 20), 5);
    device->SetUnifySave(0);
    device->FindChannel(1)->SetSaveInterval(1);
    const int64_t from = start + (c.from - kT0), to = from + kRefused;
    const auto refuse = [&](bool on) {
      if (std::string(c.name) == "history renamed") {
        return env.db()->Execute(on ? QStringLiteral("alter table history rename to history_away")
                                    : QStringLiteral("alter table history_away rename to history"));
      }
      if (GetParam() == Engine::Sqlite) {
        readOnly = on;
        return true;
      }
      if (!on) return server.Allow();
      return server.Refuse(std::string(c.name) == "no insert right" ? ServerWrites::Refusal::kNoInsertRight
                                                                   : ServerWrites::Refusal::kReadOnly);
    };
    korb::SetNowOverrideMs(start * 1000 + 400);
    if (from == start + 1) {
      ASSERT_TRUE(refuse(true)) << server.error();
    }
    ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
    for (int64_t t = start + 1; t <= start + kSeconds; ++t) {
      if (t == from && from != start + 1) {
        // Every second before the refusal is in the table (the queue alone may be empty before
        // the last second's reading reaches it).
        ASSERT_TRUE(StoredThrough(t - 1, device));
        ASSERT_TRUE(refuse(true)) << server.error();
      }
      if (t == to) {
        ASSERT_TRUE(refuse(false)) << server.error();
      }
      ASSERT_NO_FATAL_FAILURE(StepTo(t));
      if (t >= from && t < to) {
        // The writer tried this second's reading and told the outage with every refused one waiting.
        const QString waiting = QStringLiteral("; %1 条数据等待保存").arg(t - from + 1);
        ASSERT_TRUE(WaitFor(
            [&] {
              const std::vector<QString> texts = report.Texts();
              return !texts.empty() && texts.back().startsWith(StorageFailingText(QString(), 0, 0).left(12)) &&
                     texts.back().endsWith(waiting);
            },
            std::chrono::seconds(20)))
            << "second " << t - from << ": " << (report.Texts().empty() ? "" : report.Texts().back().toStdString());
      }
    }
    ASSERT_TRUE(WaitFor([&] { return manager->WaitingReadings() == 0; }, std::chrono::seconds(20)));
    manager->StopArea(QStringLiteral("库区"));
    const std::multimap<int64_t, double> rows = Stored(device, 1);
    for (int64_t t = start + 1; t <= start + kSeconds; ++t) {
      ASSERT_EQ(rows.count(t), 1u) << "second " << t - start;
      EXPECT_NEAR(rows.find(t)->second, ValueAt(t, 1), 0.051);
    }
    EXPECT_FALSE(QFile::exists(QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName))));
    const auto stored = std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first > start; });
    std::printf("%s: %lld due, %lld stored, 0 in the file\n", c.name, static_cast<long long>(kSeconds),
                static_cast<long long>(stored));
    // A new manager for the next case: its writer's session starts with the refusal (a revoked
    // right reaches only a new session).
    manager->Shutdown();
    manager = std::make_unique<CDriveManager>();
    list.RemoveDevice(device);
    start += 1000;
  }
}

// The rejected-readings folder cannot be made (a file stands in its place) while a trigger refuses
// channel 2: its readings are never dropped, none counts as set aside, and the close says they wait
// and which file could not be written, never that they were saved to it.
TEST_P(StorageSetAsideTest, AnUnwritableRejectedFolderDropsNothingAndTheCloseSaysSo) {
  platform::RecordingPrompt prompt;
  const QString blocked = QDir(backupDir.path()).filePath(QStringLiteral("blocked"));
  {
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  }
  log.folder = blocked;
  const QString path = QDir(blocked).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  AddDevices();
  const char* trigger = GetParam() == Engine::Sqlite
                            ? "create trigger history_fault before insert on history "
                              "when new.channel_id = 2 and new.device_id = '%1' "
                              "begin select raise(abort, 'channel 2 refused'); end"
                            : "create trigger history_fault before insert on history for each row "
                              "begin if new.channel_id = 2 and new.device_id = '%1' then "
                              "signal sqlstate '45000' set message_text = 'channel 2 refused'; end if; end";
  ASSERT_TRUE(env.db()->Execute(QString::fromUtf8(trigger).arg(perChannel->FindChannel(2)->GetDeviceId())))
      << env.db()->GetLastError().toStdString();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kLast = kT0 + 5;
  for (int64_t t = kT0 + 1; t <= kLast; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    ASSERT_TRUE(WaitFor([&] { return Stored(unified, 1).count(t) == 1; }));
  }
  manager->StopArea(QStringLiteral("库区"));
  manager->Shutdown();
  EXPECT_TRUE(Stored(perChannel, 2).empty());
  EXPECT_EQ(manager->WaitingReadings(), size_t(kLast - kT0));
  const std::vector<QString> boxes = prompt.Texts();
  ASSERT_FALSE(boxes.empty());
  // The file's failure, once; then the close.
  EXPECT_TRUE(boxes.front().startsWith(StorageRejectedFileFailedText(1, path, QString()).left(10))) << boxes.front().toStdString();
  const QString close = boxes.back();
  EXPECT_TRUE(close.startsWith(StorageWaitingAtShutdownText(size_t(kLast - kT0)))) << close.toStdString();
  EXPECT_TRUE(close.contains(QDir::toNativeSeparators(path))) << close.toStdString();
  EXPECT_FALSE(close.contains(QStringLiteral("已另存到"))) << close.toStdString();
  EXPECT_FALSE(QFile::exists(path));
}

// The areas are stopped, the clock set back 7 s and the areas started again (a new run of the
// sampler, whose readings differ): the seconds the first run stored keep their readings, the second
// run's readings of those seconds go to the rejected-readings file with the clock's reason, and
// every later second is stored.
TEST_P(StorageSetAsideTest, ARepeatedSecondOfAnEarlierRunIsSetAside) {
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kTop = kT0 + 10, kBack = kT0 + 3, kLast = kT0 + 14;
  for (int64_t t = kT0 + 1; t <= kTop; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kTop));
  manager->StopArea(QStringLiteral("库区"));
  g_valueShift = 1000;
  korb::SetNowOverrideMs(kBack * 1000 + 400);
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kBack + 1; t <= kLast; ++t) ASSERT_NO_FATAL_FAILURE(StepTo(t));
  ASSERT_TRUE(StoredThrough(kLast));
  manager->Shutdown();
  for (CDevice* d : {perChannel, unified}) {
    for (int no : {1, 2, 3}) {
      const std::multimap<int64_t, double> rows = Stored(d, no);
      for (int64_t t = kT0 + 1; t <= kLast; ++t) {
        ASSERT_EQ(rows.count(t), 1u) << no << " at " << t - kT0;
        EXPECT_NEAR(rows.find(t)->second, ValueAt(t, no) + (t > kTop ? 1000 : 0), 0.051) << no << " at " << t - kT0;
      }
    }
  }
  QFile file(QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  lines.removeFirst();
  std::map<QString, int> perSecond;
  for (const QString& line : lines) {
    const QStringList cells = line.split(QLatin1Char(','));
    ASSERT_EQ(cells.size(), 7) << line.toStdString();
    EXPECT_EQ(cells[6], QString::fromUtf8(kStorageRepeatedSecondText));
    ++perSecond[cells[3]];
  }
  std::map<QString, int> expected;
  for (int64_t t = kBack + 1; t <= kTop; ++t) expected[FormatTime(t)] = 6;
  EXPECT_EQ(perSecond, expected);
}

// A deletion waits for the readings of its device while the sampler runs and no new second comes:
// channel 2's readings, which a trigger refuses, are written again at once and set aside, so the
// wait ends with nothing left, long before its limit.
TEST_P(StorageSetAsideTest, ADeletionDecidesItsDevicesRefusedReadingsAtOnce) {
  AddDevices();
  const char* trigger = GetParam() == Engine::Sqlite
                            ? "create trigger history_fault before insert on history when new.channel_id = 2 "
                              "begin select raise(abort, 'channel 2 refused'); end"
                            : "create trigger history_fault before insert on history for each row "
                              "begin if new.channel_id = 2 then "
                              "signal sqlstate '45000' set message_text = 'channel 2 refused'; end if; end";
  ASSERT_TRUE(env.db()->Execute(QString::fromUtf8(trigger))) << env.db()->GetLastError().toStdString();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  for (int64_t t = kT0 + 1; t <= kT0 + 2; ++t) {
    ASSERT_NO_FATAL_FAILURE(StepTo(t));
    ASSERT_TRUE(WaitFor([&] { return Stored(unified, 1).count(t) == 1 && manager->WaitingReadings() == size_t(2 * (t - kT0)); }));
  }
  const auto began = std::chrono::steady_clock::now();
  const std::vector<std::pair<int, QString>> left = manager->StoreWaitingReadingsOf(
      {{areaId, perChannel->GetDeviceId()}}, std::chrono::seconds(15), nullptr);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(left.empty());
  EXPECT_LT(took, 5);
  std::printf("deletion wait for refused readings: %.2f s\n", took);
  manager->Shutdown();
  QFile file(QDir(backupDir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(),
            1 + 4);  // channel 2 of both devices, two seconds
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageSetAsideTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
