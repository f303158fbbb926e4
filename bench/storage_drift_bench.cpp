// The storage passes' drift over a simulated hour at a save interval of 1 s: every channel of a
// site of 154 channels (the QX310 recorder's 128 and 26 more on a second one) is due each second, on
// SQLite. The passes are the program's (StorageTick, real inserts), their times the real ones, and
// once every 300 passes a pass takes 1.3 s more (a checkpoint, a slow disk); only the waits between
// passes are simulated, so the hour takes as long as its passes.
//
// Two schedules in the same run, over the same hour:
//   on the clock (CStorageSchedule, the storage thread's): each pass stands for the next whole
//     second; one that overran is followed at once by the seconds it overran;
//   fixed wait (the former loop, for comparison): a wait of 1000 ms after each pass, the pass
//     stamped with the clock's second, so each period is 1000 ms plus the pass.
// `seconds_stored_per_due` is the seconds with rows over the 3,600 seconds due, on the clock (goal:
// 1, every second); `rows_stored_per_due` the same for rows; `fixed_wait_seconds_stored_per_due`
// shows the former loop.
//
// The recovery of a full queue, under the real clock, on SQLite and on the MariaDB server of
// ORVALIS_TEST_MYSQL: the waiting queue holds its bound (1,843,200 readings, a day of 1,280
// channels at 60 s) when the writer starts, and the sampler takes the site's 154 channels every
// second meanwhile. `seconds_stored_per_due` is the seconds the sampler took while the writer
// drained, stored, over the seconds due (goal: 1); `rows_stored_per_due` the rows of those seconds,
// one per channel and second, over the channels times the seconds due (goal: 1);
// `drain_rows_per_second` how fast the writer drained.

#include "acquisition/drivers/drive.h"
#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_queue.h"
#include "acquisition/manager/storage_sampler.h"
#include "acquisition/manager/storage_schedule.h"
#include "acquisition/manager/storage_writer.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/basic_db.h"
#include "core/storage/database_manager.h"
#include "core/storage/schema.h"

#include "bench/recorder_site.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 154;
constexpr int64_t kHourSeconds = 3600;
constexpr int kSlowPassEvery = 300;
constexpr int64_t kSlowPassExtraMs = 1300;

// QX310 recorders in a private program folder, every channel saved each second: on SQLite, or on
// the MariaDB server `mysql` names (the program's tables made anew).
class Site {
 public:
  explicit Site(const char* mysql = nullptr) {
    setenv("ORVALIS_HOME", QFile::encodeName(m_dir.path()).constData(), 1);
    QDir::setCurrent(m_dir.path());
    QFile ini(m_dir.filePath(QStringLiteral("database.ini")));
    ini.open(QIODevice::WriteOnly);
    if (mysql) {
      ini.write("MYSQL\r\n");
      ini.write(mysql);
      ini.write("\r\n");
    } else {
      ini.write("\n");
    }
    ini.close();
    korb::singleton<CDataBaseManager>::Destroy();
    m_ok = DataBaseManager::Instance()->Open();
    if (m_ok && mysql) {
      // The program's tables made anew: no rows, and nothing another run left on them.
      for (DbTable table : kDbTables) {
        m_ok = m_ok && DataBaseManager::Instance()->Execute(
                           QStringLiteral("drop table if exists %1").arg(QString::fromUtf8(TableName(table))));
      }
      DataBaseManager::Instance()->Close();
      m_ok = m_ok && DataBaseManager::Instance()->Open();
    }
    RegisterModelClasses();
    CDeviceFoctory::SetDriveCreator([](int) { return new bench::ValueDrive; });
    CDriveManager::SetStoragePeriod(std::chrono::hours(24));  // the benchmark runs the passes
    bench::AddQx310Recorders(m_list, kChannels, m_channels, false);
    m_manager = std::make_unique<CDriveManager>();
    m_manager->StartArea(QStringLiteral("A"), &m_list, &m_view);
    for (CChannel* c : m_channels) {
      c->ResetForAcquisition(1);
      c->SetOfflineTimeout(1 << 30);
      c->SetSaveInterval(1);
      c->SetValues(1, 20, 50);
    }
    m_db = DataBaseManager::Instance()->OpenSecondConnection();
  }
  ~Site() {
    m_manager->Shutdown();
    m_manager.reset();
    m_db.reset();
    korb::singleton<CDataBaseManager>::Destroy();
    CDeviceFoctory::SetDriveCreator(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
  }
  bool ok() const { return m_ok && m_db && m_channels.size() == static_cast<size_t>(kChannels); }
  CDeviceList& list() { return m_list; }
  int Tick(int64_t second) { return m_manager->StorageTick(second, m_db.get(), nullptr); }
  // Seconds with rows and rows, between `first` and `last`; with `pairs`, the channels and seconds
  // with a row (each counted once).
  void Stored(int64_t first, int64_t last, int64_t& seconds, int64_t& rows, int64_t* pairs = nullptr) {
    const DbParams range{FormatTime(first), FormatTime(last)};
    seconds = Count(QStringLiteral("select count(distinct time) from history where time between ? and ?"), range);
    rows = Count(QStringLiteral("select count(*) from history where time between ? and ?"), range);
    if (pairs) {
      *pairs = Count(QStringLiteral("select count(*) from (select reservoir_id, device_id, channel_id, time from "
                                    "history where time between ? and ? group by reservoir_id, device_id, "
                                    "channel_id, time) as pairs"),
                     range);
    }
  }

 private:
  int64_t Count(const QString& sql, const DbParams& params) {
    CDbCursor* cursor = nullptr;
    if (!m_db->Query(sql, cursor, params)) return -1;
    const int64_t count = m_db->Next(cursor) ? m_db->GetInt(cursor, 0) : -1;
    SafeCloseQuery(cursor);
    return count;
  }

  QTemporaryDir m_dir;
  bool m_ok = false;
  CDeviceList m_list;
  std::vector<CChannel*> m_channels;
  QObject m_view;
  std::unique_ptr<CDriveManager> m_manager;
  std::unique_ptr<CBasicDb> m_db;
};

// Runs the passes of one schedule over the hour from `startMs`; `next` answers the second the next
// pass stands for and moves the simulated clock to when it runs (-1: the hour is over).
// Returns false when a pass failed.
bool RunHour(Site& site, int64_t& clockMs, const std::function<int64_t(int64_t&)>& next) {
  int pass = 0;
  for (;;) {
    const int64_t second = next(clockMs);
    if (second < 0) return true;
    korb::SetNowOverrideMs(clockMs);
    const auto start = std::chrono::steady_clock::now();
    if (site.Tick(second) < 0) return false;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    clockMs += took.count() + (++pass % kSlowPassEvery == 0 ? kSlowPassExtraMs : 0);
  }
}

void BM_StorageDriftSimulatedHour(benchmark::State& state) {
  Site site;
  if (!site.ok()) return state.SkipWithError("the site did not open");
  int64_t hourStart = 1'900'000'000;
  double clockSeconds = 0, clockRows = 0, fixedSeconds = 0;
  for (auto _ : state) {
    // On the clock.
    const int64_t first = hourStart, last = hourStart + kHourSeconds - 1;
    int64_t clockMs = (first - 1) * 1000 + 400;
    CStorageSchedule schedule(clockMs);
    const bool onClock = RunHour(site, clockMs, [&](int64_t& now) -> int64_t {
      int64_t due = schedule.Due(now);
      if (due < 0) {
        now += schedule.MsUntilDue(now);  // the thread's wait
        due = schedule.Due(now);
      }
      return due > last ? -1 : due;
    });
    // Fixed wait, over the next hour.
    const int64_t fixedFirst = last + 1, fixedLast = fixedFirst + kHourSeconds - 1;
    int64_t fixedMs = (fixedFirst - 1) * 1000 + 400;
    const bool fixed = RunHour(site, fixedMs, [&](int64_t& now) -> int64_t {
      now += 1000;
      const int64_t second = CStorageSchedule::SecondOf(now);
      return second > fixedLast ? -1 : second;
    });
    korb::SetNowOverride(0);
    if (!onClock || !fixed) return state.SkipWithError("a pass failed");
    int64_t seconds = 0, rows = 0, fixedStored = 0, fixedRows = 0;
    site.Stored(first, last, seconds, rows);
    site.Stored(fixedFirst, fixedLast, fixedStored, fixedRows);
    if (schedule.Skipped() != 0) return state.SkipWithError("the schedule gave seconds up");
    clockSeconds += static_cast<double>(seconds) / kHourSeconds;
    clockRows += static_cast<double>(rows) / (kHourSeconds * kChannels);
    fixedSeconds += static_cast<double>(fixedStored) / kHourSeconds;
    hourStart = fixedLast + 1;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds_stored_per_due"] = clockSeconds / runs;
  state.counters["rows_stored_per_due"] = clockRows / runs;
  state.counters["fixed_wait_seconds_stored_per_due"] = fixedSeconds / runs;
  state.SetItemsProcessed(state.iterations() * kHourSeconds * 2);
}
BENCHMARK(BM_StorageDriftSimulatedHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StorageDriftDuringRecovery(benchmark::State& state) {
  const bool mariaDb = state.range(0) != 0;
  const char* mysql = std::getenv("ORVALIS_TEST_MYSQL");
  if (mariaDb && (!mysql || !*mysql)) return state.SkipWithError("ORVALIS_TEST_MYSQL is not set");
  Site site(mariaDb ? mysql : nullptr);
  if (!site.ok()) return state.SkipWithError("the site did not open");
  double perDue = 0, rowsPerDue = 0, rowsPerSecond = 0;
  for (auto _ : state) {
    auto queue = std::make_shared<CStorageQueue>(kStorageWaitingRowsLimit);
    auto monitor = std::make_shared<CStorageMonitor>();
    {
      // A day of 1,280 channels at 60 s, long ago.
      std::vector<QString> times;
      for (int m = 0; m < 1440; ++m) times.push_back(FormatTime(1'000'000'000 + int64_t(m) * 60));
      std::vector<DStorageRow> rows(kStorageWaitingRowsLimit);
      size_t i = 0;
      for (int c = 0; c < 1280; ++c) {
        for (int m = 0; m < 1440; ++m, ++i) {
          DHistoryRow& h = rows[i].history;
          h.areaId = 1;
          h.deviceId = QStringLiteral("Q%1").arg(c / 128);
          h.channelNo = c % 128 + 1;
          h.time = times[static_cast<size_t>(m)];
        }
      }
      queue->Push(std::move(rows));
    }
    bench::ValueDrive drive;
    std::mutex secondsMutex;
    int64_t first = -1, last = -1;
    auto collect = [&](int64_t second, std::vector<DStorageRow>& rows, const std::atomic<bool>& stop) {
      std::vector<CDevice*> devices;
      site.list().GetDevices(devices);
      const QString text = FormatTime(second);
      for (CDevice* d : devices) CStorageSampler::SampleDevice(*d, drive, QStringLiteral("A"), second, text, rows, stop);
      std::lock_guard lock(secondsMutex);
      if (first < 0) first = second;
      last = second;
    };
    CStorageSampler sampler(queue, monitor, collect, nullptr, std::chrono::seconds(1));
    CStorageWriter writer(queue, monitor, [] { return DataBaseManager::Instance()->OpenSecondConnection(); });
    const auto start = std::chrono::steady_clock::now();
    sampler.Start();
    writer.Start();
    // Until the day has been drained (what is left is the sampler's last seconds).
    while (queue->Size() > size_t(kChannels) * 3 &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double drained = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sampler.RequestStop();
    sampler.Join();
    queue->WaitEmpty(std::chrono::seconds(30));
    writer.Stop(std::chrono::seconds(5), nullptr);
    if (first < 0 || queue->Size() != 0) return state.SkipWithError("the queue was not drained");
    int64_t seconds = 0, rows = 0, pairs = 0;
    site.Stored(first, last, seconds, rows, &pairs);
    if (rows != pairs) return state.SkipWithError("a channel has two rows of one second");
    const double due = static_cast<double>(last - first + 1);
    perDue += static_cast<double>(seconds) / due;
    rowsPerDue += static_cast<double>(pairs) / (due * kChannels);
    rowsPerSecond += static_cast<double>(kStorageWaitingRowsLimit) / drained;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["seconds_stored_per_due"] = perDue / runs;
  state.counters["rows_stored_per_due"] = rowsPerDue / runs;
  state.counters["drain_rows_per_second"] = rowsPerSecond / runs;
}
BENCHMARK(BM_StorageDriftDuringRecovery)
    ->ArgName("MariaDB")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
