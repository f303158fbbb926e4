// The serial request protocols byte for byte: requests against golden bytes, replies fed to the
// parsers as the port would hand them over (one read per piece).

#include "acquisition/drivers/drive_serial_req_qx2450.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"
#include "acquisition/drivers/drive_serial_req_qx530_th.h"
#include "core/korb/crc16.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/pty_device.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using drivertest::Info;
using drivertest::Receiver;
using sim::Bytes;
using sim::FromHex;

// The terminating zero of a literal is not part of the string, so a reply written as "...\r"
// really ends with its carriage return.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the listener should get for one channel. The key is missing here because it is the same for
// a whole table and is passed to RunTable once.
struct Expected {
  int channel;
  float value1;
  float value2;
  int status;
};

// One reply as it reaches the parser: one or more reads, and what each read returns.
struct ReplyCase {
  // Shown through SCOPED_TRACE, so a failing check in the shared loop can be traced to its row.
  const char* name;
  std::vector<Bytes> reads;
  // One result per read: 1 when the parser took at least one channel from it, 0 when it took
  // nothing. Must be as long as reads.
  std::vector<int> results;
  std::vector<Expected> readings;  // under the device's key
};

// Shared base of the parser tests. No port is opened here: the tests call Parse directly with the
// bytes of a read, then look at both outputs of a driver, the readings posted to the listener and
// the latest values kept for GetValue.
class SerialProtocolTest : public drivertest::DriverTest {
 protected:
  // Feeds each case to a fresh transport with one listener for the request's device.
  template <class Transport>
  void RunTable(const std::vector<ReplyCase>& cases, const DPollRequest& request, const QString& key) {
    for (const ReplyCase& c : cases) {
      SCOPED_TRACE(c.name);
      // A new transport and listener for each case, so values kept from an accepted reply cannot
      // make GetValue succeed in a later case that should be refused.
      Transport transport;
      Receiver view;
      // Registered for channels 1 to 128, wider than the replies in the tables, so a channel
      // missing from the readings was dropped by the parser and not by the registered range.
      transport.AddDevice(Info(QStringLiteral("A"), request.deviceId, &view, 1, 128));
      // A fatal failure returns from RunTable, so the remaining cases of the table are not run. It
      // also guards the indexing of results below.
      ASSERT_EQ(c.reads.size(), c.results.size());
      for (std::size_t i = 0; i < c.reads.size(); ++i) {
        EXPECT_EQ(transport.Parse(c.reads[i].data(), c.reads[i].size(), &request), c.results[i]) << "read " << i;
      }
      // Readings travel as posted Qt events. Without this call the listener would still be empty
      // when its readings are counted.
      QCoreApplication::sendPostedEvents();
      // Fatal, because the loop below indexes view.readings by the expected count.
      ASSERT_EQ(view.readings.size(), c.readings.size());
      for (std::size_t i = 0; i < c.readings.size(); ++i) {
        const auto& got = view.readings[i];
        EXPECT_EQ(got.key, key);
        EXPECT_EQ(got.channel, c.readings[i].channel);
        EXPECT_FLOAT_EQ(got.value1, c.readings[i].value1);
        EXPECT_FLOAT_EQ(got.value2, c.readings[i].value2);
        EXPECT_EQ(got.status, c.readings[i].status);
      }
      DValuePair value;
      // Channel 1 is asked in every case, even where only channels 2 and 3 were delivered: the
      // record belongs to the device as a whole and exists once one channel of a reply was taken.
      // A refused reply must leave no record behind.
      EXPECT_EQ(transport.GetValue(request.deviceId, 1, value), !c.readings.empty());
    }
  }
};

// The bytes followed by their CRC, low byte first.
Bytes WithCrc(Bytes b) {
  // The CRC covers everything before it, header included. A CRC of 0xAF45, for example, is
  // appended as 45 AF.
  const uint16_t crc = CalcCrc16(b.size(), b.data());
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

// Head and Tail with the same n cut a reply into two parts that join up without loss or overlap.
// Neither checks n, which must not exceed the size.
Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes Tail(const Bytes& b, std::size_t n) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(n), b.end()); }

TEST_F(SerialProtocolTest, RequestsAreTheGoldenBytes) {
  using R = DPollRequest;
  // Copies through begin and end, so it takes whatever byte container a MakeRequest returns.
  const auto hex = [](const auto& frame) { return sim::ToHex(Bytes(frame.begin(), frame.end())); };
  // Each channel takes four registers, two floats of two registers each. The start is therefore
  // the 0-based first channel times 4 and the count is the channels times 4: 31 channels give 124
  // (7c), and the next request below starts at 31 * 4 = 124 and asks for 9 * 4 = 36 (24).
  EXPECT_EQ(hex(CDriveSerialReqQX310::MakeRequest(R{5, 0, 31, {}})), "05 03 00 00 00 7c 45 af");
  EXPECT_EQ(hex(CDriveSerialReqQX310::MakeRequest(R{5, 31, 9, {}})), "05 03 00 7c 00 24 85 8d");
  EXPECT_EQ(hex(CDriveSerialReqQX310::MakeRequest(R{5, 0, 2, {}})), "05 03 00 00 00 08 45 88");
  EXPECT_EQ(hex(CDriveSerialReqQX310::MakeRequest(R{261, 0, 31, {}})), "05 03 00 00 00 7c 45 af");  // low byte
  // Three channels are read as a fixed block of 11 registers (0b), which is why the replies below
  // carry 22 data bytes (16 hex).
  EXPECT_EQ(hex(CDriveSerialReqQX530_TH::MakeRequest(R{1, 0, 3, {}})), "01 03 00 00 00 0b 04 0d");
  EXPECT_EQ(hex(CDriveSerialReqQX530_TH_N::MakeRequest(R{2, 0, 3, {}})), "02 03 00 00 00 0b 04 3e");
  EXPECT_EQ(hex(CDriveSerialReqQX530_TH::MakeRequest(R{10, 0, 3, {}})), "0a 03 00 00 00 0b 05 76");
  // An ASCII request with no checksum: '#', '0', the address as '0' + address, and a carriage
  // return.
  EXPECT_EQ(hex(CDriveSerialReqQX2450::MakeRequest(R{3, 0, 8, {}})), "23 30 33 0d");
  EXPECT_EQ(hex(CDriveSerialReqQX2450::MakeRequest(R{10, 0, 8, {}})), "23 30 3a 0d");  // '0' + 10 is ':'
}

// Values are signed 16-bit tenths, high byte first: FF 9C is -100 and gives -10.0, 02 58 is 600
// and gives 60.0. The frame is 3 header bytes, 22 data bytes and 2 CRC bytes, 27 in all.
TEST_F(SerialProtocolTest, QX530_THReplies) {
  // Channel 1 -10.0 / 60.0, channel 2 23.4 / 45.6, channel 3 -0.5 / 100.0, status bit set.
  const Bytes good = FromHex("01 03 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 50 62");
  Bytes badCrc = good;
  // Index 26 is the last byte of the frame, the high half of the CRC; the data stays intact.
  badCrc[26] ^= 0x01;
  Bytes noStatus = good;  // status bit cleared, CRC no longer matching
  // Index 24 is the last data byte, the one holding 80 in the good reply.
  noStatus[24] = 0;
  // The reply has a single status bit, and it is reported with each of the three channels.
  const std::vector<Expected> all = {{1, -10.0f, 60.0f, 1}, {2, 23.4f, 45.6f, 1}, {3, -0.5f, 100.0f, 1}};
  // A reply must arrive in one read of exactly 27 bytes. The parser does not join reads, so both
  // halves of the split reply return 0. The key "021" is the type code 02 followed by the device
  // identifier.
  RunTable<CDriveSerialReqQX530_TH>(
      {
          {"good", {good}, {1}, all},
          {"bad CRC", {badCrc}, {0}, {}},
          {"changed data under the old CRC", {noStatus}, {0}, {}},
          {"short (26 bytes)", {Head(good, 26)}, {0}, {}},
          {"one byte too many", {[&] { Bytes b = good; b.push_back(0); return b; }()}, {0}, {}},
          {"wrong function",
           {FromHex("01 04 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 C6 48")},
           {0},
           {}},
          {"wrong address",
           {FromHex("02 03 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 AF 29")},
           {0},
           {}},
          {"split across two reads", {Head(good, 13), Tail(good, 13)}, {0, 0}, {}},
          {"empty", {Bytes{}}, {0}, {}},
      },
      DPollRequest{1, 0, 3, QStringLiteral("1")}, QStringLiteral("021"));
}

TEST_F(SerialProtocolTest, QX530_TH_NReplies) {
  // 21.5 / 55.25, -3.75 / 99.5, 12.0 / 48.0 (the last one sent as the high half of its float).
  const Bytes good = FromHex("03 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 62 F4");
  Bytes badCrc = good;
  badCrc[25] ^= 0x80;
  // Status is 0 throughout: the values fill all 22 data bytes and leave no room for a status.
  const std::vector<Expected> all = {{1, 21.5f, 55.25f, 0}, {2, -3.75f, 99.5f, 0}, {3, 12.0f, 48.0f, 0}};
  // Two levels of refusal. A fault in the frame (length, address, function, CRC) loses the whole
  // reply, while a value that is not finite loses just its channel. The result stays 1 as long as
  // one channel is left and is 0 when none is, even though that frame is sound.
  RunTable<CDriveSerialReqQX530_TH_N>(
      {
          {"good", {good}, {1}, all},
          {"bad CRC", {badCrc}, {0}, {}},
          {"short", {Head(good, 26)}, {0}, {}},
          {"wrong function",
           {FromHex("03 04 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 F4 DE")},
           {0},
           {}},
          {"wrong address",
           {FromHex("04 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 C8 9A")},
           {0},
           {}},
          {"not a number (channel 1 value 2): channels 2 and 3 only",
           {FromHex("03 03 16 41 AC 00 00 7F C0 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 07 EA")},
           {1},
           {all[1], all[2]}},
          {"infinite (channel 3 value 2, high half 7F 80): channels 1 and 2 only",
           {WithCrc(FromHex("03 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 7F 80"))},
           {1},
           {all[0], all[1]}},
          {"no channel a number",
           {WithCrc(FromHex("03 03 16 7F C0 00 00 42 5D 00 00 7F 80 00 00 42 C7 00 00 FF 80 00 00 42 40"))},
           {0},
           {}},
          {"split across two reads", {Head(good, 20), Tail(good, 20)}, {0, 0}, {}},
      },
      DPollRequest{3, 0, 3, QStringLiteral("3")}, QStringLiteral("103"));
}

TEST_F(SerialProtocolTest, QX310Replies) {
  // Channels 1-2 of address 5: 1.5 / 2.5 and -7.25 / 0.
  const Bytes good = FromHex("05 03 10 3F C0 00 00 40 20 00 00 C0 E8 00 00 00 00 00 00 4A 78");
  Bytes badCrc = good;
  // Index 19 is the low byte of the CRC, which comes first.
  badCrc[19] ^= 0x01;
  // Either value of a pair can cost the channel: in the last refused frame channel 1 fails on its
  // first value (7F C0 00 01) and channel 2 on its second (FF 80 00 00).
  RunTable<CDriveSerialReqQX310>(
      {
          {"good", {good}, {1}, {{1, 1.5f, 2.5f, 0}, {2, -7.25f, 0.0f, 0}}},
          {"bad CRC", {badCrc}, {0}, {}},
          {"short", {Head(good, 20)}, {0}, {}},
          {"wrong function", {FromHex("05 04 10 3F C0 00 00 40 20 00 00 C0 E8 00 00 00 00 00 00 FB 0D")}, {0}, {}},
          {"wrong address", {FromHex("06 03 10 3F C0 00 00 40 20 00 00 C0 E8 00 00 00 00 00 00 0E 3C")}, {0}, {}},
          {"infinite value (channel 1 value 2): channel 2 only",
           {FromHex("05 03 10 3F C0 00 00 7F 80 00 00 C0 E8 00 00 00 00 00 00 1C 2E")},
           {1},
           {{2, -7.25f, 0.0f, 0}}},
          {"no channel a number",
           {WithCrc(FromHex("05 03 10 7F C0 00 01 40 20 00 00 C0 E8 00 00 FF 80 00 00"))},
           {0},
           {}},
          {"split across two reads", {Head(good, 10), Tail(good, 10)}, {0, 0}, {}},
      },
      DPollRequest{5, 0, 2, QStringLiteral("5")}, QStringLiteral("015"));
}

// A broken probe costs its own channel only: the others of the same reply are taken, and the
// broken channel keeps the value it had.
TEST_F(SerialProtocolTest, ABrokenProbeDropsOnlyItsOwnChannel) {
  const DPollRequest request{5, 0, 2, QStringLiteral("5")};
  const Bytes good = FromHex("05 03 10 3F C0 00 00 40 20 00 00 C0 E8 00 00 00 00 00 00 4A 78");
  // Channel 1 value 1 not a number, channel 2 now 8.5 / 1.
  const Bytes broken = WithCrc(FromHex("05 03 10 7F C0 00 00 40 20 00 00 41 08 00 00 3F 80 00 00"));
  CDriveSerialReqQX310 qx310;
  Receiver view;
  qx310.AddDevice(Info(QStringLiteral("A"), request.deviceId, &view, 1, 2));
  EXPECT_EQ(qx310.Parse(good.data(), good.size(), &request), 1);
  // Still 1, since channel 2 was taken.
  EXPECT_EQ(qx310.Parse(broken.data(), broken.size(), &request), 1);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(view.readings.size(), 3u);  // 1, 2, then 2 again
  EXPECT_EQ(view.readings[2].channel, 2);
  EXPECT_FLOAT_EQ(view.readings[2].value1, 8.5f);
  DValuePair value;
  // Channel 1 sent no second reading, yet storage can still fetch its pair from the first reply.
  ASSERT_TRUE(qx310.GetValue(request.deviceId, 1, value));
  EXPECT_FLOAT_EQ(value.value1, 1.5f);
  EXPECT_FLOAT_EQ(value.value2, 2.5f);
  ASSERT_TRUE(qx310.GetValue(request.deviceId, 2, value));
  EXPECT_FLOAT_EQ(value.value1, 8.5f);

  // The same rule for the other float protocol, with the broken channel in the middle, so that
  // parsing has to go on past it to channel 3.
  const DPollRequest thRequest{3, 0, 3, QStringLiteral("3")};
  const Bytes thGood = FromHex("03 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 62 F4");
  // Channel 2 value 1 infinite, channel 1 now 1 / 2.
  const Bytes thBroken = WithCrc(FromHex("03 03 16 3F 80 00 00 40 00 00 00 7F 80 00 00 42 C7 00 00 41 40 00 00 42 40"));
  CDriveSerialReqQX530_TH_N th;
  Receiver thView;
  th.AddDevice(Info(QStringLiteral("A"), thRequest.deviceId, &thView, 1, 3));
  EXPECT_EQ(th.Parse(thGood.data(), thGood.size(), &thRequest), 1);
  EXPECT_EQ(th.Parse(thBroken.data(), thBroken.size(), &thRequest), 1);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(thView.readings.size(), 5u);  // 1, 2, 3, then 1 and 3
  EXPECT_EQ(thView.readings[3].channel, 1);
  EXPECT_FLOAT_EQ(thView.readings[3].value1, 1.0f);
  EXPECT_EQ(thView.readings[4].channel, 3);
  ASSERT_TRUE(th.GetValue(thRequest.deviceId, 2, value));
  EXPECT_FLOAT_EQ(value.value1, -3.75f);
  EXPECT_FLOAT_EQ(value.value2, 99.5f);
}

TEST_F(SerialProtocolTest, QX310ReplyLengthFollowsTheRequestAndChannelsAbove128AreIgnored) {
  CDriveSerialReqQX310 transport;
  Receiver view;
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("5"), &view, 126, 130));
  // Channels 126-130 asked in one request (0-based first channel 125, count 5): 45 bytes.
  const DPollRequest request{5, 125, 5, QStringLiteral("5")};
  Bytes reply = {5, 3, 40};
  // Ten floats for five channels: channel 126 gets 100 and 101, channel 127 gets 102 and 103,
  // channel 128 gets 104 and 105.
  for (int i = 0; i < 10; ++i) {
    const float v = 100.0f + static_cast<float>(i);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // High byte first, as the device sends it: 100.0 becomes 42 C8 00 00.
    for (int s = 24; s >= 0; s -= 8) reply.push_back(static_cast<uint8_t>(bits >> s));
  }
  const uint16_t crc = CalcCrc16(reply.size(), reply.data());
  reply.push_back(static_cast<uint8_t>(crc & 0xFF));
  reply.push_back(static_cast<uint8_t>(crc >> 8));
  ASSERT_EQ(reply.size(), 45u);
  const DPollRequest fourChannels{5, 125, 4, QStringLiteral("5")};
  // Four channels need 3 + 4 * 8 + 2 = 37 bytes. The 45-byte frame has a correct CRC and byte
  // count, so it is the length derived from the request that refuses it.
  EXPECT_EQ(transport.Parse(reply.data(), reply.size(), &fourChannels), 0);  // 37 bytes expected
  EXPECT_EQ(transport.Parse(reply.data(), reply.size(), &request), 1);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(view.readings.size(), 3u);  // channels 126, 127 and 128; 129 and 130 do not exist
  EXPECT_EQ(view.readings[2].channel, 128);
  EXPECT_FLOAT_EQ(view.readings[2].value1, 104.0f);
  EXPECT_FLOAT_EQ(view.readings[2].value2, 105.0f);

  DValuePair value;
  ASSERT_TRUE(transport.GetValue(QStringLiteral("5"), 128, value));
  EXPECT_FLOAT_EQ(value.value1, 104.0f);
  EXPECT_FLOAT_EQ(value.value2, 105.0f);
  ASSERT_TRUE(transport.GetValue(QStringLiteral("5"), 1, value));  // never asked: the record starts zeroed
  EXPECT_FLOAT_EQ(value.value1, 0.0f);
  // Channels run from 1 to 128. Both neighbours of that range are refused, and so is a device that
  // was not registered.
  EXPECT_FALSE(transport.GetValue(QStringLiteral("5"), 129, value));
  EXPECT_FALSE(transport.GetValue(QStringLiteral("5"), 0, value));
  EXPECT_FALSE(transport.GetValue(QStringLiteral("6"), 1, value));
  transport.StopSerial();  // a stopped driver forgets its values
  EXPECT_FALSE(transport.GetValue(QStringLiteral("5"), 128, value));

  // The accepted reply for 31 channels is 253 bytes long.
  const DPollRequest full{5, 0, 31, QStringLiteral("5")};
  // 31 channels give 31 * 8 = 248 data bytes, which the one-byte count can still hold; 32 would
  // need 256.
  Bytes big = {5, 3, 248};
  big.resize(251, 0);
  const uint16_t crc2 = CalcCrc16(big.size(), big.data());
  big.push_back(static_cast<uint8_t>(crc2 & 0xFF));
  big.push_back(static_cast<uint8_t>(crc2 >> 8));
  EXPECT_EQ(transport.Parse(big.data(), big.size(), &full), 1);
}

TEST_F(SerialProtocolTest, QX2450Replies) {
  // Each number starts with its own sign, which also separates it from the one before. Eight
  // numbers of six characters plus the prompt and carriage return make 50 bytes.
  const Bytes good = Text(">+012.3-004.5+000.0+001.0+002.0+003.0+004.0+005.0\r");
  // This protocol has one value per channel, so the second value and the status stay 0.
  const std::vector<Expected> all = {{1, 12.3f, 0, 0}, {2, -4.5f, 0, 0}, {3, 0, 0, 0}, {4, 1, 0, 0},
                                     {5, 2, 0, 0},     {6, 3, 0, 0},     {7, 4, 0, 0}, {8, 5, 0, 0}};
  // With no checksum in the reply, its form is the only check, and one bad number refuses all
  // eight instead of costing a single channel. The number cases cover text that a lenient
  // conversion might take: 0x1.0 is hexadecimal notation, and 1e99 exceeds the largest float,
  // about 3.4e38.
  RunTable<CDriveSerialReqQX2450>(
      {
          {"good", {good}, {1}, all},
          {"seven numbers", {Text(">+012.3-004.5+000.0+001.0+002.0+003.0+004.0\r")}, {0}, {}},
          {"nine numbers", {Text(">+012.3-004.5+000.0+001.0+002.0+003.0+004.0+005.0+006.0\r")}, {0}, {}},
          {"short (no carriage return)", {Head(good, good.size() - 1)}, {0}, {}},
          {"no prompt", {Tail(good, 1)}, {0}, {}},
          {"wrong prompt", {Text("<+012.3-004.5+000.0+001.0+002.0+003.0+004.0+005.0\r")}, {0}, {}},
          {"a second prompt inside", {Text(">+012.3-004.5+000.0+001.0>+002.0+003.0+004.0+005.0\r")}, {0}, {}},
          {"a carriage return inside", {Text(">+012.3-004.5+000.0+001.0\r+002.0+003.0+004.0+005.0\r")}, {0}, {}},
          {"not a number", {Text(">+012.3-004.5+000.0+0x1.0+002.0+003.0+004.0+005.0\r")}, {0}, {}},
          {"beyond a float", {Text(">+012.3-004.5+000.0+1e99+002.0+003.0+004.0+005.0\r")}, {0}, {}},
          {"split across two reads", {Head(good, 20), Tail(good, 20)}, {0, 0}, {}},
          {"only the prompt and CR", {Text(">\r")}, {0}, {}},
          {"one byte", {Text(">")}, {0}, {}},
      },
      DPollRequest{3, 0, 8, QStringLiteral("3")}, QStringLiteral("073"));
}

// The reply text holds no address, so the request handed to Parse is the only thing that tells
// which device answered. Two devices with different first values show that neither the readings
// nor the stored values get mixed up.
TEST_F(SerialProtocolTest, QX2450RepliesKeepTheIdentifierOfTheirRequest) {
  CDriveSerialReqQX2450 transport;
  Receiver view;
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("3"), &view, 1, 8));
  transport.AddDevice(Info(QStringLiteral("A"), QStringLiteral("4"), &view, 1, 8));  // registered last
  const Bytes first = Text(">+001.0+001.0+001.0+001.0+001.0+001.0+001.0+001.0\r");
  const Bytes second = Text(">-002.5+002.0+002.0+002.0+002.0+002.0+002.0+002.0\r");
  const DPollRequest three{3, 0, 8, QStringLiteral("3")}, four{4, 0, 8, QStringLiteral("4")};
  EXPECT_EQ(transport.Parse(first.data(), first.size(), &three), 1);
  EXPECT_EQ(transport.Parse(second.data(), second.size(), &four), 1);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(view.Of(QStringLiteral("073")).size(), 8u);
  ASSERT_EQ(view.Of(QStringLiteral("074")).size(), 8u);
  EXPECT_FLOAT_EQ(view.Of(QStringLiteral("073"))[0].value1, 1.0f);
  EXPECT_FLOAT_EQ(view.Of(QStringLiteral("074"))[0].value1, -2.5f);

  DValuePair value;
  ASSERT_TRUE(transport.GetValue(QStringLiteral("3"), 1, value));
  EXPECT_FLOAT_EQ(value.value1, 1.0f);
  ASSERT_TRUE(transport.GetValue(QStringLiteral("4"), 1, value));
  EXPECT_FLOAT_EQ(value.value1, -2.5f);
  EXPECT_FLOAT_EQ(value.value2, 0.0f);
  // The reply has eight numbers, so there is no channel 9.
  EXPECT_FALSE(transport.GetValue(QStringLiteral("4"), 9, value));
  EXPECT_FALSE(transport.GetValue(QStringLiteral("5"), 1, value));  // never answered
  transport.StopSerial();                                          // the QX2450 keeps its values
  EXPECT_TRUE(transport.GetValue(QStringLiteral("4"), 8, value));
}

// The arguments are the interval in seconds, the milliseconds already spent on the cycle and the
// minimum pause. Five seconds less 400 ms leaves 4600; one second less 2000 ms would be negative,
// so the minimum of 200 applies.
TEST_F(SerialProtocolTest, TheCyclePauseIsTheRestOfTheIntervalButNeverLessThanTheMinimum) {
  EXPECT_EQ(CDriveSerialReq::CyclePauseMs(1, 4 * 500, 200), 200);  // four QX2450 waits in a second
  EXPECT_EQ(CDriveSerialReq::CyclePauseMs(1, 1000, 200), 200);
  EXPECT_EQ(CDriveSerialReq::CyclePauseMs(5, 400, 200), 4600);
  EXPECT_EQ(CDriveSerialReq::CyclePauseMs(0, 0, 200), 200);
  // 3000000 s are 3000000000 ms, more than the 2147483647 an int can hold, so the pause is capped
  // there instead of wrapping to a negative number.
  EXPECT_EQ(CDriveSerialReq::CyclePauseMs(3000000, 0, 200), 0x7FFFFFFF);  // beyond an int of milliseconds
}

TEST_F(SerialProtocolTest, ParsersWithoutARequestTakeNothing) {
  // The good reply from the QX530_TH table, which that parser takes when it has its request. Here
  // the null request alone makes it return 0.
  const Bytes good = FromHex("01 03 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 50 62");
  CDriveSerialReqQX530_TH th;
  CDriveSerialReqQX310 qx310;
  CDriveSerialReqQX2450 qx2450;
  EXPECT_EQ(th.Parse(good.data(), good.size(), nullptr), 0);
  EXPECT_EQ(qx310.Parse(good.data(), good.size(), nullptr), 0);
  EXPECT_EQ(qx2450.Parse(good.data(), good.size(), nullptr), 0);
}

}  // namespace
