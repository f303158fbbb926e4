// DES over a 1 MiB buffer against OpenSSL's DES-ECB on the same buffer and key (goal: at least 0.8x
// its rate), and an export of 1 M six-cell rows to an enciphered history file against the same rows
// as CSV (goal: at least half the CSV rate). Each benchmark runs both sides interleaved in every
// iteration, checks what each side produced, and reports the goal ratio as the counter "ratio"
// (our rate over the baseline's).

#include "core/korb/des.h"
#include "history/export_worker.h"
#include "history/kel_qvd_file.h"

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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our DES (`crypt` over the whole buffer) and OpenSSL's DES-ECB block by block, in turn on the
// same 1 MiB buffer and key; the results must agree. `ratio`: our rate over OpenSSL's.
template <typename Crypt>
void DesVersusOpenSsl(benchmark::State& state, Crypt crypt) {
  const std::vector<uint8_t> input(kBuffer, 0x5A);
  std::vector<uint8_t> ours(kBuffer), theirs(kBuffer);
  DES_key_schedule schedule;
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  DES_set_key_unchecked(&key, &schedule);
  double oursSeconds = 0, theirsSeconds = 0;
  for (auto _ : state) {
    ours = input;
    auto start = std::chrono::steady_clock::now();
    crypt(ours.data());
    benchmark::DoNotOptimize(ours.data());
    const double a = Seconds(start);
    theirs = input;
    start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kBuffer; at += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(theirs.data() + at);
      DES_ecb_encrypt(block, block, &schedule, DES_ENCRYPT);
    }
    benchmark::DoNotOptimize(theirs.data());
    const double b = Seconds(start);
    if (ours != theirs) state.SkipWithError("the two ciphers disagree");
    oursSeconds += a;
    theirsSeconds += b;
    state.SetIterationTime(a + b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer * 2);
  state.counters["ratio"] = oursSeconds > 0 ? theirsSeconds / oursSeconds : 0;
  state.counters["des_MiB_per_s"] = oursSeconds > 0 ? state.iterations() / oursSeconds : 0;
  state.counters["openssl_MiB_per_s"] = theirsSeconds > 0 ? state.iterations() / theirsSeconds : 0;
}

// One block at a time (the goal).
void BM_DesCryptBlockVsOpenSsl(benchmark::State& state) {
  korb::DesSchedules s;
  korb::DesSetKey(s, kKey, korb::kDesEncipher);
  DesVersusOpenSsl(state, [&](uint8_t* data) {
    for (size_t at = 0; at < kBuffer; at += 8) korb::DesCryptBlock(s, data + at, data + at);
  });
}
BENCHMARK(BM_DesCryptBlockVsOpenSsl)->UseManualTime()->Unit(benchmark::kMillisecond);

// The many-blocks form (what files are enciphered with); no goal of its own, the figure says what
// the .qvd writers gain.
void BM_DesCryptBlocksVsOpenSsl(benchmark::State& state) {
  uint32_t s[32];
  korb::DesMakeSchedule(kKey, korb::kDesEncipher, s);
  DesVersusOpenSsl(state, [&](uint8_t* data) { korb::DesCryptBlocks(s, data, kBuffer / 8); });
}
BENCHMARK(BM_DesCryptBlocksVsOpenSsl)->UseManualTime()->Unit(benchmark::kMillisecond);

// A million rows of six cells, as the readings list holds them, with the row number in column 0.
class Rows : public IExportTable {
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

// Rows of a written file: lines of the CSV, row blocks of the .qvd; titles included.
qint64 CsvLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  qint64 lines = 0;
  while (!file.atEnd()) lines += file.read(1 << 20).count('\n');
  return lines;
}
qint64 QvdRows(const QString& path) {
  CKelQvdFile file;
  if (!file.OpenRead(path)) return -1;
  QStringList cells;
  qint64 rows = 0;
  while (file.ReadRowBlock(cells)) ++rows;
  return file.Position() == file.Length() ? rows : -1;
}

void BM_ExportQvdVsCsv(benchmark::State& state) {
  QTemporaryDir dir;
  const Rows rows;
  NoProgress progress;
  std::atomic<bool> cancel{false};
  const QString qvd = dir.filePath(QStringLiteral("rows.qvd"));
  const QString csv = dir.filePath(QStringLiteral("rows.csv"));
  double qvdSeconds = 0, csvSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const bool qvdDone = RunExport(ExportKind::kQvd, rows, qvd, QString(), cancel, progress) == WorkResult::kDone;
    const double a = Seconds(start);
    start = std::chrono::steady_clock::now();
    const bool csvDone = RunExport(ExportKind::kCsv, rows, csv, QString(), cancel, progress) == WorkResult::kDone;
    const double b = Seconds(start);
    state.SetIterationTime(a + b);
    state.PauseTiming();
    const bool counted = QvdRows(qvd) == rows.RowCount() + 1 && CsvLines(csv) == rows.RowCount() + 1;
    state.ResumeTiming();
    if (!qvdDone || !csvDone || !counted) {
      state.SkipWithError("an export failed or wrote other rows");
      break;
    }
    qvdSeconds += a;
    csvSeconds += b;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows.RowCount() * 2);
  state.counters["ratio"] = qvdSeconds > 0 ? csvSeconds / qvdSeconds : 0;
  state.counters["qvd_rows_per_s"] = qvdSeconds > 0 ? state.iterations() * rows.RowCount() / qvdSeconds : 0;
  state.counters["csv_rows_per_s"] = csvSeconds > 0 ? state.iterations() * rows.RowCount() / csvSeconds : 0;
}
BENCHMARK(BM_ExportQvdVsCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);


}  // namespace

BENCHMARK_MAIN();
