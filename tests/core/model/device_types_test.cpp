/*
 * Checks how the device factory turns type codes into names, devices, channels and drives.
 * NewDevice builds a device complete with its default channels and looks up its area by name,
 * while CreateDevice takes an area id and adds no channels. Area lookup and drive creation go
 * through hooks set on the class itself, so they are shared by the tests and have to be cleared
 * after each one.
 */
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <typeinfo>

using platform::Rect;

namespace {

class DeviceTypesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hooks are static and would otherwise stay set for the next test. The drive hook also
    // refers to a local variable of the test that set it, so it must not be called once that test
    // has returned.
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
  }
  CDeviceFoctory* factory = korb::singleton<CDeviceFoctory>::Instance();
  testsupport::ProgramFolder home;  // the profile the relay address comes from
};

TEST_F(DeviceTypesTest, NamesAndCodes) {
  struct Case { int code; const char* name; };
  // Code 9 is missing from the table and belongs to no model; the checks below expect an empty
  // name and no device for it.
  const std::vector<Case> cases = {{1, "QX310"},   {2, "QX530_TH"}, {3, "QX530_G"},  {4, "QX530TH"},
                                   {5, "QX520TH"}, {6, "QX530THC"}, {7, "QX2450"},   {8, "QX2450W"},
                                   {10, "QX530_TH_N"}};
  for (const Case& c : cases) {
    EXPECT_EQ(factory->GetTypeName(c.code), QString::fromLatin1(c.name));
    EXPECT_EQ(factory->GetHead()->GetTypeCodeByName(QString::fromLatin1(c.name)), c.code);
  }
  EXPECT_EQ(factory->GetTypeName(9), QString());
  EXPECT_EQ(factory->GetTypeName(0), QString());
  // Names must match exactly, including case and trailing spaces. The result 0 means not found,
  // and code 0 has no name either.
  EXPECT_EQ(factory->GetHead()->GetTypeCodeByName(QStringLiteral("qx2450w")), 0);
  EXPECT_EQ(factory->GetHead()->GetTypeCodeByName(QStringLiteral("QX2450W ")), 0);
  EXPECT_EQ(factory->GetHead()->CreateDevice(9, QStringLiteral("1"), QStringLiteral("x"), 1), nullptr);
  EXPECT_EQ(factory->GetHead()->CreateDrive(7), nullptr);  // no drivers installed
}

TEST_F(DeviceTypesTest, NewDeviceCreatesTheModelsDefaultChannels) {
  struct Case { int code; int channels; const char* lastName; const std::type_info* channelClass; };
  // Code 8 has no channel class of its own and uses that of code 7.
  const std::vector<Case> cases = {
      {1, 128, "A-CH128", &typeid(CChannelQX310)},   {2, 3, "A-CH03", &typeid(CChannelQX530_TH)},
      {3, 3, "A-CH03", &typeid(CChannelQX530_G)},    {4, 3, "A-CH03", &typeid(CChannelQX530TH)},
      {5, 1, "A-CH01", &typeid(CChannelQX520TH)},    {6, 1, "A-CH01", &typeid(CChannelQX530THC)},
      {7, 8, "A-CH08", &typeid(CChannelQX2450)},     {8, 8, "A-CH08", &typeid(CChannelQX2450)},
      {10, 3, "A-CH03", &typeid(CChannelQX530_TH_N)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // No area resolver is set in this test, so the area name cannot be resolved and the id becomes
    // -1; the device is created all the same.
    std::unique_ptr<CDevice> d(factory->NewDevice(QStringLiteral("A"), Rect(0, 0, 150, 80), c.code, QStringLiteral("7"),
                                                  QStringLiteral("nowhere"), nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTypeCode(), c.code);
    EXPECT_EQ(d->GetDeviceId(), QStringLiteral("%1").arg(c.code, 2, 10, QLatin1Char('0')) + QStringLiteral("7"));
    EXPECT_EQ(d->GetAreaId(), -1);  // area not in the database
    ASSERT_EQ(d->GetChannelCount(), c.channels);
    // Channels are numbered from 1, so the count is also the number of the last one.
    CChannel* last = d->FindChannel(c.channels);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetName(), QString::fromLatin1(c.lastName));
    EXPECT_EQ(typeid(*last), *c.channelClass);
    EXPECT_EQ(last->GetRect(), Rect(0, 0, 150, 80));
    // The number in the name is padded to three digits for the model with 128 channels and to two
    // for the others.
    EXPECT_EQ(d->FindChannel(1)->GetName(), QString::fromLatin1(c.code == 1 ? "A-CH001" : "A-CH01"));
  }
  std::unique_ptr<CDevice> w(factory->NewDevice(QStringLiteral("W"), Rect(), 8, QStringLiteral("5"), QString(), nullptr));
  EXPECT_EQ(typeid(*w), typeid(CDeviceQX2450));
  // An empty name is refused with a null pointer, whereas the empty area name just above is
  // accepted.
  EXPECT_EQ(factory->NewDevice(QString(), Rect(), 7, QStringLiteral("5"), QString(), nullptr), nullptr);
}

TEST_F(DeviceTypesTest, RelayDevicesAndHooks) {
  CDeviceFoctory::SetAreaIdResolver([](const QString& name) { return name == QStringLiteral("冷库") ? 12 : -1; });
  // A new device of type 3 gets network mode, port 8889 and the relay address. CreateDevice below
  // sets the same mode and port but leaves the general default address.
  std::unique_ptr<CDevice> fresh(
      factory->NewDevice(QStringLiteral("G"), Rect(), 3, QStringLiteral("AB12"), QStringLiteral("冷库"), nullptr));
  EXPECT_EQ(fresh->GetAreaId(), 12);
  EXPECT_EQ(fresh->GetCommunicateMode(), 2);
  EXPECT_EQ(fresh->GetNetPort(), 8889);
  EXPECT_EQ(fresh->GetNetAddress(), CDeviceFoctory::DefaultRelayAddress());

  std::unique_ptr<CDevice> loaded(factory->GetHead()->CreateDevice(3, QStringLiteral("AB12"), QStringLiteral("G"), 12));
  EXPECT_EQ(typeid(*loaded), typeid(CDeviceQX530_G));
  EXPECT_EQ(loaded->GetCommunicateMode(), 2);
  EXPECT_EQ(loaded->GetNetPort(), 8889);
  EXPECT_EQ(loaded->GetNetAddress(), QStringLiteral("192.168.1.2"));
  EXPECT_EQ(loaded->GetChannelCount(), 0);

  // The channel class follows the code passed in, here 10, although the device is of type 3. Both
  // channels belong to the test and, being declared after the device, are destroyed before it.
  std::unique_ptr<CChannel> created(factory->GetHead()->CreateChannel(10, 2, loaded.get(), QStringLiteral("n")));
  std::unique_ptr<CChannel> added(factory->NewChannel(QStringLiteral("n"), Rect(1, 2, 3, 4), 10, 3, loaded.get(), nullptr));
  EXPECT_EQ(typeid(*created), typeid(CChannelQX530_TH_N));
  EXPECT_EQ(typeid(*added), typeid(CChannelQX530_TH_N));
  EXPECT_EQ(created->GetTypeCode(), 10);
  EXPECT_EQ(created->GetRect(), Rect(0, 0, 0, 0));
  EXPECT_EQ(added->GetRect(), Rect(1, 2, 3, 4));
  EXPECT_EQ(loaded->GetChannelCount(), 0);  // not added by the factory
  EXPECT_EQ(factory->NewChannel(QString(), Rect(), 10, 3, loaded.get(), nullptr), nullptr);

  int asked = 0;
  // Records the code and returns no drive, which shows that the request reaches the hook with the
  // code unchanged.
  CDeviceFoctory::SetDriveCreator([&](int code) {
    asked = code;
    return nullptr;
  });
  factory->GetHead()->CreateDrive(8);
  EXPECT_EQ(asked, 8);
}

}  // namespace
