// The print preview of the history list: the time from asking for the preview to its first page
// shown (the window made, shown and its events handled), for a list of 1,000 rows and one of
// 100,000, in turn in one process, twenty rounds. Counter `ratio`: the long list's time over the
// short one's (the preview draws only the page shown, so it should not depend on the length).
// `heap_1000` and `heap_100000`: heap in use by the open preview (its window and page image), the
// list itself not counted. The printer prints into a PDF file that is never written.

#include "history/history_columns.h"
#include "history/history_list_model.h"
#include "shell/printing/list_printer.h"
#include "shell/printing/print_frame.h"
#include "shell/printing/printer_source.h"

#include "bench/heap_in_use.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontInfo>
#include <QPointer>
#include <QPrinter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "print preview bench: %s failed\n", what);
    std::abort();
  }
}

// The history list's model as the list printer reads it, with the pane's default widths.
class ModelSource : public ITableSource {
 public:
  explicit ModelSource(int rows) {
    model_.SetColumns(HistoryColumns(false));
    std::vector<QStringList> batch;
    for (int r = 0; r < rows; ++r) {
      batch.push_back({QString::number(r + 1), QStringLiteral("一号库"), QStringLiteral("冷柜"),
                       QStringLiteral("通道%1").arg(r % 8 + 1),
                       QStringLiteral("2024-05-01 %1:%2:00").arg(r / 60 % 24, 2, 10, QLatin1Char('0')).arg(r % 60, 2, 10, QLatin1Char('0')),
                       QString::number(20 + r % 50 / 10.0, 'f', 1), QString::number(50 + r % 200 / 10.0, 'f', 1)});
    }
    model_.AppendRows(std::move(batch));
  }
  int ColumnCount() const override { return model_.ColumnCount(); }
  QString ColumnTitle(int c) const override { return model_.Column(c).title; }
  int ColumnWidth(int c) const override { return std::max(model_.Column(c).minWidth, 90); }
  int RowCount() const override { return model_.RowCount(); }
  QString CellText(int r, int c) const override { return model_.CellText(r, c); }
  int RowHeight() const override { return 20; }
  int HeaderHeight() const override { return 24; }
  QFont Font() const override {
    QFont font;
    font.setPixelSize(12);
    return font;
  }

 private:
  CHistoryListModel model_;
};

struct DOpened {
  double seconds = 0;
  size_t heap = 0;
  int pages = 0;
};

DOpened OpenPreview(CListPrinter& printer) {
  DOpened opened;
  const size_t before = benchraw::HeapInUse();
  const auto start = Clock::now();
  QPointer<CPrintFrame> frame = new CPrintFrame(&printer, nullptr);
  frame->showMaximized();
  QCoreApplication::processEvents();
  opened.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  opened.heap = benchraw::HeapInUse() - before;
  opened.pages = frame->PageCount();
  delete frame.data();
  QCoreApplication::processEvents();
  return opened;
}

void BM_PrintPreviewFirstPage_100000vs1000Rows(benchmark::State& state) {
  QTemporaryDir dir;
  ApplicationPrinter().setOutputFormat(QPrinter::PdfFormat);
  ApplicationPrinter().setOutputFileName(dir.filePath(QStringLiteral("never.pdf")));
  ModelSource shortList(1000), longList(100000);
  CListPrinter shortPrinter, longPrinter;
  shortPrinter.SetList(&shortList);
  longPrinter.SetList(&longList);
  shortPrinter.SetTitle(QStringLiteral("历史数据"));
  longPrinter.SetTitle(QStringLiteral("历史数据"));
  OpenPreview(shortPrinter);  // fonts and the first window made once, outside the rounds
  double shortSeconds = 0, longSeconds = 0;
  size_t shortHeap = 0, longHeap = 0;
  int shortPages = 0, longPages = 0;
  bool longFirst = false;
  for (auto _ : state) {
    // The two in turn, each first every other round (the machine's load drifts between rounds).
    longFirst = !longFirst;
    const DOpened l0 = longFirst ? OpenPreview(longPrinter) : DOpened{};
    const DOpened s = OpenPreview(shortPrinter);
    const DOpened l = longFirst ? l0 : OpenPreview(longPrinter);
    Check(s.pages > 1 && l.pages > 50 * s.pages, "the page counts");
    shortSeconds += s.seconds;
    longSeconds += l.seconds;
    shortHeap = std::max(shortHeap, s.heap);
    longHeap = std::max(longHeap, l.heap);
    shortPages = s.pages;
    longPages = l.pages;
    state.SetIterationTime(s.seconds + l.seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = shortSeconds > 0 ? longSeconds / shortSeconds : 0;
  state.counters["ms_1000"] = shortSeconds / n * 1e3;
  state.counters["ms_100000"] = longSeconds / n * 1e3;
  state.counters["pages_1000"] = shortPages;
  state.counters["pages_100000"] = longPages;
  state.counters["heap_1000"] = static_cast<double>(shortHeap);
  state.counters["heap_100000"] = static_cast<double>(longHeap);
}
BENCHMARK(BM_PrintPreviewFirstPage_100000vs1000Rows)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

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
