#pragma once
// Common base of the database engines: the CREATE TABLE text of every table in the engine's
// dialect, the table names, and the routine that creates the tables a database lacks.

#include "core/storage/basic_db.h"
#include "core/storage/schema.h"

#include <QString>

#include <set>
#include <string>

class CBasicDbEx : public CBasicDb {
 public:
  std::string GetCreateTableSql(DbTable table) const { return CreateTableStatement(GetDialect(), table); }
  static const char* GetTableName(DbTable table) { return TableName(table); }
  // The engine's words for its CREATE TABLE statements.
  virtual const SqlDialect& GetDialect() const = 0;
  // With `makes` false (a connection made while the program runs, beside the one that made the
  // schema at its start), Open creates no table: one missing fails the statements that need it, an
  // outage told by the database's own words, and is never made anew behind the user's back.
  void SetMakesSchema(bool makes) { m_makesSchema = makes; }

 protected:
  // Creates, in table order, every table whose name is not in `existing` (compared exactly), and on
  // engines with sequences the sequence that belongs to the area and the user table. Stops at the
  // first table that cannot be created, with its text in `error`.
  bool EnsureSchema(QString& error, const std::set<std::string>& existing);
  bool MakesSchema() const { return m_makesSchema; }

 private:
  bool m_makesSchema = true;
};
