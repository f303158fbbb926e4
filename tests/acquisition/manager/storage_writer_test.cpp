// The writer's drains on their own, on SQLite, the MariaDB test server and MariaDB through ODBC: a
// long queue in bounded transactions, a reading refused by its history or its alarm row, the
// deadlock's victim and a lock wait that times out.

#include "tests/acquisition/manager/storage_site.h"

namespace {

using namespace storagetest;

// A queue of 25,000 readings (a recovery after a long outage) is written in transactions of at most
// kStorageChunkRows rows: three commits, every row stored once.
TEST(StorageWriter, ALongQueueIsWrittenInBoundedTransactions) {
  dbtest::ManagerFixture env{Engine::Sqlite};
  ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  areas->InsertArea(QStringLiteral("库区"));
  const int areaId = areas->GetAreaId(QStringLiteral("库区"));
  std::unique_ptr<CBasicDb> own = env.db()->OpenSecondConnection();
  auto* sqlite = dynamic_cast<CSqliteDb*>(own.get());
  ASSERT_TRUE(sqlite);
  int commits = 0;
  sqlite3_commit_hook(
      sqlite->Handle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  CStorageQueue queue(kStorageWaitingRowsLimit);
  constexpr int kRows = 25'000;
  std::vector<DStorageRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    DHistoryRow& h = rows[static_cast<size_t>(i)].history;
    h.areaId = areaId;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = 1;
    h.time = FormatTime(kT0 + i);
    h.value1 = ValueAt(kT0 + i, 1);
  }
  queue.Push(std::move(rows));
  CStorageMonitor monitor;
  static const std::atomic<bool> kNoStop{false};
  EXPECT_EQ(CStorageWriter::Drain(queue, monitor, own.get(), kT0, kT0, kNoStop), kRows);
  EXPECT_EQ(commits, (kRows + int(kStorageChunkRows) - 1) / int(kStorageChunkRows));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(distinct time) from history")), kRows);
  korb::singleton<CReservoirAreaMgr>::Destroy();
}

// The writer's drains on their own, each through a connection of its own to an empty database: one
// second's readings of channels 1-3 of a device, each with its alarm row.
class StorageWriterTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas()->InsertArea(QStringLiteral("库区"));
    areaId = areas()->GetAreaId(QStringLiteral("库区"));
    own = env.db()->OpenSecondConnection();
    ASSERT_TRUE(own);
    monitor.SetRejectedFolder(dir.path());
  }
  void TearDown() override {
    own.reset();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CReservoirAreaMgr* areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  DStorageRow Reading(int no, int64_t t) {
    DStorageRow row;
    DHistoryRow& h = row.history;
    h.areaId = areaId;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = no;
    h.time = FormatTime(t);
    h.value1 = ValueAt(t, no);
    h.value2 = 50;
    row.warn = std::make_unique<DWarnRow>();
    DWarnRow& w = *row.warn;
    w.areaId = areaId;
    w.deviceId = h.deviceId;
    w.channelNo = no;
    w.time = h.time;
    w.triggerValue1 = h.value1;
    w.triggerValue2 = 50;
    w.tempUpper = 10;
    w.remark = QStringLiteral("超上限");
    row.deviceName = QStringLiteral("D7");
    row.channelName = QStringLiteral("通道%1").arg(no);
    row.areaName = QStringLiteral("库区");
    return row;
  }
  // Another session's statement storing a row of the device `device` at kT0 + 1.
  std::string OtherRow(const char* device, int no) {
    return "insert into history(reservoir_id, device_id, channel_id, time, temp_value, humi_value, temp_up_limit, "
           "temp_upup_limit, temp_down_limit, temp_downdown_limit, humi_up_limit, humi_upup_limit, humi_down_limit, "
           "humi_downdown_limit) values(" +
           std::to_string(areaId) + ", '" + device + "', " + std::to_string(no) + ", '" +
           FormatTime(kT0 + 1).toStdString() + "', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)";
  }
  void PushSecond(int64_t t) {
    std::vector<DStorageRow> rows;
    for (int no : {1, 2, 3}) rows.push_back(Reading(no, t));
    queue.Push(std::move(rows));
  }
  int Drain() { return CStorageWriter::Drain(queue, monitor, own.get(), kT0, kT0, kNoStop); }
  // The channels of the device with a row in `table`, in order.
  QStringList Channels(const char* table) {
    return dbtest::Column(env.db(), QStringLiteral("select channel_id from %1 where device_id = '0007' order by channel_id")
                                        .arg(QString::fromUtf8(table)));
  }
  void Exec(CBasicDb* db, const QString& sql) { ASSERT_TRUE(db->Execute(sql)) << db->GetLastError().toStdString(); }
  QStringList RejectedLines() {
    QFile file(QDir(dir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!lines.isEmpty()) lines.removeFirst();  // the title line
    return lines;
  }
  // A trigger refusing channel 2's rows of `table` (history or warn).
  QString RefusingTrigger(const char* table) {
    const QString t = QString::fromUtf8(table);
    return GetParam() == Engine::Sqlite
               ? QStringLiteral("create trigger %1_fault before insert on %1 when new.channel_id = 2 "
                                "begin select raise(abort, 'channel 2 refused'); end")
                     .arg(t)
               : QStringLiteral("create trigger %1_fault before insert on %1 for each row begin "
                                "if new.channel_id = 2 then signal sqlstate '45000' set message_text = 'channel 2 "
                                "refused'; end if; end")
                     .arg(t);
  }

  static inline const std::atomic<bool> kNoStop{false};
  dbtest::ManagerFixture env{GetParam()};
  std::unique_ptr<CBasicDb> own;
  int areaId = -1;
  QTemporaryDir dir;
  CStorageQueue queue{kStorageWaitingRowsLimit};
  CStorageMonitor monitor;
};

// A reading is its history row and its alarm row: whichever of the two the database refuses, the
// reading is in neither table and, by its kStorageRejectAfterWrites write, in the rejected file
// once; the other readings are stored whole at the first write.
TEST_P(StorageWriterTest, AReadingIsStoredOrSetAsideWhole) {
  for (const char* table : {"history", "warn"}) {
    SCOPED_TRACE(table);
    platform::RecordingPrompt prompt;
    Exec(env.db(), RefusingTrigger(table));
    PushSecond(kT0 + 1);
    // Channel 2 refused after channel 1's row was written in the pass.
    EXPECT_EQ(Drain(), 2);
    EXPECT_FALSE(monitor.InOutage());
    EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    // Channel 2 alone: refused by the first statement of the pass, and still the reading's own.
    for (int write = 2; write <= kStorageRejectAfterWrites; ++write) {
      EXPECT_EQ(Drain(), 0);
      EXPECT_FALSE(monitor.InOutage()) << "write " << write;
    }
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    const QStringList lines = RejectedLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("库区,D7,通道2,%1,").arg(FormatTime(kT0 + 1)))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("channel 2 refused"))) << lines[0].toStdString();
    EXPECT_EQ(prompt.Texts().size(), 1u);
    Exec(env.db(), QStringLiteral("drop trigger %1_fault").arg(QString::fromUtf8(table)));
    Exec(env.db(), QStringLiteral("delete from history"));
    Exec(env.db(), QStringLiteral("delete from warn"));
    QFile::remove(QDir(dir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
    monitor.RefusalsEnded();
  }
}

// One channel's readings, one a drain, while the database takes no write at all (SQLite: a
// connection that may only read, a file at its page limit; MariaDB, also through ODBC: the server
// read-only): every drain is an outage, no reading goes to the rejected-readings file however many
// writes it waits through, and once the database takes writes again every reading is stored whole.
TEST_P(StorageWriterTest, ARefusalOfEveryWriteIsAnOutage) {
  struct Case {
    const char* name;
    std::function<bool()> refuse, allow;
  };
  std::vector<Case> cases;
  ServerWrites server;
  if (GetParam() == Engine::Sqlite) {
    cases.push_back({"read-only connection", [&] { return own->Execute(QStringLiteral("pragma query_only = 1")); },
                     [&] { return own->Execute(QStringLiteral("pragma query_only = 0")); }});
    // The file may not grow, and the history table's pages are full: another device's rows fill
    // them first.
    cases.push_back({"full file",
                     [&] {
                       const int pages = dbtest::Count(own.get(), QStringLiteral("pragma page_count"));
                       if (!own->Execute(QStringLiteral("pragma max_page_count = %1").arg(pages))) return false;
                       for (int i = 0; i < 100'000; ++i) {
                         if (!own->Execute(QString::fromStdString(OtherRow("0008", 1)).replace(
                                 FormatTime(kT0 + 1), FormatTime(kT0 + 100'000 + i)))) {
                           return own->LastFailure().kind == DbFailureKind::kRefusesWrites;
                         }
                       }
                       return false;
                     },
                     [&] { return own->Execute(QStringLiteral("pragma max_page_count = 1073741823")); }});
  } else {
    ASSERT_TRUE(server.ok()) << server.error();
    cases.push_back({"read-only server", [&] { return server.Refuse(ServerWrites::Refusal::kReadOnly); },
                     [&] { return server.Allow(); }});
  }
  constexpr int kSeconds = kStorageRejectAfterWrites + 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordingPrompt prompt;
    ASSERT_TRUE(c.refuse()) << own->GetLastError().toStdString();
    for (int s = 1; s <= kSeconds; ++s) {
      std::vector<DStorageRow> rows;
      rows.push_back(Reading(1, kT0 + s));
      queue.Push(std::move(rows));
      EXPECT_EQ(Drain(), 0);
      EXPECT_TRUE(monitor.InOutage());
    }
    EXPECT_EQ(queue.Size(), size_t(kSeconds));
    EXPECT_TRUE(RejectedLines().isEmpty());
    EXPECT_EQ(monitor.Rejected(), 0u);
    ASSERT_TRUE(c.allow()) << own->GetLastError().toStdString();
    EXPECT_EQ(Drain(), kSeconds);
    EXPECT_FALSE(monitor.InOutage());
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(Channels("history").size(), kSeconds);
    EXPECT_EQ(Channels("warn").size(), kSeconds);
    EXPECT_TRUE(RejectedLines().isEmpty());
    Exec(env.db(), QStringLiteral("delete from history"));
    Exec(env.db(), QStringLiteral("delete from warn"));
  }
}

// A table or a column of the database gone for a while (renamed away, dropped and added back), and
// on the MySQL engine the account's update quota reached (through its ODBC driver the server lets
// the inserts past the quota): whatever the database's words, no reading is
// refused on its own. Every drain is an outage told by the database's own cause, after which the
// writer's connection is made anew; no reading goes to the rejected-readings file however many
// writes it waits through; once the database is mended every reading is stored whole.
TEST_P(StorageWriterTest, AFailureOfTheWholeTableIsAnOutage) {
  struct Case {
    const char* name;
    std::vector<QString> refuse, allow;  // through the program's own connection
    bool quota = false;                  // the account's update quota, through the root account
  };
  const QString real = GetParam() == Engine::Sqlite ? QStringLiteral("real") : QStringLiteral("float");
  std::vector<Case> cases = {
      {"history renamed", {QStringLiteral("alter table history rename to history_away")},
       {QStringLiteral("alter table history_away rename to history")}},
      {"warn renamed", {QStringLiteral("alter table warn rename to warn_away")},
       {QStringLiteral("alter table warn_away rename to warn")}},
      {"column dropped", {QStringLiteral("alter table history drop column humi_downdown_limit")},
       {QStringLiteral("alter table history add column humi_downdown_limit %1").arg(real)}},
  };
  if (GetParam() == Engine::MySql) cases.push_back({"update quota", {}, {}, true});
  std::unique_ptr<dbtest::MySqlClient> root;
  MySqlSettings account;
  if (GetParam() == Engine::MySql) {
    root = dbtest::MySqlClient::Root();
    ASSERT_TRUE(root) << "no root session (MDB_SOCKET)";
    ParseMySqlConnection(*dbtest::MySqlConnection(), account);
  }
  const auto quota = [&](int updates) {
    bool ok = true;
    for (const char* host : {"127.0.0.1", "localhost"}) {
      ok = root->Exec("alter user '" + account.user + "'@'" + host + "' with max_updates_per_hour " +
                      std::to_string(updates)) &&
           ok;
    }
    return ok && root->Exec("flush user_resources");
  };
  // (A run that failed half-way may have left the renamed tables.)
  Exec(env.db(), QStringLiteral("drop table if exists history_away"));
  Exec(env.db(), QStringLiteral("drop table if exists warn_away"));
  constexpr int kSeconds = kStorageRejectAfterWrites + 3;
  int64_t t = kT0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RecordingPrompt prompt;
    for (const QString& sql : c.refuse) Exec(env.db(), sql);
    if (c.quota) {
      // One update an hour, spent at once by a session of the account: every later one is refused.
      ASSERT_TRUE(quota(1)) << root->error();
      own = env.db()->OpenSecondConnection();
      ASSERT_TRUE(own);
      Exec(own.get(), QStringLiteral("delete from history where channel_id = -1"));
    }
    std::set<std::string> causes;
    for (int s = 1; s <= kSeconds; ++s) {
      std::vector<DStorageRow> rows;
      rows.push_back(Reading(1, ++t));
      queue.Push(std::move(rows));
      DbFailure outage;
      EXPECT_EQ(CStorageWriter::Drain(queue, monitor, own.get(), kT0, kT0, kNoStop, nullptr, &outage), 0);
      EXPECT_TRUE(monitor.InOutage());
      EXPECT_TRUE(outage.Failed());
      EXPECT_FALSE(outage.RowsOwn()) << outage.text.toStdString();
      causes.insert(DbFailureKindName(outage.kind) + std::string(": ") + outage.text.toStdString());
      // As the writer's thread does: a new session after an outage.
      own = env.db()->OpenSecondConnection();
      ASSERT_TRUE(own);
    }
    for (const std::string& cause : causes) std::printf("%s: %s\n", c.name, cause.c_str());
    EXPECT_EQ(queue.Size(), size_t(kSeconds));
    EXPECT_TRUE(RejectedLines().isEmpty());
    EXPECT_EQ(monitor.Rejected(), 0u);
    for (const QString& sql : c.allow) Exec(env.db(), sql);
    if (c.quota) {
      ASSERT_TRUE(quota(0)) << root->error();
      own = env.db()->OpenSecondConnection();  // a lifted quota reaches a new session
      ASSERT_TRUE(own);
    }
    EXPECT_EQ(Drain(), kSeconds);
    EXPECT_FALSE(monitor.InOutage());
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(Channels("history").size(), kSeconds);
    EXPECT_EQ(Channels("warn").size(), kSeconds);
    EXPECT_TRUE(RejectedLines().isEmpty());
    Exec(env.db(), QStringLiteral("delete from history"));
    Exec(env.db(), QStringLiteral("delete from warn"));
  }
  if (root) quota(0);
}

// A reading whose row the table's key refuses: the same values (a write whose commit reached the
// database, its answer lost, written again) count once as stored, with no line in the file; other
// values of that second (sampled before the clock was set back, in an earlier run) are set aside
// with the clock's reason and leave the stored reading as it is. Alone in a chunk, and in the
// reading-by-reading write after a refusal of channel 2.
TEST_P(StorageWriterTest, AStoredSecondTakesItsOwnReadingOnceAndSetsAsideAnother) {
  for (const bool byReading : {false, true}) {
    SCOPED_TRACE(byReading ? "reading by reading" : "whole chunk");
    platform::RecordingPrompt prompt;
    const size_t setAside = monitor.Rejected();
    if (byReading) Exec(env.db(), RefusingTrigger("history"));
    queue.Push([&] {
      std::vector<DStorageRow> rows;
      rows.push_back(Reading(1, kT0 + 1));
      rows.push_back(Reading(3, kT0 + 1));
      return rows;
    }());
    ASSERT_EQ(Drain(), 2);
    // Channel 1 written again as it is, channel 3 with another value at the same second.
    std::vector<DStorageRow> again;
    again.push_back(Reading(1, kT0 + 1));
    again.push_back(Reading(3, kT0 + 1));
    again.back().history.value1 += 7;
    again.back().warn->triggerValue1 += 7;
    if (byReading) again.push_back(Reading(2, kT0 + 1));
    queue.Push(std::move(again));
    EXPECT_EQ(Drain(), 1);
    EXPECT_EQ(queue.Size(), byReading ? 1u : 0u);  // channel 2, refused once
    EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(dbtest::Column(env.db(), QStringLiteral("select temp_value from history where channel_id = 3")),
              QStringList{platform::QFormat("%.1f", ValueAt(kT0 + 1, 3))});
    const QStringList lines = RejectedLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("库区,D7,通道3,%1,%2,")
                                        .arg(FormatTime(kT0 + 1), platform::QFormat("%.1f", ValueAt(kT0 + 1, 3) + 7))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(kStorageRepeatedSecondText))) << lines[0].toStdString();
    EXPECT_EQ(monitor.Rejected(), setAside + 1);
    if (byReading) Exec(env.db(), QStringLiteral("drop trigger history_fault"));
    std::vector<DStorageRow> left;
    queue.Take(queue.Size(), left);
    queue.Release({});
    Exec(env.db(), QStringLiteral("delete from history"));
    Exec(env.db(), QStringLiteral("delete from warn"));
    QFile::remove(QDir(dir.path()).filePath(QString::fromUtf8(kRejectedReadingsFileName)));
  }
}

// The rejected-readings file cannot be written (its folder is a file): the reading the database
// refuses on its own stays in the queue past its kStorageRejectAfterWrites write, counts as set
// aside nowhere, and the box names the file that could not be written. Once the folder can be
// made, the next write puts it in the file.
TEST_P(StorageWriterTest, AReadingWhoseFileCannotBeWrittenWaits) {
  platform::RecordingPrompt prompt;
  const QString blocked = QDir(dir.path()).filePath(QStringLiteral("blocked"));
  {
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  }
  monitor.SetRejectedFolder(blocked);
  const QString path = QDir(blocked).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  Exec(env.db(), RefusingTrigger("history"));
  PushSecond(kT0 + 1);
  EXPECT_EQ(Drain(), 2);
  for (int write = 2; write <= kStorageRejectAfterWrites + 2; ++write) EXPECT_EQ(Drain(), 0);
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(monitor.Rejected(), 0u);
  EXPECT_TRUE(monitor.RejectedFileFailing());
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].contains(QDir::toNativeSeparators(path))) << prompt.Texts()[0].toStdString();
  EXPECT_TRUE(prompt.Texts()[0].startsWith(StorageRejectedFileFailedText(1, path, QString()).left(10)))
      << prompt.Texts()[0].toStdString();
  ASSERT_TRUE(QFile::remove(blocked));
  EXPECT_EQ(Drain(), 0);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(monitor.Rejected(), 1u);
  EXPECT_FALSE(monitor.RejectedFileFailing());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = platform::codepage::ToUnicode(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("库区,D7,通道2,%1,").arg(FormatTime(kT0 + 1)))) << lines[1].toStdString();
}

// Row locks of the MariaDB server.
class StorageWriterLockTest : public StorageWriterTest {};

// MariaDB: a trigger refuses channel 2 of a second, and another session makes the reading-by-reading
// write the victim of a deadlock on channel 3's row: the server ends the transaction, channel 1's
// row with it, and the drain counts nothing and gives every reading back. Once the other session
// is gone, the next drain stores channels 1 and 3.
TEST_P(StorageWriterLockTest, ADeadlockVictimsReadingsAllWait) {
  dbtest::MySqlClient other(*dbtest::MySqlConnection()), gate(*dbtest::MySqlConnection()),
      watch(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok() && gate.ok() && watch.ok()) << other.error();
  // Channel 2 is refused; its second refusal (in the reading-by-reading write, after channel 1's
  // row) first waits for the gate the test holds.
  ASSERT_TRUE(gate.Exec("drop sequence if exists orv_gate_seq"));
  ASSERT_TRUE(gate.Exec("create sequence orv_gate_seq"));
  ASSERT_TRUE(gate.Exec("select get_lock('orv_gate', 60)"));
  Exec(env.db(), QStringLiteral("create trigger history_fault before insert on history for each row begin "
                                "if new.channel_id = 2 then "
                                "if nextval(orv_gate_seq) = 2 then do get_lock('orv_gate', 60); end if; "
                                "signal sqlstate '45000' set message_text = 'channel 2 refused'; end if; end"));
  PushSecond(kT0 + 1);
  int stored = -1;
  std::jthread writer([&] { stored = Drain(); });
  const auto waitFor = [&](const std::string& sql) {
    return WaitFor([&] { return !watch.Rows(sql).empty(); }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(waitFor("select 1 from information_schema.processlist where state = 'User lock'"));
  // The other session holds channel 3's row of that second after more work, then waits for
  // channel 1's, which the writer holds.
  ASSERT_TRUE(other.Exec("start transaction"));
  for (int no = 10; no < 20; ++no) {
    ASSERT_TRUE(other.Exec(OtherRow("0008", no))) << other.error();
  }
  ASSERT_TRUE(other.Exec(OtherRow("0007", 3))) << other.error();
  std::jthread waiter([&] {
    other.Exec(OtherRow("0007", 1));
  });
  // (Whichever of the two requests comes last closes the circle: the lighter is the victim.)
  ASSERT_TRUE(waitFor("select 1 from information_schema.processlist where "
                      "info like 'insert into history(reservoir_id, device_id, channel_id, time, temp_value, %'"))
      << [&] {
           std::string seen;
           for (const auto& row : watch.Rows("select id, state, left(info, 60) from information_schema.processlist")) {
             seen += "\n" + row[0] + " " + row[1] + " " + row[2];
           }
           return seen;
         }();
  ASSERT_TRUE(gate.Exec("select release_lock('orv_gate')"));
  writer.join();
  waiter.join();
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_TRUE(monitor.InOutage());
  ASSERT_TRUE(other.Exec("rollback"));
  EXPECT_TRUE(Channels("history").isEmpty());
  EXPECT_EQ(Drain(), 2);
  EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(Channels("warn"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(queue.Size(), 1u);  // channel 2, refused once
  EXPECT_TRUE(gate.Exec("drop sequence orv_gate_seq"));
}

// MariaDB: another session holds channel 3's row while a trigger refuses channel 2, and the
// writer's lock wait times out (the server then ends the statement, not the transaction): the
// drain counts what the table holds (channel 1), channel 3 waits for the next drain, channel 2 is
// refused once.
TEST_P(StorageWriterLockTest, ALockWaitTimeOutStoresWhatCameBeforeIt) {
  dbtest::MySqlClient other(*dbtest::MySqlConnection());
  ASSERT_TRUE(other.ok()) << other.error();
  Exec(env.db(), RefusingTrigger("history"));
  Exec(own.get(), QStringLiteral("set session innodb_lock_wait_timeout = 1"));
  ASSERT_TRUE(other.Exec("start transaction"));
  ASSERT_TRUE(other.Exec(OtherRow("0007", 3))) << other.error();
  PushSecond(kT0 + 1);
  const int stored = Drain();
  EXPECT_EQ(stored, dbtest::Count(env.db(), QStringLiteral("select count(*) from history")));
  EXPECT_EQ(Channels("history"), QStringList{QStringLiteral("1")});
  EXPECT_EQ(Channels("warn"), QStringList{QStringLiteral("1")});
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_TRUE(monitor.InOutage());
  ASSERT_TRUE(other.Exec("rollback"));
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(Channels("history"), QStringList({QStringLiteral("1"), QStringLiteral("3")}));
  EXPECT_EQ(queue.Size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageWriterTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

INSTANTIATE_TEST_SUITE_P(Engines, StorageWriterLockTest, ::testing::Values(Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
