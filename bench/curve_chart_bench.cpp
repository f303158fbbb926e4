// The live chart at full load: 8 channel lines of 10,001 points with both series shown (16
// polylines) rendered into an 800x600 image, against a bare QPainter drawing the same 16
// polylines on the same image; and the interface thread's cost of one paint of a curve window
// while its worker redraws without pause, for small and full lines.

#include "core/curves/kel_line_th.h"
#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kBase = 1'700'000'000;
constexpr int kLines = 8;
constexpr int kFull = CKelLineExt::kDefaultMaxCount + 1;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::vector<std::unique_ptr<CKelLineTH>> MakeLines(int points) {
  std::vector<std::unique_ptr<CKelLineTH>> lines;
  for (int l = 0; l < kLines; ++l) {
    auto line = std::make_unique<CKelLineTH>(QStringLiteral("CH%1").arg(l + 1, 2, 10, QLatin1Char('0')));
    line->AddSeries(QStringLiteral("数值1"), QStringLiteral("℃"), 0x0000FF00, 1);
    line->AddSeries(QStringLiteral("数值2"), QStringLiteral("％"), 0x00FF0000, 1);
    for (int i = 0; i < points; ++i)
      line->AddPoint(kBase + i, 20 + 10 * std::sin(i * 0.01 + l), 55 + 20 * std::cos(i * 0.013 + l));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::unique_ptr<CKelCurveParam> FullSpanParams(int points) {
  auto param = std::make_unique<CKelCurveParam>();
  param->span = points;  // every point inside the window
  return param;
}

void BM_LiveChartFullRender(benchmark::State& state) {
  auto lines = MakeLines(kFull);
  CKelCurveExt chart(FullSpanParams(kFull));
  for (auto& line : lines) chart.AddLine(line.get(), nullptr);
  for (auto _ : state) {
    chart.DrawChart(platform::Rect(0, 0, kWidth, kHeight));
    benchmark::DoNotOptimize(chart.GetDisplayedImage().constBits());
  }
  state.SetItemsProcessed(state.iterations() * kLines * 2 * kFull);
}
BENCHMARK(BM_LiveChartFullRender)->Unit(benchmark::kMillisecond);

// The baseline: the same 16 polylines, points computed beforehand, drawn on a cleared image.
void BM_BarePolylines(benchmark::State& state) {
  auto lines = MakeLines(kFull);
  CKelCurveExt chart(FullSpanParams(kFull));
  const platform::Rect plot(60, 50, kWidth - 50, kHeight - 50);
  CurveDrawContext context;
  context.left = plot.left;
  context.top = plot.top;
  context.right = plot.right;
  context.bottom = plot.bottom;
  context.start = kBase;
  context.end = kBase + kFull;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter scratch(&image);  // the points are computed for a painter, not drawn here
  context.painter = &scratch;
  std::vector<std::vector<QPoint>> polylines;
  std::vector<QColor> colours;
  for (auto& line : lines) {
    for (int s = 0; s < 2; ++s) {
      polylines.push_back(line->GetSeries(s)->PolylinePoints(context, line->GetTimeList(), 0));
      colours.push_back(CurveColour(line->GetSeries(s)->GetColor()));
    }
  }
  scratch.end();
  for (auto _ : state) {
    image.fill(Qt::white);
    QPainter painter(&image);
    for (size_t i = 0; i < polylines.size(); ++i) {
      painter.setPen(QPen(colours[i], 1));
      painter.drawPolyline(polylines[i].data(), static_cast<int>(polylines[i].size()));
    }
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetItemsProcessed(state.iterations() * kLines * 2 * kFull);
}
BENCHMARK(BM_BarePolylines)->Unit(benchmark::kMillisecond);

// One paint on the interface thread while the worker renders again and again: it draws only the
// last finished image, so its cost does not grow with the number of points.
void BM_PaintWhileWorkerRedraws(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  auto lines = MakeLines(points);
  CKelCurveWnd window;
  window.resize(kWidth, kHeight);
  window.show();
  CurveLineMap map;
  for (auto& line : lines) map.emplace(line.get(), nullptr);
  window.ReloadLines(&map);
  std::atomic<bool> stop{false};
  std::thread redraws([&] {
    while (!stop) {
      window.PostRedraw();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (window.GetImage().isNull()) QApplication::processEvents();
  for (auto _ : state) {
    window.repaint();
    state.PauseTiming();
    QApplication::processEvents();  // take the newest image, as the event loop would
    state.ResumeTiming();
  }
  stop = true;
  redraws.join();
  window.ReloadLines(nullptr);
}
BENCHMARK(BM_PaintWhileWorkerRedraws)->Arg(100)->Arg(kFull)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;  // the live window's profile section lives here
  qputenv("ORVALIS_HOME", home.path().toLocal8Bit());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
