/*
 * Runs one history query at a time on a worker thread with its own database connection. The
 * owner's thread prepares the model and starts the worker; the worker reads rows, feeds the curve
 * directly, and sends columns and row batches to the model as queued calls. The closing call is
 * queued last; it joins the thread, sets the flags and emits the signal, so it sees the complete
 * model. An atomic flag carries a stop to the worker, and a mutex guards the connection pointer
 * that a stop interrupts.
 */
#include "history/history_query.h"

#include "core/storage/database_manager.h"
#include "history/history_columns.h"
#include "history/history_list_model.h"
#include "history/history_rows.h"
#include "history/history_sql.h"
#include "history/horizontal_layout.h"
#include "platform/messages.h"

#include <QMetaObject>

#include <memory>

namespace {

// Rows come ordered by time, so runs of rows share one time text: it is parsed once a run.
struct DTimeCache {
  QString text;
  int64_t time = 0;
  int64_t Parse(const QString& t) {
    if (t != text) {
      text = t;
      time = ParseStoredTime(t);
    }
    return time;
  }
};

// Column numbers are those of the readings select: 0 to 2 the names, 3 to 5 time, temperature and
// humidity, 6 to 13 the channel's settings. A temperature-only device gets no averaging, whatever
// its channel row says.
DHistorySample SampleOf(CHistoryRows& rows, bool temperatureOnly, DTimeCache& times) {
  DHistorySample s;
  s.channelName = rows.GetString(2);
  s.time = times.Parse(rows.GetString(3));
  s.temperature = static_cast<float>(rows.GetDouble(4));
  s.humidity = static_cast<float>(rows.GetDouble(5));
  s.temperatureColour = rows.GetInt(6);
  s.humidityColour = rows.GetInt(7);
  s.temperatureUnit = rows.GetString(8);
  s.humidityUnit = rows.GetString(9);
  s.temperatureShown = rows.GetInt(10);
  s.humidityShown = rows.GetInt(11);
  s.averaging = temperatureOnly ? 0 : rows.GetInt(12);
  s.averageCount = temperatureOnly ? 0 : rows.GetInt(13);
  return s;
}

HistoryTable TableOf(const DHistoryQueryRequest& r) {
  if (r.kind == HistoryQueryKind::Alarms) return r.backup ? HistoryTable::WarnBackup : HistoryTable::Warn;
  return r.backup ? HistoryTable::HistoryBackup : HistoryTable::History;
}

}  // namespace

CHistoryQuery::CHistoryQuery(CHistoryListModel* model, ConnectionFactory factory, QObject* parent)
    : QObject(parent), m_model(model), m_factory(std::move(factory)) {
  if (!m_factory) {
    m_factory = [] { return DataBaseManager::Instance()->OpenSecondConnection(); };
  }
}

CHistoryQuery::~CHistoryQuery() { Wait(); }

bool CHistoryQuery::Start(const DHistoryQueryRequest& request) {
  // m_busy is tested, not m_running, which falls before the closing call has joined the thread;
  // assigning to a std::thread that is still joinable would end the program.
  if (m_busy) return false;
  m_model->SetHasRows(false);
  m_model->SetIncomplete(false);
  if (request.kind == HistoryQueryKind::Alarms) {
    m_model->SetColumns(WarnColumns(request.temperatureOnly));
  } else if (request.condition.horizontal) {
    m_model->ClearRows();  // the columns wait for the channels
  } else {
    m_model->SetColumns(HistoryColumns(request.temperatureOnly));
  }
  m_busy = true;
  // Raised before the thread exists, or the worker could find the flag down and end as stopped.
  m_running.store(true);
  m_thread = std::thread([this, request] { Run(request); });
  return true;
}

void CHistoryQuery::Stop() {
  // The flag falls before the interrupt, so a step that the interrupt breaks is read as a stop and
  // not as a failure.
  m_running.store(false);
  std::lock_guard<std::mutex> lock(m_dbMutex);
  if (m_db) m_db->Interrupt();
}

void CHistoryQuery::Wait() {
  // After Wait the closing call may still be queued; until it has run, m_busy stays set and Start
  // answers false.
  Stop();
  if (m_thread.joinable()) m_thread.join();
}

void CHistoryQuery::PostRows(std::vector<QStringList>& rows) {
  if (rows.empty()) return;
  auto batch = std::make_shared<std::vector<QStringList>>(std::move(rows));
  // The move took the capacity along, so the caller's vector is made ready for the next batch.
  rows.clear();
  rows.reserve(kBatchRows);
  CHistoryListModel* model = m_model;
  platform::PostCall(model, [model, batch] { model->AppendRows(std::move(*batch)); });
}

// Has to be queued before the first batch: SetColumns resets the cells and would drop rows already
// appended.
void CHistoryQuery::PostColumnsFromTitles(const QStringList& titles) {
  CHistoryListModel* model = m_model;
  platform::PostCall(model, [model, titles] { model->SetColumns(ColumnsFromTitles(titles)); });
}

void CHistoryQuery::Finish(HistoryQueryEnd end, const QString& error) {
  // The end is told on this object's thread after the rows queued before it, so the flags the
  // interface reads agree with the model.
  CHistoryListModel* model = m_model;
  platform::PostCall(
      this,
      [this, model, end, error] {
        if (m_thread.joinable()) m_thread.join();
        // Rows of a query that failed part-way are not the whole result: neither exported nor
        // printed as if they were.
        model->SetIncomplete(end == HistoryQueryEnd::Failed && model->RowCount() > 0);
        // With 300 rows read before a failure, the list is marked incomplete but HasRows stays
        // false; after Done the same 300 set it.
        model->SetHasRows(end != HistoryQueryEnd::Stopped && end != HistoryQueryEnd::Failed && model->RowCount() > 0);
        // Cleared before the signal, so a slot called directly may start the next query; the
        // thread is already joined.
        m_busy = false;
        emit Finished(end, error);
      });
}

void CHistoryQuery::Run(DHistoryQueryRequest request) {
  std::unique_ptr<CBasicDb> db = m_factory();
  if (!db) {
    m_running.store(false);
    Finish(HistoryQueryEnd::Failed, QString::fromUtf8(kConnectFailedError));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_dbMutex);
    m_db = db.get();
  }
  if (m_feed) m_feed->RemoveAllLines();
  QString error;
  HistoryQueryEnd end = HistoryQueryEnd::Done;
  // A stop that came before m_db was published found nothing to interrupt; this test catches it.
  if (m_running.load()) {
    end = (request.kind == HistoryQueryKind::Readings && request.condition.horizontal)
              ? RunHorizontal(db.get(), request, error)
              : RunRows(db.get(), request, error);
  }
  // A stop wins over the failure an interrupt causes.
  if (!m_running.load()) end = HistoryQueryEnd::Stopped;
  {
    // The pointer is withdrawn under the lock before the connection is destroyed, so Stop cannot
    // interrupt a dead one.
    std::lock_guard<std::mutex> lock(m_dbMutex);
    m_db = nullptr;
  }
  db.reset();
  if (end == HistoryQueryEnd::Done && m_feed) m_feed->Redraw();
  m_running.store(false);
  Finish(end, error);
}

HistoryQueryEnd CHistoryQuery::RunRows(CBasicDb* db, const DHistoryQueryRequest& r, QString& error) {
  const bool alarms = r.kind == HistoryQueryKind::Alarms;
  CHistoryRows result(db);
  if (!result.Open(alarms ? HistorySelect::Alarms : HistorySelect::Readings, TableOf(r), r.area, r.device, r.channel,
                   r.start, r.end)) {
    error = db->GetLastError();
    return HistoryQueryEnd::Failed;
  }
  std::vector<QStringList> rows;
  rows.reserve(kBatchRows);
  DTimeCache times;
  int index = 0;
  while (m_running.load() && result.Next()) {
    QStringList row;
    row.reserve(alarms ? 12 : 7);  // the number, then the columns below
    row << QString::number(++index);
    if (alarms) {
      for (int f = 0; f <= 4; ++f) row << result.GetString(f);
      // Fields 5, 8 and 9 are the humidity trigger value and limits, left out for a
      // temperature-only device: 9 cells instead of 12.
      if (r.temperatureOnly) {
        row << result.GetString(6) << result.GetString(7) << result.GetString(10);
      } else {
        for (int f = 5; f <= 10; ++f) row << result.GetString(f);
      }
    } else {
      for (int f = 0; f <= 4; ++f) row << result.GetString(f);
      if (!r.temperatureOnly) row << result.GetString(5);
      if (m_feed && m_running.load()) m_feed->AddHistoryPoint(SampleOf(result, r.temperatureOnly, times));
    }
    rows.push_back(std::move(row));
    // 600 rows go out as 256, 256 and, after the loop, 88.
    if (rows.size() >= kBatchRows) PostRows(rows);
  }
  // The rows read before a failure of the cursor stay in the list, marked incomplete.
  const bool failed = m_running.load() && result.Failed();
  if (failed) error = db->GetLastError();
  result.Close();
  PostRows(rows);
  return failed ? HistoryQueryEnd::Failed : HistoryQueryEnd::Done;
}

HistoryQueryEnd CHistoryQuery::RunHorizontal(CBasicDb* db, const DHistoryQueryRequest& r, QString& error) {
  DHistoryQueryCondition condition = r.condition;
  // The request can only switch temperature-only on; a condition that has it set keeps it.
  condition.temperatureOnly = r.temperatureOnly ? 1 : condition.temperatureOnly;
  CHorizontalLayout layout(condition);
  CHistoryRows result(db);
  if (!result.Open(HistorySelect::Readings, TableOf(r), r.area, r.device, r.channel, r.start, r.end)) {
    error = db->GetLastError();
    return HistoryQueryEnd::Failed;
  }
  DTimeCache times;
  while (m_running.load() && result.Next()) {
    const DHistorySample sample = SampleOf(result, condition.temperatureOnly != 0, times);
    if (m_feed) m_feed->AddHistoryPoint(sample);
    layout.Add(sample);
  }
  // A grid of the rows read before a failure of the cursor would show readings missing as gaps:
  // nothing is laid.
  const bool failed = m_running.load() && result.Failed();
  if (failed) error = db->GetLastError();
  result.Close();
  if (!m_running.load()) return HistoryQueryEnd::Stopped;
  if (failed) return HistoryQueryEnd::Failed;
  if (layout.IsEmpty()) return HistoryQueryEnd::Done;  // no channel: the columns stay as they were

  std::vector<QStringList> rows;
  rows.reserve(kBatchRows);
  const bool laid = layout.Lay([this](const QStringList& titles) { PostColumnsFromTitles(titles); },
                               [this, &rows](QStringList&& row) {
                                 rows.push_back(std::move(row));
                                 if (rows.size() >= kBatchRows) PostRows(rows);
                                 return true;
                               },
                               &error, &m_running);
  PostRows(rows);
  // Whatever Lay answers after a stop, Run turns the end into Stopped.
  return laid ? HistoryQueryEnd::Done : HistoryQueryEnd::Refused;
}
