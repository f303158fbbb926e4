// The site model at the size of a large installation: 50 QX310 recorders (6,400 channels) created
// through the device factory and archived as a layout file; and the memory a channel takes with
// its curve line empty and full.

#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_list.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/curves/kel_line_th.h"

#include "bench/heap_in_use.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

void BuildArea(CDeviceList& list, int devices) {
  CDeviceFoctory* factory = korb::singleton<CDeviceFoctory>::Instance();
  for (int d = 0; d < devices; ++d) {
    list.AddDevice(factory->NewDevice(QStringLiteral("Rec%1").arg(d), platform::Rect(0, 0, 150, 80), DEVICE_TYPE_QX310,
                                      QString::number(d + 1), QStringLiteral("Area"), nullptr));
  }
}

void BM_CreateFiftyRecorders(benchmark::State& state) {
  for (auto _ : state) {
    CDeviceList list;
    BuildArea(list, 50);
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * 50 * 128);
}
BENCHMARK(BM_CreateFiftyRecorders)->Unit(benchmark::kMillisecond);

void BM_ArchiveFiftyRecorders(benchmark::State& state) {
  CDeviceList list;
  BuildArea(list, 50);
  size_t bytes = 0;
  for (auto _ : state) {
    platform::Archive ar;
    list.Serialize(ar);
    bytes = static_cast<size_t>(ar.Data().size());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["archive_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 50 * 128);
}
BENCHMARK(BM_ArchiveFiftyRecorders)->Unit(benchmark::kMillisecond);

void BM_LoadFiftyRecorders(benchmark::State& state) {
  RegisterModelClasses();
  CDeviceList list;
  BuildArea(list, 50);
  platform::Archive out;
  list.Serialize(out);
  for (auto _ : state) {
    CDeviceList loaded;
    platform::Archive in(out.Data());
    loaded.Serialize(in);
    benchmark::DoNotOptimize(loaded.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * 50 * 128);
}
BENCHMARK(BM_LoadFiftyRecorders)->Unit(benchmark::kMillisecond);

using benchraw::HeapInUse;

// Bytes per channel: one QX310 device's 128 channels, lines empty, then each line full (10,001
// points, the most a live line keeps).
void BM_ChannelMemory(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  double perChannel = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    CDeviceList list;
    BuildArea(list, 1);
    if (full) {
      std::vector<CChannel*> channels;
      list.GetAllChannels(channels);
      for (CChannel* c : channels) {
        for (int t = 1; t <= 10001; ++t) c->GetLine()->AddPoint(t, 20.5f, 60.0f);
      }
    }
    perChannel = static_cast<double>(HeapInUse() - before) / 128.0;
  }
  state.counters["bytes_per_channel"] = perChannel;
}
BENCHMARK(BM_ChannelMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
