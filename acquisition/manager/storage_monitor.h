#pragma once
// What the storage thread tells the user about its passes. While passes cannot store their rows,
// every pass says so in the status bar with the engine's reason and the number of readings that
// wait; once they are stored again, the status bar says that too. A failure that lasts longer than
// kStorageFailureNoticeSeconds also shows one message box (one per outage, not per pass). Readings
// that wait are bounded by kStorageWaitingRowsLimit: past it the oldest are dropped, and how many is
// told. A daily backup file that cannot be written is told once per file.
//
// The status bar text goes to the IStorageReport the program installs (posted to the interface
// thread); message boxes go through the Prompt service, which posts them there as well. Times are
// those of the passes, taken from the program's clock.

#include "acquisition/manager/acquisition_services.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <mutex>

// Readings kept for a later pass while the database refuses them: a day of 1,280 channels stored
// every 60 s (1,280 x 1,440).
inline constexpr size_t kStorageWaitingRowsLimit = 1'843'200;
// A failure of the passes that lasts longer than this (seconds) is also told in a message box.
inline constexpr int64_t kStorageFailureNoticeSeconds = 60;

// Texts of the status bar and the message boxes.
QString StorageFailingText(const QString& reason, size_t waiting, size_t dropped);
QString StorageRecoveredText(size_t stored, size_t dropped);
QString StorageFailureNoticeText(int64_t seconds, const QString& reason, size_t waiting);
QString StorageDroppedNoticeText(size_t limit, size_t dropped);
QString BackupFailureText(const QString& path, const QString& reason);
QString StorageSecondsSkippedText(int64_t seconds);
QString StorageWaitingAtShutdownText(size_t rows);
inline constexpr const char* kStorageNoticeCaption = "保存数据";
// The reason when the storage thread's connection could not be made.
inline constexpr const char* kStorageNoConnectionText = "无法连接数据库";

class CStorageMonitor {
 public:
  // A pass at `now` that could not store its rows; `waiting` rows wait for the next one, after
  // `dropped` of the oldest were dropped to keep within `limit`. `began`: when the pass began, where
  // an outage that it starts begins (-1: `now`).
  void PassFailed(int64_t now, const QString& reason, size_t waiting, size_t dropped = 0,
                  size_t limit = kStorageWaitingRowsLimit, int64_t began = -1);
  // A pass that stored every row it had (`stored` rows); ends an outage.
  void PassStored(size_t stored);
  // The passes' schedule gave up `seconds` seconds (CStorageSchedule::kCatchUpSeconds): they have no
  // rows. Told in the status bar and a message box.
  void SecondsSkipped(int64_t seconds);
  // The daily backup file `path` could not be written.
  void BackupFailed(const QString& path, const QString& reason);
  bool InOutage() const;

 private:
  static void Show(const QString& text);

  mutable std::mutex m_mutex;
  int64_t m_outageStart = 0;  // the first failed pass of the outage; 0 when passes succeed
  bool m_failing = false;
  bool m_noticeShown = false;   // the message box of this outage
  bool m_droppedShown = false;  // the message box of the first rows dropped in this outage
  size_t m_dropped = 0;         // rows dropped in this outage
  size_t m_waiting = 0;
  QString m_reason;
  QSet<QString> m_backupTold;  // backup files whose failure was told
};
