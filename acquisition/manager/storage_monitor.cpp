#include "acquisition/manager/storage_monitor.h"

#include "acquisition/manager/drive_manager.h"
#include "core/storage/sqlite_db.h"
#include "platform/prompt.h"

#include <QDir>

#include <algorithm>

#include <vector>

using platform::Prompt;

// A write of the writer meets SQLite's lock at most twice (its chunk's transaction, and the same
// readings again one by one); the sampler's clock may round its start down by a second. It must
// come back with the lock's reason before it could count as not answering.
static_assert(2 * kSqliteBusyTimeoutMs + 1000 < kStorageStallSeconds * 1000,
              "SQLite's busy time-out races the storage stall threshold");

QString StorageFailingText(const QString& reason, size_t waiting, size_t dropped) {
  QString text = QStringLiteral("历史数据无法保存到数据库: %1; %2 条数据等待保存").arg(reason).arg(waiting);
  if (dropped) text += QStringLiteral(", 已丢弃最早的 %1 条").arg(dropped);
  return text;
}

QString StorageRecoveredText(size_t stored, size_t dropped, int64_t seconds) {
  QString text = seconds > 0 ? QStringLiteral("历史数据已恢复保存 (%1 秒无法保存), %2 条等待的数据已保存").arg(seconds).arg(stored)
                             : QStringLiteral("历史数据已恢复保存, %1 条等待的数据已保存").arg(stored);
  if (dropped) text += QStringLiteral(" (丢弃了最早的 %1 条)").arg(dropped);
  return text;
}

QString StorageNotAnsweringText(int64_t seconds, size_t waiting) {
  return QStringLiteral("数据库 %1 秒没有应答, %2 条数据等待保存").arg(seconds).arg(waiting);
}

QString StorageRecoveringText(size_t waiting) {
  return QStringLiteral("正在把等待的 %1 条历史数据保存到数据库...").arg(waiting);
}

QString StorageFailureNoticeText(int64_t seconds, const QString& reason, size_t waiting) {
  return QStringLiteral("已有 %1 秒无法把历史数据保存到数据库:\n%2\n\n%3 条数据等待保存, 数据库恢复后自动保存。")
      .arg(seconds)
      .arg(reason)
      .arg(waiting);
}

QString StorageDroppedNoticeText(size_t limit, size_t dropped) {
  return QStringLiteral("等待保存的历史数据已达上限 %1 条, 最早的 %2 条已被丢弃!").arg(limit).arg(dropped);
}

QString BackupFailureText(const QString& path, const QString& reason) {
  return QStringLiteral("每日备份文件无法写入: %1\n%2").arg(QDir::toNativeSeparators(path), reason);
}

QString StorageSecondsSkippedText(int64_t seconds) {
  return QStringLiteral("历史数据保存被阻塞或系统时钟跳变, %1 秒的数据未保存!").arg(seconds);
}

QString StorageWaitingAtShutdownText(size_t rows) {
  return QStringLiteral("采集已停止, %1 条等待保存的历史数据尚未保存到数据库!").arg(rows);
}

QString StorageClockSetBackText(int64_t seconds) {
  return QStringLiteral("系统时钟被调回了 %1 秒, 历史数据按新的时间继续保存").arg(seconds);
}

QString StorageRejectedText(size_t total, const QString& path, const QString& reason) {
  return QStringLiteral("%1 条历史数据被数据库拒绝, 已写入 %2: %3").arg(total).arg(QDir::toNativeSeparators(path), reason);
}

QString StorageRejectedNoticeText(size_t rows, const QString& reason, const QString& path) {
  return QStringLiteral("数据库拒绝保存部分历史数据 (%1 条):\n%2\n\n这些数据已写入文件:\n%3\n其余数据照常保存。")
      .arg(rows)
      .arg(reason, QDir::toNativeSeparators(path));
}

QString StorageRepeatedSecondsText(int64_t seconds, size_t rows, const QString& path) {
  return StorageClockSetBackText(seconds) +
         QStringLiteral("; 重复时间的 %1 条数据已另存到 %2").arg(rows).arg(QDir::toNativeSeparators(path));
}

QString StorageSetAsideAtShutdownText(size_t rows, const QString& path) {
  return QStringLiteral("%1 条已另存到 %2").arg(rows).arg(QDir::toNativeSeparators(path));
}

QString StorageRejectedFileFailedText(size_t rows, const QString& path, const QString& error) {
  return QStringLiteral("%1 条被数据库拒绝的历史数据无法写入 %2: %3")
      .arg(rows)
      .arg(QDir::toNativeSeparators(path), error);
}

QString StorageWaitingForConnectText(int seconds) {
  return QStringLiteral("正在等待数据库连接结束 (已等待 %1 秒), 以便统计尚未保存的历史数据...").arg(seconds);
}

QString StorageWaitingForDeletionText(size_t rows, int seconds) {
  return QStringLiteral("正在把要删除的设备的 %1 条历史数据保存到数据库 (已等待 %2 秒), 保存后删除...").arg(rows).arg(seconds);
}

void CStorageMonitor::Show(const QString& text) {
  // Handed on in the order noted (the report posts it, never waits).
  std::lock_guard lock(m_shownMutex);
  m_lastShown = text;
  if (IStorageReport* report = CDriveManager::GetStorageReport()) report->ShowStorageStatus(text);
}

void CStorageMonitor::ShowChanged(const QString& text) {
  std::lock_guard lock(m_shownMutex);
  if (text.isEmpty() || text == m_lastShown) return;
  m_lastShown = text;
  if (IStorageReport* report = CDriveManager::GetStorageReport()) report->ShowStorageStatus(text);
}

void CStorageMonitor::BeginOutageLocked(int64_t start) {
  if (m_failing) return;
  m_failing = true;
  m_outageStart = start;
  m_noticeShown = false;
  m_droppedShown = false;
  m_dropped = 0;
  m_reason.clear();
  m_recoveringSince = -1;
}

int64_t CStorageMonitor::LatestSecondLocked(int64_t now) const {
  return now < 0 || m_lastTick > now ? m_lastTick : now;
}

bool CStorageMonitor::NotAnsweringLocked(int64_t /*now*/) const {
  // From the write that first did not come back in time until one is answered: its time-out, the
  // pause before the next write and the connects that time out too are all the same silence.
  return m_noAnswerSince >= 0 && m_recoveringSince < 0;
}

QString CStorageMonitor::OutageStatusLocked(int64_t now, size_t waiting) const {
  if (m_recoveringSince >= 0) return StorageRecoveringText(waiting);
  if (NotAnsweringLocked(now)) return StorageNotAnsweringText(now - m_noAnswerSince, waiting);
  // The database's reason stands while the writes that follow wait for it (a lock) or come back.
  return m_reason.isEmpty() ? QString() : StorageFailingText(m_reason, waiting, m_dropped);
}

void CStorageMonitor::PassFailed(int64_t now, const QString& reason, size_t waiting, size_t dropped, size_t limit,
                                 int64_t began) {
  QString status;
  std::vector<QString> notices;
  {
    std::lock_guard lock(m_mutex);
    now = LatestSecondLocked(now);
    BeginOutageLocked(began >= 0 ? began : now);
    m_reason = reason;
    m_recoveringSince = -1;  // a recovery that failed: the outage goes on
    m_waiting = waiting;
    m_dropped += dropped;
    // A pass that failed for want of an answer goes on saying so.
    const bool silent = NotAnsweringLocked(now);
    status = OutageStatusLocked(now, waiting);
    if (!m_noticeShown && now - m_outageStart >= kStorageFailureNoticeSeconds) {
      m_noticeShown = true;
      notices.push_back(
          StorageFailureNoticeText(now - m_outageStart, silent ? QString::fromUtf8(kStorageNoAnswerText) : reason, waiting));
    }
    // Readings lost are told at once, once an outage; the status bar keeps the count.
    if (dropped && !m_droppedShown) {
      m_droppedShown = true;
      notices.push_back(StorageDroppedNoticeText(limit, m_dropped));
    }
  }
  Show(status);
  for (const QString& notice : notices) {
    Prompt::Notify(notice, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
  }
}

void CStorageMonitor::PassStored(size_t stored, int64_t now) {
  QString status;
  {
    std::lock_guard lock(m_mutex);
    // A pass that stored nothing (all it had set aside, or nothing to write) is no recovery: the
    // outage ends with the first that stores.
    if (!m_failing || stored == 0) return;
    m_failing = false;
    // How long the readings could not be stored (until the recovery began).
    now = LatestSecondLocked(now);
    const int64_t seconds = (m_recoveringSince >= 0 ? m_recoveringSince : now) - m_outageStart;
    status = StorageRecoveredText(stored, m_dropped, now >= 0 && seconds > 0 ? seconds : 0);
    m_dropped = 0;
    m_waiting = 0;
    m_recoveringSince = -1;
    m_noAnswerSince = -1;
  }
  Show(status);
}

void CStorageMonitor::ChunkStored(size_t waiting) {
  // Told by the sampler's clock: a recovery shorter than a second goes from the outage's text to
  // the recovery line.
  std::lock_guard lock(m_mutex);
  m_noAnswerSince = -1;
  if (!m_failing || waiting == 0) return;
  if (m_recoveringSince < 0) m_recoveringSince = LatestSecondLocked(-1);
  m_waiting = waiting;
}

void CStorageMonitor::WriteStarted() {
  std::lock_guard lock(m_mutex);
  m_writing = true;
  m_writeStartedAt = std::chrono::steady_clock::now();
  m_writeStartSecond = -1;
  m_lastTickAtWriteStart = m_lastTick;
}

void CStorageMonitor::WriteEnded(bool answered) {
  std::lock_guard lock(m_mutex);
  m_writing = false;
  // How long it waited, on the real clock or on the sampler's, whichever saw more.
  int64_t waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_writeStartedAt).count();
  if (m_writeStartSecond >= 0 && m_lastTick >= m_writeStartSecond) waited = std::max(waited, m_lastTick - m_writeStartSecond);
  // Not answered: a write that lost its connection, a connect that failed. After kStorageStallSeconds
  // or more (a time-out) the database is not answering from the write's start, also when the
  // sampler's clock had not yet seen it stall; while it is not answering, a shorter time-out (a
  // connect's) goes on with that. Only a quick refusal (a server that is down) is an answer.
  const bool timedOut = m_stalled || waited >= kStorageStallSeconds;
  if (answered || (!timedOut && (m_noAnswerSince < 0 || waited < kStorageTimeOutMinSeconds))) {
    m_noAnswerSince = -1;  // answered, whatever it said
  } else if (m_noAnswerSince < 0) {
    const int64_t start = m_writeStartSecond >= 0 ? m_writeStartSecond
                          : m_lastTickAtWriteStart >= 0 ? m_lastTickAtWriteStart
                                                        : m_lastTick;
    if (start >= 0) {
      BeginOutageLocked(start);
      m_noAnswerSince = start;
      m_recoveringSince = -1;
    }
  }
  m_stalled = false;
}

void CStorageMonitor::ConnectEnded(bool made) {
  if (!made) {
    WriteEnded(false);
    return;
  }
  std::lock_guard lock(m_mutex);
  m_writing = false;
  m_stalled = false;
}

void CStorageMonitor::Tick(int64_t now, size_t waiting) {
  QString status, notice;
  {
    std::lock_guard lock(m_mutex);
    // Seconds the sampler itself missed (the process stopped, the machine slept, the clock set
    // forward or back) say nothing of the database: a write under way is measured from here on.
    const bool jumped = m_lastTick >= 0 && (now - m_lastTick > kStorageStallSeconds || now < m_lastTick);
    if (jumped && m_writing && !m_stalled) m_writeStartSecond = now;
    m_lastTick = now;
    if (m_writing) {
      // Begun in the second the sampler last saw, when that was the one before this.
      if (m_writeStartSecond < 0 || m_writeStartSecond > now) {
        m_writeStartSecond = m_lastTickAtWriteStart >= 0 && m_lastTickAtWriteStart <= now && now - m_lastTickAtWriteStart <= 1
                                 ? m_lastTickAtWriteStart
                                 : now;
      }
      if (!m_stalled && now - m_writeStartSecond >= kStorageStallSeconds) {
        m_stalled = true;
        BeginOutageLocked(m_writeStartSecond);
        // Not answering since this write began, unless since an earlier one (through time-outs).
        if (m_noAnswerSince < 0) m_noAnswerSince = m_writeStartSecond;
        m_recoveringSince = -1;
      }
    }
    if (!m_failing) return;
    m_waiting = waiting;
    status = OutageStatusLocked(now, waiting);
    const int64_t seconds = now - m_outageStart;
    // Not during a recovery, nor while a write that may begin one is under way (its outcome, or
    // its stall, brings the box if the outage goes on).
    const bool outcomePending = m_writing && !m_stalled;
    if (!m_noticeShown && m_recoveringSince < 0 && !outcomePending && seconds >= kStorageFailureNoticeSeconds) {
      m_noticeShown = true;
      const QString reason = NotAnsweringLocked(now) || m_reason.isEmpty() ? QString::fromUtf8(kStorageNoAnswerText) : m_reason;
      notice = StorageFailureNoticeText(seconds, reason, waiting);
    }
  }
  ShowChanged(status);
  if (!notice.isEmpty()) Prompt::Notify(notice, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
}

void CStorageMonitor::BackupFailed(const QString& path, const QString& reason) {
  {
    std::lock_guard lock(m_mutex);
    if (m_backupTold.contains(path)) return;
    m_backupTold.insert(path);
  }
  const QString text = BackupFailureText(path, reason);
  Show(text);
  Prompt::Notify(text, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
}

void CStorageMonitor::RowsDropped(size_t dropped, size_t limit) {
  if (!dropped) return;
  bool notice = false;
  size_t total;
  {
    std::lock_guard lock(m_mutex);
    m_dropped += dropped;
    total = m_dropped;
    if (!m_droppedShown) notice = m_droppedShown = true;
  }
  Show(StorageDroppedNoticeText(limit, total));
  if (notice) Prompt::Notify(StorageDroppedNoticeText(limit, total), Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
}

void CStorageMonitor::SecondsSkipped(int64_t seconds, int64_t now) {
  if (seconds <= 0) return;
  bool notice = false;
  {
    std::lock_guard lock(m_mutex);
    m_gapSeconds += seconds;
    // One box an outage: gaps that follow each other closely are the same one.
    if (!m_gapShown || now - m_lastGap > kStorageGapQuietSeconds || now < m_lastGap) {
      notice = true;
      m_gapShown = true;
    }
    m_lastGap = now;
  }
  const QString text = StorageSecondsSkippedText(seconds);
  Show(text);
  if (notice) Prompt::Notify(text, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
}

void CStorageMonitor::ClockSetBack(int64_t seconds) {
  {
    std::lock_guard lock(m_mutex);
    m_setBackSeconds = seconds;
    m_repeatedRows = 0;
  }
  Show(StorageClockSetBackText(seconds));
}

void CStorageMonitor::RepeatedSecondsSetAside(size_t rows, const QString& path, const QString& error) {
  if (!rows) return;
  int64_t seconds;
  size_t total;
  {
    std::lock_guard lock(m_mutex);
    m_rejected += rows;
    m_rejectedPath = path;
    m_repeatedRows += rows;
    total = m_repeatedRows;
    seconds = m_setBackSeconds;
  }
  Show(error.isEmpty() ? StorageRepeatedSecondsText(seconds, total, path) : StorageRejectedFileFailedText(rows, path, error));
}

void CStorageMonitor::RefusalsEnded() {
  std::lock_guard lock(m_mutex);
  m_refusing = false;
}

void CStorageMonitor::RowsRejected(size_t rows, const QString& reason, const QString& path, const QString& error) {
  if (!rows) return;
  bool notice = false;
  size_t total;
  QString first, previous, revised;
  {
    std::lock_guard lock(m_mutex);
    m_rejected += rows;
    m_rejectedPath = path;
    // One box an outage of refusals, whatever their texts (a trigger's message may name the row);
    // while it lasts, its count is brought up to date in the box if that is still open.
    if (!m_refusing) {
      m_refusing = true;
      m_refusedRows = 0;
      m_refusalReason = reason;
      m_refusalNotice.clear();
      notice = error.isEmpty();
    }
    m_refusedRows += rows;
    total = m_refusedRows;
    first = m_refusalReason;
    if (!error.isEmpty() && !m_rejectedTold.contains(path)) {
      m_rejectedTold.insert(path);
      notice = true;
    }
    if (error.isEmpty()) {
      previous = m_refusalNotice;
      revised = StorageRejectedNoticeText(total, first, path);
      m_refusalNotice = revised;
    }
  }
  if (!error.isEmpty()) {
    const QString text = StorageRejectedFileFailedText(rows, path, error);
    Show(text);
    if (notice) Prompt::Notify(text, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
    return;
  }
  Show(StorageRejectedText(total, path, first));
  if (notice) {
    Prompt::Notify(revised, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
  } else if (!previous.isEmpty()) {
    Prompt::Revise(previous, revised, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
  }
}

void CStorageMonitor::RejectedFileFailed(size_t rows, const QString& path, const QString& error) {
  bool notice = false;
  {
    std::lock_guard lock(m_mutex);
    m_fileFailing = true;
    m_fileFailRows = rows;
    m_fileFailPath = path;
    m_fileFailError = error;
    if (!m_rejectedTold.contains(path)) {
      m_rejectedTold.insert(path);
      notice = true;
    }
  }
  const QString text = StorageRejectedFileFailedText(rows, path, error);
  Show(text);
  if (notice) Prompt::Notify(text, Prompt::kWarning, QString::fromUtf8(kStorageNoticeCaption));
}

void CStorageMonitor::RejectedFileWritten() {
  std::lock_guard lock(m_mutex);
  m_fileFailing = false;
}

bool CStorageMonitor::RejectedFileFailing() const {
  std::lock_guard lock(m_mutex);
  return m_fileFailing;
}

bool CStorageMonitor::RejectedFileFailure(size_t& rows, QString& path, QString& error) const {
  std::lock_guard lock(m_mutex);
  rows = m_fileFailRows;
  path = m_fileFailPath;
  error = m_fileFailError;
  return m_fileFailing;
}

size_t CStorageMonitor::Rejected() const {
  std::lock_guard lock(m_mutex);
  return m_rejected;
}

QString CStorageMonitor::RejectedPath() const {
  std::lock_guard lock(m_mutex);
  return m_rejectedPath;
}

int64_t CStorageMonitor::SecondsGivenUp() const {
  std::lock_guard lock(m_mutex);
  return m_gapSeconds;
}

void CStorageMonitor::SetRejectedFolder(const QString& folder) {
  std::lock_guard lock(m_mutex);
  m_rejectedFolder = folder;
}

QString CStorageMonitor::RejectedFolder() const {
  std::lock_guard lock(m_mutex);
  return m_rejectedFolder;
}

bool CStorageMonitor::InOutage() const {
  std::lock_guard lock(m_mutex);
  return m_failing;
}
