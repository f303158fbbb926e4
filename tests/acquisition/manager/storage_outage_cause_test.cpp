// What the window says while the storage's writer cannot reach a MariaDB server of the test's own:
// a connect the server refuses (a wrong password, a full connection table, a server that is down)
// is told by the server's reason for the whole outage, the box included; a server that stops
// answering (SIGSTOP) is told as not answering from the outage's start to its end, through the
// statement's read time-out and the connects that time out after it.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/acquisition/support/recording_report.h"
#include "tests/core/storage/db_test_env.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace {

constexpr int64_t kT0 = 1'800'000'000;

template <typename F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<DStorageRow> Rows(int64_t from, int count) {
  std::vector<DStorageRow> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    DHistoryRow& h = rows[static_cast<size_t>(i)].history;
    h.areaId = 1;
    h.deviceId = QStringLiteral("0007");
    h.channelNo = 1;
    h.time = FormatTime(from + i);
    h.value1 = 20;
  }
  return rows;
}

// The writer's connections: the engine, handed back not open when its connect failed.
CStorageWriter::ConnectionFactory Connect(const std::string& connection) {
  return [connection]() -> std::unique_ptr<CBasicDb> {
    auto db = std::make_unique<CMySqlDb>();
    db->Open(connection);
    return db;
  };
}

class StorageOutageCause : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new dbtest::PrivateMariaDb;
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(started);
    CDriveManager::SetStorageReport(&report);
  }
  void TearDown() override {
    CDriveManager::SetStorageReport(nullptr);
    korb::SetNowOverride(0);
    CMySqlBasicDb::SetTimeouts(MySqlTimeouts{});
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  int Stored() {
    CMySqlDb db;
    if (!db.Open(server->connection())) return -1;
    return dbtest::Count(&db, QStringLiteral("select count(*) from history"));
  }

  static dbtest::PrivateMariaDb* server;
  static bool started;
  acqtest::RecordingReport report;
};

dbtest::PrivateMariaDb* StorageOutageCause::server = nullptr;
bool StorageOutageCause::started = false;

enum class Refusal { kWrongPassword, kTooManyConnections, kServerDown };

struct RefusalCase {
  Refusal refusal;
  const char* said;  // what the server's reason holds
};

class StorageRefusedConnect : public StorageOutageCause, public ::testing::WithParamInterface<RefusalCase> {};

// The writer's thread tries to connect again and again (the server refuses at once) while the
// sampler's clock, held by the test, goes past the outage's 60th second: every status text and the
// box name the server's reason, never only "无法连接数据库".
TEST_P(StorageRefusedConnect, TheServersReasonIsToldForTheWholeOutage) {
  platform::RecordingPrompt prompt;
  std::string connection = server->connection();
  std::vector<std::unique_ptr<CMySqlDb>> holders;
  switch (GetParam().refusal) {
    case Refusal::kWrongPassword:
      connection.replace(connection.find("orvalis-test-pw"), 15, "not-the-password");
      break;
    case Refusal::kTooManyConnections:
      // The server takes at least 10 (and one more than its limit): connections are held until it
      // refuses.
      ASSERT_TRUE(server->RootExec("set global max_connections = 1"));
      for (int i = 0; i < 20; ++i) {
        holders.push_back(std::make_unique<CMySqlDb>());
        if (!holders.back()->Open(connection)) break;
      }
      ASSERT_TRUE(holders.back()->GetLastError().contains(QStringLiteral("Too many connections")))
          << holders.back()->GetLastError().toStdString();
      break;
    case Refusal::kServerDown:
      ASSERT_TRUE(server->Halt());
      break;
  }
  auto queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
  auto monitor = std::make_shared<CStorageMonitor>();
  queue->Push(Rows(kT0 - 5, 5));
  korb::SetNowOverride(kT0);
  CStorageWriter writer(queue, monitor, Connect(connection));
  writer.Start();
  const QString said = QString::fromUtf8(GetParam().said);
  EXPECT_TRUE(WaitFor([&] { return report.Last().contains(said); })) << report.Last().toStdString();
  if (HasFailure()) std::cout << "said: " << queue->Size() << " " << writer.IsConnecting() << std::endl;
  // The clock goes on a second at a time between the writer's connects, until the box.
  for (int64_t t = kT0 + 1; t <= kT0 + 90 && prompt.Texts().empty(); ++t) {
    WaitFor([&] { return !writer.IsConnecting(); });
    korb::SetNowOverride(t);
    monitor->Tick(t, queue->Size());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.Stop(std::chrono::seconds(5), nullptr);
  holders.clear();
  switch (GetParam().refusal) {
    case Refusal::kWrongPassword: break;
    case Refusal::kTooManyConnections: EXPECT_TRUE(server->RootExec("set global max_connections = 151")); break;
    case Refusal::kServerDown: EXPECT_TRUE(server->Resume()); break;
  }
  const std::vector<QString> texts = report.Texts();
  ASSERT_FALSE(texts.empty());
  for (const QString& text : texts) {
    EXPECT_TRUE(text.startsWith(QStringLiteral("历史数据无法保存到数据库: ")) && text.contains(said)) << text.toStdString();
  }
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].contains(said)) << prompt.Texts()[0].toStdString();
  EXPECT_EQ(queue->Size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, StorageRefusedConnect,
                         ::testing::Values(RefusalCase{Refusal::kWrongPassword, "Access denied"},
                                           RefusalCase{Refusal::kTooManyConnections, "Too many connections"},
                                           RefusalCase{Refusal::kServerDown, "Can't connect"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           switch (info.param.refusal) {
                             case Refusal::kWrongPassword: return std::string("WrongPassword");
                             case Refusal::kTooManyConnections: return std::string("TooManyConnections");
                             case Refusal::kServerDown: return std::string("ServerDown");
                           }
                           return std::string();
                         });

// The server stopped for 15 s on the real clock, with the client's time-outs shortened (a connect
// 3 s, a read 7 s, still beyond kStorageStallSeconds as the program's are): the first write stalls,
// ends in its read time-out, and the connects after it time out too. From the stall to the
// server's return the status bar says only "数据库 N 秒没有应答", N counted from the outage's start
// and never starting again; then every reading is stored and the recovery line tells the outage's
// length.
TEST_F(StorageOutageCause, AStoppedServerIsNotAnsweringFromTheOutagesStartToItsEnd) {
  platform::RecordingPrompt prompt;
  CMySqlBasicDb::SetTimeouts(MySqlTimeouts{3, 7, 7});
  const int before = Stored();
  ASSERT_GE(before, 0);
  auto queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
  auto monitor = std::make_shared<CStorageMonitor>();
  CStorageWriter writer(queue, monitor, Connect(server->connection()));
  writer.Start();
  int pushed = 0;
  int64_t second = GetNow();
  const auto sample = [&] {
    const int64_t now = GetNow();
    if (now != second) {
      second = now;
      queue->Push(Rows(now, 1));
      ++pushed;
    }
    monitor->Tick(now, queue->Size());
  };
  ASSERT_TRUE(WaitFor([&] {
    sample();
    return pushed >= 2 && queue->Size() == 0;
  }));
  ASSERT_TRUE(server->Freeze());
  const auto frozen = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - frozen < std::chrono::seconds(15)) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const size_t atThaw = report.Texts().size();
  ASSERT_TRUE(server->Thaw());
  EXPECT_TRUE(WaitFor([&] {
    sample();
    return !monitor->InOutage() && queue->Size() == 0;
  }));
  writer.Stop(std::chrono::seconds(5), nullptr);
  EXPECT_EQ(Stored(), before + pushed);

  static const QRegularExpression silent(QStringLiteral("^数据库 (\\d+) 秒没有应答, \\d+ 条数据等待保存$"));
  const std::vector<QString> texts = report.Texts();
  int64_t last = -1;
  ASSERT_GE(atThaw, 1u);
  for (size_t i = 0; i < atThaw; ++i) {
    const QRegularExpressionMatch m = silent.match(texts[i]);
    EXPECT_TRUE(m.hasMatch()) << texts[i].toStdString();
    const int64_t n = m.captured(1).toLongLong();
    EXPECT_GE(n, last) << texts[i].toStdString();
    EXPECT_GE(n, kStorageStallSeconds) << texts[i].toStdString();
    last = n;
  }
  EXPECT_GE(last, 13);  // the outage's length, counted from its start
  static const QRegularExpression recovery(
      QStringLiteral("^历史数据已恢复保存 \\((\\d+) 秒无法保存\\), \\d+ 条等待的数据已保存$"));
  const QRegularExpressionMatch end = recovery.match(texts.back());
  ASSERT_TRUE(end.hasMatch()) << texts.back().toStdString();
  EXPECT_GE(end.captured(1).toLongLong(), last);
  if (HasFailure()) {
    for (const QString& text : texts) std::cout << "status: " << text.toStdString() << std::endl;
  }  // the outage's length, counted from its start
  EXPECT_TRUE(prompt.Texts().empty());
}

}  // namespace
