#include "core/storage/ado_db.h"

#include "core/korb/helpers.h"
#include "core/storage/database_manager.h"
#include "core/storage/statement_text.h"
#include "platform/prompt.h"

#include <algorithm>
#include <cstdio>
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

// One "key=value" of an ODBC connection string; a value in braces may hold ';'.
struct OdbcAttribute {
  QString key;
  QString text;  // as written, key and value
};

std::vector<OdbcAttribute> SplitAttributes(const QString& connection) {
  std::vector<OdbcAttribute> out;
  qsizetype i = 0;
  while (i < connection.size()) {
    const qsizetype start = i;
    bool braces = false;
    while (i < connection.size()) {
      const QChar c = connection[i];
      if (c == QLatin1Char('{')) braces = true;
      if (c == QLatin1Char('}')) braces = false;
      if (c == QLatin1Char(';') && !braces) break;
      ++i;
    }
    const QString text = connection.mid(start, i - start);
    ++i;  // the ';'
    if (text.trimmed().isEmpty()) continue;
    out.push_back({text.section(QLatin1Char('='), 0, 0).trimmed().toLower(), text});
  }
  return out;
}

QString Braced(const QString& value) {
  QString escaped = value;
  escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
  return QLatin1Char('{') + escaped + QLatin1Char('}');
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
    QString reader;
    SplitReader(QString::fromLocal8Bit(connection.data(), static_cast<qsizetype>(connection.size())), m_connection,
                reader);
    m_reader = m_connection;
    m_hasReader = false;
    m_readerRefused = false;
    if (!reader.isEmpty()) m_reader = reader;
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
  SetUpReader();
  return IsOpen();
}

void CAdoDb::SetUpReader() {
  QString reader;
  {
    std::lock_guard lock(m_mutex);
    if (m_reader == m_connection) return;  // none named
    reader = m_reader;
  }
  // The reader reads the program's tables and the user names, never the passwords.
  CAdo ado;
  bool ok = ado.Open(reader);
  for (const QString& statement : SessionStatements()) ok = ok && ado.Execute(statement);
  DAdoResult result;
  ok = ok && ado.Query(QStringLiteral("select reservoir_id from history where 1 = 0"), result) &&
       ado.Query(QStringLiteral("select user_name from th_user where 1 = 0"), result);
  const bool readsPasswords = ok && ado.Query(QStringLiteral("select password from th_user where 1 = 0"), result);
  // The reader's name as the connection string gives it (never its password).
  QString name;
  for (const QString& pair : reader.split(QLatin1Char(';'))) {
    if (pair.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("UID"), Qt::CaseInsensitive) == 0) {
      name = pair.section(QLatin1Char('='), 1).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    }
  }
  QString refusal;
  if (!ok) {
    refusal = QString::fromUtf8(kClientReaderUncheckedText)
                  .arg(name, ado.GetErrorText())
                  .arg(kClientReaderRetrySeconds);
  } else if (readsPasswords) {
    refusal = QString::fromUtf8(kClientReaderReadsPasswordsText).arg(name);
  }
  bool restored = false;
  {
    std::lock_guard lock(m_mutex);
    restored = m_readerRefused && refusal.isEmpty();
    m_hasReader = refusal.isEmpty();
    m_readerRefused = !refusal.isEmpty();
    m_readerCheckedAt = GetNow();
    m_readerRefusal = refusal;
  }
  if (!refusal.isEmpty()) {
    std::fprintf(stderr, "ODBC: %s\n", refusal.toLocal8Bit().constData());
    platform::Prompt::Status(refusal);
  } else if (restored) {
    platform::Prompt::Status(QString::fromUtf8(kClientReaderRestoredText).arg(name));
  }
}

bool CAdoDb::ReaderConnection(QString& connection) {
  bool due = false;
  {
    std::lock_guard lock(m_mutex);
    const int64_t now = GetNow();
    due = m_readerRefused && (now < m_readerCheckedAt || now - m_readerCheckedAt >= kClientReaderRetrySeconds);
  }
  if (due) SetUpReader();
  std::lock_guard lock(m_mutex);
  if (!m_ado.IsOpen()) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  if (m_readerRefused) {
    SetError(m_readerRefusal);
    return false;
  }
  connection = m_reader;
  return true;
}

QString CAdoDb::ClientReadAdvice() {
  std::lock_guard lock(m_mutex);
  if (m_readerRefused) return m_readerRefusal;
  return m_hasReader ? QString() : QString::fromUtf8(kClientReaderAdvice);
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

void CAdoDb::SplitReader(const QString& connection, QString& own, QString& reader) {
  own.clear();
  reader.clear();
  QString readerUser, readerPassword, rest;
  bool named = false;
  for (const OdbcAttribute& a : SplitAttributes(connection)) {
    const QString value = a.text.section(QLatin1Char('='), 1);
    if (a.key == QLatin1String("readeruid")) {
      readerUser = value;
      named = true;
      continue;
    }
    if (a.key == QLatin1String("readerpwd")) {
      readerPassword = value;
      continue;
    }
    own += a.text + QLatin1Char(';');
    if (a.key != QLatin1String("uid") && a.key != QLatin1String("pwd") && a.key != QLatin1String("user") &&
        a.key != QLatin1String("password")) {
      rest += a.text + QLatin1Char(';');
    }
  }
  const auto plain = [](const QString& v) { return v.startsWith(QLatin1Char('{')) ? v : Braced(v); };
  if (named) reader = rest + QStringLiteral("UID=") + plain(readerUser) + QStringLiteral(";PWD=") + plain(readerPassword) + QLatin1Char(';');
}

bool CAdoDb::QueryReadOnly(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  const QByteArray utf8 = sql.toUtf8();
  if (!clientsql::Allowed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), ClientRules())) {
    SetError(QString::fromUtf8(kDbErrorNotReadOnly));
    return false;
  }
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  QString connection;
  if (!ReaderConnection(connection)) return false;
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
  if (m_transactionLost) {
    m_error = QString::fromUtf8(kDbErrorTransactionLost);
    m_ado.SetErrorText({});
    return false;
  }
  if (m_ado.Execute(sql, params)) return true;
  CheckTransactionLocked();
  return false;
}

void CAdoDb::CheckTransactionLocked() {
  if (!m_ado.InTransaction() || m_transactionLost) return;
  // The class "transaction rollback": the server has ended the transaction.
  if (m_ado.LastState().startsWith(QLatin1String("40"))) {
    m_transactionLost = true;
    return;
  }
  const QString query = TransactionStateQuery();
  if (query.isEmpty()) return;
  // The failure told stays the statement's own.
  const QString error = m_ado.GetErrorText();
  const QString state = m_ado.LastState();
  const bool duplicate = m_ado.LastErrorIsDuplicateKey();
  const long native = m_ado.LastNativeError();
  DAdoResult result;
  const bool asked = m_ado.Query(query, result);
  m_transactionLost = !asked || result.rows.empty() || result.rows[0].empty() || result.rows[0][0].toLongLong() == 0;
  m_ado.RestoreError(error, state, duplicate, native);
}

bool CAdoDb::TransactionStands() {
  std::lock_guard lock(m_mutex);
  return !m_transactionLost;
}

bool CAdoDb::LastErrorIsBusy() {
  std::lock_guard lock(m_mutex);
  const QString& state = m_ado.LastState();
  return state == QLatin1String("40001") || state == QLatin1String("HYT00") || m_ado.LastNativeError() == 1222 ||
         m_ado.LastNativeError() == 1205;
}

bool CAdoDb::LastErrorRefusesWrites() {
  std::lock_guard lock(m_mutex);
  if (!m_error.isEmpty()) return false;  // the engine's own failure
  if (m_ado.LastState() == QLatin1String("25006")) return true;
  const long native = m_ado.LastNativeError();
  const std::vector<long> numbers = WriteRefusalNumbers();
  return native != 0 && std::find(numbers.begin(), numbers.end(), native) != numbers.end();
}

bool CAdoDb::SetSavepoint() { return Execute(SavepointSql()); }

bool CAdoDb::RollbackToSavepoint() { return Execute(RollbackToSavepointSql()); }

bool CAdoDb::BeginTransaction() {
  std::lock_guard lock(m_mutex);
  m_transactionLost = false;
  return m_ado.BeginTrans();
}

bool CAdoDb::CommitTransaction() {
  std::lock_guard lock(m_mutex);
  if (m_transactionLost) {
    // What the server did not roll back was written after the loss: it is not kept either.
    m_ado.RollbackTrans();
    m_transactionLost = false;
    m_error = QString::fromUtf8(kDbErrorTransactionLost);
    m_ado.SetErrorText({});
    return false;
  }
  return m_ado.CommitTrans();
}

bool CAdoDb::RollbackTransaction() {
  std::lock_guard lock(m_mutex);
  m_transactionLost = false;
  return m_ado.RollbackTrans();
}
