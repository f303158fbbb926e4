#pragma once
// The program's database manager opened on SQLite (a private program folder) or on the MariaDB test
// server, as database.ini in the current folder says; for tests of code that reaches the database
// through the manager singleton.

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "tests/core/storage/db_test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace dbtest {

class ManagerFixture {
 public:
  explicit ManagerFixture(Engine engine) : engine_(engine) {}
  ~ManagerFixture() {
    korb::singleton<CDataBaseManager>::Destroy();
    if (engine_ == Engine::Odbc) CDataBaseManager::SetEngineFactory({});
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
  }
  // Writes database.ini, opens the manager on an empty database; false when that fails.
  bool Start() {
    korb::singleton<CDataBaseManager>::Destroy();
    previous_ = QDir::currentPath();
    folder_ = std::make_unique<testsupport::ProgramFolder>();
    QDir::setCurrent(folder_->path());
    QFile ini(folder_->file(QStringLiteral("database.ini")));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    if (engine_ == Engine::MySql) {
      DropSchema(*MySqlConnection());
      ini.write("MYSQL\r\n");
      ini.write(MySqlConnection()->c_str());
      ini.write("\r\n");
    } else if (engine_ == Engine::Odbc) {
      // database.ini names SQL Server; the engine behind it is the ODBC engine with the MySQL words.
      DropSchema(*MySqlConnection());
      CDataBaseManager::SetEngineFactory([](DbEngineKind) { return CreateOdbcMySqlEngine(); });
      ini.write("SQLSERVER\r\n");
      ini.write(OdbcMariaDbConnection().c_str());
      ini.write("\r\n");
    } else {
      ini.write("\r\n");
    }
    ini.close();
    return db()->Open();
  }
  CDataBaseManager* db() const { return korb::singleton<CDataBaseManager>::Instance(); }
  const testsupport::ProgramFolder& folder() const { return *folder_; }

 private:
  Engine engine_;
  QString previous_;
  std::unique_ptr<testsupport::ProgramFolder> folder_;
};

}  // namespace dbtest
