// Devices of the push models (QX530TH, QX2450W) entered with identifiers whose text is not the
// plain number of the address their frames carry ("05", "300"): their frames are posted under the
// identifier they were registered with, and two devices on one line whose identifiers give the same
// address are refused at the area start with a message naming both, as for the polled models.

#include "acquisition/drivers/drive_models.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/singleton.h"
#include "core/model/device_list.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/model/type_codes.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/push_devices.h"

#include <functional>
#include <memory>
#include <set>

namespace {

using drivertest::PumpUntil;
using drivertest::Receiver;
using namespace std::chrono_literals;

constexpr int kPort = 43;

QString Key(int typeCode, const QString& id) { return QString::asprintf("%02d", typeCode) + id; }

struct PushModelCase {
  const char* name;
  int typeCode;
  // A line with devices at addresses 5 and 44; channel 1 of address 5 reads 1.5 / 2.5 (value 2 is
  // 0 for the QX2450W), of address 44 -3 / 4.
  std::function<std::unique_ptr<sim::PushDevice>()> makeLine;
  float value2At5;
  float value2At44;
  QString registered44;  // the identifier of the device at address 44
  QString clashWith05;   // an identifier that gives address 5 too
};

class PushIdentifierTest : public drivertest::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    RegisterModelClasses();
    InstallDriveCreator();
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));  // nothing is stored here
  }
  void TearDown() override {
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    sim::ResetResolver();
    DriverTest::TearDown();
  }
  static void Add(CDeviceList& list, int typeCode, const QString& serial) {
    CDevice* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("D") + serial, platform::Rect(), typeCode, serial, QString(), nullptr);
    d->SetSerialPort(kPort);
    d->SetSerialBaud(9600);
    d->SetSampleInterval(1);
    list.AddDevice(d);
  }
};

TEST_F(PushIdentifierTest, FramesArePostedUnderTheRegisteredIdentifierAndClashesAreRefused) {
  const QString k05 = QStringLiteral("05");
  const std::vector<PushModelCase> cases = {
      {"QX530TH", DEVICE_TYPE_QX530TH,
       [] {
         auto line = std::make_unique<sim::QX530THPushDevice>();
         line->SetChannels(5, {{1.5, 2.5}});
         line->SetChannels(44, {{-3, 4}});
         return std::unique_ptr<sim::PushDevice>(std::move(line));
       },
       2.5f, 4.0f, QStringLiteral("300"), QStringLiteral("261")},  // 300 = 0x12C, 261 = 0x105
      {"QX2450W", DEVICE_TYPE_QX2450W,
       [] {
         auto line = std::make_unique<sim::QX2450WDevice>();
         line->SetValues(5, {1.5, 0, 0, 0, 0, 0, 0, 0});
         line->SetValues(44, {-3, 0, 0, 0, 0, 0, 0, 0});
         return std::unique_ptr<sim::PushDevice>(std::move(line));
       },
       0.0f, 0.0f, QStringLiteral("044"), QStringLiteral("5")},
  };
  for (const PushModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    prompt->Clear();
    std::unique_ptr<sim::PushDevice> line = c.makeLine();
    line->Resolve(kPort);
    auto manager = std::make_unique<CDriveManager>();
    CDeviceList list;
    Add(list, c.typeCode, k05);
    Add(list, c.typeCode, c.registered44);
    Add(list, c.typeCode, c.clashWith05);
    Receiver view;
    ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &list, &view), 1);
    EXPECT_EQ(prompt->Texts(), std::vector<QString>{CDriveSerialReq::AddressTakenText(k05, c.clashWith05, 5)});

    const QString key05 = Key(c.typeCode, k05), key44 = Key(c.typeCode, c.registered44);
    ASSERT_TRUE(PumpUntil([&] {
      line->PushNow();
      return !view.Of(key05).empty() && !view.Of(key44).empty();
    }));
    manager->Shutdown();
    QCoreApplication::sendPostedEvents();
    // Frames of the refused device, or posted under "%d" of the address ("045", "0844"...), would
    // give other keys.
    std::set<QString> keys;
    for (const auto& r : view.readings) keys.insert(r.key);
    EXPECT_EQ(keys, (std::set<QString>{key05, key44}));
    for (const auto& r : view.Of(key05)) {
      if (r.channel != 1) continue;
      EXPECT_FLOAT_EQ(r.value1, 1.5f);
      EXPECT_FLOAT_EQ(r.value2, c.value2At5);
    }
    for (const auto& r : view.Of(key44)) {
      if (r.channel != 1) continue;
      EXPECT_FLOAT_EQ(r.value1, -3.0f);
      EXPECT_FLOAT_EQ(r.value2, c.value2At44);
    }
    sim::ResetResolver();
  }
}

// The latest values the storage thread asks for by the identifier are those of its address.
TEST_F(PushIdentifierTest, LatestValuesAreServedByTheRegisteredIdentifier) {
  CDriveSerialPstQX530TH th;
  Receiver view;
  EXPECT_EQ(th.AddDevice(drivertest::Info(QStringLiteral("A"), QStringLiteral("300"), &view, 1, 1)), 1);
  const sim::Bytes frame = sim::QX530THPushDevice::Frame(44, {{-3, 4}});
  th.Parse(frame.data(), frame.size(), nullptr);
  DValuePair value;
  ASSERT_TRUE(th.GetValue(QStringLiteral("300"), 1, value));
  EXPECT_FLOAT_EQ(value.value1, -3.0f);
  EXPECT_FALSE(th.GetValue(QStringLiteral("45"), 1, value));

  CDriveSerialPstQX2450W w;
  EXPECT_EQ(w.AddDevice(drivertest::Info(QStringLiteral("A"), QStringLiteral("05"), &view, 1, 8)), 1);
  EXPECT_EQ(w.AddDevice(drivertest::Info(QStringLiteral("A"), QStringLiteral("5"), &view, 1, 8)), 0);
  EXPECT_EQ(w.AddDevice(drivertest::Info(QStringLiteral("B"), QStringLiteral("05"), &view, 1, 8)), 1);  // another area
  const sim::Bytes text = sim::QX2450WDevice::Frame(5, {7, 0, 0, 0, 0, 0, 0, 0});
  w.Parse(text.data(), text.size(), nullptr);
  ASSERT_TRUE(w.GetValue(QStringLiteral("05"), 1, value));
  EXPECT_FLOAT_EQ(value.value1, 7.0f);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(view.readings.size(), 1u + 2 * 8);
  for (std::size_t i = 1; i < view.readings.size(); ++i) EXPECT_EQ(view.readings[i].key, QStringLiteral("0805"));
}

}  // namespace
