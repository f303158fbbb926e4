/*
 * Runs data acquisition for one page: starts and stops the drivers of its area, feeds arriving
 * readings into the channels and evaluates alarms on a second thread. A successful Start()
 * launches that thread over a snapshot of the channels, and Stop() joins it before the drivers
 * stop and the channels are reset. Alarm changes come both from readings and from the alarm
 * thread's passes; the passes also yield repair reports and SMS texts. The alarm sink, the
 * broadcaster and the user type source are shared by all controllers, and each of them may be
 * unset.
 */
#include "acquisition/control/acquisition_controller.h"

#include "acquisition/drivers/messagge_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "platform/number_format.h"
#include "platform/prompt.h"

#include <chrono>

using korb::lock_space::scoped_lock;

namespace {

// The sink and the broadcaster are not owned here. Each use loads the pointer into a local first,
// so the null test and the call see the same object.
std::atomic<IAlarmSink*> g_alarmSink{nullptr};
std::atomic<IClientBroadcaster*> g_broadcaster{nullptr};
std::atomic<bool> g_alarmThreadEnabled{true};
std::mutex g_userMutex;
std::function<int()> g_userType;

constexpr int kTemperatureBits = ALARM_TEMP_UPPER | ALARM_TEMP_UPPER_UPPER | ALARM_TEMP_LOWER | ALARM_TEMP_LOWER_LOWER;
constexpr int kHumidityBits = ALARM_HUMI_UPPER | ALARM_HUMI_UPPER_UPPER | ALARM_HUMI_LOWER | ALARM_HUMI_LOWER_LOWER;
// ALARM_OFFLINE is not part of this mask, so going offline or coming back adds no repair line.
constexpr int kLimitBits = kTemperatureBits | kHumidityBits;

// A JSON string: the text in double quotes, with quotes, backslashes and control characters
// escaped.
QString JsonString(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('"');
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\b': out += QLatin1String("\\b"); break;
      case '\f': out += QLatin1String("\\f"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += QLatin1Char('"');
  return out;
}

// One repair report: the channel's report number and 1 (alarm) or 0 (recovery).
QString RepairLine(const QString& reportNumber, const QString& value) {
  // Both values are written as JSON strings: report number A7 with value 1 gives {
  // "deviceno":"A7","devicevalue":"1" }. The two-argument arg() replaces both places in one pass,
  // so a "%2" inside the report number stays as it is.
  return QStringLiteral("{ \"deviceno\":%1,\"devicevalue\":%2 }").arg(JsonString(reportNumber), JsonString(value));
}

QString Value(float v) { return platform::QFormat("%0.1f", static_cast<double>(v)); }

}  // namespace

void CAcquisitionController::SetAlarmSink(IAlarmSink* sink) { g_alarmSink.store(sink); }
void CAcquisitionController::SetClientBroadcaster(IClientBroadcaster* broadcaster) { g_broadcaster.store(broadcaster); }
void CAcquisitionController::SetAlarmThreadEnabled(bool enabled) { g_alarmThreadEnabled.store(enabled); }

void CAcquisitionController::SetUserTypeSource(std::function<int()> source) {
  std::lock_guard lock(g_userMutex);
  g_userType = std::move(source);
}

int CAcquisitionController::CurrentUserType() {
  // The function is copied under the lock and called outside it, so a slow source does not hold up
  // SetUserTypeSource(), and one that calls it does not deadlock. Without a source the type is 0.
  std::function<int()> source;
  {
    std::lock_guard lock(g_userMutex);
    source = g_userType;
  }
  return source ? source() : 0;
}

CAcquisitionController::CAcquisitionController(IAcquisitionPage* page) : m_page(page) {}

CAcquisitionController::~CAcquisitionController() { StopAlarmThread(); }

bool CAcquisitionController::CanStart() const {
  return !m_acquiring && !m_busy && CurrentUserType() == kPrivilegedUserType;
}

bool CAcquisitionController::CanStop() const {
  return m_acquiring && !m_busy && CurrentUserType() == kPrivilegedUserType;
}

void CAcquisitionController::ResetChannels(int acquiring) {
  CDeviceList* list = m_page->GetDevices();
  if (!list) return;
  std::vector<CDevice*> devices;
  list->GetDevices(devices);
  for (CDevice* device : devices) {
    std::vector<CChannel*> channels;
    device->GetChannels(channels);
    for (CChannel* c : channels) c->ResetForAcquisition(acquiring);
    device->SetLastUnifySaveTime(0);
  }
}

void CAcquisitionController::Start() {
  // While m_busy is set, CanStart() and CanStop() refuse and OnReadingArrived() drops readings.
  m_busy = true;
  CDeviceList* list = m_page->GetDevices();
  const QString area = m_page->GetAreaName();
  if (list && list->GetCount() > 0) {
    // The reset comes before the drivers start, so it cannot wipe anything of the new run.
    ResetChannels(1);
    m_acquiring = korb::singleton<CDriveManager>::Instance()->StartArea(area, list, m_page->GetWindow()) != 0;
    if (m_acquiring) {
      StartAlarmThread();
      m_page->SendChannelsToCurvePane(true);
    }
  } else {
    platform::Prompt::Message(QStringLiteral("请添加设备!"));
  }
  if (IClientBroadcaster* b = g_broadcaster.load()) b->BroadcastAcquisitionStarted(area);
  m_busy = false;
}

void CAcquisitionController::Stop() {
  m_busy = true;
  const QString area = m_page->GetAreaName();
  m_page->SendChannelsToCurvePane(false);
  // The alarm thread works on raw channel pointers and queues its clear-all as it ends. Joining it
  // first lets that finish before the drivers stop and the channels are reset.
  StopAlarmThread();
  korb::singleton<CDriveManager>::Instance()->StopArea(area);
  ResetChannels(0);
  m_busy = false;
  m_acquiring = false;
  m_page->InvalidateAll();
  if (IClientBroadcaster* b = g_broadcaster.load()) b->BroadcastAcquisitionStopped(area);
}

int CAcquisitionController::QueryClose() {
  if (m_acquiring && !m_busy) {
    const auto answer = platform::Prompt::Message(QStringLiteral("正在采集是否退出?"), platform::Prompt::kWarning,
                                                  platform::Prompt::kOkCancel, QStringLiteral("退出页面"));
    // Any answer but OK returns 0 and leaves acquisition running.
    if (answer != platform::Prompt::kAnswerOk) return 0;
  }
  Stop();
  m_page->SendChannelsToCurvePane(false);
  return 1;
}

void CAcquisitionController::OnReadingArrived(platform::WPARAM position, platform::LPARAM status) {
  // The record is taken (and so freed) on every path; a page that is not acquiring drops it.
  DReadingMessage reading;
  if (!korb::singleton<CMessaggeManager>::Instance()->Take(static_cast<int>(position), reading)) return;
  if (!m_acquiring || m_busy) return;
  CDeviceList* list = m_page->GetDevices();
  // On a page of thousands of devices a reading's entry, device and channel are seldom in the
  // caches. Polling goes round a line's devices in a fixed order, so each device keeps what the
  // reading after its own touched last time, and that is fetched first, while this one is served.
  DFetchAhead touched;
  CDevice* device = list ? list->FindDeviceById(reading.key, touched) : nullptr;
  if (device) device->GetReadingAhead().Fetch();
  CChannel* channel = device ? device->FindChannel(reading.channelNo) : nullptr;
  if (channel) {
    DAlarmChange change;
    device->AddReadingAddresses(touched);
    const bool changed = channel->SetReading(GetNow(), reading.value1, reading.value2, change, &touched);
    NoteReadingOrder(device, touched);
    if (changed) {
      if (IAlarmSink* sink = g_alarmSink.load()) sink->QueueAlarmChange(change);
    }
    m_page->RefreshCurvePane();
    m_page->InvalidateObj(channel->GetRect());
  }
  // This stands outside the channel test: clients get the reading by its key and channel number
  // even when the page has no such channel.
  if (IClientBroadcaster* b = g_broadcaster.load()) {
    b->BroadcastReading(static_cast<int>(status), m_page->GetAreaName(), reading.key, reading.channelNo,
                        reading.value1, reading.value2);
  }
}

void CAcquisitionController::NoteReadingOrder(CDevice* device, const DFetchAhead& touched) {
  // The count of destroyed devices guards the raw pointer kept from the last reading. If it has
  // moved on, that device may be gone, so its record is not written. For readings A1, A2, B1
  // (device and channel), the second writes nothing because the device is the same, and the third
  // stores B's addresses in A's record.
  const uint64_t stamp = CDevice::GetDestroyedCount();
  // A device's channels report one after another: its record keeps the device that follows them.
  if (m_previousDevice && m_previousDevice != device && m_previousStamp == stamp) {
    m_previousDevice->GetReadingAhead() = touched;
  }
  m_previousDevice = device;
  m_previousStamp = stamp;
}

// ---------------------------------------------------------------------------------------------
// Alarm thread

std::vector<CChannel*> CAcquisitionController::SnapshotChannels() {
  std::vector<CChannel*> channels;
  CDeviceList* list = m_page->GetDevices();
  if (!list) return channels;
  std::vector<CDevice*> devices;
  list->GetDevices(devices);
  // One vector collects the channels of all devices, so this relies on GetChannels() appending to
  // it.
  for (CDevice* device : devices) device->GetChannels(channels);
  return channels;
}

void CAcquisitionController::StartAlarmThread() {
  // A thread that was started and not yet joined is kept; a second one would be assigned over it,
  // which terminates the program.
  if (m_alarmThread.joinable() || !g_alarmThreadEnabled) return;
  {
    std::lock_guard lock(m_alarmMutex);
    m_alarmStop = false;
  }
  // The snapshot is taken here, on the interface thread: channels added later are not evaluated.
  m_alarmThread = std::thread([this, channels = SnapshotChannels()] { AlarmThreadProc(channels); });
}

void CAcquisitionController::StopAlarmThread() {
  if (!m_alarmThread.joinable()) return;
  {
    std::lock_guard lock(m_alarmMutex);
    // The flag changes under the mutex, so the thread cannot miss it between testing the predicate
    // and going to sleep.
    m_alarmStop = true;
  }
  m_alarmWake.notify_all();
  m_alarmThread.join();
}

void CAcquisitionController::AlarmThreadProc(const std::vector<CChannel*>& channels) {
  for (;;) {
    {
      std::unique_lock lock(m_alarmMutex);
      // This is both the one-second pace and the stop signal: the first pass runs about a second
      // after the start, and a stop cuts the wait short. The mutex is released before the pass, so
      // a stop can be requested during one, but the join then waits for that pass to end.
      m_alarmWake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_alarmStop; });
      if (m_alarmStop) break;
    }
    QStringList repairLines, smsTexts;
    RunAlarmPass(channels, repairLines, smsTexts);
    IAlarmSink* sink = g_alarmSink.load();
    if (sink && !repairLines.isEmpty()) sink->QueueRepairReports(repairLines);
    if (sink && !smsTexts.isEmpty()) sink->QueueSms(smsTexts);
  }
  // Runs on the alarm thread after its last pass, and so before the join in StopAlarmThread()
  // returns.
  if (IAlarmSink* sink = g_alarmSink.load()) sink->QueueClearAll(channels);
}

void CAcquisitionController::RunAlarmPass(const std::vector<CChannel*>& channels, QStringList& repairLines,
                                          QStringList& smsTexts) {
  IAlarmSink* sink = g_alarmSink.load();
  const QString area = m_page->GetAreaName();
  for (CChannel* channel : channels) {
    DAlarmNotice message;
    DAlarmNotice repair;
    // Without a sink the notices keep their default delays, and the alarms are still evaluated.
    if (sink) {
      message.firstDelay = sink->GetMessageFirstDelay();
      message.repeatDelay = sink->GetMessageRepeatDelay();
      repair.firstDelay = repair.repeatDelay = sink->GetRepairDelay();
    }
    DAlarmChange change;
    QString name, tempUnit, humiUnit, report;
    bool changed;
    {
      // The channel's lock covers the evaluation and the copies of its texts, so they belong
      // together. It is released before the views and the sink are called.
      scoped_lock guard(channel->GetLock());
      changed = channel->EvaluateAlarms(change, message, repair);
      name = channel->GetName();
      tempUnit = channel->GetTemperatureUnit();
      humiUnit = channel->GetHumidityUnit();
      report = channel->GetReportNumber();
    }
    if (changed) {
      channel->InvalidateViews();
      if (sink) sink->QueueAlarmChange(change);
    }
    AppendRepairLines(repair, report, repairLines);
    AppendSmsTexts(message, area, name, tempUnit, humiUnit, smsTexts);
  }
}

void CAcquisitionController::AppendRepairLines(const DAlarmNotice& repair, const QString& reportNumber,
                                               QStringList& lines) {
  // A notice gives at most one line for each direction, however many limits it names: temperature
  // and humidity raised together still give a single "1". If it also restores a limit, the "0"
  // follows.
  if (repair.raiseMask & kLimitBits) {
    lines << RepairLine(reportNumber, QStringLiteral("1"));
  }
  if (repair.restoreMask & kLimitBits) {
    lines << RepairLine(reportNumber, QStringLiteral("0"));
  }
}

void CAcquisitionController::AppendSmsTexts(const DAlarmNotice& message, const QString& area, const QString& channel,
                                            const QString& tempUnit, const QString& humiUnit, QStringList& texts) {
  const int raise = message.raiseMask;
  const int restore = message.restoreMask;
  const auto limitText = [&](const char* what, float value, const QString& unit) {
    return QStringLiteral("报警: 库区:%1,通道 %2 %3：%4 %5")
        .arg(area, channel, QString::fromUtf8(what), Value(value), unit);
  };
  // Going offline replaces the limit texts of the same notice.
  if (raise & ALARM_OFFLINE) {
    texts << QStringLiteral("报警: 库区:%1, 通道 %2 已掉线").arg(area, channel);
  } else {
    if (raise & kTemperatureBits) {
      // The outer limit is tested before the inner one, so a mask holding both ALARM_TEMP_UPPER
      // and ALARM_TEMP_UPPER_UPPER gives one text, for the outer limit. Upper limits are tested
      // before lower ones.
      const char* what = (raise & ALARM_TEMP_UPPER_UPPER) ? "温度超过上上限"
                         : (raise & ALARM_TEMP_UPPER)     ? "温度超过上限"
                         : (raise & ALARM_TEMP_LOWER_LOWER) ? "温度低于下下限"
                                                            : "温度低于下限";
      texts << limitText(what, message.temperature, tempUnit);
    }
    if (raise & kHumidityBits) {
      const char* what = (raise & ALARM_HUMI_UPPER_UPPER) ? "湿度超过上上限"
                         : (raise & ALARM_HUMI_UPPER)     ? "湿度超过上限"
                         : (raise & ALARM_HUMI_LOWER_LOWER) ? "湿度低于下下限"
                                                            : "湿度低于下限";
      texts << limitText(what, message.humidity, humiUnit);
    }
  }
  // Recoveries are judged apart from alarms, so one notice can give both: humidity raised while
  // temperature is restored adds an alarm text and then a recovery text. A restored connection
  // stands alone, without texts for restored limits.
  if (restore & ALARM_OFFLINE) {
    texts << QStringLiteral("恢复: 库区:%1,通道 %2 恢复连接").arg(area, channel);
  } else {
    if (restore & kTemperatureBits) {
      texts << QStringLiteral("恢复: 库区:%1,通道 %2 温度已恢复：%3 %4").arg(area, channel, Value(message.temperature), tempUnit);
    }
    if (restore & kHumidityBits) {
      texts << QStringLiteral("恢复: 库区:%1,通道 %2 湿度已恢复：%3 %4").arg(area, channel, Value(message.humidity), humiUnit);
    }
  }
}
