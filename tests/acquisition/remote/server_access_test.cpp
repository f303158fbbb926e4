// The client server under hostile or careless peers, over loopback: a login lasts as long as its
// connection and its account, closed connections give back what they held, and every peer stays
// within its bounds.

#include "tests/acquisition/remote/server_fixture.h"

#include "core/users/client_sessions.h"

#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace servertest;

// Polls until `done` holds or the time is up; the last answer.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

const QString kUserSql = QStringLiteral("select user_name from th_user");

TEST_F(ServerTest, ALoginEndsWithItsConnection) {
  RemoteClient session;
  LogIn(session);
  {
    RemoteClient sql;
    std::string block;
    ASSERT_TRUE(Request(sql, sim::SqlRequest(kUserSql)));
    ASSERT_TRUE(sql.ReceiveRaw(block, 8));
  }
  // The client goes away: nothing is broadcast, yet its login is gone at once.
  session.Close();
  ASSERT_TRUE(WaitUntil([&] { return server()->GetClientCount() == 0; }));
  views.layouts[kArea] = QByteArray("L");
  views.backgrounds[kArea] = QByteArray("B");
  ExpectNoAnswer(sim::SqlRequest(kUserSql), "sql after the login's connection closed");
  ExpectNoAnswer(sim::ColumnsRequest(kUserSql, 1), "columns after the login's connection closed");
  ExpectNoAnswer(sim::BackgroundRequest(kArea), "background after the login's connection closed");
}

TEST_F(ServerTest, DeletingAUserOrChangingItsPasswordClosesItsConnections) {
  ASSERT_TRUE(UserManager::Instance()->InsertUser(QStringLiteral("值班员"), QStringLiteral("x"), 2));
  ASSERT_TRUE(UserManager::Instance()->InsertUser(QStringLiteral("库管"), QStringLiteral("y"), 2));
  RemoteClient admin, guard, keeper;
  LogIn(admin);
  int32_t code = 0, id = 0;
  ASSERT_TRUE(guard.Login(port, QStringLiteral("值班员"), QStringLiteral("x"), code, id));
  ASSERT_EQ(code, 23);
  ASSERT_TRUE(keeper.Login(port, QStringLiteral("库管"), QStringLiteral("y"), code, id));
  ASSERT_EQ(code, 23);
  ASSERT_EQ(server()->GetClientCount(), 3u);

  // As the program does at start-up.
  clientsessions::Install(server());
  struct Uninstall {
    ~Uninstall() { clientsessions::Install(nullptr); }
  } uninstall;
  ASSERT_TRUE(UserManager::Instance()->DeleteUser(QStringLiteral("值班员")));
  EXPECT_TRUE(guard.WaitClosed());
  ASSERT_TRUE(UserManager::Instance()->Login(QStringLiteral("y"), 2, QStringLiteral("库管"), 1));
  ASSERT_TRUE(UserManager::Instance()->ModifyUser(QStringLiteral("库管"), QStringLiteral("库管"), QStringLiteral("z")));
  EXPECT_TRUE(keeper.WaitClosed());
  // The administrator's connection stands.
  EXPECT_FALSE(admin.WaitClosed(300));
  EXPECT_EQ(server()->GetClientCount(), 1u);
}

TEST_F(ServerTest, LoginsThatDisconnectGiveBackTheirDescriptors) {
  {
    RemoteClient warm;  // the first login opens what stays open for good (the database, the pool)
    LogIn(warm);
  }
  ASSERT_TRUE(WaitUntil([&] { return server()->GetClientCount() == 0; }));
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    RemoteClient client;
    LogIn(client);
  }
  ASSERT_TRUE(WaitUntil([&] { return server()->GetClientCount() == 0 && server()->GetReceivingCount() == 0; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() <= before; }));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
