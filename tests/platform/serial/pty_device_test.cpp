// The pseudo-terminal device simulator base: requests cut by silence or by length, replies
// delayed, withheld or split, and bytes sent on the device's own account.

#include "platform/serial/serial_errors.h"
#include "platform/serial/serial_wnd.h"
#include "tests/platform/serial/test_device.h"

#include <gtest/gtest.h>

namespace se = platform::serial_error;
using namespace serialtest;
using std::chrono::milliseconds;

namespace {

// Opens a port on the simulated device. The port number must be resolved to the device before Open
// looks it up, and TearDown resets the resolver so that later tests do not inherit the mapping.
class PtyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.Resolve(kPort);
    ASSERT_EQ(port_.Open(kPort, 9600, 10240, 10240), se::kSuccess);
  }
  void TearDown() override { sim::ResetResolver(); }

  // Purges first, so that leftovers of an earlier exchange are not read as the answer to this
  // request. The write time-out grows with the length: "first" gets 2 * 5 + 100 = 110.
  void Send(const std::string& request) {
    ASSERT_EQ(port_.Purge(), se::kSuccess);
    ASSERT_EQ(port_.Write(request.data(), request.size(), nullptr, 2 * request.size() + 100), se::kSuccess);
  }

  // Declared before port_ and so destroyed after it: the device outlives the open port.
  TestDevice device_;
  CSerial port_;
};

TEST(PtyDeviceHex, HexTextAndBytes) {
  EXPECT_EQ(sim::FromHex("05 03 00 00 00 7C 45 AF"), (sim::Bytes{0x05, 0x03, 0x00, 0x00, 0x00, 0x7C, 0x45, 0xAF}));
  // Blanks are optional and either case is read, while ToHex writes lower case with blanks, so
  // text may change in a round trip.
  EXPECT_EQ(sim::FromHex("0a0B"), (sim::Bytes{0x0A, 0x0B}));
  EXPECT_EQ(sim::ToHex({0x05, 0xAF, 0x00}), "05 af 00");
  EXPECT_EQ(sim::ToHex({}), "");
}

TEST_F(PtyDeviceTest, RequestsEndAtASilenceAndAreAnswered) {
  Send("first");
  ASSERT_TRUE(device_.WaitForRequests(1, std::chrono::seconds(5)));
  // The device's default reply is "re:" and the request, here 3 + 5 = 8 bytes.
  EXPECT_EQ(ReadExactly(port_, 8), "re:first");
  Send("second");
  EXPECT_EQ(ReadExactly(port_, 9), "re:second");
  ASSERT_EQ(device_.RequestCount(), 2u);
  EXPECT_EQ(S(device_.Requests()[0]), "first");
  EXPECT_EQ(S(device_.Requests()[1]), "second");
  EXPECT_EQ(device_.PendingBytes(), 0u);
}

TEST_F(PtyDeviceTest, RequestsOfAKnownLengthAreCutByLength) {
  device_.SetFrameSize(4);
  device_.SetReply([](const sim::Bytes& request) { return sim::Bytes(request.rbegin(), request.rend()); });
  Send("abcdefgh12");  // two whole requests and the start of a third
  // "abcd" and "efgh" are each reversed on their own; "12" is too short for a frame and stays
  // pending.
  EXPECT_EQ(ReadExactly(port_, 8), "dcbahgfe");
  ASSERT_TRUE(device_.WaitForRequests(2, std::chrono::seconds(5)));
  EXPECT_EQ(device_.PendingBytes(), 2u);
  ASSERT_EQ(port_.Write("34", nullptr, 100), se::kSuccess);
  // "34" completes the pending "12" to the frame "1234".
  EXPECT_EQ(ReadExactly(port_, 4), "4321");
  EXPECT_EQ(device_.RequestCount(), 3u);
}

TEST_F(PtyDeviceTest, ASilentDeviceRecordsButDoesNotAnswer) {
  device_.SetSilent(true);
  Send("anyone?");
  ASSERT_TRUE(device_.WaitForRequests(1, std::chrono::seconds(5)));
  // In blocking mode the read waits for bytes until its time-out, here 10 * 10 + 100 = 200. The
  // mode stays set for the second read below.
  ASSERT_EQ(port_.SetupReadTimeouts(CSerial::kReadTimeoutBlocking), se::kSuccess);
  char buffer[16];
  unsigned long got = 0;
  EXPECT_EQ(port_.Read(buffer, 10, &got, 10 * 10 + 100), se::kTimeout);
  EXPECT_EQ(got, 0u);

  device_.SetSilent(false);
  device_.SetReply([](const sim::Bytes&) { return sim::Bytes(); });  // an empty reply sends nothing either
  Send("still?");
  ASSERT_TRUE(device_.WaitForRequests(2, std::chrono::seconds(5)));
  EXPECT_EQ(port_.Read(buffer, 10, &got, 50), se::kTimeout);
  EXPECT_EQ(got, 0u);
}

TEST_F(PtyDeviceTest, ADelayedReplyComesAfterTheRequest) {
  device_.SetReplyDelay(milliseconds(150));
  Send("late");
  ASSERT_TRUE(device_.WaitForRequests(1, std::chrono::seconds(5)));
  // The request is recorded before the reply goes out, so the 150 ms delay leaves time to see an
  // empty input queue. A much shorter delay would make this check a race.
  EXPECT_EQ(InputCount(port_), 0u);  // the reply is still being held back
  EXPECT_EQ(ReadExactly(port_, 7), "re:late");
}

TEST_F(PtyDeviceTest, ASplitReplyComesInTwoPieces) {
  device_.SetSplitReply(2, milliseconds(300));
  Send("split");
  ASSERT_TRUE(WaitUntil([&] { return InputCount(port_) >= 2; }));
  // The first piece is "re"; this exact count holds only within the 300 ms before ":split"
  // follows.
  EXPECT_EQ(InputCount(port_), 2u);
  EXPECT_EQ(ReadExactly(port_, 8), "re:split");
}

TEST_F(PtyDeviceTest, TheDeviceSendsOnItsOwn) {
  ASSERT_TRUE(device_.SendPieces({B("push "), B("in "), B("pieces")}, milliseconds(2)));
  EXPECT_EQ(ReadExactly(port_, 14), "push in pieces");
  // Bytes the device sends on its own are not counted as requests.
  EXPECT_EQ(device_.RequestCount(), 0u);
}

TEST(PtyDeviceResolve, SeveralDevicesOnSeveralPorts) {
  TestDevice a;
  TestDevice b;
  sim::ResolvePorts({{3, a.Path()}, {4, b.Path()}});
  b.SetReply([](const sim::Bytes&) { return B("from b"); });
  CSerial portA;
  CSerial portB;
  ASSERT_EQ(portA.Open(3, 9600, 10240, 10240), se::kSuccess);
  ASSERT_EQ(portB.Open(4, 9600, 10240, 10240), se::kSuccess);
  // Port 5 is not mapped, yet an open object reports kAlreadyInitialized: that check comes before
  // the lookup. A fresh object gets as far as the lookup and reports kFileNotFound.
  EXPECT_EQ(portA.Open(5, false), se::kAlreadyInitialized);
  CSerial other;
  EXPECT_EQ(other.Open(5, false), se::kFileNotFound);
  ASSERT_EQ(portA.Write("x", nullptr, 100), se::kSuccess);
  ASSERT_EQ(portB.Write("y", nullptr, 100), se::kSuccess);
  // Both requests are out before either reply is read, so an answer on the wrong port would show
  // here.
  EXPECT_EQ(ReadExactly(portA, 4), "re:x");
  EXPECT_EQ(ReadExactly(portB, 6), "from b");
  // This test has no fixture to reset the resolver for it.
  sim::ResetResolver();
}

}  // namespace
