#include "history/history_file_import.h"

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/kel_qvd_file.h"
#include "platform/codepage.h"
#include "platform/number_format.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A text as the program's code page holds it (characters outside it become '?').
QString ThroughCodePage(const QString& text) {
  return platform::codepage::ToUnicode(platform::codepage::FromUnicode(text));
}

// The leading number of a text with one decimal, as the row writers store values; 0 when it has none.
double OneDecimalOf(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  const char* begin = s.data();
  if (!s.empty() && s.front() == '+') ++begin;
  double value = 0;
  if (std::from_chars(begin, s.data() + s.size(), value).ec != std::errc() || !std::isfinite(value)) value = 0;
  return platform::ParseDouble(platform::Format("%0.1f", value)).value_or(0);
}

// A reading stored already keeps its eight limits: only its two values change.
bool UpdateValues(CReservoirAreaMgr& areas, CBasicDb& db, const DHistoryText& r) {
  const int areaId = areas.GetAreaId(r.area);
  const QString deviceId = areas.GetDeviceId(areaId, r.device);
  const int channelNo = areas.GetChannelId(areaId, deviceId, r.channel);
  return db.Execute(QStringLiteral("update history set temp_value = ?, humi_value = ? where reservoir_id = ? and "
                                   "device_id = ? and channel_id = ? and time = %1")
                        .arg(areas.FormatTimeLiteral(&db)),
                    {OneDecimalOf(r.value1), OneDecimalOf(r.value2), areaId, deviceId, channelNo, r.time});
}

}  // namespace

bool IsImportableHeader(const QStringList& titles) {
  static const QStringList kStart = {QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
                                     QStringLiteral("时间")};
  return titles.size() >= 6 && titles.mid(0, 4) == kStart;
}

QString CheckImportAllowed(int userType, bool acquiring) {
  if (userType != 1) return QStringLiteral("您没有该权限,请以管理员身份登录!");
  if (acquiring) return QStringLiteral("正在采集数据,请先停止采集再导入!");
  return QString();
}

WorkResult ReadHistoryFile(const QString& path, const std::atomic<bool>& cancel, IWorkProgress& progress,
                           QStringList& titles, const std::function<void(const QStringList&)>& onRow) {
  titles.clear();
  CKelQvdFile file;
  if (!file.OpenRead(path)) return WorkResult::kFailed;
  const qint64 length = file.Length();
  progress.SetRange(length);
  progress.SetPosition(0, QStringLiteral("0%"));
  progress.SetStatus(QStringLiteral("读取文件......"));
  if (!file.ReadRowBlock(titles) || titles.isEmpty()) return WorkResult::kFailed;
  QStringList cells;
  qint64 lastPercent = -1;
  for (;;) {
    if (cancel) return WorkResult::kCancelled;
    if (!file.ReadRowBlock(cells)) return file.Position() == length ? WorkResult::kDone : WorkResult::kFailed;
    if (cells.size() != titles.size()) return WorkResult::kFailed;
    if (onRow) onRow(cells);
    const qint64 position = file.Position();
    const qint64 percent = length > 0 ? position * 100 / length : 0;
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.SetPosition(position, PercentText(position, length));
    }
  }
}

WorkResult ImportHistoryFile(const QString& path, const std::atomic<bool>& cancel, IWorkProgress& progress,
                             QString* error) {
  QStringList titles;
  std::vector<QStringList> rows;
  const WorkResult read = ReadHistoryFile(path, cancel, progress, titles, [&](const QStringList& r) { rows.push_back(r); });
  if (read != WorkResult::kDone) {
    if (error) *error = QStringLiteral("the file could not be read");
    return read;
  }
  if (!IsImportableHeader(titles)) {
    if (error) *error = QStringLiteral("not a file of readings");
    return WorkResult::kFailed;
  }
  if (rows.empty()) {
    if (error) *error = QStringLiteral("no rows");
    return WorkResult::kFailed;
  }
  if (cancel) return WorkResult::kCancelled;
  const auto n = static_cast<qint64>(rows.size());
  progress.SetRange(n);
  progress.SetPosition(0, QStringLiteral("0%"));
  progress.SetStatus(QStringLiteral("正在删除数据......"));
  CDataBaseManager* db = korb::singleton<CDataBaseManager>::Instance();
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  const bool inTransaction = db->BeginTransaction();
  const auto commit = [&](WorkResult result) {
    if (inTransaction && !db->CommitTransaction()) {
      db->RollbackTransaction();
      if (error) *error = db->GetLastError();
      return WorkResult::kFailed;
    }
    return result;
  };
  if (cancel) return commit(WorkResult::kCancelled);
  progress.SetStatus(QStringLiteral("正在导入数据......"));
  qint64 lastPercent = -1;
  for (qint64 r = 0; r < n; ++r) {
    const qint64 percent = r * 100 / n;
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.SetPosition(r, PercentText(r, n));
    }
    const QStringList& cells = rows[static_cast<size_t>(r)];
    DHistoryText record;
    record.area = ThroughCodePage(cells.value(0));
    record.device = ThroughCodePage(cells.value(1));
    record.channel = ThroughCodePage(cells.value(2));
    record.time = ThroughCodePage(cells.value(3));
    record.value1 = ThroughCodePage(cells.value(4));
    record.value2 = ThroughCodePage(cells.value(5));
    if (!areas->ImportHistoryRecord(record)) UpdateValues(*areas, *db, record);
    if (cancel) return commit(WorkResult::kCancelled);
  }
  return commit(WorkResult::kDone);
}
