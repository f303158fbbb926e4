// The database manager: database.ini in the current folder chooses and opens the engine.

#include "core/storage/database_manager.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Each test runs in a fresh temporary folder made the current one, so the database.ini the manager
// meets is the one the test wrote, or none. A test writes that file, opens a manager and checks
// the engine that came up or the error text, or it takes the process-wide instance. The SQLite
// file lies elsewhere, in the program folder that folder_ stands for.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
  }
  // Runs before the members are destroyed, so the process has left work_ by the time QTemporaryDir
  // removes it.
  void TearDown() override { QDir::setCurrent(previous_); }

  void WriteIni(const QByteArray& content) {
    QFile file(work_.filePath(QStringLiteral("database.ini")));
    // A failed ASSERT leaves only this helper; the calling test goes on. The file is flushed and
    // closed when `file` goes out of scope, before a manager reads it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QTemporaryDir work_;
  QString previous_;
  testsupport::ProgramFolder folder_;  // where the SQLite engine keeps Data/Data
};

TEST_F(ManagerTest, NoFileOrAnEmptyFirstLineOpensSqlite) {
  {
    // Scoped so that this manager is gone before the second one opens the same SQLite file.
    CDataBaseManager manager;
    EXPECT_EQ(manager.GetLastError(), QStringLiteral("未知错误"));
    ASSERT_TRUE(manager.Open()) << manager.GetLastError().toStdString();
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_FALSE(manager.NeedsSequences());
    EXPECT_TRUE(QFile::exists(folder_.file(QStringLiteral("Data/Data"))));
  }
  // Only the first line chooses the engine: it is empty here, so the unknown words after it do no
  // harm.
  WriteIni("\r\nwhatever the rest says\r\n");
  CDataBaseManager manager;
  ASSERT_TRUE(manager.Open());
  EXPECT_TRUE(manager.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {"甲"}));
  EXPECT_EQ(dbtest::Column(&manager, QStringLiteral("select reservoir_name from reservoir_area")),
            QStringList{QStringLiteral("甲")});
  EXPECT_TRUE(manager.BeginTransaction());
  EXPECT_TRUE(manager.CommitTransaction());
}

TEST_F(ManagerTest, FileErrorsGiveTheirTexts) {
  struct Case {
    QByteArray content;
    const char* error;
  };
  // The word is matched without trimming: a leading space or a byte order mark makes it unknown,
  // and so is SQLITE, since SQLite is chosen by an empty line.
  const Case cases[] = {
      {"SQLITE\n", "未知的数据库类型"},
      {" MYSQL\n", "未知的数据库类型"},
      {"\xEF\xBB\xBFMYSQL\n", "未知的数据库类型"},
      {"postgres", "未知的数据库类型"},
      // The MySQL word in any case; four fields, even when split over lines, are too few.
      {"mysql\r\n127.0.0.1;orvalis;\r\nsecret;orvalis_test\r\n", "MYSQL数据库连接参数个数有误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.toStdString());
    WriteIni(c.content);
    CDataBaseManager manager;
    EXPECT_FALSE(manager.Open());
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_EQ(manager.GetLastError(), QString::fromUtf8(c.error));
    // Nothing runs on a manager that did not open.
    EXPECT_FALSE(manager.Execute(QStringLiteral("select 1")));
  }
}

TEST_F(ManagerTest, MySqlConnectionTextSplitOverLines) {
  ORV_REQUIRE_MYSQL();
  const std::string connection = *dbtest::MySqlConnection();
  dbtest::DropSchema(connection);
  // For "h;u;p;d;port" the second ';' is at 3, so cut is 4 and the lines are "h;u;" and
  // "p;d;port", which the manager has to join again.
  const size_t cut = connection.find(';', connection.find(';') + 1) + 1;  // after the user's ';'
  WriteIni(QByteArray("MySQL\r\n") + QByteArray::fromStdString(connection.substr(0, cut)) + "\r\n" +
           QByteArray::fromStdString(connection.substr(cut)) + "\r\n");
  CDataBaseManager manager;
  ASSERT_TRUE(manager.Open()) << manager.GetLastError().toStdString();
  EXPECT_EQ(dbtest::Count(&manager, QStringLiteral("select count(*) from th_user")), 0);
}

TEST_F(ManagerTest, OneProcessWideInstance) {
  auto* first = DataBaseManager::Instance();
  EXPECT_EQ(first, DataBaseManager::Instance());
  ASSERT_TRUE(first->Open());
  EXPECT_TRUE(first->IsOpen());
  DataBaseManager::Destroy();
  EXPECT_FALSE(DataBaseManager::Exists());
}

}  // namespace
