#include "core/storage/ado_db.h"

#include "core/storage/database_manager.h"
#include "core/storage/statement_text.h"

#include <algorithm>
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

DbFailure CAdoDb::LastFailure() {
  std::lock_guard lock(m_mutex);
  DbFailure failure = m_ado.LastFailure();
  if (!m_error.isEmpty()) {
    // The engine's own failure, with what the driver told besides.
    failure.text = m_error + failure.text;
    if (m_error == QString::fromUtf8(kDbErrorBadNumber)) {
      failure.kind = DbFailureKind::kReadingRefused;
    } else if (m_error == QString::fromUtf8(kConnectFailedError)) {
      failure.kind = DbFailureKind::kConnectionLost;
    } else if (m_error == QString::fromUtf8(kDbErrorTransactionLost)) {
      failure.kind = DbFailureKind::kTransactionLost;
    } else {
      failure.kind = DbFailureKind::kOther;
    }
  }
  if (!failure.Failed()) return failure;
  if (m_transaction.Lost()) {
    failure.kind = DbFailureKind::kTransactionLost;
  } else if (m_connectionLost) {
    failure.kind = DbFailureKind::kConnectionLost;
  }
  return failure;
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
    m_reader = reader.isEmpty() ? m_connection : reader;
    m_opened = false;
    m_connectionLost = false;
    m_transaction.Ended();
    if (!ConnectLocked()) return false;
    if (!m_ado.GetTables(tables, OwnSchemaOnly())) {
      m_error = QString::fromUtf8(kConnectFailedError);
      m_ado.Close();
      return false;
    }
    // The schema's statements run as any other: a connection lost meanwhile is made again.
    m_opened = true;
  }
  QString error;
  if (!EnsureSchema(error, tables)) {
    std::lock_guard lock(m_mutex);
    m_ado.Close();
    m_opened = false;
    m_error = error;
    return false;
  }
  // A named reader is checked now, so the status bar tells a failing one at start.
  m_readerGate.Forget();
  m_readerGate.CheckWhenDue([this] { return CheckReaderLogin(); });
  return IsOpen();
}

bool CAdoDb::ConnectLocked() {
  bool ok = m_ado.Open(m_connection);
  for (const QString& sql : SessionStatements()) ok = ok && m_ado.Execute(sql);
  if (!ok) {
    m_error = QString::fromUtf8(kConnectFailedError);
    m_ado.Close();
    return false;
  }
  m_connectionLost = false;
  return true;
}

bool CAdoDb::RunLocked(const std::function<bool()>& attempt) {
  m_error.clear();
  if (!m_opened) {
    m_error = QString::fromUtf8(kDbErrorNotOpen);
    m_ado.SetErrorText({});
    return false;
  }
  if (QString refusal; !m_transaction.Admits(refusal)) {
    // The server has ended the transaction: nothing more of it may be stored on its own.
    m_error = refusal;
    m_ado.SetErrorText({});
    return false;
  }
  bool reconnected = false;
  for (;;) {
    if (m_connectionLost) {
      if (reconnected) return false;
      reconnected = true;
      // The dead connection's handles are freed first; the driver's text tells why a new one fails.
      if (!ConnectLocked()) return false;
    }
    if (attempt()) return true;
    if (!m_ado.ConnectionLost()) {
      m_transaction.AfterFailure([this] { return ServerHoldsTransactionLocked(); });
      // Asking the server may find the connection gone after all.
      if (m_ado.ConnectionLost()) m_connectionLost = true;
      return false;
    }
    m_connectionLost = true;
    if (!m_transaction.AfterConnectionLost() || reconnected) return false;
    // Made again once, then the statement is sent again.
  }
}

ClientReaderGate::Outcome CAdoDb::CheckReaderLogin() {
  QString reader;
  ClientReaderGate::Outcome outcome;
  {
    std::lock_guard lock(m_mutex);
    outcome.programAccount = m_reader == m_connection;  // none named
    reader = m_reader;
  }
  if (outcome.programAccount) return outcome;
  // The reader's name as the connection string gives it (never its password).
  for (const QString& pair : reader.split(QLatin1Char(';'))) {
    if (pair.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("UID"), Qt::CaseInsensitive) == 0) {
      outcome.account = pair.section(QLatin1Char('='), 1).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    }
  }
  // The reader reads the program's tables and the user names, never the passwords.
  CAdo ado;
  bool ok = ado.Open(reader);
  for (const QString& statement : SessionStatements()) ok = ok && ado.Execute(statement);
  if (!ok) {
    outcome.error = ado.GetErrorText();
    return outcome;
  }
  outcome.finding = ClientReaderGate::Probe([&ado](const char* sql) {
    DAdoResult result;
    if (ado.Query(QString::fromUtf8(sql), result)) return ClientReaderGate::Answer::kRan;
    // A lost connection or a time-out shows nothing; the drivers tell a refusal for want of the
    // right by other states.
    const QString& state = ado.LastState();
    return state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("HYT"))
               ? ClientReaderGate::Answer::kFailed
               : ClientReaderGate::Answer::kDenied;
  });
  if (outcome.finding == ClientReaderGate::Finding::kCheckFailed) outcome.error = ado.GetErrorText();
  return outcome;
}

bool CAdoDb::ReaderConnection(QString& connection) {
  m_readerGate.CheckWhenDue([this] { return CheckReaderLogin(); });
  QString refusal;
  const ClientReaderGate::Standing standing = m_readerGate.Current(&refusal);
  std::lock_guard lock(m_mutex);
  if (!m_opened) {
    SetError(QString::fromUtf8(kDbErrorNotOpen));
    return false;
  }
  if (standing == ClientReaderGate::Standing::kRefused) {
    SetError(refusal);
    return false;
  }
  connection = m_reader;
  return true;
}

QString CAdoDb::ClientReadAdvice() { return m_readerGate.Advice(); }

void CAdoDb::Close() {
  std::lock_guard lock(m_mutex);
  m_ado.Close();
  m_opened = false;
  m_connectionLost = false;
  m_transaction.Ended();
}

bool CAdoDb::IsOpen() {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

bool CAdoDb::Query(const QString& sql, CDbCursor*& cursor, const DbParams& params) {
  if (!storage_text::ParamsValid(params)) {
    SetError(QString::fromUtf8(kDbErrorBadNumber));
    return false;
  }
  auto c = std::make_unique<AdoCursor>();
  {
    std::lock_guard lock(m_mutex);
    if (!RunLocked([&] { return m_ado.Query(sql, c->result, params); })) return false;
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
  return RunLocked([&] { return m_ado.Execute(sql, params); });
}

bool CAdoDb::ServerHoldsTransactionLocked() {
  // The class "transaction rollback": the server has ended the transaction.
  if (m_ado.LastState().startsWith(QLatin1String("40"))) return false;
  const QString query = TransactionStateQuery();
  if (query.isEmpty()) return true;  // only the failure's state tells
  // MariaDB and MySQL undo only the statement the row or every write was refused in (a trigger on
  // SQL Server may end the transaction: it is asked).
  if (m_ado.Server() == AdoServer::kMySql && m_ado.LastFailure().StatementOnly()) return true;
  // The failure told stays the statement's own.
  const QString error = m_ado.GetErrorText();
  const QString state = m_ado.LastState();
  const bool duplicate = m_ado.LastErrorIsDuplicateKey();
  const long native = m_ado.LastNativeError();
  DAdoResult result;
  const bool asked = m_ado.Query(query, result);
  m_ado.RestoreError(error, state, duplicate, native);
  return asked && !result.rows.empty() && !result.rows[0].empty() && result.rows[0][0].toLongLong() != 0;
}

bool CAdoDb::SetSavepoint() { return Execute(SavepointSql()); }

bool CAdoDb::RollbackToSavepoint() { return Execute(RollbackToSavepointSql()); }

bool CAdoDb::BeginTransaction() {
  std::lock_guard lock(m_mutex);
  // Outside a transaction still: a connection found gone is made again before it begins.
  m_transaction.Ended();
  if (!RunLocked([this] { return m_ado.BeginTrans(); })) return false;
  for (const QString& sql : TransactionStatements()) {
    if (!m_ado.Execute(sql)) {
      m_ado.RollbackTrans();
      if (m_ado.ConnectionLost()) m_connectionLost = true;
      return false;
    }
  }
  m_transaction.Began();
  return true;
}

bool CAdoDb::CommitTransaction() {
  std::lock_guard lock(m_mutex);
  if (!m_transaction.Open()) {
    const bool lost = m_transaction.Lost();
    // What the server did not roll back was written after the loss: it is not kept either.
    m_ado.RollbackTrans();
    m_transaction.Ended();
    if (lost) {
      m_error = QString::fromUtf8(kDbErrorTransactionLost);
      m_ado.SetErrorText({});
    }
    return false;
  }
  m_error.clear();
  // A commit whose answer is lost with the connection may have been taken: the caller writes the
  // rows again, and the table's key tells those stored already.
  const bool ok = m_ado.CommitTrans();
  if (!ok && m_ado.ConnectionLost()) m_connectionLost = true;
  m_transaction.Ended();
  return ok;
}

bool CAdoDb::RollbackTransaction() {
  std::lock_guard lock(m_mutex);
  m_transaction.Ended();
  const bool ok = m_ado.RollbackTrans();
  if (!ok && m_ado.ConnectionLost()) m_connectionLost = true;
  return ok;
}
