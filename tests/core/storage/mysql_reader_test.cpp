// The MySQL engine's own reader account on the MariaDB test server: the form of its password the
// server takes, its password kept beside database.ini, and its making beside a transaction of the
// program's connection.

#include "core/storage/mysql_db.h"
#include "core/storage/mysql_reader.h"
#include "core/storage/schema.h"
#include "tests/core/storage/db_test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class MySqlReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    root_ = dbtest::MySqlClient::Root();
    if (!root_) {
      if (dbtest::MySqlRequired()) FAIL() << "MDB_SOCKET is needed to make accounts";
      GTEST_SKIP() << "MDB_SOCKET is not set";
    }
    ASSERT_TRUE(ParseMySqlConnection(*dbtest::MySqlConnection(), program_));
    dbtest::DropSchema(*dbtest::MySqlConnection());
    ASSERT_TRUE(folder_.isValid());
    mysql_reader::SetSecretPath(SecretFile());
    // A program account that may make accounts and grant what it has.
    program_.host = "127.0.0.1";
    program_.user = "orvprog";
    program_.password = "prog-secret";
    root_->Exec("drop user if exists 'orvprog'@'127.0.0.1'");
    ASSERT_TRUE(root_->Exec("create user 'orvprog'@'127.0.0.1' identified by 'prog-secret'")) << root_->error();
    ASSERT_TRUE(root_->Exec("grant all privileges on `" + program_.database +
                            "`.* to 'orvprog'@'127.0.0.1' with grant option"));
    ASSERT_TRUE(root_->Exec("grant create user on *.* to 'orvprog'@'127.0.0.1'"));
    reader_ = program_;
    reader_.user = CMySqlBasicDb::OwnReaderUser(program_);
  }
  void TearDown() override {
    mysql_reader::SetSecretPath({});
    if (!root_) return;
    for (const std::string& user : {std::string("orvprog"), std::string("orvform"), reader_.user}) {
      if (!user.empty()) root_->Exec("drop user if exists '" + user + "'@'127.0.0.1'");
    }
  }
  QString SecretFile() const { return folder_.filePath(QString::fromUtf8(kMySqlReaderSecretFile)); }
  std::string Text(const MySqlSettings& s) const {
    return s.host + ";" + s.user + ";" + s.password + ";" + s.database + ";" + std::to_string(s.port);
  }
  std::string Count(const char* table) {
    const auto rows = root_->Rows("select count(*) from `" + program_.database + "`.`" + table + "`");
    return rows.empty() ? "failed" : rows[0][0];
  }
  // Runs `sql` read-only through the engine; its first value, or "refused".
  static std::string ReadOne(CBasicDb& db, const char* sql) {
    CDbCursor* cursor = nullptr;
    if (!db.QueryReadOnly(QString::fromUtf8(sql), cursor)) return "refused: " + db.GetLastError().toStdString();
    const std::string value = db.Next(cursor) ? db.GetString(cursor, 0).toStdString() : "";
    SafeCloseQuery(cursor);
    return value;
  }

  std::unique_ptr<dbtest::MySqlClient> root_;
  QTemporaryDir folder_;  // the program folder, where the reader's password is kept
  MySqlSettings program_;
  MySqlSettings reader_;
};

// Each form of the password statement is run on the server here (MariaDB); a form the server does
// not take (MariaDB has no caching_sha2_password, as MySQL 8.4 has mysql_native_password off and
// MySQL 9 has none) passes to the next.
TEST_F(MySqlReaderTest, TheReaderGetsItsPasswordInTheFirstFormTheServerTakes) {
  {
    CMySqlDb tables;  // the tables the grants name
    ASSERT_TRUE(tables.Open(Text(program_))) << tables.GetLastError().toStdString();
  }
  using mysql_reader::Form;
  using Made = CMySqlBasicDb::ReaderMade;
  const struct {
    std::vector<Form> forms;
    Made made;
  } cases[] = {
      {{Form::kStoredHash}, Made::kMade},
      {{Form::kNativeStoredHash}, Made::kMade},
      {{Form::kCachingSha2}, Made::kNotAllowed},
      {{Form::kCachingSha2, Form::kNativeStoredHash}, Made::kMade},
      {{Form::kCachingSha2, Form::kStoredHash}, Made::kMade},
      {std::vector<Form>(std::begin(mysql_reader::kForms), std::end(mysql_reader::kForms)), Made::kMade},
  };
  MySqlSettings form = program_;
  form.user = "orvform";
  form.password = "Form-reader_9";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(root_->Exec("drop user if exists 'orvform'@'127.0.0.1'"));
    QString error;
    EXPECT_EQ(CMySqlBasicDb::MakeReader(program_, form.user, form.password, cases[i].forms, error), cases[i].made)
        << error.toStdString();
    QString checkError;
    const ClientReaderGate::Finding finding = CMySqlBasicDb::CheckReader(form, checkError);
    if (cases[i].made == Made::kMade) {
      // It logs in with the password, reads the tables and is refused the passwords.
      EXPECT_EQ(finding, ClientReaderGate::Finding::kPasswordsDenied) << checkError.toStdString();
    } else {
      // The server's answer, which is logged, never holds the password.
      EXPECT_FALSE(error.isEmpty());
      EXPECT_FALSE(error.contains(QString::fromStdString(form.password))) << error.toStdString();
      EXPECT_TRUE(root_->Rows("select 1 from mysql.user where user = 'orvform'").empty());
    }
  }
  // An account there already gets the password again (a password kept elsewhere meanwhile).
  QString error;
  form.password = "Other-reader_7";
  ASSERT_EQ(CMySqlBasicDb::MakeReader(program_, form.user, form.password, {Form::kCachingSha2, Form::kStoredHash}, error),
            Made::kMade);
  EXPECT_EQ(CMySqlBasicDb::CheckReader(form, error), ClientReaderGate::Finding::kPasswordsDenied);
}

// The account statements run on a connection of their own: the server commits the open
// transaction of the connection that sends one.
TEST_F(MySqlReaderTest, MakingTheReaderLeavesTheProgramsOpenTransactionAsItIs) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(Text(program_))) << db.GetLastError().toStdString();
  const QString insert =
      QStringLiteral("insert into history values(1, ?, 1, '2026-01-01 00:00:00', 20.5, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute(insert, {QStringLiteral("first")})) << db.GetLastError().toStdString();
  // The first client query checks the reader, and makes it, while the transaction is open: it
  // does not see the row the transaction has not committed.
  EXPECT_EQ(ReadOne(db, "select count(*) from history"), "0");
  EXPECT_EQ(db.ReaderUser(), reader_.user);
  ASSERT_TRUE(db.Execute(insert, {QStringLiteral("second")})) << db.GetLastError().toStdString();
  ASSERT_TRUE(db.RollbackTransaction());
  EXPECT_EQ(Count("history"), "0");
}

// Another copy of the program on the same account gives the reader a password of its own: the
// next client read finds the reader refused at login, and the engine gives it its own again.
TEST_F(MySqlReaderTest, AReaderWhosePasswordWasChangedElsewhereIsMendedOnTheNextClientRead) {
  CMySqlDb db;
  ASSERT_TRUE(db.Open(Text(program_))) << db.GetLastError().toStdString();
  const std::string account = reader_.user + "@127.0.0.1";
  ASSERT_EQ(ReadOne(db, "select current_user()"), account);
  ASSERT_TRUE(root_->Exec("alter user '" + reader_.user + "'@'127.0.0.1' identified by 'Another-copy_1'"));
  EXPECT_EQ(ReadOne(db, "select current_user()"), account);
  EXPECT_EQ(ReadOne(db, "select count(*) from history"), "0");
}

TEST_F(MySqlReaderTest, TheReadersPasswordIsItsOwnAndKeptForItsOwnerAlone) {
  std::string first;
  {
    CMySqlDb db;
    ASSERT_TRUE(db.Open(Text(program_))) << db.GetLastError().toStdString();
    ASSERT_EQ(db.ReaderUser(), reader_.user);
    QFile file(SecretFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    first = file.readAll().trimmed().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(first.find(program_.password), std::string::npos);
    EXPECT_GE(first.size(), 2u * kMySqlReaderSecretBytes);
    reader_.password = first;
    QString error;
    EXPECT_EQ(CMySqlBasicDb::CheckReader(reader_, error), ClientReaderGate::Finding::kPasswordsDenied)
        << error.toStdString();
  }
  // Another start finds it as it is; a password kept first by another start is never replaced.
  mysql_reader::SetSecretPath(SecretFile());
  bool kept = false;
  EXPECT_EQ(mysql_reader::Secret(kept), first);
  EXPECT_TRUE(kept);
  std::string mine(40, 'a');
  QString error;
  ASSERT_TRUE(mysql_reader::Keep(mine, error)) << error.toStdString();
  EXPECT_EQ(mine, first);
  {
    CMySqlDb db;
    ASSERT_TRUE(db.Open(Text(program_)));
    EXPECT_EQ(ReadOne(db, "select current_user()"), reader_.user + "@127.0.0.1");
  }
  // A program folder without it: a new one, given to the account, and the old one logs in no more.
  ASSERT_TRUE(QFile::remove(SecretFile()));
  mysql_reader::SetSecretPath(SecretFile());
  CMySqlDb db;
  ASSERT_TRUE(db.Open(Text(program_)));
  EXPECT_EQ(ReadOne(db, "select current_user()"), reader_.user + "@127.0.0.1");
  const std::string second = mysql_reader::Secret(kept);
  EXPECT_TRUE(kept);
  EXPECT_NE(second, first);
  EXPECT_EQ(CMySqlBasicDb::CheckReader(reader_, error), ClientReaderGate::Finding::kCheckFailed);
  reader_.password = second;
  EXPECT_EQ(CMySqlBasicDb::CheckReader(reader_, error), ClientReaderGate::Finding::kPasswordsDenied);
}

}  // namespace
