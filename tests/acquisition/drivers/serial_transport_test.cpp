// The serial transports over pseudo-terminals: polling in turn, pushed data, open failures, late
// and split replies, and stopping while a device is silent.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/drivers/drive_serial.h"
#include "core/korb/singleton.h"
#include "core/model/device_types.h"
#include "platform/serial/serial.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/platform/serial/test_device.h"
#include "tests/sim/polled_devices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using drivertest::Info;
using drivertest::PumpUntil;
using drivertest::Receiver;
using sim::Bytes;
using sim::FromHex;
using Ms = std::chrono::milliseconds;

CDrive* CreateDrive(int typeCode) {
  InstallDriveCreator();
  return korb::singleton<CDeviceFoctory>::Instance()->GetHead()->CreateDrive(typeCode);
}

// A polled model for the base class: asks "?" + address + LF and takes any reply whole.
class ProbeReq : public CDriveSerialReq {
 public:
  ~ProbeReq() override { StopWorker(); }
  int GetTypeCode() const override { return 99; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  void ClearRecords() override { ++cleared; }
  int GetReplyWait() const override { return 60 * 60 * 1000; }
  bool SendRequest(CSerialWnd& port, const DPollRequest& request) override {
    const uint8_t frame[] = {'?', static_cast<uint8_t>('0' + request.address), '\n'};
    return WriteRequest(port, frame, sizeof frame);
  }
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest*) override {
    std::lock_guard lock(mutex);
    pieces.push_back(std::string(reinterpret_cast<const char*>(bytes), count));
    return 1;
  }
  std::vector<std::string> Pieces() {
    std::lock_guard lock(mutex);
    return pieces;
  }

  std::atomic<int> cleared{0};
  std::mutex mutex;
  std::vector<std::string> pieces;
};

// A pushing model for the base class: lines "identifier:value" + LF, one reading each.
class LinePst : public CDriveSerialPst {
 public:
  ~LinePst() override { StopWorker(); }
  int GetTypeCode() const override { return 98; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  void OnOpened(CSerialWnd& port) override { opened += port.IsOpen() ? 1 : 100; }
  void OnClosed() override {
    ++closed;
    buffer.clear();
  }
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override {
    if (request != nullptr) return 0;
    buffer.append(reinterpret_cast<const char*>(bytes), count);
    int taken = 0;
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const QString id = QString::fromStdString(line.substr(0, colon));
      PostData(id, DReading{QStringLiteral("98") + id, 1, std::stof(line.substr(colon + 1)), 0}, 0);
      taken = 1;
    }
    return taken;
  }

  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::string buffer;  // the worker's alone while it runs
};

class SerialTransportTest : public drivertest::DriverTest {
 protected:
  void TearDown() override {
    sim::ResetResolver();
    DriverTest::TearDown();
  }
};

TEST_F(SerialTransportTest, DevicesSharingAPortArePolledInTurnAndTheirReadingsReachTheView) {
  sim::QX530THDevice thBus;
  thBus.SetChannel(1, 1, 215, 550);
  thBus.SetChannel(1, 2, -15, 1000);
  thBus.SetChannel(1, 3, 0, 0);
  thBus.SetChannel(2, 1, 301, 402);
  thBus.SetChannel(2, 2, 2, 3);
  thBus.SetChannel(2, 3, -400, 999);
  thBus.SetStatus(2, true);
  sim::QX2450Device qxBus;
  qxBus.SetValues(3, {1.5, -2.5, 3, 4, 5, 6, 7, 8});
  qxBus.SetValues(4, {-10.0, 20.5, 0, 0, 0, 0, 0, 99.9});
  sim::ResolvePorts({{11, thBus.Path()}, {12, qxBus.Path()}});

  std::unique_ptr<CDrive> th(CreateDrive(2));
  std::unique_ptr<CDrive> qx(CreateDrive(7));
  auto* thModel = dynamic_cast<CDriveQX530_TH*>(th.get());
  auto* qxModel = dynamic_cast<CDriveQX2450*>(qx.get());
  ASSERT_NE(thModel, nullptr);
  ASSERT_NE(qxModel, nullptr);
  for (CDriveSerialReq* t : {static_cast<CDriveSerialReq*>(&thModel->GetSerialTransport()),
                             static_cast<CDriveSerialReq*>(&qxModel->GetSerialTransport())}) {
    t->SetReplyWait(200);
    t->SetMinimumCyclePause(20);
  }

  Receiver view;
  th->AddDevice(Info(QStringLiteral("Cold"), QStringLiteral("1"), &view, 1, 3));
  th->AddDevice(Info(QStringLiteral("Cold"), QStringLiteral("2"), &view, 1, 3));
  qx->AddDevice(Info(QStringLiteral("Cold"), QStringLiteral("3"), &view, 1, 8));
  qx->AddDevice(Info(QStringLiteral("Cold"), QStringLiteral("4"), &view, 1, 8));
  ASSERT_TRUE(th->StartSerial(11, 9600, 0));
  ASSERT_TRUE(qx->StartSerial(12, 9600, 0));
  EXPECT_EQ(th->GetDeviceCount(), 2);

  const auto seen = [&](const char* key, std::size_t n) { return view.Of(QString::fromLatin1(key)).size() >= n; };
  ASSERT_TRUE(PumpUntil([&] { return seen("021", 6) && seen("022", 6) && seen("073", 16) && seen("074", 16); }));

  // The storage thread's view of the latest values, while the workers run.
  DValuePair value;
  ASSERT_TRUE(th->GetValue(QStringLiteral("2"), 3, value));
  EXPECT_FLOAT_EQ(value.value1, -40.0f);
  EXPECT_FLOAT_EQ(value.value2, 99.9f);
  ASSERT_TRUE(qx->GetValue(QStringLiteral("4"), 2, value));
  EXPECT_FLOAT_EQ(value.value1, 20.5f);

  th->Stop();
  qx->Stop();
  QCoreApplication::sendPostedEvents();

  const auto check = [&](const char* key, int channel, float v1, float v2, int status) {
    SCOPED_TRACE(std::string(key) + " channel " + std::to_string(channel));
    bool found = false;
    for (const auto& r : view.Of(QString::fromLatin1(key))) {
      if (r.channel != channel) continue;
      found = true;
      EXPECT_FLOAT_EQ(r.value1, v1);
      EXPECT_FLOAT_EQ(r.value2, v2);
      EXPECT_EQ(r.status, status);
    }
    EXPECT_TRUE(found);
  };
  check("021", 1, 21.5f, 55.0f, 0);
  check("021", 2, -1.5f, 100.0f, 0);
  check("021", 3, 0.0f, 0.0f, 0);
  check("022", 1, 30.1f, 40.2f, 1);
  check("022", 3, -40.0f, 99.9f, 1);
  check("073", 1, 1.5f, 0, 0);
  check("073", 2, -2.5f, 0, 0);
  check("074", 1, -10.0f, 0, 0);
  check("074", 8, 99.9f, 0, 0);
  for (const auto& r : view.readings) EXPECT_TRUE(r.key.size() == 3) << r.key.toStdString();

  // In turn on each port, every request as the device expects it.
  const std::vector<Bytes> thRequests = thBus.Requests();
  ASSERT_GE(thRequests.size(), 4u);
  EXPECT_EQ(sim::ToHex(thRequests[0]), "01 03 00 00 00 0b 04 0d");
  EXPECT_EQ(sim::ToHex(thRequests[1]), "02 03 00 00 00 0b 04 3e");
  EXPECT_EQ(sim::ToHex(thRequests[2]), "01 03 00 00 00 0b 04 0d");
  EXPECT_EQ(sim::ToHex(thRequests[3]), "02 03 00 00 00 0b 04 3e");
  const std::vector<Bytes> qxRequests = qxBus.Requests();
  ASSERT_GE(qxRequests.size(), 2u);
  EXPECT_EQ(sim::ToHex(qxRequests[0]), "23 30 33 0d");
  EXPECT_EQ(sim::ToHex(qxRequests[1]), "23 30 34 0d");

  // Stopped: the QX530_TH records are gone, the QX2450 values stay.
  EXPECT_FALSE(th->GetValue(QStringLiteral("1"), 1, value));
  EXPECT_TRUE(qx->GetValue(QStringLiteral("4"), 2, value));
  qx->StopSerial();  // no transport is current any more
  EXPECT_FALSE(qx->GetValue(QStringLiteral("4"), 2, value));
}

TEST_F(SerialTransportTest, OpenFailuresTellTheUserAndLeaveTheDriverStopped) {
  serialtest::TestDevice device;
  sim::ResolvePorts({{13, device.Path()}});
  CDriveSerialReqQX530_TH driver;

  CSerial holder;  // another program holds the port
  ASSERT_EQ(holder.Open(13, false), 0);
  EXPECT_FALSE(driver.StartSerial(13, 9600, 1));
  EXPECT_FALSE(driver.IsRunning());
  EXPECT_FALSE(driver.IsPortOpen());
  holder.Close();

  EXPECT_FALSE(driver.StartSerial(14, 9600, 1));  // no such port
  EXPECT_FALSE(driver.StartSerial(13, 0, 1));     // a rate the port refuses
  EXPECT_FALSE(driver.IsPortOpen());
  EXPECT_EQ(prompt->Texts(), (std::vector<QString>{QStringLiteral("打开串口失败，串口:13 被占用！"),
                                                   QStringLiteral("打开串口失败，串口:14 无效！"),
                                                   QStringLiteral("打开串口失败，未知错误！")}));

  // The port is free again: the start succeeds, a second start is refused without a word.
  prompt->Clear();
  ASSERT_TRUE(driver.StartSerial(13, 9600, 1));
  EXPECT_FALSE(driver.StartSerial(13, 9600, 1));
  EXPECT_TRUE(driver.IsRunning());
  EXPECT_TRUE(prompt->Texts().empty());
  // ... and the port is now held by the driver.
  CSerial other;
  EXPECT_EQ(other.Open(13, false), 5);
  driver.StopSerial();
  EXPECT_FALSE(driver.IsPortOpen());
  EXPECT_EQ(other.Open(13, false), 0);
}

TEST_F(SerialTransportTest, StopCutsEveryWaitShort) {
  serialtest::TestDevice device;
  device.SetSilent(true);
  sim::ResolvePorts({{15, device.Path()}});

  // Waiting for a reply that never comes: the model's wait is an hour.
  ProbeReq silent;
  silent.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 1));
  ASSERT_TRUE(silent.StartSerial(15, 9600, 1));
  ASSERT_TRUE(device.WaitForRequests(1, Ms(10000)));
  silent.StopSerial();
  EXPECT_FALSE(silent.IsRunning());
  EXPECT_EQ(silent.cleared.load(), 1);

  // Waiting out a cycle pause of a day.
  device.SetSilent(false);
  ProbeReq paused;
  paused.SetReplyWait(100);
  paused.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 1));
  ASSERT_TRUE(paused.StartSerial(15, 9600, 24 * 60 * 60));
  ASSERT_TRUE(PumpUntil([&] { return !paused.Pieces().empty(); }));
  paused.StopSerial();
  EXPECT_EQ(paused.Pieces().size(), 1u);

  // The QX310's own reply wait of 4 s.
  device.SetSilent(true);
  CDriveSerialReqQX310 recorder;
  recorder.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), nullptr, 1, 128));
  const std::size_t before = device.RequestCount();
  ASSERT_TRUE(recorder.StartSerial(15, 9600, 1));
  ASSERT_TRUE(device.WaitForRequests(before + 1, Ms(10000)));
  recorder.StopSerial();
  EXPECT_EQ(sim::ToHex(device.Requests()[before]), "05 03 00 00 00 7c 45 af");
}

TEST_F(SerialTransportTest, RepliesAreTakenWithinTheWaitOnlyAndMayArriveInPieces) {
  sim::QX530THDevice bus;
  bus.SetChannel(1, 1, 215, 550);
  sim::ResolvePorts({{16, bus.Path()}});
  Receiver view;

  // Split in two with a pause inside the reply wait: read whole after the wait.
  {
    bus.SetSplitReply(13, Ms(30));
    CDriveSerialReqQX530_TH driver;
    driver.SetReplyWait(300);
    driver.SetMinimumCyclePause(20);
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), &view, 1, 3));
    ASSERT_TRUE(driver.StartSerial(16, 9600, 0));
    ASSERT_TRUE(PumpUntil([&] { return view.readings.size() >= 3; }));
    driver.StopSerial();
    QCoreApplication::sendPostedEvents();
    EXPECT_FLOAT_EQ(view.readings[0].value1, 21.5f);
    bus.SetSplitReply(0, Ms(0));
  }

  // Later than the wait: the reply lands in the cycle pause and the next request purges it.
  view.readings.clear();
  {
    bus.SetReplyDelay(Ms(300));
    CDriveSerialReqQX530_TH driver;
    driver.SetReplyWait(50);
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), &view, 1, 3));
    const std::size_t before = bus.RequestCount();
    ASSERT_TRUE(driver.StartSerial(16, 9600, 1));
    ASSERT_TRUE(bus.WaitForRequests(before + 2, Ms(10000)));
    ASSERT_TRUE(PumpUntil([&] { return bus.RequestCount() >= before + 2; }));
    driver.StopSerial();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.readings.empty());
    bus.SetReplyDelay(Ms(0));
    // The device still holds back its answer to the last request: it goes out while no driver
    // has the port open, so the next opener never takes it for its own.
    std::this_thread::sleep_for(Ms(400));
  }

  // Spoiled replies post nothing.
  for (sim::Fault fault : {sim::Fault::kBadCrc, sim::Fault::kShort, sim::Fault::kWrongAddress}) {
    bus.SetFault(fault);
    CDriveSerialReqQX530_TH driver;
    driver.SetReplyWait(100);
    driver.SetMinimumCyclePause(10);
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), &view, 1, 3));
    const std::size_t before = bus.RequestCount();
    ASSERT_TRUE(driver.StartSerial(16, 9600, 0));
    ASSERT_TRUE(bus.WaitForRequests(before + 3, Ms(10000)));
    driver.StopSerial();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.readings.empty()) << static_cast<int>(fault);
  }
}

// The reply wait ends as soon as the bytes since the request are a whole, valid reply, also when
// it came in two pieces; bytes that cannot be the reply (a garbage byte before it) leave the whole
// wait to run, and the spoiled reply is dropped as before.
TEST_F(SerialTransportTest, TheReplyWaitEndsOnceAWholeReplyIsThere) {
  using Clock = std::chrono::steady_clock;
  sim::QX530THDevice bus;
  bus.SetChannel(1, 1, 215, 550);
  sim::ResolvePorts({{18, bus.Path()}});
  Receiver view;
  constexpr int kWaitMs = 1500;

  // The gap between two requests of a running driver, as the simulator sees them.
  const auto gapBetweenRequests = [&](const std::function<void()>& afterFirst) {
    CDriveSerialReqQX530_TH driver;
    driver.SetReplyWait(kWaitMs);
    driver.SetMinimumCyclePause(0);
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), &view, 1, 3));
    const std::size_t before = bus.RequestCount();
    EXPECT_TRUE(driver.StartSerial(18, 9600, 0));
    EXPECT_TRUE(bus.WaitForRequests(before + 1, Ms(10000)));
    const Clock::time_point first = Clock::now();
    afterFirst();
    EXPECT_TRUE(bus.WaitForRequests(before + 2, Ms(10000)));
    const auto gap = std::chrono::duration_cast<Ms>(Clock::now() - first);
    driver.StopSerial();
    QCoreApplication::sendPostedEvents();
    return gap;
  };

  // In two pieces 50 ms apart: one reading, long before the wait is over.
  bus.SetSplitReply(13, Ms(50));
  Ms gap = gapBetweenRequests([] {});
  EXPECT_LT(gap.count(), kWaitMs - 500);
  ASSERT_FALSE(view.readings.empty());
  EXPECT_FLOAT_EQ(view.readings[0].value1, 21.5f);
  EXPECT_FLOAT_EQ(view.readings[0].value2, 55.0f);
  bus.SetSplitReply(0, Ms(0));

  // A garbage byte ahead of the reply: the whole wait runs and nothing is taken.
  view.readings.clear();
  bus.SetReplyDelay(Ms(300));
  gap = gapBetweenRequests([&] { EXPECT_TRUE(bus.Send({0x00})); });
  EXPECT_GE(gap.count(), kWaitMs - 100);
  EXPECT_TRUE(view.readings.empty());
  bus.SetReplyDelay(Ms(0));
}

// Between a reply and the next request the line stays silent for 3.5 characters of the rate, also
// when the reply ended the wait early and the next request goes to another address.
TEST_F(SerialTransportTest, TheLineIsSilentForThreeAndAHalfCharactersAfterAReply) {
  using Clock = std::chrono::steady_clock;
  // Takes a reply as whole once its line feed is there.
  class LineReq : public ProbeReq {
   public:
    ~LineReq() override { StopWorker(); }
    bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest&) const override {
      return count > 0 && bytes[count - 1] == '\n';
    }
  };
  for (const int baud : {1200, 2400}) {
    SCOPED_TRACE(baud);
    serialtest::TestDevice device;
    device.SetFrameSize(3);
    std::mutex mutex;
    std::vector<Clock::time_point> seen;  // when each request arrived, just before its reply went out
    device.SetReply([&](const Bytes& request) {
      std::lock_guard lock(mutex);
      seen.push_back(Clock::now());
      Bytes reply = serialtest::B("re:");
      reply.insert(reply.end(), request.begin(), request.end());
      return reply;
    });
    sim::ResolvePorts({{19, device.Path()}});

    LineReq driver;  // the model's wait is an hour: only the whole reply ends it
    driver.SetMinimumCyclePause(0);
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 1));
    driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("2"), nullptr, 1, 1));
    ASSERT_TRUE(driver.StartSerial(19, baud, 0));
    ASSERT_TRUE(device.WaitForRequests(7, Ms(10000)));
    driver.StopSerial();

    const auto silence = std::chrono::microseconds(CDriveSerialReq::ReplySilenceUs(baud));
    EXPECT_EQ(silence.count(), (35LL * 11 * 100000 + baud - 1) / baud);
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 7u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i] - seen[i - 1], silence) << i;
    EXPECT_GE(driver.Pieces().size(), 6u);
  }
}

TEST_F(SerialTransportTest, MoreThanTheStackBufferIsReadInOnePiece) {
  serialtest::TestDevice device;
  std::string big(20000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 100) big[i] = static_cast<char>('A' + (i / 100) % 26);
  device.SetFrameSize(3);
  device.SetReply([big](const Bytes&) { return Bytes(big.begin(), big.end()); });
  sim::ResolvePorts({{17, device.Path()}});

  ProbeReq driver;
  driver.SetReplyWait(1000);
  driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 1));
  ASSERT_TRUE(driver.StartSerial(17, 115200, 3600));
  ASSERT_TRUE(PumpUntil([&] { return !driver.Pieces().empty(); }));
  driver.StopSerial();
  const std::vector<std::string> pieces = driver.Pieces();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].size(), big.size());
  EXPECT_TRUE(pieces[0] == big);
}

TEST_F(SerialTransportTest, PushedBytesWakeTheWorker) {
  serialtest::TestDevice device;
  sim::ResolvePorts({{18, device.Path()}});
  Receiver view;
  LinePst driver;
  driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("7"), &view, 1, 1));
  driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("8"), &view, 1, 1));

  for (int run = 1; run <= 2; ++run) {  // a stopped driver starts again
    SCOPED_TRACE(run);
    view.readings.clear();
    ASSERT_TRUE(driver.StartSerial(18, 9600, 1));
    EXPECT_FALSE(driver.StartSerial(18, 9600, 1));
    EXPECT_EQ(driver.opened.load(), run);
    ASSERT_TRUE(device.Send(serialtest::B("7:21.5\n8:-3")));
    ASSERT_TRUE(PumpUntil([&] { return view.readings.size() >= 1; }));
    ASSERT_TRUE(device.SendPieces({serialtest::B(".25\n"), serialtest::B("7:1\n")}, Ms(40)));
    ASSERT_TRUE(PumpUntil([&] { return view.readings.size() >= 3; }));
    driver.StopSerial();
    EXPECT_FALSE(driver.IsRunning());
    EXPECT_FALSE(driver.IsPortOpen());
    EXPECT_EQ(driver.closed.load(), run);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(view.readings.size(), 3u);
    EXPECT_EQ(view.readings[0].key, QStringLiteral("987"));
    EXPECT_FLOAT_EQ(view.readings[0].value1, 21.5f);
    EXPECT_EQ(view.readings[1].key, QStringLiteral("988"));
    EXPECT_FLOAT_EQ(view.readings[1].value1, -3.25f);
    EXPECT_FLOAT_EQ(view.readings[2].value1, 1.0f);
  }

  CSerial holder;
  ASSERT_EQ(holder.Open(18, false), 0);
  EXPECT_FALSE(driver.StartSerial(18, 9600, 1));
  EXPECT_EQ(driver.opened.load(), 2);
  EXPECT_EQ(prompt->Texts(), std::vector<QString>{QStringLiteral("打开串口失败，串口:18 被占用！")});
}

// A QX530_TH adapter unplugged while acquiring, behind its stable name (a link configured as the
// port's path): the loss is told in the status bar at once, also in the middle of an hour's pause
// between two polling cycles, the values taken before stay for storage, and the port is opened
// again by its path once a device is there and polled at once; the new device's values reach the
// view and the status bar tells the return. Twice: the line hangs up (the pty closed), and the
// name is put on another device while the old one still answers.
TEST_F(SerialTransportTest, APortUnpluggedAndPluggedBackIsPolledAgain) {
  auto first = std::make_unique<sim::QX530THDevice>();
  first->SetChannel(1, 1, 215, 550);
  sim::PortLink link(first->Path());
  sim::ResolvePorts({{19, link.Path()}});
  CDriveQX530_TH th;
  CDriveSerialReq& transport = th.GetSerialTransport();
  transport.SetReplyWait(200);
  transport.SetMinimumCyclePause(20);
  transport.SetReopenWait(20);
  Receiver view;
  th.AddDevice(Info(QStringLiteral("Cold"), QStringLiteral("1"), &view, 1, 1));
  ASSERT_TRUE(th.StartSerial(19, 9600, 3600));
  const auto seen = [&](float value) {
    const auto readings = view.Of(QStringLiteral("021"));
    return std::any_of(readings.begin(), readings.end(), [&](const Receiver::Reading& r) { return r.value1 == value; });
  };
  ASSERT_TRUE(PumpUntil([&] { return seen(21.5f); }));
  const QString lostPrefix = CDriveSerial::PortLostText(19, QString()).section(QStringLiteral(":"), 0, 0);

  // Each way of losing the port: what the status bar says and the device that answers after it.
  const auto replug = [&](const std::function<void()>& lose, sim::QX530THDevice& next, float value) {
    const std::size_t told = prompt->Statuses().size();
    lose();
    link.PointTo(next.Path());
    ASSERT_TRUE(PumpUntil([&] { return seen(value); }));
    const std::vector<QString> lines = prompt->Statuses();
    ASSERT_EQ(lines.size(), told + 2);
    EXPECT_TRUE(lines[told].startsWith(lostPrefix)) << lines[told].toStdString();
    EXPECT_EQ(lines.back(), CDriveSerial::PortBackText(19));
    EXPECT_FALSE(transport.IsLineDown());
  };

  sim::QX530THDevice second;
  second.SetChannel(1, 1, 300, 600);
  replug(
      [&] {
        first->HangUp();  // unplugged: the line hangs up and the pty's path is gone
        ASSERT_TRUE(PumpUntil([&] { return transport.IsLineDown(); }));
        const QString line = prompt->Statuses().back();
        EXPECT_TRUE(line.startsWith(lostPrefix)) << line.toStdString();
        EXPECT_NE(line.indexOf(QString::fromLocal8Bit(std::strerror(EIO))), -1) << line.toStdString();
        DValuePair kept;  // the last values stay while the port is away
        ASSERT_TRUE(th.GetValue(QStringLiteral("1"), 1, kept));
        EXPECT_FLOAT_EQ(kept.value1, 21.5f);
      },
      second, 30.0f);

  // The name put on another device while the one behind it still answers.
  sim::QX530THDevice third;
  third.SetChannel(1, 1, -55, 100);
  replug([] {}, third, -5.5f);
  th.Stop();
  EXPECT_TRUE(prompt->Texts().empty());  // no box: the status bar tells it
}

// The same for a pushing model: the worker sees the hung-up line without any data, opens the port
// again once its name leads to a device, and the pushed lines of the new device reach the view.
TEST_F(SerialTransportTest, APushPortUnpluggedAndPluggedBackIsReadAgain) {
  auto first = std::make_unique<serialtest::TestDevice>();
  sim::PortLink link(first->Path());
  sim::ResolvePorts({{20, link.Path()}});
  Receiver view;
  LinePst driver;
  driver.SetReopenWait(20);
  driver.AddDevice(Info(QStringLiteral("A"), QStringLiteral("7"), &view, 1, 1));
  ASSERT_TRUE(driver.StartSerial(20, 9600, 1));
  ASSERT_TRUE(first->Send(serialtest::B("7:1.5\n")));
  ASSERT_TRUE(PumpUntil([&] { return view.readings.size() == 1; }));

  first->HangUp();
  link.Remove();
  ASSERT_TRUE(PumpUntil([&] { return driver.IsLineDown(); }));
  ASSERT_EQ(prompt->Statuses().size(), 1u);
  EXPECT_TRUE(prompt->Statuses()[0].startsWith(QStringLiteral("设备串口COM20已断开")));
  serialtest::TestDevice back;
  link.PointTo(back.Path());
  ASSERT_TRUE(PumpUntil([&] { return !driver.IsLineDown(); }));
  EXPECT_EQ(driver.opened.load(), 2);
  ASSERT_TRUE(back.Send(serialtest::B("7:2.5\n")));
  ASSERT_TRUE(PumpUntil([&] { return view.readings.size() == 2; }));
  EXPECT_FLOAT_EQ(view.readings[1].value1, 2.5f);
  EXPECT_EQ(prompt->Statuses().back(), CDriveSerial::PortBackText(20));
  EXPECT_EQ(driver.closed.load(), 0);  // the values stayed
  driver.StopSerial();
  EXPECT_TRUE(prompt->Texts().empty());
}

TEST_F(SerialTransportTest, ModelDriversChooseTheirTransport) {
  for (int code : {0, 9}) EXPECT_EQ(CreateDrive(code), nullptr) << code;
  for (int code : {2, 4, 5, 6, 7, 8, 10}) {
    std::unique_ptr<CDrive> drive(CreateDrive(code));
    ASSERT_NE(drive, nullptr) << code;
    EXPECT_EQ(drive->GetTypeCode(), code);
    // These models have no network transport.
    EXPECT_FALSE(drive->StartNetwork(QStringLiteral("127.0.0.1"), 502, 1)) << code;
    drive->StopNetwork();
  }
  EXPECT_TRUE(prompt->Texts().empty());

  // The QX2450W registers with its push transport, not the polling one.
  CDriveQX2450 wireless(8);
  EXPECT_TRUE(wireless.IsPush());
  EXPECT_EQ(wireless.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 8)), 1);
  EXPECT_EQ(wireless.GetPushTransport().GetDeviceCount(), 1);
  EXPECT_EQ(wireless.GetSerialTransport().GetDeviceCount(), 0);

  // The QX310 keeps its serial registration when started on the network.
  CDriveQX310 recorder;
  EXPECT_EQ(recorder.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), nullptr, 1, 128)), 1);
  recorder.GetNetworkTransport().SetRetryWait(10000);
  EXPECT_TRUE(recorder.StartNetwork(QStringLiteral("127.0.0.1"), 1, 1));
  EXPECT_EQ(recorder.GetSerialTransport().GetDeviceCount(), 1);
  recorder.Stop();
  recorder.RemoveDevice(QStringLiteral("A"), QStringLiteral("5"));
  EXPECT_EQ(recorder.GetSerialTransport().GetDeviceCount(), 0);
  EXPECT_EQ(recorder.GetNetworkTransport().GetDeviceCount(), 0);

  // A QX530_TH set to the network mode: the serial transport becomes current and refuses.
  CDriveQX530_TH th;
  th.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 3));
  EXPECT_FALSE(th.StartNetwork(QStringLiteral("127.0.0.1"), 502, 1));
  EXPECT_EQ(th.GetDeviceCount(), 1);
}

}  // namespace
