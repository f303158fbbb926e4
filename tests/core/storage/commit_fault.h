#pragma once
// A commit refused by the engine itself, after the rows of its transaction were written, for tests
// of writers that must not report such a transaction as stored.
// - SQLite: every row inserted into `history` also inserts a row that breaks a deferred foreign
//   key; the engine checks it only at the commit, which it refuses ("FOREIGN KEY constraint
//   failed") and keeps the transaction open.
// - MariaDB: Trip() kills the writer's connection from the other one; the server rolls its
//   transaction back, and the writer's next statement and its commit fail.

#include "core/storage/basic_db.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace dbtest {

class CommitFault {
 public:
  // `admin` is a connection of the test's own to the database `writer` writes to.
  CommitFault(Engine engine, CBasicDb& admin, CBasicDb& writer) : engine_(engine), admin_(admin) {
    if (engine == Engine::Sqlite) {
      EXPECT_TRUE(admin.Execute(QStringLiteral("create table fault_parent(id integer primary key)")));
      EXPECT_TRUE(admin.Execute(QStringLiteral(
          "create table fault_child(id integer references fault_parent(id) deferrable initially deferred)")));
      EXPECT_TRUE(admin.Execute(QStringLiteral(
          "create trigger fault_history after insert on history begin insert into fault_child values(1); end")));
      EXPECT_TRUE(writer.Execute(QStringLiteral("PRAGMA foreign_keys = ON")));
    } else {
      std::vector<QStringList> rows;
      EXPECT_TRUE(writer.QueryRows(QStringLiteral("select connection_id()"), rows, 1));
      if (!rows.empty() && !rows[0].isEmpty()) writerId_ = rows[0][0];
    }
  }
  // MariaDB: ends the writer's connection (once); SQLite: nothing, the commit fails by itself.
  void Trip() {
    if (engine_ == Engine::Sqlite || tripped_) return;
    tripped_ = true;
    EXPECT_TRUE(admin_.Execute(QStringLiteral("kill connection %1").arg(writerId_.toLongLong())));
  }

 private:
  Engine engine_;
  CBasicDb& admin_;
  QString writerId_;
  bool tripped_ = false;
};

}  // namespace dbtest
