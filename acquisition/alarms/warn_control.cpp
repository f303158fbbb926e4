#include "acquisition/alarms/warn_control.h"

#include "acquisition/alarms/warn_msg_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"
#include "platform/messages.h"
#include "platform/prompt.h"

#include <QCoreApplication>

bool CWarnControl::IsModemOpen() { return korb::singleton<CWarnMsgManager>::Instance()->IsModemOpen(); }

void CWarnControl::LoadSettingsAndOpenModem() {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  // Opened on the manager's own thread: a modem that does not answer never holds the window.
  manager->RequestOpenModem([](const DWarnSettings& s) {
    // Retried at the next area start. Whoever set up numbers to be told of alarms is told that,
    // until then, no SMS or call can go out.
    if (!s.smsOn && !s.callsOn) return;
    bool anyNumber = false;
    for (int n = 0; n < DWarnSettings::kPhoneCount; ++n) {
      if (s.phoneOn[static_cast<size_t>(n)] && !s.phoneNumbers[static_cast<size_t>(n)].trimmed().isEmpty()) {
        anyNumber = true;
      }
    }
    if (!anyNumber) return;
    const QString text = ModemUnavailableText(s.port);
    auto show = [text] { platform::Prompt::Message(text, platform::Prompt::kWarning); };
    // The box is shown on the interface thread; the worker goes on at once.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      platform::PostCall(app, show);
    } else {
      show();
    }
  });
}

QString CWarnControl::ModemUnavailableText(int port) {
  return QStringLiteral("短信猫串口COM%1无法打开, 报警短信和电话不能发出!").arg(port);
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
