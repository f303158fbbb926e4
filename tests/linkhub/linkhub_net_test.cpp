// Linkhub through its exported functions on TCP: loopback devices written in the test answer
// requests or push data.

#include "linkhub/include/linkhub.h"
#include "platform/net/tcp_listener.h"
#include "tests/linkhub/linkhub_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace lhtest;

namespace {

// TearDown runs after the locals of the test body are destroyed, so it comes too late to protect
// listeners and devices declared there. That is why the tests that expect a successful add also
// declare a RemoveAllAtExit. What remains here is a check that no server outlives a test.
class LinkhubNetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LHRemoveAllListener();
    EXPECT_EQ(LHGetListenerCount(), 0);
  }

  // The serial flag has to be cleared because ListenerConfig describes a serial listener by
  // default. Tests that want exactly one request per listener pass an interval of 60000.
  static ListenerConfig Poll(unsigned short port, const std::string& request, unsigned long interval = 100,
                             const std::string& host = "127.0.0.1") {
    ListenerConfig config;
    config.serial = false;
    config.host = host;
    config.netPort = port;
    config.request_data = request;
    config.interval = interval;
    return config;
  }
  // The empty request is never meant to be sent: clearing the request flag is what selects push
  // mode.
  static ListenerConfig Push(unsigned short port) {
    ListenerConfig config = Poll(port, "");
    config.request = false;
    return config;
  }
};

// A port on which nothing listens.
unsigned short ClosedPort() {
  // Port 0 lets the system pick a free port. The number is read before the listener goes out of
  // scope at the return.
  platform::TcpListener listener;
  EXPECT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
  return listener.Port();
}

TEST_F(LinkhubNetTest, ListenersOfOneHostAndPortShareOneConnection) {
  TcpDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  RecordingListener a(Poll(device.Port(), "A?"));
  RecordingListener b(Poll(device.Port(), "B?"));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  // The count is of servers, not listeners: two listeners on the same host and port make 1.
  EXPECT_EQ(LHGetListenerCount(), 1);
  ASSERT_TRUE(a.WaitFor(2));
  ASSERT_TRUE(b.WaitFor(2));
  for (const std::string& text : a.Texts()) EXPECT_EQ(text, "re:A?");
  for (const std::string& text : b.Texts()) EXPECT_EQ(text, "re:B?");
  EXPECT_EQ(device.Connections(), 1u);

  // A host name and its address are two keys: a second server and connection to the same device.
  RecordingListener named(Poll(device.Port(), "N?", 100, "localhost"));
  ASSERT_EQ(LHAddListener(&named), 1);
  EXPECT_EQ(LHGetListenerCount(), 2);
  ASSERT_TRUE(named.WaitFor(1));
  EXPECT_EQ(named.Texts().front(), "re:N?");
  EXPECT_TRUE(WaitUntil([&] { return device.Connections() == 2; }));

  LHRemoveListener(&a);
  LHRemoveListener(&b);
  EXPECT_EQ(LHGetListenerCount(), 1);
  EXPECT_TRUE(WaitUntil([&] { return device.OpenConnections() == 1; }));  // the server closed its connection
  LHRemoveListener(&named);
  EXPECT_EQ(LHGetListenerCount(), 0);
}

TEST_F(LinkhubNetTest, FixedLengthRepliesInPiecesReachTheirListeners) {
  TcpDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  device.SetReply([](const Bytes& request) { return request == B("A?") ? B("abcd") : B("wxyz"); });
  // Each 4-byte answer goes out as two pieces, "ab" then "cd" 20 ms later, so a listener must get
  // them joined by its reply length of 4.
  device.SetSplitReply(2, Ms(20));
  ListenerConfig aConfig = Poll(device.Port(), "A?", 60000);
  aConfig.fixedLength = true;
  aConfig.replyLength = 4;
  ListenerConfig bConfig = Poll(device.Port(), "B?", 60000);
  bConfig.fixedLength = true;
  bConfig.replyLength = 4;
  RecordingListener a(aConfig), b(bConfig);
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  // Only b is waited for, and a is then read at once. This relies on a's reply being handed on
  // before b's request is answered, an order the request list below confirms.
  ASSERT_TRUE(b.WaitFor(1));
  EXPECT_EQ(a.Texts(), std::vector<std::string>{"abcd"});
  EXPECT_EQ(b.Texts(), std::vector<std::string>{"wxyz"});
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(S(requests[0]), "A?");
  EXPECT_EQ(S(requests[1]), "B?");
}

TEST_F(LinkhubNetTest, PushedBurstsAreDeliveredOnceTogetherToEveryListener) {
  TcpDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  RecordingListener a(Push(device.Port()));
  RecordingListener b(Push(device.Port()));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  ASSERT_TRUE(WaitUntil([&] { return device.Connections() == 1; }));
  // The three pieces span about 10 ms and count as one burst. The 150 ms pause further down is
  // what makes "four" a delivery of its own.
  device.PushPieces({B("one "), B("two "), B("three")}, Ms(5));
  ASSERT_TRUE(a.WaitFor(1));
  std::this_thread::sleep_for(Ms(150));
  device.Push(B("four"));
  ASSERT_TRUE(a.WaitFor(2));
  ASSERT_TRUE(b.WaitFor(2));
  const std::vector<std::string> expected{"one two three", "four"};
  EXPECT_EQ(a.Texts(), expected);
  EXPECT_EQ(b.Texts(), expected);
  EXPECT_EQ(device.RequestCount(), 0u);
}

TEST_F(LinkhubNetTest, ARefusedPortFailsAtOnceWithTheMessage) {
  RecordingListener listener(Poll(ClosedPort(), "?"));
  testing::internal::CaptureStderr();
  // The captured text must match in full, so any further output on stderr fails the test as well.
  // The count then shows that a failed add leaves no server behind.
  EXPECT_EQ(LHAddListener(&listener), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "连接服务端失败!\n");
  EXPECT_EQ(LHGetListenerCount(), 0);
}

TEST_F(LinkhubNetTest, AHostThatDoesNotAnswerFailsAfterTheConnectTimeOut) {
  // A listening socket whose accept queue is full answers no further connection.
  platform::TcpListener silent;
  ASSERT_EQ(silent.Listen("127.0.0.1", 0, 0), 0);
  // The fillers must stay alive until the add below has failed, since they are what occupies the
  // queue. The loop stops at the first connect that fails, which shows that the queue is full.
  platform::TcpSocket fillers[4];
  for (auto& filler : fillers) {
    if (filler.Connect("127.0.0.1", silent.Port(), 50) != 0) break;
  }
  RecordingListener listener(Poll(silent.Port(), "?"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LHAddListener(&listener), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "连接服务端失败!\n");
}

TEST_F(LinkhubNetTest, BytesBeforeThePeersCloseArriveAndAddingAgainConnectsAnew) {
  TcpDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  RecordingListener listener(Push(device.Port()));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&listener), 1);
  ASSERT_TRUE(WaitUntil([&] { return device.Connections() == 1; }));
  // The bytes are sent before the connection is shut down, so they precede the close in the TCP
  // stream and must still reach the listener.
  device.Push(B("bye"));
  device.CloseConnections();
  ASSERT_TRUE(listener.WaitFor(1));
  EXPECT_EQ(listener.Texts(), std::vector<std::string>{"bye"});

  // The server does not reconnect by itself; removing and adding the listener does.
  LHRemoveListener(&listener);
  ASSERT_EQ(LHAddListener(&listener), 1);
  ASSERT_TRUE(WaitUntil([&] { return device.OpenConnections() == 1; }));
  // Connections() also counts closed ones: the first plus the new one make 2, although only one is
  // open.
  EXPECT_EQ(device.Connections(), 2u);
  device.Push(B("again"));
  ASSERT_TRUE(listener.WaitFor(2));
  EXPECT_EQ(listener.Texts().back(), "again");
}

TEST_F(LinkhubNetTest, AListenerAddedAgainToAServerThatLostItsConnectionReconnectsIt) {
  TcpDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  RecordingListener a(Poll(device.Port(), "A?"));
  RecordingListener b(Poll(device.Port(), "B?"));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  ASSERT_TRUE(b.WaitFor(1));
  device.CloseConnections();

  // Because b stays, the server survives without a connection, and adding a again meets that
  // existing server rather than creating one.
  LHRemoveListener(&a);
  EXPECT_EQ(LHGetListenerCount(), 1);  // b keeps the server
  ASSERT_EQ(LHAddListener(&a), 1);
  EXPECT_TRUE(WaitUntil([&] { return device.Connections() == 2; }));
  // Both listeners are served over the new connection.
  const auto answeredAfter = [](const RecordingListener& l, std::size_t from, const std::string& reply) {
    // Looks only at deliveries from index `from` on, so with 3 recorded before, the search starts
    // at the fourth. It searches within the text, so a reply joined with other bytes still counts.
    const auto texts = l.Texts();
    for (std::size_t i = from; i < texts.size(); ++i) {
      if (texts[i].find(reply) != std::string::npos) return true;
    }
    return false;
  };
  // Counted after the second connection was seen, so replies recorded before this point cannot
  // satisfy the wait.
  const std::size_t aBefore = a.Count(), bBefore = b.Count();
  EXPECT_TRUE(WaitUntil([&] { return answeredAfter(a, aBefore, "re:A?") && answeredAfter(b, bBefore, "re:B?"); }));
}

}  // namespace
