#pragma once
// The warning manager behind the driver manager's warning control: an area start loads the alarm
// settings and opens the modem (which also starts the warning worker) while the modem is not open;
// the stop of the last area, and the shut-down, stop the manager.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/manager/acquisition_services.h"

class CWarnControl : public IWarningControl {
 public:
  bool IsModemOpen() override;
  void LoadSettingsAndOpenModem() override;
  void StopAndCloseModem() override;
  // What the user is told when the modem's port cannot be opened while phone numbers are set up:
  // their alarms wait for the modem.
  static QString ModemUnavailableText(int port);
};

// After the alarm settings dialog's OK: the warning manager reads the settings and they hold at
// once, the modem's port opened or closed as they need it while acquisition runs.
void ApplyWarnSettings();
// After the repair settings dialog's OK: the next repair report uses the new address and interval.
void ApplyRepairSettings();

// Installs one CWarnControl with CDriveManager::SetWarningControl; false removes it again.
void InstallWarningControl(bool install = true);

// The warning manager as the layout pages' alarm sink: alarm changes, SMS texts, repair lines,
// the clear-all of a stopping page, and the delays of the alarm timers.
class CWarnAlarmSink : public IAlarmSink {
 public:
  void QueueAlarmChange(const DAlarmChange& change) override;
  void QueueRepairReports(const QStringList& lines) override;
  void QueueSms(const QStringList& texts) override;
  void QueueClearAll(const std::vector<CChannel*>& channels) override;
  int GetMessageFirstDelay() override;
  int GetMessageRepeatDelay() override;
  int GetRepairDelay() override;
};

// Installs the warning control with the driver manager and the alarm sink with the layout pages'
// acquisition; false removes both again.
void InstallWarningServices(bool install = true);
