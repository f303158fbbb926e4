// The replies of the client server: the reply budget that large replies share and the order in
// which they take their turn, and layout replies written once for the requests waiting at once.

#include "tests/acquisition/remote/server_fixture.h"

#include "acquisition/remote/reply_blocks.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servertest;

TEST(AdmissionRulesTest, ReplyBytesShareOneBudget) {
  CAdmission admission;
  admission.SetReplyBudget(100);
  admission.SetReplyDeadline(200);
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
  admission.SetReplyDeadline(5000);
  EXPECT_TRUE(second.Hold(90));
  release.get();
  EXPECT_EQ(admission.ReplyBytesInUse(), 90u);
  // Alone it may be larger than the budget.
  EXPECT_TRUE(second.Hold(150));
  EXPECT_TRUE(second.Hold(10));
  EXPECT_EQ(admission.ReplyBytesInUse(), 10u);
}

TEST(ReplyTurnsTest, RepliesTakeTheirTurnInTheOrderTheyBeganAndFailOnlyAtTheirOwnDeadline) {
  CAdmission admission;
  admission.SetReplyBudget(100);
  auto a = std::make_unique<CAdmission::DReplyBytes>(admission);
  CAdmission::DReplyBytes b(admission), c(admission);
  ASSERT_TRUE(a->Hold(60));
  ASSERT_TRUE(b.Hold(30));
  ASSERT_TRUE(c.Hold(10));
  // b waits for 20 more; c, newer, does not take the 10 it needs while b waits, even once they fit.
  auto bWaits = std::async(std::launch::async, [&] { return b.Hold(50); });
  ASSERT_TRUE(WaitUntil([&] { return admission.ReplyWaiters() == 1; }));
  auto cWaits = std::async(std::launch::async, [&] { return c.Hold(20); });
  ASSERT_TRUE(WaitUntil([&] { return admission.ReplyWaiters() == 2; }));
  ASSERT_TRUE(a->Hold(50));  // 90 in use: c's 10 would fit, b's 20 does not
  EXPECT_EQ(cWaits.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(admission.ReplyBytesInUse(), 90u);
  ASSERT_TRUE(a->Hold(35));  // 75 in use: b's turn; then c's 10 would be past the budget
  EXPECT_TRUE(bWaits.get());
  EXPECT_EQ(admission.ReplyBytesInUse(), 95u);
  EXPECT_EQ(cWaits.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  a.reset();  // 60 in use: c's turn
  EXPECT_TRUE(cWaits.get());
  EXPECT_EQ(admission.ReplyBytesInUse(), 70u);
  // A reply's deadline counts from its first bytes, however many times it waited meanwhile.
  a.reset();
  CAdmission::DReplyBytes d(admission);
  admission.SetReplyDeadline(300);
  const auto start = Clock::now();
  ASSERT_TRUE(d.Hold(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(d.Hold(50));  // the budget stays spent: it fails at its deadline
  EXPECT_GE(MsSince(start), 290);
  EXPECT_LT(MsSince(start), 1500);
}

TEST_F(ServerTest, ThirtyTwoLargeRepliesStayWithinOneByteBudget) {
  server()->SetAckTimeout(30000);
  server()->Admission().SetReplyDeadline(120000);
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
  std::atomic<size_t> peakHeld{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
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
  // A reply is sent from the blocks its columns were written into, and the budget counts those
  // blocks (and the value being read) a block ahead: the replies in flight hold at most the
  // budget and the oldest reply. What the process holds meanwhile is measured by the client
  // server benchmark in a Release build (the test's own clients keep the replies they read).
  const size_t oneReply = 8 * kMiB + 2 * DReplyBlocks::kBlockBytes + 64 * 1024;
  std::printf("reply bytes held at most %zu MiB\n", peakHeld.load() / kMiB);
  EXPECT_LE(peakHeld.load(), CAdmission::kReplyBudgetBytes + oneReply);
  EXPECT_GE(peakHeld.load(), 8 * kMiB);
}

TEST(ReplyTurnsTest, TheNewestReplyStillBeingBuiltGivesWayToAnOlderOneThatWaits) {
  CAdmission admission;
  admission.SetReplyBudget(100);
  CAdmission::DReplyBytes oldest(admission), older(admission);
  CAdmission::DReplyBytes newest(admission, true);  // a column reply being built
  ASSERT_TRUE(oldest.Hold(10));
  ASSERT_TRUE(older.Hold(40));
  ASSERT_TRUE(newest.Hold(50));
  auto waits = std::async(std::launch::async, [&] { return older.Hold(80); });
  ASSERT_TRUE(WaitUntil([&] { return admission.ReplyWaiters() == 1; }));
  // Its next step finds it asked to give way: it drops what it built and gives its bytes back.
  EXPECT_FALSE(newest.Hold(60));
  EXPECT_TRUE(newest.Yielded());
  newest.StartAgain();
  EXPECT_TRUE(waits.get());
  EXPECT_EQ(admission.ReplyBytesInUse(), 90u);
  // Begun again, it waits for its turn and takes it once the older reply is through.
  auto again = std::async(std::launch::async, [&] { return newest.Hold(50); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(older.Hold(0));
  EXPECT_TRUE(again.get());
  EXPECT_FALSE(newest.Yielded());
  EXPECT_EQ(admission.ReplyBytesInUse(), 60u);
}

// Reads one reply chunk by chunk, acknowledging each, `pauseUs` after each chunk: the reply's
// size, 0 when it broke off.
size_t ReadSlowly(int fd, int pauseUs) {
  size_t bytes = 0;
  char chunk[1025];
  const char ack[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  for (;;) {
    size_t have = 0;
    do {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 60000) <= 0) return 0;
      const ssize_t n = ::recv(fd, chunk + have, sizeof chunk - have, 0);
      if (n <= 0) return 0;
      have += static_cast<size_t>(n);
    } while (chunk[0] == 0 && have < sizeof chunk);
    bytes += have - 1;
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    if (::send(fd, ack, sizeof ack, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ack)) return 0;
    if (chunk[0] == 1) return bytes;
  }
}

TEST_F(ServerTest, RepliesPastTheBudgetWaitTheirTurnAndAllFinishWhenReadSlowly) {
  server()->SetAckTimeout(30000);
  // The budget's shape made small: 24 replies of 2 MiB share a budget of 16 of them, as 24 of
  // 16 MiB share the program's 256 MiB.
  constexpr size_t kMiB = 1024 * 1024;
  server()->Admission().SetReplyBudget(32 * kMiB);
  const QString sql = QStringLiteral(
      "with recursive r(n) as (select 1 union all select n + 1 from r where n < 512) "
      "select printf('%.*c', 2048, 'x') from r");
  const int perAddress = CAdmission::kMaxRequestThreadsPerAddress;
  constexpr int kReplies = 24;
  std::vector<std::unique_ptr<RemoteClient>> sessions;
  for (int a = 0; a < kReplies / perAddress; ++a) {
    sessions.push_back(std::make_unique<RemoteClient>());
    sessions.back()->SetLocalAddress("127.0.13." + std::to_string(a + 1));
    LogIn(*sessions.back());
  }
  std::atomic<size_t> peakHeld{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peakHeld = std::max(peakHeld.load(), server()->Admission().ReplyBytesInUse());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::unique_ptr<RemoteClient>> clients;
  for (int i = 0; i < kReplies; ++i) {
    clients.push_back(std::make_unique<RemoteClient>());
    clients.back()->SetLocalAddress("127.0.13." + std::to_string(i / perAddress + 1));
    ASSERT_TRUE(Request(*clients.back(), sim::ColumnsRequest(sql, 1))) << i;
  }
  // Each reply is read at about 2 MB/s: the replies past the budget wait for the first ones.
  const auto start = Clock::now();
  std::vector<std::future<size_t>> replies;
  for (auto& client : clients) {
    replies.push_back(std::async(std::launch::async, [&client] { return ReadSlowly(client->Fd(), 400); }));
  }
  size_t whole = 0;
  for (auto& reply : replies) whole += reply.get() >= 2 * kMiB ? 1 : 0;
  done = true;
  sampler.join();
  std::printf("%zu of %d replies whole in %lld ms; reply bytes held at most %zu KiB\n", whole, kReplies,
              static_cast<long long>(MsSince(start)), peakHeld.load() / 1024);
  EXPECT_EQ(whole, static_cast<size_t>(kReplies));
  const size_t oneReply = 2 * kMiB + 64 * 1024 + 2 * DReplyBlocks::kBlockBytes;
  EXPECT_LE(peakHeld.load(), 32 * kMiB + oneReply);
}

// Pages whose first layout write waits until the test lets it go; every write is counted.
class GatedViews : public FakeViews {
 public:
  bool WriteLayout(const QString& area, QByteArray& bytes, const std::atomic<bool>* cancel) override {
    {
      std::unique_lock lock(gateLock);
      ++writes;
      entered.notify_all();
      opened.wait(lock, [&] { return open || (cancel && cancel->load()); });
    }
    return FakeViews::WriteLayout(area, bytes, cancel);
  }
  void WaitEntered() {
    std::unique_lock lock(gateLock);
    entered.wait(lock, [&] { return writes > 0; });
  }
  void Open() {
    std::lock_guard lock(gateLock);
    open = true;
    opened.notify_all();
  }
  std::mutex gateLock;
  std::condition_variable entered, opened;
  int writes = 0;
  bool open = false;
};

TEST_F(ServerTest, ALayoutIsWrittenOnceForEveryRequestWaitingForIt) {
  GatedViews gated;
  gated.layouts[kArea] = QByteArray::fromHex("aabbcc");
  server()->SetAreaViews(&gated);
  RemoteClient session;
  const int id = LogIn(session);
  // The first request holds the page's write; twenty more come meanwhile.
  std::vector<std::unique_ptr<RemoteClient>> clients;
  clients.push_back(std::make_unique<RemoteClient>());
  ASSERT_TRUE(Request(*clients.back(), sim::LayoutRequest(kArea, id)));
  gated.WaitEntered();
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RemoteClient>());
    ASSERT_TRUE(Request(*clients.back(), sim::LayoutRequest(kArea, id)));
  }
  ASSERT_TRUE(WaitUntil([&] { return server()->GetWaitingLayoutRequests() == 20; }));
  gated.Open();
  for (size_t i = 0; i < clients.size(); ++i) {
    std::string reply;
    ASSERT_TRUE(clients[i]->ReceiveRecord(reply)) << i;
    EXPECT_EQ(Hex(reply), "00000000" "aabbcc") << i;
  }
  {
    std::lock_guard lock(gated.gateLock);
    EXPECT_EQ(gated.writes, 2);
  }
  EXPECT_EQ(server()->GetLayoutWrites(), 2u);
  // At the bound of waiting requests the next one is closed without an answer.
  {
    std::lock_guard lock(gated.gateLock);
    gated.writes = 0;
    gated.open = false;
  }
  server()->SetMaxWaitingLayoutRequests(3);
  std::vector<std::unique_ptr<RemoteClient>> bounded;
  for (int i = 0; i < 5; ++i) {
    bounded.push_back(std::make_unique<RemoteClient>());
    ASSERT_TRUE(Request(*bounded.back(), sim::LayoutRequest(kArea, id)));
    if (i == 0) gated.WaitEntered();
    if (i > 0) ASSERT_TRUE(WaitUntil([&] { return server()->GetWaitingLayoutRequests() == std::min<size_t>(i, 3); }));
  }
  EXPECT_TRUE(bounded.back()->WaitClosed());
  gated.Open();
  for (int i = 0; i < 4; ++i) {
    std::string reply;
    EXPECT_TRUE(bounded[static_cast<size_t>(i)]->ReceiveRecord(reply)) << i;
  }
  std::string none;
  EXPECT_FALSE(bounded.back()->ReceiveRecord(none, 500));
  server()->SetMaxWaitingLayoutRequests(CTcpServer::kMaxWaitingLayoutReplies);
  // A change of the page is in the next reply.
  {
    std::lock_guard lock(gated.mutex);
    gated.layouts[kArea] = QByteArray::fromHex("ddee");
  }
  RemoteClient later;
  std::string reply;
  ASSERT_TRUE(Request(later, sim::LayoutRequest(kArea, id)));
  ASSERT_TRUE(later.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "00000000" "ddee");
  server()->SetAreaViews(&views);
}

}  // namespace
