#pragma once
// Users of the program: who is logged in to the desktop program, log-in and log-out, the user
// table for the user dialogs, the credentials check of client programs, and the default
// administrator made at the first start. Passwords live only as their stored text (MD5 upper-case
// hex, core/korb/md5.h), in the table and in memory. Reached as korb::singleton<CUserManager>.

#include "core/korb/singleton.h"
#include "core/storage/basic_db.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// One row of th_user as the user dialogs list it.
struct DUserInfo {
  int userId = 0;
  QString userName;
  QString password;  // the stored password text
  QString typeText;  // "管理员" for user_type 1, "操作员" for any other value
};

class CUserManager {
 public:
  // The current user's type; 0 only while nobody is logged in.
  enum UserType { kUserNone = 0, kUserAdmin = 1, kUserOperator = 2 };

  // The account made at the first start when no administrator exists; its password is the profile
  // setting below.
  static inline constexpr const char* kDefaultAdminName = "admin";
  static inline constexpr const char* kDefaultPasswordSection = "Settings";
  static inline constexpr const char* kDefaultPasswordKey = "DefaultAdminPassword";
  static inline constexpr const char* kDefaultPasswordValue = "qelto";

  // Nobody logged in; makes the default administrator when the table has no administrator.
  CUserManager();
  virtual ~CUserManager();
  CUserManager(const CUserManager&) = delete;
  CUserManager& operator=(const CUserManager&) = delete;

  // "管理员" for 1, "操作员" for any other type.
  static QString TypeText(int userType);

  // loginFlag 1 logs in with the name, password and type; 0 logs out: the current user's own name
  // and password, or those of any administrator. Failures show their message box.
  bool Login(const QString& password, int userType, const QString& userName, int loginFlag);
  void ClearLogin();

  // The current login as a whole, to be put back when a log-out is taken back (the close of the
  // program cancelled after its log-out was confirmed).
  struct DLogin {
    int loggedIn = 0;
    int userType = kUserNone;
    QString passwordText;
    QString userName;
  };
  DLogin SaveLogin() const;
  void RestoreLogin(const DLogin& login);

  bool IsLoggedIn() const;
  int GetUserType() const;
  QString GetUserName() const;
  // Whether the password is the current user's (compared through its stored text).
  bool IsCurrentPassword(const QString& password) const;

  // True when th_user has a row with exactly this name (case and blanks count).
  bool UserExists(const QString& userName);
  // For client programs: the user id of the account with this name and password. Shows nothing,
  // leaves the current user alone and may run on any thread.
  bool CheckLogin(const QString& userName, const QString& password, int& userId) const;

  bool AddUser(const QString& userName, const QString& password, int userType);
  // Inserts the row without checks or messages; false also for a password that cannot be stored.
  bool InsertUser(const QString& userName, const QString& password, int userType);
  bool DeleteUser(const QString& userName);
  // Renames the account and sets its password; on success it becomes the logged-in account.
  bool ModifyUser(const QString& oldUserName, const QString& newUserName, const QString& newPassword);

  // Calls `callback` once per row of th_user, in the engine's row order.
  void EnumUsers(const std::function<void(const DUserInfo&)>& callback);
  // The record of the current row of an EnumUsers-style query (user_id, user_name, password,
  // user_type in that order).
  static void ReadUserInfo(CDbCursor* cursor, DUserInfo& info);

 private:
  static CBasicDb* Db();
  void EnsureAdministrator();
  // The id of the row whose user_name is exactly `userName`, -1 when there is none.
  // With a type and a password text, only a row that also has those counts.
  static int FindUserId(const QString& userName, std::optional<int> userType = std::nullopt,
                        const std::optional<QString>& passwordText = std::nullopt);

  mutable std::mutex m_mutex;  // guards the current user
  int m_loggedIn = 0;
  int m_userType = kUserNone;
  QString m_passwordText;  // the stored text of the current password, never the password
  QString m_userName;
};

using UserManager = korb::singleton<CUserManager>;
