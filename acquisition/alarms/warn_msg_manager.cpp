#include "acquisition/alarms/warn_msg_manager.h"

#include "acquisition/alarms/http_post.h"
#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "platform/messages.h"
#include "platform/number_format.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "platform/serial/serial_errors.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

namespace se = platform::serial_error;
using korb::lock_space::mutex_lock;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFirstLevelBits = ALARM_TEMP_UPPER | ALARM_TEMP_LOWER | ALARM_HUMI_UPPER | ALARM_HUMI_LOWER;
constexpr int kSecondLevelBits =
    ALARM_TEMP_UPPER_UPPER | ALARM_TEMP_LOWER_LOWER | ALARM_HUMI_UPPER_UPPER | ALARM_HUMI_LOWER_LOWER;

// The headers of a repair report, each added once.
const char* const kReportHeaders[] = {
    "Accept:application/json;",
    "Accept-Language: zh-cn",
    "Accept-Encoding: gzip, deflate",
    "Content-Type:application/json;charset=utf-8;",
};

QString WarnKey(const char* key) { return QString::fromLatin1(key); }

// The repair-report address and interval of the profile.
void ReadRepairSettings(const platform::Profile& profile, DWarnSettings& s) {
  const QString repair = WarnKey(CWarnMsgManager::kRepairSection);
  s.repairUrl = profile.GetString(repair, QStringLiteral("URL"), CWarnMsgManager::DefaultRepairUrl());
  // Whole minutes from 1 to one week: a wrapped product of a huge value would report every second.
  s.repairInterval =
      std::clamp(profile.GetInt(repair, QStringLiteral("RepairInterval"), 5), 1, CWarnMsgManager::kMaxRepairMinutes) *
      60;
}

std::string ApplicationName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? std::string("OrvalisServer") : name.toStdString();
}

}  // namespace

CWarnMsgManager::CWarnMsgManager() = default;

CWarnMsgManager::~CWarnMsgManager() { Stop(); }

// ---------------------------------------------------------------------------------------------
// Settings

std::string CWarnMsgManager::MaskedNumber(const QString& number) {
  const QString trimmed = number.trimmed();
  if (trimmed.size() <= 4) return "(number not shown)";
  return "..." + trimmed.right(4).toStdString();
}

QString CWarnMsgManager::DefaultRepairUrl() {
  const QString address =
      platform::Profile::App().GetString(QStringLiteral("Settings"), QStringLiteral("RepairReportAddress")).trimmed();
  if (address.isEmpty()) return QString();
  return QStringLiteral("http://") + address + QStringLiteral("/RepairOutLine");
}

void CWarnMsgManager::LoadWarnSettings() {
  platform::Profile& profile = platform::Profile::App();
  const QString warn = WarnKey(kWarnSection);
  DWarnSettings s;
  s.port = profile.GetInt(warn, QStringLiteral("Com"), 1);
  s.baud = profile.GetInt(warn, QStringLiteral("Baud"), 9600);
  s.smsOn = profile.GetInt(warn, QStringLiteral("MsgWarn"), 0);
  s.callsOn = profile.GetInt(warn, QStringLiteral("PhoneWarn"), 1);
  for (int n = 1; n <= kPhoneCount; ++n) {
    s.phoneOn[n - 1] = profile.GetInt(warn, platform::QFormat("EablePhoneNum%d", n), 0);
    s.phoneNumbers[n - 1] = profile.GetString(warn, platform::QFormat("StringPhoneNum%d", n));
  }
  // Delays in seconds, never negative.
  s.noteTime = std::max(profile.GetInt(warn, QStringLiteral("NoteTime"), 200), 0);
  s.msgWarnDelay = std::max(profile.GetInt(warn, QStringLiteral("MsgWarnDelay"), 200), 0);
  s.soundOn = profile.GetInt(warn, QStringLiteral("VoiceWarn"), 0);
  s.relayOn = profile.GetInt(warn, QStringLiteral("RelayWarn"), 0);
  s.lostPowerWarn = profile.GetInt(warn, QStringLiteral("LostPowerWarn"), 1);
  for (int day = 1; day <= 7; ++day) s.weekdays[day - 1] = profile.GetInt(warn, platform::QFormat("WeekWarn%d", day), 1);
  ReadRepairSettings(profile, s);
  std::lock_guard lock(m_settingsMutex);
  // The wave-file keys are not kept: each sound reads its key when it starts.
  m_settings = std::move(s);
}

void CWarnMsgManager::ApplyRepairSettings() {
  DWarnSettings read;
  ReadRepairSettings(platform::Profile::App(), read);
  std::lock_guard lock(m_settingsMutex);
  m_settings.repairUrl = read.repairUrl;
  m_settings.repairInterval = read.repairInterval;
}

DWarnSettings CWarnMsgManager::GetSettings() const {
  std::lock_guard lock(m_settingsMutex);
  return m_settings;
}

int CWarnMsgManager::GetMsgWarnDelay() const {
  std::lock_guard lock(m_settingsMutex);
  return m_settings.msgWarnDelay;
}

int CWarnMsgManager::GetNoteTime() const {
  std::lock_guard lock(m_settingsMutex);
  return m_settings.noteTime;
}

int CWarnMsgManager::GetRepairInterval() const {
  std::lock_guard lock(m_settingsMutex);
  return m_settings.repairInterval;
}

void CWarnMsgManager::SetTiming(const DWarnTiming& timing) {
  std::lock_guard lock(m_settingsMutex);
  m_timing = timing;
}

DWarnTiming CWarnMsgManager::GetTiming() const {
  std::lock_guard lock(m_settingsMutex);
  return m_timing;
}

void CWarnMsgManager::SetSoundPlayer(std::shared_ptr<IWarnSoundPlayer> player) {
  m_level1Sound.SetPlayer(player);
  m_level2Sound.SetPlayer(std::move(player));
}

bool CWarnMsgManager::IsWarnDayEnabled() const {
  const time_t now = static_cast<time_t>(GetNow());
  tm local{};
  if (!localtime_r(&now, &local)) return true;
  // tm_wday: 0 Sunday, 1 Monday ... 6 Saturday; the switches run Monday ... Sunday.
  const int index = local.tm_wday == 0 ? 6 : local.tm_wday - 1;
  std::lock_guard lock(m_settingsMutex);
  return m_settings.weekdays[static_cast<size_t>(index)] != 0;
}

// ---------------------------------------------------------------------------------------------
// Queue

int CWarnMsgManager::ItemFlagsForChange(int newlySet, int newlyCleared) {
  int flags = 0;
  if (newlySet & kFirstLevelBits) flags |= WARN_ITEM_LEVEL1_SET;
  if (newlySet & kSecondLevelBits) flags |= WARN_ITEM_LEVEL2_SET;
  if (newlySet & ALARM_OFFLINE) flags |= WARN_ITEM_OFFLINE;
  if (newlyCleared & kFirstLevelBits) flags |= WARN_ITEM_LEVEL1_CLEARED;
  if (newlyCleared & kSecondLevelBits) flags |= WARN_ITEM_LEVEL2_CLEARED;
  if (newlyCleared & ALARM_OFFLINE) flags |= WARN_ITEM_ONLINE;
  return flags;
}

int CWarnMsgManager::Enqueue(std::vector<DWarnItem> items) {
  if (items.empty()) return 0;
  const std::size_t limit = GetTiming().maxPendingMessages;
  int queued = 0;
  int refused = 0;
  {
    korb::lock_space::scoped_lock guard(m_lock);
    if (!m_acceptItems) return 0;
    for (DWarnItem& item : items) {
      const bool message = (item.flags & (WARN_ITEM_HTTP | WARN_ITEM_SMS)) != 0;
      if (message) {
        if (m_pendingMessages >= limit) {
          ++refused;
          continue;
        }
        ++m_pendingMessages;
      }
      m_incoming.push_back(std::move(item));
      ++queued;
    }
    if (refused > 0 && !m_reportedFull) {
      m_reportedFull = true;
      Log("%d alarm messages dropped: %zu messages are waiting to be sent", refused, m_pendingMessages);
    }
    if (queued > 0) m_idle = false;
  }
  m_wake.notify_all();
  return queued;
}

int CWarnMsgManager::QueueAlarmChange(const DAlarmChange& change) {
  if (!change.channel) return 0;
  DWarnItem item;
  item.source = change.channel;
  item.flags = ItemFlagsForChange(change.newlySet, change.newlyCleared);
  item.hasConditions = true;
  // The flags are read and the item appended under the channel's lock, so the items of one channel
  // reach the list in the order of its evaluations and the last one carries its current flags.
  korb::lock_space::scoped_lock channelGuard(change.channel->GetLock());
  item.conditions = change.channel->GetConditionFlags();
  std::vector<DWarnItem> items;
  items.push_back(std::move(item));
  return Enqueue(std::move(items));
}

int CWarnMsgManager::QueueRepairReports(const QStringList& lines) {
  const QString url = GetSettings().repairUrl;
  if (url.isEmpty()) return 0;
  std::vector<DWarnItem> items;
  for (const QString& line : lines) {
    if (line.isEmpty()) continue;
    DWarnItem item;
    item.flags = WARN_ITEM_HTTP;
    item.text = line;
    item.target = url;
    items.push_back(std::move(item));
  }
  return Enqueue(std::move(items));
}

int CWarnMsgManager::QueueSms(const QStringList& texts) {
  if (!IsModemOpen() || !IsWarnDayEnabled()) return 0;
  const DWarnSettings s = GetSettings();
  if (!s.smsOn) return 0;
  std::vector<DWarnItem> items;
  for (const QString& text : texts) {
    if (text.isEmpty()) continue;
    for (int n = 0; n < kPhoneCount; ++n) {
      if (!s.phoneOn[static_cast<size_t>(n)] || s.phoneNumbers[static_cast<size_t>(n)].isEmpty()) continue;
      DWarnItem item;
      item.flags = WARN_ITEM_SMS;
      item.text = text;
      item.target = s.phoneNumbers[static_cast<size_t>(n)];
      items.push_back(std::move(item));
    }
  }
  return Enqueue(std::move(items));
}

int CWarnMsgManager::QueueClearAll(const std::vector<CChannel*>& channels) {
  std::vector<DWarnItem> items;
  for (CChannel* channel : channels) {
    DWarnItem item;
    item.source = channel;
    item.flags = WARN_ITEM_CLEAR_ALL;
    items.push_back(std::move(item));
  }
  return Enqueue(std::move(items));
}

int CWarnMsgManager::QueueReset() {
  std::vector<DWarnItem> items(1);
  return Enqueue(std::move(items));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

bool CWarnMsgManager::IsWorkerRunning() const {
  korb::lock_space::scoped_lock guard(m_lock);
  return m_acceptItems;
}

void CWarnMsgManager::StartWorker() {
  if (m_worker.joinable()) return;
  m_stop.store(false);
  m_stopEvent.Reset();
  {
    korb::lock_space::scoped_lock guard(m_lock);
    m_acceptItems = true;
    m_idle = false;
  }
  try {
    m_worker = std::thread(&CWarnMsgManager::WorkerThread, this);
  } catch (const std::system_error& e) {
    korb::lock_space::scoped_lock guard(m_lock);
    m_acceptItems = false;
    m_idle = true;
    Log("cannot start the warning worker: %s", e.what());
  }
}

bool CWarnMsgManager::OpenModem() {
  std::lock_guard control(m_controlMutex);
  StartWorker();
  const bool open = OpenPort();
  // A modem that did not answer is probed by the worker, which must see it to wait for the probe.
  if (Probing()) QueueReset();
  return open;
}

void CWarnMsgManager::RequestOpenModem(ModemFailed failed) {
  std::lock_guard control(m_controlMutex);
  StartWorker();
  {
    korb::lock_space::scoped_lock guard(m_lock);
    if (!m_acceptItems) return;  // the worker could not start
    m_openRequested = true;
    m_openFailed = std::move(failed);
    m_idle = false;
  }
  m_wake.notify_all();
}

bool CWarnMsgManager::OpenPort() {
  std::lock_guard portGuard(m_portMutex);
  const DWarnSettings s = GetSettings();
  // Nothing is sent to whatever sits on the port while the modem has nothing to do.
  if (!m_port.IsOpen() && !NeedsModem(s)) return false;
  // A lost port is looked for by the worker; an area start or new settings look at once.
  if (m_portLost.load()) return ReopenLostPortLocked();
  if (m_port.IsOpen()) return true;
  if (OpenLineLocked(s) != se::kSuccess) {
    // A modem plugged in later (a USB modem that enumerates after an auto-start) is used once it
    // is there: the port is looked for as a lost one is, and SMS and calls wait for it.
    Log("the modem's port COM%d cannot be opened (%s): SMS and calls wait; the port is looked for every %d ms",
        s.port, m_writeError.c_str(), GetTiming().portWatchMs);
    WatchMissingPortLocked(QString::fromLocal8Bit(m_writeError));
    return false;
  }
  m_portOpen.store(true);
  GreetModemLocked();
  return true;
}

void CWarnMsgManager::ApplySettings(ModemFailed failed) {
  LoadWarnSettings();
  // Without acquisition the worker does not run: the next area start opens what is needed.
  if (!IsWorkerRunning()) return;
  if (NeedsModem(GetSettings()) && !IsModemOpen()) RequestOpenModem(std::move(failed));
  QueueReset();
}

void CWarnMsgManager::CloseUnneededPort(const DWarnSettings& settings) {
  if (NeedsModem(settings) || !m_portOpen.load()) return;
  // SMS and calls that waited were dropped when SMS was switched off; the call in progress rings
  // its time out.
  if (SmsWaiting() || !m_calls.empty()) return;
  std::lock_guard portGuard(m_portMutex);
  // A lost port that nothing needs any more is not looked for.
  if (m_portLost.exchange(false)) m_relayState = 0;
  if (m_callActive || m_relayState != 0) return;
  if (m_port.IsOpen()) {
    m_port.SetThreadMessage(nullptr, 0, 0, false);
    m_port.Close();
  }
  m_portOpen.store(false);
  m_textMode = false;
  m_modemSilent.store(false);
  m_relayUnsure.store(false);
  m_smsOutage.Reset();
  m_relayOutage.Reset();
}

void CWarnMsgManager::Stop() {
  std::lock_guard control(m_controlMutex);
  if (m_worker.joinable()) {
    m_stop.store(true);
    m_stopEvent.Set();
    {
      korb::lock_space::scoped_lock guard(m_lock);
      m_acceptItems = false;
    }
    m_wake.notify_all();
    m_worker.join();
  }
  {
    std::lock_guard portGuard(m_portMutex);
    if (m_port.IsOpen()) {
      if (m_callActive) HangUpLocked();
      RelayOffLocked();
      m_port.SetThreadMessage(nullptr, 0, 0, false);
      m_port.Close();
    }
    m_portOpen.store(false);
    m_portLost.store(false);
    m_callActive = false;
    m_textMode = false;
    m_relayState = 0;
    m_relayUnsure.store(false);
    m_modemSilent.store(false);
  }
  // The next run tells its own outages; its modem's answer clears the line this one left.
  if (m_smsOutage.InOutage()) m_smsLineStale.store(true);
  if (m_relayOutage.InOutage()) m_relayLineStale.store(true);
  m_smsOutage.Reset();
  m_relayOutage.Reset();
  m_reportOutage.Reset();
  m_level1Set.clear();
  m_level2Set.clear();
  m_offlineSet.clear();
  m_outgoing.clear();
  m_calls.clear();
  {
    korb::lock_space::scoped_lock guard(m_lock);
    m_incoming.clear();
    m_pendingMessages = 0;
    m_reportedFull = false;
    m_acceptItems = false;
    m_openRequested = false;
    m_openFailed = nullptr;
    m_idle = true;
  }
  m_idleChanged.notify_all();
  m_level1Sound.Off();
  m_level2Sound.Off();
  PublishSets();
  m_relayPublished.store(false);
  m_callPublished.store(false);
}

bool CWarnMsgManager::WaitUntilIdle(std::chrono::milliseconds timeout) {
  korb::lock_space::scoped_lock guard(m_lock);
  return m_idleChanged.wait_for(m_lock, timeout,
                                [this] { return !m_acceptItems || (m_idle && m_incoming.empty()); });
}

// ---------------------------------------------------------------------------------------------
// Worker

bool CWarnMsgManager::HasSendableItem() const {
  // While the port is lost only repair reports go; SMS and calls wait for its return.
  if (m_portLost.load()) {
    return std::any_of(m_outgoing.begin(), m_outgoing.end(),
                       [](const DWarnItem& item) { return (item.flags & WARN_ITEM_SMS) == 0; });
  }
  // A message goes at once (an SMS hangs up the call in progress first); a waiting call once no
  // call rings.
  return !m_outgoing.empty() || (!m_callActive && !m_calls.empty());
}

bool CWarnMsgManager::SmsWaiting() const {
  return std::any_of(m_outgoing.begin(), m_outgoing.end(),
                     [](const DWarnItem& item) { return (item.flags & WARN_ITEM_SMS) != 0; });
}

void CWarnMsgManager::WorkerThread() {
  bool openNow = false;
  ModemFailed openFailed;
  while (!m_stop.load()) {
    std::deque<DWarnItem> taken;
    {
      korb::lock_space::scoped_lock guard(m_lock);
      auto ready = [this] { return m_stop.load() || !m_incoming.empty() || m_openRequested; };
      if (!HasSendableItem() && !ready()) {
        // The earliest of: the end of the call that rings, the next probe, the next look at the line.
        std::optional<Clock::time_point> until;
        const auto earliest = [&until](Clock::time_point at) { until = until ? std::min(*until, at) : at; };
        if (m_callActive) earliest(m_callEnds);
        if (Probing()) earliest(m_nextProbe.load());
        if (m_portOpen.load() && !m_portLost.load()) {
          earliest(m_lineChecked + std::chrono::milliseconds(std::max(1, GetTiming().lineCheckMs)));
        }
        if (!m_callActive) {
          // A probe or a look at the line due later is not work in progress.
          m_idle = true;
          m_idleChanged.notify_all();
        }
        if (until) {
          m_wake.wait_until(m_lock, *until, ready);
        } else {
          m_wake.wait(m_lock, ready);
        }
      }
      m_idle = false;
      if (m_stop.load()) break;
      taken.swap(m_incoming);
      if (m_openRequested) {
        m_openRequested = false;
        openFailed = std::move(m_openFailed);
        m_openFailed = nullptr;
        openNow = true;
      }
    }
    if (openNow) {
      if (!OpenPort() && NeedsModem(GetSettings()) && !m_stop.load() && openFailed) openFailed(GetSettings());
      openNow = false;
      openFailed = nullptr;
    }

    for (DWarnItem& item : taken) {
      if (item.flags & (WARN_ITEM_HTTP | WARN_ITEM_SMS)) {
        m_outgoing.push_back(std::move(item));
      } else {
        ApplyToSets(item);
      }
    }
    PublishSets();

    {
      // A port that hung up meanwhile is lost; a lost one is looked for at each probe.
      std::lock_guard portGuard(m_portMutex);
      const Clock::time_point now = Clock::now();
      if (m_portLost.load()) {
        if (ProbeDue()) ReopenLostPortLocked();
      } else if (now - m_lineChecked >= std::chrono::milliseconds(GetTiming().lineCheckMs)) {
        m_lineChecked = now;
        CheckLineLocked();
      }
    }

    const DWarnSettings settings = GetSettings();
    const bool dayEnabled = IsWarnDayEnabled();
    UpdateSounds(settings, dayEnabled);
    // One probe decision a pass: a relay command sent again that fails schedules the next probe,
    // and the modem's own probe still follows it.
    const bool probeDue = Probing() && !m_portLost.load() && ProbeDue();
    UpdateRelay(settings, dayEnabled, probeDue);
    if (m_stop.load()) break;
    {
      std::lock_guard portGuard(m_portMutex);
      if (probeDue) ProbeModemLocked();
    }
    DropSwitchedOff(settings);
    EndCallIfDue();
    // One message or call per pass, so sound and relay follow the sets between two of them.
    SendNext();
    // Also right after the last call has been hung up: nothing else wakes the worker then.
    CloseUnneededPort(GetSettings());
  }
}

void CWarnMsgManager::DropSwitchedOff(const DWarnSettings& settings) {
  std::size_t sms = 0;
  std::size_t calls = 0;
  if (!settings.smsOn) {
    const auto kept = std::remove_if(m_outgoing.begin(), m_outgoing.end(),
                                     [](const DWarnItem& item) { return (item.flags & WARN_ITEM_SMS) != 0; });
    sms = static_cast<std::size_t>(std::distance(kept, m_outgoing.end()));
    m_outgoing.erase(kept, m_outgoing.end());
  }
  // A call only follows an SMS: with SMS off no call waits either.
  if (!settings.smsOn || !settings.callsOn) {
    calls = m_calls.size();
    m_calls.clear();
  }
  if (sms == 0 && calls == 0) return;
  {
    korb::lock_space::scoped_lock guard(m_lock);
    m_pendingMessages -= std::min(sms, m_pendingMessages);
    if (m_pendingMessages == 0) m_reportedFull = false;
  }
  Log("%zu SMS and %zu calls dropped: %s switched off", sms, calls, settings.smsOn ? "calls were" : "SMS was");
  platform::Prompt::Status(alarmtexts::MessagesDropped(!settings.smsOn, static_cast<int>(sms), static_cast<int>(calls)));
}

void CWarnMsgManager::EndCallIfDue() {
  if (!m_callActive || (Clock::now() < m_callEnds && !SmsWaiting())) return;
  std::lock_guard portGuard(m_portMutex);
  HangUpLocked();
}

void CWarnMsgManager::ApplyToSets(const DWarnItem& item) {
  CChannel* channel = item.source;
  if (item.flags & WARN_ITEM_CLEAR_ALL) {
    m_level1Set.erase(channel);
    m_level2Set.erase(channel);
    m_offlineSet.erase(channel);
    return;
  }
  if (!item.hasConditions || !channel) return;
  auto follow = [channel](std::set<CChannel*>& set, bool member) {
    if (member) {
      set.insert(channel);
    } else {
      set.erase(channel);
    }
  };
  follow(m_offlineSet, (item.conditions & ALARM_OFFLINE) != 0);
  follow(m_level1Set, (item.conditions & kFirstLevelBits) != 0);
  follow(m_level2Set, (item.conditions & kSecondLevelBits) != 0);
}

void CWarnMsgManager::PublishSets() {
  m_level1Size.store(m_level1Set.size());
  m_level2Size.store(m_level2Set.size());
  m_offlineSize.store(m_offlineSet.size());
}

CWarnMsgManager::DSetSizes CWarnMsgManager::GetSetSizes() const {
  DSetSizes sizes;
  sizes.level1 = m_level1Size.load();
  sizes.level2 = m_level2Size.load();
  sizes.offline = m_offlineSize.load();
  return sizes;
}

void CWarnMsgManager::UpdateSounds(const DWarnSettings& settings, bool dayEnabled) {
  const bool allowed = settings.soundOn && dayEnabled;
  const bool level2 = allowed && (!m_level2Set.empty() || !m_offlineSet.empty());
  const bool level1 = allowed && !m_level1Set.empty() && m_level2Set.empty() && m_offlineSet.empty();
  // Off before on: at most one sound plays.
  if (!level2) m_level2Sound.Off();
  if (!level1) m_level1Sound.Off();
  if (level2) m_level2Sound.On();
  if (level1) m_level1Sound.On();
}

void CWarnMsgManager::SendNext() {
  if (m_portLost.load()) {
    // SMS and calls wait for the port; the oldest repair report goes.
    const auto report = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                     [](const DWarnItem& item) { return (item.flags & WARN_ITEM_SMS) == 0; });
    if (report == m_outgoing.end()) return;
    DWarnItem item = std::move(*report);
    m_outgoing.erase(report);
    if (item.flags & WARN_ITEM_HTTP) {
      item.target = GetSettings().repairUrl;
      PostReport(item);
    }
    korb::lock_space::scoped_lock guard(m_lock);
    if (m_pendingMessages > 0) --m_pendingMessages;
    if (m_pendingMessages == 0) m_reportedFull = false;
    return;
  }
  // A call may ring while a repair report is posted; it never rings while an SMS waits.
  if (!m_callActive && !m_calls.empty() && !SmsWaiting()) {
    const QString number = std::move(m_calls.front());
    m_calls.pop_front();
    PlaceCall(number);
    return;
  }
  if (m_outgoing.empty()) return;
  DWarnItem item = std::move(m_outgoing.front());
  m_outgoing.pop_front();
  if (item.flags & WARN_ITEM_SMS) {
    if (!SendSms(item.target, item.text)) {
      // The port was lost before the modem took it: first in line once the port is back.
      m_outgoing.push_front(std::move(item));
      return;
    }
    // The call is the alarm's other road: a message that did not go out does not cancel it.
    const DWarnSettings settings = GetSettings();
    if (settings.smsOn && settings.callsOn && !item.target.isEmpty() &&
        std::find(m_calls.begin(), m_calls.end(), item.target) == m_calls.end()) {
      m_calls.push_back(item.target);
    }
  } else if (item.flags & WARN_ITEM_HTTP) {
    // The address of the repair settings now: one changed since the report was queued holds.
    item.target = GetSettings().repairUrl;
    PostReport(item);
  }
  korb::lock_space::scoped_lock guard(m_lock);
  if (m_pendingMessages > 0) --m_pendingMessages;
  if (m_pendingMessages == 0) m_reportedFull = false;
}

// ---------------------------------------------------------------------------------------------
// Repair reports

void CWarnMsgManager::PostReport(const DWarnItem& item) {
  if (item.target.isEmpty() || item.text.isEmpty()) return;
  const DWarnTiming timing = GetTiming();
  platform::HttpPostOptions options;
  options.userAgent = ApplicationName();
  for (const char* header : kReportHeaders) options.headers.emplace_back(header);
  options.connectTimeoutMs = timing.httpConnectTimeoutMs;
  options.connectRetries = timing.httpConnectRetries;
  options.sendTimeoutMs = timing.httpSendTimeoutMs;
  options.receiveTimeoutMs = timing.httpReceiveTimeoutMs;
  options.cancel = &m_stop;
  const platform::HttpPostResult result = platform::HttpPost(item.target.toStdString(), WideToUtf8(item.text), options);
  if (!result.parsed) {
    Log("repair report not sent: %s", result.error.c_str());
    ReportResult(QStringLiteral("上报地址无法识别: ") + QString::fromStdString(result.error));
  } else if (!result.sent) {
    if (m_stop.load()) return;
    Log("repair report not sent: %s", result.error.c_str());
    ReportResult(QStringLiteral("无法送达: ") + QString::fromStdString(result.error));
  } else if (result.status >= 400) {
    Log("repair report refused: the server answered %ld", result.status);
    ReportResult(QStringLiteral("服务器拒绝了报修信息 (HTTP %1)").arg(result.status));
  } else {
    ReportResult(QString());
  }
}

void CWarnMsgManager::ReportResult(const QString& failure) {
  if (failure.isEmpty()) {
    m_reportOutage.Recovered(alarmtexts::ReportRecovered());
  } else {
    m_reportOutage.Failed(alarmtexts::ReportFailing(failure), alarmtexts::ReportNotice(failure));
  }
}

void CWarnMsgManager::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatV(format, args);
  va_end(args);
  std::fprintf(stderr, "warning manager: %s\n", text.c_str());
}
