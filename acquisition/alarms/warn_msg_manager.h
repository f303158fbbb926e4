#pragma once
// The warning manager (korb::singleton<CWarnMsgManager>): turns alarm events into the outside
// world's alarm signals. Producers on any thread queue small items (condition changes of channels,
// SMS texts, repair-report lines, clear-all and reset); one worker thread applies them, keeps the
// three sets of channels in alarm (first level, second level, offline), plays the alarm sound of
// the right level, switches the relay through the GSM modem, and sends the queued messages one by
// one: SMS and calls over the modem, repair reports as HTTP JSON posts.
//
// SMS never wait behind a ringing call. The SMS that wait go out first, one after another as fast
// as the modem confirms them; each SMS sent (with calls on) queues a call to its number unless a
// call to that number still waits. The calls follow once no SMS waits, one at a time, each ringing
// DWarnTiming::callRingMs from its ATD; an SMS that becomes due while a call rings hangs it up and
// goes out, and the calls still waiting come after it. SMS and calls still waiting when SMS (or
// calls) are switched off are dropped, and the status bar says how many.
//
// The worker runs while acquisition runs anywhere (OpenModem starts it whether or not the modem's
// port opens; Stop ends it): sounds and repair reports need no modem; SMS, calls and the relay
// need the open port. Items queued while the worker does not run are dropped, and at most
// DWarnTiming::maxPendingMessages SMS and repair items wait at once, so nothing grows without
// bound.
//
// A channel belongs to an alarm set exactly while its current condition flags say so:
// QueueAlarmChange reads the channel's flags under the channel's lock and carries them with the
// item. Lock order: a channel's lock, then the manager's lock; never the reverse.
//
// Phone numbers are never written to a log whole (only their last four digits). Every failed step
// of a modem dialogue is one line on standard error naming the step and the modem's reply, and
// every failed report one line too.
//
// The user sees the failures as well (CAlarmOutage): while SMS cannot go out (a step of the modem
// without an answer, or refused), while the relay cannot be switched, and while repair reports
// fail, each has a status-bar line and one message box an outage; the road working again is told
// in the status bar. While the modem does not answer, the worker asks it again every
// DWarnTiming::probeIntervalMs (AT+CMGF=1, or the relay command that was not confirmed), so its
// return is seen without an alarm.
//
// A modem whose port is lost (unplugged: a write fails on a hung-up line, or the port's path is
// gone or names another device; the worker looks at the open port every DWarnTiming::lineCheckMs)
// is told as an outage of SMS and relay in the system's own words, and its port is closed. The
// worker then looks for the configured port every DWarnTiming::portWatchMs and opens it again once
// it can; the modem's answer ends the outage in the status bar. SMS and calls wait meanwhile (an
// SMS cut short by the loss too) and go out after the return; the relay is switched again.
// Repair reports go on. A run that opens the modem and gets its answer says so in the status bar
// when the last run ended in an outage of SMS or the relay. A modem missing when it is first
// needed (not plugged in yet when the areas start) is watched for in the same way: SMS and calls
// wait for it within the same bound, and its answer is told when it comes.

#include "acquisition/alarms/alarm_outage.h"
#include "acquisition/alarms/warn_sound.h"
#include "core/korb/lock_space.h"
#include "platform/serial/serial_message.h"
#include "platform/serial/serial_wnd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class CChannel;
struct DAlarmChange;

// Flags of a queued item.
enum : int {
  WARN_ITEM_HTTP = 0x001,            // send text to target (a URL) as a repair report
  WARN_ITEM_SMS = 0x002,             // send text to target (a phone number) as SMS, then call it when calls are on
  WARN_ITEM_ONLINE = 0x004,          // the source channel is back online
  WARN_ITEM_OFFLINE = 0x008,         // the source channel went offline
  WARN_ITEM_LEVEL1_SET = 0x010,      // a first-level limit condition of the source began
  WARN_ITEM_LEVEL2_SET = 0x020,      // a second-level limit condition of the source began
  WARN_ITEM_LEVEL1_CLEARED = 0x040,  // a first-level limit condition of the source ended
  WARN_ITEM_LEVEL2_CLEARED = 0x080,  // a second-level limit condition of the source ended
  WARN_ITEM_CLEAR_ALL = 0x100,       // forget the source channel in every alarm set
};

// One queued item. An item with flags 0 only wakes the worker.
struct DWarnItem {
  CChannel* source = nullptr;
  int flags = 0;
  QString text;    // SMS text or JSON line
  QString target;  // phone number or URL
  // Items of QueueAlarmChange: the source's condition flags when the item was queued, which
  // decide its membership in the alarm sets.
  bool hasConditions = false;
  int conditions = 0;
};

// The settings of the manager. The member defaults are those before the first LoadWarnSettings;
// LoadWarnSettings reads the profile with the defaults of the settings dialogs.
struct DWarnSettings {
  static constexpr int kPhoneCount = 16;

  int port = 0;  // the n of COMn
  int baud = 0;
  int smsOn = 0;
  int callsOn = 1;
  int soundOn = 0;
  int relayOn = 0;
  int lostPowerWarn = 1;         // kept for the settings dialog; nothing raises a power-loss alarm
  std::array<int, 7> weekdays{1, 1, 1, 1, 1, 1, 1};  // Monday ... Sunday
  int msgWarnDelay = 200;        // seconds before the first SMS of a condition
  int noteTime = 200;            // seconds between two SMS of a lasting condition
  int repairInterval = 300;      // seconds: first delay and repeat interval of repair reports
  QString repairUrl;
  std::array<int, kPhoneCount> phoneOn{};
  std::array<QString, kPhoneCount> phoneNumbers;
};

// Every wait of the manager in milliseconds, and its queue limit. Tests shorten the waits.
struct DWarnTiming {
  int relayPauseMs = 1000;         // after each relay command
  int relayReplyTimeoutMs = 1000;  // the modem's "OK" to a relay command, awaited within that pause
  int textModeTimeoutMs = 2000;    // the modem's "OK" to AT+CMGF=1
  int writeTimeoutMs = 3000;       // every write to the modem
  int promptTimeoutMs = 5000;      // the "> " prompt after AT+CMGS
  int sendTimeoutMs = 30000;       // the modem's "OK" after the message body
  // After ATD the modem's reply is awaited at most this long (many modems answer a voice call's
  // ATD only once it is taken or ends); then the call rings while the worker goes on.
  int callReplyTimeoutMs = 1000;
  // How long a call rings, counted from ATD, before it is hung up, while no SMS waits: about six
  // rings, time to hear the phone and see the SMS that came before it.
  int callRingMs = 30000;
  int hangUpTimeoutMs = 5000;      // the modem's reply to ATH
  int httpConnectTimeoutMs = 3000;
  int httpConnectRetries = 2;
  int httpSendTimeoutMs = 3000;
  int httpReceiveTimeoutMs = 3000;
  std::size_t maxPendingMessages = 1000;  // SMS and repair items queued or waiting to be sent
  int probeIntervalMs = 60000;     // while the modem does not answer: how often it is asked again
  int lineCheckMs = 1000;          // while the port is open: how often the line is looked at (hung up, path gone)
  int portWatchMs = 1000;          // while the port is lost: how often it is looked for and opened again
};

class CWarnMsgManager {
 public:
  static constexpr int kPhoneCount = DWarnSettings::kPhoneCount;
  // The relay commands: 14 characters each, ending with a carriage return.
  static constexpr char kRelayOnCommand[] = "AT+EGPIO=68,1\r";
  static constexpr char kRelayOffCommand[] = "AT+EGPIO=68,0\r";
  // Profile sections of the settings.
  static constexpr const char* kWarnSection = "ConnectSetWarn";
  static constexpr const char* kRepairSection = "DeviceRepairSetting";
  // The repair-report interval is read in whole minutes from 1 to one week.
  static constexpr int kMaxRepairMinutes = 7 * 24 * 60;

  CWarnMsgManager();
  // Runs Stop.
  virtual ~CWarnMsgManager();
  CWarnMsgManager(const CWarnMsgManager&) = delete;
  CWarnMsgManager& operator=(const CWarnMsgManager&) = delete;

  // Reads every setting from the profile. The port and rate take effect at the next OpenModem.
  void LoadWarnSettings();
  // Starts the worker when it does not run, then opens the modem's port when it is not open (set
  // up with the configured rate, 8N1), selects the text mode of SMS (AT+CMGF=1) and switches the
  // relay off. True when the port is open. The port is left closed while the modem has nothing to
  // do (NeedsModem). A port that cannot be opened is looked for from then on as a lost one is
  // (false; IsModemOpen and IsModemPortLost are true): SMS and calls queued meanwhile wait for it.
  bool OpenModem();
  // The same on the worker's own thread, as its next step: returns at once, so a modem that does
  // not answer never holds the caller. `failed` runs on the worker when the port was needed and
  // could not be used.
  using ModemFailed = std::function<void(const DWarnSettings&)>;
  void RequestOpenModem(ModemFailed failed = {});
  // Whether the settings give the modem anything to do: SMS or the relay (a call only ever follows
  // an SMS, so calls alone send nothing).
  static bool NeedsModem(const DWarnSettings& settings) { return settings.smsOn || settings.relayOn; }
  // Reads the settings again after the settings dialog's OK and lets them hold at once: while the
  // worker runs (acquisition), a port now needed is opened on the worker's thread (`failed` as for
  // RequestOpenModem), and one no longer needed is closed once the call in progress has ended.
  void ApplySettings(ModemFailed failed = {});
  // Reads the repair-report address and interval again after the repair settings' OK: the next
  // report goes to the new address (also one already queued), and the layout pages' alarm passes
  // use the new interval at once.
  void ApplyRepairSettings();
  // Stops the worker, hangs up a call, switches the relay off, closes the port, forgets every set
  // and item and silences both sounds.
  void Stop();
  // Whether this run uses the modem: its port is open, or lost and looked for.
  bool IsModemOpen() const { return m_portOpen.load(); }
  // Whether the modem's port is lost and looked for.
  bool IsModemPortLost() const { return m_portLost.load(); }
  bool IsWorkerRunning() const;

  // Producers. Each returns the number of items queued.
  int QueueAlarmChange(const DAlarmChange& change);
  // One repair report per non-empty line, to the configured URL (none while it is empty).
  int QueueRepairReports(const QStringList& lines);
  // Only while the port is open, SMS is on and today's weekday switch is on: every text, in order,
  // to every enabled phone with a number, in the order 1 to 16. With calls on, each SMS item queues
  // a call to its number whether or not the message went out (see above for when it rings).
  int QueueSms(const QStringList& texts);
  int QueueClearAll(const std::vector<CChannel*>& channels);
  // Wakes the worker, so sound and relay follow new settings.
  int QueueReset();

  // Today's weekday switch (local time of GetNow): Monday to Saturday the first to sixth switch,
  // Sunday the seventh.
  bool IsWarnDayEnabled() const;

  // The settings that the layout page's alarm thread asks for.
  int GetMsgWarnDelay() const;
  int GetNoteTime() const;
  int GetRepairInterval() const;  // seconds
  DWarnSettings GetSettings() const;

  // The item flags for a condition change (newly set and newly cleared condition flags).
  static int ItemFlagsForChange(int newlySet, int newlyCleared);
  // The repair-report URL used while the profile has none: "http://<address>/RepairOutLine" with
  // the address of profile key "RepairReportAddress" in section "Settings"; empty while that
  // address is empty (the default), so no report goes out until an address or URL is set.
  static QString DefaultRepairUrl();
  // A phone number as logs show it: "..." and its last four characters; a number of four
  // characters or fewer is not shown at all.
  static std::string MaskedNumber(const QString& number);

  // Injection for tests and for the program's start-up.
  void SetTiming(const DWarnTiming& timing);
  DWarnTiming GetTiming() const;
  // The player of both sounds (null: the ALSA player); takes effect when a sound next starts.
  void SetSoundPlayer(std::shared_ptr<IWarnSoundPlayer> player);

  // Observation for tests.
  // Waits until the worker has nothing queued, nothing to send and no call in progress (true), or
  // the time-out passes (false). True at once while the worker does not run.
  bool WaitUntilIdle(std::chrono::milliseconds timeout);
  struct DSetSizes {
    std::size_t level1 = 0;
    std::size_t level2 = 0;
    std::size_t offline = 0;
  };
  // The sizes of the three sets after the worker's last pass.
  DSetSizes GetSetSizes() const;
  bool IsRelayOn() const { return m_relayPublished.load(); }
  // Whether SMS, the relay or the repair reports are in an outage now.
  bool IsSmsFailing() const { return m_smsOutage.InOutage(); }
  bool IsRelayFailing() const { return m_relayOutage.InOutage(); }
  bool IsReportFailing() const { return m_reportOutage.InOutage(); }
  const CWarnSound& GetLevel1Sound() const { return m_level1Sound; }
  const CWarnSound& GetLevel2Sound() const { return m_level2Sound; }

 private:
  enum class Reply { kPrompt, kOk, kError, kTimeout, kStopped };

  int Enqueue(std::vector<DWarnItem> items);
  void StartWorker();
  // Opens and sets up the modem's port when it is needed and not open; true when it is open.
  bool OpenPort();
  void WorkerThread();
  void ApplyToSets(const DWarnItem& item);
  void UpdateSounds(const DWarnSettings& settings, bool dayEnabled);
  // `probeDue`: a relay command that was not confirmed is sent again.
  void UpdateRelay(const DWarnSettings& settings, bool dayEnabled, bool probeDue);
  // Closes the port when the settings give the modem nothing to do any more and no SMS or call
  // waits for it.
  void CloseUnneededPort(const DWarnSettings& settings);
  // Drops the SMS and calls that wait while SMS (or calls) are switched off, and tells how many.
  void DropSwitchedOff(const DWarnSettings& settings);
  bool SmsWaiting() const;  // worker only
  // Hangs up the call in progress once its ring time has passed or an SMS waits.
  void EndCallIfDue();
  // One step: the call next when no SMS waits and no call rings, else the oldest message.
  void SendNext();
  // False when the SMS must wait: the port was lost before the modem took it.
  bool SendSms(const QString& number, const QString& text);
  void PlaceCall(const QString& number);
  // The steps of an SMS item; the caller holds m_portMutex. SendMessageLocked is true when the
  // modem confirmed the message.
  bool SendMessageLocked(const QByteArray& phone, const std::string& who, const QString& text,
                         const DWarnTiming& timing);
  void PlaceCallLocked(const QByteArray& phone, const std::string& who, const DWarnTiming& timing);
  void PostReport(const DWarnItem& item);
  void PublishSets();
  bool HasSendableItem() const;  // worker only

  // Modem helpers; the caller holds m_portMutex.
  // Opens the configured port and sets up its line; the serial result.
  long OpenLineLocked(const DWarnSettings& settings);
  // Text mode and the relay switched off: the steps of every opening.
  void GreetModemLocked();
  // Looks at the open port: a line that hung up or a path gone makes it lost.
  void CheckLineLocked();
  // Closes a lost port, tells the loss and starts looking for the port.
  void PortLostLocked(const QString& reason);
  // A port that could not be opened when it was first needed: told, and looked for as a lost one.
  void WatchMissingPortLocked(const QString& reason);
  // Opens a lost port again when it can; true when it is open.
  bool ReopenLostPortLocked();
  void RelayOffLocked();
  // Writes the relay command, awaits the modem's answer and pauses; tells a failure.
  void SwitchRelayLocked(bool on);
  // Asks a modem that has not answered whether it does now (the caller found a probe due).
  void ProbeModemLocked();
  // ESC after an unfinished AT+CMGS, then the modem's answer to it.
  void CancelTextEntryLocked(int timeoutMs);
  // AT+CMGF=1; true when the modem answered OK.
  bool SelectTextModeLocked();
  void HangUpLocked();
  void PurgeReceiveLocked();
  bool WriteLocked(const QByteArray& bytes);
  // Waits for the modem's final result (or the "> " prompt); `answer` receives the result line, or
  // on a time-out the last line that came, with the phone number `phone` masked.
  Reply WaitReplyLocked(bool wantPrompt, int timeoutMs, std::string* answer = nullptr, const QByteArray& phone = {});
  // The reply as a log line shows it.
  static std::string DescribeReply(Reply reply, const std::string& answer, int timeoutMs);
  std::string NotWritten() const;
  static void LogStep(const std::string& subject, const char* step, const std::string& reply);

  // What the user is told (alarm_outage.h). ModemStep takes the reply to a step of an SMS or call;
  // a failure counts only while SMS is on, a relay failure only while the relay is on.
  void ModemStep(const QString& step, Reply reply, const std::string& answer, int timeoutMs);
  void ModemNotWritten(const QString& step);
  void ModemStepFailed(const QString& reason, bool noReply);
  void ModemAnswered();
  void SmsConfirmed();
  // `unconfirmed`: the command went out without the modem's answer; it is sent again at a probe.
  void RelayFailed(const QString& reason, bool unconfirmed);
  void RelayAnswered();
  void ReportResult(const QString& failure);  // empty: the report went through
  void ScheduleProbe();
  bool ProbeDue() const;
  // The worker waits for a probe while the modem or the relay has not answered, or the port is lost.
  bool Probing() const {
    return m_portOpen.load() && (m_modemSilent.load() || m_relayUnsure.load() || m_portLost.load());
  }
  // Waits up to `milliseconds`; false when the manager is stopping.
  bool Pause(int milliseconds);
  static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Settings and timing.
  mutable std::mutex m_settingsMutex;
  DWarnSettings m_settings;
  DWarnTiming m_timing;

  // The incoming list, guarded by the manager lock, and the wake-up of the worker.
  mutable korb::lock_space::mutex_lock m_lock;
  std::condition_variable_any m_wake;
  std::condition_variable_any m_idleChanged;
  std::deque<DWarnItem> m_incoming;
  std::size_t m_pendingMessages = 0;  // SMS and HTTP items in both lists
  bool m_acceptItems = false;         // while the worker runs
  bool m_idle = true;
  bool m_reportedFull = false;
  bool m_openRequested = false;  // the worker opens the modem at its next pass
  ModemFailed m_openFailed;

  // The worker.
  std::mutex m_controlMutex;  // OpenModem and Stop
  std::thread m_worker;
  std::atomic<bool> m_stop{false};
  DStopEvent m_stopEvent;

  // Owned by the worker (and by Stop once the worker has ended).
  std::deque<DWarnItem> m_outgoing;
  std::deque<QString> m_calls;  // numbers to call, each at most once, in the order of their SMS
  std::set<CChannel*> m_level1Set;
  std::set<CChannel*> m_level2Set;
  std::set<CChannel*> m_offlineSet;

  // The modem's port and its relay, under m_portMutex; the call in progress belongs to the worker.
  mutable std::mutex m_portMutex;
  platform::SerialMessageQueue m_modemNotices;  // WM_MODEM_DATA from the port's listener
  CSerialWnd m_port;
  std::atomic<bool> m_portOpen{false};
  int m_relayState = 0;
  std::atomic<bool> m_relayUnsure{false};  // the last relay command was not confirmed
  std::atomic<bool> m_modemSilent{false};  // the last failed SMS step had no answer
  std::atomic<bool> m_portLost{false};     // the port was lost; it is looked for
  std::chrono::steady_clock::time_point m_lineChecked{};  // the worker's last look at the open line
  // The last run ended in an outage of SMS (or the relay) that the status bar still shows.
  std::atomic<bool> m_smsLineStale{false};
  std::atomic<bool> m_relayLineStale{false};
  std::atomic<std::chrono::steady_clock::time_point> m_nextProbe{};
  bool m_textMode = false;  // the modem confirmed AT+CMGF=1 and has refused no AT+CMGS since
  std::string m_writeError;  // the system's words for the last failed write
  bool m_callActive = false;
  std::string m_callWho;    // the masked number of the call in progress
  std::chrono::steady_clock::time_point m_callEnds;

  CAlarmOutage m_smsOutage{QString::fromUtf8(alarmtexts::kSmsCaption)};
  CAlarmOutage m_relayOutage{QString::fromUtf8(alarmtexts::kRelayCaption)};
  CAlarmOutage m_reportOutage{QString::fromUtf8(alarmtexts::kReportCaption)};

  CWarnSound m_level1Sound{QStringLiteral("AlarmSoundLevel1"), CWarnSound::kLevel1Resource};
  CWarnSound m_level2Sound{QStringLiteral("AlarmSoundLevel2"), CWarnSound::kLevel2Resource};

  std::atomic<std::size_t> m_level1Size{0};
  std::atomic<std::size_t> m_level2Size{0};
  std::atomic<std::size_t> m_offlineSize{0};
  std::atomic<bool> m_relayPublished{false};
  std::atomic<bool> m_callPublished{false};
};
