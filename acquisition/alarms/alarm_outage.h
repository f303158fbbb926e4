#pragma once
// What the warning manager tells the user while one road of its alarms fails: SMS and calls over
// the GSM modem, the relay switched through it, and the repair reports. The first failure of an
// outage puts a line in the status bar and opens one message box; each later failure of the same
// outage shows its reason in the status bar again, without a box. The road working again ends the
// outage, and the status bar says so; a later failure is a new outage with a box of its own.
// Status lines and boxes go through platform::Prompt (Status and Notify): the caller, on any
// thread, never waits for them.

#include <QString>

#include <mutex>
#include <utility>

class CAlarmOutage {
 public:
  // `caption`: the box's caption, one for each road.
  explicit CAlarmOutage(QString caption) : m_caption(std::move(caption)) {}

  // A failure: `status` for the status bar, `notice` for the box when it begins an outage. True
  // when it began one.
  bool Failed(const QString& status, const QString& notice);
  // A failure whose box another notice gives: the status line only. True when it began an outage.
  bool FailedWithoutBox(const QString& status);
  // The road works; `status` is told when this ends an outage (true).
  bool Recovered(const QString& status);
  // Forgets an outage without a word: the road is not used any more (acquisition stopped).
  void Reset();
  bool InOutage() const;
  const QString& Caption() const { return m_caption; }

 private:
  const QString m_caption;
  mutable std::mutex m_mutex;
  bool m_failing = false;
};

// The texts of the three roads. `reason` says which step failed and how (ModemStepReason).
namespace alarmtexts {
inline constexpr const char* kSmsCaption = "短信报警";
inline constexpr const char* kRelayCaption = "继电器报警";
inline constexpr const char* kReportCaption = "设备报修";

// How a step of the modem failed: no reply within `timeoutMs`, not written (`error`: the system's
// words), or refused with `reply`.
QString ModemNoReply(const QString& step, int timeoutMs);
QString ModemNotWritten(const QString& step, const QString& error);
QString ModemRefused(const QString& step, const QString& reply);
// The modem's port was lost (`error`: the system's words); it is opened again once it is back.
QString ModemPortLost(const QString& error);
// The modem's port could not be opened when acquisition started (`error`: the system's words); it
// is looked for and opened once it is there.
QString ModemPortMissing(const QString& error);

QString SmsFailing(int port, const QString& reason);
QString SmsNotice(int port, const QString& reason);
QString SmsRecovered(int port);
QString RelayFailing(int port, const QString& reason);
QString RelayNotice(int port, const QString& reason);
QString RelayRecovered(int port);
// SMS and calls that waited and were dropped because SMS (`smsOff`) or calls were switched off.
QString MessagesDropped(bool smsOff, int sms, int calls);
QString ReportFailing(const QString& reason);
QString ReportNotice(const QString& reason);
QString ReportRecovered();
}  // namespace alarmtexts
