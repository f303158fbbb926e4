#pragma once
// What the storage of readings tells the user. While the writer's passes (drains of the waiting
// queue) cannot store their rows, every pass says so in the status bar with the engine's reason and
// the number of readings that wait; once they are stored again, the status bar says that too. A
// failure that lasts longer than kStorageFailureNoticeSeconds also shows one message box (one per
// outage, not per pass). Readings that wait are bounded by kStorageWaitingRowsLimit: past it the
// oldest are dropped, and how many is told. A daily backup file that cannot be written is told once
// per file. The sampler's gaps, a clock set back and readings set aside are told here too.
//
// A write or a connect of the writer that has not come back within kStorageStallSeconds starts an
// outage too, from the moment it began: the sampler's clock (Tick, every second, whatever the writer
// does) then shows how long the database has not answered and how many readings wait, and the
// message box comes when the outage reaches kStorageFailureNoticeSeconds, whether or not a statement
// has come back by then. The recovery line tells how long the readings could not be stored.
//
// The status bar keeps one text for each state of an outage, refreshed every second with the count
// of readings that wait: the database's reason while it refuses the writes (a lock on an SQLite file
// named as such), "not answering" while a write has not come back, and, once writes store the
// readings that waited (the recovery), how many still wait. A write that meets a lock comes back
// within SQLite's busy time-out (kSqliteBusyTimeoutMs), well within kStorageStallSeconds: it never
// counts as not answering. The outage's box names the reason of the state it comes in, and never
// first comes during a recovery.
//
// The status bar text goes to the IStorageReport the program installs (posted to the interface
// thread); message boxes go through the Prompt service, which posts them there as well. Times are
// those of the passes, taken from the program's clock.

#include "acquisition/manager/acquisition_services.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Readings kept for a later pass while the database refuses them: a day of 1,280 channels stored
// every 60 s (1,280 x 1,440).
inline constexpr size_t kStorageWaitingRowsLimit = 1'843'200;
// A failure of the passes that reaches this (seconds) is also told in a message box.
inline constexpr int64_t kStorageFailureNoticeSeconds = 60;
// A write or a connect of the writer that has not come back after this (seconds) is an outage. Above
// twice SQLite's busy time-out and the second by which the sampler's clock may round a write up.
inline constexpr int64_t kStorageStallSeconds = 5;
// While the database is not answering, a write or connect of the writer that fails without an
// answer after waiting this long (seconds) or more is one more time-out of the same silence; one
// that fails sooner was refused (a server that is down), which ends the silence.
inline constexpr int64_t kStorageTimeOutMinSeconds = 1;

// Texts of the status bar and the message boxes.
QString StorageFailingText(const QString& reason, size_t waiting, size_t dropped);
// `seconds`: how long the readings could not be stored (0: less than a second, not said).
QString StorageRecoveredText(size_t stored, size_t dropped, int64_t seconds = 0);
QString StorageNotAnsweringText(int64_t seconds, size_t waiting);
// While the writer stores the readings that waited through an outage.
QString StorageRecoveringText(size_t waiting);
QString StorageFailureNoticeText(int64_t seconds, const QString& reason, size_t waiting);
QString StorageDroppedNoticeText(size_t limit, size_t dropped);
QString BackupFailureText(const QString& path, const QString& reason);
QString StorageSecondsSkippedText(int64_t seconds);
QString StorageWaitingAtShutdownText(size_t rows);
QString StorageClockSetBackText(int64_t seconds);
QString StorageRejectedText(size_t total, const QString& path, const QString& reason);
QString StorageRejectedNoticeText(size_t rows, const QString& reason, const QString& path);
QString StorageRepeatedSecondsText(int64_t seconds, size_t rows, const QString& path);
QString StorageSetAsideAtShutdownText(size_t rows, const QString& path);
QString StorageRejectedFileFailedText(size_t rows, const QString& path, const QString& error);
QString StorageWaitingForConnectText(int seconds);
QString StorageWaitingForDeletionText(size_t rows, int seconds);
inline constexpr const char* kStorageNoticeCaption = "保存数据";
// The reason of the message box while a write or a connect has not come back.
inline constexpr const char* kStorageNoAnswerText = "数据库没有应答";
// The reason when the writer's connection could not be made.
inline constexpr const char* kStorageNoConnectionText = "无法连接数据库";
// The reason given for a reading whose area, device or channel number is unknown.
inline constexpr const char* kStorageUnkeyedText = "库区、设备或通道编号无效, 无法保存到数据库";
// Gaps of the sampler closer together than this (seconds) belong to one outage: one message box.
inline constexpr int64_t kStorageGapQuietSeconds = 600;

class CStorageMonitor {
 public:
  // A pass at `now` that could not store its rows; `waiting` rows wait for the next one, after
  // `dropped` of the oldest were dropped to keep within `limit`. `began`: when the pass began, where
  // an outage that it starts begins (-1: `now`).
  void PassFailed(int64_t now, const QString& reason, size_t waiting, size_t dropped = 0,
                  size_t limit = kStorageWaitingRowsLimit, int64_t began = -1);
  // A pass that stored every row it had (`stored` rows) at `now` (-1: the sampler's last second);
  // ends an outage.
  void PassStored(size_t stored, int64_t now = -1);
  // A write of a pass stored its rows and `waiting` readings still wait: in an outage, the recovery
  // is under way (the status bar counts them down at each Tick; the outage's box no longer first
  // comes).
  void ChunkStored(size_t waiting);
  // `dropped` of the oldest readings were dropped to keep within `limit` while the writer stores.
  void RowsDropped(size_t dropped, size_t limit);
  // The sampler missed `seconds` seconds at `now` (a gap: they have no rows). Told in the status bar
  // every time, in a message box once an outage (gaps less than kStorageGapQuietSeconds apart).
  void SecondsSkipped(int64_t seconds, int64_t now);
  // The clock was found set back by `seconds`: told once in the status bar.
  void ClockSetBack(int64_t seconds);
  // `rows` readings the database refused on their own were set aside into the file `path` (`error`
  // not empty: the file could not be written either); `reason` the database's first. Counted and
  // told in the status bar; one message box an outage of refusals (with its first reason, whatever
  // the reasons that follow), until RefusalsEnded; while that box is open its count is kept up to
  // date.
  void RowsRejected(size_t rows, const QString& reason, const QString& path, const QString& error);
  // A drain wrote readings and the database refused none of them.
  void RefusalsEnded();
  // `rows` readings of seconds sampled again after the clock was set back were set aside into
  // `path`: told in the set-back's status line.
  void RepeatedSecondsSetAside(size_t rows, const QString& path, const QString& error);
  // `rows` readings to set aside could not be written to the rejected-readings file `path`
  // (`error`): they wait in the queue and are tried again. Told in the status bar each time, in a
  // message box once a file; none counts as set aside.
  void RejectedFileFailed(size_t rows, const QString& path, const QString& error);
  // The rejected-readings file took the readings set aside.
  void RejectedFileWritten();
  // Whether the last readings to set aside could not be written; with the file and its error.
  bool RejectedFileFailing() const;
  bool RejectedFileFailure(size_t& rows, QString& path, QString& error) const;
  // Readings set aside since the start (refused and repeated), and the file of the last.
  size_t Rejected() const;
  QString RejectedPath() const;
  int64_t SecondsGivenUp() const;
  // Where the rejected-readings file goes (the daily backup folder; empty: the program's).
  void SetRejectedFolder(const QString& folder);
  QString RejectedFolder() const;
  // The daily backup file `path` could not be written.
  void BackupFailed(const QString& path, const QString& reason);
  bool InOutage() const;
  // The writer begins a write or a connect, and it comes back. `answered`: the database answered it,
  // whatever it said; false for a write that lost its connection or a connect that failed. One that
  // comes back before it counted as not answering was answered; one not answered that took
  // kStorageStallSeconds or more (a time-out) keeps the outage not answering, from its start, until
  // a write is answered.
  void WriteStarted();
  void WriteEnded(bool answered = true);
  // A connect of the writer came back: one that failed is a write not answered; one made says
  // nothing yet of whether the database answers writes (the write after it tells).
  void ConnectEnded(bool made);
  // The sampler's clock: second `now`, with `waiting` readings not yet in the database. Tells a
  // write or connect that has not come back, refreshes the outage's status line and shows its
  // message box when it is due.
  void Tick(int64_t now, size_t waiting);

 private:
  void Show(const QString& text);
  // Shows `text` unless it is the last the monitor showed (a clock the program holds ticks more
  // than once a second).
  void ShowChanged(const QString& text);
  // Starts an outage at `start` unless one runs. The caller holds m_mutex.
  void BeginOutageLocked(int64_t start);
  // The later of `now` and the sampler's last second (`now` -1: the sampler's last second): a pass
  // reports the second it began in, the sampler may have seen later ones meanwhile.
  int64_t LatestSecondLocked(int64_t now) const;
  // Whether the outage is in its "not answering" state at `now`.
  bool NotAnsweringLocked(int64_t now) const;
  // The status bar text of the outage's state at `now` (empty: none to show yet).
  QString OutageStatusLocked(int64_t now, size_t waiting) const;

  mutable std::mutex m_mutex;
  int64_t m_outageStart = 0;  // the first failed pass of the outage; 0 when passes succeed
  bool m_failing = false;
  bool m_noticeShown = false;   // the message box of this outage
  bool m_droppedShown = false;  // the message box of the first rows dropped in this outage
  size_t m_dropped = 0;         // rows dropped in this outage
  size_t m_waiting = 0;
  QString m_reason;             // the database's reason of the outage's last failed pass (empty: none yet)
  int64_t m_noAnswerSince = -1;    // the start of the write the database has not answered since (-1: it answers)
  int64_t m_recoveringSince = -1;  // the sampler's second the outage's first write stored its rows (-1: none yet)
  bool m_writing = false;          // a write or connect of the writer is under way
  std::chrono::steady_clock::time_point m_writeStartedAt;  // when it began, on the real clock
  int64_t m_writeStartSecond = -1;     // the sampler's second it began in (-1: not known yet)
  int64_t m_lastTickAtWriteStart = -1;  // the sampler's last second when it began
  bool m_stalled = false;       // the one under way has not come back within kStorageStallSeconds
  int64_t m_lastTick = -1;      // the sampler's last second
  QSet<QString> m_backupTold;  // backup files whose failure was told
  int64_t m_lastGap = 0;        // when the sampler's last gap was seen
  bool m_gapShown = false;
  int64_t m_gapSeconds = 0;     // seconds given up since the start
  size_t m_rejected = 0;        // readings set aside since the start
  QSet<QString> m_rejectedTold;  // files whose failure was told in a box
  bool m_refusing = false;       // an outage of refusals: told in a box at its start
  size_t m_refusedRows = 0;      // readings set aside in it
  QString m_refusalReason;       // its first reason
  QString m_refusalNotice;       // the text its box shows now (empty: none shown)
  QString m_rejectedPath;
  int64_t m_setBackSeconds = 0;  // the last set-back, and the readings of its repeated seconds
  size_t m_repeatedRows = 0;
  QString m_rejectedFolder;
  std::mutex m_shownMutex;  // taken alone, never with m_mutex, while a text is handed on
  QString m_lastShown;      // the status text shown last
  bool m_fileFailing = false;  // the last write of the rejected-readings file failed
  size_t m_fileFailRows = 0;
  QString m_fileFailPath;
  QString m_fileFailError;
};
