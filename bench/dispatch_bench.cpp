// Reading dispatch on the interface thread: the cost of one arriving reading (taken from the
// reading pool, routed to its device and channel, set and evaluated) on a page of 10,000
// one-channel devices against a page of 10, interleaved in one run. The readings go round the
// devices in turn. Counter `ratio`: time per reading with 10,000 devices / with 10.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive.h"
#include "acquisition/drivers/messagge_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/model/type_codes.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Starts on any port and serves nothing: the readings are posted by the benchmark.
class IdleDrive : public CDrive {
 public:
  int GetTypeCode() const override { return DEVICE_TYPE_QX520TH; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  int AddDevice(const DDeviceInfo&) override { return ++m_count, 1; }
  void RemoveDevice(const QString&, const QString&) override { --m_count; }
  int GetDeviceCount() override { return m_count; }

 private:
  int m_count = 0;
};

// A page of QX520TH recorders (one channel each) without widgets; counts the channels it is asked
// to repaint.
class Page : public IAcquisitionPage {
 public:
  Page(const QString& area, int devices) : m_area(area) {
    for (int i = 0; i < devices; ++i) {
      CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
          QStringLiteral("D%1").arg(i), platform::Rect(0, 80, 150, 0), DEVICE_TYPE_QX520TH,
          QString::number(100000 + i), area, nullptr);
      m_devices.AddDevice(device);
      m_keys.push_back(device->GetDeviceId());
    }
  }
  QString GetAreaName() const override { return m_area; }
  CDeviceList* GetDevices() override { return &m_devices; }
  QObject* GetWindow() override { return &m_window; }
  void SendChannelsToCurvePane(bool) override {}
  void RefreshCurvePane() override {}
  void InvalidateObj(const platform::Rect&) override { ++invalidated; }
  void InvalidateAll() override {}

  const std::vector<QString>& keys() const { return m_keys; }
  long long invalidated = 0;

 private:
  QString m_area;
  CDeviceList m_devices;
  QObject m_window;
  std::vector<QString> m_keys;
};

// One page acquiring, and the readings sent to it.
class Site {
 public:
  Site(const QString& area, int devices) : m_page(area, devices), m_controller(&m_page) { m_controller.Start(); }
  ~Site() { m_controller.Stop(); }
  bool ok() const { return m_controller.IsAcquiring(); }

  // Routes `count` readings, going on round the devices; returns the seconds they took, or -1 when
  // one of them did not reach its channel.
  double Send(int count) {
    CMessaggeManager* pool = korb::singleton<CMessaggeManager>::Instance();
    const std::vector<QString>& keys = m_page.keys();
    const long long before = m_page.invalidated;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const QString& key = keys[m_next];
      m_next = (m_next + 1) % keys.size();
      const float value = 20.0f + static_cast<float>(i % 50) / 10;
      const int position = pool->Post(DReading{key, 1, value, 50.0f});
      m_controller.OnReadingArrived(static_cast<platform::WPARAM>(position), 1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m_page.invalidated - before == count ? seconds : -1;
  }

 private:
  Page m_page;
  CAcquisitionController m_controller;
  std::size_t m_next = 0;
};

void BM_ReadingDispatch_10000vs10Devices(benchmark::State& state) {
  RegisterModelClasses();
  CDeviceFoctory::SetDriveCreator([](int) { return new IdleDrive; });
  CDriveManager::SetStoragePeriod(std::chrono::hours(1));
  CAcquisitionController::SetAlarmThreadEnabled(false);
  CAcquisitionController::SetUserTypeSource([] { return CAcquisitionController::kPrivilegedUserType; });
  {
    Site few(QStringLiteral("Few"), 10);
    Site many(QStringLiteral("Many"), 10000);
    if (!few.ok() || !many.ok()) {
      state.SkipWithError("acquisition did not start");
    } else {
      constexpr int kBatch = 2000;
      double fewSeconds = 0, manySeconds = 0;
      for (auto _ : state) {
        const double f = few.Send(kBatch);
        const double m = many.Send(kBatch);
        if (f < 0 || m < 0) {
          state.SkipWithError("a reading missed its channel");
          break;
        }
        fewSeconds += f;
        manySeconds += m;
        state.SetIterationTime(f + m);
      }
      const double readings = static_cast<double>(state.iterations()) * kBatch;
      state.counters["us_per_reading_10"] = fewSeconds / readings * 1e6;
      state.counters["us_per_reading_10000"] = manySeconds / readings * 1e6;
      state.counters["ratio"] = fewSeconds > 0 ? manySeconds / fewSeconds : 0;
      state.SetItemsProcessed(state.iterations() * 2 * kBatch);
    }
  }
  korb::singleton<CDriveManager>::Destroy();
  CDeviceFoctory::SetDriveCreator(nullptr);
  CAcquisitionController::SetUserTypeSource(nullptr);
}
BENCHMARK(BM_ReadingDispatch_10000vs10Devices)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cost per reading as the page grows: work that grows with the device count would grow with
// it, one reading's share of memory that no longer fits the caches steps up once and stays.
void BM_ReadingDispatchByDeviceCount(benchmark::State& state) {
  RegisterModelClasses();
  CDeviceFoctory::SetDriveCreator([](int) { return new IdleDrive; });
  CDriveManager::SetStoragePeriod(std::chrono::hours(1));
  CAcquisitionController::SetAlarmThreadEnabled(false);
  CAcquisitionController::SetUserTypeSource([] { return CAcquisitionController::kPrivilegedUserType; });
  {
    Site site(QStringLiteral("Scan"), static_cast<int>(state.range(0)));
    if (!site.ok()) {
      state.SkipWithError("acquisition did not start");
    } else {
      constexpr int kBatch = 2000;
      double seconds = 0;
      for (auto _ : state) {
        const double s = site.Send(kBatch);
        if (s < 0) {
          state.SkipWithError("a reading missed its channel");
          break;
        }
        seconds += s;
        state.SetIterationTime(s);
      }
      state.counters["us_per_reading"] = seconds / (static_cast<double>(state.iterations()) * kBatch) * 1e6;
    }
  }
  korb::singleton<CDriveManager>::Destroy();
  CDeviceFoctory::SetDriveCreator(nullptr);
  CAcquisitionController::SetUserTypeSource(nullptr);
}
BENCHMARK(BM_ReadingDispatchByDeviceCount)
    ->Arg(10)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
