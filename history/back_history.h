#pragma once
// The daily backup: every reading the storage thread stores also goes, as one row, into an
// enciphered history file per calendar day ("%Y-%m-%d.qvd" in the backup folder), when the reading's
// time of day lies inside the daily window. One object per run of the storage thread, which alone
// uses it.
//
// Settings, profile section "ConnectSet": BackupPath (the program's "Backup" folder),
// BackupStartTime and BackupEndTime ("%d:%d:%d", default 00:00:00 and 23:59:59) and IsEnableBackup
// (default 1); read when the object is made.
//
// A write that fails costs that record: the file is closed, the failure is told once per file (to
// standard error, and to the storage thread, which tells the user), and the next record opens the
// file again (cutting a broken tail first).

#include "acquisition/manager/acquisition_services.h"
#include "history/kel_qvd_file.h"

#include <QDate>
#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace platform {
class Profile;
}

class CBackHistory : public IBackupWriter {
 public:
  // The settings of the program's profile and its default backup folder.
  CBackHistory();
  // The settings of `profile` (used while the object lives), with `defaultFolder` as the fallback.
  CBackHistory(platform::Profile& profile, const QString& defaultFolder);
  ~CBackHistory() override;

  bool IsEnabled() override { return m_enabled != 0; }
  void AppendRecord(const QString& deviceName, const QString& channelName, const QString& areaName,
                    const QString& time, float value1, float value2) override;
  // Writes out the records of the pass.
  void Flush() override;
  void Close() override { CloseFile(); }
  bool TakeFailure(QString& path, QString& reason) override;
  QString GetFolder() override { return m_folder; }

  void CloseFile();
  bool IsSameDay(int64_t time) const;
  bool IsInBackupWindow(int64_t time) const;

  const QString& Folder() const { return m_folder; }
  // The day file's path for a time.
  QString FilePath(int64_t time) const;

  static constexpr int kDefaultStart = 0;              // seconds of the day
  static constexpr int kDefaultEnd = 23 * 3600 + 59 * 60 + 59;
  // "%d:%d:%d" into seconds of the day; `fallback` when it does not parse.
  static int ParseTimeOfDay(const QString& text, int fallback);

 private:
  void LoadSettings();
  bool OpenDayFile(int64_t now);
  void ReportOnce(const QString& path, const QString& what);

  platform::Profile& m_profile;
  QString m_defaultFolder;
  int m_enabled = 1;
  QString m_folder;
  int m_start = kDefaultStart;
  int m_end = kDefaultEnd;
  struct LocalStamp {
    bool valid = false;
    int64_t time = 0;
    QDate date;
    int secondOfDay = 0;
  };
  // The local date and second of the day of a time (the last one asked is kept).
  const LocalStamp& Stamp(int64_t time) const;

  int64_t m_day = 0;  // a time on the day of the open file; 0 when none
  QDate m_dayDate;    // its local date
  mutable LocalStamp m_stamp;
  CKelQvdFile m_file;
  QSet<QString> m_reported;  // files whose failure was told already
  std::vector<std::pair<QString, QString>> m_failures;  // told, not taken yet: path, reason
};
