#pragma once
// The services that run beside acquisition and that the driver manager starts and stops with it:
// the warning manager's modem, the upload of readings and the daily backup file. The program
// installs them; without them acquisition runs alone.

#include <QString>

#include <memory>
#include <vector>

class CChannel;

class IWarningControl {
 public:
  virtual ~IWarningControl() = default;
  virtual bool IsModemOpen() = 0;
  // Loads the alarm settings and has the modem's port opened on the warning manager's own thread;
  // returns at once.
  virtual void LoadSettingsAndOpenModem() = 0;
  // Stops the warning worker and closes the modem's port.
  virtual void StopAndCloseModem() = 0;
};

// Profile section "UpLoadSet". The account keys "UpLoadUser", "UpLoadDatabase" and
// "UpLoadPassword" are not edited by the dialog; the password has no built-in value and is never
// shown or logged.
struct DUploadSettings {
  int enabled = 0;
  QString host = QStringLiteral("127.0.0.1");
  int port = 3306;
  int intervalSeconds = 5;
  QString user = QStringLiteral("root");
  QString database = QStringLiteral("orvalis");
  QString password;
};

class IUploadControl {
 public:
  virtual ~IUploadControl() = default;
  virtual bool IsRunning() = 0;
  // `channels`: every channel of the running areas; they stay until the next Stop.
  virtual void Start(const DUploadSettings& settings, const std::vector<CChannel*>& channels) = 0;
  // Ends the upload thread (it closes its own connection).
  virtual void Stop() = 0;
};

// The daily backup file, one per run of the sampler (CStorageSampler), which alone uses it.
class IBackupWriter {
 public:
  virtual ~IBackupWriter() = default;
  virtual bool IsEnabled() = 0;
  virtual void AppendRecord(const QString& deviceName, const QString& channelName, const QString& areaName,
                            const QString& time, float value1, float value2) = 0;
  // Called after each pass's records: what AppendRecord gathered goes to the file.
  virtual void Flush() {}
  virtual void Close() = 0;
  // A file that could not be written since the last call (its path and the reason), once per
  // file; false when there is none.
  virtual bool TakeFailure(QString& /*path*/, QString& /*reason*/) { return false; }
  // The folder of the day files; readings the database refuses for good are written beside them.
  // Empty: the program's backup folder.
  virtual QString GetFolder() { return QString(); }
};

// The status bar text of the storage of readings (its failures, its recovery, a backup file that
// cannot be written). Called on the sampler and writer threads; the program shows it on the interface
// thread.
class IStorageReport {
 public:
  virtual ~IStorageReport() = default;
  virtual void ShowStorageStatus(const QString& text) = 0;
};
