// TcpSocket and TcpListener over loopback: connect, send and receive, the peer's close, refused and
// timed-out connects, and waits that another thread cancels.

#include "platform/net/net_address.h"
#include "platform/net/tcp_listener.h"
#include "platform/net/tcp_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using platform::TcpListener;
using platform::TcpSocket;

namespace {

constexpr int kLong = 5000;  // ms: only reached when something is broken

// A listener on a free loopback port.
struct Loopback {
  Loopback(int backlog = 8) { EXPECT_EQ(listener.Listen("127.0.0.1", 0, backlog), 0); }
  std::uint16_t Port() const { return listener.Port(); }

  // Connects `client` and accepts the far side into `server`.
  void Pair(TcpSocket* client, TcpSocket* server) {
    ASSERT_EQ(client->Connect("127.0.0.1", Port(), kLong), 0);
    ASSERT_EQ(listener.Accept(server, kLong), 0);
  }

  TcpListener listener;
};

std::string ReceiveText(TcpSocket& socket, std::size_t size) {
  std::string text;
  char buffer[256];
  while (text.size() < size) {
    std::size_t n = 0;
    if (socket.Receive(buffer, sizeof buffer, &n, kLong) != 0 || n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

// A port on which nothing listens.
std::uint16_t ClosedPort() {
  TcpListener listener;
  EXPECT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
  return listener.Port();  // closed again when `listener` goes
}

}  // namespace

TEST(TcpSocketTest, ExchangesBytesBothWaysAndReportsThePeerAddress) {
  Loopback loop;
  TcpSocket client, server;
  loop.Pair(&client, &server);
  EXPECT_EQ(server.PeerAddress(), "127.0.0.1");

  std::size_t sent = 0;
  ASSERT_EQ(client.Send("hello", 5, &sent, kLong), 0);
  EXPECT_EQ(sent, 5u);
  EXPECT_EQ(ReceiveText(server, 5), "hello");

  // A large block goes out whole even though the socket buffers are smaller.
  const std::string block(4 * 1024 * 1024, 'x');
  auto reader = std::async(std::launch::async, [&] { return ReceiveText(client, block.size()); });
  ASSERT_EQ(server.Send(block.data(), block.size(), &sent, kLong), 0);
  EXPECT_EQ(sent, block.size());
  EXPECT_EQ(reader.get(), block);
}

TEST(TcpSocketTest, TimeOutsOfReceiveAndOfAFullSendBuffer) {
  Loopback loop;
  TcpSocket client, server;
  loop.Pair(&client, &server);

  char byte;
  std::size_t n = 99;
  EXPECT_EQ(client.Receive(&byte, 1, &n, 20), ETIMEDOUT);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(client.Receive(&byte, 1, &n, 0), ETIMEDOUT);
  EXPECT_EQ(client.WaitReadable(0), ETIMEDOUT);

  // Nobody reads: a send of more than the buffers hold stops at the time-out with what went out.
  const std::string block(16 * 1024 * 1024, 'y');
  std::size_t sent = 0;
  EXPECT_EQ(client.Send(block.data(), block.size(), &sent, 50), ETIMEDOUT);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, block.size());
}

TEST(TcpSocketTest, ThePeersCloseIsAReceiveOfNothingAndSendingAfterItRaisesNoSignal) {
  Loopback loop;
  TcpSocket client, server;
  loop.Pair(&client, &server);
  EXPECT_FALSE(client.PeerClosed());
  ASSERT_EQ(server.Send("last", 4, nullptr, kLong), 0);
  server.Close();
  EXPECT_EQ(client.WaitReadable(kLong), 0);
  EXPECT_TRUE(client.PeerClosed());  // seen without taking the bytes that wait

  EXPECT_EQ(ReceiveText(client, 4), "last");
  char buffer[16];
  std::size_t n = 99;
  EXPECT_EQ(client.WaitReadable(kLong), 0);
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, &n, kLong), 0);
  EXPECT_EQ(n, 0u);

  // The peer is gone: sending fails with an error instead of SIGPIPE ending the test.
  int rc = 0;
  for (int i = 0; i < 100 && rc == 0; ++i) rc = client.Send("x", 1, nullptr, kLong);
  EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
}

TEST(TcpSocketTest, ARefusedConnectionFailsAtOnceAndClosesTheSocket) {
  TcpSocket client;
  EXPECT_EQ(client.Connect("127.0.0.1", ClosedPort(), TcpSocket::kInfinite), ECONNREFUSED);
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Connect("not an address", 80, kLong), EINVAL);
}

TEST(TcpSocketTest, HostNamesResolveToTheirFirstIPv4Address) {
  EXPECT_EQ(platform::ResolveIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(platform::ResolveIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(platform::ResolveIPv4(""), "");

  Loopback loop;
  TcpSocket client, server;
  ASSERT_EQ(client.Connect("localhost", loop.Port(), kLong), 0);
  EXPECT_EQ(loop.listener.Accept(&server, kLong), 0);
}

// A listener whose accept queue is full: further connects get no answer, so they wait.
struct Unanswered {
  Unanswered() {
    EXPECT_EQ(listener.Listen("127.0.0.1", 0, 0), 0);
    for (auto& socket : fillers) {
      if (socket.Connect("127.0.0.1", listener.Port(), 50) != 0) break;
    }
  }
  TcpListener listener;
  TcpSocket fillers[4];
};

TEST(TcpSocketTest, AConnectThatGetsNoAnswerTimesOut) {
  Unanswered peer;
  TcpSocket client;
  EXPECT_EQ(client.Connect("127.0.0.1", peer.listener.Port(), 50), ETIMEDOUT);
  EXPECT_FALSE(client.IsOpen());
}

TEST(TcpSocketTest, InterruptEndsEveryWaitOfTheSocket) {
  {  // a receive without time-out
    Loopback loop;
    TcpSocket client, server;
    loop.Pair(&client, &server);
    auto receive = std::async(std::launch::async, [&] {
      char byte;
      std::size_t n = 0;
      return client.Receive(&byte, 1, &n, TcpSocket::kInfinite);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Interrupt();
    EXPECT_EQ(receive.get(), ECANCELED);
    // Later waits end at once, until the interrupt is cleared.
    EXPECT_EQ(client.WaitReadable(TcpSocket::kInfinite), ECANCELED);
    EXPECT_EQ(client.Send("x", 1, nullptr, TcpSocket::kInfinite), ECANCELED);
    // The shutdown reached the peer.
    char byte;
    std::size_t n = 99;
    EXPECT_EQ(server.Receive(&byte, 1, &n, kLong), 0);
    EXPECT_EQ(n, 0u);
  }
  {  // a connect that gets no answer
    Unanswered peer;
    TcpSocket client;
    auto connect = std::async(std::launch::async,
                              [&] { return client.Connect("127.0.0.1", peer.listener.Port(), TcpSocket::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Interrupt();
    EXPECT_EQ(connect.get(), ECANCELED);
    client.ClearInterrupt();
    Loopback loop;
    EXPECT_EQ(client.Connect("127.0.0.1", loop.Port(), kLong), 0);
  }
}

TEST(TcpListenerTest, AcceptWaitsTimesOutAndIsInterrupted) {
  Loopback loop;
  EXPECT_GT(loop.Port(), 0);
  TcpSocket server;
  EXPECT_EQ(loop.listener.Accept(&server, 20), ETIMEDOUT);
  EXPECT_FALSE(server.IsOpen());

  auto accept = std::async(std::launch::async, [&] { return loop.listener.Accept(&server, TcpSocket::kInfinite); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  loop.listener.Interrupt();
  EXPECT_EQ(accept.get(), ECANCELED);
  EXPECT_EQ(loop.listener.Accept(&server, TcpSocket::kInfinite), ECANCELED);
}

TEST(TcpListenerTest, ListenReportsTheStepThatFailed) {
  Loopback taken;
  TcpListener second;
  TcpListener::Step step = TcpListener::Step::kNone;
  // SO_REUSEADDR does not let two sockets listen on one port.
  EXPECT_EQ(second.Listen("127.0.0.1", taken.Port(), 4, &step), EADDRINUSE);
  EXPECT_EQ(step, TcpListener::Step::kBind);
  EXPECT_FALSE(second.IsListening());
  EXPECT_EQ(second.Listen("300.1.1.1", 0, 4, &step), EINVAL);
  EXPECT_EQ(step, TcpListener::Step::kBind);
  EXPECT_EQ(second.Listen("", 0, 4, &step), 0);
  EXPECT_EQ(step, TcpListener::Step::kNone);
  EXPECT_GT(second.Port(), 0);
}
