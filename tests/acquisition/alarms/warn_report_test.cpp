// The warning manager's repair reports to a local HTTP server, also on a site without a modem.

#include "tests/acquisition/alarms/warn_fixture.h"

#include <gtest/gtest.h>

namespace warntest {
namespace {

// The empty entry between the two reports is dropped rather than posted, so three entries give a
// count of 2, and the two left arrive in the order they were queued.
TEST_F(WarnManagerTest, RepairReportsArePostedAsJson) {
  ASSERT_TRUE(Open());
  const QString alarm = QStringLiteral("{ \"deviceno\":\"库A-01\",\"devicevalue\":\"1\" }");
  const QString recovery = QStringLiteral("{ \"deviceno\":\"库A-01\",\"devicevalue\":\"0\" }");
  EXPECT_EQ(manager->QueueRepairReports({alarm, QString(), recovery}), 2);
  ASSERT_TRUE(http.WaitForRequests(2, 10s));
  const std::vector<sim::HttpRequest> requests = http.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The length is compared in UTF-8 bytes, not characters: this line has 40 characters, but 库
  // takes three bytes, so Content-Length must be 42.
  const QByteArray body = alarm.toUtf8();
  const sim::HttpRequest& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /RepairOutLine HTTP/1.1");
  EXPECT_EQ(r.body, std::string(body.constData(), static_cast<size_t>(body.size())));
  EXPECT_EQ(requests[1].body, recovery.toUtf8().toStdString());
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
  // These lines are matched whole, so the missing space after some colons and the closing
  // semicolons are part of what is checked.
  for (const char* line : {"Accept:application/json;", "Accept-Language: zh-cn", "Accept-Encoding: gzip, deflate",
                           "Content-Type:application/json;charset=utf-8;"}) {
    EXPECT_NE(std::find(r.headerLines.begin(), r.headerLines.end(), line), r.headerLines.end()) << line;
  }
  // A count of 1 shows that the HTTP client adds no default header of its own beside the one set
  // here.
  for (const char* name : {"Accept", "Accept-Language", "Accept-Encoding", "Content-Type"}) {
    EXPECT_EQ(r.HeaderCount(name), 1) << name;
  }
  EXPECT_EQ(r.Header("User-Agent"), "OrvalisServer");
  EXPECT_EQ(r.Header("Expect"), "");
}

TEST_F(WarnManagerTest, WithoutAModemSoundsAndReportsStillWork) {
  Write("Com", kModemPort + 2);  // a port that does not exist
  Write("RelayWarn", 1);
  SetPhone(1, true, QStringLiteral("13800000001"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Open());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("COM7"), std::string::npos) << log;
  EXPECT_TRUE(manager->IsModemPortLost());  // looked for: its SMS wait for it
  EXPECT_TRUE(manager->IsWorkerRunning());

  Reading(a, 110, 50);
  EXPECT_TRUE(player->WaitPlaying(kLevel1));
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t1")}), 1);
  EXPECT_EQ(manager->QueueRepairReports({QStringLiteral("{ \"deviceno\":\"1\",\"devicevalue\":\"1\" }")}), 1);
  ASSERT_TRUE(http.WaitForRequests(1, 10s));
  // The SMS still waiting for its port must not count as unfinished work, or this wait would fail.
  ASSERT_TRUE(Idle());
  // The simulated modem is on another port than the configured one, so neither the SMS nor a relay
  // command may reach it.
  EXPECT_EQ(modem.RequestCount(), 0u);
  EXPECT_FALSE(manager->IsRelayOn());
}

}  // namespace
}  // namespace warntest
