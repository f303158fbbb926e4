#include "acquisition/manager/storage_writer.h"

#include "acquisition/manager/storage_monitor.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/codepage.h"
#include "platform/number_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr int64_t kFlushSeconds = 30 * 60;
// How long a stop lets a write under way finish, then how long after its connection was interrupted.
constexpr std::chrono::milliseconds kStopGrace{1500};
constexpr std::chrono::milliseconds kInterruptGrace{2000};
// After a drain that could not store its rows, the next is tried this much later (or at a stop).
constexpr std::chrono::milliseconds kRetryPause{1000};

bool WarnRowWritable(const DWarnRow& w) {
  for (float v : {w.triggerValue1, w.triggerValue2, w.tempUpper, w.tempLower, w.humiUpper, w.humiLower}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool Keyed(const DHistoryRow& row) { return row.areaId >= 0 && row.channelNo >= 0 && !row.deviceId.isEmpty(); }

// The alarm row of `row`, when it has one to write; false when the database refused it for another
// reason than its key.
bool WriteWarn(CReservoirAreaMgr& areas, CBasicDb& db, const DStorageRow& row) {
  // A row with a value that is no number is never written (nor refused by the engine).
  if (!row.warn || !WarnRowWritable(*row.warn)) return true;
  return areas.InsertWarnRow(*row.warn, QStringLiteral("warn"), &db) || db.LastErrorIsDuplicateKey();
}

// The database's last failure, its text never empty.
DbFailure FailureOf(CBasicDb* db) {
  DbFailure failure = db ? db->LastFailure() : DbFailure{};
  if (!failure.Failed()) failure.kind = DbFailureKind::kOther;  // an engine that could not say
  if (failure.text.isEmpty()) failure.text = db ? db->GetLastError() : QString();
  if (failure.text.isEmpty()) failure.text = QString::fromUtf8(kStorageNoConnectionText);
  return failure;
}

struct ChunkResult {
  int stored = 0;
  // Rows given back for a reason that is not their own (anything but the database's refusal of a
  // row itself: no connection, a transaction the database ended or could not commit, a lock, a
  // database that takes no write now, a missing table or column, a damaged file, a code the
  // engine's table does not know): the passes are failing.
  bool outage = false;
  DbFailure failure;  // the outage's cause, as the database told it
  bool refusedAlone = false;  // the database refused rows on their own
};

// What the table holds at the key of a reading whose row the key refused.
enum class AtKey {
  kSame,     // this very reading (a write whose commit reached the database, its answer lost)
  kOther,    // another reading of that channel and second (sampled before the clock was set back)
  kNone,     // nothing: the row was never written (a value that is no number)
  kUnknown,  // the look-up failed (its error is the database's last)
};

AtKey StoredAtKey(CReservoirAreaMgr& areas, CBasicDb& db, const DStorageRow& row) {
  const DHistoryRow& h = row.history;
  // A reading sampled again in this run after the clock was set back holds another in the table.
  if (row.repeated) return AtKey::kOther;
  const QString sql = QStringLiteral("select temp_value, humi_value from history where reservoir_id = ? and "
                                     "device_id = ? and channel_id = ? and time = %1")
                          .arg(areas.FormatTimeLiteral(&db));
  CDbCursor* cursor = nullptr;
  if (!db.Query(sql, cursor, {h.areaId, h.deviceId, h.channelNo, h.time})) return AtKey::kUnknown;
  AtKey result = AtKey::kNone;
  if (db.Next(cursor)) {
    // Values are stored with one decimal: two readings that differ differ by 0.1 at least, and a
    // column of single precision reads back within far less.
    const auto same = [](double stored, float value) {
      const std::optional<double> mine = StoredOneDecimal(value);
      return mine && std::fabs(stored - *mine) < 0.01;
    };
    result = same(db.GetDouble(cursor, 0), h.value1) && same(db.GetDouble(cursor, 1), h.value2) ? AtKey::kSame
                                                                                              : AtKey::kOther;
  }
  db.CloseQuery(cursor);
  return result;
}

// Takes back the history row the reading wrote in the open transaction (its alarm row was refused),
// so that the reading is stored whole or not at all; false when that fails.
bool UndoHistoryRow(CReservoirAreaMgr& areas, CBasicDb& db, const DHistoryRow& h) {
  return db.Execute(QStringLiteral("delete from history where reservoir_id = ? and device_id = ? and channel_id = ? and "
                                   "time = %1")
                        .arg(areas.FormatTimeLiteral(&db)),
                    {h.areaId, h.deviceId, h.channelNo, h.time});
}

// The reason a reading whose row was not written goes aside with.
QString SetAsideReason(AtKey at) {
  return QString::fromUtf8(at == AtKey::kNone ? kDbErrorBadNumber : kStorageRepeatedSecondText);
}

// Writes `rows` through `db`. Rows not stored go to `back` (in order), rows set aside to `rejected`.
// A reading is one unit: its history row and its alarm row are stored together or not at all.
ChunkResult WriteChunk(CBasicDb& db, std::vector<DStorageRow>& rows, std::vector<DStorageRow>& back,
                       std::vector<std::pair<DStorageRow, QString>>& rejected) {
  CReservoirAreaMgr& areas = *korb::singleton<CReservoirAreaMgr>::Instance();
  ChunkResult result;
  const auto giveBackAll = [&](const DbFailure& failure) {
    result.outage = true;
    result.failure = failure;
    result.stored = 0;
    back = std::move(rows);
    rows.clear();
    return result;
  };
  std::vector<const DHistoryRow*> history;
  history.reserve(rows.size());
  for (const DStorageRow& row : rows) history.push_back(&row.history);
  // The chunk in one transaction. A row the table's key refuses holds this reading already (a
  // write whose commit reached the database though its answer was lost: stored, counted once), or
  // another reading of that second, whichever run sampled it (the clock was set back): then this
  // one is set aside and its alarm row is not written. A commit that is refused is ended and
  // tried once more.
  bool refused = false;
  std::vector<char> inserted;
  std::vector<AtKey> atKey;
  // Why the chunk could not be begun or committed, read before the rollback that follows (which
  // has nothing to end when the database rolled the transaction back itself).
  DbFailure failure;
  const auto noteFailure = [&] { failure = FailureOf(&db); };
  for (int attempt = 0; attempt < 2 && !refused; ++attempt) {
    if (!db.BeginTransaction()) {
      noteFailure();
      break;
    }
    int stored = areas.InsertHistoryRows(history, QStringLiteral("history"), &db, &inserted, &refused);
    atKey.assign(rows.size(), AtKey::kSame);
    for (size_t i = 0; i < rows.size() && !refused; ++i) {
      if (!inserted[i]) {
        atKey[i] = StoredAtKey(areas, db, rows[i]);
        if (atKey[i] == AtKey::kUnknown) refused = true;
        if (atKey[i] != AtKey::kSame) continue;
        ++stored;
      }
      refused = !WriteWarn(areas, db, rows[i]);
    }
    if (refused) {
      // Only the database's refusal of a row itself is looked into reading by reading; anything
      // else refused no row.
      const DbFailure refusal = FailureOf(&db);
      db.RollbackTransaction();
      if (!refusal.RowsOwn()) return giveBackAll(refusal);
      break;
    }
    if (db.CommitTransaction()) {
      result.stored = stored;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (atKey[i] != AtKey::kSame) rejected.emplace_back(std::move(rows[i]), SetAsideReason(atKey[i]));
      }
      rows.clear();
      return result;
    }
    // A refused commit may leave the transaction open (SQLite): end it, or the rows written again
    // would be held in it.
    noteFailure();
    db.RollbackTransaction();
  }
  if (!refused) return giveBackAll(failure);
  // A row refused on its own: reading by reading in one transaction, so that a reading the
  // database will not take holds no other back. A refused statement undoes itself; a reading whose
  // alarm row is refused after its history row was written takes that row back, so no savepoint is
  // needed. Any failure but a refusal of the reading itself (a transaction the database ends, a
  // refusal of every write, a table gone) gives every reading back: none of it is stored. A reading
  // it cannot take now (a lock) ends the pass: the readings before it are stored, it and those
  // after it wait.
  if (!db.BeginTransaction()) return giveBackAll(FailureOf(&db));
  enum : char { kRefused, kStored, kAside, kWaiting };
  std::vector<char> state(rows.size(), kWaiting);
  std::vector<QString> reasons(rows.size());
  int stored = 0;
  bool busy = false;
  DbFailure busyFailure;
  const auto abandon = [&](const DbFailure& failure) {
    db.RollbackTransaction();
    return giveBackAll(failure);
  };
  for (size_t i = 0; i < rows.size() && !busy; ++i) {
    DStorageRow& row = rows[i];
    bool failed = false;
    AtKey at = AtKey::kSame;
    const int written = areas.InsertHistoryRows({&row.history}, QStringLiteral("history"), &db, nullptr, &failed);
    if (written == 0 && !failed) {
      at = StoredAtKey(areas, db, row);
      failed = at == AtKey::kUnknown;
    }
    bool warnRefused = false;
    if (!failed && at == AtKey::kSame) failed = warnRefused = !WriteWarn(areas, db, row);
    if (!failed) {
      if (at == AtKey::kSame) {
        state[i] = kStored;
        ++stored;
      } else {
        state[i] = kAside;
        reasons[i] = SetAsideReason(at);
      }
      continue;
    }
    const DbFailure failure = FailureOf(&db);
    reasons[i] = failure.text;
    busy = failure.kind == DbFailureKind::kBusy;
    if (busy) {
      busyFailure = failure;
    } else if (!failure.RowsOwn()) {
      return abandon(failure);
    }
    if (warnRefused && written == 1 && !UndoHistoryRow(areas, db, row.history)) return abandon(FailureOf(&db));
    if (!busy) state[i] = kRefused;
  }
  if (!db.CommitTransaction()) return abandon(FailureOf(&db));
  result.stored = stored;
  for (size_t i = 0; i < rows.size(); ++i) {
    DStorageRow& row = rows[i];
    switch (state[i]) {
      case kStored: break;
      case kAside: rejected.emplace_back(std::move(row), reasons[i]); break;
      case kWaiting: back.push_back(std::move(row)); break;
      case kRefused:
        result.refusedAlone = true;
        if (++row.refusals >= kStorageRejectAfterWrites) {
          rejected.emplace_back(std::move(row), reasons[i]);
        } else {
          back.push_back(std::move(row));
        }
        break;
    }
  }
  rows.clear();
  if (busy) {
    result.outage = true;
    result.failure = busyFailure;
  }
  return result;
}

// Sets the rows aside into the rejected-readings file and tells the user: readings of repeated
// seconds with the clock's set-back, the database's refusals as one notice an outage of them. A
// reading leaves memory only once the file has it: while the file cannot be written, the rows go
// to `unwritten` (to wait in the queue and be tried again), the file's failure is told and none of
// them counts as set aside.
void SetAside(CStorageMonitor& monitor, std::vector<std::pair<DStorageRow, QString>>& rejected,
              std::vector<DStorageRow>& unwritten) {
  if (rejected.empty()) return;
  QString folder = monitor.RejectedFolder();
  if (folder.isEmpty()) folder = GetBackupPath();
  const QString path = QDir(folder).filePath(QString::fromUtf8(kRejectedReadingsFileName));
  std::vector<std::pair<const DStorageRow*, QString>> lines;
  lines.reserve(rejected.size());
  const QString repeatedText = QString::fromUtf8(kStorageRepeatedSecondText);
  size_t repeated = 0;
  QString reason;  // the first of the database's
  for (const auto& [row, why] : rejected) {
    lines.emplace_back(&row, why);
    if (why == repeatedText) {
      ++repeated;
    } else if (reason.isEmpty()) {
      reason = why;
    }
  }
  QString error;
  if (!AppendRejectedReadings(path, lines, error)) {
    monitor.RejectedFileFailed(rejected.size(), path, error);
    for (auto& [row, why] : rejected) unwritten.push_back(std::move(row));
    rejected.clear();
    return;
  }
  monitor.RejectedFileWritten();
  if (repeated) monitor.RepeatedSecondsSetAside(repeated, path, QString());
  if (rejected.size() > repeated) monitor.RowsRejected(rejected.size() - repeated, reason, path, QString());
  rejected.clear();
}

}  // namespace

bool AppendRejectedReadings(const QString& path, const std::vector<std::pair<const DStorageRow*, QString>>& rows,
                            QString& error) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  const bool isNew = !file.exists() || file.size() == 0;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    error = file.errorString();
    return false;
  }
  QByteArray bytes;
  if (isNew) {
    bytes += platform::codepage::CsvLine({QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
                                          QStringLiteral("时间"), QStringLiteral("温度"), QStringLiteral("湿度"),
                                          QStringLiteral("原因")});
  }
  for (const auto& [row, reason] : rows) {
    bytes += platform::codepage::CsvLine({row->areaName, row->deviceName, row->channelName, row->history.time,
                                          platform::QFormat("%.1f", row->history.value1),
                                          platform::QFormat("%.1f", row->history.value2), reason});
  }
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    error = file.errorString();
    return false;
  }
  return true;
}

int CStorageWriter::Drain(CStorageQueue& queue, CStorageMonitor& monitor, CBasicDb* db, int64_t began, int64_t now,
                          const std::atomic<bool>& stop, size_t* refusedAlone, DbFailure* outage,
                          const QString* connectFailure) {
  if (refusedAlone) *refusedAlone = 0;
  if (outage) *outage = DbFailure{};
  int stored = 0;
  bool failed = false;
  bool refused = false;  // rows the database refused on their own
  QString reason;
  std::vector<DStorageRow> chunk, back;
  std::vector<std::pair<DStorageRow, QString>> rejected;
  while (!stop && queue.Take(kStorageChunkRows, chunk) > 0) {
    back.clear();
    // A row that cannot be keyed would be skipped by the engine and look stored: it is set aside.
    std::vector<DStorageRow> keyed;
    keyed.reserve(chunk.size());
    for (DStorageRow& row : chunk) {
      if (Keyed(row.history)) {
        keyed.push_back(std::move(row));
      } else {
        rejected.emplace_back(std::move(row), QString::fromUtf8(kStorageUnkeyedText));
        refused = true;
      }
    }
    ChunkResult result;
    if (!db) {
      result.outage = true;
      result.failure.kind = DbFailureKind::kConnectionLost;
      result.failure.text = connectFailure && !connectFailure->isEmpty() ? *connectFailure
                                                                         : QString::fromUtf8(kStorageNoConnectionText);
      back = std::move(keyed);
    } else if (!keyed.empty()) {
      monitor.WriteStarted();  // a write that does not come back is told while it lasts
      result = WriteChunk(*db, keyed, back, rejected);
      // A write that ended with its connection gone was not answered (a read time-out).
      monitor.WriteEnded(!(result.outage && result.failure.kind == DbFailureKind::kConnectionLost));
    }
    SetAside(monitor, rejected, back);
    const size_t givenBack = result.outage ? 0 : back.size();
    refused = refused || result.refusedAlone;
    queue.Release(std::move(back));
    stored += result.stored;
    if (!result.outage && result.stored > 0) monitor.ChunkStored(queue.Size());  // a recovery counts down
    if (result.outage) {
      failed = true;
      reason = result.failure.text;
      if (outage) *outage = result.failure;
      break;
    }
    if (givenBack) {  // tried again by the next drain, with the rows sampled meanwhile
      if (refusedAlone) *refusedAlone = givenBack;
      break;
    }
  }
  const size_t dropped = queue.TakeDropped();
  if (failed) {
    monitor.PassFailed(now, reason, queue.Size(), dropped, queue.Limit(), began);
  } else {
    if (dropped) monitor.RowsDropped(dropped, queue.Limit());
    monitor.PassStored(static_cast<size_t>(stored), now);
    // A drain that wrote and had no row refused ends the refusals' outage: the next is told anew.
    if (!refused && stored > 0) monitor.RefusalsEnded();
  }
  return stored;
}

// One run of the writer's thread: what it shares with the stopping thread. A thread left to end on
// its own keeps this alive and touches nothing else but the queue and the monitor it holds.
struct CStorageWriter::Run {
  std::shared_ptr<CStorageQueue> queue;
  std::shared_ptr<CStorageMonitor> monitor;
  ConnectionFactory factory;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> interrupted{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;       // guarded by mutex
  bool connecting = false;  // guarded by mutex
  CBasicDb* db = nullptr;   // guarded by mutex: the connection, for Interrupt

  bool WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
  bool WaitStop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return stop.load(); });
  }
};

CStorageWriter::CStorageWriter(std::shared_ptr<CStorageQueue> queue, std::shared_ptr<CStorageMonitor> monitor,
                               ConnectionFactory factory)
    : m_run(std::make_shared<Run>()) {
  m_run->queue = std::move(queue);
  m_run->monitor = std::move(monitor);
  m_run->factory = std::move(factory);
}

CStorageWriter::~CStorageWriter() { Stop(std::chrono::seconds(0), nullptr); }

void CStorageWriter::Start() {
  if (m_run->thread.joinable()) return;
  const std::shared_ptr<Run> run = m_run;
  run->thread = std::thread([run] { ThreadProc(run); });
}

bool CStorageWriter::IsRunning() const { return m_run->thread.joinable(); }

bool CStorageWriter::IsConnecting() const {
  std::lock_guard lock(m_run->mutex);
  return m_run->connecting;
}

void CStorageWriter::Stop(std::chrono::milliseconds connectLimit, const WaitNotice& notice) {
  const std::shared_ptr<Run> run = m_run;
  if (!run->thread.joinable()) return;
  {
    std::lock_guard lock(run->mutex);
    run->stop = true;
  }
  run->changed.notify_all();
  run->queue->Wake();
  bool connecting;
  {
    std::lock_guard lock(run->mutex);
    connecting = run->connecting;
  }
  // A connect is not interrupted: it is waited for at once, with the notice.
  if (!connecting && !run->WaitEnded(kStopGrace)) {
    {
      std::lock_guard lock(run->mutex);
      run->interrupted = true;
      if (run->db) run->db->Interrupt();
    }
    run->WaitEnded(kInterruptGrace);
  }
  // Still inside a connect (or a call its interrupt does not reach): waited for while the user is
  // told, within the limit.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (run->WaitEnded(std::chrono::milliseconds(200))) break;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= connectLimit) break;
    if (notice) notice(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
  }
  bool ended;
  {
    std::lock_guard lock(run->mutex);
    ended = run->ended;
  }
  if (ended) {
    run->thread.join();
  } else {
    run->thread.detach();
  }
  // A later Start begins a new run.
  auto next = std::make_shared<Run>();
  next->queue = run->queue;
  next->monitor = run->monitor;
  next->factory = run->factory;
  m_run = std::move(next);
}

void CStorageWriter::ThreadProc(const std::shared_ptr<Run>& run) {
  CStorageQueue& queue = *run->queue;
  CStorageMonitor& monitor = *run->monitor;
  std::unique_ptr<CBasicDb> db;
  int64_t lastFlush = GetNow();
  QString connectFailure;  // why the last connect failed (empty: not known)
  const auto connect = [&] {
    {
      std::lock_guard lock(run->mutex);
      run->connecting = true;
    }
    monitor.WriteStarted();
    std::unique_ptr<CBasicDb> made = run->factory ? run->factory() : nullptr;
    // A connection handed back not open could not be made: its error is the outage's reason.
    connectFailure.clear();
    if (made && !made->IsOpen()) {
      connectFailure = made->GetLastError();
      made.reset();
    }
    monitor.ConnectEnded(made != nullptr);
    std::lock_guard lock(run->mutex);
    run->connecting = false;
    if (made) {
      run->db = made.get();
      if (run->interrupted) made->Interrupt();
    }
    db = std::move(made);
  };
  size_t refusedAlone = 0;  // rows the last drain gave back: the next waits for newer ones
  while (!run->stop) {
    queue.WaitForRows(std::chrono::seconds(1), run->stop, refusedAlone);
    if (run->stop) break;
    // Rows given back wait for newer ones while a sampler runs; with none (or while a deletion
    // waits for them), they are written again until each is stored or set aside.
    if (queue.Untaken() <= (queue.WaitsForNewer() ? refusedAlone : 0)) {
      const int64_t now = GetNow();
      if (db && now - lastFlush >= kFlushSeconds) {
        lastFlush = now;
        db->Flush();
      }
      continue;
    }
    // Made again at each drain until it works; the rows wait meanwhile.
    if (!db) connect();
    const int64_t began = GetNow();
    DbFailure outage;
    Drain(queue, monitor, db.get(), began, GetNow(), run->stop, &refusedAlone, &outage, &connectFailure);
    // After an outage the connection is given up: a right given back, a quota lifted, a server
    // made writable or a table put back may reach only a new session (MariaDB grants on a
    // database, an account's quota, a mode), and a connection the pass found gone is made anew.
    // The next drain makes a new one. A lock held by another session is no fault of this one.
    if (db && outage.Failed() && outage.kind != DbFailureKind::kBusy) {
      {
        std::lock_guard lock(run->mutex);
        run->db = nullptr;
      }
      db.reset();
    }
    // An outage, or a rejected-readings file that cannot be written, is tried again a moment later.
    if (monitor.InOutage() || monitor.RejectedFileFailing()) run->WaitStop(kRetryPause);
  }
  // Leaving: what waits is written again unless the connection was interrupted, until each row
  // is stored or set aside (a row refused on its own is set aside by its kStorageRejectAfterWrites
  // write); what an outage keeps stays in the queue.
  for (int write = 0; write <= kStorageRejectAfterWrites && db && !run->interrupted && queue.Untaken() > 0; ++write) {
    const int64_t now = GetNow();
    Drain(queue, monitor, db.get(), now, now, run->interrupted);
    if (monitor.InOutage() || monitor.RejectedFileFailing()) break;
  }
  if (db && !run->interrupted) db->Flush();
  {
    std::lock_guard lock(run->mutex);
    run->db = nullptr;
  }
  db.reset();
  {
    std::lock_guard lock(run->mutex);
    run->ended = true;
  }
  run->changed.notify_all();
}
