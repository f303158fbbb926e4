/*
 * Checks how a posted reading travels to its listeners and how devices become poll requests.
 * Posting stores a record in a process-wide pool and queues a Qt message carrying its position;
 * the listener's event handler uses that position to take the record out, which frees it. Because
 * the pool is shared, the fixture destroys it around each test, and nothing is delivered until a
 * test pumps the posted events. The last test covers a model class that hands its calls on to a
 * transport.
 */
#include "acquisition/drivers/drive_base.h"
#include "acquisition/drivers/messagge_manager.h"
#include "core/korb/singleton.h"
#include "platform/messages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <any>
#include <future>
#include <memory>
#include <set>

namespace {

using Pool = korb::singleton<CMessaggeManager>;

// A layout view standing in: takes every reading it is sent.
class Receiver : public QObject {
 public:
  // The message carries the record's position in wParam and the status in lParam, not the reading
  // itself. Both vectors grow only when Take succeeds, so readings[i] and statuses[i] belong to
  // the same message.
  bool event(QEvent* e) override {
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::MessageEvent*>(e);
    if (m->message() != platform::WM_READING_ARRIVED) return false;
    DReadingMessage record;
    if (Pool::Instance()->Take(static_cast<int>(m->wParam()), record)) {
      readings.push_back(record);
      statuses.push_back(static_cast<int>(m->lParam()));
    }
    return true;
  }
  std::vector<DReadingMessage> readings;
  std::vector<int> statuses;
};

// A transport with no port: the listener and dispatch side only.
class TestTransport : public CDriveExt {
 public:
  int GetTypeCode() const override { return 2; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  bool StartSerial(int, int, int) override { return started = true; }
  void StopSerial() override { started = false; }
  bool StartNetwork(const QString&, int, int) override { return false; }
  void StopNetwork() override {}
  bool started = false;
};

class DriversTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QCoreApplication keeps a reference to argc for as long as it lives.
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  // A fresh pool hands out positions from 0 again, which the tests that check exact positions and
  // counts rely on.
  void SetUp() override { Pool::Destroy(); }
  void TearDown() override {
    // Leftover messages must go while the pool still exists, since handling or destroying one
    // releases its record there.
    QCoreApplication::sendPostedEvents();
    Pool::Destroy();
  }
  static DDeviceInfo Info(const QString& area, const QString& id, QObject* window, int lo, int hi) {
    DDeviceInfo i;
    i.areaName = area;
    i.deviceId = id;
    i.window = window;
    i.lowestChannel = static_cast<uint16_t>(lo);
    i.highestChannel = static_cast<uint16_t>(hi);
    return i;
  }
};

TEST_F(DriversTest, ReadingsReachEveryAreaListeningToTheDevice) {
  Receiver a, b, other;
  TestTransport t;
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &a, 1, 3));
  t.AddDevice(Info(QStringLiteral("B"), QStringLiteral("5"), &b, 1, 3));
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("6"), &other, 1, 3));
  // Three registrations count as two devices: areas A and B share identifier 5, and 6 is the
  // other.
  EXPECT_EQ(t.GetDeviceCount(), 2);
  t.PostData(QStringLiteral("5"), DReading{QStringLiteral("025"), 2, 21.5f, 60}, 1);
  t.PostData(QStringLiteral("7"), DReading{QStringLiteral("027"), 1, 0, 0}, 0);  // nobody listens
  QCoreApplication::sendPostedEvents();
  for (Receiver* r : {&a, &b}) {
    // A record can be taken only once, so both views getting the reading shows that each listener
    // has a record of its own.
    ASSERT_EQ(r->readings.size(), 1u);
    EXPECT_EQ(r->readings[0].key, QStringLiteral("025"));
    EXPECT_EQ(r->readings[0].channelNo, 2);
    EXPECT_FLOAT_EQ(r->readings[0].value1, 21.5f);
    EXPECT_EQ(r->statuses[0], 1);
  }
  EXPECT_TRUE(other.readings.empty());
  EXPECT_EQ(Pool::Instance()->GetWaitingCount(), 0);

  t.RemoveDevice(QStringLiteral("C"), QStringLiteral("5"));  // never registered
  EXPECT_EQ(t.GetDeviceCount(), 2);
  t.RemoveDevice(QStringLiteral("A"), QStringLiteral("5"));
  // Area B still listens to device 5, so it stays counted until its last area is removed below.
  EXPECT_EQ(t.GetDeviceCount(), 2);
  t.RemoveDevice(QStringLiteral("B"), QStringLiteral("5"));
  EXPECT_EQ(t.GetDeviceCount(), 1);
}

TEST_F(DriversTest, RequestsCoverTheChannelRangeInPiecesOf31) {
  TestTransport t;
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("12"), nullptr, 1, 40));
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("x"), nullptr, 1, 3));
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("9"), nullptr, 65535, 0));  // no channels
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("3"), nullptr, 33, 128));
  // First channels are zero-based. Channels 1-40 split into 31 from 0 and 9 from 31; channels
  // 33-128 are 96, so three pieces of 31 start at 32, 63 and 94, and 3 remain from 125. Identifier
  // x has no digits and polls address 0.
  const std::vector<DPollRequest> expected = {
      {12, 0, 31, {}}, {12, 31, 9, {}}, {3, 32, 31, {}}, {3, 63, 31, {}},
      {3, 94, 31, {}}, {3, 125, 3, {}}, {0, 0, 3, {}}};
  std::vector<DPollRequest> requests = t.BuildRequestList();
  // Multisets ignore the order of the requests but still catch a duplicated or missing one.
  std::multiset<std::tuple<int, int, int>> got, want;
  for (const auto& r : requests) got.insert({r.address, r.firstChannel, r.count});
  for (const auto& r : expected) want.insert({r.address, r.firstChannel, r.count});
  EXPECT_EQ(got, want);
  EXPECT_EQ(CDriveExt::IdentifierNumber(QStringLiteral("12ab")), 12);
  EXPECT_EQ(CDriveExt::IdentifierNumber(QStringLiteral("ab")), 0);
}

TEST_F(DriversTest, ThePoolWrapsButNeverOverwritesAWaitingRecord) {
  CMessaggeManager* pool = Pool::Instance();
  const DReading r{QStringLiteral("071"), 1, 1, 2};
  EXPECT_EQ(pool->Post(r), 0);
  DReadingMessage m;
  ASSERT_TRUE(pool->Take(0, m));
  EXPECT_FALSE(pool->Take(0, m));  // taken once
  // Fills position 1 up to the last, leaving position 0, taken above, as the only free record.
  for (int i = 1; i < CMessaggeManager::kCapacity; ++i) ASSERT_EQ(pool->Post(r), i);
  EXPECT_EQ(pool->Post(r), 0);   // the 50002nd post wraps to the first record, which is free
  EXPECT_EQ(pool->Post(r), -1);  // the second record still waits: the reading is dropped
  EXPECT_EQ(pool->GetDroppedCount(), 1u);
  EXPECT_EQ(pool->GetWaitingCount(), CMessaggeManager::kCapacity);
}

TEST_F(DriversTest, RecordsOfMessagesThatAreNeverHandledAreFreed) {
  auto* gone = new Receiver;
  TestTransport t;
  t.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), gone, 1, 1));
  for (int i = 0; i < 10; ++i) t.PostData(QStringLiteral("5"), DReading{QStringLiteral("025"), 1, 0, 0}, 0);
  // No events are pumped before this point, so each post still holds its record.
  EXPECT_EQ(Pool::Instance()->GetWaitingCount(), 10);
  delete gone;  // its queued messages are destroyed with it
  EXPECT_EQ(Pool::Instance()->GetWaitingCount(), 0);
}

TEST_F(DriversTest, ConcurrentPostsGetDifferentRecords) {
  CMessaggeManager* pool = Pool::Instance();
  auto poster = [&] {
    std::vector<int> positions;
    for (int i = 0; i < 5000; ++i) positions.push_back(pool->Post(DReading{QStringLiteral("k"), i, 0, 0}));
    return positions;
  };
  auto f1 = std::async(std::launch::async, poster);
  auto f2 = std::async(std::launch::async, poster);
  std::set<int> all;
  for (int p : f1.get()) all.insert(p);
  for (int p : f2.get()) all.insert(p);
  // 10000 posts stay below the capacity, so none is dropped with -1; a position given out twice
  // would make the set smaller.
  EXPECT_EQ(all.size(), 10000u);
}

TEST_F(DriversTest, ModelDriversForwardToTheStartedTransport) {
  struct TestModel : CDriveBase {
    int GetTypeCode() const override { return 2; }
    bool StartSerial(int port, int baud, int interval) override { return m_state.StartSerial(&t, port, baud, interval); }
    bool StartNetwork(const QString& a, int port, int interval) override {
      return m_state.StartNetwork(&t, a, port, interval);
    }
    int AddDevice(const DDeviceInfo& info) override { return t.AddDevice(info); }
    void RemoveDevice(const QString& a, const QString& d) override { t.RemoveDevice(a, d); }
    TestTransport t;
  } model;
  // Goes straight to the transport, so a device can be registered before any start; the count
  // below reads 0 until a start makes that transport current.
  model.AddDevice(Info(QStringLiteral("A"), QStringLiteral("1"), nullptr, 1, 3));
  EXPECT_EQ(model.GetDeviceCount(), 0);  // nothing started
  EXPECT_FALSE(model.StartNetwork(QStringLiteral("127.0.0.1"), 1, 5));
  EXPECT_EQ(model.GetDeviceCount(), 1);  // the failed transport is current all the same
  model.StopNetwork();
  EXPECT_TRUE(model.StartSerial(1, 9600, 5));
  EXPECT_TRUE(model.t.started);
  model.Stop();
  // Only StopSerial clears this flag, so Stop must have reached the transport.
  EXPECT_FALSE(model.t.started);
}

}  // namespace
