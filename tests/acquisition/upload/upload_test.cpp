// The upload thread, started by the driver manager with an acquiring area, against a second
// database of the test server that holds uploadtemphumiditytem.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/upload/upload_thread.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/mysql_db.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/sim/tcp_proxy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using platform::Rect;

namespace {

// A driver that opens nothing and always starts.
class QuietDrive : public CDrive {
 public:
  // The type is only stored and handed back by GetTypeCode, so this one class can stand in for
  // whichever driver type the creator hook is asked for.
  explicit QuietDrive(int type) : m_type(type) {}
  int GetTypeCode() const override { return m_type; }
  // Leaves the pair untouched and returns false, so the readings in these tests come from their
  // own SetValues calls.
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  // Ids are kept in a set: adding the same id twice returns 1 both times but counts as one device.
  int AddDevice(const DDeviceInfo& info) override {
    ids.insert(info.deviceId);
    return 1;
  }
  void RemoveDevice(const QString&, const QString& id) override { ids.erase(id); }
  int GetDeviceCount() override { return static_cast<int>(ids.size()); }

 private:
  int m_type;
  std::set<QString> ids;
};

// SetUp pins the program's clock to this second and the tests stamp readings with it, so the date
// and time expected in a row follow from the constant.
constexpr int64_t kNow = 1'900'000'123;

// SetUp installs process-wide hooks (driver creator, storage factory and period, upload control,
// clock) and TearDown puts them back, so a hook added to one must be added to the other or it
// leaks into later tests.
class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc, so argc has to live as long as the application;
    // both are static and are made once for the suite.
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    // Stays ahead of the next line, which dereferences SecondDatabase() and so needs one to be
    // configured.
    ORV_REQUIRE_SECOND_DATABASE();
    remote = std::make_unique<dbtest::MySqlClient>(dbtest::MySqlConnectionTo(*dbtest::SecondDatabase()));
    ASSERT_TRUE(remote->ok()) << remote->error();
    // An interrupted run can leave the table behind, and the create below would then fail.
    ASSERT_TRUE(remote->Exec("drop table if exists uploadtemphumiditytem"));
    // The readings are text columns, so Rows() gives back the exact strings uploaded, such as
    // "55.0". There is no unique key: with the clock pinned, each cycle can add the same device
    // and time again, which the tests that watch the row count grow rely on.
    ASSERT_TRUE(remote->Exec("create table uploadtemphumiditytem(DEVICE_CODE varchar(64), RECORD_DATE date, "
                             "RECORD_TIME time, TEMPERATURE varchar(16), HUMIDTY varchar(16))"));
    RegisterModelClasses();
    CDeviceFoctory::SetDriveCreator([](int type) { return new QuietDrive(type); });
    // An hour is far longer than any wait in these tests, so periodic storing does not come due
    // while they run.
    CDriveManager::SetStoragePeriod(std::chrono::hours(1));
    // The factory hands out a null connection, so no storage database is opened through it.
    CDriveManager::SetStorageConnectionFactory([] { return std::unique_ptr<CBasicDb>(); });
    // The manager class gets a plain pointer to a fixture member; TearDown has to clear it before
    // the fixture is destroyed.
    CDriveManager::SetUploadControl(&upload);
    korb::SetNowOverride(kNow);

    // Port, user and password are taken from the test server's own connection text, while the
    // database written below is the second one, where the table was created.
    MySqlSettings s;
    ParseMySqlConnection(*dbtest::MySqlConnection(), s);
    platform::Profile& p = platform::Profile::App();
    const QString section = QStringLiteral("UpLoadSet");
    p.WriteInt(section, QStringLiteral("IsEnableUpLoad"), 1);
    p.WriteString(section, QStringLiteral("UpLoadIp"), QStringLiteral("127.0.0.1"));
    p.WriteInt(section, QStringLiteral("UpLoadPort"), static_cast<int>(s.port));
    // Shorter than the default of 5 seconds, so that several cycles fit into the 20-second limit
    // of WaitCycles.
    p.WriteInt(section, QStringLiteral("UpLoadInterval"), 3);
    p.WriteString(section, QStringLiteral("UpLoadUser"), QString::fromStdString(s.user));
    p.WriteString(section, QStringLiteral("UpLoadPassword"), QString::fromStdString(s.password));
    p.WriteString(section, QStringLiteral("UpLoadDatabase"), QString::fromStdString(*dbtest::SecondDatabase()));

    device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D1"), Rect(), DEVICE_TYPE_QX530TH,
                                                                    QStringLiteral("1"), QString(), nullptr);
    device->SetSerialPort(3);
    list.AddDevice(device);
    device->GetChannels(channels);
    // The tests index channels 0 to 2; stopping here keeps them from reading past the end of the
    // vector.
    ASSERT_GE(channels.size(), 3u);
    for (CChannel* c : channels) c->ResetForAcquisition(1);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, hence the null checks here and on remote. The
    // manager is shut down first, while the upload object it was given is still registered and
    // alive.
    if (manager) manager->Shutdown();
    manager.reset();
    CDriveManager::SetUploadControl(nullptr);
    CDeviceFoctory::SetDriveCreator(nullptr);
    CDriveManager::SetStorageConnectionFactory(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    korb::SetNowOverride(0);
    if (remote) remote->Exec("drop table if exists uploadtemphumiditytem");
  }
  // Waits until `cycles` more cycles of the upload have ended.
  bool WaitCycles(int cycles) {
    // The target is relative to the count at the call: at 4 finished cycles, WaitCycles(2) waits
    // for 6. A cycle already under way counts as the first of them.
    const int target = upload.GetCycleCount() + cycles;
    QElapsedTimer timer;
    timer.start();
    // The 20-second limit turns a stuck upload into a false result instead of a hanging test.
    while (upload.GetCycleCount() < target && timer.elapsed() < 20000) {
      // Lets work that other threads have queued for this thread run during the wait.
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return upload.GetCycleCount() >= target;
  }
  std::vector<std::vector<std::string>> Rows() {
    // The order is fixed by the query, as the tests compare rows by position.
    return remote->Rows(
        "select DEVICE_CODE, RECORD_DATE, RECORD_TIME, TEMPERATURE, HUMIDTY from uploadtemphumiditytem order by "
        "DEVICE_CODE");
  }

  // Declared first, so it exists before SetUp writes the profile and is destroyed after the other
  // members.
  testsupport::ProgramFolder folder;
  std::unique_ptr<dbtest::MySqlClient> remote;
  CUploadThread upload;
  // Declared after upload, so even without the reset in TearDown it would be destroyed before the
  // object it uses.
  std::unique_ptr<CDriveManager> manager = std::make_unique<CDriveManager>();
  CDeviceList list;
  CDevice* device = nullptr;
  std::vector<CChannel*> channels;
};

TEST_F(UploadTest, OnlineChannelsWithReportNumbersAreUploadedEachInterval) {
  // The text is five characters: R, quote, 2, backslash, x. Put unescaped into an SQL literal, the
  // quote would end it and the backslash would be taken as an escape.
  const QString odd = QStringLiteral("R'2\\x");  // a quote and a backslash, stored as they are
  channels[0]->SetReportNumber(QStringLiteral("R1"));
  channels[1]->SetReportNumber(odd);
  channels[2]->SetReportNumber(QString());  // no report number: never uploaded
  // Readings are uploaded with one decimal: 21.26 becomes "21.3", -4.04 becomes "-4.0" and 80.44
  // becomes "80.4".
  channels[0]->SetValues(kNow, 21.26f, 55.0f);
  channels[1]->SetValues(kNow, -4.04f, 80.44f);
  // This channel has a valid reading, so the empty report number alone keeps it out of the table.
  channels[2]->SetValues(kNow, 30.0f, 40.0f);
  // A second device: one channel without a reading yet, one that has gone offline.
  CDevice* second = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("D2"), Rect(), DEVICE_TYPE_QX530TH, QStringLiteral("2"), QString(), nullptr);
  second->SetSerialPort(3);
  list.AddDevice(second);
  std::vector<CChannel*> more;
  second->GetChannels(more);
  ASSERT_GE(more.size(), 2u);
  for (CChannel* c : more) c->ResetForAcquisition(1);
  more[0]->SetReportNumber(QStringLiteral("NOVALUE"));
  more[1]->SetReportNumber(QStringLiteral("OFFLINE"));
  more[1]->SetOfflineTimeout(10);
  // The reading is 100 seconds old against a timeout of 10, so CheckOnline gives 0. Number and
  // values are both present, which leaves being offline as the only reason to skip the channel.
  more[1]->SetValues(kNow - 100, 25.0f, 45.0f);
  ASSERT_EQ(more[1]->CheckOnline(), 0);

  // The test never starts the upload itself; starting the area does, and stopping the only area
  // ends it before StopArea returns.
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &list, nullptr), 1);
  ASSERT_TRUE(upload.IsRunning());
  ASSERT_TRUE(WaitCycles(1));
  manager->StopArea(QStringLiteral("A"));
  EXPECT_FALSE(upload.IsRunning());

  // The conversion gives local time, so the uploaded date and time are expected in local time too.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(kNow);
  const std::string date = at.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  const std::string time = at.toString(QStringLiteral("HH:mm:ss")).toStdString();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The quote sorts before the digit 1, which puts this row ahead of R1.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"R'2\\x", date, time, "-4.0", "80.4"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"R1", date, time, "21.3", "55.0"}));
}

TEST_F(UploadTest, KilledConnectionResumesAtTheNextCycle) {
  channels[0]->SetReportNumber(QStringLiteral("R1"));
  channels[0]->SetValues(kNow, 20.0f, 50.0f);
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &list, nullptr), 1);
  ASSERT_TRUE(WaitCycles(1));
  // The query runs on the test's own connection and leaves that one out, so the ids found are
  // those of other connections to the second database, here the upload's.
  const auto ids = remote->Rows("select id from information_schema.processlist where db = '" +
                                *dbtest::SecondDatabase() + "' and id <> connection_id()");
  ASSERT_FALSE(ids.empty());
  for (const auto& id : ids) remote->Exec("kill " + id[0]);
  // Counted after the kill, so that a higher count later shows rows stored since the connection
  // was lost.
  const size_t before = Rows().size();
  // Two cycles leave room for one that was already under way when its connection was killed.
  ASSERT_TRUE(WaitCycles(2));
  EXPECT_GT(Rows().size(), before);
}

TEST_F(UploadTest, WrongPasswordGivesOneBoxAndStoppingStaysPrompt) {
  platform::RecordingPrompt prompt;
  // Replaces the password SetUp wrote; it has to happen before StartArea for the run to use it.
  platform::Profile::App().WriteString(QStringLiteral("UpLoadSet"), QStringLiteral("UpLoadPassword"),
                                       QStringLiteral("wrong-password"));
  channels[0]->SetReportNumber(QStringLiteral("R1"));
  channels[0]->SetValues(kNow, 20.0f, 50.0f);
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &list, nullptr), 1);
  // Cycles whose connect fails are counted as well, otherwise this wait would time out.
  ASSERT_TRUE(WaitCycles(2));  // the box does not hold the thread
  QCoreApplication::processEvents();
  // Two failed cycles have passed, yet a single box is expected: the failure is not announced
  // again each cycle.
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QString::fromUtf8(kUploadConnectFailedText));
  EXPECT_EQ(prompt.Captions()[0], QString::fromUtf8(kUploadCaption));
  EXPECT_FALSE(prompt.Texts()[0].contains(QStringLiteral("wrong-password")));
  QElapsedTimer timer;
  timer.start();
  manager->StopArea(QStringLiteral("A"));
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(UploadTest, SettingsDefaultsAndAccount) {
  // A second, fresh program folder takes the place of the fixture's, so the settings written in
  // SetUp are out of sight and the defaults show.
  testsupport::ProgramFolder empty;
  const DUploadSettings s = manager->LoadUploadSettings();
  EXPECT_EQ(s.enabled, 0);
  EXPECT_EQ(s.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(s.port, 3306);
  EXPECT_EQ(s.intervalSeconds, 5);
  EXPECT_EQ(s.user, QStringLiteral("root"));
  EXPECT_EQ(s.database, QStringLiteral("orvalis"));
  EXPECT_TRUE(s.password.isEmpty());

  // A port outside 1-65535 in a hand-edited profile gives the default.
  for (const int port : {0, -1, 65536, 2147483647}) {
    // 0 and 65536 lie just outside the valid range, and 2147483647 is the largest int. The
    // accepted upper edge, 65535, is checked after the loop.
    platform::Profile::App().WriteInt(QStringLiteral("UpLoadSet"), QStringLiteral("UpLoadPort"), port);
    EXPECT_EQ(manager->LoadUploadSettings().port, 3306) << port;
  }
  platform::Profile::App().WriteInt(QStringLiteral("UpLoadSet"), QStringLiteral("UpLoadPort"), 65535);
  EXPECT_EQ(manager->LoadUploadSettings().port, 65535);
}

}  // namespace

// A server that stops answering (the proxy holds what both sides send) keeps neither a start nor
// a stop of an area waiting: the upload's connection is shut down after a short grace, in a ping
// of a connection that was up and in a connect that waits for the server's greeting alike.
TEST_F(UploadTest, StartingAndStoppingAreasDoNotWaitForASilentServer) {
  sim::TcpProxy proxy("127.0.0.1", dbtest::MySqlPort());
  ASSERT_TRUE(proxy.Start());
  // Only the upload goes through the proxy. The test's own connection bypasses it, so Rows() still
  // answers while the proxy holds traffic.
  platform::Profile::App().WriteInt(QStringLiteral("UpLoadSet"), QStringLiteral("UpLoadPort"), proxy.port());
  channels[0]->SetReportNumber(QStringLiteral("R1"));
  channels[0]->SetValues(kNow, 20.0f, 50.0f);
  // The longest a start or stop may take: both grace periods one after the other, plus a second of
  // slack for a busy machine.
  const auto bound = kUploadStopGrace + kUploadInterruptGrace + std::chrono::milliseconds(1000);
  auto took = [](const std::function<void()>& action) {
    QElapsedTimer timer;
    timer.start();
    action();
    return std::chrono::milliseconds(timer.elapsed());
  };

  // The connection is up; the server falls silent; the next cycle's ping waits for it.
  ASSERT_EQ(manager->StartArea(QStringLiteral("A"), &list, nullptr), 1);
  ASSERT_TRUE(WaitCycles(1));
  proxy.Hold();
  const size_t stored = Rows().size();
  ASSERT_GE(stored, 1u);
  QElapsedTimer waited;
  waited.start();
  // Bytes held from the client show that the upload has sent something and is now waiting for a
  // reply, which is the moment the start below has to interrupt.
  while (proxy.HeldFromClients() == 0 && waited.elapsed() < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(proxy.HeldFromClients(), 0u);
  // A second area's start stops the upload first (and starts it again).
  CDeviceList second;
  CDevice* other = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("D2"), Rect(), DEVICE_TYPE_QX530TH, QStringLiteral("2"), QString(), nullptr);
  other->SetSerialPort(4);
  second.AddDevice(other);
  // A failing ASSERT inside the lambda leaves only the lambda, not the test; the check of
  // IsRunning after it is what stops the test.
  EXPECT_LT(took([&] { ASSERT_EQ(manager->StartArea(QStringLiteral("B"), &second, nullptr), 1); }), bound);
  ASSERT_TRUE(upload.IsRunning());
  // The new run's connect waits for the greeting the proxy holds.
  EXPECT_LT(took([&] { manager->StopArea(QStringLiteral("B")); }), bound);
  EXPECT_LT(took([&] { manager->StopArea(QStringLiteral("A")); }), bound);
  EXPECT_FALSE(upload.IsRunning());

  // A run left inside its connect ends on its own once the server answers, and stores nothing.
  proxy.Forward();
  waited.restart();
  // IsRunning is already false here, but a run that was let go may still be blocked in its
  // connect; the static count of live runs covers those too.
  while (CUploadThread::GetLiveRuns() != 0 && waited.elapsed() < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(CUploadThread::GetLiveRuns(), 0);
  // Compared with the count taken when the hold began, so rows from any run started or released
  // since then would show up.
  EXPECT_EQ(Rows().size(), stored);
}
