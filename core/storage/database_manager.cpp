/*
 * Reads database.ini, picks a database engine from its first line and hands that engine the
 * remaining text to connect with. Open sets the engine, its kind and the connection text, and the
 * forwarding calls then run against that engine, giving false, zero or an empty value when there
 * is none. The second-connection methods build a separate engine from the stored kind and text, so
 * they need a successful Open first. A replaceable factory, shared by the whole process behind a
 * mutex, can stand in for the built-in engine classes.
 */
#include "core/storage/database_manager.h"

#include "core/storage/ado_db.h"
#include "core/storage/mysql_db.h"
#include "core/storage/sqlite_db.h"

#include <QFile>

#include <mutex>

// With "mysql\r\na=1;\r\nb=2" the engine is "MYSQL" and the connection "a=1;b=2". Spaces are kept,
// so "mysql " with a trailing blank later counts as an unknown engine.
DatabaseIni ParseDatabaseIni(const QByteArray& content) {
  DatabaseIni ini;
  qsizetype from = 0;
  bool first = true;
  while (from < content.size()) {
    qsizetype end = content.indexOf('\n', from);
    // The last line may lack a line feed; it then runs to the end of the content, and from = end +
    // 1 ends the loop.
    if (end < 0) end = content.size();
    QByteArray line = content.mid(from, end - from);
    if (line.endsWith('\r')) line.chop(1);
    // An empty first line still counts as the engine line: "\nx" gives an empty engine, which
    // means SQLite, and the connection "x".
    if (first) {
      ini.engine = line.toStdString();
      first = false;
    } else {
      ini.connection += line.toStdString();
    }
    from = end + 1;
  }
  for (char& c : ini.engine) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ini;
}

DatabaseIni ReadDatabaseIni(const QString& path) {
  QFile file(path);
  // The two empty texts select SQLite through EngineKindOf, so a file that cannot be opened is no
  // error here.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ParseDatabaseIni(file.readAll());
}

DbEngineKind EngineKindOf(const std::string& engine) {
  if (engine == "MYSQL") return DbEngineKind::MySql;
  if (engine == "SQLSERVER") return DbEngineKind::SqlServer;
  if (engine == "ORACLE") return DbEngineKind::Oracle;
  if (engine.empty()) return DbEngineKind::Sqlite;
  return DbEngineKind::Unknown;
}

CDataBaseManager::CDataBaseManager() : m_error(QString::fromUtf8(kUnknownError)) {}

CDataBaseManager::~CDataBaseManager() {
  if (m_engine) m_engine->Close();
}

namespace {
// Guards g_engineFactory, which SetEngineFactory writes and CreateEngine reads.
std::mutex g_factoryMutex;
CDataBaseManager::EngineFactory g_engineFactory;
}  // namespace

void CDataBaseManager::SetEngineFactory(EngineFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_engineFactory = std::move(factory);
}

std::unique_ptr<CBasicDb> CDataBaseManager::CreateEngine(DbEngineKind kind) {
  {
    std::lock_guard lock(g_factoryMutex);
    // The factory runs with the lock held, so it must not call CreateEngine or SetEngineFactory
    // itself: the mutex is not recursive. Its result is returned as it is, null included.
    if (g_engineFactory && kind != DbEngineKind::Unknown) return g_engineFactory(kind);
  }
  switch (kind) {
    case DbEngineKind::Sqlite: return std::make_unique<CSqliteDb>();
    case DbEngineKind::MySql: return std::make_unique<CMySqlDb>();
    case DbEngineKind::SqlServer: return std::make_unique<CSqlServerDb>();
    case DbEngineKind::Oracle: return std::make_unique<COracleDb>();
    case DbEngineKind::Unknown: break;
  }
  return nullptr;
}

bool CDataBaseManager::Open(const std::string& /*ignored*/) {
  const DatabaseIni ini = ReadDatabaseIni(QStringLiteral("database.ini"));
  const DbEngineKind kind = EngineKindOf(ini.engine);
  // Checked before the present engine is touched, so an unknown word leaves an open connection as
  // it was.
  if (kind == DbEngineKind::Unknown) {
    m_error = QString::fromUtf8(kUnknownEngineError);
    return false;
  }
  if (m_engine) m_engine->Close();
  m_engine = CreateEngine(kind);
  if (!m_engine) {
    m_error = QString::fromUtf8(kConnectFailedError);
    return false;
  }
  // Kept for TryOpenSecondConnection, which must reach the same database without reading the file
  // again.
  m_kind = kind;
  m_connection = ini.connection;
  // The engine stays in place even when this fails, so GetLastError and LastFailure can tell its
  // reason.
  return m_engine->Open(ini.connection);
}

std::unique_ptr<CBasicDb> CDataBaseManager::OpenSecondConnection() {
  std::unique_ptr<CBasicDb> db = TryOpenSecondConnection();
  // Callers here get either an open connection or null; the reason for a failure goes with the
  // dropped object.
  if (db && !db->IsOpen()) db.reset();
  return db;
}

std::unique_ptr<CBasicDb> CDataBaseManager::TryOpenSecondConnection() {
  if (!IsOpen()) return nullptr;
  std::unique_ptr<CBasicDb> db = CreateEngine(m_kind);
  if (!db) return nullptr;
  // The schema was made when the program's own connection opened.
  if (auto* ex = dynamic_cast<CBasicDbEx*>(db.get())) ex->SetMakesSchema(false);
  // SQLite: the file the program opened at its start, never a new one.
  auto* sqlite = dynamic_cast<CSqliteDb*>(db.get());
  // The cast, not m_kind, decides: an engine from the factory that is no CSqliteDb opens with the
  // stored connection text, even when the kind is Sqlite.
  const bool opened = sqlite ? sqlite->OpenExisting(dynamic_cast<CSqliteDb*>(m_engine.get())) : db->Open(m_connection);
  if (!opened) return db;
  if (m_kind == DbEngineKind::Sqlite) {
    CDbCursor* cursor = nullptr;
    if (db->Query(QStringLiteral("PRAGMA journal_mode=WAL"), cursor)) {
      db->Next(cursor);
      SafeCloseQuery(cursor);
    }
  }
  return db;
}

void CDataBaseManager::Close() {
  // The engine object is kept, so its last error can still be read after closing.
  if (m_engine) m_engine->Close();
}

bool CDataBaseManager::IsOpen() { return m_engine && m_engine->IsOpen(); }

QString CDataBaseManager::GetLastError() { return m_engine ? m_engine->GetLastError() : m_error; }

// Without an engine the kind is kNone, so a false result from a call must be judged by itself.
DbFailure CDataBaseManager::LastFailure() { return m_engine ? m_engine->LastFailure() : DbFailure{}; }

bool CDataBaseManager::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  return m_engine && m_engine->Query(sql, cursor, params);
}

bool CDataBaseManager::QueryPrepared(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  return m_engine && m_engine->QueryPrepared(sql, cursor, params);
}

int CDataBaseManager::GetFieldCount(CDbCursor* cursor) { return m_engine ? m_engine->GetFieldCount(cursor) : 0; }

bool CDataBaseManager::Next(CDbCursor* cursor) { return m_engine && m_engine->Next(cursor); }

// Needs no engine, unlike the other cursor calls.
void CDataBaseManager::CloseQuery(CDbCursor*& cursor) { SafeCloseQuery(cursor); }

QString CDataBaseManager::GetString(CDbCursor* cursor, int column) {
  return m_engine ? m_engine->GetString(cursor, column) : QString();
}

int CDataBaseManager::GetInt(CDbCursor* cursor, int column) { return m_engine ? m_engine->GetInt(cursor, column) : 0; }

double CDataBaseManager::GetDouble(CDbCursor* cursor, int column) {
  return m_engine ? m_engine->GetDouble(cursor, column) : 0.0;
}

bool CDataBaseManager::QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                                 const DbParams& params) {
  return m_engine && m_engine->QueryRows(sql, rows, columnCount, params);
}

bool CDataBaseManager::Execute(const QString& sql, const DbParams& params) {
  return m_engine && m_engine->Execute(sql, params);
}

bool CDataBaseManager::ExecuteBound(const QString& sql, const DbParams& params) {
  return m_engine && m_engine->ExecuteBound(sql, params);
}

void CDataBaseManager::Flush() {
  if (m_engine) m_engine->Flush();
}

bool CDataBaseManager::NeedsSequences() { return m_engine && m_engine->NeedsSequences(); }

int CDataBaseManager::RowsPerInsert() { return m_engine ? m_engine->RowsPerInsert() : 1; }

size_t CDataBaseManager::RowsPerArray() { return m_engine ? m_engine->RowsPerArray() : 0; }

bool CDataBaseManager::ExecuteRows(const QString& sql, const DbParams& params, size_t columns,
                                   std::vector<char>& done) {
  if (!m_engine) {
    // One zero per row, as the caller expects: 6 values in 2 columns give 3 entries. Zero columns
    // give an empty list instead of a division by zero.
    done.assign(columns ? params.size() / columns : 0, 0);
    return false;
  }
  return m_engine->ExecuteRows(sql, params, columns, done);
}

bool CDataBaseManager::BeginTransaction() { return m_engine && m_engine->BeginTransaction(); }

bool CDataBaseManager::CommitTransaction() { return m_engine && m_engine->CommitTransaction(); }

bool CDataBaseManager::RollbackTransaction() { return m_engine && m_engine->RollbackTransaction(); }

bool CDataBaseManager::SetSavepoint() { return m_engine && m_engine->SetSavepoint(); }

bool CDataBaseManager::RollbackToSavepoint() { return m_engine && m_engine->RollbackToSavepoint(); }

bool CDataBaseManager::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  return m_engine && m_engine->QueryReadOnly(sql, cursor, params);
}

bool CDataBaseManager::QueryFailed(CDbCursor* cursor) { return m_engine && m_engine->QueryFailed(cursor); }

QString CDataBaseManager::ClientReadAdvice() { return m_engine ? m_engine->ClientReadAdvice() : QString(); }

void CDataBaseManager::CancelReadOnlyQueries() {
  if (m_engine) m_engine->CancelReadOnlyQueries();
}
