#pragma once
// The client server on the program's database (SQLite in a private folder, or the MariaDB test
// server), started on a free loopback port with short time-outs, and an independent client.

#include "acquisition/remote/tcp_server.h"

#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/codepage.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/remote_client.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace servertest {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `timeoutMs` have passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A clock the test moves by hand (the server's threads read it).
struct HeldClock {
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void Advance(int ms) { ticks += std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)).count(); }
  void Hold(CAdmission& admission) {
    admission.SetClock([this] { return Now(); });
  }
};

using sim::RemoteClient;

inline const QString kArea = QStringLiteral("冷库");
inline const QString kAdmin = QStringLiteral("admin");
inline const QString kAdminPassword = QStringLiteral("qelto");

inline std::string Hex(const std::string& bytes) { return testsupport::ToHex(QByteArray::fromStdString(bytes)); }

// Pages as a test sets them up: the layout and background bytes of open areas.
class FakeViews : public IRemoteAreaViews {
 public:
  bool HasAreaView(const QString& area, const std::atomic<bool>*) override {
    std::lock_guard lock(mutex);
    return layouts.count(area) != 0;
  }
  bool WriteLayout(const QString& area, QByteArray& bytes, const std::atomic<bool>*) override {
    std::lock_guard lock(mutex);
    if (!layouts.count(area)) return false;
    bytes = layouts[area];
    return true;
  }
  bool WriteBackground(const QString& area, QByteArray& bytes, const std::atomic<bool>*) override {
    std::lock_guard lock(mutex);
    if (!backgrounds.count(area)) return false;
    bytes = backgrounds[area];
    return true;
  }
  std::mutex mutex;
  std::map<QString, QByteArray> layouts;
  std::map<QString, QByteArray> backgrounds;
};

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : env(engine) {}
  void SetUp() override {
    ASSERT_TRUE(platform::codepage::SetCodePage("GBK"));
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    UserManager::Instance();  // makes the default administrator
    StartServer();
  }
  // Starts the server with the tests' figures on a free port (again after a restart).
  void StartServer() {
    server()->SetRequestTimeout(2000);
    server()->SetAckTimeout(1000);
    server()->SetAreaViews(&views);
    // Tests open connections and fail logins faster than clients do; the tests of those rates set
    // them back.
    server()->Admission().SetConnectionRate(1 << 20, 1 << 20);
    server()->Admission().SetPortLoginFailureRate(1 << 20, 1 << 20);
    server()->Admission().SetPortConnectionRate(1 << 20, 1 << 20, 0);
    ASSERT_TRUE(server()->Start(0));
    port = server()->GetPort();
  }
  // Ends the server as the program's end does, then starts a new one in the same program folder.
  void RestartServer() {
    TcpServer::Instance()->Shutdown();
    TcpServer::Destroy();
    StartServer();
  }
  void TearDown() override {
    if (TcpServer::Exists()) TcpServer::Instance()->Shutdown();
    TcpServer::Destroy();
    UserManager::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CTcpServer* server() { return TcpServer::Instance(); }

  // A client logged in as the administrator; its user id.
  int LogIn(RemoteClient& client) {
    int32_t code = 0, id = 0;
    EXPECT_TRUE(client.Login(port, kAdmin, kAdminPassword, code, id));
    EXPECT_EQ(code, 23);
    return id;
  }
  // Sends one request on a new connection.
  bool Request(RemoteClient& client, const std::string& request) {
    return client.Connect(port) && client.SendRecord(request);
  }
  // The request is closed without any answer.
  void ExpectNoAnswer(const std::string& request, const char* what) { ExpectNoAnswerFrom({}, request, what); }
  // The same from a given loopback address.
  void ExpectNoAnswerFrom(const std::string& address, const std::string& request, const char* what = "") {
    RemoteClient client;
    client.SetLocalAddress(address);
    ASSERT_TRUE(Request(client, request)) << what;
    std::string bytes;
    EXPECT_FALSE(client.ReceiveRaw(bytes, 1, 3000)) << what << ": got " << Hex(bytes);
  }

  dbtest::ManagerFixture env;
  platform::RecordingPrompt prompt;
  FakeViews views;
  uint16_t port = 0;
};

// The same server on the MariaDB test server, where client queries run on connections of their own.
class ServerOnMySqlTest : public ServerTest {
 protected:
  ServerOnMySqlTest() : ServerTest(dbtest::Engine::MySql) {}
  void SetUp() override {
    ORV_REQUIRE_MYSQL();
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    SetReadOnlyTimeLimit(kReadOnlyTimeLimitMs);
  }
};

}  // namespace servertest
