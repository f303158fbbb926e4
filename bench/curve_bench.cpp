// Curve lines at their bound: every reading of a channel is appended to a full line (10,001 points,
// the oldest dropped each time), and the charts search a full line for the sample at a time.

#include "core/curves/kel_line_th.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int64_t kBase = 1'700'000'000;
constexpr int kFull = CKelLineExt::kDefaultMaxCount + 1;
constexpr int64_t kStep = 2;  // seconds between samples

std::unique_ptr<CKelLineTH> MakeFullLine() {
  auto line = std::make_unique<CKelLineTH>(QStringLiteral("CH01"));
  line->AddSeries(QStringLiteral("数值1"), QStringLiteral("℃"), 0x0000FF00, 1);
  line->AddSeries(QStringLiteral("数值2"), QStringLiteral("％"), 0x00FF0000, 1);
  for (int i = 0; i < kFull; ++i) line->AddPoint(kBase + kStep * i, 20.5f, 55.0f);
  return line;
}

// Steady state of acquisition: append one point, drop the oldest.
void BM_AddPointFullLine(benchmark::State& state) {
  auto line = MakeFullLine();
  int64_t t = kBase + kStep * kFull;
  for (auto _ : state) {
    line->AddPoint(t, static_cast<float>(t & 63), 55.0f);
    t += kStep;
  }
  if (line->GetCount() != kFull) state.SkipWithError("the line left its bound");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("points");
}
BENCHMARK(BM_AddPointFullLine);

// The chart's search for the first drawn sample: a floor search on a full line, at times between
// samples so that every search bisects down to two neighbours.
void BM_FindTimeFloorFullLine(benchmark::State& state) {
  auto line = MakeFullLine();
  std::vector<int64_t> probes;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    probes.push_back(kBase + kStep * static_cast<int64_t>(x % (kFull - 1)) + 1);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line->FindTimeFloor(probes[next]));
    next = (next + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("searches");
}
BENCHMARK(BM_FindTimeFloorFullLine);

}  // namespace
