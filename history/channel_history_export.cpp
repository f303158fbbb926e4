/*
 * Copies one channel's readings from the database into a history file, in a way that leaves the
 * target alone until the copy is known to be whole. The rows are counted first, then written to a
 * temporary file through a second query with the same join and conditions. Only when the cursor
 * reports no failure, the two numbers agree and the file closes well is the temporary file renamed
 * to the target.
 */
#include "history/channel_history_export.h"

#include "core/storage/basic_db.h"
#include "history/kel_qvd_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

namespace {

// The channel's rows: its names are bound parameters, never part of the text.
QString ChannelJoin() {
  // Both the count and the export use this text, so they select by the same conditions. The
  // placeholders take area, device and channel in that order, and each join carries the parent ids
  // along with its own.
  return QStringLiteral(
      " from ((reservoir_area inner join device on device.reservoir_id = reservoir_area.reservoir_id)"
      " inner join channel on channel.reservoir_id = device.reservoir_id and channel.device_id = device.device_id)"
      " inner join history on history.reservoir_id = channel.reservoir_id and history.device_id = channel.device_id"
      " and history.channel_id = channel.channel_id"
      " where reservoir_area.reservoir_name = ? and device.device_name = ? and channel.channel_name = ?");
}

}  // namespace

qint64 CountChannelHistory(CBasicDb& db, const QString& area, const QString& device, const QString& channel) {
  CDbCursor* cursor = nullptr;
  if (!db.Query(QStringLiteral("select count(*)") + ChannelJoin(), cursor, {area, device, channel})) return -1;
  qint64 count = -1;
  if (db.Next(cursor)) {
    bool number = false;
    // A result that is no number gives -1 as well, so a caller cannot mistake it for a channel
    // with 0 readings.
    count = db.GetString(cursor, 0).trimmed().toLongLong(&number);
    if (!number) count = -1;
  }
  SafeCloseQuery(cursor);
  return count;
}

bool ExportChannelHistoryFile(CBasicDb& db, const QString& area, const QString& device, const QString& channel,
                              const QString& path, IWorkProgress& progress, QString* error, bool* readFailed) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const auto failRead = [&fail, readFailed](const QString& why) {
    if (readFailed) *readFailed = true;
    return fail(why);
  };
  // Cleared first, so a failure of the path or the file leaves it false; only failRead sets it.
  if (readFailed) *readFailed = false;
  const qint64 count = CountChannelHistory(db, area, device, channel);
  progress.SetRange(std::max<qint64>(count, 0));
  progress.SetPosition(0, QStringLiteral("0%"));
  if (count < 0) return failRead(db.GetLastError());
  if (path.trimmed().isEmpty()) return fail(QStringLiteral("no path"));

  const QFileInfo target(path);
  // Made in the target's own folder, so that the final rename stays within one file system.
  // Automatic removal deletes it on the early returns below.
  QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  temp.setAutoRemove(true);
  if (!temp.open()) return fail(temp.errorString());
  // QTemporaryFile creates its file for the owner alone, and the rename keeps the permissions, so
  // the finished file would otherwise be unreadable to others.
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QString tempPath = temp.fileName();
  temp.close();

  CKelQvdFile file;
  if (!file.Create(tempPath)) return fail(file.LastError());
  if (!file.WriteHeaderRow()) return fail(file.LastError());
  CDbCursor* cursor = nullptr;
  if (!db.Query(QStringLiteral("select reservoir_area.reservoir_name, device.device_name, channel.channel_name, "
                               "history.time, history.temp_value, history.humi_value") +
                    ChannelJoin() +
                    QStringLiteral(" order by device.device_name asc, channel.channel_name asc, history.time asc"),
                cursor, {area, device, channel})) {
    return failRead(db.GetLastError());
  }
  qint64 written = 0;
  while (db.Next(cursor)) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << db.GetString(cursor, c);
    if (!file.WriteRowBlock(cells)) {
      SafeCloseQuery(cursor);
      return fail(file.LastError());
    }
    ++written;
    progress.SetPosition(written, PercentText(written, count));
  }
  // The rows ended by a failure of the cursor (a damaged page, a lost connection), or not every
  // row counted was read: the file is not the channel's whole history.
  const bool cursorFailed = db.QueryFailed(cursor);
  // The error text is taken while the cursor is still open, so that closing it cannot replace the
  // message.
  const QString cursorError = cursorFailed ? db.GetLastError() : QString();
  SafeCloseQuery(cursor);
  if (cursorFailed) return failRead(cursorError);
  // A difference either way fails: with 100 counted, both 99 and 101 rows read are refused. A
  // count of 0 passes and leaves a file with just the header row.
  if (written != count) {
    return failRead(QStringLiteral("读出 %1 行,应有 %2 行").arg(written).arg(count));
  }
  // Closing can fail too, so its result is checked before the target is replaced.
  if (!file.Close()) return fail(file.LastError());
  if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(path).constData()) != 0)
    return fail(QStringLiteral("rename failed"));
  temp.setAutoRemove(false);
  return true;
}
