#pragma once
// The fixture of the warning manager tests: channels whose readings raise and clear alarms, a GSM
// modem on a pseudo-terminal that records every byte (in PDU mode when it starts), a local HTTP
// server that records the repair reports, and a sound player that records which alarm sound plays.
// The clock is injected.

#include "acquisition/alarms/warn_msg_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel_models.h"
#include "core/model/device.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "tests/acquisition/alarms/recording_player.h"
#include "tests/sim/gsm_modem.h"
#include "tests/sim/http_recorder.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace warntest {

using namespace std::chrono_literals;

inline const QString kLevel1 = QStringLiteral(":/sounds/alarm_level1.wav");
inline const QString kLevel2 = QStringLiteral(":/sounds/alarm_level2.wav");
inline const std::string kRelayOn = "AT+EGPIO=68,1\r";
inline const std::string kRelayOff = "AT+EGPIO=68,0\r";
inline const std::string kTextMode = "AT+CMGF=1\r\n";
inline constexpr int kModemPort = 5;

// 12:00 local time on Monday 1 January 2024.
inline int64_t Monday() {
  tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

inline std::string Gbk(const QString& text) {
  const QByteArray bytes = platform::codepage::FromUnicode(text, "GBK");
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

class WarnManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korb::SetNowOverride(Monday());
    modem.Resolve(kModemPort);
    Write("Com", kModemPort);
    Write("Baud", 9600);
    Write("VoiceWarn", 1);
    Write("MsgWarn", 1);
    Write("PhoneWarn", 0);
    platform::Profile::App().WriteString(QStringLiteral("DeviceRepairSetting"), QStringLiteral("URL"),
                                         QString::fromStdString(http.Url("/RepairOutLine")));
    manager = korb::singleton<CWarnMsgManager>::Instance();
    DWarnTiming timing;
    timing.relayPauseMs = 0;
    timing.textModeTimeoutMs = 3000;
    timing.promptTimeoutMs = 3000;
    timing.sendTimeoutMs = 3000;
    timing.callReplyTimeoutMs = 3000;
    timing.callRingMs = 0;
    timing.hangUpTimeoutMs = 3000;
    manager->SetTiming(timing);
    manager->SetSoundPlayer(player);
  }

  void TearDown() override {
    korb::singleton<CWarnMsgManager>::Destroy();
    sim::ResetResolver();
    korb::SetNowOverride(0);
  }

  static void Write(const char* key, int value) {
    platform::Profile::App().WriteInt(QStringLiteral("ConnectSetWarn"), QString::fromLatin1(key), value);
  }
  static void Write(const char* key, const QString& value) {
    platform::Profile::App().WriteString(QStringLiteral("ConnectSetWarn"), QString::fromLatin1(key), value);
  }
  void SetPhone(int n, bool on, const QString& number) {
    Write(("EablePhoneNum" + std::to_string(n)).c_str(), on ? 1 : 0);
    Write(("StringPhoneNum" + std::to_string(n)).c_str(), number);
  }

  bool Open() {
    manager->LoadWarnSettings();
    return manager->OpenModem();
  }
  bool Idle() { return manager->WaitUntilIdle(10s); }

  // A reading at the current time; its condition change goes to the manager as the layout page does.
  void Reading(CChannel& channel, float temperature, float humidity) {
    DAlarmChange change;
    if (channel.SetReading(GetNow(), temperature, humidity, change)) manager->QueueAlarmChange(change);
  }
  // The once-per-second evaluation after the channel's offline time-out has passed.
  void GoOffline(CChannel& channel) {
    korb::SetNowOverride(GetNow() + channel.GetOfflineTimeout() + 1);
    DAlarmChange change;
    DAlarmNotice message, repair;
    if (channel.EvaluateAlarms(change, message, repair)) manager->QueueAlarmChange(change);
  }

  std::vector<std::string> ModemMessages(size_t count) {
    EXPECT_TRUE(modem.WaitForMessages(count, 5s));
    return modem.Messages();
  }

  testsupport::ProgramFolder folder;
  sim::GsmModem modem;
  sim::HttpRecorder http;
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
  CWarnMsgManager* manager = nullptr;
  CDevice device{DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D"), 1};
  // Limits 0 .. 100, outer limits -10 .. 120.
  CChannelQX530TH a{platform::Rect(), 1, QStringLiteral("a"), &device};
  CChannelQX530TH b{platform::Rect(), 2, QStringLiteral("b"), &device};
};

}  // namespace warntest
