/*
 * Appends readings as rows to one enciphered .qvd file per local calendar day, in the backup
 * folder set in the profile. AppendRecord drives the work: it closes a file of another day, opens
 * or creates today's, then writes the row if the time of day lies in the backup window. The day
 * held in m_day ties these steps together, zero meaning that no day's file is open. Failures are
 * queued once per path until TakeFailure collects them.
 */
#include "history/back_history.h"

#include "core/korb/helpers.h"
#include "platform/profile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace {

const QString kSection = QStringLiteral("ConnectSet");

QString HistoryFileKeyOf(platform::Profile& profile) {
  return profile.GetString(QStringLiteral("Settings"), QStringLiteral("HistoryFileKey"),
                           QString::fromLatin1(kDefaultHistoryFileKey));
}

QDateTime Local(int64_t time) { return QDateTime::fromSecsSinceEpoch(time); }

bool IsRoot(const QString& folder) { return QDir(folder).isRoot() || folder == QLatin1String("/"); }

}  // namespace

CBackHistory::CBackHistory() : CBackHistory(platform::Profile::App(), GetBackupPath()) {}

// The file key is read here only; LoadSettings does not renew it.
CBackHistory::CBackHistory(platform::Profile& profile, const QString& defaultFolder)
    : m_profile(profile), m_defaultFolder(defaultFolder), m_file(HistoryFileKeyOf(profile)) {
  LoadSettings();
}

CBackHistory::~CBackHistory() { CloseFile(); }

// Gives seconds since midnight, so "8:5:0" becomes 8 * 3600 + 5 * 60 = 29100. The pattern is
// anchored at the start only, so text after the seconds is ignored; no match or a field out of
// range gives the fallback.
int CBackHistory::ParseTimeOfDay(const QString& text, int fallback) {
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\s*:\\s*(\\d+)\\s*:\\s*(\\d+)"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return fallback;
  const int h = m.captured(1).toInt();
  const int min = m.captured(2).toInt();
  const int s = m.captured(3).toInt();
  if (h > 23 || min > 59 || s > 59) return fallback;
  return h * 3600 + min * 60 + s;
}

void CBackHistory::LoadSettings() {
  m_folder = m_profile.GetString(kSection, QStringLiteral("BackupPath"), m_defaultFolder);
  // An entry that is present but empty also means the default folder.
  if (m_folder.isEmpty()) m_folder = m_defaultFolder;
  m_start = ParseTimeOfDay(m_profile.GetString(kSection, QStringLiteral("BackupStartTime"),
                                               QStringLiteral("00:00:00")), kDefaultStart);
  m_end = ParseTimeOfDay(m_profile.GetString(kSection, QStringLiteral("BackupEndTime"),
                                             QStringLiteral("23:59:59")), kDefaultEnd);
  m_enabled = m_profile.GetInt(kSection, QStringLiteral("IsEnableBackup"), 1);
}

void CBackHistory::CloseFile() {
  // The path is built from m_day, so the report must come before the reset.
  if (!m_file.Close() && m_day != 0) ReportOnce(FilePath(m_day), m_file.LastError());
  m_day = 0;
}

void CBackHistory::Flush() {
  if (m_file.IsOpen() && !m_file.Flush()) {
    ReportOnce(FilePath(m_day), m_file.LastError());
    CloseFile();
  }
}

// The reference is to the single cached stamp, which a call for another second overwrites.
const CBackHistory::LocalStamp& CBackHistory::Stamp(int64_t time) const {
  // A pass asks about the same second for every row: the local time is worked out once.
  if (!m_stamp.valid || m_stamp.time != time) {
    const QDateTime local = Local(time);
    m_stamp = {true, time, local.date(), local.time().msecsSinceStartOfDay() / 1000};
  }
  return m_stamp;
}

bool CBackHistory::IsSameDay(int64_t time) const { return m_day != 0 && Stamp(time).date == m_dayDate; }

// Both ends belong to the window: an end of 23:59:59 is second 86399 and still counts.
bool CBackHistory::IsInBackupWindow(int64_t time) const {
  const int second = Stamp(time).secondOfDay;
  return second >= m_start && second <= m_end;
}

QString CBackHistory::FilePath(int64_t time) const {
  const QString name = Local(time).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".qvd");
  return m_folder.endsWith(QLatin1Char('/')) ? m_folder + name : m_folder + QLatin1Char('/') + name;
}

// Paths stay in m_reported after TakeFailure, so retrying a failing file on every row yields one
// report.
void CBackHistory::ReportOnce(const QString& path, const QString& what) {
  if (m_reported.contains(path)) return;
  m_reported.insert(path);
  m_failures.emplace_back(path, what);
  std::fprintf(stderr, "backup: %s: %s\n", QFile::encodeName(path).constData(), what.toLocal8Bit().constData());
}

bool CBackHistory::TakeFailure(QString& path, QString& reason) {
  if (m_failures.empty()) return false;
  path = m_failures.front().first;
  reason = m_failures.front().second;
  m_failures.erase(m_failures.begin());
  return true;
}

bool CBackHistory::OpenDayFile(int64_t now) {
  if (!QFileInfo(m_folder).isDir()) {
    // A missing root cannot be created as a folder, so it goes straight to the default, which is
    // also saved to the profile and stays in use after a restart.
    if (IsRoot(m_folder) || !CreateDir(m_folder)) {
      m_folder = m_defaultFolder;
      m_profile.WriteString(kSection, QStringLiteral("BackupPath"), m_folder);
      if (!QFileInfo(m_folder).isDir()) QDir().mkpath(m_folder);
    }
  }
  const QString path = FilePath(now);
  const QFileInfo info(path);
  bool opened;
  // A file already there for the day is continued, without a second title row.
  if (info.exists() && !info.isDir()) {
    opened = m_file.OpenAppend(path);
  } else {
    opened = m_file.Create(path) && m_file.WriteHeaderRow();
  }
  if (!opened) {
    ReportOnce(path, m_file.LastError());
    m_file.Close();
    return false;
  }
  // Set only on success; after a failure the next record tries again.
  m_day = now;
  m_dayDate = Stamp(now).date;
  return true;
}

void CBackHistory::AppendRecord(const QString& deviceName, const QString& channelName, const QString& areaName,
                                const QString& time, float value1, float value2) {
  if (!m_enabled) return;
  const int64_t now = GetNow();
  if (!IsSameDay(now)) CloseFile();
  if (!m_file.IsOpen() && !OpenDayFile(now)) return;
  // Checked after opening, so a row outside the window still closes yesterday's file and creates
  // today's with its title row.
  if (!IsInBackupWindow(now)) return;
  const QStringList row = {areaName, deviceName, channelName, time, FormatFloat(value1, 1), FormatFloat(value2, 1)};
  if (!m_file.WriteRowBlock(row)) {
    ReportOnce(FilePath(now), m_file.LastError());
    // Closing clears the day, so the next record reopens the file for appending.
    CloseFile();
  }
}
