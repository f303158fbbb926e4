// The client server's bounds against many peers: the admission rules on their own (with addresses
// loopback cannot give), then through the real server over loopback, from many 127.x.y.z
// addresses.

#include "tests/acquisition/remote/server_fixture.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const QString kUserSql = QStringLiteral("select user_name from th_user");

// ---------------------------------------------------------------------------------------------
// The rules alone

TEST(AdmissionRulesTest, LoopbackAddressesAreOneAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "loopback"}, {"127.3.4.5", "loopback"}, {"127.255.255.254", "loopback"},
      {"::1", "loopback"},       {"10.0.0.7", "10.0.0.7"},  {"128.0.0.1", "128.0.0.1"},
      {"1.127.0.0", "1.127.0.0"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(CAdmission::PendingKey(address), key) << address;
}

TEST(AdmissionRulesTest, PendingConnectionsAreBoundedPerAddressAndInTotalAndIdleOnesMakeRoom) {
  CAdmission admission;
  admission.SetConnectionRate(1 << 20, 1 << 20);
  const int perAddress = CAdmission::kMaxPendingPerAddress;
  std::vector<CAdmission::PendingPtr> held;
  // One address: its bound, then each newcomer closes the oldest idle one.
  for (int i = 0; i < perAddress; ++i) held.push_back(admission.AdmitConnection("10.0.0.1", false, nullptr));
  ASSERT_TRUE(std::all_of(held.begin(), held.end(), [](const auto& p) { return p != nullptr; }));
  for (int i = 0; i < perAddress - 1; ++i) admission.MarkComplete(held[i]);
  // Only the last is idle: it makes room once, then every one holds a whole request.
  auto newcomer = admission.AdmitConnection("10.0.0.1", false, nullptr);
  ASSERT_NE(newcomer, nullptr);
  EXPECT_TRUE(held.back()->evicted);
  admission.MarkComplete(newcomer);
  EXPECT_EQ(admission.AdmitConnection("10.0.0.1", false, nullptr), nullptr);
  EXPECT_EQ(admission.PendingCount("10.0.0.1"), perAddress);
  // A connection that began its request makes room only when no idle one does.
  admission.Release(held[0]);
  auto speaking = admission.AdmitConnection("10.0.0.1", false, nullptr);
  admission.MarkSpeaking(speaking);
  admission.Release(held[1]);
  auto idle = admission.AdmitConnection("10.0.0.1", false, nullptr);
  auto next = admission.AdmitConnection("10.0.0.1", false, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(idle->evicted);
  EXPECT_FALSE(speaking->evicted);
  admission.MarkComplete(next);
  ASSERT_NE(admission.AdmitConnection("10.0.0.1", false, nullptr), nullptr);
  EXPECT_TRUE(speaking->evicted);

  // In total: addresses without a login fill all but the reserved slots with requests under way.
  CAdmission total;
  total.SetConnectionRate(1 << 20, 1 << 20);
  const int open = CAdmission::kMaxPending - CAdmission::kReservedForLogins;
  std::vector<CAdmission::PendingPtr> all;
  for (int i = 0; i < open; ++i) {
    all.push_back(total.AdmitConnection("10.1." + std::to_string(i / perAddress) + ".1", false, nullptr));
    ASSERT_NE(all.back(), nullptr) << i;
    total.MarkSpeaking(all.back());
    total.MarkComplete(all.back());
  }
  EXPECT_EQ(total.AdmitConnection("10.2.0.1", false, nullptr), nullptr);
  for (int i = 0; i < CAdmission::kReservedForLogins; ++i) {
    all.push_back(total.AdmitConnection("10.3." + std::to_string(i / perAddress) + ".1", true, nullptr));
    ASSERT_NE(all.back(), nullptr) << i;
  }
  EXPECT_EQ(total.PendingCount(), CAdmission::kMaxPending);
  // Full: an address with a login makes room by closing an idle connection; a whole request stays.
  auto member = total.AdmitConnection("10.4.0.1", true, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(all[open]->evicted);
  EXPECT_FALSE(all[0]->evicted);
  for (auto& pending : all) total.Release(pending);
  total.Release(member);
  EXPECT_EQ(total.PendingCount(), 0);
}

TEST(AdmissionRulesTest, NewConnectionsOfAnAddressAreBoundedInRate) {
  CAdmission admission;
  admission.SetConnectionRate(5, 20);  // 5 at once, then one every 50 ms
  const auto admitted = [&](const std::string& address, int tries) {
    int count = 0;
    for (int i = 0; i < tries; ++i) {
      if (auto pending = admission.AdmitConnection(address, false, nullptr)) {
        ++count;
        admission.Release(pending);
      }
    }
    return count;
  };
  EXPECT_EQ(admitted("10.0.0.1", 10), 5);
  EXPECT_EQ(admitted("10.0.0.2", 10), 5);  // another address has its own
  // Every loopback address takes from one.
  EXPECT_EQ(admitted("127.0.0.1", 3) + admitted("127.0.0.2", 3) + admitted("127.9.9.9", 3), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const int later = admitted("10.0.0.1", 10);
  EXPECT_GE(later, 2);
  EXPECT_LE(later, 4);
}

TEST(AdmissionRulesTest, LoginsAreBoundedPerAddressAndInTotal) {
  const size_t total = CAdmission::kMaxLogins, mine = CAdmission::kMaxLoginsPerAddress;
  const struct {
    size_t logins, ofAddress;
    bool fits;
  } cases[] = {{0, 0, true}, {total - 1, mine - 1, true}, {mine, mine - 1, true}, {mine, mine, false},
               {total - 1, 0, true}, {total, 0, false}, {total + 5, 1, false}};
  for (const auto& c : cases) EXPECT_EQ(CAdmission::LoginFits(c.logins, c.ofAddress), c.fits) << c.logins << " " << c.ofAddress;
}

TEST(AdmissionRulesTest, ReplyBytesShareOneBudget) {
  CAdmission admission;
  admission.SetReplyBudget(100);
  admission.SetReplyWait(200);
  auto first = std::make_unique<CAdmission::DReplyBytes>(admission);
  CAdmission::DReplyBytes second(admission);
  ASSERT_TRUE(first->Hold(60));
  // Past the budget a reply waits, then fails.
  auto start = Clock::now();
  EXPECT_FALSE(second.Hold(60));
  EXPECT_GE(MsSince(start), 190);
  EXPECT_TRUE(second.Hold(40));
  EXPECT_EQ(admission.ReplyBytesInUse(), 100u);
  // The oldest reply never waits: two replies that each wait for more cannot wait for ever.
  start = Clock::now();
  EXPECT_TRUE(first->Hold(70));
  EXPECT_LT(MsSince(start), 100);
  EXPECT_EQ(admission.ReplyBytesInUse(), 110u);
  // Bytes given back let a waiting reply go on.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.reset();
  });
  admission.SetReplyWait(5000);
  EXPECT_TRUE(second.Hold(90));
  release.get();
  EXPECT_EQ(admission.ReplyBytesInUse(), 90u);
  // Alone it may be larger than the budget.
  EXPECT_TRUE(second.Hold(150));
  EXPECT_TRUE(second.Hold(10));
  EXPECT_EQ(admission.ReplyBytesInUse(), 10u);
}

TEST(AdmissionRulesTest, AnAddressPastItsShareGivesAThreadToOneThatWaits) {
  CAdmission admission;
  const int perAddress = CAdmission::kMaxRequestThreadsPerAddress;
  const int addresses = CAdmission::kMaxRequestThreads / perAddress;
  std::vector<CAdmission::RunPtr> runs;
  for (int a = 0; a < addresses; ++a) {
    for (int i = 0; i < perAddress; ++i) {
      runs.push_back(admission.TakeRequestThread("10.0.0." + std::to_string(a + 1), nullptr, a != 0, 0));
      ASSERT_NE(runs.back(), nullptr);
    }
  }
  // Beyond an address's own bound: refused at once, however long it would wait.
  EXPECT_EQ(admission.TakeRequestThread("10.0.0.2", nullptr, true, 1000), nullptr);
  EXPECT_EQ(admission.TakeRequestThread("10.0.1.1", nullptr, true, 0), nullptr);
  // Another address waits; one row stream of an address past its share is asked to end (column
  // queries of 10.0.0.1 are not cut).
  auto waiting = std::async(std::launch::async, [&] { return admission.TakeRequestThread("10.0.1.1", nullptr, true, 5000); });
  ASSERT_TRUE(WaitUntil([&] { return std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r->end.load(); }) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r->end.load(); }), 1);
  auto ended = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r->end.load(); });
  EXPECT_NE((*ended)->address, "10.0.0.1");
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  admission.GiveRequestThread(*ended);
  auto granted = waiting.get();
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(admission.RequestThreadCount("10.0.1.1"), 1);
  EXPECT_EQ(admission.RequestThreadCount(), CAdmission::kMaxRequestThreads);
  // Shut-down ends every run and refuses the waiters.
  auto refused = std::async(std::launch::async, [&] { return admission.TakeRequestThread("10.0.2.1", nullptr, true, 5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  admission.Stop();
  EXPECT_EQ(refused.get(), nullptr);
  EXPECT_TRUE(granted->end.load());
}

// ---------------------------------------------------------------------------------------------
// Through the server

TEST_F(ServerTest, ShutDownEndsWhenItsWakeUpComesWhileTheWatchThreadIsBetweenTwoPolls) {
  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};
  server()->SetWatchResetHook([&] {
    // Held once, right after a client hung up.
    if (armed.exchange(false)) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  });
  RemoteClient client;
  LogIn(client);
  armed = true;
  client.Close();
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto done = std::async(std::launch::async, [&] { server()->Shutdown(); });
  if (done.wait_for(std::chrono::seconds(8)) != std::future_status::ready) {
    std::fprintf(stderr, "Shutdown still blocked after 8 s\n");
    std::fflush(stderr);
    std::_Exit(1);  // the watch thread waits for ever: nothing else can end this process
  }
  EXPECT_EQ(server()->GetClientCount(), 0u);
}

TEST_F(ServerTest, LoginsAreBoundedPerAddressAndInTotal) {
  const int perAddress = CAdmission::kMaxLoginsPerAddress;
  std::vector<std::unique_ptr<RemoteClient>> sessions;
  const auto logIn = [&](const std::string& address) {
    auto client = std::make_unique<RemoteClient>();
    client->SetLocalAddress(address);
    int32_t code = 0, id = 0;
    EXPECT_TRUE(client->Login(port, kAdmin, kAdminPassword, code, id)) << address;
    if (code == 23) sessions.push_back(std::move(client));
    return code;
  };
  for (int i = 0; i < perAddress; ++i) ASSERT_EQ(logIn("127.0.1.1"), 23) << i;
  EXPECT_EQ(logIn("127.0.1.1"), 22);  // the failed login's answer
  EXPECT_EQ(logIn("127.0.1.2"), 23);
  // The rest of the total from further addresses.
  for (int n = perAddress + 1, a = 3; n < CAdmission::kMaxLogins; ++a) {
    for (int i = 0; i < perAddress && n < CAdmission::kMaxLogins; ++i, ++n) {
      ASSERT_EQ(logIn("127.0.1." + std::to_string(a)), 23) << n;
    }
  }
  EXPECT_EQ(server()->GetClientCount(), static_cast<size_t>(CAdmission::kMaxLogins));
  EXPECT_EQ(logIn("127.0.2.1"), 22);
  // A login that ends gives its place back; the refused ones were not counted as guesses.
  sessions.back()->Close();
  sessions.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return server()->GetClientCount() == CAdmission::kMaxLogins - 1u; }));
  EXPECT_EQ(logIn("127.0.2.1"), 23);
  EXPECT_EQ(server()->GetLoginDelay("127.0.1.1"), 0);
}

// Idle connections from `addresses` loopback addresses, `each` per address, reopened as soon as
// the server closes one, until `stop`.
void HoldIdle(uint16_t port, int addresses, int each, const std::atomic<bool>& stop, std::atomic<int>& opened) {
  std::vector<std::unique_ptr<RemoteClient>> idle;
  for (int a = 0; a < addresses; ++a) {
    for (int i = 0; i < each; ++i) {
      idle.push_back(std::make_unique<RemoteClient>());
      idle.back()->SetLocalAddress("127.0.7." + std::to_string(a + 1));
    }
  }
  for (auto& client : idle) opened += client->Connect(port) ? 1 : 0;
  while (!stop) {
    for (auto& client : idle) {
      if (stop) break;
      if (client->WaitClosed(0)) {
        client->Close();
        opened += client->Connect(port) ? 1 : 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ServerTest, IdleConnectionsFromManyLoopbackAddressesLockNoLoginOut) {
  server()->SetRequestTimeout(60000);
  server()->SetFirstByteTimeout(60000);
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread attacker([&] { HoldIdle(port, 30, 8, stop, opened); });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join{stop, attacker};
  ASSERT_TRUE(WaitUntil([&] { return opened.load() >= 240; }, 60000)) << opened.load();
  // Every loopback address counts as one: the 240 idle connections hold one address's slots.
  EXPECT_EQ(server()->GetReceivingCount("127.0.7.1"), CAdmission::kMaxPendingPerAddress);
  EXPECT_EQ(server()->GetReceivingCount("127.0.0.1"), CAdmission::kMaxPendingPerAddress);
  int answered = 0;
  for (int i = 0; i < 18; ++i) {
    RemoteClient client;
    client.SetLocalAddress("127.0.8." + std::to_string(i + 1));
    int32_t code = 0, id = 0;
    if (client.Login(port, kAdmin, kAdminPassword, code, id) && code == 23) ++answered;
  }
  const int reopened = opened.load();
  stop = true;
  attacker.join();
  EXPECT_EQ(answered, 18) << "idle connections reopened: " << reopened;
  EXPECT_LE(server()->GetReceivingCount(), CAdmission::kMaxPendingPerAddress);
}

TEST_F(ServerTest, NewConnectionsFromLoopbackAreBoundedInRate) {
  server()->Admission().SetConnectionRate(10, 1);
  int answered = 0, closed = 0;
  for (int i = 0; i < 25; ++i) {
    RemoteClient client;
    client.SetLocalAddress("127.0.9." + std::to_string(i + 1));
    std::string reply;
    if (!Request(client, sim::LoginRequest(kAdmin, QStringLiteral("wrong")))) {
      ++closed;
    } else if (client.ReceiveRecord(reply, 3000)) {
      ++answered;
    } else {
      ++closed;
    }
  }
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(closed, 15);
}

// Connections of the logged-in `address` with row streams that stall after their ready block.
bool OpenStalledStream(RemoteClient& client, uint16_t port, const std::string& address) {
  client.SetLocalAddress(address);
  std::string block;
  return client.Connect(port) && client.SendRecord(sim::SqlRequest(kUserSql)) && client.ReceiveRaw(block, 8);
}

TEST_F(ServerTest, RequestThreadsAreSharedAmongAddressesAndSilentStreamsEnd) {
  server()->SetAckTimeout(60000);
  const int perAddress = CAdmission::kMaxRequestThreadsPerAddress;
  const int addresses = CAdmission::kMaxRequestThreads / perAddress;
  std::vector<std::unique_ptr<RemoteClient>> sessions, streams;
  const auto session = [&](const std::string& address) {
    sessions.push_back(std::make_unique<RemoteClient>());
    sessions.back()->SetLocalAddress(address);
    LogIn(*sessions.back());
  };
  for (int a = 0; a < addresses; ++a) {
    const std::string address = "127.0.10." + std::to_string(a + 1);
    session(address);
    for (int i = 0; i < perAddress; ++i) {
      streams.push_back(std::make_unique<RemoteClient>());
      ASSERT_TRUE(OpenStalledStream(*streams.back(), port, address)) << address << " " << i;
    }
  }
  ASSERT_EQ(server()->GetRequestThreadCount("127.0.10.1"), perAddress);
  // An address past its own bound is refused at once (a column query answers empty columns).
  {
    RemoteClient columns;
    columns.SetLocalAddress("127.0.10.1");
    std::string reply;
    ASSERT_TRUE(Request(columns, sim::ColumnsRequest(kUserSql, 2)));
    ASSERT_TRUE(columns.ReceiveRecord(reply));
    EXPECT_EQ(Hex(reply), "0000" "0000");
  }
  // Another client's queries are answered: streams of addresses past their share end for them.
  const std::string other = "127.0.11.1";
  session(other);
  for (int i = 0; i < 3; ++i) {
    RemoteClient columns;
    columns.SetLocalAddress(other);
    std::string reply;
    ASSERT_TRUE(Request(columns, sim::ColumnsRequest(kUserSql, 1)));
    ASSERT_TRUE(columns.ReceiveRecord(reply, 15000)) << i;
    sim::ClientReader reader(reply);
    EXPECT_EQ(reader.Count(), 1u) << i;
    EXPECT_EQ(reader.String(), kAdmin) << i;
  }
  size_t cut = 0;
  for (auto& stream : streams) cut += stream->WaitClosed(0) ? 1 : 0;
  EXPECT_GE(cut, 1u);
  EXPECT_LE(cut, 3u);
  streams.clear();
  ASSERT_TRUE(WaitUntil([&] { return server()->GetRequestThreadCount() == 0; }));

  // A stream whose client takes the ready block and then reads nothing ends at the time-out.
  server()->SetAckTimeout(500);
  RemoteClient silent;
  ASSERT_TRUE(OpenStalledStream(silent, port, other));
  const auto start = Clock::now();
  EXPECT_TRUE(silent.WaitClosed(5000));
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(WaitUntil([&] { return server()->GetRequestThreadCount() == 0; }));
}

// The resident memory of the process, in bytes.
size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

TEST_F(ServerTest, ThirtyTwoLargeRepliesStayWithinOneByteBudget) {
  server()->SetAckTimeout(30000);
  server()->Admission().SetReplyWait(120000);
  constexpr size_t kMiB = 1024 * 1024;
  // 32 column replies of 2,048 rows of 2,048 letters: 8 MiB each (256 MiB in all).
  const QString sql = QStringLiteral(
      "with recursive r(n) as (select 1 union all select n + 1 from r where n < 2048) "
      "select printf('%.*c', 2048, 'x') from r");
  const int perAddress = CAdmission::kMaxRequestThreadsPerAddress;
  std::vector<std::unique_ptr<RemoteClient>> sessions;
  for (int a = 0; a < 32 / perAddress; ++a) {
    sessions.push_back(std::make_unique<RemoteClient>());
    sessions.back()->SetLocalAddress("127.0.12." + std::to_string(a + 1));
    LogIn(*sessions.back());
  }
  const size_t before = ResidentBytes();
  std::atomic<size_t> peak{before}, peakHeld{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), ResidentBytes());
      peakHeld = std::max(peakHeld.load(), server()->Admission().ReplyBytesInUse());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The requests go out one after another (one loopback address waits for at most 8 at once),
  // then all 32 replies are read at once.
  std::vector<std::unique_ptr<RemoteClient>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<RemoteClient>());
    clients.back()->SetLocalAddress("127.0.12." + std::to_string(i / perAddress + 1));
    ASSERT_TRUE(Request(*clients.back(), sim::ColumnsRequest(sql, 1))) << i;
  }
  std::vector<std::future<size_t>> replies;
  for (auto& client : clients) {
    replies.push_back(std::async(std::launch::async, [&client] {
      std::string reply;
      return client->ReceiveRecord(reply, 120000) ? reply.size() : size_t{0};
    }));
  }
  size_t whole = 0;
  for (auto& reply : replies) whole += reply.get() >= 8 * kMiB ? 1 : 0;
  done = true;
  sampler.join();
  EXPECT_EQ(whole, 32u);
  // Each reply is held twice (its columns, then the reply), a step of 1 MiB over.
  EXPECT_LE(peakHeld.load(), CAdmission::kReplyBudgetBytes + 2 * (8 + 1) * kMiB);
  const size_t grew = peak.load() - before;
  std::printf("resident memory grew by %zu MiB; reply bytes held at most %zu MiB\n", grew / kMiB,
              peakHeld.load() / kMiB);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow of every byte touched makes resident memory no measure of the
  // program's own: the bytes held above are the bound there.
  (void)grew;
#else
#if defined(__SANITIZE_ADDRESS__)
  // Freed blocks wait in the sanitizer's quarantine (256 MiB) before they are used again.
  const size_t allowance = 256 * kMiB;
#else
  const size_t allowance = 0;
#endif
  EXPECT_LE(grew, CAdmission::kReplyBudgetBytes + 128 * kMiB + allowance);
#endif
}

TEST_F(ServerTest, FailedLoginsOfThePortAreBoundedInRateAndToldOnce) {
  server()->Admission().SetPortLoginFailureRate(5, 600);  // 5 at once, then one each 100 ms
  prompt.Clear();
  testing::internal::CaptureStderr();
  const auto start = Clock::now();
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    RemoteClient client;
    client.SetLocalAddress("127.0.13." + std::to_string(i + 1));
    int32_t code = 0, id = 0;
    ASSERT_TRUE(client.Login(port, QStringLiteral("guess%1").arg(i % 7), QStringLiteral("x"), code, id));
    failed += code == 22 ? 1 : 0;
  }
  const int64_t took = MsSince(start);
  // The right password still gets in, in its turn.
  RemoteClient admin;
  admin.SetLocalAddress("127.0.13.99");
  LogIn(admin);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, 20);
  // Rotating addresses gives no more than the port's rate: 15 failures past the first 5.
  EXPECT_GE(took, 15 * 100 - 50);
  const std::vector<QString> texts = prompt.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].contains(QStringLiteral("5 个地址"))) << texts[0].toStdString();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(texts[0].contains(QStringLiteral("“guess%1”").arg(i))) << texts[0].toStdString();
  EXPECT_FALSE(texts[0].contains(QStringLiteral("“x”")));
}

}  // namespace
