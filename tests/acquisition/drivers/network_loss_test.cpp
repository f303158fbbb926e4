// A network device's loss and return, told in the status bar as a lost serial adapter's are: a
// QX310 that stops answering without closing, a QX310 killed and started again, a relay server
// that goes silent and one killed and started again, all on loopback. The waits are shortened;
// the status lines are waited for.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/net_devices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using drivertest::Info;
using drivertest::PumpUntil;
using drivertest::Receiver;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kLoopback = QStringLiteral("127.0.0.1");

class NetworkLossTest : public drivertest::DriverTest {
 protected:
  int StatusCount(const QString& text) const {
    const std::vector<QString> lines = prompt->Statuses();
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  static QString Refused() { return QString::fromLocal8Bit(std::strerror(ECONNREFUSED)); }
  static bool Seen(const Receiver& view, const QString& key, float value) {
    const auto readings = view.Of(key);
    return std::any_of(readings.begin(), readings.end(), [&](const Receiver::Reading& r) { return r.value1 == value; });
  }
};

// A recorder that stops answering but keeps its connections open: after three sample intervals
// without a byte its loss is told (once), the request goes out on new connections meanwhile, and
// its first reply tells its return; readings go on.
TEST_F(NetworkLossTest, AQX310ThatFallsSilentIsToldAndSoIsItsReturn) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetChannel(5, 1, 21.5f, 55.0f);
  CDriveQX310 drive;
  CDriveNetworkReq& transport = drive.GetNetworkTransport();
  transport.SetResponseWait(200);
  transport.SetRetryWait(100);
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  ASSERT_TRUE(drive.StartNetwork(kLoopback, device.Port(), 1));
  EXPECT_EQ(transport.SilenceLimitMs(), CDriveNetwork::kSilentIntervals * 1000);
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("015"), 21.5f); }));
  const QString peer = QStringLiteral("127.0.0.1:%1").arg(device.Port());
  EXPECT_EQ(transport.PeerText(), peer);

  device.SetMode(sim::QX310TcpDevice::Mode::kSilent);
  const auto silent = Clock::now();
  const int connections = device.Connections();
  const QString lost = CDriveNetwork::LinkLostText(peer, CDriveNetwork::SilenceText(CDriveNetwork::kSilentIntervals));
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(lost) > 0; }));
  // Not before the silence limit: the last reply came at most one interval before the silence.
  EXPECT_GE(Clock::now() - silent, 1500ms);
  EXPECT_TRUE(transport.IsLinkDown());
  EXPECT_GT(device.Connections(), connections);  // made again

  device.SetChannel(5, 1, 30.0f, 60.0f);
  device.SetMode(sim::QX310TcpDevice::Mode::kAnswer);
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(CDriveNetwork::LinkBackText(peer)) > 0; }));
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("015"), 30.0f); }));
  EXPECT_FALSE(transport.IsLinkDown());
  EXPECT_EQ(StatusCount(lost), 1);
  EXPECT_TRUE(prompt->Texts().empty());  // the status bar alone, as for a serial adapter
  drive.Stop();
}

// A recorder killed (its connections closed, connects refused) and started again: the refused
// connection tells the loss in the system's words at once, long before any silence limit, and the
// first reply after the restart tells the return; its new values arrive.
TEST_F(NetworkLossTest, AQX310KilledAndStartedAgainIsToldAtOnceAndSoIsItsReturn) {
  sim::QX310TcpDevice device;
  device.AddDevice(5);
  device.SetChannel(5, 1, 21.5f, 55.0f);
  CDriveQX310 drive;
  CDriveNetworkReq& transport = drive.GetNetworkTransport();
  transport.SetResponseWait(200);
  transport.SetRetryWait(100);
  transport.SetSilenceLimit(600000);
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 1));
  ASSERT_TRUE(drive.StartNetwork(kLoopback, device.Port(), 1));
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("015"), 21.5f); }));
  const QString peer = QStringLiteral("127.0.0.1:%1").arg(device.Port());

  device.StopListening();
  const QString lost = CDriveNetwork::LinkLostText(peer, Refused());
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(lost) > 0; }));
  EXPECT_TRUE(transport.IsLinkDown());

  device.SetChannel(5, 1, 30.0f, 60.0f);
  ASSERT_TRUE(device.Restart());
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(CDriveNetwork::LinkBackText(peer)) > 0; }));
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("015"), 30.0f); }));
  EXPECT_EQ(StatusCount(lost), 1);  // the refused retries meanwhile are not told again
  EXPECT_TRUE(prompt->Texts().empty());  // the first connection of the start succeeded
  drive.Stop();
  EXPECT_FALSE(transport.IsLinkDown());
}

// A relay server that keeps the connection open and sends nothing (stuck, or its machine gone
// without closing): after three sample intervals the loss is told and the driver connects and logs
// on again; the next record tells the return. Killed and started again: told at once, logged on
// again once it listens, and its next record tells the return.
TEST_F(NetworkLossTest, ARelayServerThatFallsSilentOrIsKilledIsToldAndConnectedToAgain) {
  sim::RelayServer server;
  CDriveQX530_G relay;
  CDriveNetworkPst& transport = relay.GetNetworkTransport();
  transport.SetRetryWait(100);
  Receiver view;
  relay.AddDevice(Info(QStringLiteral("A"), QStringLiteral("G1"), &view, 1, 3));
  ASSERT_TRUE(relay.StartNetwork(kLoopback, server.Port(), 1));
  ASSERT_TRUE(server.WaitForText("Start:G1\r\n", 10s));
  ASSERT_TRUE(server.Push(sim::RelayServer::Record("G1", 1, {20.5, 40, 0, 0, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return view.Of(QStringLiteral("03G1")).size() == 1; }));
  const QString peer = QStringLiteral("127.0.0.1:%1").arg(server.Port());

  const QString silent = CDriveNetwork::LinkLostText(peer, CDriveNetwork::SilenceText(CDriveNetwork::kSilentIntervals));
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(silent) > 0; }));
  ASSERT_TRUE(server.WaitForConnections(2, 10s));
  ASSERT_TRUE(PumpUntil([&] { return server.Received().size() >= 2 && server.Received()[1] == "Start:G1\r\n"; }));
  ASSERT_TRUE(server.Push(sim::RelayServer::Record("G1", 1, {21.5, 41, 0, 0, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(CDriveNetwork::LinkBackText(peer)) == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("03G1"), 21.5f); }));

  transport.SetSilenceLimit(600000);  // from here on only the kill can tell a loss
  server.StopListening();
  const QString refused = CDriveNetwork::LinkLostText(peer, Refused());
  ASSERT_TRUE(PumpUntil([&] { return StatusCount(refused) > 0; }));
  EXPECT_TRUE(transport.IsLinkDown());
  const int before = server.Connections();
  ASSERT_TRUE(server.Restart());
  ASSERT_TRUE(server.WaitForConnections(before + 1, 10s));
  ASSERT_TRUE(server.WaitForText("Start:G1\r\n", 10s));
  ASSERT_TRUE(PumpUntil([&] {
    // The record goes to the connection once it is there.
    server.Push(sim::RelayServer::Record("G1", 1, {22.5, 42, 0, 0, 0, 0}));
    return StatusCount(CDriveNetwork::LinkBackText(peer)) == 2;
  }));
  ASSERT_TRUE(PumpUntil([&] { return Seen(view, QStringLiteral("03G1"), 22.5f); }));
  EXPECT_EQ(StatusCount(refused), 1);
  EXPECT_TRUE(prompt->Texts().empty());
  relay.Stop();
}

}  // namespace
