#include "core/storage/ado_db.h"

#include "core/storage/database_manager.h"
#include "core/storage/statement_text.h"

#include <set>

namespace {

class AdoCursor final : public CDbCursor {
 public:
  DAdoResult result;
  size_t next = 0;  // the row the next Next moves onto
  const std::vector<QString>* row = nullptr;

  const QString* Field(int column) const {
    if (!row || column < 0 || static_cast<size_t>(column) >= row->size()) return nullptr;
    return &(*row)[static_cast<size_t>(column)];
  }
};

AdoCursor* CursorOf(CDbCursor* cursor) { return static_cast<AdoCursor*>(cursor); }

// Words that write or steer a transaction. T-SQL needs no ';' between statements, so a read may
// carry a second statement behind it: any of these outside texts and comments refuses it.
bool HasWriteKeyword(std::string_view sql) {
  static const char* const words[] = {"insert", "update",   "delete", "merge",  "drop",     "create", "alter",
                                      "truncate", "exec", "execute", "commit", "rollback", "grant",  "begin",
                                      "revoke", "deny", "save"};
  for (const char* word : words) {
    if (storage_text::HasKeyword(sql, word) ||
        storage_text::HasKeyword(sql, word, storage_text::CommentRules::kMySql)) {
      return true;
    }
  }
  return false;
}

// A single plain read: a select (or with) that stores nothing, has no word that writes, names not the users' table (clients
// log in through the client server, never through SQL; a name inside a comment is looked for as
// the MySQL server reads comments too, whichever server the driver reaches), takes no locks that
// last ("for update", "for share", "lock in share mode"), and nothing after it.
bool IsSingleRead(const QString& sql) {
  const QByteArray utf8 = sql.toUtf8();
  const std::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
  const std::string keyword = storage_text::FirstKeyword(view);
  if ((keyword != "select" && keyword != "with") || storage_text::HasKeyword(view, "into") ||
      HasWriteKeyword(view) ||
      storage_text::NamesWord(view, kUsersTable) ||
      storage_text::NamesWord(view, kUsersTable, storage_text::CommentRules::kMySql) ||
      storage_text::IsLockingRead(view) || storage_text::IsLockingRead(view, storage_text::CommentRules::kMySql)) {
    return false;
  }
  // A second statement after a ';' (quotes and comments aside) is refused.
  char quote = 0;
  for (size_t i = 0; i < view.size(); ++i) {
    const char c = view[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '-' && i + 1 < view.size() && view[i + 1] == '-') {
      const size_t end = view.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '/' && i + 1 < view.size() && view[i + 1] == '*') {
      const size_t end = view.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (c == ';') {
      return storage_text::IsBlank(view.substr(i + 1));
    }
  }
  return true;
}

}  // namespace

CAdoDb::~CAdoDb() { Close(); }

void CAdoDb::SetError(const QString& text) {
  std::lock_guard lock(m_mutex);
  m_error = text;
  m_ado.SetErrorText({});
}

QString CAdoDb::GetLastError() {
  std::lock_guard lock(m_mutex);
  return m_error + m_ado.GetErrorText();
}

bool CAdoDb::LastErrorIsDuplicateKey() {
  std::lock_guard lock(m_mutex);
  return m_error.isEmpty() && m_ado.LastErrorIsDuplicateKey();
}

bool CAdoDb::Open(const std::string& connection) {
  std::set<std::string> tables;
  {
    std::lock_guard lock(m_mutex);
    m_error.clear();
    m_ado.SetErrorText({});
    // database.ini holds its text in the program's code page; ASCII in practice.
    m_connection = QString::fromLocal8Bit(connection.data(), static_cast<qsizetype>(connection.size()));
    if (!m_ado.Open(m_connection)) {
      m_error = QString::fromUtf8(kConnectFailedError);
      return false;
    }
    for (const QString& sql : SessionStatements()) {
      if (!m_ado.Execute(sql)) {
        m_error = QString::fromUtf8(kConnectFailedError);
        m_ado.Close();
        return false;
      }
    }
    if (!m_ado.GetTables(tables, OwnSchemaOnly())) {
      m_error = QString::fromUtf8(kConnectFailedError);
      m_ado.Close();
      return false;
    }
  }
  QString error;
  if (!EnsureSchema(error, tables)) {
    std::lock_guard lock(m_mutex);
    m_ado.Close();
    m_error = error;
    return false;
  }
  return IsOpen();
}

void CAdoDb::Close() {
  std::lock_guard lock(m_mutex);
  m_ado.Close();
}

bool CAdoDb::IsOpen() {
  std::lock_guard lock(m_mutex);
  return m_ado.IsOpen();
}

bool CAdoDb::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  auto c = std::make_unique<AdoCursor>();
  {
    std::lock_guard lock(m_mutex);
    m_error.clear();
    if (!m_ado.Query(sql, c->result, params)) return false;
  }
  cursor = c.release();
  return true;
}

bool CAdoDb::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!IsSingleRead(sql)) {
    SetError(QString::fromUtf8(kDbErrorNotReadOnly));
    return false;
  }
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  QString connection;
  {
    std::lock_guard lock(m_mutex);
    if (!m_ado.IsOpen()) {
      SetError(QString::fromUtf8(kDbErrorNotOpen));
      return false;
    }
    connection = m_connection;
  }
  // A connection of its own: a slow query holds up no statement of the program.
  CAdo ado;
  ado.SetMaxResultBytes(kReadOnlyMaxResultBytes);
  // The statement may take the read-only time limit, as on the other engines.
  ado.SetQueryTimeout((GetReadOnlyTimeLimit() + 999) / 1000);
  bool ok = ado.Open(connection);
  for (const QString& statement : SessionStatements()) ok = ok && ado.Execute(statement);
  auto c = std::make_unique<AdoCursor>();
  if (ok) {
    // Whatever a read may still change is undone.
    const bool inTransaction = ado.BeginTrans();
    ok = ado.Query(sql, c->result, params);
    if (inTransaction) ado.RollbackTrans();
  }
  if (!ok) {
    SetError(ado.GetErrorText().isEmpty() ? QString::fromUtf8(kConnectFailedError) : ado.GetErrorText());
    return false;
  }
  cursor = c.release();
  return true;
}

int CAdoDb::GetFieldCount(CDbCursor* cursor) { return cursor ? CursorOf(cursor)->result.fieldCount : 0; }

bool CAdoDb::Next(CDbCursor* cursor) {
  if (!cursor) return false;
  AdoCursor* c = CursorOf(cursor);
  if (c->next >= c->result.rows.size()) {
    c->row = nullptr;
    return false;
  }
  c->row = &c->result.rows[c->next++];
  return true;
}

void CAdoDb::CloseQuery(CDbCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
}

QString CAdoDb::GetString(CDbCursor* cursor, int column) {
  if (!cursor) return {};
  const QString* field = CursorOf(cursor)->Field(column);
  return field ? *field : QString();
}

int CAdoDb::GetInt(CDbCursor* cursor, int column) {
  const QByteArray text = GetString(cursor, column).toUtf8();
  return static_cast<int>(storage_text::LeadingInteger(text.constData(), static_cast<size_t>(text.size())));
}

double CAdoDb::GetDouble(CDbCursor* cursor, int column) {
  const QByteArray text = GetString(cursor, column).toUtf8();
  return storage_text::LeadingDouble(text.constData(), static_cast<size_t>(text.size()));
}

bool CAdoDb::QueryRows(const QString& sql, std::vector<QStringList>& rows, int columnCount, const DbParams& params) {
  CDbCursor* cursor = nullptr;
  if (!Query(sql, cursor, params)) return false;
  if (columnCount > 0 && rows.size() < static_cast<size_t>(columnCount)) rows.resize(columnCount);
  while (Next(cursor)) {
    for (int i = 0; i < columnCount; ++i) rows[i].append(GetString(cursor, i));
  }
  CloseQuery(cursor);
  return true;
}

bool CAdoDb::Execute(const QString& sql, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_error.clear();
  return m_ado.Execute(sql, params);
}

bool CAdoDb::BeginTransaction() {
  std::lock_guard lock(m_mutex);
  return m_ado.BeginTrans();
}

bool CAdoDb::CommitTransaction() {
  std::lock_guard lock(m_mutex);
  return m_ado.CommitTrans();
}

bool CAdoDb::RollbackTransaction() {
  std::lock_guard lock(m_mutex);
  return m_ado.RollbackTrans();
}
