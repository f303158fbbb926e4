#include "acquisition/alarms/warn_control.h"

#include "acquisition/alarms/warn_msg_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"

bool CWarnControl::IsModemOpen() { return korb::singleton<CWarnMsgManager>::Instance()->IsModemOpen(); }

void CWarnControl::LoadSettingsAndOpenModem() {
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  manager->LoadWarnSettings();
  manager->OpenModem();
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
