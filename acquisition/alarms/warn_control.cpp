#include "acquisition/alarms/warn_control.h"

#include "acquisition/alarms/warn_msg_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"
#include "platform/prompt.h"

bool CWarnControl::IsModemOpen() { return korb::singleton<CWarnMsgManager>::Instance()->IsModemOpen(); }

namespace {

// A modem port that was needed and could not be opened: whoever set up numbers to be told of
// alarms is told that their SMS and calls wait until the modem is there (the manager looks for its
// port and sends them once it answers).
void TellModemUnavailable(const DWarnSettings& s) {
  if (!s.smsOn && !s.callsOn) return;
  bool anyNumber = false;
  for (int n = 0; n < DWarnSettings::kPhoneCount; ++n) {
    if (s.phoneOn[static_cast<size_t>(n)] && !s.phoneNumbers[static_cast<size_t>(n)].trimmed().isEmpty()) {
      anyNumber = true;
    }
  }
  if (!anyNumber) return;
  const QString text = CWarnControl::ModemUnavailableText(s.port);
  platform::Prompt::Status(text);
  // Shown on the interface thread; the worker goes on at once.
  platform::Prompt::Notify(text, platform::Prompt::kWarning, QString::fromUtf8(alarmtexts::kSmsCaption));
}

}  // namespace

void CWarnControl::LoadSettingsAndOpenModem() {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  // Opened on the manager's own thread: a modem that does not answer never holds the window.
  manager->RequestOpenModem(TellModemUnavailable);
}

void ApplyWarnSettings() { korb::singleton<CWarnMsgManager>::Instance()->ApplySettings(TellModemUnavailable); }

void ApplyRepairSettings() { korb::singleton<CWarnMsgManager>::Instance()->ApplyRepairSettings(); }

QString CWarnControl::ModemUnavailableText(int port) {
  return QStringLiteral("短信猫串口COM%1无法打开! 报警短信和电话会等待, 短信猫接上后自动打开串口并发出。").arg(port);
}

void CWarnControl::StopAndCloseModem() {
  // Nothing to stop while the manager was never created.
  if (korb::singleton<CWarnMsgManager>::Exists()) korb::singleton<CWarnMsgManager>::Instance()->Stop();
}

void InstallWarningControl(bool install) {
  static CWarnControl control;
  CDriveManager::SetWarningControl(install ? &control : nullptr);
}

namespace {
CWarnMsgManager* Manager() { return korb::singleton<CWarnMsgManager>::Instance(); }
}  // namespace

void CWarnAlarmSink::QueueAlarmChange(const DAlarmChange& change) { Manager()->QueueAlarmChange(change); }
void CWarnAlarmSink::QueueRepairReports(const QStringList& lines) { Manager()->QueueRepairReports(lines); }
void CWarnAlarmSink::QueueSms(const QStringList& texts) { Manager()->QueueSms(texts); }
void CWarnAlarmSink::QueueClearAll(const std::vector<CChannel*>& channels) { Manager()->QueueClearAll(channels); }
int CWarnAlarmSink::GetMessageFirstDelay() { return Manager()->GetMsgWarnDelay(); }
int CWarnAlarmSink::GetMessageRepeatDelay() { return Manager()->GetNoteTime(); }
int CWarnAlarmSink::GetRepairDelay() { return Manager()->GetRepairInterval(); }

void InstallWarningServices(bool install) {
  static CWarnAlarmSink sink;
  InstallWarningControl(install);
  CAcquisitionController::SetAlarmSink(install ? &sink : nullptr);
}
