#include "core/storage/basic_db_ex.h"

bool CBasicDbEx::EnsureSchema(QString& error, const std::set<std::string>& existing) {
  error.clear();
  if (!m_makesSchema) return true;
  for (DbTable table : kDbTables) {
    if (existing.count(TableName(table))) continue;
    if (!Execute(QString::fromStdString(GetCreateTableSql(table)))) {
      error = QString::fromUtf8(TableCreateError(table));
      return false;
    }
    if (NeedsSequences()) {
      // A sequence is created only together with its table; a failure here is not fatal.
      if (table == DbTable::ReservoirArea) Execute(QString::fromStdString(CreateSequenceStatement(kAreaSequence)));
      if (table == DbTable::User) Execute(QString::fromStdString(CreateSequenceStatement(kUserSequence)));
    }
  }
  return true;
}
