// The writer against a server that ends its session inside a pass: the program's sessions are
// killed from another session right after the pass began its transaction. The pass fails and the
// status bar says so; the connection found gone is given up and the next pass makes a new one,
// stores every reading once and the status bar tells the recovery. On the MySQL engine and on the
// ODBC engine through the MariaDB driver.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/storage/reservoir_area_mgr.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/acquisition/support/recording_report.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using dbtest::Engine;

namespace {

constexpr int64_t kT0 = 1'800'000'000;

using acqtest::RecordingReport;

// When the next transaction begins, the program's sessions are killed; how many were.
struct KillOrder {
  std::atomic<bool> next{false};
  std::atomic<int> killed{0};
};

// The writer's connection: a connection of the engine under test, whose sessions of the account
// are all killed from another session right after a transaction began, when told.
class KilledInPassDb : public CBasicDb {
 public:
  KilledInPassDb(std::unique_ptr<CBasicDb> inner, std::shared_ptr<KillOrder> order)
      : m_inner(std::move(inner)), m_order(std::move(order)) {}
  bool Open(const std::string& connection) override { return m_inner->Open(connection); }
  void Close() override { m_inner->Close(); }
  bool IsOpen() override { return m_inner->IsOpen(); }
  QString GetLastError() override { return m_inner->GetLastError(); }
  DbFailure LastFailure() override { return m_inner->LastFailure(); }
  bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) override {
    return m_inner->Query(sql, cursor, params);
  }
  int GetFieldCount(CDbCursor* cursor) override { return m_inner->GetFieldCount(cursor); }
  bool Next(CDbCursor* cursor) override { return m_inner->Next(cursor); }
  void CloseQuery(CDbCursor*& cursor) override { m_inner->CloseQuery(cursor); }
  QString GetString(CDbCursor* cursor, int column) override { return m_inner->GetString(cursor, column); }
  int GetInt(CDbCursor* cursor, int column) override { return m_inner->GetInt(cursor, column); }
  double GetDouble(CDbCursor* cursor, int column) override { return m_inner->GetDouble(cursor, column); }
  bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount, const DbParams& params) override {
    return m_inner->QueryRows(sql, rows, columnCount, params);
  }
  bool Execute(const QString& sql, const DbParams& params) override { return m_inner->Execute(sql, params); }
  bool ExecuteBound(const QString& sql, const DbParams& params) override { return m_inner->ExecuteBound(sql, params); }
  void Flush() override { m_inner->Flush(); }
  bool NeedsSequences() override { return m_inner->NeedsSequences(); }
  int RowsPerInsert() override { return m_inner->RowsPerInsert(); }
  bool BeginTransaction() override {
    const bool begun = m_inner->BeginTransaction();
    if (begun && m_order->next.exchange(false)) m_order->killed = dbtest::KillSessions(*dbtest::MySqlConnection());
    return begun;
  }
  bool CommitTransaction() override { return m_inner->CommitTransaction(); }
  bool RollbackTransaction() override { return m_inner->RollbackTransaction(); }
  bool SetSavepoint() override { return m_inner->SetSavepoint(); }
  bool RollbackToSavepoint() override { return m_inner->RollbackToSavepoint(); }
  void Interrupt() override { m_inner->Interrupt(); }
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) override {
    return m_inner->QueryReadOnly(sql, cursor, params);
  }

 private:
  std::unique_ptr<CBasicDb> m_inner;
  std::shared_ptr<KillOrder> m_order;
};

class StorageLostSessionTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    ASSERT_TRUE(areas->InsertArea(QStringLiteral("库区")));
    areaId = areas->GetAreaId(QStringLiteral("库区"));
    monitor->SetRejectedFolder(dir.path());
    CDriveManager::SetStorageReport(&report);
  }
  void TearDown() override {
    CDriveManager::SetStorageReport(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  void PushSecond(int64_t t) {
    std::vector<DStorageRow> rows;
    for (int no : {1, 2, 3}) {
      DStorageRow row;
      row.history.areaId = areaId;
      row.history.deviceId = QStringLiteral("0007");
      row.history.channelNo = no;
      row.history.time = FormatTime(t);
      row.history.value1 = static_cast<float>(t - kT0) + 0.1f * static_cast<float>(no);
      row.history.value2 = 50;
      row.deviceName = QStringLiteral("D7");
      row.channelName = QStringLiteral("通道%1").arg(no);
      row.areaName = QStringLiteral("库区");
      rows.push_back(std::move(row));
    }
    queue->Push(std::move(rows));
  }
  int Rows(int64_t t) {
    return dbtest::Count(env.db(), QStringLiteral("select count(*) from history where time = ?"), {FormatTime(t)});
  }
  std::vector<QString> TextsStartingWith(const QString& prefix) {
    std::vector<QString> out;
    for (const QString& text : report.Texts()) {
      if (text.startsWith(prefix)) out.push_back(text);
    }
    return out;
  }

  dbtest::ManagerFixture env{GetParam()};
  QTemporaryDir dir;
  RecordingReport report;
  int areaId = -1;
  std::shared_ptr<CStorageQueue> queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
  std::shared_ptr<CStorageMonitor> monitor = std::make_shared<CStorageMonitor>();
};

TEST_P(StorageLostSessionTest, AConnectionLostInAPassIsGivenUpAndTheNextPassStoresOnANewOne) {
  auto order = std::make_shared<KillOrder>();
  std::atomic<int> made{0};
  CStorageWriter writer(queue, monitor, [&]() -> std::unique_ptr<CBasicDb> {
    ++made;
    std::unique_ptr<CBasicDb> inner = env.db()->OpenSecondConnection();
    if (!inner) return nullptr;
    return std::make_unique<KilledInPassDb>(std::move(inner), order);
  });
  writer.Start();
  PushSecond(kT0 + 1);
  ASSERT_TRUE(queue->WaitEmpty(std::chrono::seconds(20)));
  EXPECT_EQ(Rows(kT0 + 1), 3);
  EXPECT_EQ(made.load(), 1);

  // The next pass's session is killed right after its transaction began.
  order->next = true;
  PushSecond(kT0 + 2);
  ASSERT_TRUE(queue->WaitEmpty(std::chrono::seconds(30)));
  ASSERT_FALSE(order->next.load()) << "no pass began a transaction";
  EXPECT_GE(order->killed.load(), 1);
  EXPECT_EQ(Rows(kT0 + 1), 3);
  EXPECT_EQ(Rows(kT0 + 2), 3);
  // The connection the failed pass found gone was given up for a new one.
  EXPECT_EQ(made.load(), 2);
  // The status bar told the failed pass, then the recovery.
  const std::vector<QString> failing = TextsStartingWith(StorageFailingText(QString(), 0, 0).left(10));
  const std::vector<QString> recovered = TextsStartingWith(StorageRecoveredText(0, 0).left(8));
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_TRUE(failing[0].endsWith(QStringLiteral("; 3 条数据等待保存"))) << failing[0].toStdString();
  ASSERT_EQ(recovered.size(), 1u);
  // (with how long the readings waited, on the real clock)
  EXPECT_TRUE(recovered[0].startsWith(QStringLiteral("历史数据已恢复保存")) &&
              recovered[0].endsWith(QStringLiteral(", 3 条等待的数据已保存")))
      << recovered[0].toStdString();
  EXPECT_EQ(report.Texts().back(), recovered[0]);
  writer.Stop(std::chrono::seconds(5), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageLostSessionTest, ::testing::Values(Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
