// The serial push models on pseudo-terminals through their model drivers: frames pushed with
// garbage between them, split across writes and several in one write are heard once each; a
// silent line gives nothing and stops at once. Also which transport each model driver uses.

#include "acquisition/drivers/drive_models.h"
#include "core/model/type_codes.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/push_devices.h"

#include <chrono>
#include <functional>
#include <memory>

namespace {

using drivertest::Info;
using drivertest::PumpUntil;
using drivertest::Receiver;
using sim::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the model drivers against simulated devices on a pseudo-terminal. The device is resolved to
// kPort first, then the driver gets its listeners and is started on that port; its readings come
// in while the test pumps posted events, until Stop ends them. The port mapping is shared state,
// so the fixture resets it after each test. The last test starts no working line and looks only at
// type codes, device counts and refused starts.
constexpr int kPort = 41;

class PushTransportTest : public drivertest::DriverTest {
 protected:
  void TearDown() override {
    sim::ResetResolver();
    DriverTest::TearDown();
  }
};

// `id` belongs to keys[0], and keys[1] is the second device. `perPush` counts both devices: 2 x 8
// channels = 16 for the QX2450W, 3 + 1 = 4 for the QX530TH.
struct LineCase {
  const char* name;
  int typeCode;
  QString id;
  std::function<std::unique_ptr<sim::PushDevice>()> make;  // with two devices configured
  std::vector<QString> keys;  // the keys heard, each with its channels
  std::size_t perPush;  // readings per push
};

TEST_F(PushTransportTest, EveryPushModelIsHeardOverItsLine) {
  const std::vector<LineCase> cases = {
      {"QX2450W", DEVICE_TYPE_QX2450W, QStringLiteral("5"),
       [] {
         auto d = std::make_unique<sim::QX2450WDevice>();
         d->SetValues(5, {1, 2, 3, 4, 5, 6, 7, 8});
         d->SetValues(6, {-1, -2, -3, -4, -5, -6, -7, -8});
         return d;
       },
       {QStringLiteral("085"), QStringLiteral("086")}, 16},
      {"QX520TH", DEVICE_TYPE_QX520TH, QStringLiteral("1234"),
       [] {
         auto d = std::make_unique<sim::QX520THDevice>();
         d->SetValues("1234", -1.0, 60.0);
         d->SetValues("88", 20.0, 30.0);
         return d;
       },
       {QStringLiteral("051234"), QStringLiteral("0588")}, 2},
      {"QX530TH", DEVICE_TYPE_QX530TH, QStringLiteral("7"),
       [] {
         auto d = std::make_unique<sim::QX530THPushDevice>();
         d->SetChannels(7, {{21.5, 55.3}, {-10, 60}, {3, 4}});
         d->SetChannels(8, {{1, 2}});
         return d;
       },
       {QStringLiteral("047"), QStringLiteral("048")}, 4},
      {"QX530THC", DEVICE_TYPE_QX530THC, QStringLiteral("01"),
       [] {
         auto d = std::make_unique<sim::QX530THCDevice>();
         d->SetValues("01", 21.5, 55.0);
         d->SetValues("02", -3.0, 10.0);
         return d;
       },
       {QStringLiteral("0601"), QStringLiteral("0602")}, 2},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<sim::PushDevice> device = c.make();
    device->Resolve(kPort);
    // Includes '#', 0x55 and a line end, bytes that also begin or end the frames of these models.
    device->SetGarbage({0x00, '#', 'x', 0x55, '\r', '\n'});
    device->SetSplit(37, 30ms);
    // The caller owns the driver that CreateModelDrive returns.
    std::unique_ptr<CDrive> drive(CreateModelDrive(c.typeCode));
    ASSERT_NE(drive, nullptr);
    Receiver view;
    // Cuts the two-digit type code off the key, so "086" gives the identifier "6".
    const QString other = c.keys[1].mid(2);
    // Both listeners are registered before the start, so the first push already finds them.
    drive->AddDevice(Info(QStringLiteral("A"), c.id, &view, 1, 8));
    drive->AddDevice(Info(QStringLiteral("A"), other, &view, 1, 8));
    ASSERT_TRUE(drive->StartSerial(kPort, 9600, 1));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(device->PushNow());
      // The view is never emptied, so the target grows with each push: 16, 32, 48 for the QX2450W.
      // Waiting for it keeps one push from running into the next.
      const std::size_t want = c.perPush * static_cast<std::size_t>(i + 1);
      ASSERT_TRUE(PumpUntil([&] { return view.readings.size() >= want; })) << view.readings.size();
    }
    // The wait above ends as soon as enough readings are there and would miss extra ones. The
    // pause gives a frame posted twice time to show up before the exact count is checked.
    std::this_thread::sleep_for(100ms);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(view.readings.size(), 3 * c.perPush);  // each frame once
    for (const auto& r : view.readings) EXPECT_TRUE(r.key == c.keys[0] || r.key == c.keys[1]) << r.key.toStdString();
    DValuePair value;
    EXPECT_TRUE(drive->GetValue(c.id, 1, value));
    // The view is declared after the driver and so destroyed before it; stopping here ends the
    // readings while their receiver still exists.
    drive->Stop();
    EXPECT_TRUE(prompt->Texts().empty());
  }
}

TEST_F(PushTransportTest, ASilentLineGivesNothingAndStopsPromptly) {
  sim::QX520THDevice device;
  device.Resolve(kPort);
  CDriveQX520TH drive;
  Receiver view;
  drive.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1234"), &view, 1, 1));
  ASSERT_TRUE(drive.StartSerial(kPort, 9600, 1));
  // Lets the driver settle into waiting on the silent line, so that Stop has to interrupt a wait.
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  drive.Stop();
  // A wide limit that tells a prompt stop from a hanging one; it does not measure speed.
  EXPECT_LT(Clock::now() - start, 2s);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(view.readings.empty());
  DValuePair value;
  // A device that was never heard gives false, not a zero reading.
  EXPECT_FALSE(drive.GetValue(QStringLiteral("1234"), 1, value));
}

TEST_F(PushTransportTest, ModelDriversUseTheirTransports) {
  // Every model has a driver of its own code.
  for (int code : {DEVICE_TYPE_QX310, DEVICE_TYPE_QX530_TH, DEVICE_TYPE_QX530_G, DEVICE_TYPE_QX530TH,
                   DEVICE_TYPE_QX520TH, DEVICE_TYPE_QX530THC, DEVICE_TYPE_QX2450, DEVICE_TYPE_QX2450W,
                   DEVICE_TYPE_QX530_TH_N}) {
    std::unique_ptr<CDrive> drive(CreateModelDrive(code));
    ASSERT_NE(drive, nullptr) << code;
    EXPECT_EQ(drive->GetTypeCode(), code);
  }
  // An unknown code gives null, so callers have to check the result before using it.
  EXPECT_EQ(CreateModelDrive(DEVICE_TYPE_UNKNOWN), nullptr);

  // A plain QObject is enough, as no frame is parsed here and only registrations are counted.
  QObject view;
  // One class serves both models: the type code given to the constructor decides whether a device
  // is registered with the push or the polled transport.
  CDriveQX2450 push(DEVICE_TYPE_QX2450W);
  push.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 8));
  EXPECT_EQ(push.GetPushTransport().GetDeviceCount(), 1);
  EXPECT_EQ(push.GetSerialTransport().GetDeviceCount(), 0);
  CDriveQX2450 poll(DEVICE_TYPE_QX2450);
  poll.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 8));
  EXPECT_EQ(poll.GetPushTransport().GetDeviceCount(), 0);
  EXPECT_EQ(poll.GetSerialTransport().GetDeviceCount(), 1);

  // The QX310 registers with both transports, whichever runs; removal leaves neither.
  CDriveQX310 recorder;
  recorder.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 3));
  EXPECT_EQ(recorder.GetNetworkTransport().GetDeviceCount(), 1);
  EXPECT_EQ(recorder.GetSerialTransport().GetDeviceCount(), 1);
  // A single removal by area and identifier has to reach both transports, or one would keep a
  // device that is gone.
  recorder.RemoveDevice(QStringLiteral("A"), QStringLiteral("5"));
  EXPECT_EQ(recorder.GetNetworkTransport().GetDeviceCount(), 0);
  EXPECT_EQ(recorder.GetSerialTransport().GetDeviceCount(), 0);

  // A model without the other kind of transport fails that start.
  CDriveQX530_G relay;
  EXPECT_FALSE(relay.StartSerial(kPort, 9600, 1));
  CDriveQX530THC line;
  EXPECT_FALSE(line.StartNetwork(QStringLiteral("127.0.0.1"), 1, 1));
  // The two refused starts report through their return value alone and show no message.
  EXPECT_TRUE(prompt->Texts().empty());
}

}  // namespace
