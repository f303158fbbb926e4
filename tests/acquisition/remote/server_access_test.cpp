// The client server under hostile or careless peers, over loopback: a login lasts as long as its
// connection and its account, closed connections give back what they held, and every peer stays
// within its bounds.

#include "tests/acquisition/remote/server_fixture.h"

#include "core/users/client_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace servertest;

// The highest descriptor number open in the process.
int HighestDescriptor() {
  int highest = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    ::closedir(dir);
  }
  return highest;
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
  // Every thread is joined: what their work held is closed.
  const auto idle = [&] { return server()->GetClientCount() == 0 && server()->GetRequestThreadCount() == 0; };
  ASSERT_TRUE(WaitUntil(idle));
  const int before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    RemoteClient client;
    LogIn(client);
  }
  ASSERT_TRUE(WaitUntil(idle, 30000));
  // (Never more than before: without the fix every login left two behind.)
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= before; })) << OpenDescriptors() << " > " << before;
}

TEST_F(ServerTest, AcceptWaitsWhenDescriptorsRunOut) {
  {
    // One connection served first: the sanitizers check a type the first time they meet it and
    // need a descriptor for that, which this test leaves them none of.
    RemoteClient warm;
    LogIn(warm);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor but one is taken; the client's connection takes the last one, so the server
  // cannot accept it.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0) << std::strerror(errno);
  std::vector<int> fillers;
  const auto fill = [&] {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  };
  fill();
  ASSERT_GE(fillers.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ::close(fillers.back());
    fillers.pop_back();
  }
  RemoteClient client;
  const bool connected = client.Connect(port);
  const int connectError = errno;
  fill();  // whatever is still free
  const bool failing = connected && WaitUntil([&] { return server()->GetAcceptFailures() > 0; });
  const uint64_t first = server()->GetAcceptFailures();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t later = server()->GetAcceptFailures();
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected) << std::strerror(connectError);
  ASSERT_TRUE(failing);
  // A few tries in half a second, not a spin.
  EXPECT_LE(later - first, 500u / CTcpServer::kAcceptBackoffMs + 2);
  // With descriptors free again the waiting connection is taken and served.
  std::string reply;
  ASSERT_TRUE(client.SendRecord(sim::LoginRequest(kAdmin, kAdminPassword)));
  ASSERT_TRUE(client.ReceiveRecord(reply));
  EXPECT_EQ(reply.substr(0, 4), std::string("\x17\0\0\0", 4));
}

// Connects `count` clients from `address` that send nothing.
void OpenIdle(std::vector<std::unique_ptr<RemoteClient>>& idle, const std::string& address, int count, uint16_t port) {
  for (int i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<RemoteClient>());
    idle.back()->SetLocalAddress(address);
    ASSERT_TRUE(idle.back()->Connect(port));
  }
}

TEST_F(ServerTest, IdleConnectionsFromOneAddressLockNoClientOut) {
  server()->SetRequestTimeout(60000);
  server()->SetFirstByteTimeout(60000);
  std::vector<std::unique_ptr<RemoteClient>> idle;
  OpenIdle(idle, "127.0.0.1", 300, port);
  ASSERT_TRUE(WaitUntil([&] { return server()->GetReceivingCount("127.0.0.1") == CAdmission::kMaxPendingPerAddress; }));
  // Another address logs in at once; it takes nothing of the first address's.
  RemoteClient other;
  other.SetLocalAddress("127.0.0.2");
  LogIn(other);
  // The ones beyond the address's bound are never read, and closed once their hold is over.
  const auto closed = [&] {
    size_t count = 0;
    for (auto& client : idle) count += client->WaitClosed(0) ? 1 : 0;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return closed() == 300u - CAdmission::kMaxPendingPerAddress; },
                        CAdmission::kRefusedHoldMs + 5000));
  EXPECT_EQ(server()->GetReceivingCount("127.0.0.1"), CAdmission::kMaxPendingPerAddress);
  EXPECT_TRUE(WaitUntil([&] { return server()->GetReceivingCount() == CAdmission::kMaxPendingPerAddress; }))
      << server()->GetReceivingCount();
}

TEST_F(ServerTest, AConnectionFromAnAddressWithoutALoginMustSpeakSoon) {
  server()->SetRequestTimeout(60000);
  server()->SetFirstByteTimeout(300);
  RemoteClient session;
  session.SetLocalAddress("127.0.0.2");
  LogIn(session);
  RemoteClient silent, member;
  silent.SetLocalAddress("127.0.0.3");
  member.SetLocalAddress("127.0.0.2");
  ASSERT_TRUE(silent.Connect(port));
  ASSERT_TRUE(member.Connect(port));
  EXPECT_TRUE(silent.WaitClosed(5000));
  // The logged-in address has the whole request time-out.
  EXPECT_FALSE(member.WaitClosed(500));
  EXPECT_TRUE(member.SendRecord(sim::SqlRequest(kUserSql)));
  std::string block;
  EXPECT_TRUE(member.ReceiveRaw(block, 8));
}

// A text of `length` letters made by the database.
QString LongText(size_t length) { return QStringLiteral("select printf('%.*c', %1, 'x')").arg(length); }

TEST_F(ServerTest, RepliesAreBoundInBytes) {
  server()->SetAckTimeout(20000);
  RemoteClient session;
  LogIn(session);
  // One column, one row: the count (2 bytes), the string's head (10 bytes), 2 bytes a letter.
  const size_t atBound = (CAdmission::kMaxReplyBytes - 12) / 2;
  for (const size_t length : {atBound, atBound + 1}) {
    SCOPED_TRACE(length);
    RemoteClient client;
    std::string reply;
    ASSERT_TRUE(Request(client, sim::ColumnsRequest(LongText(length), 1)));
    ASSERT_TRUE(client.ReceiveRecord(reply, 60000));
    if (length == atBound) {
      EXPECT_EQ(reply.size(), CAdmission::kMaxReplyBytes);
      sim::ClientReader reader(reply);
      EXPECT_EQ(reader.Count(), 1u);
      EXPECT_EQ(reader.String().size(), static_cast<qsizetype>(length));
    } else {
      EXPECT_EQ(Hex(reply), "0000");  // a failed query
    }
  }
  // A row past the bound ends its stream as a failed query.
  RemoteClient stream;
  std::string block, row;
  ASSERT_TRUE(Request(stream, sim::SqlRequest(LongText(atBound + 1))));
  ASSERT_TRUE(stream.ReceiveRaw(block, 8));
  ASSERT_TRUE(stream.SendAck());
  EXPECT_FALSE(stream.ReceiveRecord(row, 20000));
  EXPECT_TRUE(stream.WaitClosed());
  // A large picture went out through a pooled buffer, which gave its memory back.
  views.layouts[kArea] = QByteArray("L");
  views.backgrounds[kArea] = QByteArray(3 * 1024 * 1024, 'p');
  RemoteClient background;
  std::string picture;
  ASSERT_TRUE(Request(background, sim::BackgroundRequest(kArea)));
  ASSERT_TRUE(background.ReceiveRecord(picture));
  EXPECT_EQ(picture.size(), 3u * 1024 * 1024);
  EXPECT_TRUE(background.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return server()->GetRequestThreadCount() == 0; }));
  EXPECT_LE(server()->GetPoolBytes(), server()->GetPoolSize() * CTcpBasic::kPooledBufferKeepBytes);
}

TEST(LoginDelayTest, GrowsFromTheFirstDelayToItsBound) {
  const int first = CAdmission::kLoginDelayMs;
  const int free = CAdmission::kFreeLoginFailures;
  const std::pair<int, int> cases[] = {
      {0, 0}, {free - 1, 0}, {free, first}, {free + 1, 2 * first}, {free + 2, 4 * first},
      {free + 4, 16 * first}, {free + 5, CAdmission::kMaxLoginDelayMs}, {1000000, CAdmission::kMaxLoginDelayMs},
  };
  for (const auto& [failures, delay] : cases) EXPECT_EQ(CAdmission::LoginDelayAfter(failures, first), delay) << failures;
}

TEST_F(ServerTest, FailedLoginsFromAnAddressAreSlowedAndRecorded) {
  const int delay = 300;
  server()->SetLoginDelay(delay);
  const QString wrong = QStringLiteral("guess-x1");
  const auto login = [&](const std::string& address, const QString& password, int32_t& code,
                         std::chrono::milliseconds& took) {
    RemoteClient client;
    client.SetLocalAddress(address);
    int32_t id = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Login(port, kAdmin, password, code, id));
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  testing::internal::CaptureStderr();
  int32_t code = 0;
  std::chrono::milliseconds took{};
  for (int i = 0; i < CAdmission::kFreeLoginFailures; ++i) {
    EXPECT_EQ(server()->GetLoginDelay("127.0.0.5"), 0);
    login("127.0.0.5", wrong, code, took);
    EXPECT_EQ(code, 22);
  }
  EXPECT_EQ(server()->GetLoginDelay("127.0.0.5"), delay);
  login("127.0.0.5", wrong, code, took);
  EXPECT_EQ(code, 22);
  EXPECT_GE(took.count(), delay);
  EXPECT_EQ(server()->GetLoginDelay("127.0.0.5"), 2 * delay);
  // Another address is not slowed.
  EXPECT_EQ(server()->GetLoginDelay("127.0.0.6"), 0);
  login("127.0.0.6", kAdminPassword, code, took);
  EXPECT_EQ(code, 23);
  // Once the wrong answer came the right password is checked at once, and ends the delay.
  login("127.0.0.5", kAdminPassword, code, took);
  EXPECT_EQ(code, 23);
  EXPECT_LT(took.count(), delay);
  EXPECT_EQ(server()->GetLoginDelay("127.0.0.5"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("login failed for user \"admin\" from 127.0.0.5", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(CAdmission::kFreeLoginFailures + 1)) << err;
  EXPECT_EQ(err.find("guess-x1"), std::string::npos);  // never the password
}

}  // namespace
