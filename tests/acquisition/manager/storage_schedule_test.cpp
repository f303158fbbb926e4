// The sampler's seconds on the clock: the schedule alone, then the sampler on SQLite under a clock
// the test holds (samples that take longer than a second, a sampler stopped for a while) and under
// the real clock, and the alarm row of a reading stored before the page's alarm pass has seen it.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_schedule.h"
#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using dbtest::Engine;
using platform::Rect;

namespace {

constexpr int64_t kT0 = 1'800'000'000;

TEST(StorageSchedule, EachSecondHasItsPassWhateverThePassesTake) {
  CStorageSchedule s(kT0 * 1000 + 400);
  EXPECT_EQ(s.Due(kT0 * 1000 + 999), -1);
  EXPECT_EQ(s.MsUntilDue(kT0 * 1000 + 400), 600);
  EXPECT_EQ(s.Due((kT0 + 1) * 1000), kT0 + 1);
  // The pass of kT0 + 1 took 1.3 s: kT0 + 2 at once, then kT0 + 3 when it begins.
  EXPECT_EQ(s.Due((kT0 + 2) * 1000 + 300), kT0 + 2);
  EXPECT_EQ(s.Due((kT0 + 2) * 1000 + 310), -1);
  EXPECT_EQ(s.MsUntilDue((kT0 + 2) * 1000 + 310), 690);
  EXPECT_EQ(s.Due((kT0 + 3) * 1000 + 2), kT0 + 3);
  // A pass that took 3.5 s: the three seconds it overran, one after another.
  const int64_t late = (kT0 + 6) * 1000 + 500;
  EXPECT_EQ(s.Due(late), kT0 + 4);
  EXPECT_EQ(s.Due(late), kT0 + 5);
  EXPECT_EQ(s.Due(late), kT0 + 6);
  EXPECT_EQ(s.Due(late), -1);
  EXPECT_EQ(s.Skipped(), 0);
}

TEST(StorageSchedule, CatchesUpAtMostItsBoundAndFollowsAClockSetBack) {
  const int64_t bound = CStorageSchedule::kCatchUpSeconds;
  struct Case {
    int64_t overrun;  // seconds the clock is past the next due second
    int64_t passes;   // passes that follow at once
    int64_t skipped;
  };
  for (const Case& c : {Case{bound, bound + 1, 0}, Case{bound + 1, 1, bound + 1}, Case{86400, 1, 86400}}) {
    CStorageSchedule s(kT0 * 1000);
    ASSERT_EQ(s.Due((kT0 + 1) * 1000), kT0 + 1);
    const int64_t now = (kT0 + 2 + c.overrun) * 1000 + 10;
    int64_t passes = 0, last = -1;
    for (int64_t due; (due = s.Due(now)) >= 0; ++passes) {
      if (last >= 0) EXPECT_EQ(due, last + 1);
      last = due;
    }
    EXPECT_EQ(passes, c.passes) << "overrun " << c.overrun;
    EXPECT_EQ(last, kT0 + 2 + c.overrun);
    EXPECT_EQ(s.Skipped(), c.skipped);
  }
  // Set back an hour: the next pass is at the next second of the new time, not an hour later.
  CStorageSchedule s(kT0 * 1000);
  ASSERT_EQ(s.Due((kT0 + 1) * 1000), kT0 + 1);
  EXPECT_EQ(s.Due((kT0 - 3600) * 1000 + 500), -1);
  EXPECT_EQ(s.MsUntilDue((kT0 - 3600) * 1000 + 500), 500);
  EXPECT_EQ(s.Due((kT0 - 3599) * 1000), kT0 - 3599);
}

// A driver that serves fixed values for every channel of every device.
class ValueDrive : public CDrive {
 public:
  explicit ValueDrive(int type) : m_type(type) {}
  int GetTypeCode() const override { return m_type; }
  bool GetValue(const QString&, int16_t no, DValuePair& v) override {
    v.value1 = 20.0f + static_cast<float>(no);
    v.value2 = 50;
    return true;
  }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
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

// What the storage thread's backup writers saw: the seconds of its passes. A pass's flush is where
// a test makes the pass take time.
class PassLog {
 public:
  void Record(const QString& time) {
    std::lock_guard lock(mutex);
    seconds.insert(time);
  }
  void Flushed() {
    std::function<void(int)> hook;
    int pass;
    {
      std::lock_guard lock(mutex);
      pass = ++passes;
      hook = onFlush;
    }
    if (hook) hook(pass);
    changed.notify_all();
  }
  // The latest second a pass stamped (-1 before the first).
  int64_t LastSecond() {
    std::lock_guard lock(mutex);
    if (seconds.empty()) return -1;
    return QDateTime::fromString(*seconds.rbegin(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
  }
  // Waits (bounded) until more than `seen` passes have stored rows; the count.
  int WaitPassesAbove(int seen) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return passes > seen; });
    return passes;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::set<QString> seconds;
  int passes = 0;
  std::function<void(int)> onFlush;  // called with the pass's number, without the lock
};

class LoggingBackup : public IBackupWriter {
 public:
  explicit LoggingBackup(PassLog& log) : m_log(log) {}
  bool IsEnabled() override { return true; }
  void AppendRecord(const QString&, const QString&, const QString&, const QString& time, float, float) override {
    m_log.Record(time);
  }
  void Flush() override { m_log.Flushed(); }
  void Close() override {}

 private:
  PassLog& m_log;
};

class StoragePassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    CDeviceFoctory::SetDriveCreator([](int type) { return new ValueDrive(type); });
    CDriveManager::SetBackupFactory([this] { return std::make_unique<LoggingBackup>(log); });
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    areas()->InsertArea(QStringLiteral("库区"));
    areaId = areas()->GetAreaId(QStringLiteral("库区"));
  }
  void TearDown() override {
    manager.reset();
    CDeviceFoctory::SetDriveCreator(nullptr);
    CDriveManager::SetBackupFactory(nullptr);
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    korb::SetNowOverride(0);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CReservoirAreaMgr* areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
  CDevice* AddDevice(int type, const QString& serial, int port) {
    auto* d = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("D") + serial, Rect(), type,
                                                                      serial, QString(), nullptr);
    d->SetSerialPort(port);
    d->SetAreaId(areaId);
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) {
      c->SetAreaId(areaId);
      c->ResetForAcquisition(1);
      c->SetOfflineTimeout(std::numeric_limits<int>::max());
      c->SetValues(1, 20.0f + static_cast<float>(c->GetChannelNo()), 50);
    }
    list.AddDevice(d);
    return d;
  }
  // Three channels saved each by its own interval (1, 1 and 5 s) and a device saved as a whole
  // every second.
  void AddDevices() {
    perChannel = AddDevice(DEVICE_TYPE_QX530TH, QStringLiteral("7"), 3);
    perChannel->SetUnifySave(0);
    for (int no : {1, 2, 3}) perChannel->FindChannel(no)->SetSaveInterval(no == 3 ? 5 : 1);
    unified = AddDevice(DEVICE_TYPE_QX520TH, QStringLiteral("8"), 4);
    unified->SetUnifySave(1);
    unified->SetSaveInterval(1);
  }
  // The seconds stored for a channel, in order.
  std::vector<int64_t> StoredSeconds(CDevice* device, int channelNo) {
    const QStringList times =
        dbtest::Column(env.db(), QStringLiteral("select time from history where device_id = ? and channel_id = ? order by time"),
                       {device->FindChannel(channelNo)->GetDeviceId(), channelNo});
    std::vector<int64_t> out;
    for (const QString& t : times) {
      out.push_back(QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch());
    }
    return out;
  }
  // Every second from `first` to `last` once, when `step` is 1; every step-th second from the
  // first stored one otherwise.
  static void ExpectEvery(const std::vector<int64_t>& seconds, int64_t first, int64_t last, int64_t step,
                          const char* what) {
    ASSERT_FALSE(seconds.empty()) << what;
    EXPECT_LE(seconds.front() - first, step - 1) << what;
    EXPECT_GE(seconds.back() + step - 1, last) << what;
    for (size_t i = 1; i < seconds.size(); ++i) {
      EXPECT_EQ(seconds[i] - seconds[i - 1], step) << what << ": after " << FormatTime(seconds[i - 1]).toStdString();
    }
  }
  void ExpectEverySecondStored(int64_t first, int64_t last) {
    ExpectEvery(StoredSeconds(perChannel, 1), first, last, 1, "channel 1");
    ExpectEvery(StoredSeconds(perChannel, 2), first, last, 1, "channel 2");
    ExpectEvery(StoredSeconds(perChannel, 3), first, last, 5, "channel 3, every 5 s");
    ExpectEvery(StoredSeconds(unified, 1), first, last, 1, "the device saved as a whole");
  }

  PassLog log;
  dbtest::ManagerFixture env{Engine::Sqlite};
  int areaId = -1;
  CDeviceList list;
  CDevice* perChannel = nullptr;
  CDevice* unified = nullptr;
  std::unique_ptr<CDriveManager> manager = std::make_unique<CDriveManager>();
  QObject view;
};

// The clock stands still unless the test moves it or a pass takes time. Passes 3 to 8 take 1.3 s
// each, pass 12 takes 3.5 s: each second still gets its row, and the 5 s channel keeps its phase.
TEST_F(StoragePassesTest, PassesLongerThanASecondStillGiveARowForEverySecond) {
  std::mutex clockMutex;
  int64_t clockMs = kT0 * 1000 + 400;
  const auto setClock = [&](int64_t ms) {
    std::lock_guard lock(clockMutex);
    clockMs = std::max(clockMs, ms);
    korb::SetNowOverrideMs(clockMs);
  };
  korb::SetNowOverrideMs(clockMs);
  log.onFlush = [&](int pass) {
    std::lock_guard lock(clockMutex);
    if (pass >= 3 && pass <= 8) clockMs += 1300;
    if (pass == 12) clockMs += 3500;
    korb::SetNowOverrideMs(clockMs);
  };
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(5));
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  constexpr int64_t kLast = kT0 + 40;
  int seen = 0;
  // The clock moves to the second after the last stamped one unless a slow pass took it further.
  for (;;) {
    const int64_t last = log.LastSecond();
    if (last >= kLast) break;
    setClock((std::max(last, kT0 - 1) + 1) * 1000 + 400);
    const int passes = log.WaitPassesAbove(seen);
    ASSERT_GT(passes, seen) << "no pass after " << FormatTime(last).toStdString();
    seen = passes;
  }
  manager->Shutdown();
  EXPECT_EQ(log.seconds.size(), static_cast<size_t>(log.LastSecond() - kT0 + 1));
  ExpectEverySecondStored(kT0, log.LastSecond());
}

// The real clock, with one pass that takes 1.3 s: the seconds around it all have their rows.
TEST_F(StoragePassesTest, UnderTheRealClockEverySecondHasItsRows) {
  log.onFlush = [](int pass) {
    if (pass == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // a slow pass
  };
  AddDevices();
  const int64_t start = GetNow();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  int seen = 0;
  while (seen < 6) {
    const int passes = log.WaitPassesAbove(seen);
    ASSERT_GT(passes, seen);
    seen = passes;
  }
  manager->Shutdown();
  const std::vector<int64_t> seconds = StoredSeconds(perChannel, 1);
  ASSERT_GE(seconds.size(), 6u);
  EXPECT_LE(seconds.front(), start + 1);  // the first pass at the second after the start
  ExpectEverySecondStored(seconds.front(), seconds.back());
  EXPECT_EQ(log.seconds.size(), seconds.size());
}

// Readings beyond their limits that the page's alarm pass has not evaluated yet, as at a start:
// the first pass stores each with its alarm row.
TEST_F(StoragePassesTest, TheFirstPassStoresTheAlarmRowOfAChannelAlreadyBeyondItsLimits) {
  korb::SetNowOverride(kT0);
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(5));
  AddDevices();
  for (CDevice* d : {perChannel, unified}) {
    std::vector<CChannel*> channels;
    d->GetChannels(channels);
    for (CChannel* c : channels) c->SetTempUpperLimit(21.5f);  // the channels read 21, 22 and 23 ℃
  }
  unified->FindChannel(1)->SetTempUpperLimit(20.5f);
  ASSERT_FALSE(perChannel->FindChannel(2)->IsAlarming());
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  ASSERT_GT(log.WaitPassesAbove(0), 0);
  manager->Shutdown();
  const QString t0 = FormatTime(kT0);
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where time = ?"), {t0}), 4);
  EXPECT_EQ(dbtest::Column(env.db(), QStringLiteral("select device_id || '/' || channel_id || ' ' || remark from warn "
                                                    "where time = ? order by device_id, channel_id"),
                           {t0}),
            QStringList({perChannel->FindChannel(2)->GetDeviceId() + QStringLiteral("/2 温度超过上限"),
                         perChannel->FindChannel(3)->GetDeviceId() + QStringLiteral("/3 温度超过上限"),
                         unified->FindChannel(1)->GetDeviceId() + QStringLiteral("/1 温度超过上限")}));
}

// The sampler itself stopped for 90 s (the process was stopped, the machine slept), twice within a
// few minutes: the seconds missed have no rows (a gap, never present values copied back), each gap
// is told in the status bar, and one message box tells the outage.
TEST_F(StoragePassesTest, SecondsTheSamplerMissedAreAGapToldOnceAnOutage) {
  platform::RecordingPrompt prompt;
  korb::SetNowOverride(kT0);
  log.onFlush = [](int pass) {
    if (pass == 1) korb::SetNowOverride(kT0 + 90);   // the first sample is held up for 90 s
    if (pass == 2) korb::SetNowOverride(kT0 + 91);
    if (pass == 3) korb::SetNowOverride(kT0 + 182);  // the third (of kT0 + 91) for 91 s
  };
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(5));
  AddDevices();
  ASSERT_EQ(manager->StartArea(QStringLiteral("库区"), &list, &view), 1);
  ASSERT_GE(log.WaitPassesAbove(3), 4);
  manager->Shutdown();
  EXPECT_EQ(StoredSeconds(perChannel, 1), std::vector<int64_t>({kT0, kT0 + 90, kT0 + 91, kT0 + 182}));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>({StorageSecondsSkippedText(89)}));
  EXPECT_EQ(prompt.Captions(), std::vector<QString>({QString::fromUtf8(kStorageNoticeCaption)}));
}

// A sampler that wakes a second or two late is no gap: it takes the seconds it missed at once.
TEST(StorageSchedule, AWakeUpTwoSecondsLateIsNoGap) {
  CStorageSchedule s(kT0 * 1000 + 900);
  EXPECT_EQ(s.Due((kT0 + 3) * 1000 + 950), kT0 + 1);
  EXPECT_EQ(s.Due((kT0 + 3) * 1000 + 950), kT0 + 2);
  EXPECT_EQ(s.Due((kT0 + 3) * 1000 + 950), kT0 + 3);
  EXPECT_EQ(s.Skipped(), 0);
  EXPECT_EQ(s.Due((kT0 + 7) * 1000), kT0 + 7);  // three seconds late: kT0 + 4 to + 6 are a gap
  EXPECT_EQ(s.Skipped(), 3);
  EXPECT_EQ(s.SetBacks(), 0);
  EXPECT_EQ(s.Due((kT0 - 593) * 1000), -1);
  EXPECT_EQ(s.SetBacks(), 1);
  EXPECT_EQ(s.LastSetBackSeconds(), 600);
}

}  // namespace
