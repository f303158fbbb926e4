#pragma once
// The workers of the history queries: stored readings row by row or laid out horizontally, and
// alarm records, each on the live or the backup table, on a thread and database connection of
// their own.
//
// A worker takes everything it needs at its start (the request), fills the list model through
// queued calls in batches and the history curve through IHistoryCurveFeed; it never waits for the
// interface thread. Stop() clears the running flag (and interrupts a server that is still
// answering), so Wait() returns after at most one database step.

#include "core/storage/basic_db.h"
#include "history/history_sample.h"
#include "history/query_condition.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CHistoryListModel;

// The history curve as the workers see it; every call comes from a worker thread.
class IHistoryCurveFeed {
 public:
  virtual ~IHistoryCurveFeed() = default;
  // Deletes every line (under the curve window's lock).
  virtual void RemoveAllLines() = 0;
  // Adds a sample to the line of its channel name, made from the first sample of that name.
  virtual void AddHistoryPoint(const DHistorySample& sample) = 0;
  // Queues a redraw of the finished curve.
  virtual void Redraw() = 0;
};

enum class HistoryQueryKind { Readings, Alarms };

struct DHistoryQueryRequest {
  HistoryQueryKind kind = HistoryQueryKind::Readings;
  bool backup = false;  // history_backup / warn_backup
  QString area, device, channel;
  int64_t start = 0, end = 0;
  bool temperatureOnly = false;  // the device is of type 7 or 8
  DHistoryQueryCondition condition;  // readings only: vertical or horizontal
};

enum class HistoryQueryEnd {
  Done,     // every row read
  Stopped,  // the running flag was cleared
  Failed,   // the statement failed, or its rows ended by a failure part-way (error holds the engine's text;
            // the rows read before stay in the model, marked incomplete)
  Refused,  // the horizontal grid would be too large (error holds our text)
};

// Status text of a query whose statement failed; the engine's error follows it.
inline constexpr const char* kQueryFailedStatus = "查询出错......";

class CHistoryQuery : public QObject {
  Q_OBJECT

 public:
  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;
  // Rows handed to the model in one queued call.
  static constexpr size_t kBatchRows = 256;

  // `model` lives on the thread of this object. `factory` opens the worker's own connection (called
  // on the worker thread); by default the database manager's second connection.
  explicit CHistoryQuery(CHistoryListModel* model, ConnectionFactory factory = {}, QObject* parent = nullptr);
  ~CHistoryQuery() override;

  // The curve to feed (not owned); null feeds none.
  void SetCurveFeed(IHistoryCurveFeed* feed) { m_feed = feed; }

  // Starts a worker; false when one still runs. The model's rows are emptied at once and, for
  // row-by-row results, its columns set.
  bool Start(const DHistoryQueryRequest& request);
  // From Start until Finished has been emitted.
  bool IsRunning() const { return m_busy; }
  // Asks the worker to stop after its current database step.
  void Stop();
  // Stops and waits for the worker's end.
  void Wait();

 signals:
  // On this object's thread, once per started query, after the model holds every row handed over.
  void Finished(HistoryQueryEnd end, const QString& error);

 private:
  void Run(DHistoryQueryRequest request);
  HistoryQueryEnd RunRows(CBasicDb* db, const DHistoryQueryRequest& request, QString& error);
  HistoryQueryEnd RunHorizontal(CBasicDb* db, const DHistoryQueryRequest& request, QString& error);
  void PostRows(std::vector<QStringList>& rows);
  void PostColumnsFromTitles(const QStringList& titles);
  void Finish(HistoryQueryEnd end, const QString& error);

  CHistoryListModel* m_model;
  ConnectionFactory m_factory;
  IHistoryCurveFeed* m_feed = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_running{false};  // the stop flag the worker polls
  bool m_busy = false;                  // this object's thread only
  std::mutex m_dbMutex;  // guards m_db for Stop's interrupt
  CBasicDb* m_db = nullptr;
};
