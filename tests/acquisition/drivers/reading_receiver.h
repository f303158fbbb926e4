#pragma once
// Test helpers of the driver tests: a receiver object standing in for a layout view, which takes
// every WM_READING_ARRIVED it is sent from the reading pool, and a fixture with the application
// object, a fresh pool and a prompt that records message-box texts.

#include "acquisition/drivers/drive.h"
#include "acquisition/drivers/messagge_manager.h"
#include "core/korb/singleton.h"
#include "platform/messages.h"
#include "platform/prompt.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace drivertest {

using Pool = korb::singleton<CMessaggeManager>;

class Receiver : public QObject {
 public:
  struct Reading {
    QString key;
    int channel;
    float value1;
    float value2;
    int status;
  };

  bool event(QEvent* e) override {
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::MessageEvent*>(e);
    if (m->message() != platform::WM_READING_ARRIVED) return false;
    DReadingMessage record;
    if (Pool::Instance()->Take(static_cast<int>(m->wParam()), record)) {
      readings.push_back({record.key, record.channelNo, record.value1, record.value2, static_cast<int>(m->lParam())});
    }
    return true;
  }

  // The readings of one key, in arrival order.
  std::vector<Reading> Of(const QString& key) const {
    std::vector<Reading> out;
    for (const Reading& r : readings) {
      if (r.key == key) out.push_back(r);
    }
    return out;
  }

  std::vector<Reading> readings;
};

// Delivers posted events until `done` holds; false when it still does not after `limit` (a bound
// for a broken build, not a speed check).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    QCoreApplication::sendPostedEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(5);
  }
}

inline DDeviceInfo Info(const QString& area, const QString& id, QObject* window, int lo, int hi) {
  DDeviceInfo i;
  i.areaName = area;
  i.deviceId = id;
  i.window = window;
  i.lowestChannel = static_cast<uint16_t>(lo);
  i.highestChannel = static_cast<uint16_t>(hi);
  return i;
}

class DriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 0;
    static QCoreApplication app(argc, nullptr);
  }
  void SetUp() override {
    Pool::Destroy();
    prompt = std::make_unique<platform::RecordingPrompt>();
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents();
    prompt.reset();
    Pool::Destroy();
  }

  std::unique_ptr<platform::RecordingPrompt> prompt;
};

}  // namespace drivertest
