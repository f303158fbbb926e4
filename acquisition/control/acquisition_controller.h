#pragma once
// Acquisition of one area as its layout page runs it: the start and stop commands with their
// enabling rules, the close question, the handler of arriving readings, and the page's
// once-per-second alarm thread that evaluates every channel and builds the SMS texts and
// repair-report lines for the warning manager. The layout view owns one controller and forwards
// its commands and messages to it; the controller touches no widget.

#include "core/model/channel.h"
#include "core/model/device_list.h"
#include "platform/messages.h"
#include "platform/rect.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Where alarm changes, SMS texts and repair-report lines go (the warning manager).
class IAlarmSink {
 public:
  virtual ~IAlarmSink() = default;
  virtual void QueueAlarmChange(const DAlarmChange& change) = 0;
  virtual void QueueRepairReports(const QStringList& lines) = 0;
  virtual void QueueSms(const QStringList& texts) = 0;
  // The page stops: its channels leave every alarm set.
  virtual void QueueClearAll(const std::vector<CChannel*>& channels) = 0;
  // Delays in seconds: the message timer's first and repeat delay, the repair interval.
  virtual int GetMessageFirstDelay() = 0;
  virtual int GetMessageRepeatDelay() = 0;
  virtual int GetRepairDelay() = 0;
};

// The broadcasts to logged-in client programs (records 16, 24 and 25).
class IClientBroadcaster {
 public:
  virtual ~IClientBroadcaster() = default;
  virtual void BroadcastReading(int status, const QString& areaName, const QString& key, int channelNo, float value1,
                                float value2) = 0;
  virtual void BroadcastAcquisitionStarted(const QString& areaName) = 0;
  virtual void BroadcastAcquisitionStopped(const QString& areaName) = 0;
};

// What the controller asks of its page.
class IAcquisitionPage {
 public:
  virtual ~IAcquisitionPage() = default;
  virtual QString GetAreaName() const = 0;
  virtual CDeviceList* GetDevices() = 0;
  // The window that receives WM_READING_ARRIVED.
  virtual QObject* GetWindow() = 0;
  // The live-curve pane shows this page's channels (true) or none (false).
  virtual void SendChannelsToCurvePane(bool show) = 0;
  virtual void RefreshCurvePane() = 0;
  virtual void InvalidateObj(const platform::Rect& rect) = 0;
  virtual void InvalidateAll() = 0;
};

class CAcquisitionController {
 public:
  static constexpr int ID_START_ACQUISITION = 32775;
  static constexpr int ID_STOP_ACQUISITION = 32776;
  static constexpr int kPrivilegedUserType = 1;

  static void SetAlarmSink(IAlarmSink* sink);
  static void SetClientBroadcaster(IClientBroadcaster* broadcaster);
  // The logged-in user's type (0 nobody); installed by the user manager.
  static void SetUserTypeSource(std::function<int()> source);
  static int CurrentUserType();

  explicit CAcquisitionController(IAcquisitionPage* page);
  ~CAcquisitionController();
  CAcquisitionController(const CAcquisitionController&) = delete;
  CAcquisitionController& operator=(const CAcquisitionController&) = delete;

  bool IsAcquiring() const { return m_acquiring.load(); }
  bool IsBusy() const { return m_busy.load(); }
  bool CanStart() const;
  bool CanStop() const;
  void Start();
  void Stop();
  // The page's close request: 1 allows the close (acquisition is then stopped), 0 keeps the page.
  int QueryClose();
  // WM_READING_ARRIVED: wParam the pooled record, lParam the status.
  void OnReadingArrived(platform::WPARAM position, platform::LPARAM status);

  // One alarm pass over the channels at the time the channels take from GetNow; used by the alarm
  // thread each second, public so tests can run passes step by step.
  void RunAlarmPass(const std::vector<CChannel*>& channels, QStringList& repairLines, QStringList& smsTexts);

  // The texts of one channel's notices.
  static void AppendRepairLines(const DAlarmNotice& repair, const QString& reportNumber, QStringList& lines);
  static void AppendSmsTexts(const DAlarmNotice& message, const QString& areaName, const QString& channelName,
                             const QString& tempUnit, const QString& humiUnit, QStringList& texts);

  // Test hook: whether the alarm thread runs.
  bool IsAlarmThreadRunning() const { return m_alarmThread.joinable(); }
  // Test hook: the alarm thread does not start (tests run RunAlarmPass themselves).
  static void SetAlarmThreadEnabled(bool enabled);

 private:
  void ResetChannels(int acquiring);
  void StartAlarmThread();
  void StopAlarmThread();
  void AlarmThreadProc(const std::vector<CChannel*>& channels);
  std::vector<CChannel*> SnapshotChannels();
  // Keeps what this reading touched on the device of the reading before, for the next time.
  void NoteReadingOrder(CDevice* device, const DFetchAhead& touched);

  IAcquisitionPage* m_page;
  // The device of the last reading routed, and the destroyed-device count it was taken at (the
  // pointer is used only while no device has been destroyed since). Interface thread only.
  CDevice* m_previousDevice = nullptr;
  uint64_t m_previousStamp = 0;
  std::atomic<bool> m_acquiring{false};
  std::atomic<bool> m_busy{false};
  std::thread m_alarmThread;
  std::mutex m_alarmMutex;
  std::condition_variable m_alarmWake;
  bool m_alarmStop = false;
};
