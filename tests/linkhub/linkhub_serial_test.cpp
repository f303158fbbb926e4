// Linkhub through its exported functions on serial ports: pseudo-terminal devices stand for the
// COM ports (LINKHUB_COM<n>).

#include "linkhub/include/linkhub.h"
#include "platform/serial/serial.h"
#include "tests/linkhub/linkhub_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace lhtest;

namespace {

class LinkhubSerialTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LHRemoveAllListener();
    EXPECT_EQ(LHGetListenerCount(), 0);
  }

  // A polling listener on `port` whose request is `request`.
  static ListenerConfig Poll(int port, const std::string& request, unsigned long interval = 1000) {
    ListenerConfig config;
    config.comPort = port;
    config.request_data = request;
    config.interval = interval;
    return config;
  }
  static ListenerConfig Push(int port) {
    ListenerConfig config;
    config.comPort = port;
    config.request = false;
    return config;
  }
};

TEST_F(LinkhubSerialTest, ListenersOfOnePortShareOneServerWhichGoesWithTheLast) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(3, device.Path());
  RecordingListener a(Poll(3, "A?", 100));
  ListenerConfig bConfig = Poll(3 + 256, "B?", 100);  // only the low byte names the port
  RecordingListener b(bConfig);
  RemoveAllAtExit cleanup;

  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  EXPECT_EQ(LHGetListenerCount(), 1);
  ASSERT_TRUE(a.WaitFor(2));
  ASSERT_TRUE(b.WaitFor(2));
  for (const std::string& text : a.Texts()) EXPECT_EQ(text, "re:A?");
  for (const std::string& text : b.Texts()) EXPECT_EQ(text, "re:B?");

  // A listener that is held already is refused without a message.
  testing::internal::CaptureStderr();
  EXPECT_EQ(LHAddListener(&a), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Another baud rate on the same port is refused.
  ListenerConfig fastConfig = Poll(3, "C?");
  fastConfig.baud = 19200;
  RecordingListener fast(fastConfig);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LHAddListener(&fast), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "监听失败,波特率不匹配!\n");
  EXPECT_EQ(LHGetListenerCount(), 1);

  LHRemoveListener(&a);
  EXPECT_EQ(LHGetListenerCount(), 1);
  const std::size_t aCount = a.Count();
  LHRemoveListener(&fast);  // not held: nothing happens
  LHRemoveListener(&b);
  EXPECT_EQ(LHGetListenerCount(), 0);
  LHRemoveListener(&b);
  EXPECT_EQ(a.Count(), aCount);

  // The port is free again for a new server.
  ASSERT_EQ(LHAddListener(&fast), 1);
  EXPECT_EQ(LHGetListenerCount(), 1);
  LHRemoveListener(&fast);
}

TEST_F(LinkhubSerialTest, TwoListenersWithOneSecondIntervalsArePolledInTurn) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(4, device.Path());
  RecordingListener a(Poll(4, "A?", 1000));
  RecordingListener b(Poll(4, "B?", 1000));
  RemoveAllAtExit cleanup;
  const auto start = Clock::now();
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  ASSERT_TRUE(a.WaitFor(3, Ms(6000)));
  ASSERT_TRUE(b.WaitFor(3, Ms(6000)));
  LHRemoveAllListener();

  // Requests alternate: A, B, A, B, ...
  const std::vector<Bytes> requests = device.Requests();
  ASSERT_GE(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(S(requests[i]), i % 2 == 0 ? "A?" : "B?") << i;

  // Each listener is due again only when its interval has passed (less the 5 ms allowance), and it
  // is sent to about once a second: 3 times in a little over 2 seconds.
  for (RecordingListener* listener : {&a, &b}) {
    const auto deliveries = listener->Deliveries();
    for (std::size_t i = 1; i < deliveries.size(); ++i) {
      EXPECT_GE(deliveries[i].at - deliveries[i - 1].at, Ms(900)) << i;
    }
  }
  EXPECT_LE(a.Count() + b.Count(), 8u) << "polled " << (a.Count() + b.Count()) << " times in "
                                       << std::chrono::duration_cast<Ms>(Clock::now() - start).count() << " ms";
}

TEST_F(LinkhubSerialTest, AFixedLengthReplyIsHandedOnWhenCompleteOthersAfterTheReplyWindow) {
  // The device answers "abcdef" as "abcd", 60 ms of silence, then "ef"; or as "abc", 30 ms, "def".
  struct Case {
    const char* name;
    bool fixed;
    unsigned short length;
    std::size_t split;
    int gapMs;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Complete after 4 bytes: handed on at once; the late bytes belong to nobody.
      {"fixed 4", true, 4, 4, 60, {"abcd"}},
      // Collected across the gap until the length is reached.
      {"fixed 6 in pieces", true, 6, 3, 30, {"abcdef"}},
      // Not fixed: everything within the 100 ms window of the request, in one delivery.
      {"window", false, 0, 4, 60, {"abcdef"}},
  };
  int port = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serialtest::TestDevice device;
    device.SetFrameSize(1);  // requests are cut by length, not by silence
    device.SetReply([](const Bytes&) { return B("abcdef"); });
    device.SetSplitReply(c.split, Ms(c.gapMs));
    SetComPath(port, device.Path());
    ListenerConfig config = Poll(port, "?", 60000);  // one request in this test
    config.fixedLength = c.fixed;
    config.replyLength = c.length;
    RecordingListener listener(config);
    RemoveAllAtExit cleanup;
    ASSERT_EQ(LHAddListener(&listener), 1);
    ASSERT_TRUE(listener.WaitFor(1));
    std::this_thread::sleep_for(Ms(200));  // late bytes would have come by now
    LHRemoveListener(&listener);
    EXPECT_EQ(listener.Texts(), c.expected);
    EXPECT_EQ(device.RequestCount(), 1u);
    ++port;
  }
}

TEST_F(LinkhubSerialTest, PushedBurstsAreDeliveredOnceTogetherToEveryListener) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(5, device.Path());
  RecordingListener a(Push(5));
  RecordingListener b(Push(5));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  EXPECT_EQ(LHGetListenerCount(), 1);

  ASSERT_TRUE(device.SendPieces({B("one "), B("two "), B("three")}, Ms(5)));
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  std::this_thread::sleep_for(Ms(150));
  ASSERT_TRUE(device.Send(B("four")));
  ASSERT_TRUE(a.WaitFor(2));
  ASSERT_TRUE(b.WaitFor(2));
  const std::vector<std::string> expected{"one two three", "four"};
  EXPECT_EQ(a.Texts(), expected);
  EXPECT_EQ(b.Texts(), expected);
  EXPECT_TRUE(device.Requests().empty());  // push mode sends nothing
}

// Sends `count` single bytes `gap` apart from a thread of its own.
class Stream {
 public:
  Stream(sim::PtyDevice& device, int count, Ms gap)
      : thread_([&device, count, gap] {
          for (int i = 0; i < count; ++i) {
            device.Send(B("~"));
            std::this_thread::sleep_for(gap);
          }
        }) {}
  ~Stream() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(LinkhubSerialTest, AStreamOfStrayBytesDoesNotHoldOffThePolls) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(8, device.Path());
  RecordingListener listener(Poll(8, "P?", 200));
  RemoveAllAtExit cleanup;
  {
    // Bytes every 20 ms, for a second: the reply window and the wait for the next due time are
    // deadlines that arriving bytes do not push back.
    Stream stray(device, 50, Ms(20));
    ASSERT_EQ(LHAddListener(&listener), 1);
    EXPECT_TRUE(device.WaitForRequests(3, Ms(5000)));
  }
  LHRemoveListener(&listener);
  for (const Bytes& request : device.Requests()) EXPECT_EQ(S(request), "P?");
}

TEST_F(LinkhubSerialTest, AnUnbrokenPushStreamIsDeliveredInPartsWithoutLoss) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(10, device.Path());
  RecordingListener listener(Push(10));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&listener), 1);
  { Stream stream(device, 60, Ms(20)); }  // 1.2 s without a 50 ms pause
  ASSERT_TRUE(WaitUntil([&] {
    std::size_t total = 0;
    for (const std::string& text : listener.Texts()) total += text.size();
    return total == 60;
  }));
  // Delivered at the latest half a second after a part began, not only once the stream ends.
  EXPECT_GE(listener.Count(), 2u);
  for (const std::string& text : listener.Texts()) EXPECT_EQ(text, std::string(text.size(), '~'));
}

TEST_F(LinkhubSerialTest, RemovingTheListenerWhoseReplyIsAwaitedDropsTheReply) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  device.SetReplyDelay(Ms(50));
  SetComPath(6, device.Path());
  RecordingListener a(Poll(6, "A?", 60000));
  RecordingListener b(Poll(6, "B?", 60000));
  RemoveAllAtExit cleanup;
  ASSERT_EQ(LHAddListener(&a), 1);
  ASSERT_EQ(LHAddListener(&b), 1);
  ASSERT_TRUE(device.WaitForRequests(1, Ms(5000)));
  LHRemoveListener(&a);  // its reply is under way
  ASSERT_TRUE(b.WaitFor(1));
  std::this_thread::sleep_for(Ms(100));
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(b.Texts(), std::vector<std::string>{"re:B?"});
}

TEST_F(LinkhubSerialTest, CallsFromInsideOnReceiveAreRefused) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(7, device.Path());
  RecordingListener other(Poll(7, "O?"));
  RecordingListener listener(Poll(7, "L?", 50));
  RemoveAllAtExit cleanup;
  std::atomic<int> added{-1}, count{-1};
  listener.SetHook([&] {
    added.store(LHAddListener(&other));
    count.store(LHGetListenerCount());
    LHRemoveListener(&listener);
    LHRemoveAllListener();
  });
  ASSERT_EQ(LHAddListener(&listener), 1);
  ASSERT_TRUE(listener.WaitFor(2));
  EXPECT_EQ(added.load(), 0);
  EXPECT_EQ(count.load(), 0);
  EXPECT_EQ(LHGetListenerCount(), 1);  // still served
  listener.SetHook(nullptr);
  LHRemoveListener(&listener);
  EXPECT_EQ(LHGetListenerCount(), 0);
  EXPECT_EQ(other.Count(), 0u);
}

TEST_F(LinkhubSerialTest, PortsThatCannotBeOpenedAreReportedWithTheirNumber) {
  serialtest::TestDevice device;
  device.SetFrameSize(2);  // requests are cut by length, not by silence
  SetComPath(12, device.Path());
  SetComPath(13, "/nonexistent/tty");
  CSerial holder;  // another opener holds COM12
  ASSERT_EQ(holder.Open(12, false), 0L);

  struct Case {
    int port;
    const char* message;
  };
  for (const Case& c : {Case{12, "打开串口: 12 失败,串口被占用!\n"}, Case{13, "打开串口: 13 失败,串口无效!\n"}}) {
    RecordingListener listener(Poll(c.port, "?"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(LHAddListener(&listener), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(LHGetListenerCount(), 0);
  }
  // A rate the port refuses.
  holder.Close();
  ListenerConfig config = Poll(12, "?");
  config.baud = 0;
  RecordingListener zero(config);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LHAddListener(&zero), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "打开串口失败,未知错误！\n");
}

}  // namespace
