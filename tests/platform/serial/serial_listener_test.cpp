// CSerialEx and CSerialWnd: the listener thread, burst notifications by callback, window and
// thread message, the event character, and waits that closing the port or stopping the listener
// cut short.

#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_message.h"
#include "platform/serial/serial_wnd.h"
#include "tests/platform/serial/test_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace se = platform::serial_error;
using namespace serialtest;
using std::chrono::milliseconds;

namespace {

constexpr unsigned kSilenceMs = 40;
constexpr unsigned kCommDataArrived = 1524;
constexpr unsigned kWindowMessage = 1075;

// Records the callbacks of a port.
struct CallbackLog {
  struct Call {
    unsigned short port;
    unsigned long event;
    unsigned long error;
  };

  static void Record(unsigned short port, unsigned long event, unsigned long error, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.push_back({port, event, error});
    log->changed.notify_all();
  }

  bool WaitFor(std::size_t count, milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return calls.size() >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
};

class SerialWndTest : public ::testing::Test {
 protected:
  void SetUp() override { device_.Resolve(kPort); }
  void TearDown() override { sim::ResetResolver(); }

  // Opens `port` as the push drivers do and routes its reports to the log and the queues.
  void OpenListening(CSerialWnd& port) {
    ASSERT_EQ(port.Open(kPort, 10240ul, 10240ul), se::kSuccess);
    ASSERT_EQ(port.Setup(9600, 8, 0, 0), se::kSuccess);
    port.SetBurstSilence(kSilenceMs);
    port.SetCallback(&CallbackLog::Record, &log_, true);
    port.SetThreadMessage(&thread_, kCommDataArrived, 0, true);
    port.SetWndMessage(&window_, kWindowMessage, 77, true);
  }

  // True when no further message arrives within a few burst silences.
  bool NoMoreMessages() {
    platform::SerialMessage message;
    return !thread_.Wait(&message, milliseconds(4 * kSilenceMs));
  }

  TestDevice device_;
  CallbackLog log_;
  platform::SerialMessageQueue thread_;
  platform::SerialMessageQueue window_;
};

TEST_F(SerialWndTest, ABurstIsAnnouncedOnceOnEveryEnabledChannel) {
  CSerialWnd port;
  OpenListening(port);
  ASSERT_TRUE(device_.SendPieces({B("ab"), B("cd"), B("ef")}, milliseconds(3)));

  platform::SerialMessage message;
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(message.message, kCommDataArrived);
  EXPECT_EQ(message.wParam, CSerial::kEventRecv);  // the event low, the line errors (none) high
  EXPECT_EQ(message.lParam, 0);
  ASSERT_TRUE(window_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(message.message, kWindowMessage);
  EXPECT_EQ(message.wParam, CSerial::kEventRecv);
  EXPECT_EQ(message.lParam, 77);
  ASSERT_TRUE(log_.WaitFor(1));
  const auto call = log_.Calls().front();
  EXPECT_EQ(call.port, kPort);
  EXPECT_EQ(call.event, CSerial::kEventRecv);
  EXPECT_EQ(call.error, 0u);

  // Everything is waiting when the announcement comes.
  EXPECT_EQ(InputCount(port), 6u);
  EXPECT_EQ(ReadExactly(port, 6), "abcdef");
  EXPECT_TRUE(NoMoreMessages());
  EXPECT_EQ(log_.Calls().size(), 1u);
  EXPECT_EQ(window_.Size(), 0u);

  // The next burst is announced again.
  ASSERT_TRUE(device_.Send(B("gh")));
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(ReadExactly(port, 2), "gh");
  EXPECT_TRUE(NoMoreMessages());
  EXPECT_EQ(log_.Calls().size(), 2u);
}

TEST_F(SerialWndTest, ASplitReplyIsTwoBursts) {
  CSerialWnd port;
  OpenListening(port);
  device_.SetSplitReply(3, milliseconds(8 * kSilenceMs));
  ASSERT_EQ(port.Write("hello", nullptr, 200), se::kSuccess);

  platform::SerialMessage message;
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(InputCount(port), 3u);
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(ReadExactly(port, 8), "re:hello");
  EXPECT_TRUE(NoMoreMessages());
}

TEST_F(SerialWndTest, DisabledChannelsAndMaskedEventsReportNothing) {
  CSerialWnd port;
  OpenListening(port);
  port.SetThreadMessage(&thread_, kCommDataArrived, 0, false);
  port.SetWndMessage(nullptr, kWindowMessage, 0, true);  // enabled without a window: nothing to post to
  ASSERT_TRUE(device_.Send(B("one")));
  ASSERT_TRUE(log_.WaitFor(1));
  EXPECT_EQ(thread_.Size(), 0u);
  EXPECT_EQ(window_.Size(), 0u);
  EXPECT_EQ(ReadExactly(port, 3), "one");

  // Without kEventRecv in the mask, bytes still arrive but are not announced.
  ASSERT_EQ(port.SetMask(CSerial::kEventError), se::kSuccess);
  port.SetThreadMessage(&thread_, kCommDataArrived, 0, true);
  ASSERT_TRUE(device_.Send(B("two")));
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == 3; }));
  EXPECT_TRUE(NoMoreMessages());
  EXPECT_EQ(log_.Calls().size(), 1u);
  EXPECT_EQ(ReadExactly(port, 3), "two");

  // A disabled callback is not called; messages still go out.
  ASSERT_EQ(port.SetMask(CSerial::kEventRecv), se::kSuccess);
  port.SetCallback(&CallbackLog::Record, &log_, false);
  ASSERT_TRUE(device_.Send(B("three")));
  platform::SerialMessage message;
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  EXPECT_EQ(log_.Calls().size(), 1u);
}

TEST_F(SerialWndTest, TheEventCharacterIsFoundInTheBurst) {
  CSerialWnd port;
  OpenListening(port);
  ASSERT_EQ(port.SetEventChar('\n', true), se::kSuccess);
  EXPECT_EQ(port.GetEventMask(), 0xC3u);

  struct Case {
    unsigned long mask;
    const char* bytes;
    unsigned long event;  // 0: not announced
  };
  const Case cases[] = {
      {0xC3, "T=21.5\r\n", CSerial::kEventRecv | CSerial::kEventRcvEv},
      {0xC3, "T=21.5", CSerial::kEventRecv},
      {CSerial::kEventRcvEv, "H=40", 0},
      {CSerial::kEventRcvEv, "H=40\n", CSerial::kEventRcvEv},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(port.SetMask(c.mask), se::kSuccess);
    const std::string bytes = c.bytes;
    ASSERT_TRUE(device_.Send(B(bytes)));
    platform::SerialMessage message;
    if (c.event != 0) {
      ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5))) << c.bytes;
      EXPECT_EQ(message.wParam, c.event) << c.bytes;
    } else {
      ASSERT_TRUE(WaitUntil([&] { return InputCount(port) == bytes.size(); }));
      EXPECT_TRUE(NoMoreMessages()) << c.bytes;
    }
    EXPECT_EQ(ReadExactly(port, bytes.size()), bytes);
  }
}

TEST_F(SerialWndTest, AFullInputQueueLosesTheNewestBytesAndReportsIt) {
  CSerialWnd port;
  OpenListening(port);
  sim::Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  ASSERT_TRUE(device_.Send(data));

  // The overflow is reported with the burst it happened in: event received bytes and line error,
  // line error "input queue full" in the high half.
  platform::SerialMessage message;
  bool reported = false;
  while (!reported && thread_.Wait(&message, std::chrono::seconds(5))) {
    reported = (message.wParam & CSerial::kEventError) != 0;
  }
  ASSERT_TRUE(reported);
  EXPECT_EQ(message.wParam & 0xFFFFu, CSerial::kEventRecv | CSerial::kEventError);
  EXPECT_EQ(message.wParam >> 16, CSerial::kLineErrorRxOver);
  const std::size_t kept = 64 * 1024;
  EXPECT_EQ(InputCount(port), kept);
  std::vector<std::uint8_t> buffer(data.size());
  unsigned long got = 0;
  EXPECT_EQ(port.Read(buffer.data(), buffer.size(), &got, 100), se::kSuccess);
  ASSERT_EQ(got, kept);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kept, data.begin()));  // the oldest bytes are kept
}

TEST_F(SerialWndTest, TheLinkhubFormOpensWithItsLineSettings) {
  CSerialWnd port;
  EXPECT_EQ(port.GetPort(), CSerialWnd::kNoPort);
  ASSERT_EQ(port.Open(kPort, 14400ul, 8, CSerial::kParityNone, CSerial::kStopOne), se::kSuccess);
  EXPECT_EQ(port.GetPort(), kPort);
  EXPECT_TRUE(port.IsListening());
  EXPECT_EQ(port.GetBaudrate(), 14400);
  EXPECT_EQ(port.Open(kPort, 9600ul, 8, 0, 0), se::kAlreadyInitialized);
  EXPECT_EQ(port.GetBaudrate(), 14400);
  EXPECT_EQ(port.GetPort(), kPort);
  EXPECT_EQ(port.SetMask(CSerial::kEventRecv), se::kSuccess);
  port.Close();
  EXPECT_EQ(port.GetPort(), CSerialWnd::kNoPort);
  EXPECT_FALSE(port.IsListening());

  // A set-up the port refuses closes it again and leaves it free.
  EXPECT_EQ(port.Open(kPort, 9600ul, 9, 0, 0), se::kInvalidParameter);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetPort(), CSerialWnd::kNoPort);
  EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
}

// A CSerialEx that counts its events.
class CountingPort : public CSerialEx {
 public:
  std::atomic<int> events{0};

 protected:
  void OnEvent(unsigned long, unsigned long) override { ++events; }
};

TEST_F(SerialWndTest, WaitEventWithoutAListener) {
  CountingPort port;
  ASSERT_EQ(port.Open(kPort, false), se::kSuccess);
  EXPECT_TRUE(port.IsOverlapped());
  EXPECT_FALSE(port.IsListening());
  EXPECT_EQ(port.WaitEvent(10), se::kTimeout);
  ASSERT_TRUE(device_.Send(B("z")));
  EXPECT_EQ(port.WaitEvent(5000), se::kSuccess);
  EXPECT_EQ(port.GetEventType(), CSerial::kEventRecv);
  EXPECT_EQ(port.GetEventType(), 0u);  // reading the event word clears it

  // While a listener waits for the port's events, nobody else may.
  ASSERT_EQ(port.StartListener(), se::kSuccess);
  EXPECT_EQ(port.StartListener(), se::kSuccess);  // already running
  EXPECT_EQ(port.WaitEvent(10), se::kInvalidParameter);
  EXPECT_EQ(ReadExactly(port, 1), "z");
  ASSERT_TRUE(device_.Send(B("y")));
  ASSERT_TRUE(WaitUntil([&] { return port.events.load() == 1; }));
  EXPECT_EQ(port.StopListener(CSerial::kInfinite), se::kSuccess);
  EXPECT_FALSE(port.IsListening());
  EXPECT_EQ(ReadExactly(port, 1), "y");  // what the listener took is still read after it stopped
}

// Every kind of wait ends when another thread closes the port.
TEST_F(SerialWndTest, ClosingThePortEndsEveryWaitOnIt) {
  enum Kind { kDirectRead, kListenedRead, kWaitEvent, kWrite };
  for (Kind kind : {kDirectRead, kListenedRead, kWaitEvent, kWrite}) {
    if (kind == kWrite) device_.Stop();  // the far side no longer reads: the line fills up
    CSerialWnd port;
    ASSERT_EQ(kind == kListenedRead ? port.Open(kPort, 10240ul, 10240ul) : port.CSerial::Open(kPort, true),
              se::kSuccess);
    ASSERT_EQ(port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking), se::kSuccess);
    std::promise<void> started;
    auto waiting = std::async(std::launch::async, [&] {
      started.set_value();
      char buffer[16];
      unsigned long count = 0;
      static const std::string kBlock(1 << 20, 'w');
      switch (kind) {
        case kWaitEvent:
          return port.WaitEvent(CSerial::kInfinite);
        case kWrite:
          return port.Write(kBlock.data(), kBlock.size(), &count, CSerial::kInfinite);
        default:
          return port.Read(buffer, sizeof buffer, &count, CSerial::kInfinite);
      }
    });
    started.get_future().wait();
    std::this_thread::sleep_for(milliseconds(30));  // let it block
    EXPECT_EQ(port.Close(), se::kSuccess) << kind;
    const long rc = waiting.get();
    // Normally it was waiting (995); on a very slow machine it may not have started yet (6).
    EXPECT_TRUE(rc == se::kOperationAborted || rc == se::kInvalidHandle) << kind << ": " << rc;
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST_F(SerialWndTest, ACallbackMayCloseThePort) {
  struct Context {
    CSerialWnd port;
    std::atomic<int> calls{0};
  } context;
  ASSERT_EQ(context.port.Open(kPort, 10240ul, 10240ul), se::kSuccess);
  context.port.SetCallback(
      [](unsigned short, unsigned long, unsigned long, void* user) {
        auto* c = static_cast<Context*>(user);
        c->port.Close();
        ++c->calls;
      },
      &context, true);
  ASSERT_TRUE(device_.Send(B("bye")));
  ASSERT_TRUE(WaitUntil([&] { return context.calls.load() == 1; }));
  EXPECT_FALSE(context.port.IsOpen());
  EXPECT_FALSE(context.port.IsListening());
  EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
  // The object can open the port again and listens anew.
  ASSERT_TRUE(WaitUntil([&] { return context.port.Open(kPort, 10240ul, 10240ul) == se::kSuccess; }));
  EXPECT_TRUE(context.port.IsListening());
}

TEST_F(SerialWndTest, StoppingTheListenerIsBoundedWhileACallbackIsBusy) {
  struct Context {
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> calls{0};
  } context;
  std::promise<void> release;
  context.release = release.get_future().share();

  CSerialWnd port;
  ASSERT_EQ(port.Open(kPort, 10240ul, 10240ul), se::kSuccess);
  port.SetBurstSilence(kSilenceMs);
  port.SetCallback(
      [](unsigned short, unsigned long, unsigned long, void* user) {
        auto* c = static_cast<Context*>(user);
        if (c->calls++ == 0) {
          c->entered.set_value();
          c->release.wait();
        }
      },
      &context, true);
  ASSERT_TRUE(device_.Send(B("slow")));
  context.entered.get_future().wait();

  EXPECT_EQ(port.StopListener(20), se::kTimeout);
  EXPECT_FALSE(port.IsListening());
  EXPECT_EQ(port.StartListener(), se::kBusy);  // the old listener has not ended yet
  release.set_value();
  EXPECT_EQ(port.StopListener(CSerial::kInfinite), se::kSuccess);
  EXPECT_EQ(context.calls.load(), 1);

  // A new listener reports again.
  ASSERT_EQ(port.StartListener(), se::kSuccess);
  ASSERT_TRUE(device_.Send(B("again")));
  ASSERT_TRUE(WaitUntil([&] { return context.calls.load() == 2; }));
  EXPECT_EQ(ReadExactly(port, 9), "slowagain");
}

TEST_F(SerialWndTest, AHangUpEndsTheListenerAndReadsReportIt) {
  CSerialWnd port;
  OpenListening(port);
  ASSERT_TRUE(device_.Send(B("last")));
  platform::SerialMessage message;
  ASSERT_TRUE(thread_.Wait(&message, std::chrono::seconds(5)));
  device_.HangUp();
  ASSERT_TRUE(WaitUntil([&] { return !port.IsListening(); }));

  // What arrived before is still read; then the reads fail instead of waiting.
  char buffer[16];
  unsigned long got = 0;
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, 100), se::kSuccess);
  EXPECT_EQ(std::string(buffer, got), "last");
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, 100), se::kDeviceNotConnected);
  ASSERT_EQ(port.SetupReadTimeouts(CSerial::kReadTimeoutBlocking), se::kSuccess);
  EXPECT_EQ(port.Read(buffer, sizeof buffer, &got, CSerial::kInfinite), se::kDeviceNotConnected);
  EXPECT_EQ(port.Close(), se::kSuccess);
}

TEST_F(SerialWndTest, DestroyingAListeningPortWhileBytesArriveIsClean) {
  for (int round = 0; round < 5; ++round) {
    CallbackLog log;
    {
      CSerialWnd port;
      ASSERT_EQ(port.Open(kPort, 0ul, 0ul), se::kSuccess);  // 0: the default queue sizes
      port.SetBurstSilence(1);
      port.SetCallback(&CallbackLog::Record, &log, true);
      ASSERT_TRUE(device_.Send(B("tick")));
      ASSERT_TRUE(log.WaitFor(1));
      ASSERT_TRUE(device_.Send(sim::Bytes(1000, 0x11)));
    }
    EXPECT_EQ(CSerial::CheckPort(kPort), CSerial::kPortAvailable);
  }
}

}  // namespace
