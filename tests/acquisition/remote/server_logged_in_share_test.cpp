// An address that holds a login against the others: its share of the waiting connections, its
// logins under the address's bounds, and the file that remembers the addresses that logged in.

#include "tests/acquisition/remote/server_fixture.h"

#include "tests/support/file_modes.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servertest;

TEST(LoggedInShareTest, ALoggedInAddressHoldsItsShareAndPastItsConnectionsMakeRoom) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  const int share = CAdmission::kMaxPendingPerLoggedInAddress;
  static_assert(CAdmission::kMaxPendingPerLoggedInAddress > CAdmission::kMaxPendingPerAddress &&
                CAdmission::kMaxPendingPerLoggedInAddress <= CAdmission::kMaxPending / 4);
  std::vector<CAdmission::PendingPtr> mine;
  for (int i = 0; i < share; ++i) {
    mine.push_back(admission.AdmitConnection("127.0.0.1", true, true, nullptr));
    ASSERT_NE(mine.back(), nullptr) << i;
  }
  // At its share, with every connection younger than the grace: the next one is held.
  EXPECT_EQ(admission.AdmitConnection("127.0.0.1", true, true, nullptr), nullptr);
  EXPECT_EQ(admission.PendingCount("127.0.0.1"), share);
  // Past the grace its oldest idle connection makes room for its newcomer, as anyone's does.
  clock.Advance(CAdmission::kEvictionGraceMs);
  mine[0]->state = CAdmission::DPending::kSpeaking;  // a query on its way is kept
  auto next = admission.AdmitConnection("127.0.0.1", true, true, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(mine[0]->evicted);
  EXPECT_TRUE(mine[1]->evicted);
  EXPECT_EQ(admission.PendingCount("127.0.0.1"), share);
  // The port keeps room for everybody else: a never-seen address and other known ones get in.
  for (int i = 0; i < CAdmission::kMaxPendingPerAddress; ++i) {
    EXPECT_NE(admission.AdmitConnection("127.0.9.1", false, false, nullptr), nullptr) << i;
    EXPECT_NE(admission.AdmitConnection("127.0.9.2", true, false, nullptr), nullptr) << i;
  }
}

TEST(LoggedInShareTest, WaitingLoginsOfALoggedInAddressMakeRoomWithinItsShare) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  // Below its share: idle connections and a login waiting for its check or answer.
  std::vector<CAdmission::PendingPtr> idle;
  for (int i = 0; i < 9; ++i) idle.push_back(admission.AdmitConnection("127.0.0.1", true, true, nullptr));
  auto login = admission.AdmitConnection("127.0.0.1", true, true, nullptr);
  ASSERT_TRUE(idle.back() && login);
  admission.MarkSpeaking(login);
  admission.MarkComplete(login);
  admission.MarkWaiting(login);
  // Fill the port with addresses that are known.
  int filled = 10;
  for (int a = 0; filled < CAdmission::kMaxPending; ++a) {
    for (int i = 0; i < CAdmission::kMaxPendingPerAddress && filled < CAdmission::kMaxPending; ++i, ++filled) {
      ASSERT_NE(admission.AdmitConnection("127.0.10." + std::to_string(a + 1), true, false, nullptr), nullptr);
    }
  }
  clock.Advance(CAdmission::kEvictionGraceMs);
  // A known newcomer that holds none takes from the address holding the most: the logged-in
  // address's waiting login goes, its idle connections (within its share) stay.
  ASSERT_NE(admission.AdmitConnection("127.0.11.1", true, false, nullptr), nullptr);
  EXPECT_TRUE(login->evicted);
  for (const auto& pending : idle) EXPECT_FALSE(pending->evicted);
}

TEST(LoggedInShareTest, ALoggedInAddressKeepsAtMostAnAddresssBoundOfWaitingLogins) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  std::vector<CAdmission::PendingPtr> logins;
  for (int i = 0; i <= CAdmission::kMaxPendingPerAddress; ++i) {
    logins.push_back(admission.AdmitConnection("127.0.0.1", true, true, nullptr));
    ASSERT_NE(logins.back(), nullptr);
    admission.MarkWaiting(logins.back());
    clock.Advance(CAdmission::kEvictionGraceMs);
  }
  // One past the bound: its oldest waiting login goes; an idle connection stays.
  auto idle = admission.AdmitConnection("127.0.0.1", true, true, nullptr);
  clock.Advance(CAdmission::kEvictionGraceMs);
  EXPECT_TRUE(logins[0]->evicted);
  for (size_t i = 1; i < logins.size(); ++i) EXPECT_FALSE(logins[i]->evicted) << i;
  EXPECT_FALSE(idle->evicted);
  // (Its other connections stay within its share.)
  EXPECT_EQ(admission.PendingCount("127.0.0.1"), CAdmission::kMaxPendingPerAddress + 1);
}

// Connections of `address`, each opened again as soon as the server closes it.
class Reopener {
 public:
  Reopener(uint16_t port, const std::string& address, int sockets) {
    for (int i = 0; i < sockets; ++i) {
      m_threads.emplace_back([this, port, address] {
        RemoteClient client;
        client.SetLocalAddress(address);
        while (!m_stop) {
          if (!client.Connect(port, 1000)) continue;
          ++m_opened;
          while (!m_stop && !client.WaitClosed(100)) {
          }
          client.Close();
        }
      });
    }
  }
  ~Reopener() { Stop(); }
  void Stop() {
    m_stop = true;
    for (auto& thread : m_threads) {
      if (thread.joinable()) thread.join();
    }
  }
  uint64_t Opened() const { return m_opened.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_opened{0};
  std::vector<std::thread> m_threads;
};

class LoggedInShareServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Rates as the program has them.
    server()->Admission().SetConnectionRate(CAdmission::kConnectionBurst, CAdmission::kConnectionsPerSecond);
    server()->Admission().SetPortConnectionRate(CAdmission::kPortConnectionBurst, CAdmission::kPortConnectionsPerSecond,
                                                CAdmission::kReservedConnectionTokens);
    server()->SetRequestTimeout(10000);
    server()->SetFirstByteTimeout(CAdmission::kFirstByteTimeoutMs);
  }
  // A login from `address`: its answer's code (0: none) and how long it took.
  int32_t LogInFrom(const std::string& address, const QString& password, int64_t& tookMs) {
    RemoteClient client;
    client.SetLocalAddress(address);
    int32_t code = 0, id = 0;
    const auto start = Clock::now();
    if (!client.Login(port, kAdmin, password, code, id)) code = 0;
    tookMs = MsSince(start);
    return code;
  }
  // A query from `address` (which holds a login): whether it was answered, and how long it took.
  bool QueryFrom(const std::string& address, int64_t& tookMs) {
    RemoteClient client;
    client.SetLocalAddress(address);
    std::string reply;
    const auto start = Clock::now();
    const bool answered = Request(client, sim::ColumnsRequest(QStringLiteral("select user_name from th_user"), 1)) &&
                          client.ReceiveRecord(reply, 15000) && sim::ClientReader(reply).Count() == 1;
    tookMs = MsSince(start);
    return answered;
  }
};

TEST_F(LoggedInShareServerTest, ThreeHundredIdleConnectionsOfALoggedInAddressLeaveThePortToOthers) {
  RemoteClient session;
  session.SetLocalAddress("127.0.0.1");
  LogIn(session);
  int64_t took = 0;
  // A client PC that logged in before (its session ended).
  ASSERT_EQ(LogInFrom("127.0.0.5", kAdminPassword, took), 23);
  RemoteClient other;
  other.SetLocalAddress("127.0.0.7");
  LogIn(other);
  Reopener leak(port, "127.0.0.1", 300);
  ASSERT_TRUE(WaitUntil([&] { return leak.Opened() >= 300; }, 20000)) << leak.Opened();
  ASSERT_TRUE(WaitUntil([&] { return server()->GetReceivingCount("127.0.0.1") >= CAdmission::kMaxPendingPerLoggedInAddress; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(CAdmission::kEvictionGraceMs));
  int64_t slowest = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(LogInFrom("127.0.63." + std::to_string(i + 1), kAdminPassword, took), 23);
    slowest = std::max(slowest, took);
    EXPECT_EQ(LogInFrom("127.0.0.5", kAdminPassword, took), 23);
    slowest = std::max(slowest, took);
    EXPECT_TRUE(QueryFrom("127.0.0.7", took));
    slowest = std::max(slowest, took);
    // The leaking address's own queries still get through.
    EXPECT_TRUE(QueryFrom("127.0.0.1", took));
  }
  const int pending = server()->GetReceivingCount("127.0.0.1");
  leak.Stop();
  std::printf("300 idle connections of a logged-in address: %d of them pending; slowest answer to another %lld ms\n",
              pending, static_cast<long long>(slowest));
  EXPECT_LE(pending, CAdmission::kMaxPendingPerLoggedInAddress);
  EXPECT_LT(slowest, 3000);
}

TEST_F(LoggedInShareServerTest, WrongPasswordsOfALoggedInAddressCloseNoOtherClientsQueries) {
  server()->Admission().SetPortLoginFailureRate(CAdmission::kPortLoginFailureBurst, CAdmission::kPortLoginFailuresPerMinute);
  testing::internal::CaptureStderr();
  RemoteClient session;
  session.SetLocalAddress("127.0.0.1");
  LogIn(session);
  RemoteClient other;
  other.SetLocalAddress("127.0.0.7");
  LogIn(other);
  int64_t took = 0;
  ASSERT_EQ(LogInFrom("127.0.0.5", kAdminPassword, took), 23);
  // 300 logins with a stale password from the logged-in address, each sent again when answered
  // or closed.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> stale;
  for (int t = 0; t < 300; ++t) {
    stale.emplace_back([&] {
      while (!stop) {
        RemoteClient client;
        client.SetLocalAddress("127.0.0.1");
        if (!Request(client, sim::LoginRequest(kAdmin, QStringLiteral("stale")))) continue;
        ++sent;
        std::string reply;
        while (!stop && !client.ReceiveRecord(reply, 100) && !client.WaitClosed(0)) {
        }
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return sent.load() >= 300; }, 20000)) << sent.load();
  int64_t slowest = 0;
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    answered += QueryFrom("127.0.0.7", took) ? 1 : 0;
    slowest = std::max(slowest, took);
  }
  // A client PC that logged in before still gets in (its check is not held by the stale logins).
  const int32_t known = LogInFrom("127.0.0.5", kAdminPassword, took);
  slowest = std::max(slowest, took);
  stop = true;
  for (auto& thread : stale) thread.join();
  testing::internal::GetCapturedStderr();
  std::printf("300 stale logins of a logged-in address: another client's queries answered %d of 10, slowest %lld ms\n",
              answered, static_cast<long long>(slowest));
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(known, 23);
  EXPECT_LT(slowest, 3000);
  // The stale logins met the address's delay.
  EXPECT_GT(server()->GetLoginDelay("127.0.0.1"), 0);
}

TEST(KnownAddressesFileTest, ATemporaryNameIsMadeAnewAndAFailedSaveIsToldOnce) {
  testsupport::ProgramFolder folder;
  const QString path = folder.file(QString::fromLatin1(CKnownAddresses::kFileName));
  // A link planted where a temporary file of a fixed name would be: its target stays untouched.
  const QString target = folder.file(QStringLiteral("victim"));
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
  }
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(target, path + QStringLiteral(".tmp")));
  platform::RecordingPrompt prompt;
  CKnownAddresses known;
  known.Load(path);
  ASSERT_TRUE(known.Note("192.168.1.20"));
  QFile victim(target);
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll().toStdString(), "keep me\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), "192.168.1.20\n");
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the file and the planted link: no temporary left behind.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 3);

  // A folder that cannot be written: the failure is told once in the status bar, with the file.
  testing::internal::CaptureStderr();
  {
    testsupport::FileModesApply asUser;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    EXPECT_FALSE(known.Note("192.168.1.21"));
    EXPECT_FALSE(known.Note("192.168.1.22"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(prompt.Statuses().size(), 1u);
  EXPECT_TRUE(prompt.Statuses()[0].contains(path)) << prompt.Statuses()[0].toStdString();
  EXPECT_NE(err.find("could not be saved"), std::string::npos);
  // Writable again: saved, and a later failure is told again.
  EXPECT_TRUE(known.Note("192.168.1.23"));
  EXPECT_EQ(prompt.Statuses().size(), 1u);
}

}  // namespace
