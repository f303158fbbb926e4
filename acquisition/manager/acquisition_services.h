#pragma once
// The services that run beside acquisition and that the driver manager starts and stops with it:
// the warning manager's modem, the upload of readings and the daily backup file. The program
// installs them; without them acquisition runs alone.

#include <QString>

#include <memory>

class IWarningControl {
 public:
  virtual ~IWarningControl() = default;
  virtual bool IsModemOpen() = 0;
  // Loads the alarm settings and opens the modem's port.
  virtual void LoadSettingsAndOpenModem() = 0;
  // Stops the warning worker and closes the modem's port.
  virtual void StopAndCloseModem() = 0;
};

struct DUploadSettings {
  int enabled = 0;
  QString host;
  int port = 0;
  int intervalSeconds = 5;
};

class IUploadControl {
 public:
  virtual ~IUploadControl() = default;
  virtual bool IsRunning() = 0;
  virtual void Start(const DUploadSettings& settings) = 0;
  // Ends the upload thread (it closes its own connection).
  virtual void Stop() = 0;
};

// The daily backup file, one per run of the storage thread.
class IBackupWriter {
 public:
  virtual ~IBackupWriter() = default;
  virtual bool IsEnabled() = 0;
  virtual void AppendRecord(const QString& deviceName, const QString& channelName, const QString& areaName,
                            const QString& time, float value1, float value2) = 0;
  virtual void Close() = 0;
};
