#pragma once
// A device of a storage area: its identity, its communication and save settings, and the channels
// it owns. The layout file stores it through Serialize; the database holds the same settings.
//
// Settings are read by the storage and driver threads while the interface thread may edit them, so
// every access to them goes through a small lock; GetSettings() gives a consistent copy. The
// channel list itself only changes while the area is not acquiring.

#include "core/model/channel.h"
#include "core/model/type_codes.h"
#include "platform/archive/archive.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

// The curve lines of channels, each with the channel it belongs to.
using CurveLineMap = std::map<CKelLine*, CChannel*>;

// The settings that CopySettings copies and a property dialog edits.
struct DDeviceSettings {
  QString name;
  int32_t sampleInterval = 5;   // seconds
  int32_t communicateMode = 1;  // 1 serial port, 2 network
  int32_t serialPort = 1;       // 1 = COM1
  int32_t serialBaud = 9600;
  QString netAddress = QStringLiteral("192.168.1.2");
  int32_t netPort = 3000;
  int32_t unifySave = 1;       // 1: all channels are stored together at the device's save interval
  int32_t saveInterval = 300;  // seconds

  friend bool operator==(const DDeviceSettings&, const DDeviceSettings&) = default;
};

class CDevice : public platform::Object {
  ORV_DECLARE_SERIAL(CDevice)

 public:
  static constexpr int kCommSerial = 1;
  static constexpr int kCommNetwork = 2;

  // Creation by class name: empty texts, default settings; loading fills the rest.
  CDevice();
  // Forms the device key "%02d%s" of the type code and the serial number.
  CDevice(int typeCode, const QString& serialNum, const QString& name, int areaId);
  ~CDevice() override;
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  void Serialize(platform::Archive& ar) override;
  // Shows the model's property dialog; nothing for a plain device. The model classes run the
  // dialog through the hook that the interface installs (the model knows no widgets).
  virtual void ShowProperties() {}
  using PropertiesDialogHook = std::function<void(CDevice& device)>;
  static void SetPropertiesDialogHook(PropertiesDialogHook hook);

  static QString MakeDeviceKey(int typeCode, const QString& serialNum);

  // Channels (owned). AddChannel refuses null, a listed object and a used channel number (0).
  int AddChannel(CChannel* channel);
  void RemoveChannel(CChannel* channel);
  void DeleteAllChannels();
  CChannel* FindChannel(int channelNo) const;              // last match
  // What the page's next reading touched after this device's reading the last time (polling goes
  // round a line's devices in a fixed order): fetched when this device's reading arrives.
  DFetchAhead& GetReadingAhead() { return m_readingAhead; }
  // Adds the memory a reading of this device touches before its channel: the channel list and
  // the record above.
  void AddReadingAddresses(DFetchAhead& ahead) const;
  // How many devices have been destroyed so far in the process: a device pointer kept across
  // events is still valid while this has not changed.
  static uint64_t GetDestroyedCount() { return s_destroyed.load(std::memory_order_relaxed); }
  CChannel* FindChannelByName(const QString& name) const;  // last match, case-sensitive
  void GetChannels(std::vector<CChannel*>& channels) const;
  void CopyChannelsTo(std::list<CChannel*>& channels) const;
  // Appends the selected channels, in list order.
  void GetSelectedChannels(std::vector<CChannel*>& channels) const;
  // Every curve line of every channel, each with its channel; a line already in the map keeps its
  // entry.
  void CollectLines(CurveLineMap& lines) const;
  // Lets every channel that intersects the view's client area (in logical units) draw itself on
  // the painter, first to last, so later channels paint over earlier ones.
  void DrawChannels(const IDrawView* view, QPainter& painter) const;
  // For every selected channel: its drag offset = its rectangle's left-top corner minus (x, y).
  void SetDragOrigin(int x, int y);
  // Moves every selected channel so that its left-top corner is (x, y) plus its drag offset, size
  // unchanged, through MoveTo (grid snap, clamping into the view, scrolling, modified flag).
  void DragSelectedTo(IDrawView* view, int x, int y);
  int GetChannelCount() const { return static_cast<int>(m_channels.size()); }

  // Copies name, intervals, communication and save settings; identity and channels stay.
  void CopySettings(const CDevice& other);

  // Identity: fixed at construction or loading.
  int GetAreaId() const;
  void SetAreaId(int areaId);
  QString GetDeviceId() const;
  QString GetSerialNum() const;
  int GetTypeCode() const;

  DDeviceSettings GetSettings() const;
  void SetSettings(const DDeviceSettings& settings);
  QString GetName() const;
  void SetName(const QString& name);
  int GetSampleInterval() const;
  void SetSampleInterval(int seconds);
  int GetCommunicateMode() const;
  void SetCommunicateMode(int mode);
  int GetSerialPort() const;
  void SetSerialPort(int port);
  int GetSerialBaud() const;
  void SetSerialBaud(int baud);
  QString GetNetAddress() const;
  void SetNetAddress(const QString& address);
  int GetNetPort() const;
  void SetNetPort(int port);
  int GetUnifySave() const;
  void SetUnifySave(int flag);
  int GetSaveInterval() const;
  void SetSaveInterval(int seconds);

  // Written by the storage thread; not stored in the layout file.
  int64_t GetLastUnifySaveTime() const { return m_lastUnifySaveTime.load(); }
  void SetLastUnifySaveTime(int64_t time) { m_lastUnifySaveTime.store(time); }

 private:
  mutable std::mutex m_mutex;
  int32_t m_areaId = 0;
  QString m_deviceId;
  QString m_serialNum;
  int32_t m_typeCode = 0;
  DDeviceSettings m_settings;
  std::atomic<int64_t> m_lastUnifySaveTime{0};
  std::vector<std::unique_ptr<CChannel>> m_channels;
  DFetchAhead m_readingAhead;
  static inline std::atomic<uint64_t> s_destroyed{0};

 protected:
  // Runs the installed properties dialog hook on this device (nothing without one).
  void RunPropertiesDialog();
};

// The per-model device classes add nothing stored: they keep the run-time class "CDevice", so a
// layout file always records plain devices. They differ in their property dialogs.
#define ORV_DEVICE_MODEL_CLASS(cls)                          \
  class cls : public CDevice {                               \
   public:                                                   \
    using CDevice::CDevice;                                  \
    void ShowProperties() override { RunPropertiesDialog(); } \
  };
ORV_DEVICE_MODEL_CLASS(CDeviceQX310)
ORV_DEVICE_MODEL_CLASS(CDeviceQX530_TH)
ORV_DEVICE_MODEL_CLASS(CDeviceQX530_G)
ORV_DEVICE_MODEL_CLASS(CDeviceQX530TH)
ORV_DEVICE_MODEL_CLASS(CDeviceQX520TH)
ORV_DEVICE_MODEL_CLASS(CDeviceQX530THC)
ORV_DEVICE_MODEL_CLASS(CDeviceQX2450)
ORV_DEVICE_MODEL_CLASS(CDeviceQX530_TH_N)
#undef ORV_DEVICE_MODEL_CLASS
