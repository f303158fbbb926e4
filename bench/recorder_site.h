// What the storage benchmarks' sites share: a driver that serves a value for every channel of every
// device, and QX310 recorders (128 channels each) that together hold a given number of channels.
#pragma once

#include "acquisition/drivers/drive.h"
#include "core/korb/singleton.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"

#include <vector>

namespace bench {

// Serves a value for every channel of every device.
class ValueDrive : public CDrive {
 public:
  int GetTypeCode() const override { return DEVICE_TYPE_QX310; }
  bool GetValue(const QString&, int16_t no, DValuePair& v) override {
    v.value1 = 20.0f + static_cast<float>(no) / 10;
    v.value2 = 50;
    return true;
  }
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

// Adds recorders "R0", "R1", ... on COM1 to `list` until they hold `channels` channels (the last one
// keeps only the channels left), and appends those channels to `out`. The devices and channels
// belong to area 1 (the storage pass stores no row of an unknown area). The device factory's drive
// creator must already make ValueDrives.
inline void AddQx310Recorders(CDeviceList& list, int channels, std::vector<CChannel*>& out, bool unifySave = true) {
  constexpr int kAreaId = 1;
  for (int d = 0; d * 128 < channels; ++d) {
    auto* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("R%1").arg(d), platform::Rect(), DEVICE_TYPE_QX310, QString::number(d + 1), QString(), nullptr);
    device->SetSerialPort(1);
    device->SetAreaId(kAreaId);
    if (!unifySave) device->SetUnifySave(0);
    std::vector<CChannel*> all;
    device->GetChannels(all);
    for (size_t i = 0; i < all.size(); ++i) {
      if (d * 128 + static_cast<int>(i) >= channels) device->RemoveChannel(all[i]);
    }
    const size_t first = out.size();
    device->GetChannels(out);
    for (size_t i = first; i < out.size(); ++i) out[i]->SetAreaId(kAreaId);
    list.AddDevice(device);
  }
}

}  // namespace bench
