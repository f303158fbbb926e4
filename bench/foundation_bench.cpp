// Throughput of the lowest layer: the CRC of every device frame, and storing and loading an
// area's device list (the layout file and the client layout request both go through it).

#include "core/korb/crc16.h"
#include "core/model/device_list.h"
#include "core/model/model_classes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_CalcCrc16(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)));
  // A fixed pattern keeps runs comparable: 7, 38, 69 and so on, wrapping after 255 (i = 8) to 30.
  // As 31 is odd, a 256-byte frame holds each byte value once.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(CalcCrc16(frame.size(), frame.data()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalcCrc16)->Arg(8)->Arg(256);

void FillArea(CDeviceList& list, int devices) {
  for (int i = 0; i < devices; ++i) {
    // Identifiers count up from 1000, so no two devices in the list share one.
    list.AddDevice(new CDevice(DEVICE_TYPE_QX530TH, QString::number(1000 + i), QStringLiteral("冷库%1").arg(i), 1));
  }
}

void BM_StoreDeviceList(benchmark::State& state) {
  CDeviceList list;
  FillArea(list, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new archive for each pass, so that every store begins empty and the output does not pile
    // up.
    platform::Archive ar;
    list.Serialize(ar);
    benchmark::DoNotOptimize(ar.Data().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreDeviceList)->Arg(100)->Arg(1000);

void BM_LoadDeviceList(benchmark::State& state) {
  // Loading rebuilds the devices from bytes alone, so the model classes are registered first.
  RegisterModelClasses();
  CDeviceList list;
  FillArea(list, static_cast<int>(state.range(0)));
  platform::Archive out;
  list.Serialize(out);
  // Stored once outside the timed loop; an archive built on these bytes makes Serialize load
  // instead of store.
  const QByteArray bytes = out.Data();
  for (auto _ : state) {
    // Each pass fills an empty list, so building and destroying the devices is part of the
    // measured time.
    CDeviceList loaded;
    platform::Archive in(bytes);
    loaded.Serialize(in);
    benchmark::DoNotOptimize(loaded.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadDeviceList)->Arg(100)->Arg(1000);

}  // namespace
