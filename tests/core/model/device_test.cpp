/*
 * Exercises a device, its channels and settings, and the list that owns the lookup by key, in
 * memory and through an archive. The archive tests hang on one hex dump: FillTwoDevices builds the
 * objects, saving must give exactly those bytes, and loading them must give equal devices back.
 * The same dump feeds the key lookup test and, cut or patched, the failure test. Loading finds
 * classes by name, so the fixture registers them before the first test runs. Further tests check
 * the key lookup against a std::map, settings copied while another thread writes them, and hit
 * testing and selection across devices.
 */
#include "core/model/device.h"
#include "core/model/device_list.h"
#include "core/model/model_classes.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <thread>

using platform::Archive;
using platform::ArchiveException;
using testsupport::Hex;
using testsupport::ToHex;

namespace {

// A channel class with a record of its own (number and name), standing in for the model's
// channel classes in the list tests.
class CTestChannel : public CChannel {
  // The class name and the schema number given to the matching macro below end up in the archive,
  // so changing either breaks the expected dump.
  ORV_DECLARE_SERIAL(CTestChannel)
 public:
  CTestChannel() = default;
  CTestChannel(int16_t no, const QString& name, CDevice* device) : CChannel(platform::Rect(), no, name, device) {}
  // Does not call the base class, so a record is just the number followed by the name. Reading has
  // to keep that order. The device pointer is not stored and must be set again by whoever loads
  // the channel.
  void Serialize(Archive& ar) override {
    if (ar.IsStoring()) ar << m_channelNo << m_name; else ar >> m_channelNo >> m_name;
  }
};
ORV_IMPLEMENT_SERIAL(CTestChannel, CChannel, 0)

class DeviceTest : public ::testing::Test {
 protected:
  // Runs once for the suite. CTestChannel is registered by hand because it exists only here;
  // without it the dump's channel records would name a class the loader cannot find.
  static void SetUpTestSuite() {
    RegisterModelClasses();
    platform::ClassRegistry::Register(&CTestChannel::kClass);
  }
};

// Two devices of one area: a QX2450 without channels and a networked QX530_G with two channels.
void FillTwoDevices(CDeviceList& list) {
  // Gets no settings of its own, so its record holds the defaults of a new device. A changed
  // default can therefore show up in the dump as well as in KeyAndDefaults.
  auto* cold = new CDeviceQX2450(DEVICE_TYPE_QX2450, QStringLiteral("7"), QStringLiteral("冷库1"), 3);
  auto* gate = new CDeviceQX530_G(DEVICE_TYPE_QX530_G, QStringLiteral("A1B2"), QStringLiteral("Gate"), 3);
  // Starts from a copy of the current settings because SetSettings replaces the whole set,
  // including the name "Gate" given to the constructor.
  DDeviceSettings s = gate->GetSettings();
  s.sampleInterval = 10;
  s.communicateMode = CDevice::kCommNetwork;
  s.serialPort = 4;
  s.serialBaud = 19200;
  s.netAddress = QStringLiteral("10.0.0.5");
  s.netPort = 8889;
  s.unifySave = 0;
  s.saveInterval = 600;
  gate->SetSettings(s);
  gate->AddChannel(new CTestChannel(1, QStringLiteral("Gate-CH01"), gate));
  gate->AddChannel(new CTestChannel(2, QStringLiteral("Gate-CH02"), gate));
  // A failed ASSERT leaves only this helper, not the calling test, which would go on with an
  // incomplete list.
  ASSERT_TRUE(list.AddDevice(cold));
  ASSERT_TRUE(list.AddDevice(gate));
}

// Written independently of the code, from the record layout: count 2; class CDevice (index 1),
// device (2); known class 0x8001, device (3); channel class (4), channel (5); known class 0x8004.
const char* const kTwoDevicesHex =
    "0200ffff000007004344657669636503000000fffeff03300037003700fffeff"
    "013700fffeff03b751935e310007000000050000000100000001000000802500"
    "00fffeff0b3100390032002e003100360038002e0031002e003200b80b000001"
    "0000002c0100000000018003000000fffeff06300033004100310042003200ff"
    "feff044100310042003200fffeff044700610074006500030000000a00000002"
    "00000004000000004b0000fffeff08310030002e0030002e0030002e003500b9"
    "22000000000000580200000200ffff00000c0043546573744368616e6e656c01"
    "00fffeff0947006100740065002d00430048003000310004800200fffeff0947"
    "006100740065002d004300480030003200";

// The key is the type code as two decimal digits followed by the serial number unchanged: code 5
// with "1234" gives "051234", and code 10 with "7" gives "107". The fixed width keeps code and
// serial apart.
TEST_F(DeviceTest, KeyAndDefaults) {
  struct Case { int type; const char* serial; const char* key; };
  for (const Case& c : std::vector<Case>{{DEVICE_TYPE_QX2450, "7", "077"}, {DEVICE_TYPE_QX530_TH_N, "7", "107"},
                                         {DEVICE_TYPE_QX520TH, "1234", "051234"}, {DEVICE_TYPE_QX530_G, "ABC", "03ABC"}}) {
    const CDevice d(c.type, QString::fromLatin1(c.serial), QStringLiteral("n"), 1);
    EXPECT_EQ(d.GetDeviceId(), QString::fromLatin1(c.key));
  }
  // None of these settings is passed to the constructor, so the checks from the sample interval
  // onwards pin down the defaults.
  const CDevice d(DEVICE_TYPE_QX310, QStringLiteral("12"), QStringLiteral("Rec"), 9);
  EXPECT_EQ(d.GetAreaId(), 9);
  EXPECT_EQ(d.GetSerialNum(), QStringLiteral("12"));
  EXPECT_EQ(d.GetTypeCode(), DEVICE_TYPE_QX310);
  EXPECT_EQ(d.GetName(), QStringLiteral("Rec"));
  EXPECT_EQ(d.GetSampleInterval(), 5);
  EXPECT_EQ(d.GetCommunicateMode(), 1);
  EXPECT_EQ(d.GetSerialPort(), 1);
  EXPECT_EQ(d.GetSerialBaud(), 9600);
  EXPECT_EQ(d.GetNetAddress(), QStringLiteral("192.168.1.2"));
  EXPECT_EQ(d.GetNetPort(), 3000);
  EXPECT_EQ(d.GetUnifySave(), 1);
  EXPECT_EQ(d.GetSaveInterval(), 300);
  EXPECT_EQ(d.GetLastUnifySaveTime(), 0);
  EXPECT_EQ(d.GetChannelCount(), 0);
}

// The channel number alone decides what counts as a duplicate. Two channels may share a name, and
// then the search by name returns the one added last.
TEST_F(DeviceTest, ChannelListRefusesDuplicatesAndSearchesFromTheEnd) {
  CDevice d(DEVICE_TYPE_QX530TH, QStringLiteral("5"), QStringLiteral("D"), 1);
  auto* c1 = new CTestChannel(1, QStringLiteral("same"), &d);
  auto* c2 = new CTestChannel(2, QStringLiteral("same"), &d);
  EXPECT_EQ(d.AddChannel(c1), 1);
  EXPECT_EQ(d.AddChannel(c2), 1);
  EXPECT_EQ(d.AddChannel(c1), 0);
  EXPECT_EQ(d.AddChannel(nullptr), 0);
  // Lives on the stack and takes number 2, which c2 already has. The refusal must leave the device
  // without a pointer to it, or the list would outlive the object.
  CTestChannel duplicateNumber(2, QStringLiteral("other"), &d);
  EXPECT_EQ(d.AddChannel(&duplicateNumber), 0);
  EXPECT_EQ(d.GetChannelCount(), 2);

  EXPECT_EQ(d.FindChannel(1), c1);
  EXPECT_EQ(d.FindChannel(3), nullptr);
  EXPECT_EQ(d.FindChannelByName(QStringLiteral("same")), c2);  // the later one
  EXPECT_EQ(d.FindChannelByName(QStringLiteral("SAME")), nullptr);

  std::list<CChannel*> snapshot;
  // Copies the pointers in the order they were added; the channels themselves are not duplicated.
  d.CopyChannelsTo(snapshot);
  EXPECT_EQ(snapshot, (std::list<CChannel*>{c1, c2}));

  // Has the same number as c2, yet c2 stays: removal goes by the pointer, not by the number.
  d.RemoveChannel(&duplicateNumber);  // not listed: nothing
  EXPECT_EQ(d.GetChannelCount(), 2);
  d.RemoveChannel(c1);
  EXPECT_EQ(d.GetChannelCount(), 1);
  EXPECT_EQ(d.FindChannel(1), nullptr);
  d.DeleteAllChannels();
  EXPECT_EQ(d.GetChannelCount(), 0);
}

TEST_F(DeviceTest, CopySettingsLeavesIdentityAndChannels) {
  // Type code 2 and serial "1" make the key "021", which must survive the copy although the source
  // has another type, serial and area.
  CDevice target(DEVICE_TYPE_QX530_TH, QStringLiteral("1"), QStringLiteral("old"), 1);
  target.AddChannel(new CTestChannel(1, QStringLiteral("c"), &target));
  CDevice source(DEVICE_TYPE_QX310, QStringLiteral("2"), QStringLiteral("new"), 2);
  // Each value differs from the default of a new device, so a field left out of the copy makes the
  // comparison below fail.
  source.SetSampleInterval(30);
  source.SetCommunicateMode(2);
  source.SetSerialPort(7);
  source.SetSerialBaud(115200);
  source.SetNetAddress(QStringLiteral("127.0.0.1"));
  source.SetNetPort(502);
  source.SetUnifySave(0);
  source.SetSaveInterval(60);
  target.CopySettings(source);
  // The name belongs to the settings, so the target is now called "new" while its key stays as it
  // was.
  EXPECT_EQ(target.GetSettings(), source.GetSettings());
  EXPECT_EQ(target.GetDeviceId(), QStringLiteral("021"));
  EXPECT_EQ(target.GetSerialNum(), QStringLiteral("1"));
  EXPECT_EQ(target.GetTypeCode(), DEVICE_TYPE_QX530_TH);
  EXPECT_EQ(target.GetAreaId(), 1);
  EXPECT_EQ(target.GetChannelCount(), 1);
}

TEST_F(DeviceTest, DeviceListFindsFirstAndRefusesDuplicateKeys) {
  CDeviceList list;
  auto* a = new CDevice(DEVICE_TYPE_QX520TH, QStringLiteral("1"), QStringLiteral("twin"), 1);
  auto* b = new CDevice(DEVICE_TYPE_QX520TH, QStringLiteral("2"), QStringLiteral("twin"), 1);
  EXPECT_TRUE(list.AddDevice(a));
  EXPECT_TRUE(list.AddDevice(b));
  EXPECT_FALSE(list.AddDevice(a));
  // Differs from the first device only in its name, which shows that the key decides. It is a
  // local object, so the list must not keep it after refusing it.
  CDevice sameKey(DEVICE_TYPE_QX520TH, QStringLiteral("1"), QStringLiteral("x"), 1);
  EXPECT_FALSE(list.AddDevice(&sameKey));
  // Another model may share the serial number: its key differs.
  EXPECT_TRUE(list.AddDevice(new CDevice(DEVICE_TYPE_QX530THC, QStringLiteral("1"), QStringLiteral("y"), 1)));
  // Five calls to AddDevice, three accepted: the repeated pointer and the equal key were turned
  // away.
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("052")), b);
  // The leading zero is part of the key, so "52" does not match "052".
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("52")), nullptr);
  EXPECT_EQ(list.FindDeviceByName(QStringLiteral("twin")), a);  // the earlier one
  list.RemoveDevice(a);
  EXPECT_EQ(list.FindDeviceByName(QStringLiteral("twin")), b);
  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
}

// Thousands of keys added and removed in a scattered order, the table growing on the way: every
// listed key finds its device and no removed one finds anything (removal closes the gaps that
// later keys of a collision run depend on).
// Short ids, and long ids that differ only after a long common start (or only in their length).
TEST_F(DeviceTest, DeviceKeysStayFoundThroughManyAddsAndRemovals) {
  for (const QString& prefix : {QString(), QStringLiteral("SITE-0123456789-"), QStringLiteral("012345678")}) {
    SCOPED_TRACE(prefix.toStdString());
    CDeviceList list;
    std::map<QString, CDevice*> listed;
    // Takes the key from a temporary device, so the test does not repeat the rule that builds it.
    const auto id = [&](int serial) {
      return CDevice(DEVICE_TYPE_QX520TH, prefix + QString::number(serial), QString(), 1).GetDeviceId();
    };
    // Enters the device in both the list and the map. The map is the reference that check compares
    // the list with, so the two must change together.
    const auto add = [&](int serial) {
      auto* device = new CDevice(DEVICE_TYPE_QX520TH, prefix + QString::number(serial), QStringLiteral("d"), 1);
      ASSERT_TRUE(list.AddDevice(device));
      listed[device->GetDeviceId()] = device;
    };
    // Asks for each serial below upTo, present or not; a serial missing from the map must give a
    // null pointer.
    const auto check = [&](int upTo) {
      for (int serial = 0; serial < upTo; ++serial) {
        const auto it = listed.find(id(serial));
        ASSERT_EQ(list.FindDeviceById(id(serial)), it == listed.end() ? nullptr : it->second) << serial;
      }
    };
    for (int serial = 0; serial < 3000; ++serial) add(serial);
    check(3000);
    // The step depends on the serial, so the removed ones are 0, 1, 3, 7, 8, 10, 14 and so on:
    // three out of each seven, with uneven gaps. The serial only grows, so none is removed twice
    // and the map lookup always meets an existing entry.
    for (int serial = 0; serial < 3000; serial += (serial % 7) + 1) {
      list.RemoveDevice(listed[id(serial)]);
      listed.erase(id(serial));
    }
    check(3000);
    // Refills some of the gaps and goes past the first range. Serial 3 was removed and comes back,
    // 6 is still listed and is skipped, and 3000 is new. Serials such as 3001 were never added and
    // must stay unknown in the last check.
    for (int serial = 0; serial < 4000; serial += 3) {
      if (!listed.count(id(serial))) add(serial);
    }
    check(4000);
    EXPECT_EQ(list.GetCount(), static_cast<int>(listed.size()));
  }
}

// The list finds a device by its key through a map that follows every change of the list.
TEST_F(DeviceTest, DeviceKeysFollowLoadAddRenameAndDelete) {
  const QString cold = QStringLiteral("077"), gate = QStringLiteral("03A1B2");
  CDeviceList list;
  {
    // Loading fills the list without the test calling AddDevice, so this shows that the key map is
    // built on that path too.
    Archive in(Hex(kTwoDevicesHex));
    list.Serialize(in);
  }
  std::vector<CDevice*> loaded;
  list.GetDevices(loaded);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(list.FindDeviceById(cold), loaded[0]);
  EXPECT_EQ(list.FindDeviceById(gate), loaded[1]);

  auto* added = new CDevice(DEVICE_TYPE_QX520TH, QStringLiteral("9"), QStringLiteral("新设备"), 3);
  ASSERT_TRUE(list.AddDevice(added));
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), added);
  CDevice sameKey(DEVICE_TYPE_QX520TH, QStringLiteral("9"), QStringLiteral("other"), 3);
  // A refused device must not replace the entry of the one already listed, which the next lookup
  // confirms.
  EXPECT_FALSE(list.AddDevice(&sameKey));
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), added);

  // A new name leaves the key.
  added->SetName(QStringLiteral("改名"));
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), added);
  EXPECT_EQ(list.FindDeviceByName(QStringLiteral("改名")), added);

  // Deleted, the key is free again and names the device added next.
  list.RemoveDevice(added);
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), nullptr);
  auto* again = new CDevice(DEVICE_TYPE_QX520TH, QStringLiteral("9"), QStringLiteral("again"), 3);
  ASSERT_TRUE(list.AddDevice(again));
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), again);
  list.RemoveDevice(loaded[0]);
  EXPECT_EQ(list.FindDeviceById(cold), nullptr);
  EXPECT_EQ(list.FindDeviceById(gate), loaded[1]);

  // A file that lists a key twice: the first device answers, then the other once the first goes.
  CDeviceList twice;
  // Serialize adds to what the list holds instead of replacing it, so two passes give cold, gate,
  // cold, gate at positions 0 to 3. Unlike AddDevice, loading accepts a key that is already
  // present.
  for (int i = 0; i < 2; ++i) {
    Archive in(Hex(kTwoDevicesHex));
    twice.Serialize(in);
  }
  std::vector<CDevice*> four;
  twice.GetDevices(four);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(twice.FindDeviceById(gate), four[1]);
  // Removing the device that answers for a key must hand the key to its twin, not just drop the
  // entry.
  twice.RemoveDevice(four[1]);
  EXPECT_EQ(twice.FindDeviceById(gate), four[3]);
  twice.RemoveDevice(four[2]);  // the later twin of the cold store: the first still answers
  EXPECT_EQ(twice.FindDeviceById(cold), four[0]);

  // The list still holds the gate and the device named "again", so both lookups would succeed if
  // the map were not emptied with the list.
  list.DeleteAll();
  EXPECT_EQ(list.FindDeviceById(gate), nullptr);
  EXPECT_EQ(list.FindDeviceById(QStringLiteral("059")), nullptr);
}

TEST_F(DeviceTest, DeviceListArchiveIsByteExactAndLoadsBack) {
  CDeviceList list;
  FillTwoDevices(list);
  Archive out;
  // The objects are of the model classes, but both records name CDevice; the model survives only
  // as the type code.
  list.Serialize(out);
  EXPECT_EQ(ToHex(out.Data()), kTwoDevicesHex);

  CDeviceList loaded;
  Archive in(Hex(kTwoDevicesHex));
  loaded.Serialize(in);
  // Nothing may remain unread, otherwise data stored after the list would be read from the wrong
  // place.
  EXPECT_EQ(in.BytesLeft(), 0u);
  std::vector<CDevice*> devices;
  loaded.GetDevices(devices);
  ASSERT_EQ(devices.size(), 2u);
  std::vector<CDevice*> originals;
  list.GetDevices(originals);
  for (size_t i = 0; i < devices.size(); ++i) {
    // Model classes come back as plain devices with every stored field equal.
    EXPECT_EQ(typeid(*devices[i]), typeid(CDevice));
    EXPECT_EQ(devices[i]->GetAreaId(), originals[i]->GetAreaId());
    EXPECT_EQ(devices[i]->GetDeviceId(), originals[i]->GetDeviceId());
    EXPECT_EQ(devices[i]->GetSerialNum(), originals[i]->GetSerialNum());
    EXPECT_EQ(devices[i]->GetTypeCode(), originals[i]->GetTypeCode());
    EXPECT_EQ(devices[i]->GetSettings(), originals[i]->GetSettings());
    EXPECT_EQ(devices[i]->GetLastUnifySaveTime(), 0);
  }
  EXPECT_EQ(devices[0]->GetChannelCount(), 0);
  ASSERT_EQ(devices[1]->GetChannelCount(), 2);
  for (int no : {1, 2}) {
    CChannel* c = devices[1]->FindChannel(no);
    ASSERT_NE(c, nullptr);
    // The channel record holds no device, so this link can only come from the device that loaded
    // it.
    EXPECT_EQ(c->GetDevice(), devices[1]);
    EXPECT_EQ(c->GetName(), QStringLiteral("Gate-CH0%1").arg(no));
  }

  // And written again, the same bytes.
  Archive again;
  loaded.Serialize(again);
  EXPECT_EQ(ToHex(again.Data()), kTwoDevicesHex);
}

TEST_F(DeviceTest, ACutOrDamagedDeviceListFailsCleanly) {
  const QByteArray good = Hex(kTwoDevicesHex);
  // Cuts the data at each length from zero to one byte short. Even when the first device is
  // complete before the cut, the list must end up empty: a failed load leaves no partial result.
  for (qsizetype cut = 0; cut < good.size(); ++cut) {
    CDeviceList list;
    Archive in(good.left(cut));
    EXPECT_THROW(list.Serialize(in), ArchiveException) << "cut at " << cut;
    EXPECT_EQ(list.GetCount(), 0) << "cut at " << cut;
  }

  // Overwrites as many bytes as it is given, so the length and the offsets of what follows stay
  // the same.
  const auto patched = [&](qsizetype at, const QByteArray& bytes) {
    QByteArray bad = good;
    bad.replace(at, bytes.size(), bytes);
    return bad;
  };
  struct Case { const char* what; QByteArray bytes; ArchiveException::Cause cause; };
  // The offsets count bytes of the dump, not hex digits, and must be worked out again if the
  // record layout changes. Numbers are stored low byte first, so "ff00" turns the count of 2 into
  // 255. "CDevicX" is as long as "CDevice", which leaves the stored name length valid. Offset 105
  // is the class tag of the second device, so that case fails after the first device has been
  // read.
  const std::vector<Case> cases = {
      {"device count larger than the data", patched(0, Hex("ff00")), ArchiveException::kEndOfFile},
      {"null device", Hex("01000000"), ArchiveException::kBadFormat},
      {"unknown device class", patched(8, "CDevicX"), ArchiveException::kBadClass},
      {"device class with schema 1", patched(4, Hex("0100")), ArchiveException::kBadSchema},
      {"channel class where a device belongs", patched(105, Hex("ffff00000c00") + "CTestChannel"), ArchiveException::kBadClass},
      {"device name longer than the data", patched(35, Hex("fffeffff4000")), ArchiveException::kEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDeviceList list;
    Archive in(c.bytes);
    // Caught by hand instead of with EXPECT_THROW because the cause has to be compared, not just
    // the exception type.
    try {
      list.Serialize(in);
      ADD_FAILURE() << "loaded";
    } catch (const ArchiveException& e) {
      EXPECT_EQ(e.cause(), c.cause) << e.what();
    }
    EXPECT_EQ(list.GetCount(), 0);
  }
}

TEST_F(DeviceTest, SettingsCanBeReadWhileTheyAreEdited) {
  CDevice d(DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("a"), 1);
  // The reader expects the interval to be ten times the length of the name. The name "a" needs 10,
  // so this must be set before the thread starts; the default of 300 would fail at once.
  d.SetSaveInterval(10);
  std::atomic<bool> stop{false};
  // Uses d and stop by reference, so the thread has to be joined before they go out of scope. A
  // failed ASSERT ends only the reader.
  std::thread reader([&] {
    while (!stop) {
      const DDeviceSettings s = d.GetSettings();
      // Both fields are written together, so a copy never mixes two edits.
      ASSERT_EQ(s.name.size() * 10, s.saveInterval);
    }
  });
  // Lengths run from 1 to 50 and start over: i = 49 gives 50 letters and 500, i = 50 gives one
  // letter and 10. Reading, changing and writing back is three steps, which loses no edit here
  // because this thread is the only writer.
  for (int i = 1; i < 2000; ++i) {
    DDeviceSettings s = d.GetSettings();
    s.name = QString(i % 50 + 1, QLatin1Char('n'));
    s.saveInterval = (i % 50 + 1) * 10;
    d.SetSettings(s);
  }
  // Has to come before the join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
}

// Channels of a page: overlapping tiles, the top-most is the one drawn last (the later device,
// then the later channel), and the selection operations over every device.
TEST_F(DeviceTest, PageChannelsAreHitAndSelectedAcrossDevices) {
  CDeviceList list;
  auto* first = new CDevice(DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("a"), 1);
  auto* second = new CDevice(DEVICE_TYPE_QX530TH, QStringLiteral("2"), QStringLiteral("b"), 1);
  // A device without channels, placed last, must neither end a search nor disturb the selection.
  auto* empty = new CDevice(DEVICE_TYPE_QX530TH, QStringLiteral("3"), QStringLiteral("c"), 1);
  // The tiles overlap in x: a1 covers 0 to 150, a2 100 to 250, and b1 200 to 350. They share the
  // same height, while the fourth lies far from them.
  auto* a1 = new CChannel(platform::Rect(0, 80, 150, 0), 1, QStringLiteral("a1"), first);
  auto* a2 = new CChannel(platform::Rect(100, 80, 250, 0), 2, QStringLiteral("a2"), first);
  auto* b1 = new CChannel(platform::Rect(200, 80, 350, 0), 1, QStringLiteral("b1"), second);
  auto* far = new CChannel(platform::Rect(1000, 1080, 1150, 1000), 2, QStringLiteral("far"), second);
  first->AddChannel(a1);
  first->AddChannel(a2);
  second->AddChannel(b1);
  second->AddChannel(far);
  ASSERT_TRUE(list.AddDevice(first));
  ASSERT_TRUE(list.AddDevice(second));
  ASSERT_TRUE(list.AddDevice(empty));

  // At x = 120 both a1 and a2 match and a2 wins; at 220 a2 and b1 match and b1 wins, being on the
  // later device. The right edge is outside the tile: 349 hits b1, 350 hits nothing.
  const struct {
    platform::Point point;
    CChannel* hit;
  } hits[] = {{{10, 10}, a1}, {{120, 10}, a2}, {{220, 10}, b1}, {{349, 79}, b1}, {{350, 10}, nullptr},
              {{-1, 10}, nullptr}};
  for (const auto& h : hits) {
    EXPECT_EQ(list.HitTestChannel(h.point), h.hit) << h.point.x << "," << h.point.y;
  }

  const auto selected = [&] {
    std::vector<CChannel*> channels;
    list.GetSelectedChannels(channels);
    return channels;
  };
  EXPECT_EQ(list.GetSelectedChannelCount(), 0);
  // Spans x from 140 to 210, so it needs only a partial overlap with each tile. Its y values are
  // given low first and those of the tiles high first, and both orders must work.
  list.SelectChannelsInRect(platform::Rect(140, 50, 210, 60));  // touches a1, a2 and b1
  EXPECT_EQ(selected(), (std::vector<CChannel*>{a1, a2, b1}));
  std::vector<CChannel*> ofSecond;
  // Asked directly, a device reports only its own selected channels.
  second->GetSelectedChannels(ofSecond);
  EXPECT_EQ(ofSecond, std::vector<CChannel*>{b1});
  list.SelectAllChannels();
  EXPECT_EQ(list.GetSelectedChannelCount(), 4);
  list.DeselectAllChannels();
  EXPECT_EQ(list.GetSelectedChannelCount(), 0);
}

}  // namespace
