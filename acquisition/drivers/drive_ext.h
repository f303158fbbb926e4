#pragma once
// The base of every transport driver: its listeners (device identifier -> area -> registration),
// the lock that guards them, the lock that guards the model's latest values, and the dispatch of
// readings to the listening windows.
//
// Lock order: the listener lock may be taken while the record lock is held, never the reverse.

#include "acquisition/drivers/drive.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// One poll request: a device address and a range of at most 31 channels (0-based first channel),
// with the identifier of the device it asks, under which its reply is posted.
struct DPollRequest {
  uint16_t address = 0;
  uint16_t firstChannel = 0;
  uint16_t count = 0;
  QString deviceId;
  friend bool operator==(const DPollRequest&, const DPollRequest&) = default;
};

class CDriveExt : public CDrive {
 public:
  static constexpr int kMaxChannelsPerRequest = 31;

  ~CDriveExt() override;

  int AddDevice(const DDeviceInfo& info) override;
  void RemoveDevice(const QString& areaName, const QString& deviceId) override;
  int GetDeviceCount() override;
  // Posts WM_READING_ARRIVED with a pooled record to every window that listens to the device.
  virtual void PostData(const QString& deviceId, const DReading& reading, int status);

  // Every listener's channel range cut into requests of at most 31 channels.
  std::vector<DPollRequest> BuildRequestList();
  // The identifiers that have listeners, in order.
  std::vector<QString> GetDeviceIds();
  int GetSampleInterval() const { return m_interval.load(); }

  // The number an identifier text stands for (leading digits; 0 when there are none).
  static int IdentifierNumber(const QString& deviceId);
  // The address byte that goes out in a request for the identifier: the low byte of its number.
  static uint8_t AddressByte(const QString& deviceId) {
    return static_cast<uint8_t>(IdentifierNumber(deviceId) & 0xFF);
  }
  // The address the model's frames carry for the identifier: by default its address byte.
  virtual int DeviceAddress(const QString& deviceId) const { return AddressByte(deviceId); }
  // The listening identifier whose address is `address` (none when no listener has it): pushed
  // frames are posted under the identifier the device was registered with ("05" as well as "5").
  std::optional<QString> IdentifierAt(int address);

 protected:
  // Registers `info` unless another identifier with the same address (DeviceAddress) listens
  // already, and returns that identifier (none when `info` was registered). Two such devices on
  // one line would both answer the same request, or their pushed frames could not be told apart.
  std::optional<QString> AddDeviceUnlessAddressTaken(const DDeviceInfo& info);

  std::atomic<int> m_interval{0};
  std::recursive_mutex m_recordLock;

 private:
  std::mutex m_listenerLock;
  std::map<QString, std::map<QString, DDeviceInfo>> m_listeners;
};
