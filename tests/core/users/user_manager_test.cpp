// The user manager on SQLite and on MariaDB: the default administrator, log-in and log-out, the
// credentials check of client programs (also from other threads), and the user table with the
// rights that go with its users. Password texts below were computed with an independent MD5 tool
// over the GBK bytes of the passwords.

#include "core/users/user_manager.h"

#include "core/korb/md5.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using dbtest::Engine;
using platform::RecordingPrompt;

namespace {

// The comparisons against these texts are case-sensitive, so the manager must store the digest as
// upper-case hex.
const QString kQeltoText = QStringLiteral("D81E6DDD1D3AB6D62B62315B8B914B3F");  // "qelto"
const QString kAbcText = QStringLiteral("900150983CD24FB0D6963F7D28E17F72");    // "abc"
const QString kChineseText = QStringLiteral("D2293E30F0C964C5F6242486AA8A483C");  // "密码", GBK C3 DC C2 EB
const QString kEmptyText = QStringLiteral("00000000000000000000000000000000");

const QString kAdmin = QStringLiteral("admin");
const QString kQelto = QStringLiteral("qelto");

// Runs against one engine per parameter. The tests count whole tables, so they rely on env
// starting without users left by an earlier test.
class UserManagerTest : public ::testing::TestWithParam<Engine> {
 protected:
  // The manager is deliberately not started here. Its first Instance() call makes the default
  // administrator, and some tests must write a profile setting or insert rows before that happens.
  void SetUp() override {
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    // The code page decides which bytes are hashed and which passwords are refused. 密码 becomes C3
    // DC C2 EB in GBK, as kChineseText expects, while 한 has no GBK form.
    ASSERT_TRUE(platform::codepage::SetCodePage("GBK"));
    // A fatal failure in SetUp keeps the test body from running, so no test works on a database
    // that did not start.
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  }
  // TearDown runs before the members are destroyed, so the manager goes while env and its database
  // still exist. Without it the next test would get this test's manager.
  void TearDown() override { UserManager::Destroy(); }

  // The manager as the program starts it; a second call after Restart() is a second start.
  CUserManager* users() { return UserManager::Instance(); }
  // This ends the running manager and starts nothing; the following users() call is what makes the
  // new one.
  void Restart() { UserManager::Destroy(); }

  CDataBaseManager* db() { return env.db(); }
  int Count(const char* sql, const DbParams& params = {}) { return dbtest::Count(db(), QString::fromUtf8(sql), params); }
  // The assertion returns from this helper, not from the calling test: after a failed statement
  // the test is marked failed but runs on.
  void Exec(const char* sql, const DbParams& params = {}) {
    ASSERT_TRUE(db()->Execute(QString::fromUtf8(sql), params)) << sql << ": " << db()->GetLastError().toStdString();
  }
  // The stored password text of a user, empty when there is no such row.
  QString PasswordTextOf(const QString& name) {
    // The result is ordered by column: rows[0] holds the names and rows[1] the passwords, with one
    // index for both. Names are compared here and not in SQL, so "op" and "OP" stay apart whatever
    // the collation of the column.
    std::vector<QStringList> rows;
    if (!db()->QueryRows(QStringLiteral("select user_name, password from th_user"), rows, 2)) return {};
    for (qsizetype i = 0; i < rows[0].size(); ++i) {
      if (rows[0][i] == name) return rows[1].value(i);
    }
    // A failed query also gives the empty text, so a comparison with an expected digest fails in
    // both cases.
    return {};
  }
  // Works for users whose password is "qelto" and gives -1 for others, so a test must take the id
  // before it changes that password. It goes through CheckLogin and therefore leaves the logged-in
  // user as it is.
  int IdOf(const QString& name) {
    int id = -1;
    return users()->CheckLogin(name, kQelto, id) ? id : -1;
  }

  // Declared before prompt, so it is built first and destroyed last. The engine parameter is
  // already set when the fixture is constructed.
  dbtest::ManagerFixture env{GetParam()};
  // Must exist before the manager starts, because that start can itself show a message. Texts()
  // collects the messages until Clear().
  RecordingPrompt prompt;
};

TEST_P(UserManagerTest, FirstStartCreatesExactlyOneAdministrator) {
  users();
  // Together with the call above this makes four starts. A start that did not look for an existing
  // administrator would try to insert again, giving extra rows or a message in prompt.
  for (int start = 0; start < 3; ++start) {
    Restart();
    users();
  }
  EXPECT_EQ(Count("select count(*) from th_user"), 1);
  EXPECT_EQ(dbtest::Column(db(), QStringLiteral("select user_name from th_user")), QStringList{kAdmin});
  // Count reads the single number a query returns, here the type itself; that works because the
  // table was just shown to hold one row.
  EXPECT_EQ(Count("select user_type from th_user"), 1);
  EXPECT_EQ(PasswordTextOf(kAdmin), kQeltoText);
  EXPECT_TRUE(prompt.Texts().empty());
  // Nobody is logged in at start.
  EXPECT_FALSE(users()->IsLoggedIn());
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserNone);
  EXPECT_EQ(users()->GetUserName(), QString());
}

TEST_P(UserManagerTest, DefaultPasswordIsAProfileSetting) {
  // The setting has to be written before the first users() call. That call makes the account, and
  // later starts find an administrator and leave it alone.
  ASSERT_TRUE(platform::Profile::App().WriteString(QStringLiteral("Settings"), QStringLiteral("DefaultAdminPassword"),
                                                   QStringLiteral("密码")));
  users();
  EXPECT_EQ(PasswordTextOf(kAdmin), kChineseText);
  // The last argument of Login chooses the direction: 1 logs in, 0 logs out.
  EXPECT_TRUE(users()->Login(QStringLiteral("密码"), CUserManager::kUserAdmin, kAdmin, 1));
}

TEST_P(UserManagerTest, DefaultPasswordThatTheCodePageCannotHoldMakesNoAccount) {
  ASSERT_TRUE(platform::Profile::App().WriteString(QStringLiteral("Settings"), QStringLiteral("DefaultAdminPassword"),
                                                   QString::fromUtf8("pw한")));
  users();
  // No substitute character is hashed in place of 한, and no fallback password is used: the table
  // stays empty.
  EXPECT_EQ(Count("select count(*) from th_user"), 0);
  // The text lacks the "添加失败," that AddUser puts before the same complaint, because here the
  // account is made by the start and not by a user's command.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("密码中含有不支持的字符!")});
}

TEST_P(UserManagerTest, AnAdministratorUnderAnotherNameIsEnough) {
  // The row is inserted before the manager starts. The start looks for a user of type 1, not for
  // the name "admin", so "boss" satisfies it and no second account appears.
  Exec("insert into th_user(user_name, password, user_type) values(?, ?, ?)", {"boss", kAbcText, 1});
  users();
  EXPECT_EQ(dbtest::Column(db(), QStringLiteral("select user_name from th_user")), QStringList{QStringLiteral("boss")});
}

TEST_P(UserManagerTest, DefaultAdministratorThatCannotBeInsertedShowsTheDatabaseError) {
  // An operator already holds the name: no administrator exists and none can be made.
  Exec("insert into th_user(user_name, password, user_type) values(?, ?, ?)", {"admin", kAbcText, 2});
  users();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  // The wording comes from the database and differs between the engines, so the test asks just for
  // some text.
  EXPECT_FALSE(prompt.Texts()[0].isEmpty());
  // The two counts together show that the operator's row was neither promoted to administrator nor
  // joined by another row.
  EXPECT_EQ(Count("select count(*) from th_user where user_type = 1"), 0);
  EXPECT_EQ(Count("select count(*) from th_user"), 1);
}

TEST_P(UserManagerTest, LoginNeedsTheExactNamePasswordAndType) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op"), QStringLiteral("abc"), CUserManager::kUserOperator));
  // AddUser reports its success in a message box, which would otherwise be counted with the
  // messages below.
  prompt.Clear();
  const struct {
    const char* password;
    int type;
    const char* name;
  } refused[] = {
      {"qelto", 2, "admin"},           // an administrator is no operator
      {"qelto", 0, "admin"},           // nor a user of no type
      {"Qelto", 1, "admin"},           // passwords are case-sensitive
      {"qelto ", 1, "admin"},          // and blanks count
      {"qelto", 1, "Admin"},           // so are names
      {"qelto", 1, "admin "},
      {"abc", 1, "op"},                // an operator is no administrator
      {"", 1, "admin"},
      {"qelto", 1, "x' or '1'='1"},    // values are bound, never part of the statement
      {"x' or '1'='1", 1, "admin"},
      {"qelto한", 1, "admin"},         // not storable in the code page: refused, not hashed as "qelto?"
  };
  for (const auto& r : refused) {
    // Clearing for each row lets the comparison below demand exactly one message per refusal. The
    // text is the same for a wrong name, password or type, so it does not tell which of them was
    // wrong.
    prompt.Clear();
    EXPECT_FALSE(users()->Login(QString::fromUtf8(r.password), r.type, QString::fromUtf8(r.name), 1)) << r.name;
    EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("登录失败,用户名或密码错误!")}) << r.name;
    EXPECT_FALSE(users()->IsLoggedIn());
  }

  prompt.Clear();
  ASSERT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 1));
  EXPECT_TRUE(users()->IsLoggedIn());
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserAdmin);
  EXPECT_EQ(users()->GetUserName(), kAdmin);
  // The check is made against the logged-in user's password and is as case-sensitive as the log-in
  // itself.
  EXPECT_TRUE(users()->IsCurrentPassword(kQelto));
  EXPECT_FALSE(users()->IsCurrentPassword(QStringLiteral("Qelto")));
  // A second log-in replaces the first.
  ASSERT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op"), 1));
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserOperator);
  EXPECT_EQ(users()->GetUserName(), QStringLiteral("op"));
  // Nothing has been recorded since the Clear() after the loop: successful log-ins are silent.
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_P(UserManagerTest, LogoutWithOwnOrAnyAdministratorsCredentials) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op1"), QStringLiteral("abc"), CUserManager::kUserOperator));
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op2"), QStringLiteral("abc"), CUserManager::kUserOperator));
  ASSERT_TRUE(users()->AddUser(QStringLiteral("boss"), QStringLiteral("密码"), CUserManager::kUserAdmin));
  prompt.Clear();

  // Nobody logged in: false, silently.
  EXPECT_FALSE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 0));
  EXPECT_TRUE(prompt.Texts().empty());

  // Own name and password.
  ASSERT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op1"), 1));
  EXPECT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op1"), 0));
  EXPECT_FALSE(users()->IsLoggedIn());
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserNone);
  EXPECT_EQ(users()->GetUserName(), QString());
  // The former user's password no longer matches once nobody is logged in.
  EXPECT_FALSE(users()->IsCurrentPassword(QStringLiteral("abc")));

  // Another operator cannot end it; wrong own password neither.
  ASSERT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op1"), 1));
  // Three refusals follow: a valid operator who is not the one logged in, the right name with a
  // wrong password, and the right password with the name in another case.
  EXPECT_FALSE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op2"), 0));
  EXPECT_FALSE(users()->Login(QStringLiteral("abd"), CUserManager::kUserOperator, QStringLiteral("op1"), 0));
  EXPECT_FALSE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("OP1"), 0));
  // Exactly three messages since the last Clear(): the log-ins and the log-out in between added
  // none.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>(3, QStringLiteral("退出失败,用户名或密码错误!")));
  EXPECT_TRUE(users()->IsLoggedIn());

  // Any administrator can.
  EXPECT_TRUE(users()->Login(QStringLiteral("密码"), CUserManager::kUserAdmin, QStringLiteral("boss"), 0));
  EXPECT_FALSE(users()->IsLoggedIn());
  ASSERT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op2"), 1));
  // The type passed here is operator although admin is an administrator, and the log-out succeeds.
  // On log-out the type stored for the account counts; the same mismatch on log-in is refused, as
  // the table of the previous test shows.
  EXPECT_TRUE(users()->Login(kQelto, CUserManager::kUserOperator, kAdmin, 0));
  EXPECT_FALSE(users()->IsLoggedIn());

  ASSERT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 1));
  // ClearLogin ends the session without asking for credentials.
  users()->ClearLogin();
  EXPECT_FALSE(users()->IsLoggedIn());
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserNone);
}

TEST_P(UserManagerTest, CheckLoginGivesTheUserIdAndLeavesTheCurrentUserAlone) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op"), QStringLiteral("abc"), CUserManager::kUserOperator));
  ASSERT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserOperator, QStringLiteral("op"), 1));
  prompt.Clear();

  // The ids are read by SQL so that the results of CheckLogin are compared with a source that does
  // not depend on it.
  const int adminId = dbtest::Count(db(), QStringLiteral("select user_id from th_user where user_name = ?"), {kAdmin});
  const int opId = dbtest::Count(db(), QStringLiteral("select user_id from th_user where user_name = ?"), {"op"});
  ASSERT_GT(adminId, 0);
  ASSERT_GT(opId, 0);
  // With equal ids the two comparisons below could not tell whose id was returned.
  ASSERT_NE(adminId, opId);

  // No row has the id -7, so it reveals whether CheckLogin wrote to the argument. The loop sets it
  // again before each refusal and expects it back unchanged.
  int id = -7;
  EXPECT_TRUE(users()->CheckLogin(kAdmin, kQelto, id));
  EXPECT_EQ(id, adminId);
  EXPECT_TRUE(users()->CheckLogin(QStringLiteral("op"), QStringLiteral("abc"), id));
  EXPECT_EQ(id, opId);
  // In turn: a wrong password, a name in another case, an empty password, an unknown name, and a
  // password that GBK cannot hold.
  for (const auto& [name, password] : std::vector<std::pair<QString, QString>>{
           {kAdmin, QStringLiteral("abc")}, {QStringLiteral("ADMIN"), kQelto}, {kAdmin, QString()},
           {QStringLiteral("nobody"), kQelto}, {kAdmin, QString::fromUtf8("qelto한")}}) {
    id = -7;
    EXPECT_FALSE(users()->CheckLogin(name, password, id)) << name.toStdString();
    EXPECT_EQ(id, -7);
  }
  EXPECT_TRUE(prompt.Texts().empty());
  // The successful check of admin above did not replace op as the current user.
  EXPECT_EQ(users()->GetUserName(), QStringLiteral("op"));
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserOperator);
}

TEST_P(UserManagerTest, CheckLoginFromOtherThreadsWhileTheInterfaceWorks) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("客户"), QStringLiteral("密码"), CUserManager::kUserOperator));
  int clientId = -1;
  // Taken before the threads start: a failed assertion returns from the test, and returning with
  // unjoined threads would end the program.
  ASSERT_TRUE(users()->CheckLogin(QStringLiteral("客户"), QStringLiteral("密码"), clientId));

  std::atomic<bool> stop{false};
  // The workers count wrong results in this atomic and the test judges the total after the join.
  std::atomic<int> wrong{0};
  std::atomic<int> checks{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&] {
      // users() has already made the manager at this point, so the threads fetch an existing one
      // and do not compete to create it.
      CUserManager* manager = UserManager::Instance();
      // A worker leaves when stop is set and 300 checks are done, whichever comes last. The 300
      // are shared by the three threads, and the total can pass it: at 299 all three may already
      // be inside the loop, which gives 302.
      while (!stop.load() || checks.load() < 300) {
        int id = -1;
        // The id is compared only after a successful check, so a refused log-in and a wrong id
        // each count as one error.
        if (!manager->CheckLogin(QStringLiteral("客户"), QStringLiteral("密码"), id) || id != clientId) ++wrong;
        if (manager->CheckLogin(QStringLiteral("客户"), QStringLiteral("abc"), id)) ++wrong;
        ++checks;
      }
    });
  }
  // Meanwhile the interface thread logs in and out and maintains the table.
  for (int i = 0; i < 20; ++i) {
    const QString name = QStringLiteral("user%1").arg(i);
    // These are EXPECT and not ASSERT checks because leaving the loop early would destroy threads
    // that were not joined.
    EXPECT_TRUE(users()->AddUser(name, QStringLiteral("abc"), CUserManager::kUserOperator));
    EXPECT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 1));
    EXPECT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 0));
    // By now admin has logged out again, and the deleted user was never logged in, so the rule
    // against deleting the current user does not apply.
    EXPECT_TRUE(users()->DeleteUser(name));
  }
  // Must come before the joins, since the workers do not finish without it.
  stop = true;
  for (auto& thread : clients) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(checks.load(), 300);
  // The 20 added users were all deleted again, which leaves admin and 客户.
  EXPECT_EQ(Count("select count(*) from th_user"), 2);
}

TEST_P(UserManagerTest, AddUserStoresOnlyThePasswordText) {
  users();
  prompt.Clear();
  EXPECT_TRUE(users()->AddUser(QStringLiteral("op"), QStringLiteral("abc"), CUserManager::kUserOperator));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加成功!")});
  EXPECT_EQ(PasswordTextOf(QStringLiteral("op")), kAbcText);
  EXPECT_EQ(Count("select user_type from th_user where user_name = ?", {"op"}), 2);

  prompt.Clear();
  // The second call differs in password and type. It must be refused on the name alone and must
  // not overwrite the existing row.
  EXPECT_FALSE(users()->AddUser(QStringLiteral("op"), QStringLiteral("other"), CUserManager::kUserAdmin));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加失败,该用户名已存在!")});
  EXPECT_EQ(PasswordTextOf(QStringLiteral("op")), kAbcText);

  // Names differing in case are other users; an empty password is the text of zeros; a Chinese
  // password is hashed as its GBK bytes; quotes are plain characters.
  EXPECT_TRUE(users()->AddUser(QStringLiteral("OP"), QString(), CUserManager::kUserOperator));
  EXPECT_EQ(PasswordTextOf(QStringLiteral("OP")), kEmptyText);
  EXPECT_TRUE(users()->AddUser(QStringLiteral("值班员"), QStringLiteral("密码"), CUserManager::kUserAdmin));
  EXPECT_EQ(PasswordTextOf(QStringLiteral("值班员")), kChineseText);
  // The name ends in a single backslash. MariaDB normally treats a backslash as an escape inside a
  // literal, so this name would break or change if it were pasted into the statement.
  EXPECT_TRUE(users()->AddUser(QStringLiteral("o'brien\\"), QStringLiteral("abc"), CUserManager::kUserOperator));
  EXPECT_TRUE(users()->UserExists(QStringLiteral("o'brien\\")));
  // The shorter name is unknown, so the backslash was stored and the comparison did not drop it.
  EXPECT_FALSE(users()->UserExists(QStringLiteral("o'brien")));

  // A password that the code page cannot hold is refused; nothing is stored.
  prompt.Clear();
  EXPECT_FALSE(users()->AddUser(QStringLiteral("new"), QString::fromUtf8("pw😀"), CUserManager::kUserOperator));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("添加失败,密码中含有不支持的字符!")});
  EXPECT_FALSE(users()->UserExists(QStringLiteral("new")));
  // InsertUser makes the code page check as well, so a caller that bypasses AddUser cannot store
  // such a password either.
  EXPECT_FALSE(users()->InsertUser(QStringLiteral("new"), QString::fromUtf8("ก"), CUserManager::kUserOperator));
  EXPECT_FALSE(users()->UserExists(QStringLiteral("new")));
  // The five are admin, op, OP, 值班员 and o'brien\.
  EXPECT_EQ(Count("select count(*) from th_user"), 5);
}

TEST_P(UserManagerTest, EnumUsersListsEveryRowWithItsTypeText) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("值班员"), QStringLiteral("密码"), CUserManager::kUserOperator));
  std::vector<DUserInfo> listed;
  users()->EnumUsers([&](const DUserInfo& info) { listed.push_back(info); });
  users()->EnumUsers(nullptr);  // no callback: nothing happens
  ASSERT_EQ(listed.size(), 2u);
  // The test does not rely on the order of enumeration. Sorted by id, admin comes first because it
  // was added first.
  std::sort(listed.begin(), listed.end(), [](const DUserInfo& a, const DUserInfo& b) { return a.userId < b.userId; });
  EXPECT_EQ(listed[0].userName, kAdmin);
  // The listing hands out the stored digest text, not the password.
  EXPECT_EQ(listed[0].password, kQeltoText);
  EXPECT_EQ(listed[0].typeText, QStringLiteral("管理员"));
  EXPECT_EQ(listed[0].userId, IdOf(kAdmin));
  EXPECT_EQ(listed[1].userName, QStringLiteral("值班员"));
  EXPECT_EQ(listed[1].password, kChineseText);
  EXPECT_EQ(listed[1].typeText, QStringLiteral("操作员"));
  EXPECT_GT(listed[1].userId, listed[0].userId);
}

TEST_P(UserManagerTest, DeleteUserTakesTheRightsOfEveryVanishedUser) {
  users();
  // Both operators get the password "qelto" because IdOf can look up no others.
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op"), kQelto, CUserManager::kUserOperator));
  ASSERT_TRUE(users()->AddUser(QStringLiteral("Op"), kQelto, CUserManager::kUserOperator));
  const int adminId = IdOf(kAdmin), opId = IdOf(QStringLiteral("op")), op2Id = IdOf(QStringLiteral("Op"));
  const char* grant = "insert into jurisdiction(user_id, reservoir_id, device_id, channel_id) values(?, ?, ?, ?)";
  Exec(grant, {adminId, 1, "0417", 1});
  Exec(grant, {opId, 1, "0417", 1});
  Exec(grant, {opId, 1, "0417", 2});
  Exec(grant, {op2Id, 1, "0417", 1});
  // The table accepts a right for a user id that does not exist, which is how such leftovers can
  // remain.
  Exec(grant, {9999, 1, "0417", 3});  // left behind by a user deleted long ago
  prompt.Clear();

  // A user that does not exist: true, nothing shown, nothing removed (the exact name counts).
  EXPECT_TRUE(users()->DeleteUser(QStringLiteral("OP")));
  // MariaDB's common collations ignore trailing blanks and often case, so a plain SQL comparison
  // could take "op " for "op" and delete the wrong user.
  EXPECT_TRUE(users()->DeleteUser(QStringLiteral("op ")));
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(Count("select count(*) from th_user"), 3);
  // All five rights remain, the one of 9999 included: leftovers are not cleared by a call that
  // deletes nobody.
  EXPECT_EQ(Count("select count(*) from jurisdiction"), 5);

  // The logged-in user cannot be deleted.
  ASSERT_TRUE(users()->Login(kQelto, CUserManager::kUserOperator, QStringLiteral("op"), 1));
  EXPECT_FALSE(users()->DeleteUser(QStringLiteral("op")));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("删除失败,该用户为当前登陆用户!")});
  EXPECT_TRUE(users()->UserExists(QStringLiteral("op")));

  // This log-in replaces op as the current user, which makes op deletable.
  ASSERT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 1));
  prompt.Clear();
  EXPECT_TRUE(users()->DeleteUser(QStringLiteral("op")));
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_FALSE(users()->UserExists(QStringLiteral("op")));
  EXPECT_TRUE(users()->UserExists(QStringLiteral("Op")));
  EXPECT_EQ(Count("select count(*) from jurisdiction where user_id = ?", {opId}), 0);
  // Deleting op also removes rights whose user is missing. Of the five rows, op's two and the one
  // of 9999 go; admin and Op, whose name differs just in case, keep one each.
  EXPECT_EQ(Count("select count(*) from jurisdiction where user_id = ?", {9999}), 0);
  EXPECT_EQ(Count("select count(*) from jurisdiction where user_id = ?", {adminId}), 1);
  EXPECT_EQ(Count("select count(*) from jurisdiction where user_id = ?", {op2Id}), 1);
}

TEST_P(UserManagerTest, ModifyUserRenamesAndKeepsTheUserLoggedIn) {
  users();
  ASSERT_TRUE(users()->AddUser(QStringLiteral("op"), QStringLiteral("abc"), CUserManager::kUserOperator));
  // Read now, while the password is still "qelto"; after the first change IdOf would give -1.
  const int adminId = IdOf(kAdmin);
  ASSERT_TRUE(users()->Login(kQelto, CUserManager::kUserAdmin, kAdmin, 1));
  prompt.Clear();

  // A new name that another user has.
  EXPECT_FALSE(users()->ModifyUser(kAdmin, QStringLiteral("op"), QStringLiteral("new")));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("修改失败,新用户名已存在!")});
  // The name conflict stops the whole change, so the new password is not stored either.
  EXPECT_EQ(PasswordTextOf(kAdmin), kQeltoText);

  // Same name, new password: only the password changes.
  prompt.Clear();
  EXPECT_TRUE(users()->ModifyUser(kAdmin, kAdmin, QStringLiteral("密码")));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("修改成功!")});
  EXPECT_EQ(PasswordTextOf(kAdmin), kChineseText);
  // The session follows the change: the new password is the current one without another log-in.
  EXPECT_TRUE(users()->IsCurrentPassword(QStringLiteral("密码")));
  EXPECT_FALSE(users()->IsCurrentPassword(kQelto));
  int id = -1;
  EXPECT_TRUE(users()->CheckLogin(kAdmin, QStringLiteral("密码"), id));
  EXPECT_EQ(id, adminId);

  // A new name: the account keeps its id and type and stays logged in under the new name.
  EXPECT_TRUE(users()->ModifyUser(kAdmin, QStringLiteral("Chief"), QStringLiteral("abc")));
  EXPECT_FALSE(users()->UserExists(kAdmin));
  EXPECT_TRUE(users()->CheckLogin(QStringLiteral("Chief"), QStringLiteral("abc"), id));
  EXPECT_EQ(id, adminId);
  EXPECT_EQ(Count("select user_type from th_user where user_id = ?", {adminId}), 1);
  EXPECT_EQ(users()->GetUserName(), QStringLiteral("Chief"));
  EXPECT_EQ(users()->GetUserType(), CUserManager::kUserAdmin);
  EXPECT_TRUE(users()->IsLoggedIn());
  // Logging out with the new name and password shows that the session took over both.
  EXPECT_TRUE(users()->Login(QStringLiteral("abc"), CUserManager::kUserAdmin, QStringLiteral("Chief"), 0));

  // A name that differs only in case is a new name; a password the code page cannot hold, or an
  // account that is gone, changes nothing.
  prompt.Clear();
  EXPECT_FALSE(users()->ModifyUser(QStringLiteral("Chief"), QStringLiteral("chief"), QString::fromUtf8("ก")));
  // The account is called "Chief", so the old name "chief" matches nobody.
  EXPECT_FALSE(users()->ModifyUser(QStringLiteral("chief"), QStringLiteral("x"), QStringLiteral("abc")));
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("修改失败,密码中含有不支持的字符!"),
                                                  QStringLiteral("修改失败,该用户不存在!")}));
  EXPECT_FALSE(users()->UserExists(QStringLiteral("x")));
  EXPECT_EQ(PasswordTextOf(QStringLiteral("Chief")), kAbcText);
  // Nobody has been logged in since the log-out above, and the refused changes did not alter that.
  EXPECT_FALSE(users()->IsLoggedIn());
  EXPECT_EQ(Count("select count(*) from th_user"), 2);
}

// Users added and their passwords changed while another connection of the program's account reads
// the server's list of running statements: no statement text there shows a password's digest.
TEST_P(UserManagerTest, NoStatementThatStoresAPasswordShowsItsDigestToTheProcessList) {
  if (GetParam() != Engine::MySql) GTEST_SKIP() << "SQLite has no process list";
  users();
  constexpr int kUsers = 200;
  const auto passwordOf = [](int user, int round) { return QStringLiteral("pw%1-%2").arg(user).arg(round); };
  std::vector<std::string> digests;
  // The digests lie at index user * 2 + round, so user 7 after its change is at 7 * 2 + 1 = 15.
  for (int user = 0; user < kUsers; ++user) {
    for (int round = 0; round < 2; ++round) digests.push_back(korb::Md5HexOfText(passwordOf(user, round)).toStdString());
  }
  dbtest::MySqlClient watch(*dbtest::MySqlConnection());
  // Checked before the watcher starts, so that a failed assertion does not leave an unjoined
  // thread.
  ASSERT_TRUE(watch.ok()) << watch.error();
  std::atomic<bool> done{false};
  dbtest::ProcessListSeen seen;
  // The watcher writes seen without a lock. That is sound because the test reads it after the
  // join.
  std::thread watcher([&] { seen = dbtest::WatchProcessList(watch, done, "th_user", digests); });
  int stored = 0;
  for (int user = 0; user < kUsers; ++user) {
    const QString name = QStringLiteral("user%1").arg(user);
    // Both kinds of statement that store a password are exercised. The second call keeps the name
    // and changes the password from round 0 to round 1; a user counts as stored when both succeed.
    if (users()->AddUser(name, passwordOf(user, 0), CUserManager::kUserOperator) &&
        users()->ModifyUser(name, name, passwordOf(user, 1))) {
      ++stored;
    }
  }
  // Set before the join, because the watcher polls until it sees the flag.
  done = true;
  watcher.join();
  EXPECT_EQ(stored, kUsers);
  EXPECT_EQ(PasswordTextOf(QStringLiteral("user7")).toStdString(), digests[7 * 2 + 1]);
  // Without this, a watcher that never saw a row would pass the check for leaks without having
  // tested anything.
  EXPECT_GT(seen.rows, 0);
  // front() is evaluated only when the comparison fails, and then the list is not empty.
  EXPECT_EQ(seen.leaks.size(), 0u) << seen.leaks.front();
  // How many statements are caught depends on timing, so that number is printed and not asserted.
  std::printf("process list: %d rows polled, %d of them a statement on th_user, %zu with a digest\n", seen.rows,
              seen.caught, seen.leaks.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, UserManagerTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
