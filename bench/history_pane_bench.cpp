// The history pane's readings query on SQLite over one day of a whole area: 1,280 channels with a
// reading a minute (1,843,200 rows), "所有设备" and "所有通道", into the result list and the history
// curve, (a) laid out horizontally (1,440 rows of 2,560 value columns) and (b) row by row. Each
// run is timed against the bare SELECT of the same statement on the SQLite library, stepped through
// every field, in the same process on the same data, two rounds of the two in turn (the bare side
// alone swings by half from one run to the next); `ratio` is the query's total time over the bare
// one's. `bytes_per_row` is what the list holds per row (heap in use with the rows, less without).
// ORV_BENCH_HISTORY_CHANNELS sets another number of channels (a multiple of 8).

#include "core/storage/database_manager.h"
#include "core/storage/sqlite_db.h"
#include "platform/codepage.h"
#include "history/history_list_model.h"
#include "history/history_query.h"
#include "history/history_sql.h"
#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/history_curve_feed.h"

#include "bench/heap_in_use.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const QString kArea = QStringLiteral("一号库");
constexpr int kChannelsPerDevice = 8;
constexpr int kMinutes = 1440;

int64_t DayStart() { return QDateTime(QDate(2024, 5, 1), QTime(0, 0)).toSecsSinceEpoch(); }

int Channels() {
  const char* text = std::getenv("ORV_BENCH_HISTORY_CHANNELS");
  const int n = text ? std::atoi(text) : 1280;
  return n >= kChannelsPerDevice ? n / kChannelsPerDevice * kChannelsPerDevice : 1280;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "history query bench: %s failed\n", what);
    std::abort();
  }
}

// The program folder with the day's readings, made once.
class Day {
 public:
  static Day& Get() {
    static Day day;
    return day;
  }
  QString DataFile() const { return dir_.filePath(QStringLiteral("Data/Data")); }
  int channels = Channels();
  int64_t rows = 0;

 private:
  Day() {
    setenv("ORVALIS_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    QDir().mkpath(dir_.filePath(QStringLiteral("Data")));
    const int devices = channels / kChannelsPerDevice;
    {
      // The names go through the program's engine, which stores texts in the ANSI code page.
      CSqliteDb engine;  // creates the tables
      Check(engine.Open(std::string()), "creating the database");
      const auto exec = [&engine](const QString& sql, const DbParams& params) {
        Check(engine.Execute(sql, params), "filling");
      };
      engine.BeginTransaction();
      exec(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)"), {kArea});
      for (int d = 0; d < devices; ++d) {
        const QString id = QStringLiteral("D%1").arg(d, 4, 10, QLatin1Char('0'));
        exec(QStringLiteral("insert into device values(1, ?, ?, ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)"),
             {id, id, QStringLiteral("设备%1").arg(d, 4, 10, QLatin1Char('0'))});
        for (int c = 1; c <= kChannelsPerDevice; ++c) {
          exec(QStringLiteral("insert into channel values(1, ?, ?, ?, 60, 30, ?, 65280, ?, '%RH', 1, 1, 0, 5)"),
               {id, c, QStringLiteral("通道%1").arg(d * kChannelsPerDevice + c, 4, 10, QLatin1Char('0')),
                0x10000 * ((d * 37 + c * 11) % 256) + 0x100 * ((d * 5 + c) % 256) + (c * 29) % 256,
                QStringLiteral("℃")});
        }
      }
      engine.CommitTransaction();
    }
    sqlite3* db = nullptr;
    Check(sqlite3_open(DataFile().toUtf8().constData(), &db) == SQLITE_OK, "opening the database");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into history values(1, ?, ?, ?, ?, ?, 30, 35, 5, 0, 80, 90, 20, 10)", -1,
                             &insert, nullptr) == SQLITE_OK,
          "preparing the insert");
    for (int m = 0; m < kMinutes; ++m) {
      const std::string time = FormatStoredTime(DayStart() + m * 60).toStdString();
      for (int d = 0; d < devices; ++d) {
        const std::string device = QStringLiteral("D%1").arg(d, 4, 10, QLatin1Char('0')).toStdString();
        for (int c = 1; c <= kChannelsPerDevice; ++c) {
          sqlite3_bind_text(insert, 1, device.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(insert, 2, c);
          sqlite3_bind_text(insert, 3, time.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_double(insert, 4, 20 + (m + d + c) % 50 / 10.0);
          sqlite3_bind_double(insert, 5, 50 + (m * 3 + c) % 200 / 10.0);
          Check(sqlite3_step(insert) == SQLITE_DONE, "inserting");
          sqlite3_reset(insert);
          ++rows;
        }
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  QTemporaryDir dir_;
};

DbStatement Statement() {
  return BuildHistorySelect(HistoryTable::History, kArea, QString::fromUtf8(kAllDevices), QString::fromUtf8(kAllChannels),
                            DayStart(), DayStart() + 86399, false);
}

// The bare side: the same statement on the SQLite library, every field of every row read.
int64_t BareSelect(const Day& day, double& seconds) {
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(day.DataFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
  const DbStatement s = Statement();
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, s.sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK, "prepare");
  const QByteArray area = platform::codepage::FromUnicode(s.params.at(0).text());  // as the engine binds it
  sqlite3_bind_text(stmt, 1, area.constData(), static_cast<int>(area.size()), SQLITE_STATIC);
  int64_t rows = 0;
  size_t bytes = 0;
  const int fields = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int f = 0; f < fields; ++f) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, f));
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, f));
    }
    ++rows;
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rows;
}

struct DProgramRun {
  double seconds = 0;
  int rows = 0;
  int columns = 0;
  int lines = 0;
  double bytesPerRow = 0;
};

using benchraw::HeapInUse;  // the list's 512 KiB chunks are mapped blocks

// The program's side: the pane's query worker on its own connection into the list model and the
// history curve window, until the end is told on this thread.
DProgramRun ProgramQuery(const Day& day, bool horizontal) {
  DProgramRun run;
  CKelCurveHistoryWnd window;
  window.resize(800, 400);
  auto* feed = new CHistoryCurveFeed(&window);
  CHistoryListModel model;
  CHistoryQuery query(&model, [] {
    auto db = std::make_unique<CSqliteDb>();
    return db->Open(std::string()) ? std::unique_ptr<CBasicDb>(std::move(db)) : nullptr;
  });
  query.SetCurveFeed(feed);
  DHistoryQueryRequest request;
  request.area = kArea;
  request.device = QString::fromUtf8(kAllDevices);
  request.channel = QString::fromUtf8(kAllChannels);
  request.start = DayStart();
  request.end = DayStart() + 86399;
  request.condition.vertical = horizontal ? 0 : 1;
  request.condition.horizontal = horizontal ? 1 : 0;
  request.condition.showTemperature = 1;
  request.condition.showHumidity = 1;
  bool finished = false;
  HistoryQueryEnd end = HistoryQueryEnd::Failed;
  QObject::connect(&query, &CHistoryQuery::Finished, [&](HistoryQueryEnd e, const QString&) {
    finished = true;
    end = e;
  });
  const int rendersBefore = window.GetRenderCount();
  const auto start = Clock::now();
  Check(query.Start(request), "starting the query");
  while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Check(end == HistoryQueryEnd::Done, "the query");
  run.rows = model.RowCount();
  run.columns = model.ColumnCount();
  {
    std::lock_guard lock(window.GetLock());
    run.lines = window.GetCurve()->GetLineCount();
  }
  // The curve's drawing of the new lines finishes before the bare side runs.
  QElapsedTimer wait;
  wait.start();
  while (window.GetRenderCount() == rendersBefore && wait.elapsed() < 60000) {
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
  malloc_trim(0);
  const size_t withRows = HeapInUse();
  model.ClearRows();
  malloc_trim(0);
  const size_t without = HeapInUse();
  run.bytesPerRow = run.rows > 0 && withRows > without ? static_cast<double>(withRows - without) / run.rows : 0;
  return run;
}

void Run(benchmark::State& state, bool horizontal) {
  Day& day = Day::Get();
  const int64_t readings = day.rows;
  double program = 0, bare = 0, bytesPerRow = 0;
  for (auto _ : state) {
    const DProgramRun run = ProgramQuery(day, horizontal);
    if (horizontal) {
      Check(run.rows == kMinutes && run.columns == 2 + 2 * day.channels, "the horizontal rows and columns");
    } else {
      Check(run.rows == readings && run.columns == 7, "the vertical rows and columns");
    }
    Check(run.lines == day.channels, "one curve line per channel");
    double bareSeconds = 0;
    Check(BareSelect(day, bareSeconds) == readings, "the bare rows");
    program += run.seconds;
    bare += bareSeconds;
    bytesPerRow = run.bytesPerRow;
    state.SetIterationTime(run.seconds + bareSeconds);
  }
  state.counters["ratio"] = bare > 0 ? program / bare : 0;
  state.counters["program_s"] = program / static_cast<double>(state.iterations());
  state.counters["bare_s"] = bare / static_cast<double>(state.iterations());
  state.counters["bytes_per_row"] = bytesPerRow;
  state.counters["readings"] = static_cast<double>(readings);
}

void BM_HistoryQueryHorizontal(benchmark::State& state) { Run(state, true); }
void BM_HistoryQueryVertical(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_HistoryQueryHorizontal)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryQueryVertical)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
