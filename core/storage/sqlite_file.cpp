// The SQLite engine's database file: opening it (made only by the program's first connection,
// when there is none), its owner-only mode, and whether the file the connection writes is still
// the file at the path.

#include "core/storage/sqlite_db.h"

#include "core/korb/helpers.h"
#include "core/storage/sqlite_statement_cache.h"
#include "platform/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes a folder tree without ever following a link: a link (to a folder or a file) is removed
// itself, whatever it points to. Folders without write permission for the owner are opened up
// first so that their entries can go.
void RemoveTreeNoFollow(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      RemoveTreeNoFollow(it->path());
    }
  }
  fs::remove(path, ec);
}

// The database holds every reading and the users' password digests: its file is its owner's only
// (a file made before keeps its content and loses the others' rights). SQLite gives the journals it
// makes (-journal, -wal, -shm) the mode of the database file; those left from before are narrowed
// too.
// `create`: the database file is made when missing.
void MakeOwnerOnly(const QByteArray& path, bool create) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const QByteArray file = path + suffix;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create && *suffix == '\0' ? O_CREAT : 0);
    const int fd = ::open(file.constData(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      ::fchmod(fd, st.st_mode & S_IRWXU);
    }
    ::close(fd);
  }
}

void RemoveConfigFolder() {
  const QString config = GetConfigPath();
  RemoveTreeNoFollow(std::filesystem::path(QFile::encodeName(config).toStdString()));
}

}  // namespace

QString SqliteFileMovedText(const QString& path) {
  return QString::fromUtf8(kSqliteFileMovedText).arg(QDir::toNativeSeparators(path));
}

bool CSqliteDb::Open(const std::string& /*connection*/) { return OpenFile(true, nullptr); }

bool CSqliteDb::OpenExisting(const CSqliteDb* first) { return OpenFile(false, first); }

bool CSqliteDb::OpenFile(bool mayCreate, const CSqliteDb* first) {
  m_open = 0;
  Close();
  m_statements = std::make_shared<DStatementCache>();
  if (!sqlite3_threadsafe()) {
    SetError(QStringLiteral("SQLite library is not thread-safe"));
    return false;
  }
  const QString path = GetDataPath();
  const QFileInfo info(path);
  const bool isNew = !info.exists() || info.isDir();
  // A connection beside the first never makes a database: a file gone from the path is an outage
  // until it is back. Nor does it open another file put in its place while the first still writes
  // the one that was moved: the side files at the path (-wal, -shm) are that one's, and would be
  // read into the new file.
  if (!mayCreate && (isNew || (first && first->FileMoved()))) {
    SetError(SqliteFileMovedText(path), SQLITE_READONLY_DBMOVED);
    return false;
  }

  if (!info.isDir()) MakeOwnerOnly(QFile::encodeName(path), mayCreate);
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (mayCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!mayCreate && !QFileInfo::exists(path)) {
      SetError(SqliteFileMovedText(path), SQLITE_READONLY_DBMOVED);
    } else {
      SetError(platform::codepage::ToUnicode(QByteArray(message ? message : "")), rc);
    }
    sqlite3_close(db);
    return false;
  }
  // Another process (a backup tool, the sqlite3 shell) may hold the file for a moment.
  sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
  m_db = db;
  m_path = path.toUtf8();

  // Existing tables stay as they are ("if not exists"). A file that is not a database fails here.
  // A connection that makes no schema leaves a missing table missing.
  for (DbTable table : kDbTables) {
    if (!MakesSchema()) break;
    if (!Execute(QString::fromStdString(GetCreateTableSql(table)))) {
      const QString error = GetLastError();
      Close();
      SetError(error);
      return false;
    }
  }
  SeedPlannerStatistics();
  // The layout files belong to the database they were made with: a new database starts without
  // them. Only now, with the new file open, are they removed.
  if (isNew && mayCreate) RemoveConfigFolder();
  m_open = 1;
  return true;
}

bool CSqliteDb::FileMoved() const {
  if (!m_db) return false;
  int moved = 0;
  if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

bool CSqliteDb::RefuseIfMoved() {
  if (!FileMoved()) return false;
  SetError(SqliteFileMovedText(QString::fromUtf8(m_path)), SQLITE_READONLY_DBMOVED);
  return true;
}
