/*
 * Keeps the current login in memory and the accounts in th_user, and ties the two together.
 * Passwords are turned into their MD5 text on entry, and an empty text means the password cannot
 * be stored, so each path tests for it. Account lookups go through FindUserId, which compares
 * names and password texts here rather than in SQL. m_mutex guards the four login fields; it is
 * released before any database call or message box, so a slow query or an open box does not block
 * the getters.
 */
#include "core/users/user_manager.h"

#include "core/users/client_sessions.h"

#include "core/korb/md5.h"
#include "core/storage/database_manager.h"
#include "platform/profile.h"
#include "platform/prompt.h"

#include <vector>

using platform::Prompt;

namespace {

const QString kLoginFailed = QStringLiteral("登录失败,用户名或密码错误!");
const QString kLogoutFailed = QStringLiteral("退出失败,用户名或密码错误!");
const QString kAddExists = QStringLiteral("添加失败,该用户名已存在!");
const QString kAddDone = QStringLiteral("添加成功!");
const QString kAddFailed = QStringLiteral("添加用户失败 ");
const QString kDeleteCurrent = QStringLiteral("删除失败,该用户为当前登陆用户!");
const QString kDeleteFailed = QStringLiteral("删除失败 ");
const QString kModifyExists = QStringLiteral("修改失败,新用户名已存在!");
const QString kModifyDone = QStringLiteral("修改成功!");
const QString kModifyFailed = QStringLiteral("修改失败 ");
const QString kModifyNoUser = QStringLiteral("修改失败,该用户不存在!");
// A password with a character that the program's code page cannot hold is refused.
const QString kPasswordNotStorable = QStringLiteral("密码中含有不支持的字符!");
const QString kAddPasswordNotStorable = QStringLiteral("添加失败,密码中含有不支持的字符!");
const QString kModifyPasswordNotStorable = QStringLiteral("修改失败,密码中含有不支持的字符!");

}  // namespace

// Construction already queries th_user, and may insert a row or show a message box.
CUserManager::CUserManager() { EnsureAdministrator(); }

CUserManager::~CUserManager() = default;

CBasicDb* CUserManager::Db() { return korb::singleton<CDataBaseManager>::Instance(); }

QString CUserManager::TypeText(int userType) {
  return userType == kUserAdmin ? QStringLiteral("管理员") : QStringLiteral("操作员");
}

void CUserManager::EnsureAdministrator() {
  CBasicDb* db = Db();
  CDbCursor* cursor = nullptr;
  bool found = false;
  if (db->Query(QStringLiteral("select user_id from th_user where user_type = ?"), cursor, {int{kUserAdmin}})) {
    found = db->Next(cursor);
  }
  // The cursor is closed before the insert below uses the same database object.
  SafeCloseQuery(cursor);
  if (found) return;

  const QString password = platform::Profile::App().GetString(
      QString::fromLatin1(kDefaultPasswordSection), QString::fromLatin1(kDefaultPasswordKey),
      QString::fromLatin1(kDefaultPasswordValue));
  // Tested here although InsertUser tests it again: InsertUser returns false for this and for a
  // failed statement alike, and only the latter has a database error to show.
  if (korb::Md5HexOfText(password).isEmpty()) {
    Prompt::Message(kPasswordNotStorable);
    return;
  }
  if (!InsertUser(QString::fromLatin1(kDefaultAdminName), password, kUserAdmin)) {
    Prompt::Message(db->GetLastError());
  }
}

int CUserManager::FindUserId(const QString& userName, std::optional<int> userType,
                             const std::optional<QString>& passwordText) {
  // The row is read by its name only: the password text never travels in a statement (a server
  // may show a statement's text, its values included, to others), it is compared here.
  QString sql = QStringLiteral("select user_id, user_name, password from th_user where user_name = ?");
  // The values must follow the order of the question marks: the name first, then the type if one
  // is given.
  DbParams params{userName};
  if (userType) {
    sql += QStringLiteral(" and user_type = ?");
    params.emplace_back(*userType);
  }
  std::vector<QStringList> rows;
  // The result is held by column: rows[0] has the ids, rows[1] the names, rows[2] the stored
  // passwords, and one index is one table row. A failed query gives -1 as well, which callers take
  // as no match.
  if (!Db()->QueryRows(sql, rows, 3, params)) return -1;
  // The engine's collation may ignore case or trailing blanks: only an exact match counts.
  int found = -1;
  // A search for "admin" may also bring back "Admin"; that row is skipped here. If several rows
  // match exactly, the first with a readable id wins.
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    if (rows[1].value(i) != userName) continue;
    if (passwordText && !korb::SamePasswordText(rows[2].value(i), *passwordText)) continue;
    bool ok = false;
    const int id = rows[0].value(i).toInt(&ok);
    if (ok && found < 0) found = id;
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// The current user

bool CUserManager::Login(const QString& password, int userType, const QString& userName, int loginFlag) {
  const QString passwordText = korb::Md5HexOfText(password);
  if (loginFlag == 1) {
    // The type must match as well: an administrator's name and password given with the operator
    // type fail.
    if (passwordText.isEmpty() || FindUserId(userName, userType, passwordText) < 0) {
      Prompt::Message(kLoginFailed);
      return false;
    }
    // Locked only after the lookup, and all four fields change together, so another thread never
    // sees a new name with an old type.
    std::lock_guard lock(m_mutex);
    m_userType = userType;
    m_passwordText = passwordText;
    m_userName = userName;
    m_loggedIn = 1;
    return true;
  }
  // Any other flag is refused without a message.
  if (loginFlag != 0) return false;

  // The current user's own name and password end the login; so do those of any administrator.
  bool own = false;
  {
    // The own login is compared with the copy in memory, so ending it needs no query. The block
    // frees the mutex before the lookup and before ClearLogin, which locks it again; std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard lock(m_mutex);
    if (!m_loggedIn) return false;
    own = !passwordText.isEmpty() && userName == m_userName && passwordText == m_passwordText;
  }
  // The userType argument plays no part in a log-out: the lookup asks for an administrator
  // whatever type was given.
  if (own || (!passwordText.isEmpty() && FindUserId(userName, kUserAdmin, passwordText) >= 0)) {
    ClearLogin();
    return true;
  }
  Prompt::Message(kLogoutFailed);
  return false;
}

void CUserManager::ClearLogin() {
  std::lock_guard lock(m_mutex);
  m_userType = kUserNone;
  m_passwordText.clear();
  m_userName.clear();
  m_loggedIn = 0;
}

// Copies all four fields under one lock, so the snapshot belongs to a single login.
CUserManager::DLogin CUserManager::SaveLogin() const {
  std::lock_guard lock(m_mutex);
  return DLogin{m_loggedIn, m_userType, m_passwordText, m_userName};
}

// Puts the snapshot back as it is, without looking the account up again.
void CUserManager::RestoreLogin(const DLogin& login) {
  std::lock_guard lock(m_mutex);
  m_loggedIn = login.loggedIn;
  m_userType = login.userType;
  m_passwordText = login.passwordText;
  m_userName = login.userName;
}

bool CUserManager::IsLoggedIn() const {
  std::lock_guard lock(m_mutex);
  return m_loggedIn != 0;
}

int CUserManager::GetUserType() const {
  std::lock_guard lock(m_mutex);
  return m_userType;
}

QString CUserManager::GetUserName() const {
  std::lock_guard lock(m_mutex);
  return m_userName;
}

bool CUserManager::IsCurrentPassword(const QString& password) const {
  const QString text = korb::Md5HexOfText(password);
  std::lock_guard lock(m_mutex);
  // ClearLogin leaves an empty password text, so an unstorable password, whose text is empty too,
  // must not count as equal to it.
  return m_loggedIn && !text.isEmpty() && text == m_passwordText;
}

// ---------------------------------------------------------------------------------------------
// The user table

bool CUserManager::UserExists(const QString& userName) { return FindUserId(userName) >= 0; }

// Accepts accounts of either type, and writes userId only on success. It touches no member, so it
// needs no lock.
bool CUserManager::CheckLogin(const QString& userName, const QString& password, int& userId) const {
  const QString passwordText = korb::Md5HexOfText(password);
  if (passwordText.isEmpty()) return false;
  const int id = FindUserId(userName, std::nullopt, passwordText);
  if (id < 0) return false;
  userId = id;
  return true;
}

bool CUserManager::InsertUser(const QString& userName, const QString& password, int userType) {
  const QString passwordText = korb::Md5HexOfText(password);
  if (passwordText.isEmpty()) return false;
  CBasicDb* db = Db();
  // Where the engine needs sequences, the id comes from user_seq; otherwise the statement leaves
  // user_id out and the table supplies it. The parameters are the same in both forms.
  const QString sql =
      db->NeedsSequences()
          ? QStringLiteral("insert into th_user(user_id, user_name, password, user_type) values(user_seq.nextval, ?, ?, ?)")
          : QStringLiteral("insert into th_user(user_name, password, user_type) values(?, ?, ?)");
  return db->ExecuteBound(sql, {userName, passwordText, userType});
}

bool CUserManager::AddUser(const QString& userName, const QString& password, int userType) {
  if (UserExists(userName)) {
    Prompt::Message(kAddExists);
    return false;
  }
  // Tested ahead of InsertUser so that this case gets its own message rather than a database
  // error.
  if (korb::Md5HexOfText(password).isEmpty()) {
    Prompt::Message(kAddPasswordNotStorable);
    return false;
  }
  if (InsertUser(userName, password, userType)) {
    Prompt::Message(kAddDone, Prompt::kInformation);
    return true;
  }
  Prompt::Message(kAddFailed + Db()->GetLastError());
  return false;
}

bool CUserManager::DeleteUser(const QString& userName) {
  const int userId = FindUserId(userName);
  // A name without a row counts as deleted: true, with no message.
  if (userId < 0) return true;
  bool current = false;
  {
    // The flag is copied out so that the message box and the delete run without the lock.
    std::lock_guard lock(m_mutex);
    current = m_loggedIn && userName == m_userName;
  }
  if (current) {
    Prompt::Message(kDeleteCurrent);
    return false;
  }
  CBasicDb* db = Db();
  // The row goes first: if this fails, the client logins and the rights stay untouched. Once it is
  // gone, CheckLogin no longer finds the account for a client that tries again.
  if (!db->Execute(QStringLiteral("delete from th_user where user_id = ?"), {userId})) {
    Prompt::Message(kDeleteFailed + db->GetLastError());
    return false;
  }
  // The client programs logged in under the account lose their login.
  clientsessions::CloseUser(userId);
  // The rights of every user that no longer exists, not only of this one.
  db->Execute(QStringLiteral("delete from jurisdiction where jurisdiction.user_id not in (select user_id from th_user)"));
  return true;
}

bool CUserManager::ModifyUser(const QString& oldUserName, const QString& newUserName, const QString& newPassword) {
  // An unchanged name skips the test, since it would find the account's own row and block a change
  // of password alone.
  if (newUserName != oldUserName && UserExists(newUserName)) {
    Prompt::Message(kModifyExists);
    return false;
  }
  const QString passwordText = korb::Md5HexOfText(newPassword);
  if (passwordText.isEmpty()) {
    Prompt::Message(kModifyPasswordNotStorable);
    return false;
  }
  const int userId = FindUserId(oldUserName);
  if (userId < 0) {
    Prompt::Message(kModifyNoUser);
    return false;
  }
  CBasicDb* db = Db();
  // Addressed by id, so the row stays the same one while its name changes. Name and password go in
  // one statement and cannot be half changed.
  if (!db->ExecuteBound(QStringLiteral("update th_user set user_name = ?, password = ? where user_id = ?"),
                        {newUserName, passwordText, userId})) {
    Prompt::Message(kModifyFailed + db->GetLastError());
    return false;
  }
  // Client programs logged in with the former name and password log in again.
  clientsessions::CloseUser(userId);
  Prompt::Message(kModifyDone, Prompt::kInformation);
  // Memory follows only after the table has changed, and the lock is taken after the message box
  // has closed. Without this step IsCurrentPassword would still compare with the former password.
  std::lock_guard lock(m_mutex);
  m_passwordText = passwordText;
  m_userName = newUserName;
  m_loggedIn = 1;
  return true;
}

// The callback runs while the cursor is still open. An empty callback returns before any query is
// made.
void CUserManager::EnumUsers(const std::function<void(const DUserInfo&)>& callback) {
  if (!callback) return;
  CBasicDb* db = Db();
  CDbCursor* cursor = nullptr;
  if (db->Query(QStringLiteral("select user_id, user_name, password, user_type from th_user"), cursor)) {
    while (db->Next(cursor)) {
      DUserInfo info;
      ReadUserInfo(cursor, info);
      callback(info);
    }
  }
  // Reached after a failed query too, so the cursor is released on both paths.
  SafeCloseQuery(cursor);
}

// Columns are read by position, so a query with another column order would fill the wrong fields.
// The type is kept as text only: user_type 2 becomes "操作员".
void CUserManager::ReadUserInfo(CDbCursor* cursor, DUserInfo& info) {
  CBasicDb* db = Db();
  info.userId = db->GetInt(cursor, 0);
  info.userName = db->GetString(cursor, 1);
  info.password = db->GetString(cursor, 2);
  info.typeText = TypeText(db->GetInt(cursor, 3));
}
