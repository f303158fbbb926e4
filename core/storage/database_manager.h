#pragma once
// The program's one database connection. database.ini in the current folder names the engine on
// its first line; the lines after it, joined without separators, are the engine's connection text.
// The manager creates that engine, opens it and forwards every call to it.

#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>

enum class DbEngineKind { Sqlite, MySql, SqlServer, Oracle, Unknown };

struct DatabaseIni {
  std::string engine;      // the first line, upper-cased (ASCII letters only)
  std::string connection;  // every further line, joined
};

// The contents of database.ini. Lines end at a line feed; a carriage return before it is dropped.
DatabaseIni ParseDatabaseIni(const QByteArray& content);
// Reads the file; a missing file gives two empty texts.
DatabaseIni ReadDatabaseIni(const QString& path);
// "MYSQL", "SQLSERVER", "ORACLE"; an empty word is SQLite; anything else is unknown.
DbEngineKind EngineKindOf(const std::string& engine);

inline constexpr const char* kUnknownEngineError = "未知的数据库类型";
inline constexpr const char* kUnknownError = "未知错误";
inline constexpr const char* kConnectFailedError = "连接数据库失败";

class CDataBaseManager : public CBasicDb {
 public:
  CDataBaseManager();
  ~CDataBaseManager() override;
  CDataBaseManager(const CDataBaseManager&) = delete;
  CDataBaseManager& operator=(const CDataBaseManager&) = delete;

  // Ignores its argument: reads database.ini from the current folder, creates the engine it names
  // and opens it with the file's connection text.
  bool Open(const std::string& ignored = {}) override;
  void Close() override;
  bool IsOpen() override;
  // The engine's last error when there is an engine, else the manager's own text.
  QString GetLastError() override;
  DbFailure LastFailure() override;
  bool Query(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  bool QueryPrepared(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  int GetFieldCount(CDbCursor* cursor) override;
  bool Next(CDbCursor* cursor) override;
  void CloseQuery(CDbCursor*& cursor) override;
  QString GetString(CDbCursor* cursor, int column) override;
  int GetInt(CDbCursor* cursor, int column) override;
  double GetDouble(CDbCursor* cursor, int column) override;
  bool QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount,
                 const DbParams& params = {}) override;
  bool Execute(const QString& sql, const DbParams& params = {}) override;
  bool ExecuteBound(const QString& sql, const DbParams& params) override;
  void Flush() override;
  bool NeedsSequences() override;
  int RowsPerInsert() override;
  size_t RowsPerArray() override;
  bool ExecuteRows(const QString& sql, const DbParams& params, size_t columns, std::vector<char>& done) override;
  bool BeginTransaction() override;
  bool CommitTransaction() override;
  bool RollbackTransaction() override;
  bool SetSavepoint() override;
  bool RollbackToSavepoint() override;
  bool QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params = {}) override;
  bool QueryFailed(CDbCursor* cursor) override;
  void CancelReadOnlyQueries() override;
  QString ClientReadAdvice() override;

  static std::unique_ptr<CBasicDb> CreateEngine(DbEngineKind kind);
  // Replaces the engine classes (tests run the ODBC engine with other dialect words); an empty
  // function restores them.
  using EngineFactory = std::function<std::unique_ptr<CBasicDb>(DbEngineKind kind)>;
  static void SetEngineFactory(EngineFactory factory);
  // A second connection to the same database, for a thread that writes in bulk (the storage of
  // readings): on SQLite the file is switched to write-ahead logging, so its transactions neither
  // block nor take in other connections' statements. It makes no table: one missing while the
  // program runs fails its statements. Null when the manager is not open.
  std::unique_ptr<CBasicDb> OpenSecondConnection();
  // The same, but a connection that could not be made is handed back not open (IsOpen false), its
  // GetLastError saying why (a refused login, a server that does not answer, an SQLite file gone
  // from its path). Null when the manager is not open.
  std::unique_ptr<CBasicDb> TryOpenSecondConnection();
  DbEngineKind GetEngineKind() const { return m_kind; }

 private:
  std::unique_ptr<CBasicDb> m_engine;
  DbEngineKind m_kind = DbEngineKind::Unknown;
  std::string m_connection;
  QString m_error;
};

using DataBaseManager = korb::singleton<CDataBaseManager>;
