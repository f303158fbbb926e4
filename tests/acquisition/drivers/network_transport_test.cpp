// The network transports over loopback TCP: the QX310 request and reply rules byte for byte, and
// the QX310 and the QX530_G relay against their simulators: readings, a reply split in two
// segments, a silent device, a wrong unit identifier, a refused connection, a relay restart and
// the "Exit" of a stop. The waits are shortened; time bounds are generous.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/net_devices.h"
#include "tests/sim/polled_devices.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using drivertest::Info;
using drivertest::PumpUntil;
using drivertest::Receiver;
using sim::Bytes;
using sim::FromHex;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kLoopback = QStringLiteral("127.0.0.1");

DPollRequest Request(int address, int first, int count) {
  DPollRequest r;
  r.address = static_cast<uint16_t>(address);
  r.firstChannel = static_cast<uint16_t>(first);
  r.count = static_cast<uint16_t>(count);
  r.deviceId = QString::number(address);
  return r;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NetworkTransportTest : public drivertest::DriverTest {};

TEST_F(NetworkTransportTest, GoldenBytes) {
  const auto request = CDriveNetworkReqQX310::MakeRequest(Request(5, 0, 31));
  EXPECT_EQ(Bytes(request.begin(), request.end()), FromHex("05 00 00 00 00 06 01 03 00 00 00 7C"));
  CDriveNetworkPstQX530_G relay;
  EXPECT_EQ(relay.LogOnText(), QByteArray("Start:"));
  QObject view;
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), &view, 1, 3));
  relay.AddDevice(Info(QStringLiteral("B"), QStringLiteral("2"), &view, 1, 3));
  relay.AddDevice(Info(QStringLiteral("B"), QStringLiteral("1"), &view, 1, 3));
  EXPECT_EQ(relay.LogOnText(), QByteArray("Start:1\r\n2\r\n"));
}

TEST_F(NetworkTransportTest, QX310Replies) {
  // A reply of n channels: the 6-byte prefix and the header at byte 6, or the header at byte 0.
  auto body = [](int unit, int n, float base) {
    Bytes b = {static_cast<uint8_t>(unit), 3, static_cast<uint8_t>(8 * n)};
    for (int i = 0; i < n; ++i) {
      sim::AppendFloat(&b, base + static_cast<float>(i));
      sim::AppendFloat(&b, -base);
    }
    return b;
  };
  auto withPrefix = [&](int unit, int n, float base) {
    Bytes b = {5, 0, 0, 0, 0, static_cast<uint8_t>(3 + 8 * n)};
    const Bytes rest = body(unit, n, base);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  auto withTail = [&](int n, std::size_t extra) {
    Bytes b = body(5, n, 1.5f);
    b.resize(b.size() + extra, 0xEE);
    return b;
  };
  const Bytes nan = [&] {
    Bytes b = withPrefix(5, 2, 1.5f);
    Bytes f;
    sim::AppendFloat(&f, std::numeric_limits<float>::quiet_NaN());
    std::copy(f.begin(), f.end(), b.begin() + 9);  // channel 3, value 1
    return b;
  }();
  struct Case {
    const char* name;
    Bytes reply;
    bool accepted;
  };
  const DPollRequest request = Request(5, 2, 2);  // channels 3 and 4
  for (const Case& c : std::vector<Case>{
           {"prefix, 8n + 9 bytes", withPrefix(5, 2, 1.5f), true},
           {"prefix with unit identifier 1", withPrefix(1, 2, 1.5f), false},
           {"no prefix, 8n + 5 bytes, no CRC examined", withTail(2, 2), true},
           {"no prefix, 16n + 3 bytes", withTail(2, 16), true},
           {"a byte short", [&] { Bytes b = withPrefix(5, 2, 1.5f); b.pop_back(); return b; }(), false},
           {"function 4", [&] { Bytes b = withPrefix(5, 2, 1.5f); b[7] = 4; return b; }(), false},
           {"a value that is no number", nan, false},
       }) {
    SCOPED_TRACE(c.name);
    CDriveNetworkReqQX310 transport;
    Receiver view;
    transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 128));
    EXPECT_EQ(transport.ParseResponse(c.reply.data(), c.reply.size(), request), c.accepted);
    QCoreApplication::sendPostedEvents();
    if (!c.accepted) {
      EXPECT_TRUE(view.readings.empty());
      continue;
    }
    ASSERT_EQ(view.readings.size(), 2u);
    EXPECT_EQ(view.readings[0].key, QStringLiteral("015"));
    EXPECT_EQ(view.readings[0].channel, 3);
    EXPECT_FLOAT_EQ(view.readings[0].value1, 1.5f);
    EXPECT_EQ(view.readings[1].channel, 4);
    EXPECT_FLOAT_EQ(view.readings[1].value1, 2.5f);
    EXPECT_FLOAT_EQ(view.readings[1].value2, -1.5f);
    DValuePair value;
    EXPECT_TRUE(transport.GetValue(QStringLiteral("5"), 4, value));
    EXPECT_FLOAT_EQ(value.value1, 2.5f);
  }
}

TEST_F(NetworkTransportTest, QX310IsPolledOverTcpAndASplitReplyIsJoined) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetChannel(5, 1, 21.5f, 55.0f);
  device.SetChannel(5, 40, -3.0f, 1.0f);
  device.SetMode(sim::QX310TcpDevice::Mode::kSplit);
  CDriveQX310 drive;
  drive.GetNetworkTransport().SetResponseWait(300);
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 40));
  ASSERT_TRUE(drive.StartNetwork(kLoopback, device.Port(), 1));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("015")).size() >= 40; }));
  DValuePair value;
  ASSERT_TRUE(drive.GetValue(QStringLiteral("5"), 40, value));
  EXPECT_FLOAT_EQ(value.value1, -3.0f);
  EXPECT_EQ(device.Connections(), 1);  // every reply was accepted: one connection serves them all
  const auto requests = device.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], FromHex("05 00 00 00 00 06 01 03 00 00 00 7C"));
  EXPECT_EQ(requests[1], FromHex("05 00 00 00 00 06 01 03 00 7C 00 24"));
  drive.Stop();
  EXPECT_FALSE(drive.GetValue(QStringLiteral("5"), 1, value));  // records cleared
}

TEST_F(NetworkTransportTest, AWrongUnitIdentifierIsRejectedAndTheNextRequestUsesANewConnection) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetMode(sim::QX310TcpDevice::Mode::kWrongUnit);
  CDriveNetworkReqQX310 transport;
  transport.SetResponseWait(50);
  Receiver view;
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 3));
  ASSERT_TRUE(transport.StartNetwork(kLoopback, device.Port(), 0));
  ASSERT_TRUE(device.WaitForRequests(3, 10s));
  ASSERT_TRUE(device.WaitForConnections(3, 10s));
  transport.StopNetwork();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(view.readings.empty());
  EXPECT_TRUE(prompt->Texts().empty());
}

TEST_F(NetworkTransportTest, ASilentDeviceGivesNoReadingAndStopReturnsPromptly) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.AddDevice(6);
  device.SetMode(sim::QX310TcpDevice::Mode::kSilent);
  CDriveNetworkReqQX310 transport;  // the model's own reply wait
  Receiver view;
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 3));
  ASSERT_TRUE(transport.StartNetwork(kLoopback, device.Port(), 1));
  ASSERT_TRUE(device.WaitForRequests(1, 10s));
  const auto start = Clock::now();
  transport.StopNetwork();
  EXPECT_LT(Clock::now() - start, 2s);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(view.readings.empty());

  // One silent device leaves the other answering: it is asked again on a new connection.
  sim::QX310TcpDevice mixed;
  mixed.AddDevice(6);
  mixed.SetChannel(6, 1, 7.0f, 8.0f);
  CDriveNetworkReqQX310 both;
  both.SetResponseWait(50);
  both.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  both.AddDevice(Info(QStringLiteral("A"), QStringLiteral("6"), &view, 1, 1));
  ASSERT_TRUE(both.StartNetwork(kLoopback, mixed.Port(), 0));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("016")).size() >= 3; }));
  both.StopNetwork();
}

// A reply is complete when ParseResponse would accept it and its own length says it ends there.
TEST_F(NetworkTransportTest, QX310CompleteReplies) {
  const DPollRequest request = Request(5, 2, 2);
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  const Bytes frame = [] {
    const auto r = CDriveNetworkReqQX310::MakeRequest(Request(5, 2, 2));
    return Bytes(r.begin(), r.end());
  }();
  const Bytes prefixed = device.Reply(frame);  // 8n + 9 bytes
  ASSERT_EQ(prefixed.size(), 25u);
  const Bytes bare(prefixed.begin() + 6, prefixed.end());  // the header at byte 0
  const auto with = [](Bytes b, std::size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const auto tail = [](Bytes b, std::size_t extra) {
    b.resize(b.size() + extra, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes reply;
    bool complete;  // taken as soon as it has come
    bool accepted;  // by ParseResponse, when the wait ends
  };
  CDriveNetworkReqQX310 transport;
  for (const Case& c : std::vector<Case>{
           {"prefix, 8n + 9 bytes", prefixed, true, true},
           {"prefix whose length field says more", with(prefixed, 5, 20), false, true},
           {"prefix with unit identifier 1", with(prefixed, 6, 1), false, false},
           {"no prefix, 8n + 5 bytes", tail(bare, 2), true, true},
           {"no prefix, 8n + 5 bytes whose byte count says more", with(tail(bare, 2), 2, 32), false, true},
           {"no prefix, 16n + 3 bytes", tail(bare, 16), true, true},
           {"function 4", with(prefixed, 7, 4), false, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transport.IsCompleteReply(c.reply.data(), c.reply.size(), request), c.complete);
    // No shorter part of a reply is complete, but the start of 16n + 3 bytes whose byte count says
    // 8n: that is a whole reply of 8n + 5 bytes.
    for (std::size_t n = 1; n < c.reply.size(); ++n) {
      if (n == 8 * 2 + 5 && c.reply.size() == 16 * 2 + 3) continue;
      EXPECT_FALSE(transport.IsCompleteReply(c.reply.data(), n, request)) << n << " bytes";
    }
    EXPECT_EQ(transport.ParseResponse(c.reply.data(), c.reply.size(), request), c.accepted);
  }
}

// The model's own reply wait (4000 ms) no longer paces the recorder: 128 channels in five requests
// are read twice, a second apart, on one connection long before one reply wait has passed.
TEST_F(NetworkTransportTest, QX310RepliesAreTakenAsSoonAsTheyAreComplete) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  for (int c = 1; c <= 128; ++c) device.SetChannel(5, c, static_cast<float>(c), -1.0f);
  CDriveQX310 drive;
  ASSERT_EQ(drive.GetNetworkTransport().EffectiveResponseWait(), CDriveNetworkReqQX310::kResponseWaitMs);
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 128));
  const auto start = Clock::now();
  ASSERT_TRUE(drive.StartNetwork(kLoopback, device.Port(), 1));
  ASSERT_TRUE(device.WaitForRequests(10, 10s));
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(CDriveNetworkReqQX310::kResponseWaitMs));
  EXPECT_GE(took, 900ms);  // the second cycle waits for the sample interval
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("015")).size() >= 128; }));
  DValuePair value;
  ASSERT_TRUE(drive.GetValue(QStringLiteral("5"), 128, value));
  EXPECT_FLOAT_EQ(value.value1, 128.0f);
  EXPECT_EQ(device.Connections(), 1);
  const auto requests = device.Requests();
  EXPECT_EQ(requests[4], FromHex("05 00 00 00 00 06 01 03 01 F0 00 10"));  // channels 125-128
  drive.Stop();
}

// A silent recorder is still waited for the whole reply wait before it is asked again; bytes
// beyond a complete reply make the next request go out on a new connection, as a bad reply does.
TEST_F(NetworkTransportTest, TheReplyWaitBoundsASilentRecorderAndExtraBytesMeanANewConnection) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetChannel(5, 1, 4.5f, 5.5f);
  device.SetMode(sim::QX310TcpDevice::Mode::kSilent);
  CDriveNetworkReqQX310 transport;
  transport.SetResponseWait(300);
  Receiver view;
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  const auto start = Clock::now();
  ASSERT_TRUE(transport.StartNetwork(kLoopback, device.Port(), 0));
  ASSERT_TRUE(device.WaitForRequests(3, 10s));
  EXPECT_GE(Clock::now() - start, 600ms);  // two whole waits before the third request
  EXPECT_GE(device.Connections(), 2);
  transport.StopNetwork();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(view.readings.empty());

  sim::QX310TcpDevice trailing;
  trailing.AddDevice(5);
  trailing.SetChannel(5, 1, 4.5f, 5.5f);
  trailing.SetMode(sim::QX310TcpDevice::Mode::kTrailingByte);
  CDriveNetworkReqQX310 again;
  again.SetResponseWait(300);
  again.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  ASSERT_TRUE(again.StartNetwork(kLoopback, trailing.Port(), 0));
  ASSERT_TRUE(trailing.WaitForRequests(3, 10s));
  ASSERT_TRUE(trailing.WaitForConnections(3, 10s));
  again.StopNetwork();
  QCoreApplication::sendPostedEvents();
  ASSERT_FALSE(view.Of(QStringLiteral("015")).empty());
  EXPECT_FLOAT_EQ(view.Of(QStringLiteral("015")).front().value1, 4.5f);
}

TEST_F(NetworkTransportTest, ARefusedConnectionIsToldOnceAndRetriedQuietly) {
  std::uint16_t port = 0;
  {
    sim::RelayServer closed;  // a port that nobody listens on any more
    port = closed.Port();
  }
  CDriveQX530_G relay;
  relay.GetNetworkTransport().SetRetryWait(200);
  QObject view;
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("G1"), &view, 1, 3));
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  ASSERT_TRUE(relay.StartNetwork(kLoopback, port, 1));
  std::this_thread::sleep_for(1s);
  const int attempts = relay.GetNetworkTransport().GetConnectAttempts();
  relay.Stop();
  const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, static_cast<int>(elapsedMs / 200) + 1);
  EXPECT_LT(CpuSeconds() - cpu, 0.3);
  ASSERT_EQ(prompt->Texts().size(), 1u);
  EXPECT_EQ(prompt->Texts()[0], QStringLiteral("连接QX530_G服务器失败!"));
  EXPECT_EQ(prompt->Captions()[0], QStringLiteral("设备连接"));

  prompt->Clear();
  CDriveQX310 recorder;
  recorder.GetNetworkTransport().SetRetryWait(200);
  recorder.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 3));
  ASSERT_TRUE(recorder.StartNetwork(kLoopback, port, 1));
  ASSERT_TRUE(PumpUntil([&] { return !prompt->Texts().empty(); }));
  std::this_thread::sleep_for(500ms);
  recorder.Stop();
  EXPECT_EQ(prompt->Texts(), std::vector<QString>{QStringLiteral("QX310连接失败!")});
}

TEST_F(NetworkTransportTest, TheRelayIsLoggedOnAgainAfterARestartAndStopSendsExit) {
  sim::RelayServer server;
  CDriveQX530_G relay;
  relay.GetNetworkTransport().SetRetryWait(100);
  Receiver view;
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("G1"), &view, 1, 3));
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("G2"), &view, 1, 3));
  ASSERT_TRUE(relay.StartNetwork(kLoopback, server.Port(), 1));
  ASSERT_TRUE(server.WaitForText("Start:G1\r\nG2\r\n", 10s));
  ASSERT_TRUE(server.Push(sim::RelayServer::Record("G1", 1, {20.5, 40, 0, 0, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("03G1")).size() == 1; }));

  // Dropped and refused for a while, then listening again: the worker reconnects and logs on
  // with every identifier again, and records are heard again.
  server.StopListening();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server.Restart());
  ASSERT_TRUE(server.WaitForConnections(2, 10s));
  ASSERT_TRUE(PumpUntil([&] { return server.Received().size() >= 2 && server.Received()[1] == "Start:G1\r\nG2\r\n"; }));
  ASSERT_TRUE(server.Push(sim::RelayServer::Record("G2", 2, {1, 2, 3, 4, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("03G2")).size() == 2; }));
  EXPECT_TRUE(prompt->Texts().empty());  // the first connection succeeded: nothing to tell

  relay.Stop();
  ASSERT_TRUE(server.WaitForText("Exit", 5s));
  EXPECT_EQ(server.Received().back(), "Start:G1\r\nG2\r\nExit");
  EXPECT_TRUE(PumpUntil([&] { return server.OpenConnections() == 0; }));
}

// A recorder whose far end restarts (its connections dropped, refused for a while, then listening
// again on the same port) is polled again on a new connection and its new values arrive; the
// first connection succeeded, so nothing is told.
TEST_F(NetworkTransportTest, AQX310WhoseFarEndRestartsIsPolledAgain) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetChannel(5, 1, 21.5f, 55.0f);
  CDriveQX310 drive;
  drive.GetNetworkTransport().SetResponseWait(300);
  drive.GetNetworkTransport().SetRetryWait(50);
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  ASSERT_TRUE(drive.StartNetwork(kLoopback, device.Port(), 0));
  const auto seen = [&](float value) {
    const auto readings = view.Of(QStringLiteral("015"));
    return std::any_of(readings.begin(), readings.end(), [&](const Receiver::Reading& r) { return r.value1 == value; });
  };
  ASSERT_TRUE(PumpUntil([&] { return seen(21.5f); }));

  device.StopListening();
  std::this_thread::sleep_for(300ms);
  device.SetChannel(5, 1, 30.0f, 60.0f);
  ASSERT_TRUE(device.Restart());
  ASSERT_TRUE(PumpUntil([&] { return seen(30.0f); }));
  EXPECT_GE(device.Connections(), 2);
  DValuePair value;
  ASSERT_TRUE(drive.GetValue(QStringLiteral("5"), 1, value));
  EXPECT_FLOAT_EQ(value.value1, 30.0f);
  drive.Stop();
  EXPECT_TRUE(prompt->Texts().empty());
}

// A sensor registered after the log-on reaches the relay: the worker connects and logs on again
// with every identifier (the relay learns identifiers only from a log-on).
TEST_F(NetworkTransportTest, ASensorAddedAfterTheLogOnIsLoggedOnToo) {
  sim::RelayServer server;
  CDriveQX530_G relay;
  relay.GetNetworkTransport().SetRetryWait(100);
  Receiver view;
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("G1"), &view, 1, 3));
  ASSERT_TRUE(relay.StartNetwork(kLoopback, server.Port(), 1));
  ASSERT_TRUE(server.WaitForText("Start:G1\r\n", 10s));
  relay.AddDevice(Info(QStringLiteral("B"), QStringLiteral("G2"), &view, 1, 3));
  ASSERT_TRUE(server.WaitForText("Start:G1\r\nG2\r\n", 10s));
  ASSERT_TRUE(server.Push(sim::RelayServer::Record("G2", 1, {20.5, 40, 0, 0, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("03G2")).size() == 1; }));
  // Another area's device of a known identifier changes nothing.
  const size_t before = server.Received().size();
  relay.AddDevice(Info(QStringLiteral("C"), QStringLiteral("G2"), &view, 1, 3));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(server.Received().size(), before);
  relay.Stop();
}

}  // namespace
