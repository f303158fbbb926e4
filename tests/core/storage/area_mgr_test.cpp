// The area manager on SQLite and on MariaDB: areas, devices and channels with their cascades, model
// loading, and the reading and alarm row writers.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/ado.h"
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/number_format.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <typeinfo>
#include <vector>

using dbtest::Engine;
using platform::Rect;

namespace {

// Runs each test once per engine on an empty database. The area manager and the database manager
// are both singletons, so they are set up and destroyed around every test to keep state from
// passing between them.
class AreaMgrTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // The ODBC engine is tested against the MariaDB server too, so SQLite alone runs without it.
    if (GetParam() != Engine::Sqlite) ORV_REQUIRE_MYSQL();
    RegisterModelClasses();
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
  }
  // The area manager goes first, while the database is still open; the database manager is
  // destroyed later by the destructor of env, which runs after TearDown.
  void TearDown() override { korb::singleton<CReservoirAreaMgr>::Destroy(); }

  CReservoirAreaMgr* mgr() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  int Count(const char* sql, const DbParams& params = {}) { return dbtest::Count(env.db(), QString::fromUtf8(sql), params); }

  // A device of the area with its factory channels, named `name`.
  std::unique_ptr<CDevice> NewDevice(const QString& area, int type, const QString& serial, const QString& name) {
    // The factory gets an area name and asks this resolver for the id, which is -1 for an unknown
    // area. The lambda holds this fixture's pointer, so it is removed again before returning; left
    // in place it would dangle once the test is over.
    CDeviceFoctory::SetAreaIdResolver([this](const QString& a) { return mgr()->GetAreaId(a); });
    std::unique_ptr<CDevice> d(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(name, Rect(0, 0, 150, 80), type,
                                                                                      serial, area, nullptr));
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    return d;
  }

  // Declared before the prompt, so the database outlives it: members are destroyed in reverse
  // order.
  dbtest::ManagerFixture env{GetParam()};
  // Collects the messages shown to the user, so that tests can compare their text and no dialog
  // has to be answered.
  platform::RecordingPrompt prompt;
};

TEST_P(AreaMgrTest, AreasAreNamedExactlyAndRenamedWithTheirLayoutFiles) {
  EXPECT_TRUE(mgr()->InsertArea(QStringLiteral("冷库")));
  EXPECT_TRUE(mgr()->InsertArea(QStringLiteral("Cold")));
  EXPECT_TRUE(mgr()->InsertArea(QStringLiteral("COLD")));  // differs only in case: a distinct area
  EXPECT_FALSE(mgr()->InsertArea(QStringLiteral("冷库")));
  // Names become file names of layouts, so empty names, path separators, two dots anywhere and
  // control characters are all refused.
  for (const char* bad : {"", "a/b", "a\\b", "..", "x..y", "tab\there"}) {
    EXPECT_FALSE(mgr()->InsertArea(QString::fromUtf8(bad))) << bad;
  }
  const int cold = mgr()->GetAreaId(QStringLiteral("Cold"));
  EXPECT_GE(cold, 0);
  EXPECT_NE(cold, mgr()->GetAreaId(QStringLiteral("COLD")));
  // The lookup has to be exact on every engine, although common MariaDB collations treat names as
  // equal when they differ only in case or in trailing spaces.
  EXPECT_EQ(mgr()->GetAreaId(QStringLiteral("cold")), -1);
  EXPECT_EQ(mgr()->GetAreaId(QStringLiteral("Cold ")), -1);
  EXPECT_EQ(mgr()->GetAreaName(cold), QStringLiteral("Cold"));
  QStringList names;
  mgr()->GetAreaNames(names);
  // Three inserts succeeded; the repeated name and the bad ones left no row.
  EXPECT_EQ(names.size(), 3);

  // The layout file and its backup copy follow the name.
  ASSERT_EQ(mgr()->OpenAreaLayout(QStringLiteral("Cold")), 0);  // no page can open here, the file is made
  ASSERT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(QStringLiteral("Cold"))).isFile());
  // Opening a file for writing does not create its folder, so the backup folder is made first. An
  // empty file is enough, since only its presence is checked.
  QDir().mkpath(GetConfigPath() + QStringLiteral("/ConfigBackup"));
  QFile backup(CReservoirAreaMgr::LayoutBackupPath(QStringLiteral("Cold")));
  ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
  backup.close();
  // The new name comes first, the old one second. The id stays the same, so rows that refer to the
  // area by id remain valid.
  EXPECT_TRUE(mgr()->RenameArea(QStringLiteral("北区"), QStringLiteral("Cold")));
  EXPECT_EQ(mgr()->GetAreaId(QStringLiteral("北区")), cold);
  EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(QStringLiteral("北区"))).isFile());
  EXPECT_FALSE(QFileInfo::exists(CReservoirAreaMgr::LayoutPath(QStringLiteral("Cold"))));
  EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutBackupPath(QStringLiteral("北区"))).isFile());

  // When the layout file cannot follow, the database stays as it was.
  QDir().mkpath(CReservoirAreaMgr::LayoutPath(QStringLiteral("South")) + QStringLiteral("/blocker"));
  // A folder that is not empty stands where the layout file of the new name should go, so the file
  // cannot be renamed. The old name must still lead to the same id afterwards.
  EXPECT_FALSE(mgr()->RenameArea(QStringLiteral("South"), QStringLiteral("北区")));
  EXPECT_EQ(mgr()->GetAreaId(QStringLiteral("北区")), cold);
  EXPECT_FALSE(mgr()->RenameArea(QStringLiteral("../x"), QStringLiteral("北区")));

  // A stored name that is no file name (from an older database) is refused as the old name too: its
  // layout path would lead out of the configuration folder.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"),
                                {QStringLiteral("../outside")}));
  QDir().mkpath(GetConfigPath());
  QFile outside(CReservoirAreaMgr::LayoutPath(QStringLiteral("../outside")));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  // The new name is valid here, so the refusal can only come from the old one. The checks below
  // show that neither the file nor the row was touched.
  EXPECT_FALSE(mgr()->RenameArea(QStringLiteral("Fine"), QStringLiteral("../outside")));
  EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(QStringLiteral("../outside"))).isFile());
  EXPECT_FALSE(QFileInfo::exists(CReservoirAreaMgr::LayoutPath(QStringLiteral("Fine"))));
  EXPECT_GE(mgr()->GetAreaId(QStringLiteral("../outside")), 0);
  EXPECT_EQ(mgr()->GetAreaId(QStringLiteral("Fine")), -1);
}

TEST_P(AreaMgrTest, DevicesAndChannelsRoundTripThroughTheTables) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  const int area = mgr()->GetAreaId(QStringLiteral("A"));
  // The quote and the backslash in the name would break a statement that had the name pasted into
  // its text without proper escaping.
  auto device = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX530TH, QStringLiteral("17"), QStringLiteral("Room's \\"));
  ASSERT_TRUE(device);
  device->SetSerialPort(4);
  CChannel* first = device->FindChannel(1);
  first->SetSaveInterval(60);
  first->SetAlarmSaveInterval(30);
  first->SetTempColor(0x123456);
  first->SetTempUnit(QStringLiteral("°F"));
  ASSERT_TRUE(mgr()->InsertDevice(device.get(), QStringLiteral("A")));
  EXPECT_EQ(Count("select count(*) from channel"), 3);
  // A device id is a two-digit type number followed by the serial number: 04 and 17 give 0417. The
  // same id may occur in another area, so lookups take the area id as well.
  EXPECT_TRUE(mgr()->DeviceIdExists(QStringLiteral("0417"), area));
  EXPECT_TRUE(mgr()->DeviceNameExists(QStringLiteral("Room's \\"), area));
  EXPECT_FALSE(mgr()->DeviceNameExists(QStringLiteral("room's \\"), area));
  EXPECT_EQ(mgr()->GetDeviceId(area, QStringLiteral("Room's \\")), QStringLiteral("0417"));
  EXPECT_EQ(mgr()->GetDeviceType(area, QStringLiteral("Room's \\")), DEVICE_TYPE_QX530TH);
  // The factory names channels after the device, with "-CH" and a two-digit number. They are
  // stored under these names, which do not change when the device is renamed later.
  EXPECT_EQ(mgr()->GetChannelId(area, QStringLiteral("0417"), QStringLiteral("Room's \\-CH02")), 2);

  // The caller owns the device that LoadDevice returns, hence the unique_ptr. It is built from the
  // tables alone and is a different object from the one inserted.
  std::unique_ptr<CDevice> loaded(mgr()->LoadDevice(QStringLiteral("0417"), area));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(typeid(*loaded), typeid(CDeviceQX530TH));
  // Compares all settings at once, including the serial port changed after the factory made the
  // device.
  EXPECT_EQ(loaded->GetSettings(), device->GetSettings());
  ASSERT_EQ(loaded->GetChannelCount(), 3);
  CChannel* c = loaded->FindChannel(1);
  EXPECT_EQ(c->GetSaveInterval(), 60);
  EXPECT_EQ(c->GetAlarmSaveInterval(), 30);
  EXPECT_EQ(c->GetTempColor(), 0x123456u);
  EXPECT_EQ(c->GetTemperatureUnit(), QStringLiteral("℃"));  // units live in the layout file

  // Update, rename, comm settings.
  device->SetCommunicateMode(2);
  device->SetNetAddress(QStringLiteral("10.1.1.1"));
  device->SetNetPort(502);
  // The last argument is the name the row is stored under, which is how the manager finds it; the
  // new values come from the object.
  EXPECT_TRUE(mgr()->UpdateDevice(device.get(), QStringLiteral("A"), QStringLiteral("Room's \\")));
  QStringList comm;
  EXPECT_TRUE(mgr()->GetDeviceCommSettings(QStringLiteral("0417"), comm, area));
  // In mode 2 the list holds the mode, the network address and the port, all as text.
  EXPECT_EQ(comm, (QStringList{QStringLiteral("2"), QStringLiteral("10.1.1.1"), QStringLiteral("502")}));
  // Again the new name is first and the old one second. Only the device gets a new name: the calls
  // below still find its channels as "Room's \-CH03" and "Room's \-CH01" under R2.
  EXPECT_TRUE(mgr()->RenameDevice(QStringLiteral("R2"), QStringLiteral("Room's \\"), QStringLiteral("A")));
  EXPECT_TRUE(mgr()->RenameChannel(QStringLiteral("A"), QStringLiteral("R2"), QStringLiteral("Room's \\-CH03"),
                                   QStringLiteral("门口")));
  QStringList channels;
  mgr()->GetChannelNames(QStringLiteral("A"), QStringLiteral("R2"), channels);
  EXPECT_TRUE(channels.contains(QStringLiteral("门口")));
  first->SetHumiColor(0x00ABCDEF);
  // The object in memory still belongs to a device with the old name, yet the update must reach
  // the row of the renamed device.
  EXPECT_TRUE(mgr()->UpdateChannel(first));
  int t = 0, h = 0;
  EXPECT_TRUE(mgr()->GetChannelColors(QStringLiteral("A"), QStringLiteral("R2"), QStringLiteral("Room's \\-CH01"), t, h));
  EXPECT_EQ(h, 0x00ABCDEF);
}

TEST_P(AreaMgrTest, ChannelNamesAreUniqueWithinAnArea) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("B")));
  auto a1 = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX520TH, QStringLiteral("1"), QStringLiteral("D"));
  ASSERT_TRUE(mgr()->InsertDevice(a1.get(), QStringLiteral("A")));
  // Same channel name on another device of the area: every channel refused, so no device row.
  auto a2 = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX530THC, QStringLiteral("2"), QStringLiteral("D"));
  EXPECT_FALSE(mgr()->InsertDevice(a2.get(), QStringLiteral("A")));
  // InsertDevice changes the object it is given: refused channels are taken out of it, and a
  // device left without channels is not stored. The same object cannot simply be inserted again
  // under another name.
  EXPECT_EQ(a2->GetChannelCount(), 0);
  EXPECT_FALSE(mgr()->DeviceIdExists(QStringLiteral("062"), mgr()->GetAreaId(QStringLiteral("A"))));
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("通道名称 D-CH01 已占用!"));
  // The same name in another area is fine; a name differing in case too.
  auto b = NewDevice(QStringLiteral("B"), DEVICE_TYPE_QX520TH, QStringLiteral("1"), QStringLiteral("D"));
  EXPECT_TRUE(mgr()->InsertDevice(b.get(), QStringLiteral("B")));
  auto a3 = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX530THC, QStringLiteral("3"), QStringLiteral("d"));
  // The device names D and d, and with them D-CH01 and d-CH01, differ in case and count as
  // different.
  EXPECT_TRUE(mgr()->InsertDevice(a3.get(), QStringLiteral("A")));
  // The stored name is d-CH01, so a spelling with small letters throughout must not be found.
  EXPECT_FALSE(mgr()->ChannelNameExists(QStringLiteral("d-ch01"), mgr()->GetAreaId(QStringLiteral("A"))));
  // A device whose area id is not that of the area name is refused.
  auto wrong = NewDevice(QStringLiteral("B"), DEVICE_TYPE_QX520TH, QStringLiteral("9"), QStringLiteral("W"));
  // The device carries the id of area B while the call names area A. Storing it would put rows
  // under an area other than the one asked for.
  EXPECT_FALSE(mgr()->InsertDevice(wrong.get(), QStringLiteral("A")));
  // A device of an area that is not found (its id -1, as the name "冷库?" of a lost character
  // gives) is never stored under -1.
  auto lost = NewDevice(QStringLiteral("冷库?"), DEVICE_TYPE_QX520TH, QStringLiteral("8"), QStringLiteral("L"));
  // Precondition of the two checks below: the resolver really gave -1, so the refusal is about the
  // missing area.
  ASSERT_EQ(lost->GetAreaId(), -1);
  EXPECT_FALSE(mgr()->InsertDevice(lost.get(), QStringLiteral("冷库?")));
  EXPECT_FALSE(mgr()->DeviceIdExists(lost->GetDeviceId(), -1));
}

TEST_P(AreaMgrTest, DeletesCascade) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("Keep")));
  const int area = mgr()->GetAreaId(QStringLiteral("A"));
  auto d = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX530_TH, QStringLiteral("5"), QStringLiteral("D"));
  ASSERT_TRUE(mgr()->InsertDevice(d.get(), QStringLiteral("A")));
  // The same type and serial number give both devices the id 025. Only the area id tells their
  // rows apart, so a delete that left it out would also hit the second area.
  auto k = NewDevice(QStringLiteral("Keep"), DEVICE_TYPE_QX530_TH, QStringLiteral("5"), QStringLiteral("D"));
  ASSERT_TRUE(mgr()->InsertDevice(k.get(), QStringLiteral("Keep")));
  // Both channels get a history row, an alarm row and a permission row, so that deleting channel 1
  // can be told apart from deleting everything of the device.
  for (int no : {1, 2}) {
    DHistoryRow h{area, QStringLiteral("025"), no, QStringLiteral("2026-12-16 10:00:00")};
    ASSERT_TRUE(mgr()->InsertHistoryRow(h));
    DWarnRow w{area, QStringLiteral("025"), no, QStringLiteral("2026-12-16 10:00:00")};
    w.remark = QStringLiteral("温度超过上限");
    ASSERT_TRUE(mgr()->InsertWarnRow(w));
    ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into jurisdiction values(?, ?, ?, ?)"),
                                  {1, area, QStringLiteral("025"), no}));
  }
  // Backup rows of the area and of the other one.
  const int keep = mgr()->GetAreaId(QStringLiteral("Keep"));
  // The two areas get backup rows with the same device, channel and time, again different only in
  // the area id.
  for (int id : {area, keep}) {
    ASSERT_TRUE(mgr()->InsertHistoryRow(DHistoryRow{id, QStringLiteral("025"), 1, QStringLiteral("2026-12-01 08:00:00")},
                                        QStringLiteral("history_backup")));
    DWarnRow w{id, QStringLiteral("025"), 1, QStringLiteral("2026-12-01 08:00:00")};
    w.remark = QStringLiteral("温度超过上限");
    ASSERT_TRUE(mgr()->InsertWarnRow(w, QStringLiteral("warn_backup")));
  }
  // Arguments are the area id, the channel number and then the device id. The rows that depend on
  // the channel must go with it, or they would be left without an owner.
  EXPECT_TRUE(mgr()->DeleteChannel(area, 1, QStringLiteral("025")));
  for (const char* table : {"history", "warn", "jurisdiction", "channel"}) {
    // The joined text is a temporary that lives until the end of the full expression, so the
    // pointer from c_str is valid while Count runs.
    EXPECT_EQ(Count((std::string("select count(*) from ") + table + " where reservoir_id = ? and channel_id = 1").c_str(),
                    {area}),
              0)
        << table;
  }
  // The row of channel 2 is what remains.
  EXPECT_EQ(Count("select count(*) from history where reservoir_id = ?", {area}), 1);
  // Deleting the area removes all its rows, also of devices no page shows, and its files.
  mgr()->OpenAreaLayout(QStringLiteral("A"));
  // The layout file was created just before, so the check that it is gone has something to prove.
  EXPECT_TRUE(mgr()->DeleteArea(QStringLiteral("A")));
  EXPECT_FALSE(QFileInfo::exists(CReservoirAreaMgr::LayoutPath(QStringLiteral("A"))));
  for (const char* table :
       {"history", "warn", "history_backup", "warn_backup", "jurisdiction", "channel", "device", "reservoir_area"}) {
    EXPECT_EQ(Count((std::string("select count(*) from ") + table + " where reservoir_id = ?").c_str(), {area}), 0)
        << table;
  }
  // These are the three factory channels of the device in Keep.
  EXPECT_EQ(Count("select count(*) from channel"), 3);  // the other area keeps its channels
  EXPECT_EQ(Count("select count(*) from history_backup where reservoir_id = ?", {keep}), 1);
  EXPECT_EQ(Count("select count(*) from warn_backup where reservoir_id = ?", {keep}), 1);
}

TEST_P(AreaMgrTest, RowWritersAndTextRecords) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  auto d = NewDevice(QStringLiteral("A"), DEVICE_TYPE_QX520TH, QStringLiteral("8"), QStringLiteral("D"));
  ASSERT_TRUE(mgr()->InsertDevice(d.get(), QStringLiteral("A")));
  const int area = mgr()->GetAreaId(QStringLiteral("A"));

  DHistoryRow h{area, QStringLiteral("058"), 1, QStringLiteral("2026-12-16 10:00:00"), 12.36f, 60.04f};
  // Values are stored with one decimal: 12.36 becomes 12.4.
  EXPECT_TRUE(mgr()->InsertHistoryRow(h));
  EXPECT_EQ(dbtest::Column(env.db(), QStringLiteral("select temp_value from history")).value(0).toDouble(), 12.4);
  h.value1 = std::numeric_limits<float>::infinity();
  // A new time gives the row a new key. Otherwise the insert could be refused as a duplicate of
  // the first row, and the infinite value would not be what is tested.
  h.time = QStringLiteral("2026-12-16 10:01:00");
  EXPECT_FALSE(mgr()->InsertHistoryRow(h));  // never reaches the table
  EXPECT_FALSE(mgr()->InsertHistoryRow(h, QStringLiteral("history; drop table device")));
  EXPECT_EQ(Count("select count(*) from history"), 1);

  DHistoryText text{QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("D-CH01"), QStringLiteral("2026-12-16 10:00:00"),
                    QStringLiteral("20.55"), QStringLiteral("abc")};
  // Text records name the area, device and channel instead of giving their ids. With the time they
  // lead to the row stored above, which is changed and not added again.
  EXPECT_TRUE(mgr()->UpdateHistoryRecord(text));
  const QStringList values =
      dbtest::Column(env.db(), QStringLiteral("select humi_value from history where time = ?"), {text.time});
  EXPECT_EQ(values.value(0).toDouble(), 0);  // a text that is not a number counts as 0
  text.time = QStringLiteral("2026-12-16 11:00:00");
  text.area = QStringLiteral("nowhere");
  EXPECT_FALSE(mgr()->ImportHistoryRecord(text));  // an unknown area: never stored under id -1
  EXPECT_EQ(Count("select count(*) from history where reservoir_id = -1"), 0);

  DWarnText w{QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("D-CH01"), QStringLiteral("2026-12-16 10:00:00"),
              QStringLiteral("101"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("0"),
              QStringLiteral("100"), QStringLiteral("0"), QStringLiteral("温度超过上限")};
  EXPECT_TRUE(mgr()->ImportWarnRecord(w));
  // Only the remark changes. Names and time identify the row, so they must stay as imported for
  // the update and the delete below to find it.
  w.remark = QStringLiteral("温度超过上上限");
  EXPECT_TRUE(mgr()->UpdateWarnRecord(w));
  // Comparing the whole column with a one-element list also shows that the update added no second
  // row.
  EXPECT_EQ(dbtest::Column(env.db(), QStringLiteral("select remark from warn")), QStringList{w.remark});
  EXPECT_TRUE(mgr()->DeleteRecord(QStringLiteral("warn"), QStringLiteral("A"), QStringLiteral("D"),
                                  QStringLiteral("D-CH01"), w.time));
  EXPECT_EQ(Count("select count(*) from warn"), 0);
}

TEST_P(AreaMgrTest, DeviceChannelNamesInOneQueryMatchTheNameLists) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("B")));
  // Names that differ only in case, channel names used again in another area, and a device row
  // without channels.
  for (const auto& [area, type, serial, name] :
       std::vector<std::tuple<const char*, int, const char*, const char*>>{{"A", DEVICE_TYPE_QX520TH, "1", "D"},
                                                                          {"A", DEVICE_TYPE_QX530THC, "2", "d"},
                                                                          {"A", DEVICE_TYPE_QX310, "3", "C"},
                                                                          {"B", DEVICE_TYPE_QX520TH, "1", "D"}}) {
    auto device = NewDevice(QString::fromUtf8(area), type, QString::fromUtf8(serial), QString::fromUtf8(name));
    ASSERT_TRUE(mgr()->InsertDevice(device.get(), QString::fromUtf8(area))) << name;
  }
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into device values(?, '049', '9', 'Bare', 4, 5, 1, 1, 9600, "
                                               "'1.2.3.4', 3000, 1, 300)"),
                                {mgr()->GetAreaId(QStringLiteral("A"))}));
  using Names = std::vector<std::pair<QString, QStringList>>;
  for (const char* area : {"A", "B", "Unknown"}) {
    // The expected result is put together with one query for the devices and one for each device's
    // channels, the slow way that the single query has to match. The unknown area must give an
    // empty list in both.
    Names expected;
    QStringList deviceNames;
    mgr()->GetDeviceNames(QString::fromUtf8(area), deviceNames);
    for (const QString& device : deviceNames) {
      QStringList channels;
      mgr()->GetChannelNames(QString::fromUtf8(area), device, channels);
      expected.emplace_back(device, channels);
    }
    Names got;
    mgr()->GetDeviceChannelNames(QString::fromUtf8(area), got);
    // The engine orders names that differ only in case as its collation says: compare as sets.
    std::sort(expected.begin(), expected.end());
    // Both lists need the same sort, as vectors are compared element by element.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << area;
  }
  Names bare;
  mgr()->GetDeviceChannelNames(QStringLiteral("A"), bare);
  // The devices D, d, C and Bare.
  EXPECT_EQ(bare.size(), 4u);
  // A device without channels must appear with an empty list. A query that joined the two tables
  // and kept only matching rows would lose it.
  EXPECT_TRUE(std::count(bare.begin(), bare.end(), std::make_pair(QStringLiteral("Bare"), QStringList{})) == 1);
}

TEST_P(AreaMgrTest, LoadingSkipsUnknownModelsAndFormsTheKey) {
  ASSERT_TRUE(mgr()->InsertArea(QStringLiteral("A")));
  const int area = mgr()->GetAreaId(QStringLiteral("A"));
  // The first five placeholders are area id, device id, serial number, name and type; the sixth is
  // the network address. Writing rows directly makes it possible to store values that InsertDevice
  // would not produce.
  const QString insert = QStringLiteral("insert into device values(?, ?, ?, ?, ?, 5, 1, 1, 9600, ?, 3000, 1, 300)");
  ASSERT_TRUE(env.db()->Execute(insert, {area, QStringLiteral("09x"), QStringLiteral("x"), QStringLiteral("Nine"), 9,
                                         QStringLiteral("1.2.3.4")}));
  ASSERT_TRUE(env.db()->Execute(insert, {area, QStringLiteral("stale"), QStringLiteral("44"), QStringLiteral("Ok"), 4,
                                         QStringLiteral("1.2.3.4")}));
  CDeviceList list;
  mgr()->LoadAreaDevices(area, list);
  // The row with type 9 has no model class and is left out, without stopping the rows after it
  // from loading.
  ASSERT_EQ(list.GetCount(), 1);
  std::vector<CDevice*> devices;
  list.GetDevices(devices);
  // The id is formed again from type 4 and serial number 44; the stored text "stale" is not taken
  // over.
  EXPECT_EQ(devices[0]->GetDeviceId(), QStringLiteral("0444"));
}

// Numbers of device and channel rows that do not fit an int (a damaged or hand-edited table) load
// as 0; fractions are cut.
TEST(AreaMgrLimits, RowNumbersOutsideIntLoadAsZero) {
  // SQLite keeps a value that does not suit the declared type of its column, which lets these odd
  // numbers reach the loader at all.
  dbtest::ManagerFixture env(Engine::Sqlite);
  ASSERT_TRUE(env.Start());
  RegisterModelClasses();
  CReservoirAreaMgr* mgr = korb::singleton<CReservoirAreaMgr>::Instance();
  ASSERT_TRUE(mgr->InsertArea(QStringLiteral("A")));
  const int area = mgr->GetAreaId(QStringLiteral("A"));
  // After the type come, in order: sample interval 1e20, mode 1, port -3e9, baud '9600.7', the
  // address, network port 9e999, unify flag '2147483648' and save interval -2147483648. The flag
  // is one more than the largest int and gives 0, the save interval is exactly the smallest int
  // and is kept, and the baud rate loses its fraction.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into device values(?, '044', '4', 'D', 4, 1e20, 1, -3e9, "
                                               "'9600.7', '1.2.3.4', 9e999, '2147483648', -2147483648)"),
                                {area}));
  // Both intervals of the channel are far outside int, one in each direction.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into channel values(?, '044', 1, 'c1', 1e300, -1e300, 0, 0, "
                                               "'', '', 1, 1, 0, 60)"),
                                {area}));
  CDeviceList list;
  mgr->LoadAreaDevices(area, list);
  std::vector<CDevice*> devices;
  list.GetDevices(devices);
  ASSERT_EQ(devices.size(), 1u);
  const DDeviceSettings s = devices[0]->GetSettings();
  EXPECT_EQ(s.sampleInterval, 0);
  EXPECT_EQ(s.serialPort, 0);
  EXPECT_EQ(s.serialBaud, 9600);
  EXPECT_EQ(s.netPort, 0);
  EXPECT_EQ(s.unifySave, 0);
  EXPECT_EQ(s.saveInterval, std::numeric_limits<int>::min());
  std::vector<CChannel*> channels;
  list.GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]->GetSaveInterval(), 0);
  EXPECT_EQ(channels[0]->GetAlarmSaveInterval(), 0);
  // This test has no TearDown to do it: the area manager must go before env closes the database at
  // the end of the scope.
  korb::singleton<CReservoirAreaMgr>::Destroy();
}

// Rows of a batch, more than one statement's worth on every engine: device keys with quotes, a
// backslash and Chinese, values on the half-way points of the rounding, negative values, times of
// different days.
std::vector<DHistoryRow> BatchRows(int area, int count) {
  // Row i takes device i % 5, so any five rows in a row cover all the awkward keys.
  static const char* const devices[] = {"058", "O'Brien", "a\\b'", "冷库'一号", "\"q\";--"};
  static const float values[] = {0.25f, 0.75f, 55.25f, -0.05f, 12.36f, -40.15f, 100.0f, 1e6f, 21.5f, 0.0f};
  std::vector<DHistoryRow> rows;
  for (int i = 0; i < count; ++i) {
    DHistoryRow h;
    h.areaId = area;
    h.deviceId = QString::fromUtf8(devices[i % 5]);
    // The channel moves on after every five rows and runs from 1 to 7: row 12 has 12 / 5 = 2 and
    // so channel 3.
    h.channelNo = 1 + i / 5 % 7;
    // Each row is 3607 seconds after the one before, so the time alone makes every key different.
    // A day takes about 24 rows, and 613 rows span more than 25 days.
    h.time = FormatTime(1'800'000'000 + int64_t{i} * 3607);
    // Adding eighths keeps the sum varied while the steps themselves are exact in binary: row 2
    // has 55.25 + 0.25 = 55.5.
    h.value1 = values[i % 10] + static_cast<float>(i) / 8;
    h.value2 = values[(i + 3) % 10];
    h.tempUpper = values[(i + 1) % 10];
    h.tempUpperUpper = 30.05f;
    // The minus sign also turns the 0.0 of the table into a negative zero, in rows whose number
    // ends in 7.
    h.tempLower = -values[(i + 2) % 10];
    h.tempLowerLower = -30.25f;
    h.humiUpper = 80.45f;
    h.humiUpperUpper = 90.55f;
    h.humiLower = 20.35f;
    // Steps of a twentieth put every odd row at or beside a half-way point, such as 0.05 for row
    // 1.
    h.humiLowerLower = static_cast<float>(i) / 20;
    rows.push_back(h);
  }
  return rows;
}

// The pointers refer into the given vector, which must neither be resized nor destroyed while they
// are in use.
std::vector<const DHistoryRow*> Pointers(const std::vector<DHistoryRow>& rows) {
  std::vector<const DHistoryRow*> p;
  for (const DHistoryRow& r : rows) p.push_back(&r);
  return p;
}

// Every column of every row of a history table, as text and as number, in key order.
std::vector<std::pair<QString, double>> TableCells(CBasicDb* db, const char* table) {
  // A failed query gives an empty result, which callers notice by comparing the number of cells.
  // Ordering by the full key lines the cells of two tables up row by row.
  std::vector<std::pair<QString, double>> cells;
  CDbCursor* cursor = nullptr;
  if (!db->Query(QStringLiteral("select * from %1 order by reservoir_id, device_id, channel_id, time")
                     .arg(QLatin1String(table)),
                 cursor)) {
    return cells;
  }
  while (db->Next(cursor)) {
    // A row has 14 columns: area, device, channel and time, then ten values. Text and number are
    // both kept, because two different stored forms may read as the same number.
    for (int c = 0; c < 14; ++c) cells.emplace_back(db->GetString(cursor, c), db->GetDouble(cursor, c));
  }
  SafeCloseQuery(cursor);
  return cells;
}

TEST_P(AreaMgrTest, BatchedRowsAreStoredExactlyAsSingleRows) {
  const std::vector<DHistoryRow> rows = BatchRows(7, 613);
  // Counts the INSERT statements of this database session. The query is a SELECT, so asking does
  // not change the count, but it has to run on the same connection as the inserts.
  const auto insertStatements = [&] {
    const QStringList n = dbtest::Column(env.db(), QStringLiteral("select variable_value from "
                                                                  "information_schema.session_status where "
                                                                  "variable_name = 'COM_INSERT'"));
    return n.value(0).toInt();
  };
  const int before = GetParam() == Engine::MySql ? insertStatements() : 0;
  ASSERT_TRUE(env.db()->BeginTransaction());
  // The return value is the number of rows stored. Area 7 was never created, so the writer does
  // not depend on a row in the area table.
  EXPECT_EQ(mgr()->InsertHistoryRows(Pointers(rows), QStringLiteral("history"), env.db()), 613);
  ASSERT_TRUE(env.db()->CommitTransaction());
  // On MariaDB the rows go as arrays of one statement, up to kMySqlRowsPerArray a statement.
  if (GetParam() == Engine::MySql) {
    // All 613 rows fit into one array.
    EXPECT_EQ(insertStatements() - before, 1);
  }
  ASSERT_TRUE(env.db()->BeginTransaction());
  // The same rows one at a time, into a second table with the same columns, as the reference for
  // the batch.
  for (const DHistoryRow& row : rows) ASSERT_TRUE(mgr()->InsertHistoryRow(row, QStringLiteral("history_backup")));
  ASSERT_TRUE(env.db()->CommitTransaction());

  const auto batched = TableCells(env.db(), "history");
  const auto single = TableCells(env.db(), "history_backup");
  // The number is checked first, as two failed queries would give two empty lists that compare
  // equal.
  ASSERT_EQ(batched.size(), 613u * 14);
  ASSERT_EQ(batched.size(), single.size());
  for (size_t i = 0; i < batched.size(); ++i) {
    ASSERT_EQ(batched[i].first, single[i].first) << "row " << i / 14 << " column " << i % 14;
    // The numbers must be exactly equal, without a tolerance: both ways have to round before
    // storing, and round alike.
    ASSERT_EQ(batched[i].second, single[i].second) << "row " << i / 14 << " column " << i % 14;
  }
  // The keys and values are the rows' own, with one decimal.
  const QStringList devices = dbtest::Column(env.db(), QStringLiteral("select distinct device_id from history"));
  EXPECT_TRUE(devices.contains(QStringLiteral("冷库'一号")));
  EXPECT_TRUE(devices.contains(QStringLiteral("a\\b'")));
  EXPECT_TRUE(devices.contains(QStringLiteral("\"q\";--")));
  const QStringList value = dbtest::Column(
      env.db(), QStringLiteral("select temp_value from history where device_id = ? and time = ?"),
      {rows[2].deviceId, rows[2].time});
  ASSERT_EQ(value.size(), 1);
  // Row 2 has the key a\b' and the value 55.5, which has one decimal already and is stored as it
  // is.
  EXPECT_EQ(value[0].toDouble(), *StoredOneDecimal(rows[2].value1));
}

// A batch of exactly the rows one array statement takes, and one of a row more: every row stored
// once, in one statement and in two.
TEST_P(AreaMgrTest, RowsGoAsArraysUpToTheirBound) {
  const size_t bound = env.db()->RowsPerArray();
  // SQLite reports 0, meaning that it takes no arrays, so there is no bound to test.
  if (GetParam() == Engine::Sqlite) {
    EXPECT_EQ(bound, 0u);
    return;
  }
  ASSERT_EQ(bound, GetParam() == Engine::MySql ? kMySqlRowsPerArray : kAdoRowsPerArray);
  const auto insertStatements = [&] {
    const QStringList n = dbtest::Column(env.db(), QStringLiteral("select variable_value from "
                                                                  "information_schema.session_status where "
                                                                  "variable_name = 'COM_INSERT'"));
    return n.value(0).toInt();
  };
  // One row more than two full arrays: the first part gets exactly the bound and the second part
  // the bound plus one.
  const std::vector<DHistoryRow> rows = BatchRows(7, static_cast<int>(2 * bound + 1));
  const std::vector<const DHistoryRow*> all = Pointers(rows);
  const std::vector<const DHistoryRow*> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(bound));
  const std::vector<const DHistoryRow*> second(all.begin() + static_cast<std::ptrdiff_t>(bound), all.end());
  int before = insertStatements();
  ASSERT_TRUE(env.db()->BeginTransaction());
  EXPECT_EQ(mgr()->InsertHistoryRows(first, QStringLiteral("history"), env.db()), static_cast<int>(bound));
  ASSERT_TRUE(env.db()->CommitTransaction());
  if (GetParam() == Engine::MySql) {
    EXPECT_EQ(insertStatements() - before, 1);
  }
  // Counted anew, so that the statement of the first part is not included.
  before = insertStatements();
  ASSERT_TRUE(env.db()->BeginTransaction());
  EXPECT_EQ(mgr()->InsertHistoryRows(second, QStringLiteral("history"), env.db()), static_cast<int>(bound + 1));
  ASSERT_TRUE(env.db()->CommitTransaction());
  if (GetParam() == Engine::MySql) {
    // One full array and a second statement for the single row left over.
    EXPECT_EQ(insertStatements() - before, 2);
  }
  EXPECT_EQ(Count("select count(*) from history"), static_cast<int>(2 * bound + 1));
  // Counting several columns as one distinct key works on MariaDB but not on SQLite, which has
  // left the test by now. The result equals the plain count only if no row was stored twice.
  EXPECT_EQ(Count("select count(distinct reservoir_id, device_id, channel_id, time) from history"),
            static_cast<int>(2 * bound + 1));
}

TEST_P(AreaMgrTest, ARefusedRowOfABatchLosesNoOtherRow) {
  std::vector<DHistoryRow> rows = BatchRows(7, 613);
  // Rows already stored, with other values: at the start, inside and at the end of a statement.
  const std::vector<size_t> present = {0, 3, 249, 250, 400, 612};
  for (size_t i : present) {
    DHistoryRow old = rows[i];
    // No generated row has this value, so it marks the rows that were there first and shows at the
    // end whether any was overwritten.
    old.value1 = -99.9f;
    ASSERT_TRUE(mgr()->InsertHistoryRow(old));
  }
  rows[100].value2 = std::numeric_limits<float>::quiet_NaN();  // never reaches the table

  ASSERT_TRUE(env.db()->BeginTransaction());
  std::vector<char> stored;
  // The last argument receives one flag per row in the order of the batch, so a caller can tell
  // which rows were refused and not just how many.
  const int count = mgr()->InsertHistoryRows(Pointers(rows), QStringLiteral("history"), env.db(), &stored);
  ASSERT_TRUE(env.db()->CommitTransaction());
  // Six rows were already present and one holds a NaN, leaving 606.
  EXPECT_EQ(count, 613 - 7);
  ASSERT_EQ(stored.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool refused = i == 100 || std::count(present.begin(), present.end(), i) == 1;
    EXPECT_EQ(stored[i] != 0, !refused) << i;
  }
  // The 606 new rows and the 6 old ones; the NaN row is in neither group.
  EXPECT_EQ(Count("select count(*) from history"), 612);
  // The rows that were there keep their values.
  EXPECT_EQ(Count("select count(*) from history where temp_value = ?", {-99.9}), 6);
}

TEST(StoredOneDecimal, IsTheNumberThatPrintingAndReadingBackGives) {
  // The reference: print with one decimal, then read the text back. StoredOneDecimal has to give
  // the same double without any deviation.
  const auto viaText = [](double v) { return platform::ParseDouble(platform::Format("%0.1f", v)); };
  // Ties that printf rounds to even, values just beside them, signs, zeros, large and tiny values.
  std::vector<double> values = {0.25,  0.75,   1.25,    2.5,     -0.25,   -0.05,     0.05,     -0.04,
                                0.0,   -0.0,   55.25,   12.36,   -40.15,  1e6,       1e15,     5e-324,
                                1e-300, 0x1p49, -0x1p49, 0x1p53,  1e300,  999999.95, 0.35,     0.45};
  // The nearest doubles on either side of a half-way point. 0.25 itself is exact in binary and
  // prints as 0.2, the next double below it also as 0.2 and the next above as 0.3.
  for (double v : {0.25, 55.25, 0.15, 1e6 + 0.05}) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 1e300));
  }
  // The fixed seed makes the generator deliver the same sequence in every run, so a failure can be
  // repeated.
  std::mt19937_64 random(25);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_int_distribution<int> tenths(-200000, 200000);
  for (int i = 0; i < 200000; ++i) {
    values.push_back(wide(random));
    values.push_back(static_cast<float>(tenths(random)) / 10.0f);  // readings: floats near a tenth
    // Odd numbers give values ending in 5 at the second decimal: 5 / 20 = 0.25 is an exact tie,
    // while 7 / 20 = 0.35 is only near one and falls to one side.
    values.push_back(static_cast<float>(tenths(random)) / 20.0f);  // and near the half-way points
  }
  for (double v : values) {
    const auto expected = viaText(v);
    const auto got = StoredOneDecimal(v);
    ASSERT_TRUE(expected && got) << v;
    // Equality cannot tell 0.0 from -0.0, so the sign is compared separately. It matters for
    // values such as -0.04, which prints as -0.0.
    ASSERT_EQ(std::signbit(*got), std::signbit(*expected)) << v;
    ASSERT_EQ(*got, *expected) << platform::Format("%.17g", v);
  }
  // Infinity and NaN have no stored form, so the result is empty and must be checked before it is
  // used.
  EXPECT_FALSE(StoredOneDecimal(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(StoredOneDecimal(std::nan("")));
}

TEST(AreaMgrLimits, TheTenThousandthChannelIsRefused) {
  dbtest::ManagerFixture env(Engine::Sqlite);
  ASSERT_TRUE(env.Start());
  RegisterModelClasses();
  platform::RecordingPrompt prompt;
  CReservoirAreaMgr* mgr = korb::singleton<CReservoirAreaMgr>::Instance();
  ASSERT_TRUE(mgr->InsertArea(QStringLiteral("A")));
  // One transaction around all the inserts, so that the database does not have to commit 9999
  // times.
  ASSERT_TRUE(env.db()->BeginTransaction());
  for (int i = 0; i < 9999; ++i) {
    // These rows belong to area 9 and device 'x', for which no rows are made. They count all the
    // same, so the limit applies to the whole channel table and not to one area.
    ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into channel values(9, 'x', ?, ?, 300, 120, 0, 0, '', '', 1, 1, 0, 60)"),
                                  {i, QStringLiteral("c%1").arg(i)}));
  }
  ASSERT_TRUE(env.db()->CommitTransaction());
  // The device is not stored; it only lends the channels its area id and device id. The channels
  // live on the stack and are not added to it.
  CDevice device(DEVICE_TYPE_QX520TH, QStringLiteral("1"), QStringLiteral("D"), mgr->GetAreaId(QStringLiteral("A")));
  CChannelQX520TH c1(Rect(), 1, QStringLiteral("new1"), &device);
  CChannelQX520TH c2(Rect(), 2, QStringLiteral("new2"), &device);
  // With 9999 rows present this becomes row 10000 and is accepted; the next channel finds 10000
  // rows and is refused with a message.
  EXPECT_TRUE(mgr->InsertChannel(&c1));
  EXPECT_FALSE(mgr->InsertChannel(&c2));
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("添加失败,通道数量已超过上限!"));
  korb::singleton<CReservoirAreaMgr>::Destroy();
}

// Every TEST_P above runs three times, with the engine's name at the end of the test name, so one
// engine can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Engines, AreaMgrTest, ::testing::Values(Engine::Sqlite, Engine::MySql, Engine::Odbc),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
