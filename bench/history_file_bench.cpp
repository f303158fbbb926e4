// DES over a 1 MiB buffer against OpenSSL's DES-ECB on the same buffer and key (goal: at least 0.8x
// its rate), and an export of 1 M six-cell rows to an enciphered history file against the same rows
// as CSV (goal: at least half the CSV rate). Both baselines run in the same process; the "Versus"
// benchmarks run each side and its baseline in turn and report the goal's `ratio`.

#include "core/korb/des.h"
#include "history/export_worker.h"

#include <openssl/des.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr size_t kBuffer = 1 << 20;

void BM_DesCryptBlock(benchmark::State& state) {
  std::vector<uint8_t> buffer(kBuffer, 0x5A);
  korb::DesSchedules s;
  korb::DesSetKey(s, kKey, korb::kDesEncipher);
  for (auto _ : state) {
    for (size_t at = 0; at < kBuffer; at += 8) korb::DesCryptBlock(s, buffer.data() + at, buffer.data() + at);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}
BENCHMARK(BM_DesCryptBlock);

void BM_OpenSslDesEcb(benchmark::State& state) {
  std::vector<uint8_t> buffer(kBuffer, 0x5A);
  DES_key_schedule schedule;
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  DES_set_key_unchecked(&key, &schedule);
  for (auto _ : state) {
    for (size_t at = 0; at < kBuffer; at += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(buffer.data() + at);
      DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}
BENCHMARK(BM_OpenSslDesEcb);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ciphers in turn on the same buffer and key, each pass checked against the other's output;
// `ratio` is OpenSSL's time over ours (1 when as fast).
void BM_DesVersusOpenSsl(benchmark::State& state) {
  std::vector<uint8_t> ours(kBuffer), theirs(kBuffer);
  for (size_t i = 0; i < kBuffer; ++i) ours[i] = theirs[i] = static_cast<uint8_t>(i * 131 + 7);
  korb::DesSchedules s;
  korb::DesSetKey(s, kKey, korb::kDesEncipher);
  DES_key_schedule schedule;
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  DES_set_key_unchecked(&key, &schedule);
  double oursSeconds = 0, theirsSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kBuffer; at += 8) korb::DesCryptBlock(s, ours.data() + at, ours.data() + at);
    benchmark::DoNotOptimize(ours.data());
    const double o = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kBuffer; at += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(theirs.data() + at);
      DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(theirs.data());
    theirsSeconds += Seconds(start);
    oursSeconds += o;
    if (ours != theirs) return state.SkipWithError("the ciphers disagree");
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
  state.counters["ratio"] = theirsSeconds / oursSeconds;
}
BENCHMARK(BM_DesVersusOpenSsl)->UseManualTime();

// A million rows of six cells, as the readings list holds them, with the row number in column 0.
class Rows : public ITableSource {
 public:
  int ColumnCount() const override { return 7; }
  QString ColumnTitle(int c) const override { return QStringLiteral("列%1").arg(c); }
  int RowCount() const override { return 1000000; }
  QString CellText(int row, int c) const override {
    switch (c) {
      case 1:
        return QStringLiteral("一号库");
      case 2:
        return QStringLiteral("冷柜A");
      case 3:
        return QStringLiteral("通道%1").arg(row % 8);
      case 4:
        return QStringLiteral("2026-12-16 10:00:00");
      case 5:
        return QStringLiteral("21.5");
      default:
        return QStringLiteral("55.0");
    }
  }
};

struct NoProgress : IWorkProgress {
  void SetRange(qint64) override {}
  void SetPosition(qint64, const QString&) override {}
  void SetStatus(const QString&) override {}
};

void Export(benchmark::State& state, ExportKind kind, const char* name) {
  QTemporaryDir dir;
  const Rows rows;
  NoProgress progress;
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    if (RunExport(kind, rows, dir.filePath(QString::fromLatin1(name)), QString(), cancel, progress) != WorkResult::kDone)
      state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows.RowCount());
}

void BM_ExportQvd(benchmark::State& state) { Export(state, ExportKind::kQvd, "rows.qvd"); }
void BM_ExportCsv(benchmark::State& state) { Export(state, ExportKind::kCsv, "rows.csv"); }
BENCHMARK(BM_ExportQvd)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(2);

// The enciphered history file and CSV of the same rows in turn, in the same folder; the files are
// checked to be there and not empty. `ratio` is the CSV time over the history file's.
void BM_ExportQvdVersusCsv(benchmark::State& state) {
  QTemporaryDir dir;
  const Rows rows;
  NoProgress progress;
  std::atomic<bool> cancel{false};
  double qvd = 0, csv = 0;
  for (auto _ : state) {
    for (const auto& [kind, name] : {std::pair{ExportKind::kQvd, "rows.qvd"}, std::pair{ExportKind::kCsv, "rows.csv"}}) {
      const QString path = dir.filePath(QString::fromLatin1(name));
      QFile::remove(path);
      const auto start = std::chrono::steady_clock::now();
      if (RunExport(kind, rows, path, QString(), cancel, progress) != WorkResult::kDone) {
        return state.SkipWithError("export failed");
      }
      const double seconds = Seconds(start);
      if (QFileInfo(path).size() < rows.RowCount()) return state.SkipWithError("the file is short");
      (kind == ExportKind::kQvd ? qvd : csv) += seconds;
      if (kind == ExportKind::kQvd) state.SetIterationTime(seconds);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows.RowCount());
  state.counters["ratio"] = csv / qvd;
}
BENCHMARK(BM_ExportQvdVersusCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
