// The warning manager's dialogue with the GSM modem: the relay commands, SMS and calls, their
// replies and the log lines of failed steps. The caller of each ...Locked function holds
// m_portMutex.

#include "acquisition/alarms/alarm_outage.h"
#include "acquisition/alarms/modem_reply.h"
#include "acquisition/alarms/warn_msg_manager.h"
#include "core/korb/helpers.h"
#include "platform/number_format.h"
#include "platform/serial/serial_errors.h"

#include "platform/messages.h"
#include "platform/prompt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace se = platform::serial_error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the user is told of the modem and the relay

void CWarnMsgManager::ScheduleProbe() {
  const DWarnTiming timing = GetTiming();
  const int interval = m_portLost.load() ? timing.portWatchMs : timing.probeIntervalMs;
  m_nextProbe.store(Clock::now() + std::chrono::milliseconds(std::max(0, interval)));
}

bool CWarnMsgManager::ProbeDue() const { return Clock::now() >= m_nextProbe.load(); }

void CWarnMsgManager::ModemStepFailed(const QString& reason, bool noReply) {
  const DWarnSettings s = GetSettings();
  if (!s.smsOn) return;  // calls only follow an SMS; the relay tells its own failures
  m_modemSilent.store(noReply);
  if (noReply) ScheduleProbe();
  m_smsOutage.Failed(alarmtexts::SmsFailing(s.port, reason), alarmtexts::SmsNotice(s.port, reason));
}

void CWarnMsgManager::ModemAnswered() {
  // A modem that answers again ends an outage of no answers; one that refused SMS ends its outage
  // only with an SMS it confirms.
  if (m_modemSilent.exchange(false)) m_smsOutage.Recovered(alarmtexts::SmsRecovered(GetSettings().port));
}

void CWarnMsgManager::SmsConfirmed() {
  m_modemSilent.store(false);
  m_smsOutage.Recovered(alarmtexts::SmsRecovered(GetSettings().port));
}

void CWarnMsgManager::ModemStep(const QString& step, Reply reply, const std::string& answer, int timeoutMs) {
  switch (reply) {
    case Reply::kOk:
    case Reply::kPrompt:
      ModemAnswered();
      break;
    case Reply::kError:
      ModemStepFailed(alarmtexts::ModemRefused(step, QString::fromStdString(answer)), false);
      break;
    case Reply::kTimeout:
      ModemStepFailed(alarmtexts::ModemNoReply(step, timeoutMs), true);
      break;
    case Reply::kStopped:
      break;
  }
}

void CWarnMsgManager::ModemNotWritten(const QString& step) {
  if (m_portLost.load()) return;  // the loss of the port was told
  ModemStepFailed(alarmtexts::ModemNotWritten(step, QString::fromLocal8Bit(m_writeError)), true);
}

void CWarnMsgManager::RelayFailed(const QString& reason, bool unconfirmed) {
  const DWarnSettings s = GetSettings();
  if (!s.relayOn) return;  // the relay is not used (the command of the port's opening)
  if (unconfirmed) {
    m_relayUnsure.store(true);
    ScheduleProbe();
  }
  m_relayOutage.Failed(alarmtexts::RelayFailing(s.port, reason), alarmtexts::RelayNotice(s.port, reason));
}

void CWarnMsgManager::RelayAnswered() {
  m_relayOutage.Recovered(alarmtexts::RelayRecovered(GetSettings().port));
  ModemAnswered();
}

// ---------------------------------------------------------------------------------------------
// The modem's port: opening, a lost port and its return

long CWarnMsgManager::OpenLineLocked(const DWarnSettings& s) {
  long result = m_port.Open(s.port, 0, 0);
  if (result == se::kSuccess) {
    result = s.baud > 0 ? m_port.Setup(static_cast<unsigned long>(s.baud), 8, CSerial::kParityNone, CSerial::kStopOne)
                        : se::kInvalidParameter;
    if (result != se::kSuccess) {
      const int error = m_port.GetLastSystemError();
      m_port.Close();
      m_writeError = CSerial::SystemErrorText(error);
      return result;
    }
    m_port.SetThreadMessage(&m_modemNotices, platform::WM_MODEM_DATA, 0, true);
    return result;
  }
  m_writeError = m_port.GetLastErrorText();
  return result;
}

void CWarnMsgManager::GreetModemLocked() {
  // Many modems start in PDU mode, in which they refuse every AT+CMGS of ours.
  const bool answered = SelectTextModeLocked();
  const int port = GetSettings().port;
  // A run whose modem answers clears what the last run's outage left in the status bar.
  if (answered && m_smsLineStale.exchange(false) && !m_smsOutage.InOutage()) {
    platform::Prompt::Status(alarmtexts::SmsRecovered(port));
  }
  // A relay left on (by an earlier run, or before the port was lost) is always switched off at
  // opening.
  m_relayState = 1;
  RelayOffLocked();
  if (!m_relayUnsure.load() && m_relayLineStale.exchange(false) && !m_relayOutage.InOutage()) {
    platform::Prompt::Status(alarmtexts::RelayRecovered(port));
  }
}

void CWarnMsgManager::CheckLineLocked() {
  if (m_portLost.load() || !m_port.IsOpen()) return;
  if (m_port.CheckHungUp()) {
    PortLostLocked(QString::fromLocal8Bit(m_port.GetHangUpText()));
  } else if (!m_port.IsPathCurrent()) {
    const std::string path = m_port.GetPath();
    struct stat st {};
    const QString reason = ::stat(path.c_str(), &st) != 0
                               ? QString::fromLocal8Bit(path + ": " + CSerial::SystemErrorText(errno))
                               : QStringLiteral("%1 已是另一个设备").arg(QString::fromLocal8Bit(path));
    PortLostLocked(reason);
  }
}

void CWarnMsgManager::PortLostLocked(const QString& reason) {
  const DWarnSettings s = GetSettings();
  const std::string path = m_port.GetPath();
  m_port.SetThreadMessage(nullptr, 0, 0, false);
  m_port.Close();
  m_textMode = false;
  // The relay of a modem that comes back is switched again.
  m_relayState = 0;
  Log("the modem's port COM%d (%s) is lost: %s; SMS and calls wait until it opens again", s.port, path.c_str(),
      reason.toLocal8Bit().constData());
  const QString text = alarmtexts::ModemPortLost(reason);
  if (s.smsOn) {
    // The watch of a modem that does not answer: its answer after the return ends the outage.
    m_modemSilent.store(true);
    m_smsOutage.Failed(alarmtexts::SmsFailing(s.port, text), alarmtexts::SmsNotice(s.port, text));
  }
  if (s.relayOn) {
    m_relayUnsure.store(true);
    m_relayOutage.Failed(alarmtexts::RelayFailing(s.port, text), alarmtexts::RelayNotice(s.port, text));
  }
  // Told before it shows: whoever sees the port lost sees the outage too.
  m_portLost.store(true);
  ScheduleProbe();
}

void CWarnMsgManager::WatchMissingPortLocked(const QString& reason) {
  const DWarnSettings s = GetSettings();
  m_textMode = false;
  m_relayState = 0;
  const QString text = alarmtexts::ModemPortMissing(reason);
  if (s.smsOn) {
    // The start-up box (the caller's ModemFailed) tells it; the modem's answer ends the outage.
    m_modemSilent.store(true);
    m_smsOutage.FailedWithoutBox(alarmtexts::SmsFailing(s.port, text));
  }
  if (s.relayOn) {
    m_relayUnsure.store(true);
    m_relayOutage.Failed(alarmtexts::RelayFailing(s.port, text), alarmtexts::RelayNotice(s.port, text));
  }
  // Lost before it counts as in use: SMS queued from now on wait for the port.
  m_portLost.store(true);
  m_portOpen.store(true);
  ScheduleProbe();
}

bool CWarnMsgManager::ReopenLostPortLocked() {
  if (!m_portLost.load()) return m_port.IsOpen();
  const DWarnSettings s = GetSettings();
  if (OpenLineLocked(s) != se::kSuccess) {
    ScheduleProbe();
    return false;
  }
  m_portLost.store(false);
  Log("the modem's port COM%d (%s) is open again", s.port, m_port.GetPath().c_str());
  GreetModemLocked();
  // A modem still starting up is asked again at the probes of a silent modem.
  if (Probing()) ScheduleProbe();
  return true;
}

void CWarnMsgManager::ProbeModemLocked() {
  if (!m_port.IsOpen() || !m_modemSilent.load()) return;
  // AT+CMGF=1 asks for an answer and leaves the modem ready for the next SMS.
  SelectTextModeLocked();
}

// ---------------------------------------------------------------------------------------------
// The relay

void CWarnMsgManager::UpdateRelay(const DWarnSettings& settings, bool dayEnabled, bool probeDue) {
  const bool wanted =
      settings.relayOn && dayEnabled && (!m_level1Set.empty() || !m_level2Set.empty() || !m_offlineSet.empty());
  std::lock_guard portGuard(m_portMutex);
  if (!m_port.IsOpen()) return;
  // A command the modem did not confirm is sent again, for the state wanted now, once a probe is due.
  if (m_relayUnsure.load()) {
    if (probeDue) SwitchRelayLocked(wanted);
    return;
  }
  if (!wanted) {
    RelayOffLocked();
  } else if (m_relayState == 0) {
    SwitchRelayLocked(true);
  }
}

void CWarnMsgManager::RelayOffLocked() {
  if ((m_relayState != 1 && !m_relayUnsure.load()) || !m_port.IsOpen()) return;
  SwitchRelayLocked(false);
}

void CWarnMsgManager::SwitchRelayLocked(bool on) {
  const DWarnTiming timing = GetTiming();
  const char* step = on ? "AT+EGPIO=68,1" : "AT+EGPIO=68,0";
  const QString stepText = QString::fromLatin1(step);
  // Only the receive side: purging the transmit side could drop a command still on its way.
  PurgeReceiveLocked();
  const QByteArray command = on ? QByteArray(kRelayOnCommand, sizeof kRelayOnCommand - 1)
                                : QByteArray(kRelayOffCommand, sizeof kRelayOffCommand - 1);
  if (!WriteLocked(command)) {
    Log(on ? "the relay could not be switched on: the modem did not take the command (%s)"
           : "the relay could not be switched off: the modem did not take the command (%s)",
        m_writeError.c_str());
    // A lost port was told as such; the relay is switched again once it is back.
    if (!m_portLost.load()) {
      RelayFailed(alarmtexts::ModemNotWritten(stepText, QString::fromLocal8Bit(m_writeError)), false);
    }
    return;
  }
  const Clock::time_point written = Clock::now();
  m_relayState = on ? 1 : 0;
  m_relayPublished.store(on);
  // The modem's answer comes within the pause that follows every relay command.
  std::string answer;
  const Reply reply = WaitReplyLocked(false, timing.relayReplyTimeoutMs, &answer);
  switch (reply) {
    case Reply::kOk:
    case Reply::kPrompt:
      m_relayUnsure.store(false);
      RelayAnswered();
      break;
    case Reply::kError:
      LogStep("relay", step, DescribeReply(reply, answer, timing.relayReplyTimeoutMs));
      RelayFailed(alarmtexts::ModemRefused(stepText, QString::fromStdString(answer)), true);
      break;
    case Reply::kTimeout:
      LogStep("relay", step, DescribeReply(reply, answer, timing.relayReplyTimeoutMs));
      RelayFailed(alarmtexts::ModemNoReply(stepText, timing.relayReplyTimeoutMs), true);
      break;
    case Reply::kStopped:
      return;
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - written).count();
  Pause(timing.relayPauseMs - static_cast<int>(std::min<int64_t>(spent, timing.relayPauseMs)));
}

// ---------------------------------------------------------------------------------------------
// The modem dialogue

bool CWarnMsgManager::SendSms(const QString& number, const QString& text) {
  if (number.isEmpty() || text.isEmpty()) return true;
  const DWarnTiming timing = GetTiming();
  const std::string who = MaskedNumber(number);
  std::lock_guard portGuard(m_portMutex);
  if (m_portLost.load()) return false;
  if (!m_port.IsOpen()) {
    Log("SMS to %s not sent: the modem's port is not open", who.c_str());
    return true;
  }
  const bool sent = SendMessageLocked(WideToAnsi(number), who, text, timing);
  // Lost on the way: the modem did not take it, the modem that comes back sends it.
  return sent || !m_portLost.load();
}

void CWarnMsgManager::PlaceCall(const QString& number) {
  if (number.isEmpty() || m_stop.load()) return;
  const DWarnTiming timing = GetTiming();
  const std::string who = MaskedNumber(number);
  std::lock_guard portGuard(m_portMutex);
  if (!m_port.IsOpen() && !m_portLost.load()) {
    Log("call to %s not placed: the modem's port is not open", who.c_str());
    return;
  }
  if (!m_portLost.load()) PlaceCallLocked(WideToAnsi(number), who, timing);
  // A call the lost port did not place waits for its return, first in line.
  if (m_portLost.load() && std::find(m_calls.begin(), m_calls.end(), number) == m_calls.end()) {
    m_calls.push_front(number);
  }
}

bool CWarnMsgManager::SendMessageLocked(const QByteArray& phone, const std::string& who, const QString& text,
                                        const DWarnTiming& timing) {
  const std::string subject = "SMS to " + who;
  // A modem that has not confirmed the text mode (or was reset into PDU mode since) is asked again.
  if (!m_textMode) SelectTextModeLocked();

  const QByteArray command = QByteArrayLiteral("AT+CMGS=\"") + phone + QByteArrayLiteral("\"\r\n");
  PurgeReceiveLocked();
  if (!WriteLocked(command)) {
    LogStep(subject, "AT+CMGS", NotWritten());
    ModemNotWritten(QStringLiteral("AT+CMGS"));
    return false;
  }
  std::string answer;
  Reply reply = WaitReplyLocked(true, timing.promptTimeoutMs, &answer, phone);
  ModemStep(QStringLiteral("AT+CMGS"), reply, answer, timing.promptTimeoutMs);
  if (reply != Reply::kPrompt) {
    if (reply == Reply::kError) {
      m_textMode = false;  // perhaps reset into PDU mode: the next message selects text mode again
    } else {
      CancelTextEntryLocked(timing.promptTimeoutMs);
    }
    if (reply != Reply::kStopped) LogStep(subject, "AT+CMGS", DescribeReply(reply, answer, timing.promptTimeoutMs));
    return false;
  }

  QByteArray body = WideToAnsi(text);
  body.append(kCtrlZ);
  PurgeReceiveLocked();
  if (!WriteLocked(body)) {
    const std::string failure = NotWritten();
    CancelTextEntryLocked(timing.promptTimeoutMs);
    LogStep(subject, "message text", failure);
    ModemNotWritten(QStringLiteral("短信内容"));
    return false;
  }
  reply = WaitReplyLocked(false, timing.sendTimeoutMs, &answer, phone);
  if (reply == Reply::kOk) {
    SmsConfirmed();
    return true;
  }
  ModemStep(QStringLiteral("短信内容"), reply, answer, timing.sendTimeoutMs);
  if (reply != Reply::kStopped) LogStep(subject, "message text", DescribeReply(reply, answer, timing.sendTimeoutMs));
  return false;
}

void CWarnMsgManager::PlaceCallLocked(const QByteArray& phone, const std::string& who, const DWarnTiming& timing) {
  const std::string subject = "call to " + who;
  const QByteArray command = QByteArrayLiteral("ATD") + phone + QByteArrayLiteral(";\r\n");
  PurgeReceiveLocked();
  if (!WriteLocked(command)) {
    LogStep(subject, "ATD", NotWritten());
    ModemNotWritten(QStringLiteral("ATD"));
    return;
  }
  m_callActive = true;
  m_callWho = who;
  m_callPublished.store(true);
  m_callEnds = Clock::now() + std::chrono::milliseconds(std::max(0, timing.callRingMs));
  std::string answer;
  const Reply reply = WaitReplyLocked(false, timing.callReplyTimeoutMs, &answer, phone);
  // Some modems answer a voice call's ATD only once the call is taken or ends: no answer within
  // the time is no sign of a dead modem (the SMS before it has just had its answers).
  if (reply != Reply::kTimeout) ModemStep(QStringLiteral("ATD"), reply, answer, timing.callReplyTimeoutMs);
  if (reply == Reply::kError) {
    LogStep(subject, "ATD", DescribeReply(reply, answer, timing.callReplyTimeoutMs));
    m_callActive = false;
    m_callPublished.store(false);
  } else if (reply == Reply::kTimeout) {
    // The call may ring all the same: it is hung up after its ring time.
    LogStep(subject, "ATD", DescribeReply(reply, answer, timing.callReplyTimeoutMs));
  }
}

void CWarnMsgManager::CancelTextEntryLocked(int timeoutMs) {
  // Leaves the text entry the modem may still open, so later commands are not taken as text, and
  // gives the modem its time to answer before the next command.
  if (WriteLocked(QByteArray(1, kEscape)) && !m_stop.load()) WaitReplyLocked(false, timeoutMs);
}

bool CWarnMsgManager::SelectTextModeLocked() {
  m_textMode = false;
  const int timeout = GetTiming().textModeTimeoutMs;
  PurgeReceiveLocked();
  if (!WriteLocked(QByteArrayLiteral("AT+CMGF=1\r\n"))) {
    LogStep("modem", "AT+CMGF=1", NotWritten());
    ModemNotWritten(QStringLiteral("AT+CMGF=1"));
    return false;
  }
  std::string answer;
  const Reply reply = WaitReplyLocked(false, timeout, &answer);
  ModemStep(QStringLiteral("AT+CMGF=1"), reply, answer, timeout);
  if (reply == Reply::kOk) {
    m_textMode = true;
  } else if (reply != Reply::kStopped) {
    LogStep("modem", "AT+CMGF=1", DescribeReply(reply, answer, timeout));
  }
  return m_textMode;
}

void CWarnMsgManager::HangUpLocked() {
  if (!m_callActive) return;
  m_callActive = false;
  m_callPublished.store(false);
  if (!m_port.IsOpen()) return;
  const std::string subject = "hang-up of the call to " + m_callWho;
  PurgeReceiveLocked();
  if (!WriteLocked(QByteArrayLiteral("ATH\r\n"))) {
    LogStep(subject, "ATH", NotWritten());
    ModemNotWritten(QStringLiteral("ATH"));
    return;
  }
  const int timeout = GetTiming().hangUpTimeoutMs;
  std::string answer;
  const Reply reply = WaitReplyLocked(false, timeout, &answer);
  ModemStep(QStringLiteral("ATH"), reply, answer, timeout);
  if (reply == Reply::kError || reply == Reply::kTimeout) {
    LogStep(subject, "ATH", DescribeReply(reply, answer, timeout));
  }
}

std::string CWarnMsgManager::DescribeReply(Reply reply, const std::string& answer, int timeoutMs) {
  switch (reply) {
    case Reply::kTimeout:
      return answer.empty() ? platform::Format("none within %d ms", timeoutMs)
                            : platform::Format("none within %d ms (last line \"%s\")", timeoutMs, answer.c_str());
    case Reply::kStopped:
      return "none (stopping)";
    default:
      return "\"" + answer + "\"";
  }
}

std::string CWarnMsgManager::NotWritten() const { return "not written (" + m_writeError + ")"; }

void CWarnMsgManager::LogStep(const std::string& subject, const char* step, const std::string& reply) {
  Log("%s: step %s failed, reply %s", subject.c_str(), step, reply.c_str());
}

void CWarnMsgManager::PurgeReceiveLocked() {
  platform::SerialMessage stale;
  while (m_modemNotices.Wait(&stale, std::chrono::milliseconds(0))) {
  }
  m_port.PurgeRead();
}

bool CWarnMsgManager::WriteLocked(const QByteArray& bytes) {
  if (!m_port.IsOpen()) {
    m_writeError = CSerial::SystemErrorText(EBADF);
    return false;
  }
  unsigned long written = 0;
  const int timeout = std::max(1, GetTiming().writeTimeoutMs);
  if (m_port.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()), &written,
                   static_cast<unsigned long>(timeout)) == se::kSuccess &&
      written == static_cast<unsigned long>(bytes.size())) {
    return true;
  }
  m_writeError = m_port.GetLastErrorText();
  if (m_writeError.empty()) m_writeError = CSerial::SystemErrorText(EIO);
  // A write that fails on a hung-up line, or on a port whose path is gone: the modem was unplugged.
  CheckLineLocked();
  return false;
}

CWarnMsgManager::Reply CWarnMsgManager::WaitReplyLocked(bool wantPrompt, int timeoutMs, std::string* answer,
                                                        const QByteArray& phone) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  CModemReplyReader reader(wantPrompt);
  const std::string masked = phone.isEmpty() ? std::string() : MaskedNumber(QString::fromLatin1(phone));
  const auto result = [&](Reply reply, const std::string& line) {
    if (answer) *answer = ModemLogText(line, phone, masked);
    return reply;
  };
  for (;;) {
    std::string chunk;
    unsigned long waiting = 0;
    if (m_port.GetInputCount(&waiting) == se::kSuccess && waiting > 0) {
      chunk.assign(waiting, '\0');
      unsigned long got = 0;
      m_port.Read(chunk.data(), chunk.size(), &got, 100);
      chunk.resize(got);
    }
    std::string line;
    switch (reader.Feed(chunk.data(), chunk.size(), &line)) {
      case CModemReplyReader::Result::kError:
        return result(Reply::kError, line);
      case CModemReplyReader::Result::kOk:
        return result(Reply::kOk, line);
      case CModemReplyReader::Result::kPrompt:
        return result(Reply::kPrompt, line);
      case CModemReplyReader::Result::kNone:
        break;
    }
    if (m_stop.load()) return result(Reply::kStopped, std::string());
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return result(Reply::kTimeout, reader.LastText());
    const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    platform::SerialMessage notice;
    m_modemNotices.Wait(&notice, std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                     std::chrono::milliseconds(1));
  }
}

bool CWarnMsgManager::Pause(int milliseconds) {
  if (milliseconds <= 0) return !m_stop.load();
  return !m_stopEvent.Wait(milliseconds);
}
