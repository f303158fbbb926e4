#include "history/history_file_import.h"

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/kel_qvd_file.h"
#include "platform/codepage.h"
#include "platform/number_format.h"

#include <charconv>
#include <map>
#include <memory>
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

// The keys of a reading's area, device and channel names (-1, empty, -1 where one is unknown), read
// through the import's own connection and kept for the rows that follow.
class KeyResolver {
 public:
  explicit KeyResolver(CBasicDb& db) : db_(db) {}
  const DHistoryRow& Keys(const QString& area, const QString& device, const QString& channel) {
    const QString key = area + QChar(0) + device + QChar(0) + channel;
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    DHistoryRow row;
    row.areaId = Exact(QStringLiteral("select reservoir_id, reservoir_name from reservoir_area where reservoir_name = ?"),
                       {area}, area, QStringLiteral("-1"))
                     .toInt();
    row.deviceId = Exact(QStringLiteral("select device_id, device_name from device where reservoir_id = ? and device_name = ?"),
                         {row.areaId, device}, device, QString());
    row.channelNo = Exact(QStringLiteral("select channel_id, channel_name from channel where reservoir_id = ? and "
                                         "device_id = ? and channel_name = ?"),
                          {row.areaId, row.deviceId, channel}, channel, QStringLiteral("-1"))
                        .toInt();
    return cache_.emplace(key, row).first->second;
  }

 private:
  // Column 0 of the first row whose column 1 equals `exact` (the database may compare loosely).
  QString Exact(const QString& sql, const DbParams& params, const QString& exact, const QString& none) {
    std::vector<QStringList> rows;
    if (!db_.QueryRows(sql, rows, 2, params) || rows.size() < 2) return none;
    for (qsizetype i = 0; i < rows[1].size(); ++i) {
      if (rows[1][i] == exact) return rows[0].value(i);
    }
    return none;
  }
  CBasicDb& db_;
  std::map<QString, DHistoryRow> cache_;
};

bool IsStored(CReservoirAreaMgr& areas, CBasicDb& db, const DHistoryRow& row) {
  std::vector<QStringList> rows;
  return db.QueryRows(QStringLiteral("select count(*) from history where reservoir_id = ? and device_id = ? and "
                                     "channel_id = ? and time = %1")
                          .arg(areas.FormatTimeLiteral(&db)),
                      rows, 1, {row.areaId, row.deviceId, row.channelNo, row.time}) &&
         !rows.empty() && rows[0].value(0).toInt() > 0;
}

// A reading stored already keeps its eight limits: only its two values change.
bool UpdateValues(CReservoirAreaMgr& areas, CBasicDb& db, const DHistoryRow& row, double value1, double value2) {
  return db.Execute(QStringLiteral("update history set temp_value = ?, humi_value = ? where reservoir_id = ? and "
                                   "device_id = ? and channel_id = ? and time = %1")
                        .arg(areas.FormatTimeLiteral(&db)),
                    {value1, value2, row.areaId, row.deviceId, row.channelNo, row.time});
}

}  // namespace

bool IsImportableHeader(const QStringList& titles) {
  static const QStringList kStart = {QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
                                     QStringLiteral("时间")};
  return titles.size() >= 6 && titles.mid(0, 4) == kStart;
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

QString HistoryFileImportSummary(const DHistoryFileImportCounts& counts) {
  QString text = QStringLiteral("已导入 %1 条数据").arg(counts.stored);
  if (counts.skipped > 0) {
    text += QStringLiteral("\n跳过 %1 条数据:库区、设备或通道名称在数据库中不存在").arg(counts.skipped);
  }
  return text;
}

WorkResult ImportHistoryFile(const QString& path, const std::atomic<bool>& cancel, IWorkProgress& progress,
                             QString* error, const HistoryFileRowFn& onRow, DHistoryFileImportCounts* counts) {
  if (counts) *counts = DHistoryFileImportCounts();
  QStringList titles;
  std::vector<QStringList> rows;
  const WorkResult read = ReadHistoryFile(path, cancel, progress, titles, [&](const QStringList& r) {
    if (onRow) onRow(titles, r);
    rows.push_back(r);
  });
  if (read != WorkResult::kDone) {
    if (error) *error = QStringLiteral("文件无法读取或数据已损坏");
    return read;
  }
  if (!IsImportableHeader(titles)) {
    if (error) *error = QStringLiteral("文件不是历史数据文件(第一行应为库区,设备,通道,时间)");
    return WorkResult::kFailed;
  }
  if (rows.empty()) {
    if (error) *error = QStringLiteral("文件中没有数据");
    return WorkResult::kFailed;
  }
  if (cancel) return WorkResult::kCancelled;
  const auto n = static_cast<qint64>(rows.size());
  progress.SetRange(n);
  progress.SetPosition(0, QStringLiteral("0%"));
  progress.SetStatus(QStringLiteral("正在删除数据......"));
  // The import writes through a connection of its own: a transaction on the program's connection
  // would take in the statements that other threads run on it meanwhile, and roll them back with
  // a failed import.
  std::unique_ptr<CBasicDb> db = korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
  if (!db) {
    if (error) *error = korb::singleton<CDataBaseManager>::Instance()->GetLastError();
    return WorkResult::kFailed;
  }
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  KeyResolver keys(*db);
  const bool inTransaction = db->BeginTransaction();
  // A cancel keeps the rows written before it; a row that can be neither inserted nor updated
  // fails the import, and then nothing of it stays.
  DHistoryFileImportCounts tally;
  const auto commit = [&](WorkResult result) {
    if (inTransaction && !db->CommitTransaction()) {
      if (error) *error = db->GetLastError();
      db->RollbackTransaction();
      return WorkResult::kFailed;
    }
    if (counts) *counts = tally;
    return result;
  };
  const auto rollback = [&] {
    if (error) *error = db->GetLastError();
    if (inTransaction) db->RollbackTransaction();
    return WorkResult::kFailed;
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
    DHistoryRow row = keys.Keys(ThroughCodePage(cells.value(0)), ThroughCodePage(cells.value(1)),
                                ThroughCodePage(cells.value(2)));
    if (row.areaId < 0 || row.deviceId.isEmpty() || row.channelNo < 0) {
      // A name the database does not know (renamed since, or from another site): the row has no
      // key to be stored under.
      ++tally.skipped;
      if (cancel) return commit(WorkResult::kCancelled);
      continue;
    }
    row.time = ThroughCodePage(cells.value(3));
    const double value1 = OneDecimalOf(ThroughCodePage(cells.value(4)));
    const double value2 = OneDecimalOf(ThroughCodePage(cells.value(5)));
    row.value1 = static_cast<float>(value1);
    row.value2 = static_cast<float>(value2);
    if (!areas->InsertHistoryRow(row, QStringLiteral("history"), db.get())) {
      // Refused because the reading is stored already: its values are updated. Refused for any
      // other reason: the import fails with the insert's error.
      const QString insertError = db->GetLastError();
      if (!IsStored(*areas, *db, row)) {
        if (error) *error = insertError;
        if (inTransaction) db->RollbackTransaction();
        return WorkResult::kFailed;
      }
      if (!UpdateValues(*areas, *db, row, value1, value2)) return rollback();
    }
    ++tally.stored;
    if (cancel) return commit(WorkResult::kCancelled);
  }
  return commit(WorkResult::kDone);
}
