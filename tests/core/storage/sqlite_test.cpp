// The SQLite engine's own behaviour: the database file, the layout folder of a new database and
// the code page of the stored texts.

#include "core/storage/sqlite_db.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

#include <sys/stat.h>

namespace {

// The checks return from this helper alone, so a calling test runs on after a failure here. The
// parent folder must exist already, since QFile creates none. The file is closed when the object
// goes out of scope, so the bytes are on hand for whatever the caller does next.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

class SqliteEngineTest : public ::testing::Test {
 protected:
  QString Config() const { return folder_.file(QStringLiteral("Config")); }
  QString DataFile() const { return folder_.file(QStringLiteral("Data/Data")); }
  // The one mkpath makes both levels, Config and ConfigBackup, which WriteFile needs. A file at
  // each level lets a test tell whether the folder went as a whole. When this is called decides
  // what a test shows: before the first Open the layouts belong to no database, after it they
  // belong to an existing one.
  void MakeLayouts() {
    ASSERT_TRUE(QDir().mkpath(Config() + QStringLiteral("/ConfigBackup")));
    WriteFile(Config() + QStringLiteral("/一号库"), "layout");
    WriteFile(Config() + QStringLiteral("/ConfigBackup/一号库"), "layout");
  }

  // Declared before db_, so it is destroyed after it: the database object goes while its folder
  // still stands. Googletest builds the fixture anew for each test, so no file or connection
  // passes from one to the next.
  testsupport::ProgramFolder folder_;
  CSqliteDb db_;
};

TEST_F(SqliteEngineTest, NewDatabaseStartsWithoutLayouts) {
  MakeLayouts();
  // The file is expected at DataFile() although another text is passed: the argument does not
  // choose the path here. No Data folder was made before either, so opening has to create it.
  ASSERT_TRUE(db_.Open("ignored")) << db_.GetLastError().toStdString();
  EXPECT_TRUE(db_.IsOpen());
  EXPECT_TRUE(QFileInfo(DataFile()).isFile());
  EXPECT_FALSE(QFileInfo::exists(Config()));
}

TEST_F(SqliteEngineTest, TheDatabaseAndItsJournalsAreTheOwnersOnly) {
  // Under this mask a file asked for with 0666 comes out as 0666 & ~022 = 0644, so a 0600 found
  // below cannot come from the mask. The mask belongs to the whole process, hence the saved value
  // put back at the end.
  const mode_t saved = ::umask(022);  // the usual mask, which leaves files readable by all
  // A file that cannot be examined yields 0777, which differs from the expected 0600, so a missing
  // file fails the check instead of passing unseen.
  const auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0777u;
  };
  ASSERT_TRUE(db_.Open({})) << db_.GetLastError().toStdString();
  EXPECT_EQ(mode(DataFile()), 0600u);
  // A client query turns the journal to write-ahead logging: its files are made now.
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.QueryReadOnly(QStringLiteral("select 1"), cursor));
  SafeCloseQuery(cursor);
  // A write after the switch puts pages into the write-ahead log, so there is a log file whose
  // mode can be read.
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('a')")));
  ASSERT_TRUE(QFileInfo::exists(DataFile() + QStringLiteral("-wal")));
  EXPECT_EQ(mode(DataFile() + QStringLiteral("-wal")), 0600u);
  EXPECT_EQ(mode(DataFile() + QStringLiteral("-shm")), 0600u);
  // A database made readable by all before is narrowed when it is opened.
  db_.Close();
  // Closed first, so that the next Open meets a finished file with mode 0644 and has to narrow it
  // itself; creating it correctly would not be enough.
  ASSERT_EQ(::chmod(QFile::encodeName(DataFile()).constData(), 0644), 0);
  ASSERT_TRUE(db_.Open({}));
  EXPECT_EQ(mode(DataFile()), 0600u);
  ::umask(saved);
}

TEST_F(SqliteEngineTest, ExistingDatabaseKeepsLayouts) {
  // This first Open creates the database file. The layouts are made between the two calls, so the
  // second Open finds the file in place and must leave them alone.
  ASSERT_TRUE(db_.Open({}));
  db_.Close();
  EXPECT_FALSE(db_.IsOpen());
  MakeLayouts();
  ASSERT_TRUE(db_.Open({}));
  EXPECT_TRUE(QFileInfo::exists(Config() + QStringLiteral("/ConfigBackup/一号库")));
}

TEST_F(SqliteEngineTest, FailedOpenLosesNoLayout) {
  // A folder where the file should be counts as no file, and SQLite cannot open it.
  ASSERT_TRUE(QDir().mkpath(DataFile()));
  MakeLayouts();
  // With no regular file there, this counts as a new database, the case in which layouts are
  // removed. They may go only once the database has really opened, or a failed start would cost
  // the user his layouts.
  EXPECT_FALSE(db_.Open({}));
  EXPECT_FALSE(db_.IsOpen());
  EXPECT_FALSE(db_.GetLastError().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(Config() + QStringLiteral("/一号库")));
  EXPECT_FALSE(db_.Execute(QStringLiteral("select 1")));
}

TEST_F(SqliteEngineTest, FileThatIsNoDatabaseFailsToOpen) {
  ASSERT_TRUE(QDir().mkpath(folder_.file(QStringLiteral("Data"))));
  // 4096 bytes of 'x' lack the header an SQLite file begins with. The library opens files lazily
  // and notices this at the first read, so Open must go as far as reading the file before it
  // reports success.
  WriteFile(DataFile(), QByteArray(4096, 'x'));
  MakeLayouts();
  EXPECT_FALSE(db_.Open({}));
  EXPECT_FALSE(db_.GetLastError().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(Config() + QStringLiteral("/一号库")));
  // The refused file must keep its bytes: it may be somebody's data, so a failed Open must neither
  // empty it nor start a new database over it.
  QFile file(DataFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(4096, 'x'));
}

TEST_F(SqliteEngineTest, RemovingLayoutsNeverFollowsLinks) {
  QTemporaryDir outside;
  WriteFile(outside.filePath(QStringLiteral("keep")), "keep");
  ASSERT_TRUE(QDir().mkpath(outside.filePath(QStringLiteral("sub"))));
  WriteFile(outside.filePath(QStringLiteral("sub/keep")), "keep");
  // Read-only on purpose. Changing permissions through a link changes the file it points to, so a
  // removal that first made entries writable would show up here as a write permission outside the
  // folder.
  QFile::setPermissions(outside.filePath(QStringLiteral("keep")), QFile::ReadOwner);

  // Links inside the folder: to a folder and to a file.
  MakeLayouts();
  ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("sub")), Config() + QStringLiteral("/linked")));
  ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("keep")), Config() + QStringLiteral("/file")));
  ASSERT_TRUE(db_.Open({}));
  EXPECT_FALSE(QFileInfo::exists(Config()));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("sub/keep"))));
  EXPECT_EQ(QFile::permissions(outside.filePath(QStringLiteral("keep"))) & QFile::WriteOwner, 0);
  db_.Close();

  // The folder itself a link: the link goes, what it points to stays.
  ASSERT_TRUE(QFile::remove(DataFile()));
  // With the database file removed, the next Open again counts as the first and clears the
  // layouts. The name Config is free for the link because the Open before removed the folder.
  ASSERT_TRUE(QFile::link(outside.path(), Config()));
  ASSERT_TRUE(db_.Open({}));
  // Both checks are needed: exists() follows a link and is also false for one whose target is
  // gone, while isSymLink() looks at the link itself.
  EXPECT_FALSE(QFileInfo(Config()).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Config()));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("sub/keep"))));
}

TEST_F(SqliteEngineTest, TextsAreStoredInTheCodePage) {
  ASSERT_TRUE(db_.Open({}));
  // One text goes in as a bound value and the next inside the statement, so both ways into the
  // database have to convert to the code page.
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"),
                          {QStringLiteral("冷库")}));
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('温湿度')")));

  // Read the file behind the engine's back: the bytes are GBK.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DataFile().toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "select reservoir_name from reservoir_area order by reservoir_id", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  std::vector<std::string> hex;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Read as a blob, so SQLite hands over the stored bytes without any conversion of its own. The
    // length is asked for after the pointer and copied with it, before the next step makes the
    // pointer invalid.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
    hex.push_back(testsupport::ToHex(QByteArray(bytes, sqlite3_column_bytes(stmt, 0))));
  }
  // Finalized before the connection is closed below, because sqlite3_close refuses while a
  // statement is still alive.
  sqlite3_finalize(stmt);
  // Two bytes a character: 冷 is c0e4 and 库 is bfe2. In UTF-8 each would take three, so 冷库 would
  // give twelve hex digits instead of eight.
  EXPECT_EQ(hex, (std::vector<std::string>{"c0e4bfe2", "cec2caaab6c8"}));

  // And GBK bytes written by another program read back as text.
  ASSERT_EQ(sqlite3_exec(raw, "insert into reservoir_area(reservoir_name) values(x'b1b8d3c3bfe2')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  std::vector<QStringList> rows;
  // The two inserts above took ids 1 and 2, so the row written by the raw connection is number 3.
  // Its value is a blob in SQLite's eyes, and the engine must decode that as well.
  ASSERT_TRUE(db_.QueryRows(QStringLiteral("select reservoir_name from reservoir_area where reservoir_id = 3"), rows, 1));
  EXPECT_EQ(rows[0], QStringList{QStringLiteral("备用库")});
}

TEST_F(SqliteEngineTest, FieldCountOnlyWhileOnARow) {
  ASSERT_TRUE(db_.Open({}));
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.Query(QStringLiteral("select 1, 2, 3"), cursor));
  // The cursor passes through three states: before the first row 0, on the row 3, past the end 0
  // again. A caller must therefore call Next before asking for the count.
  EXPECT_EQ(db_.GetFieldCount(cursor), 0);
  ASSERT_TRUE(db_.Next(cursor));
  EXPECT_EQ(db_.GetFieldCount(cursor), 3);
  EXPECT_FALSE(db_.Next(cursor));
  EXPECT_EQ(db_.GetFieldCount(cursor), 0);
  SafeCloseQuery(cursor);
}

TEST_F(SqliteEngineTest, NothingRunsBeforeOpen) {
  EXPECT_FALSE(db_.IsOpen());
  EXPECT_FALSE(db_.Execute(QStringLiteral("select 1")));
  CDbCursor* cursor = nullptr;
  EXPECT_FALSE(db_.Query(QStringLiteral("select 1"), cursor));
  // A failed query leaves the cursor null, so there is nothing to close on that path.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_FALSE(db_.GetLastError().isEmpty());
}

TEST_F(SqliteEngineTest, ExecuteRunsTheWholeTextQueryTheFirstStatement) {
  ASSERT_TRUE(db_.Open({}));
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values('a'); "
                                         "insert into reservoir_area(reservoir_name) values('b')")));
  std::vector<QStringList> rows;
  // The count is 2 because Execute ran both inserts. The delete behind the semicolon must be
  // ignored here, which the last count of this test confirms.
  ASSERT_TRUE(db_.QueryRows(QStringLiteral("select count(*) from reservoir_area; delete from reservoir_area"), rows, 1));
  EXPECT_EQ(rows[0], QStringList{QStringLiteral("2")});
  // With bound values the text must be one statement.
  EXPECT_FALSE(db_.Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?); delete from "
                                          "reservoir_area"),
                           {QStringLiteral("c")}));
  rows.clear();
  ASSERT_TRUE(db_.QueryRows(QStringLiteral("select count(*) from reservoir_area"), rows, 1));
  // Still 2: had the refused text run in part, its insert alone would give 3, and its delete would
  // give 0.
  EXPECT_EQ(rows[0], QStringList{QStringLiteral("2")});
}

// The prepared statements of the shared connection that have the given text.
int StatementsOf(sqlite3* db, const char* sql) {
  int count = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
    // sqlite3_sql gives the text as it was prepared, with its ? unfilled, so runs with different
    // values count as the same text.
    if (std::strcmp(sqlite3_sql(stmt), sql) == 0) ++count;
  }
  return count;
}

class SqliteStatementCacheTest : public SqliteEngineTest {
 protected:
  // Plain ASCII, whose bytes are the same in GBK and in UTF-8, so strcmp matches it against the
  // text the connection holds.
  static constexpr const char* kByKey = "select name from t where id = ?";
  void SetUp() override {
    ASSERT_TRUE(db_.Open({})) << db_.GetLastError().toStdString();
    ASSERT_TRUE(db_.Execute(QStringLiteral("create table t(id integer primary key, name text); "
                                           "insert into t values(1, 'one'); insert into t values(2, 'two'); "
                                           "insert into t values(3, '三')")));
  }
  // The names of the rows of `sql` with the values, in order.
  QStringList Names(const QString& sql, const DbParams& params) {
    CDbCursor* cursor = nullptr;
    QStringList names;
    // The failure comes back as a one-item list with the engine's message, so the comparison in
    // the test fails and prints the reason.
    if (!db_.Query(sql, cursor, params)) return {QStringLiteral("failed: ") + db_.GetLastError()};
    while (db_.Next(cursor)) names.append(db_.GetString(cursor, 0));
    // Closing gives the statement back. Left open, it would still be in use and the next query of
    // the same text would need a second one.
    SafeCloseQuery(cursor);
    return names;
  }
};

TEST_F(SqliteStatementCacheTest, ASelectAgainWithNewValuesReusesItsStatement) {
  const QString byKey = QString::fromLatin1(kByKey);
  struct Case {
    DbParams params;
    QStringList names;
  };
  // Key 4 has no row, so the case after it shows that a statement which ended at once can run
  // again. The last case binds a text: SQLite applies the integer column's affinity to it, so "2"
  // finds row 2.
  const Case cases[] = {{{1}, {QStringLiteral("one")}},
                        {{3}, {QStringLiteral("三")}},
                        {{4}, {}},
                        {{2}, {QStringLiteral("two")}},
                        {{QStringLiteral("2")}, {QStringLiteral("two")}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Names(byKey, c.params), c.names);
    EXPECT_EQ(StatementsOf(db_.Handle(), kByKey), 1);
  }
  // Wrong values fail as before and leave the statement usable.
  CDbCursor* cursor = nullptr;
  EXPECT_FALSE(db_.Query(byKey, cursor, {1, 2}));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(db_.GetLastError(), QString::fromUtf8(kDbErrorParamCount));
  EXPECT_EQ(Names(byKey, {1}), QStringList{QStringLiteral("one")});
  // A statement left half-read starts from its first row the next time.
  ASSERT_TRUE(db_.Query(QStringLiteral("select name from t order by id"), cursor));
  ASSERT_TRUE(db_.Next(cursor));
  SafeCloseQuery(cursor);
  EXPECT_EQ(Names(QStringLiteral("select name from t order by id"), {}),
            (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("三")}));
}

TEST_F(SqliteStatementCacheTest, TwoCursorsOfOneTextAtOnceReadTheirOwnRows) {
  const QString byRange = QStringLiteral("select name from t where id >= ? order by id");
  CDbCursor* first = nullptr;
  CDbCursor* second = nullptr;
  // Both cursors are open together with different values, 1 and 2, so they cannot share a
  // statement: the second binding would disturb the rows of the first.
  ASSERT_TRUE(db_.Query(byRange, first, {1}));
  ASSERT_TRUE(db_.Query(byRange, second, {2}));
  ASSERT_TRUE(db_.Next(first));
  ASSERT_TRUE(db_.Next(second));
  EXPECT_EQ(db_.GetString(first, 0), QStringLiteral("one"));
  EXPECT_EQ(db_.GetString(second, 0), QStringLiteral("two"));
  ASSERT_TRUE(db_.Next(first));
  EXPECT_EQ(db_.GetString(first, 0), QStringLiteral("two"));
  ASSERT_TRUE(db_.Next(second));
  EXPECT_EQ(db_.GetString(second, 0), QStringLiteral("三"));
  SafeCloseQuery(first);
  // The statement the first cursor gave back is not the one still in use.
  EXPECT_EQ(Names(byRange, {3}), QStringList{QStringLiteral("三")});
  // The second cursor stood on 三, its last row, when the query above ran. Had that query taken its
  // statement, Next would find a row again instead of the end.
  EXPECT_FALSE(db_.Next(second));
  SafeCloseQuery(second);
  EXPECT_EQ(Names(byRange, {2}), (QStringList{QStringLiteral("two"), QStringLiteral("三")}));
}

TEST_F(SqliteStatementCacheTest, AChangedTableIsReadAsItIsNow) {
  const QString all = QStringLiteral("select * from t order by id");
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.Query(all, cursor));
  ASSERT_TRUE(db_.Next(cursor));
  EXPECT_EQ(db_.GetFieldCount(cursor), 2);
  SafeCloseQuery(cursor);
  // The cursor is closed first, and the statement for this text has been prepared with two
  // columns. Reusing it must still yield three, with the default 'x' in the old rows; the update
  // then changes row 2, giving x, y, x.
  ASSERT_TRUE(db_.Execute(QStringLiteral("alter table t add column remark text default 'x'")));
  ASSERT_TRUE(db_.Execute(QStringLiteral("update t set remark = ? where id = ?"), {QStringLiteral("y"), 2}));
  ASSERT_TRUE(db_.Query(all, cursor));
  QStringList remarks;
  while (db_.Next(cursor)) {
    EXPECT_EQ(db_.GetFieldCount(cursor), 3);
    remarks.append(db_.GetString(cursor, 2));
  }
  SafeCloseQuery(cursor);
  EXPECT_EQ(remarks, (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")}));
  // A table gone fails the read with the library's message, at the query or at its first row.
  ASSERT_TRUE(db_.Execute(QStringLiteral("drop table t")));
  if (db_.Query(all, cursor)) {
    // Next is false at the end of the rows as well as on an error; QueryFailed tells the two
    // apart. The message has to outlast the closing of the cursor, as it is read after it.
    EXPECT_FALSE(db_.Next(cursor));
    EXPECT_TRUE(db_.QueryFailed(cursor));
    SafeCloseQuery(cursor);
  }
  EXPECT_TRUE(db_.GetLastError().contains(QStringLiteral("no such table"))) << db_.GetLastError().toStdString();
}

TEST_F(SqliteStatementCacheTest, StatementsEndWithTheConnection) {
  const QString byKey = QString::fromLatin1(kByKey);
  EXPECT_EQ(Names(byKey, {1}), QStringList{QStringLiteral("one")});
  CDbCursor* open = nullptr;
  ASSERT_TRUE(db_.Query(byKey, open, {2}));
  ASSERT_TRUE(db_.Next(open));
  db_.Close();
  // A cursor still open when the connection closed still reads its row and closes cleanly.
  EXPECT_EQ(db_.GetString(open, 0), QStringLiteral("two"));
  SafeCloseQuery(open);
  CDbCursor* cursor = nullptr;
  // The text has been queried before, yet without a connection it must fail instead of running on
  // a kept statement.
  EXPECT_FALSE(db_.Query(byKey, cursor, {1}));
  ASSERT_TRUE(db_.Open({}));
  // Counted before any query on the new connection, so 0 shows that nothing was prepared ahead or
  // carried over.
  EXPECT_EQ(StatementsOf(db_.Handle(), kByKey), 0);
  EXPECT_EQ(Names(byKey, {2}), QStringList{QStringLiteral("two")});
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into t values(?, ?)"), {4, QStringLiteral("four")}));
  EXPECT_EQ(Names(byKey, {4}), QStringList{QStringLiteral("four")});
}

// A column's text is read into the same memory row after row only while the caller holds none of it.
TEST_F(SqliteStatementCacheTest, TextsKeptByTheCallerStayAsRead) {
  // The lengths go down and up: empty, thirteen letters, then two. Memory reused without setting
  // the length anew would leave the tail of the longer text behind 'ab'.
  ASSERT_TRUE(db_.Execute(QStringLiteral("insert into t values(5, ''); insert into t values(6, 'a longer text'); "
                                         "insert into t values(7, 'ab')")));
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.Query(QStringLiteral("select name from t order by id"), cursor));
  QStringList kept;
  while (db_.Next(cursor)) {
    EXPECT_FALSE(db_.GetString(cursor, 0).isNull());  // read and dropped
    kept.append(db_.GetString(cursor, 0));            // read again and kept
  }
  SafeCloseQuery(cursor);
  // QString() equals an empty text in this comparison, so the isNull check in the loop is what
  // shows that '' is read as empty and not as null.
  EXPECT_EQ(kept, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("三"), QString(),
                               QStringLiteral("a longer text"), QStringLiteral("ab")}));
}

// A text that repeats from row to row (or is read twice in a row) is handed out again, shared; what
// the caller does with his copy never reaches the next read.
TEST_F(SqliteStatementCacheTest, RepeatedTextsReadAsStoredWhateverTheCallerDoesWithThem) {
  ASSERT_TRUE(db_.Execute(QStringLiteral("delete from t; create table u(id integer primary key, name text, n real)")));
  // Chosen to catch a wrong match with the row before: 三 comes back after abc, abd has the length
  // of the earlier abc, a null stands between texts, and 三号库 begins with a text already read.
  const QStringList stored = {QStringLiteral("三"), QStringLiteral("三"), QStringLiteral("abc"), QStringLiteral("abc"),
                              QStringLiteral("三"),  QStringLiteral("abd"), QString(),          QStringLiteral("三号库"),
                              QStringLiteral("三号库")};
  for (int i = 0; i < stored.size(); ++i) {
    ASSERT_TRUE(stored[i].isNull() ? db_.Execute(QStringLiteral("insert into u values(?, null, ?)"), {i, 20.5})
                                   : db_.Execute(QStringLiteral("insert into u values(?, ?, ?)"), {i, stored[i], 20.5}));
  }
  CDbCursor* cursor = nullptr;
  ASSERT_TRUE(db_.Query(QStringLiteral("select name, n from u order by id"), cursor));
  QStringList read;
  QStringList numbers;
  while (db_.Next(cursor)) {
    QString first = db_.GetString(cursor, 0);
    // The append comes first because the null row gives an empty string, which has no character 0
    // to overwrite until the "!" is there.
    first.append(QStringLiteral("!"));  // the caller's own copy
    first[0] = QLatin1Char('x');
    read.append(db_.GetString(cursor, 0));
    numbers.append(db_.GetString(cursor, 1));
  }
  SafeCloseQuery(cursor);
  EXPECT_EQ(read, stored);
  // The same number in all nine rows puts a column that is no text through the repeated reads too.
  EXPECT_EQ(numbers, QStringList(stored.size(), QStringLiteral("20.5")));
}

}  // namespace
