// Devices of the Modbus models entered with identifiers whose text is not the plain number of their
// address byte ("05", "300"): their requests carry the low byte of the number, their readings and
// latest values stay under the identifier they were registered with, and two devices on one line
// whose identifiers share the low byte are refused at the area start with a message naming both.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"
#include "core/model/device_list.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/polled_devices.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using drivertest::Info;
using drivertest::PumpUntil;
using drivertest::Receiver;

constexpr int kPort = 31;
const QString k05 = QStringLiteral("05");
const QString k300 = QStringLiteral("300");  // sent as address 44

CDrive* CreateDrive(int typeCode) {
  InstallDriveCreator();
  return korb::singleton<CDeviceFoctory>::Instance()->GetHead()->CreateDrive(typeCode);
}

CDriveSerialReq* PollingTransport(CDrive* drive) {
  if (auto* m = dynamic_cast<CDriveQX310*>(drive)) return &m->GetSerialTransport();
  if (auto* m = dynamic_cast<CDriveQX530_TH*>(drive)) return &m->GetSerialTransport();
  if (auto* m = dynamic_cast<CDriveQX530_TH_N*>(drive)) return &m->GetSerialTransport();
  return nullptr;
}

// A bus with the devices at address bytes 5 and 44: channel 1 answers 1.5 / 2.5 at address 5 and
// -3 / 4 at address 44.
struct ModelCase {
  const char* name;
  int typeCode;
  int highestChannel;
  std::function<std::unique_ptr<sim::PtyDevice>()> makeBus;
};

const std::vector<ModelCase>& ModelCases() {
  static const std::vector<ModelCase> cases = {
      {"QX310", 1, 2,
       [] {
         auto bus = std::make_unique<sim::QX310Device>();
         bus->SetChannel(5, 1, 1.5f, 2.5f);
         bus->SetChannel(44, 1, -3.0f, 4.0f);
         return std::unique_ptr<sim::PtyDevice>(std::move(bus));
       }},
      {"QX530_TH", 2, 3,
       [] {
         auto bus = std::make_unique<sim::QX530THDevice>();
         bus->SetChannel(5, 1, 15, 25);
         bus->SetChannel(44, 1, -30, 40);
         return std::unique_ptr<sim::PtyDevice>(std::move(bus));
       }},
      {"QX530_TH_N", 10, 3,
       [] {
         auto bus = std::make_unique<sim::QX530THNDevice>();
         bus->SetValues(5, {1.5f, 2.5f, 0, 0, 0, 0});
         bus->SetValues(44, {-3.0f, 4.0f, 0, 0, 0, 0});
         return std::unique_ptr<sim::PtyDevice>(std::move(bus));
       }},
  };
  return cases;
}

QString Key(int typeCode, const QString& id) { return QString::asprintf("%02d", typeCode) + id; }

class DeviceIdentifierTest : public drivertest::DriverTest {
 protected:
  void TearDown() override {
    sim::ResetResolver();
    DriverTest::TearDown();
  }
};

TEST_F(DeviceIdentifierTest, ReadingsAndValuesStayUnderTheRegisteredIdentifier) {
  for (const ModelCase& c : ModelCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<sim::PtyDevice> bus = c.makeBus();
    bus->Resolve(kPort);
    std::unique_ptr<CDrive> drive(CreateDrive(c.typeCode));
    ASSERT_NE(drive, nullptr);
    CDriveSerialReq* transport = PollingTransport(drive.get());
    ASSERT_NE(transport, nullptr);
    transport->SetReplyWait(150);
    transport->SetMinimumCyclePause(20);

    Receiver view;
    EXPECT_EQ(drive->AddDevice(Info(QStringLiteral("A"), k05, &view, 1, c.highestChannel)), 1);
    EXPECT_EQ(drive->AddDevice(Info(QStringLiteral("A"), k300, &view, 1, c.highestChannel)), 1);
    ASSERT_TRUE(drive->StartSerial(kPort, 9600, 0));
    const QString key05 = Key(c.typeCode, k05), key300 = Key(c.typeCode, k300);
    EXPECT_TRUE(PumpUntil([&] { return !view.Of(key05).empty() && !view.Of(key300).empty(); }));

    // What the storage thread asks for, by the device's serial number.
    DValuePair value;
    ASSERT_TRUE(drive->GetValue(k05, 1, value));
    EXPECT_FLOAT_EQ(value.value1, 1.5f);
    EXPECT_FLOAT_EQ(value.value2, 2.5f);
    ASSERT_TRUE(drive->GetValue(k300, 1, value));
    EXPECT_FLOAT_EQ(value.value1, -3.0f);
    EXPECT_FLOAT_EQ(value.value2, 4.0f);
    EXPECT_FALSE(drive->GetValue(QStringLiteral("44"), 1, value));
    drive->Stop();
    QCoreApplication::sendPostedEvents();

    std::set<QString> keys;
    for (const auto& r : view.readings) keys.insert(r.key);
    EXPECT_EQ(keys, (std::set<QString>{key05, key300}));
    for (const auto& r : view.Of(key05)) {
      if (r.channel != 1) continue;
      EXPECT_FLOAT_EQ(r.value1, 1.5f);
      EXPECT_FLOAT_EQ(r.value2, 2.5f);
    }
    for (const auto& r : view.Of(key300)) {
      if (r.channel != 1) continue;
      EXPECT_FLOAT_EQ(r.value1, -3.0f);
      EXPECT_FLOAT_EQ(r.value2, 4.0f);
    }
    // The requests carried the address bytes 5 and 44.
    std::set<uint8_t> addresses;
    for (const sim::Bytes& request : bus->Requests()) addresses.insert(request.at(0));
    EXPECT_EQ(addresses, (std::set<uint8_t>{5, 44}));
    sim::ResetResolver();
  }
}

class AreaStartTest : public DeviceIdentifierTest {
 protected:
  void SetUp() override {
    DeviceIdentifierTest::SetUp();
    RegisterModelClasses();
    InstallDriveCreator();
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));  // nothing is stored here
    bus.SetChannel(5, 1, 15, 25);
    bus.SetChannel(44, 1, -30, 40);
    bus.Resolve(kPort);
  }
  void TearDown() override {
    manager.reset();
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    DeviceIdentifierTest::TearDown();
  }
  static void Add(CDeviceList& list, const QString& serial) {
    CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("TH") + serial, platform::Rect(), DEVICE_TYPE_QX530_TH, serial, QString(), nullptr);
    d->SetSerialPort(kPort);
    d->SetSerialBaud(9600);
    d->SetSampleInterval(1);
    list.AddDevice(d);
  }
  sim::QX530THDevice bus;
  std::unique_ptr<CDriveManager> manager = std::make_unique<CDriveManager>();
};

TEST_F(AreaStartTest, DevicesSharingAnAddressByteOnOneLineAreRefusedByName) {
  CDeviceList a;
  Add(a, k05);
  Add(a, k300);
  Add(a, QStringLiteral("261"));  // 261 = 0x105
  Add(a, QStringLiteral("556"));  // 556 = 0x22C
  Receiver viewA;
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &a, &viewA), 1);
  EXPECT_EQ(prompt->Texts(),
            (std::vector<QString>{CDriveSerialReq::AddressTakenText(k05, QStringLiteral("261"), 5),
                                  CDriveSerialReq::AddressTakenText(k300, QStringLiteral("556"), 44)}));
  EXPECT_EQ(CDriveSerialReq::AddressTakenText(k05, QStringLiteral("261"), 5),
            QStringLiteral("设备地址冲突：同一串口上的设备“05”与设备“261”使用同一通讯地址 5，设备“261”不能采集！"));
  EXPECT_EQ(manager->GetDriverCount(), 1);

  // Another area: the same device shares the driver; a second device at address 5 is refused, and
  // an area with nothing else does not start.
  prompt->Clear();
  CDeviceList b, c;
  Add(b, k05);
  Add(c, QStringLiteral("5"));
  Receiver viewB, viewC;
  EXPECT_EQ(manager->StartArea(QStringLiteral("B"), &b, &viewB), 1);
  EXPECT_TRUE(prompt->Texts().empty());
  EXPECT_EQ(manager->StartArea(QStringLiteral("C"), &c, &viewC), 0);
  EXPECT_EQ(prompt->Texts(), std::vector<QString>{CDriveSerialReq::AddressTakenText(k05, QStringLiteral("5"), 5)});
  EXPECT_FALSE(manager->IsAreaRunning(QStringLiteral("C")));

  ASSERT_TRUE(PumpUntil(
      [&] { return !viewA.Of(QStringLiteral("02300")).empty() && !viewB.Of(QStringLiteral("0205")).empty(); }));
  manager->Shutdown();
  QCoreApplication::sendPostedEvents();
  // A refused device would have its own readings ("02261", "02556") from the same replies.
  std::set<QString> keys;
  for (const auto& r : viewA.readings) keys.insert(r.key);
  EXPECT_EQ(keys, (std::set<QString>{QStringLiteral("0205"), QStringLiteral("02300")}));
  EXPECT_TRUE(viewC.readings.empty());
}

}  // namespace
