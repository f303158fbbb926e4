#pragma once
// The writer: a thread with its own database connection that drains the waiting queue
// (CStorageQueue) into the database, oldest rows first, at most kStorageChunkRows rows a
// transaction, so that the recovery after a long outage is many short transactions while the
// sampler goes on queueing. A row leaves the queue only once the database has it.
//
// A reading (one row of the queue) is its history row and its alarm row, stored together or not at
// all. Every failure but the database's refusal of a row itself (no connection, a transaction it
// cannot begin, ends itself or cannot commit, a lock another session holds, a database that takes
// no write now, a table or column gone, a damaged file, a code the engine does not know: the
// engine's classification, db_failure.h) is an outage: the chunk stays in the queue and the outage
// is told by its cause (CStorageMonitor); nothing of it counts as stored, the writer's connection
// is made anew, and it is stored once the database takes writes again. A chunk of which the
// database refused a row itself (a value, a trigger's or a constraint's refusal of that row) is
// written again reading by reading in one transaction (a reading whose alarm row is refused takes
// its history row back): the readings the database takes are stored, and a reading
// it refuses on its own in kStorageRejectAfterWrites writes in a row is set aside into the
// rejected-readings file beside the daily backup files, with the database's reason, counted and
// told. While no sampler runs (every
// area stopped, the writer leaving) or a deletion waits for them, the refused readings are written
// again at once, so each is decided. A reading that cannot be keyed (no area, device or channel
// number) is never written: it goes there at once. A reading whose row the table's key refuses is
// looked up: the table holding the same values is this reading stored already (a commit whose
// answer was lost), counted once as stored; another reading of that second (the clock was set
// back, in this run or an earlier one) sets this one aside with kStorageRepeatedSecondText. A
// reading leaves memory only once it is in the table or in the file: while the file cannot be
// written, what was to go there waits in the queue and is tried again.

#include "acquisition/manager/storage_queue.h"
#include "core/storage/db_failure.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CBasicDb;
class CStorageMonitor;

// Rows a transaction of the writer at most.
inline constexpr size_t kStorageChunkRows = 10'000;
// A row the database refuses on its own this many writes in a row is set aside.
inline constexpr int kStorageRejectAfterWrites = 3;
// The file of readings set aside, in the daily backup folder.
inline constexpr const char* kRejectedReadingsFileName = "RejectedReadings.csv";
// The reason set aside with a reading of a second sampled again after the clock was set back,
// which the table holds the earlier reading of.
inline constexpr const char* kStorageRepeatedSecondText = "该时间已有数据(系统时钟被调回)";

class CStorageWriter {
 public:
  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;
  // Called on the stopping thread while a stop waits for a connect that has not ended, with the
  // seconds waited so far (it shows so on screen).
  using WaitNotice = std::function<void(int seconds)>;

  CStorageWriter(std::shared_ptr<CStorageQueue> queue, std::shared_ptr<CStorageMonitor> monitor,
                 ConnectionFactory factory);
  ~CStorageWriter();
  CStorageWriter(const CStorageWriter&) = delete;
  CStorageWriter& operator=(const CStorageWriter&) = delete;

  void Start();
  bool IsRunning() const;
  // True while the thread is inside a connect.
  bool IsConnecting() const;
  // Ends the thread: a write under way may finish (and what waits is tried once more) for a short
  // while, then the connection is interrupted. A thread still inside a connect after that is waited
  // for up to `connectLimit`, `notice` telling the user meanwhile; what it holds goes back to the
  // queue. Past the limit the thread is left to end on its own: it owns everything it touches
  // then (the queue, the monitor and its connection) and uses nothing else.
  void Stop(std::chrono::milliseconds connectLimit, const WaitNotice& notice);

  // One drain of the queue through `db` (null: no connection could be made) by a pass that began
  // at `began` and reports at `now` (the program's clock): chunk after chunk until the queue is
  // empty, a chunk is refused as a whole or `stop` is set. Returns the rows stored. Run on the
  // writer's thread, and on the caller's by the driver manager's StorageTick.
  // `refusedAlone`, when given, gets the number of rows given back because the database refused
  // them on their own: they are tried again with the rows sampled next. `outage`, when given, gets
  // the failure the drain ended on as an outage (its kind, the database's code, state and text;
  // kNone when it did not). `connectFailure`: why `db` is null (the engine's error of the failed
  // connect; none or empty: "无法连接数据库").
  static int Drain(CStorageQueue& queue, CStorageMonitor& monitor, CBasicDb* db, int64_t began, int64_t now,
                   const std::atomic<bool>& stop, size_t* refusedAlone = nullptr, DbFailure* outage = nullptr,
                   const QString* connectFailure = nullptr);

 private:
  struct Run;
  static void ThreadProc(const std::shared_ptr<Run>& run);

  std::shared_ptr<Run> m_run;
};

// Appends rows set aside to the rejected-readings file `path` (made with its title line when new):
// the history export's columns in the program's code page, then the reason. False with `error`
// when the file cannot be written.
bool AppendRejectedReadings(const QString& path, const std::vector<std::pair<const DStorageRow*, QString>>& rows,
                            QString& error);
