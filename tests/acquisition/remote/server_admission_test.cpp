// The client server's bounds against many peers: the admission rules on their own (with addresses
// loopback cannot give), then through the real server over loopback, from many 127.x.y.z
// addresses.

#include "tests/acquisition/remote/server_fixture.h"

#include <QFile>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servertest;

const QString kUserSql = QStringLiteral("select user_name from th_user");

// ---------------------------------------------------------------------------------------------
// The rules alone

TEST(AdmissionRulesTest, EveryAddressHasItsOwnPendingBoundAndYoungConnectionsAreNeverClosed) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  admission.SetConnectionRate(1 << 20, 1 << 20);
  const int perAddress = CAdmission::kMaxPendingPerAddress;
  std::vector<CAdmission::PendingPtr> held;
  // Two loopback addresses are two peers.
  for (const char* address : {"127.77.0.1", "127.0.0.1"}) {
    for (int i = 0; i < perAddress; ++i) {
      held.push_back(admission.AdmitConnection(address, false, nullptr));
      ASSERT_NE(held.back(), nullptr) << address << " " << i;
    }
  }
  EXPECT_EQ(admission.PendingCount("127.77.0.1"), perAddress);
  EXPECT_EQ(admission.PendingCount("127.0.0.1"), perAddress);
  // Past its bound a newcomer closes nothing younger than the grace.
  EXPECT_EQ(admission.AdmitConnection("127.77.0.1", false, nullptr), nullptr);
  clock.Advance(CAdmission::kEvictionGraceMs - 1);
  EXPECT_EQ(admission.AdmitConnection("127.77.0.1", false, nullptr), nullptr);
  clock.Advance(1);
  // Then the address's own oldest idle connection makes room, before a waiting login, before a
  // partial request; a request being served never does.
  admission.MarkComplete(held[0]);
  admission.MarkSpeaking(held[1]);
  admission.MarkWaiting(held[2]);
  for (int i = 4; i < perAddress; ++i) admission.MarkComplete(held[i]);
  auto first = admission.AdmitConnection("127.77.0.1", false, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(held[3]->evicted);
  EXPECT_FALSE(held[2]->evicted || held[1]->evicted);
  admission.MarkComplete(first);
  auto second = admission.AdmitConnection("127.77.0.1", false, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(held[2]->evicted);
  EXPECT_FALSE(held[1]->evicted);
  admission.MarkComplete(second);
  ASSERT_NE(admission.AdmitConnection("127.77.0.1", false, nullptr), nullptr);
  EXPECT_TRUE(held[1]->evicted);
  // The newcomers are young: nothing more makes room, and the other address lost nothing.
  EXPECT_EQ(admission.AdmitConnection("127.77.0.1", false, nullptr), nullptr);
  EXPECT_FALSE(held[0]->evicted);
  for (int i = perAddress; i < 2 * perAddress; ++i) EXPECT_FALSE(held[i]->evicted) << i;
}

TEST(AdmissionRulesTest, AFullTotalMakesRoomFromTheAddressThatHoldsTheMostAndKeepsASliceForKnownAddresses) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  admission.SetConnectionRate(1 << 20, 1 << 20);
  admission.SetPortConnectionRate(1 << 20, 1 << 20, 0);
  const int perAddress = CAdmission::kMaxPendingPerAddress;
  const int open = CAdmission::kMaxPending - CAdmission::kReservedForLogins;
  // Addresses that are not known fill the open part, each to its bound.
  std::vector<CAdmission::PendingPtr> idle;
  for (int i = 0; i < open; ++i) {
    idle.push_back(admission.AdmitConnection("127.77." + std::to_string(i / perAddress) + ".1", false, nullptr));
    ASSERT_NE(idle.back(), nullptr) << i;
  }
  const auto evicted = [&] { return std::count_if(idle.begin(), idle.end(), [](const auto& p) { return p->evicted; }); };
  // Young: a fresh address waits for the grace like everyone.
  EXPECT_EQ(admission.AdmitConnection("127.0.0.2", false, nullptr), nullptr);
  clock.Advance(CAdmission::kEvictionGraceMs);
  // A fresh address takes the oldest idle connection of an address that holds the most.
  auto fresh = admission.AdmitConnection("127.0.0.2", false, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(evicted(), 1);
  EXPECT_TRUE(idle[0]->evicted);
  // The address that gave way (now 7) takes nothing back from one that holds 8: no ping-pong.
  EXPECT_EQ(admission.AdmitConnection("127.77.0.1", false, nullptr), nullptr);
  EXPECT_EQ(evicted(), 1);
  // A known address takes the slots kept for it, then room from addresses that are not known.
  std::vector<CAdmission::PendingPtr> known;
  for (int i = 0; i < CAdmission::kReservedForLogins; ++i) {
    known.push_back(admission.AdmitConnection("127.0." + std::to_string(1 + i / perAddress) + ".1", true, nullptr));
    ASSERT_NE(known.back(), nullptr) << i;
  }
  EXPECT_EQ(admission.PendingCount(), CAdmission::kMaxPending);
  EXPECT_EQ(evicted(), 1);
  clock.Advance(CAdmission::kEvictionGraceMs);
  auto member = admission.AdmitConnection("127.0.9.1", true, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(evicted(), 2);
  EXPECT_TRUE(std::none_of(known.begin(), known.end(), [](const auto& p) { return p->evicted; }));
  // Addresses of equal standing close nothing of each other's: one pending each is the end.
  CAdmission spread;
  spread.SetClock([&clock] { return clock.Now(); });
  spread.SetConnectionRate(1 << 20, 1 << 20);
  spread.SetPortConnectionRate(1 << 20, 1 << 20, 0);
  for (int i = 0; i < open; ++i) ASSERT_NE(spread.AdmitConnection("10.0." + std::to_string(i) + ".1", false, nullptr), nullptr);
  clock.Advance(CAdmission::kEvictionGraceMs);
  EXPECT_EQ(spread.AdmitConnection("10.1.0.1", false, nullptr), nullptr);
  EXPECT_NE(spread.AdmitConnection("10.1.0.1", true, nullptr), nullptr);
}

TEST(AdmissionRulesTest, NewConnectionsAreBoundedInRatePerAddressAndForThePort) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  admission.SetConnectionRate(5, 20);  // 5 at once, then one every 50 ms
  admission.SetPortConnectionRate(40, 100, 10);
  const auto admitted = [&](const std::string& address, int tries, bool known = false) {
    int count = 0;
    for (int i = 0; i < tries; ++i) {
      if (auto pending = admission.AdmitConnection(address, known, nullptr)) {
        ++count;
        admission.Release(pending);
      }
    }
    return count;
  };
  EXPECT_EQ(admitted("127.77.0.1", 10), 5);
  EXPECT_EQ(admitted("127.77.0.2", 10), 5);  // every loopback address has its own
  EXPECT_EQ(admitted("127.0.0.1", 10), 5);
  clock.Advance(120);  // 2.4 tokens: 2
  EXPECT_EQ(admitted("127.77.0.1", 10), 2);
  clock.Advance(50);
  EXPECT_EQ(admitted("127.77.0.1", 10), 1);
  // The port's bucket (40, of which 10 for known addresses; 39 left now) ends rotating addresses
  // that are not known at its reserve; known ones take the reserve.
  int rotating = 0;
  for (int i = 0; i < 100; ++i) rotating += admitted("10.9.0." + std::to_string(i), 1);
  EXPECT_EQ(rotating, 39 - 10);
  EXPECT_EQ(admitted("10.8.0.1", 5, true), 5);
  EXPECT_EQ(admitted("10.8.0.2", 10, true), 5);
  EXPECT_EQ(admitted("10.9.1.1", 1), 0);
}

TEST(AdmissionRulesTest, RefusedConnectionsAreHeldThenClosed) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  EXPECT_EQ(admission.CloseDueRefused(), -1);
  std::vector<std::weak_ptr<platform::TcpSocket>> sockets;
  for (size_t i = 0; i < CAdmission::kMaxRefusedHeld + 2; ++i) {
    auto socket = std::make_shared<platform::TcpSocket>();
    sockets.push_back(socket);
    admission.HoldRefused(std::move(socket));
    if (i == 0) clock.Advance(10);
  }
  // At most the bound, the oldest let go first.
  EXPECT_EQ(admission.RefusedHeld(), CAdmission::kMaxRefusedHeld);
  EXPECT_TRUE(sockets[0].expired() && sockets[1].expired() && !sockets[2].expired());
  EXPECT_EQ(admission.CloseDueRefused(), CAdmission::kRefusedHoldMs);
  clock.Advance(CAdmission::kRefusedHoldMs);
  EXPECT_EQ(admission.CloseDueRefused(), -1);
  EXPECT_TRUE(std::all_of(sockets.begin(), sockets.end(), [](const auto& s) { return s.expired(); }));
}

TEST(AdmissionRulesTest, ALoggedInAddressMeetsItsShareAndThePortsBoundsOnlyAndAHeldKnownConnectionWaitsItsTurn) {
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  admission.SetConnectionRate(3, 1);
  // An address that holds a login: neither its own rate nor the pending bound of an address
  // without one, but its share.
  std::vector<CAdmission::PendingPtr> mine;
  for (int i = 0; i < 3 * CAdmission::kMaxPendingPerAddress; ++i) {
    mine.push_back(admission.AdmitConnection("127.0.0.1", true, true, nullptr));
    ASSERT_NE(mine.back(), nullptr) << i;
  }
  // The same address without its login, and another, meet both.
  for (int i = 0; i < 3; ++i) ASSERT_NE(admission.AdmitConnection("127.0.0.2", true, false, nullptr), nullptr) << i;
  EXPECT_EQ(admission.AdmitConnection("127.0.0.2", true, false, nullptr), nullptr);
  // Its share: once it is full of the logged-in address's requests on their way (closed for
  // nobody, past the grace too), a newcomer of that address is held and takes the first room that
  // comes.
  clock.Advance(CAdmission::kEvictionGraceMs);
  while (admission.PendingCount("127.0.0.1") < CAdmission::kMaxPendingPerLoggedInAddress) {
    mine.push_back(admission.AdmitConnection("127.0.0.1", true, true, nullptr));
    ASSERT_NE(mine.back(), nullptr);
  }
  for (const auto& pending : mine) admission.MarkSpeaking(pending);
  auto waiting = std::make_shared<platform::TcpSocket>();
  ASSERT_EQ(admission.AdmitConnection("127.0.0.1", true, true, waiting), nullptr);
  for (const auto& pending : mine) EXPECT_FALSE(pending->evicted);
  admission.Hold("127.0.0.1", true, true, waiting, 5000);
  auto stranger = std::make_shared<platform::TcpSocket>();
  std::weak_ptr<platform::TcpSocket> strangerGone = stranger;
  admission.Hold("127.0.9.9", false, false, std::move(stranger), 5000);
  std::vector<CAdmission::DAdmitted> admitted;
  EXPECT_EQ(admission.RetryHeld(&admitted), CAdmission::kHeldRetryMs);
  EXPECT_TRUE(admitted.empty());
  admission.Release(mine.back());
  EXPECT_EQ(admission.RetryHeld(&admitted), CAdmission::kRefusedHoldMs);  // the stranger's close is next
  ASSERT_EQ(admitted.size(), 1u);
  EXPECT_EQ(admitted[0].socket, waiting);
  EXPECT_TRUE(admitted[0].loggedIn);
  EXPECT_EQ(admission.PendingCount("127.0.0.1"), CAdmission::kMaxPendingPerLoggedInAddress);
  // A stranger's held connection takes no room: it is closed after its hold.
  clock.Advance(CAdmission::kRefusedHoldMs);
  EXPECT_EQ(admission.RetryHeld(&admitted), -1);
  EXPECT_TRUE(strangerGone.expired());
  // A known one waits as long as it was given, then is closed.
  auto late = std::make_shared<platform::TcpSocket>();
  std::weak_ptr<platform::TcpSocket> lateGone = late;
  admission.Hold("127.0.0.1", true, true, std::move(late), 5000);
  clock.Advance(4999);
  admitted.clear();
  EXPECT_EQ(admission.RetryHeld(&admitted), 1);
  EXPECT_FALSE(lateGone.expired());
  clock.Advance(1);
  EXPECT_EQ(admission.RetryHeld(&admitted), -1);
  EXPECT_TRUE(lateGone.expired());
  EXPECT_TRUE(admitted.empty());
}

TEST(AdmissionRulesTest, ARequestOfAnAddressAtItsThreadBoundWaitsForItsTurn) {
  CAdmission admission;
  std::vector<CAdmission::RunPtr> runs;
  for (int i = 0; i < CAdmission::kMaxRequestThreadsPerAddress; ++i) {
    runs.push_back(admission.TakeRequestThread("127.0.0.1", nullptr, false, 0));
    ASSERT_NE(runs.back(), nullptr);
  }
  EXPECT_EQ(admission.TakeRequestThread("127.0.0.1", nullptr, false, 0), nullptr);
  auto waiting = std::async(std::launch::async, [&] { return admission.TakeRequestThread("127.0.0.1", nullptr, false, 10000); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  admission.GiveRequestThread(runs.front());
  const CAdmission::RunPtr run = waiting.get();
  ASSERT_NE(run, nullptr);
  // Nobody's streams were asked to end for it.
  for (const auto& other : runs) EXPECT_FALSE(other->end.load());
  EXPECT_EQ(admission.RequestThreadCount("127.0.0.1"), CAdmission::kMaxRequestThreadsPerAddress);
}

TEST(KnownAddressesTest, AreKeptInAPrivateFileAcrossStartsAndBounded) {
  testsupport::ProgramFolder folder;
  const QString path = folder.file(QString::fromLatin1(CKnownAddresses::kFileName));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.7\r\nnot an address\n300.1.1.1\n\n10.0.0.2\n");
  }
  CKnownAddresses known;
  known.Load(path);
  EXPECT_TRUE(known.Contains("127.0.0.7"));
  EXPECT_TRUE(known.Contains("10.0.0.2"));
  EXPECT_EQ(known.Size(), 2u);
  ASSERT_TRUE(known.Note("192.168.1.20"));
  ASSERT_TRUE(known.Note("127.0.0.7"));  // known already: nothing to save
  ASSERT_TRUE(known.Note("192.168.1.21"));
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The most recent login last (127.0.0.7 logged in again after 192.168.1.20).
  EXPECT_EQ(saved.readAll().toStdString(), "10.0.0.2\n192.168.1.20\n127.0.0.7\n192.168.1.21\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
  CKnownAddresses again;
  again.Load(path);
  EXPECT_EQ(again.Size(), 4u);
  EXPECT_TRUE(again.Contains("192.168.1.21"));

  // At the bound the address whose last login is the oldest is forgotten.
  CKnownAddresses bounded;
  bounded.Load(QString());
  for (size_t i = 0; i < CKnownAddresses::kMaxAddresses; ++i) {
    bounded.Note("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
  }
  ASSERT_TRUE(bounded.Note("10.0.0.0"));  // the first, logged in again
  ASSERT_TRUE(bounded.Note("172.16.0.1"));
  EXPECT_EQ(bounded.Size(), CKnownAddresses::kMaxAddresses);
  EXPECT_TRUE(bounded.Contains("10.0.0.0"));
  EXPECT_FALSE(bounded.Contains("10.0.0.1"));
  EXPECT_TRUE(bounded.Contains("172.16.0.1"));
}

TEST(AdmissionRulesTest, LoginsAreCheckedAtOnceAndWrongOnesAnsweredAtThePortsPace) {
  testing::internal::CaptureStderr();  // a line a failure
  CAdmission admission;
  HeldClock clock;
  clock.Hold(admission);
  admission.SetLoginDelay(1000);
  const int burst = CAdmission::kPortLoginFailureBurst;
  const double perSecond = CAdmission::kPortLoginFailuresPerMinute / 60.0;
  const auto msAfterNow = [&](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - clock.Now()).count();
  };
  // The port's burst is answered at once; each failure past it one period later than the last.
  int n = 0;
  const auto guess = [&](bool known = false) {
    const std::string address = "127.66.0." + std::to_string(++n);
    EXPECT_EQ(admission.TakeLoginCheck(address, known), 0) << n;
    return msAfterNow(admission.NoteLogin(address, QStringLiteral("guess"), false));
  };
  for (int i = 0; i < burst; ++i) EXPECT_EQ(guess(), 0) << i;
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(guess(), std::lround(i / perSecond * 1000)) << i;
  // A right password is checked and answered at once, while failures are owed.
  ASSERT_EQ(admission.TakeLoginCheck("127.0.0.9", false), 0);
  EXPECT_EQ(msAfterNow(admission.NoteLogin("127.0.0.9", QStringLiteral("admin"), true)), 0);
  EXPECT_TRUE(admission.LoggedInBefore("127.0.0.9"));
  EXPECT_FALSE(admission.LoggedInBefore("127.66.0.1"));
  // Unknown addresses wait once the port owes its bound of failures; known ones go on to twice it.
  while (n < burst + CAdmission::kMaxOwedLoginFailures) guess();
  const int wait = admission.TakeLoginCheck("127.66.1.1", false);
  EXPECT_EQ(wait, std::lround(1000 / perSecond));
  for (int i = 0; i < CAdmission::kMaxOwedLoginFailures; ++i) guess(true);
  EXPECT_EQ(admission.TakeLoginCheck("127.0.0.9", true), std::lround(1000 / perSecond));
  clock.Advance(wait);
  EXPECT_EQ(admission.TakeLoginCheck("127.0.0.9", true), 0);
  admission.ReturnLoginCheck();

  // One address: three failures in a row are free, then each is answered after its delay, and the
  // address's next login waits for that answer; a right password ends the delay.
  CAdmission one;
  one.SetClock([&clock] { return clock.Now(); });
  one.SetLoginDelay(1000);
  const std::string address = "127.0.0.5";
  for (int i = 0; i < CAdmission::kFreeLoginFailures; ++i) {
    ASSERT_EQ(one.TakeLoginCheck(address, false), 0);
    EXPECT_EQ(msAfterNow(one.NoteLogin(address, QStringLiteral("admin"), false)), 0) << i;
  }
  EXPECT_EQ(one.GetLoginDelay(address), 1000);
  ASSERT_EQ(one.TakeLoginCheck(address, false), 0);
  EXPECT_EQ(msAfterNow(one.NoteLogin(address, QStringLiteral("admin"), false)), 1000);
  EXPECT_EQ(one.TakeLoginCheck(address, true), 1000);
  EXPECT_EQ(one.TakeLoginCheck("127.0.0.6", false), 0);
  clock.Advance(1000);
  ASSERT_EQ(one.TakeLoginCheck(address, false), 0);
  EXPECT_EQ(msAfterNow(one.NoteLogin(address, QStringLiteral("admin"), true)), 0);
  EXPECT_EQ(one.GetLoginDelay(address), 0);
  testing::internal::GetCapturedStderr();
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
  prompt.Clear();
  EXPECT_EQ(logIn("127.0.2.1"), 22);
  EXPECT_EQ(logIn("127.0.2.2"), 22);
  // The window's status line tells it once, with the count.
  ASSERT_EQ(prompt.Statuses().size(), 1u);
  EXPECT_TRUE(prompt.Statuses()[0].contains(QString::number(CAdmission::kMaxLogins))) << prompt.Statuses()[0].toStdString();
  // A login that ends gives its place back; the refused ones were not counted as guesses.
  sessions.back()->Close();
  sessions.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return server()->GetClientCount() == CAdmission::kMaxLogins - 1u; }));
  EXPECT_EQ(logIn("127.0.2.1"), 23);
  EXPECT_EQ(server()->GetLoginDelay("127.0.1.1"), 0);
}

// A hostile peer's idle connections, one thread per socket: socket i leaves from the
// (i % addresses)th 127.77.x address and is opened again as soon as the server closes it.
class IdleChurn {
 public:
  IdleChurn(uint16_t port, int sockets, int addresses) {
    for (int i = 0; i < sockets; ++i) {
      const int a = i % addresses;
      const std::string address = "127.77." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
      m_threads.emplace_back([this, port, address] { Run(port, address); });
    }
  }
  ~IdleChurn() { Stop(); }
  void Stop() {
    m_stop = true;
    for (auto& thread : m_threads) {
      if (thread.joinable()) thread.join();
    }
  }
  uint64_t Opened() const { return m_opened.load(); }

 private:
  void Run(uint16_t port, const std::string& address) {
    RemoteClient client;
    client.SetLocalAddress(address);
    while (!m_stop) {
      if (!client.Connect(port, 1000)) continue;
      ++m_opened;
      while (!m_stop && !client.WaitClosed(100)) {
      }
      client.Close();
    }
  }
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_opened{0};
  std::vector<std::thread> m_threads;
};

// Sockets, and the addresses they leave from.
class IdleChurnTest : public ServerTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(IdleChurnTest, IdleSocketsReopenedAtOnceLockNoLoginOut) {
  const int sockets = GetParam().first, addresses = GetParam().second;
  // The peer's connections stay until they are closed for others; rates as the program has them.
  server()->SetRequestTimeout(60000);
  server()->SetFirstByteTimeout(60000);
  server()->Admission().SetConnectionRate(CAdmission::kConnectionBurst, CAdmission::kConnectionsPerSecond);
  server()->Admission().SetPortConnectionRate(CAdmission::kPortConnectionBurst, CAdmission::kPortConnectionsPerSecond,
                                              CAdmission::kReservedConnectionTokens);
  RemoteClient session;
  session.SetLocalAddress("127.0.0.1");
  LogIn(session);
  IdleChurn churn(port, sockets, addresses);
  ASSERT_TRUE(WaitUntil([&] { return churn.Opened() >= static_cast<uint64_t>(sockets); }, 20000)) << churn.Opened();
  std::this_thread::sleep_for(std::chrono::milliseconds(CAdmission::kEvictionGraceMs));
  const uint64_t openedBefore = churn.Opened();
  const auto started = Clock::now();
  // Every second: the logged-in address logs in again, and a client from an address never seen.
  int member = 0, fresh = 0;
  int64_t slowest = 0;
  const auto logIn = [&](const std::string& address) {
    RemoteClient client;
    client.SetLocalAddress(address);
    int32_t code = 0, id = 0;
    const auto start = Clock::now();
    const bool in = client.Login(port, kAdmin, kAdminPassword, code, id) && code == 23;
    const int64_t took = MsSince(start);
    slowest = std::max(slowest, took);
    return in && took < 2000 ? 1 : 0;
  };
  for (int i = 0; i < 10; ++i) {
    const auto round = Clock::now();
    member += logIn("127.0.0.1");
    fresh += logIn("127.0.61." + std::to_string(i + 1));
    std::this_thread::sleep_until(round + std::chrono::seconds(1));
  }
  const double seconds = MsSince(started) / 1000.0;
  const uint64_t reopened = churn.Opened() - openedBefore;
  const int pending = server()->GetReceivingCount();
  churn.Stop();
  std::printf("%d sockets from %d addresses: %.0f connections a second, %d pending; slowest login %lld ms\n", sockets,
              addresses, reopened / seconds, pending, static_cast<long long>(slowest));
  EXPECT_EQ(member, 10);
  EXPECT_EQ(fresh, 10);
  // The peer reopens only as fast as its connections are closed for others or let go after their
  // hold: nowhere near a spin.
  EXPECT_LT(reopened / seconds, 2000.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, IdleChurnTest,
                         ::testing::Values(std::make_pair(9, 1), std::make_pair(16, 2), std::make_pair(240, 30)),
                         [](const auto& info) { return std::to_string(info.param.first) + "Sockets"; });

TEST_F(ServerTest, ConnectionsPastTheRateAreHeldUnansweredThenClosed) {
  HeldClock clock;
  clock.Hold(server()->Admission());
  server()->Admission().SetConnectionRate(3, 1);
  const auto answered = [&](const std::string& address) {
    RemoteClient client;
    client.SetLocalAddress(address);
    std::string reply;
    return Request(client, sim::LoginRequest(kAdmin, QStringLiteral("wrong"))) && client.ReceiveRecord(reply, 3000);
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(answered("127.0.9.1")) << i;
  // The fourth is neither read nor closed at once: a peer that reopens what is closed waits.
  RemoteClient refused;
  refused.SetLocalAddress("127.0.9.1");
  ASSERT_TRUE(refused.Connect(port));
  EXPECT_FALSE(refused.WaitClosed(300));
  EXPECT_EQ(server()->Admission().RefusedHeld(), 1u);
  // Another loopback address has a bucket of its own.
  EXPECT_TRUE(answered("127.0.9.2"));
  clock.Advance(CAdmission::kRefusedHoldMs);
  EXPECT_TRUE(refused.WaitClosed(3000));
  // A second later the address has one more.
  EXPECT_TRUE(answered("127.0.9.1"));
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
  // A query of an address at its own bound waits for one of its own threads.
  {
    RemoteClient columns;
    columns.SetLocalAddress("127.0.10.1");
    std::string reply;
    ASSERT_TRUE(Request(columns, sim::ColumnsRequest(kUserSql, 1)));
    EXPECT_FALSE(columns.ReceiveRecord(reply, 300));
    streams.front()->Close();
    ASSERT_TRUE(columns.ReceiveRecord(reply, 5000));
    sim::ClientReader reader(reply);
    EXPECT_EQ(reader.Count(), 1u);
    EXPECT_EQ(reader.String(), kAdmin);
    // The address holds its bound again.
    ASSERT_TRUE(OpenStalledStream(*streams.front(), port, "127.0.10.1"));
    ASSERT_TRUE(WaitUntil([&] { return server()->GetRequestThreadCount("127.0.10.1") == perAddress; }));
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
  // The right password is checked at once.
  RemoteClient admin;
  admin.SetLocalAddress("127.0.13.99");
  const auto adminStart = Clock::now();
  LogIn(admin);
  EXPECT_LT(MsSince(adminStart), 1000);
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

TEST_F(ServerTest, ARightPasswordGetsInWhileFortyThreadsGuessFromRotatingAddresses) {
  server()->Admission().SetPortLoginFailureRate(CAdmission::kPortLoginFailureBurst,
                                                CAdmission::kPortLoginFailuresPerMinute);
  server()->Admission().SetConnectionRate(CAdmission::kConnectionBurst, CAdmission::kConnectionsPerSecond);
  server()->Admission().SetPortConnectionRate(CAdmission::kPortConnectionBurst, CAdmission::kPortConnectionsPerSecond,
                                              CAdmission::kReservedConnectionTokens);
  const std::string before = "127.0.62.1";
  {
    RemoteClient client;
    client.SetLocalAddress(before);
    LogIn(client);
  }
  testing::internal::CaptureStderr();
  // Each thread guesses from a new address each time and waits for its answer.
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<Clock::time_point> failures;
  std::vector<std::thread> guessers;
  const auto start = Clock::now();
  for (int t = 0; t < 40; ++t) {
    guessers.emplace_back([&, t] {
      for (int k = 0; !stop; ++k) {
        RemoteClient client;
        client.SetLocalAddress("127.66." + std::to_string(t) + "." + std::to_string(k % 250 + 1));
        if (!Request(client, sim::LoginRequest(kAdmin, QStringLiteral("guess%1").arg(k)))) continue;
        pollfd readable{client.Fd(), POLLIN, 0};
        while (!stop && ::poll(&readable, 1, 100) == 0) {
        }
        std::string reply;
        if (stop || !client.ReceiveRecord(reply, 2000)) continue;
        sim::ClientReader reader(reply);
        if (reader.Int() == 22) {
          std::lock_guard guard(lock);
          failures.push_back(Clock::now());
        }
      }
    });
  }
  // The port's burst of failures is spent first (up to 30 s: the guessers' connections meet the
  // port's bounds and TCP's own retries on their way).
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return failures.size() >= static_cast<size_t>(CAdmission::kPortLoginFailureBurst);
  }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int fresh = 0, known = 0;
  int64_t slowest = 0;
  for (int i = 0; i < 20; ++i) {
    RemoteClient admin;
    admin.SetLocalAddress(i % 2 == 0 ? "127.0.63." + std::to_string(i + 1) : before);
    int32_t code = 0, id = 0;
    const auto at = Clock::now();
    const bool in = admin.Login(port, kAdmin, kAdminPassword, code, id) && code == 23;
    const int64_t took = MsSince(at);
    slowest = std::max(slowest, took);
    (i % 2 == 0 ? fresh : known) += in && took < 2000 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double seconds = MsSince(start) / 1000.0;
  stop = true;
  for (auto& guesser : guessers) guesser.join();
  testing::internal::GetCapturedStderr();
  std::lock_guard guard(lock);
  std::printf("%zu failed logins answered in %.1f s; slowest right password %lld ms\n", failures.size(), seconds,
              static_cast<long long>(slowest));
  EXPECT_EQ(fresh, 10);
  EXPECT_EQ(known, 10);
  // The port's burst, then its pace, whatever the addresses.
  EXPECT_LE(failures.size(),
            CAdmission::kPortLoginFailureBurst + CAdmission::kPortLoginFailuresPerMinute / 60.0 * seconds + 2);
}

// Threads that each guess from a new address every time and wait for their answer, as long as
// they run.
class Guessers {
 public:
  Guessers(uint16_t port, int threads) {
    for (int t = 0; t < threads; ++t) {
      m_threads.emplace_back([this, port, t] {
        for (int k = 0; !m_stop; ++k) {
          RemoteClient client;
          client.SetLocalAddress("127.67." + std::to_string(t) + "." + std::to_string(k % 250 + 1));
          if (!client.Connect(port) || !client.SendRecord(sim::LoginRequest(kAdmin, QStringLiteral("guess%1").arg(k)))) {
            continue;
          }
          pollfd readable{client.Fd(), POLLIN, 0};
          while (!m_stop && ::poll(&readable, 1, 100) == 0) {
          }
          std::string reply;
          if (!m_stop && client.ReceiveRecord(reply, 2000) && sim::ClientReader(reply).Int() == 22) ++m_failures;
        }
      });
    }
  }
  ~Guessers() { Stop(); }
  void Stop() {
    m_stop = true;
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
  }
  int Failures() const { return m_failures.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_failures{0};
  std::vector<std::thread> m_threads;
};

TEST_F(ServerTest, ClientPcsThatLoggedInBeforeARestartGetInWhile150ThreadsGuess) {
  // The site's client PCs log in, then the program restarts.
  std::vector<std::string> members;
  for (int i = 1; i <= 5; ++i) {
    members.push_back("127.0.64." + std::to_string(i));
    RemoteClient client;
    client.SetLocalAddress(members.back());
    LogIn(client);
  }
  const QString file = env.folder().file(QString::fromLatin1(CKnownAddresses::kFileName));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  RestartServer();
  server()->Admission().SetPortLoginFailureRate(CAdmission::kPortLoginFailureBurst,
                                                CAdmission::kPortLoginFailuresPerMinute);
  server()->Admission().SetConnectionRate(CAdmission::kConnectionBurst, CAdmission::kConnectionsPerSecond);
  server()->Admission().SetPortConnectionRate(CAdmission::kPortConnectionBurst, CAdmission::kPortConnectionsPerSecond,
                                              CAdmission::kReservedConnectionTokens);
  for (const std::string& member : members) EXPECT_TRUE(server()->Admission().LoggedInBefore(member)) << member;
  testing::internal::CaptureStderr();
  Guessers guessers(port, 150);
  // The guessers' connections meet the port's bounds and TCP's own retries (whole seconds) on
  // their way to a refused login: the deadline is for a flood that never comes.
  ASSERT_TRUE(WaitUntil([&] { return guessers.Failures() >= CAdmission::kPortLoginFailureBurst; }, 30000));
  // The port owes its bound of failures: strangers wait for their check from now on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int64_t slowest = 0;
  int in = 0;
  for (const std::string& member : members) {
    RemoteClient client;
    client.SetLocalAddress(member);
    int32_t code = 0, id = 0;
    const auto at = Clock::now();
    const bool ok = client.Login(port, kAdmin, kAdminPassword, code, id) && code == 23;
    const int64_t took = MsSince(at);
    slowest = std::max(slowest, took);
    in += ok && took < 3000 ? 1 : 0;
  }
  guessers.Stop();
  testing::internal::GetCapturedStderr();
  std::printf("%d failed guesses answered; slowest login of a client PC %lld ms\n", guessers.Failures(),
              static_cast<long long>(slowest));
  EXPECT_EQ(in, static_cast<int>(members.size()));
}

TEST_F(ServerTest, ALoggedInClientsQueriesFromManyThreadsAreAllAnswered) {
  // Rates as the program has them: the client's queries outrun the rate of an address without a
  // login (and its pending and thread bounds).
  server()->Admission().SetConnectionRate(CAdmission::kConnectionBurst, CAdmission::kConnectionsPerSecond);
  server()->Admission().SetPortConnectionRate(CAdmission::kPortConnectionBurst, CAdmission::kPortConnectionsPerSecond,
                                              CAdmission::kReservedConnectionTokens);
  RemoteClient session;
  session.SetLocalAddress("127.0.0.1");
  LogIn(session);
  std::atomic<int> answered{0}, unanswered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * CAdmission::kMaxPendingPerAddress; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        RemoteClient client;
        client.SetLocalAddress("127.0.0.1");
        std::string reply;
        if (Request(client, sim::ColumnsRequest(kUserSql, 1)) && client.ReceiveRecord(reply, 15000) &&
            sim::ClientReader(reply).Count() == 1) {
          ++answered;
        } else {
          ++unanswered;
        }
      }
    });
  }
  // Until the client has gone past the rate of an address without a login (or 15 s).
  const auto start = Clock::now();
  const auto pastTheRate = [&] {
    return answered.load() > CAdmission::kConnectionBurst + MsSince(start) * CAdmission::kConnectionsPerSecond / 1000 + 20;
  };
  WaitUntil(pastTheRate, 15000);
  const bool past = pastTheRate();
  stop = true;
  for (auto& thread : threads) thread.join();
  std::printf("%d queries answered in %lld ms, %d not\n", answered.load(), static_cast<long long>(MsSince(start)),
              unanswered.load());
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_GT(answered.load(), 2 * CAdmission::kMaxPendingPerAddress);
  if (!past) std::printf("(the machine ran the queries slower than an address's connection rate)\n");
}

}  // namespace
