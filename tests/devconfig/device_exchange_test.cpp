// The exchange layer of the device dialogs: golden frames and reply checks as tables, then the
// exchanges against the simulators (QX310 registers on a pseudo-terminal and over loopback TCP,
// QX2450 range commands, the QX530_TH logger's parameters, clock, headers and files).

#include "devconfig/device_exchange.h"
#include "devconfig/logger_exchange.h"
#include "devconfig/qx2450_range.h"
#include "devconfig/qx310_limits.h"
#include "platform/serial/serial.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/qx310_net.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using sim::FromHex;
using sim::ToHex;

// The devconfig code and the simulators have their own byte types, so this and Frame copy from one
// to the other.
std::string Hex(const Bytes& bytes) { return sim::ToHex(sim::Bytes(bytes.begin(), bytes.end())); }
Bytes Frame(const std::string& hex) {
  const sim::Bytes b = FromHex(hex);
  return Bytes(b.begin(), b.end());
}
// The CRC comes from SerialFrame, the code under test, so comparisons built this way check the
// bytes before it. The literal frame 01 90 02 CD C1 further down holds the CRC itself to fixed
// values.
Bytes WithCrc(const std::string& hex) { return SerialFrame(Frame(hex)); }

// Fast waits, so a silent device costs milliseconds.
class FastWaits : public testing::Test {
 protected:
  // Derived fixtures must call this first, since it sets the waits for the exchanges they run.
  void SetUp() override {
    DExchangeWaits w;
    w.serialReplyMs = 60;
    w.asciiReadMs = 60;
    w.asciiWriteMs = 60;
    w.loggerStepMs = 60;
    w.loggerClockMs = 60;
    w.headerWaitMs = 20;
    // HeadersAndFiles expects exactly this many requests for a header that never answers; change
    // both together.
    w.headerTries = 22;
    w.pollMs = 2;
    w.silenceMs = 200;
    w.connectMs = 1000;
    w.receiveMs = 300;
    SetExchangeWaits(w);
  }
  void TearDown() override {
    // The waits are shared by the whole program, so the defaults are put back. Otherwise later
    // tests would run with these short times.
    SetExchangeWaits(DExchangeWaits{});
    sim::ResetResolver();
  }
};

TEST(DeviceFrames, Qx310RequestsAndAddresses) {
  // Each channel takes two registers, so channel n has its upper limits at 235 + 2 * (n - 1):
  // channel 31 gives 235 + 60 = 295. The lower limits lie 100 registers higher.
  EXPECT_EQ(Qx310UpperRegister(1), 235);
  EXPECT_EQ(Qx310LowerRegister(1), 335);
  EXPECT_EQ(Qx310UpperRegister(31), 295);
  EXPECT_EQ(Qx310LowerRegister(31), 395);
  // The first two characters are not part of the number, and the rest is cut to one byte: "06300"
  // gives 300, and 300 - 256 = 44 = 0x2C, while "067" gives 7.
  EXPECT_EQ(UnitAddressOfDeviceKey(QStringLiteral("06300")), 0x2C);
  EXPECT_EQ(UnitAddressOfDeviceKey(QStringLiteral("067")), 7);

  // A serial request is the body and its CRC. A network request puts six bytes before the body and
  // still ends in a CRC, which covers those six bytes too. Registers travel high byte first: 235
  // is 00 EB.
  struct Case {
    Bytes frame;
    std::string hex;
  } const cases[] = {
      {SerialFrame(ModbusReadBody(7, 235, 2)), Hex(WithCrc("07 03 00 EB 00 02"))},
      {Qx310NetFrame(ModbusReadBody(7, 295, 2)), Hex(WithCrc("00 01 00 00 00 06 07 03 01 27 00 02"))},
      {Qx310NetFrame(ModbusWriteBody(0x2C, 335, {0xFFFB, 25})),
       Hex(WithCrc("00 01 00 00 00 06 2C 10 01 4F 00 02 04 FF FB 00 19"))},
      {SerialFrame(ModbusWriteBody(7, kQx310CommitRegister, {1})), Hex(WithCrc("07 10 01 B3 00 01 02 00 01"))},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.frame), c.hex);
  // A read is 6 bytes of prefix, 6 of body and 2 of CRC, so 14. A write body has 7 bytes before
  // its values, so two registers make 6 + 7 + 4 + 2 = 19 bytes and one makes 17.
  EXPECT_EQ(Qx310NetFrame(ModbusReadBody(7, 235, 2)).size(), 14u);
  EXPECT_EQ(Qx310NetFrame(ModbusWriteBody(7, 235, {1, 2})).size(), 19u);
  EXPECT_EQ(Qx310NetFrame(ModbusWriteBody(7, kQx310CommitRegister, {1})).size(), 17u);
}

// Fractions are cut toward zero: -5.7 becomes -5, which is 0xFFFB, and 25.9 becomes 25. Whole
// numbers from -32768 to 65535 are accepted, so signed and unsigned values share registers: -10
// and 65526 are both 0xFFF6.
TEST(DeviceFrames, LimitsTravelAsTruncatedSixteenBitNumbers) {
  struct Case {
    double value;
    bool fits;
    std::uint16_t reg;
  } const cases[] = {{-5.7, true, 0xFFFB}, {25.9, true, 25},    {-10, true, 0xFFF6},     {65535, true, 0xFFFF},
                     {-32768, true, 0x8000}, {65536, false, 0}, {-32769, false, 0}, {-40000.5, false, 0}};
  for (const Case& c : cases) {
    std::uint16_t reg = 0;
    EXPECT_EQ(LimitToRegister(c.value, &reg), c.fits) << c.value;
    // The register is compared just for values that fit; for the others the result of the function
    // is what counts.
    if (c.fits) EXPECT_EQ(reg, c.reg) << c.value;
  }
}

// A network read reply has 13 bytes and no CRC: six of prefix, unit, function, byte count 4 and
// two registers. The length byte 07 counts the seven bytes after the prefix, and total, length and
// unit must all match.
TEST(DeviceFrames, Qx310ReplyChecks) {
  std::uint16_t a = 0, b = 0;
  // 65531 stays unsigned.
  EXPECT_TRUE(CheckQx310NetRead(Frame("00 01 00 00 00 07 07 03 04 FF FB 00 19"), 7, &a, &b));
  EXPECT_EQ(a, 65531);
  EXPECT_EQ(b, 25);
  EXPECT_FALSE(CheckQx310NetRead(Frame("00 01 00 00 00 07 07 03 04 FF FB 00 19 00"), 7, &a, &b));  // 14 bytes
  EXPECT_FALSE(CheckQx310NetRead(Frame("00 01 00 00 00 08 07 03 04 FF FB 00 19"), 7, &a, &b));     // length 8
  EXPECT_FALSE(CheckQx310NetRead(Frame("00 01 00 00 00 07 08 03 04 FF FB 00 19"), 7, &a, &b));     // unit
  EXPECT_TRUE(CheckQx310SerialRead(WithCrc("07 03 04 00 01 00 02"), 7, &a, &b));
  Bytes bad = WithCrc("07 03 04 00 01 00 02");
  // Flipping one bit of the last CRC byte leaves everything else right, so the refusal comes from
  // the CRC.
  bad.back() ^= 1;
  EXPECT_FALSE(CheckQx310SerialRead(bad, 7, &a, &b));
  // Function 0x83 is the Modbus exception reply to a read. Its CRC is right, and it must still not
  // pass as data.
  EXPECT_FALSE(CheckQx310SerialRead(WithCrc("07 83 02"), 7, &a, &b));
  // A serial write is confirmed by the register and count it echoes: 00 EB is 235. The next reply
  // names 236 and is refused.
  EXPECT_TRUE(CheckQx310SerialWrite(WithCrc("07 10 00 EB 00 02"), 7, 235, 2));
  EXPECT_FALSE(CheckQx310SerialWrite(WithCrc("07 10 00 EC 00 02"), 7, 235, 2));
  // With false as the last argument the echoed register and count are not compared, so zeros pass.
  // With true, as for the commit register, the reply must carry 01 B3 and 00 01.
  EXPECT_TRUE(CheckQx310NetWrite(Frame("00 01 00 00 00 06 07 10 00 00 00 00"), 7, 235, 2, false));
  EXPECT_FALSE(CheckQx310NetWrite(Frame("00 01 00 00 00 06 07 10 00 00 00 00"), 7, kQx310CommitRegister, 1, true));
  EXPECT_TRUE(CheckQx310NetWrite(Frame("00 01 00 00 00 06 07 10 01 B3 00 01"), 7, kQx310CommitRegister, 1, true));
}

TEST(DeviceFrames, Qx2450RangeCommands) {
  QString aa;
  // One digit is padded to two, because the commands have a fixed layout: "$", two address digits,
  // the command with its channel, and a carriage return.
  ASSERT_TRUE(Qx2450AddressText(QStringLiteral("5"), &aa));
  EXPECT_EQ(aa, QStringLiteral("05"));
  const Bytes read = Qx2450ReadRangeCommand(aa, 3);
  EXPECT_EQ(std::string(read.begin(), read.end()), "$058C3\r");
  const Bytes write = Qx2450WriteRangeCommand(aa, 3, QStringLiteral("06"));
  EXPECT_EQ(std::string(write.begin(), write.end()), "$057C3R06\r");
  // Texts of more than two characters, signs, letters, an empty text and a decimal point are all
  // refused; just one or two digits can form an address.
  for (const char* refused : {"123", "-1", "a", "", "5x", "1.5"}) {
    EXPECT_FALSE(Qx2450AddressText(QString::fromLatin1(refused), &aa)) << refused;
  }
  // strlen leaves out the terminating zero, so the carriage return is the last byte, as in a reply
  // from the line.
  auto bytes = [](const char* text) { return Bytes(text, text + std::strlen(text)); };
  QString code;
  // The code 0D in the reply is handed on as "03", while 06 below comes through unchanged.
  // Comparing raw reply codes with the returned text would therefore go wrong.
  EXPECT_TRUE(ParseQx2450RangeReply(bytes("!05C3R0D\r"), QStringLiteral("05"), 3, &code));
  EXPECT_EQ(code, QStringLiteral("03"));
  EXPECT_TRUE(ParseQx2450RangeReply(bytes("!05C3R06\r"), QStringLiteral("05"), 3, &code));
  EXPECT_EQ(code, QStringLiteral("06"));
  // The reply belongs to channel 2 while channel 3 was asked for.
  EXPECT_FALSE(ParseQx2450RangeReply(bytes("!05C2R06\r"), QStringLiteral("05"), 3, &code));
  EXPECT_TRUE(CheckQx2450WriteReply(bytes("!06\r"), QStringLiteral("06")));
  EXPECT_FALSE(CheckQx2450WriteReply(bytes("!05\r"), QStringLiteral("06")));
}

TEST(DeviceFrames, LoggerFramesAndReplies) {
  const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
  const Bytes clock = ModbusWriteBody(1, kLoggerClockRegister, LoggerClockValues(at));
  // The first seven bytes are unit, function, register, count and byte count. In the values, 07 e8
  // is 2024, 05 03 is day 5 and month 3, and 07 0e is minute 7 and hour 14, so the day stands
  // before the month and the minute before the hour.
  EXPECT_EQ(Hex(Bytes(clock.begin() + 7, clock.end())), "07 e8 05 03 07 0e 02 09");
  EXPECT_EQ(SerialFrame(clock).size(), 17u);
  // The channel count sits in the high byte: 2 * 256 + 4 is sent as 02 04. The low byte is not
  // part of the count when it is read back.
  const Bytes count = ModbusWriteBody(1, kLoggerCountRegister, {2 * 256 + 4});
  EXPECT_EQ(Hex(Bytes(count.begin() + 7, count.end())), "02 04");
  // The request asks for 0x0A = 10 registers, which is the 20 bytes of data that a header reply
  // announces.
  EXPECT_EQ(Hex(LoggerHeaderRequest(1, 2)), Hex(WithCrc("01 03 01 14 00 0A")));
  EXPECT_EQ(Hex(LoggerFileRequest(1, 2)), Hex(WithCrc("01 13 00 02 00 00")));

  // readCount is the number of registers asked for, so the byte count must be twice that; for
  // writes it is 0.
  struct Case {
    Bytes reply;
    int function, readCount;
    bool good;
  } const cases[] = {
      {WithCrc("01 03 02 03 04"), 0x03, 1, true},
      {Frame("01 90 02 CD C1"), 0x10, 0, false},  // exception reply, CRC right
      {WithCrc("01 10 00 2C 00 01"), 0x10, 0, true},
      {WithCrc("02 10 00 2C 00 01"), 0x10, 0, false},  // another address
      {WithCrc("01 03 04 03 04"), 0x03, 1, false},      // byte count
      {WithCrc("01 03 02 03 04 05"), 0x03, 1, false},   // length
  };
  for (const Case& c : cases) EXPECT_EQ(CheckLoggerReply(c.reply, 1, c.function, c.readCount), c.good) << Hex(c.reply);
  // The exception reply has a correct CRC, so CheckLoggerReply refused it above for its function
  // byte 0x90 and not for damage.
  EXPECT_TRUE(CrcTailMatches(Frame("01 90 02 CD C1").data(), 5));
  // The register is put together high byte first as 0x0304, and the shift leaves the 3.
  EXPECT_EQ(ReplyRegister(WithCrc("01 03 02 03 04"), 0) >> 8, 3);
}

TEST(DeviceFrames, LoggerHeadersAndRecords) {
  // Builds the reply a logger would give: unit 1, function 3, byte count 20, then the header's ten
  // registers high byte first, and the CRC.
  auto header = [](int flag, int month, int day, int hour, std::uint32_t count) {
    const auto h = sim::QX530THDevice::MakeHeader(flag, 60, 2015, month, day, hour, 0, 0, count);
    Bytes reply{1, 3, 20};
    for (std::uint16_t r : h) reply.push_back(static_cast<std::uint8_t>(r >> 8)), reply.push_back(r & 0xFF);
    return SerialFrame(reply);
  };
  DLoggerFileInfo info;
  ASSERT_TRUE(ParseLoggerHeader(header(1, 6, 1, 8, 3), 1, &info));
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.count, 3u);
  EXPECT_EQ(info.start, QDateTime(QDate(2015, 6, 1), QTime(8, 0)).toSecsSinceEpoch());
  // One thing is wrong in each row: the flag is 0, the count is 0, the month is 13, the hour is
  // 24, or the date is 31 February.
  struct Case {
    int flag, month, day, hour;
    std::uint32_t count;
  } const invalid[] = {{0, 6, 1, 8, 3}, {1, 6, 1, 8, 0}, {1, 13, 1, 8, 3}, {1, 6, 1, 24, 3}, {1, 2, 31, 8, 3}};
  for (const Case& c : invalid) {
    // Such a header still parses, because the reply itself is sound. It is marked invalid but not
    // as a failed read, and callers must keep the two apart.
    ASSERT_TRUE(ParseLoggerHeader(header(c.flag, c.month, c.day, c.hour, c.count), 1, &info));
    EXPECT_EQ(info.valid, 0) << c.flag << " " << c.month << " " << c.day << " " << c.hour << " " << c.count;
    EXPECT_EQ(info.readFailed, 0);
  }
  // The same bytes checked for unit 2 are no reply at all, so here the parse itself fails.
  EXPECT_FALSE(ParseLoggerHeader(header(1, 6, 1, 8, 3), 2, &info));

  const sim::Bytes records = sim::QX530THDevice::Record(300, 600, -100, 0, 0, 0);
  const sim::Bytes fileReply = sim::QX530THDevice::FileReply(1, records);
  const Bytes reply(fileReply.begin(), fileReply.end());
  // File data starts after six bytes and is low byte first, unlike the registers: 2c 01 is 300, 58
  // 02 is 600, and 9c ff is -100.
  EXPECT_EQ(Hex(Bytes(reply.begin() + 6, reply.begin() + 12)), "2c 01 58 02 9c ff");
  ASSERT_TRUE(CheckFileReply(reply, 1, 1));
  const DLoggerRecord r = FileRecord(reply, 0);
  // Values are kept as signed tenths: 300 stands for 30.0 and -100 for -10.0.
  EXPECT_FLOAT_EQ(r.temperature[0] / 10.0f, 30.0f);
  EXPECT_FLOAT_EQ(r.humidity[0] / 10.0f, 60.0f);
  EXPECT_FLOAT_EQ(r.temperature[1] / 10.0f, -10.0f);
  EXPECT_FALSE(CheckFileReply(reply, 1, 2));  // the header promised more records
}

TEST(DeviceFrames, AShortBufferWhoseTailMatchesIsNotComplete) {
  // Three bytes whose last two are the CRC of the first: complete only if the count asks for none.
  const Bytes tiny = WithCrc("01");
  EXPECT_TRUE(CrcTailMatches(tiny.data(), tiny.size()));
  // Three records need 3 * 16 + 8 = 56 bytes. A matching tail alone does not complete a reply,
  // since a short piece can match by chance.
  EXPECT_FALSE(IsFileReplyComplete(tiny.data(), tiny.size(), 3));
  // A count whose byte total does not fit 32 bits is not wrapped around.
  EXPECT_FALSE(IsFileReplyComplete(tiny.data(), tiny.size(), 0xFFFFFFFFu));
}

TEST(DeviceFrames, FileOverlapTable) {
  DLoggerFileInfo file;
  file.start = QDateTime(QDate(2020, 1, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
  file.interval = 60;
  file.count = 60;  // ends 11:00:00
  auto t = [](int h, int m, int s) { return QDateTime(QDate(2020, 1, 1), QTime(h, m, s)).toSecsSinceEpoch(); };
  // The file's end counts as part of it: a filter starting at 11:00:00 lists the file and one
  // starting at 11:00:01 does not. A filter that ends one second before the start does not list
  // it; one that encloses the file or lies inside it does.
  struct Case {
    std::int64_t from, to;
    bool listed;
  } const cases[] = {{t(10, 59, 59), t(12, 0, 0), true},
                     {t(11, 0, 0), t(11, 0, 1), true},
                     {t(11, 0, 1), t(12, 0, 0), false},
                     {t(9, 0, 0), t(12, 0, 0), true},
                     {t(10, 20, 0), t(10, 30, 0), true},
                     {t(8, 0, 0), t(9, 59, 59), false}};
  for (const Case& c : cases) EXPECT_EQ(FileOverlapsFilter(file, c.from, c.to), c.listed) << c.from;
}

TEST(DeviceFrames, LoggerParameterChecks) {
  // The texts are, in order, save interval, channel count, upper and lower limit of channels 1 to
  // 3, and report time. An empty error means accepted. Equal limits are refused, and channel 3 is
  // checked even when the channel count is 1.
  struct Case {
    QStringList texts;
    const char* error;
  } const cases[] = {
      {{"60", "2", "30", "10", "30", "10", "30", "10", "5"}, ""},
      {{"-1", "2", "30", "10", "30", "10", "30", "10", "5"}, "保存间隔入有误!"},
      {{"65536", "2", "30", "10", "30", "10", "30", "10", "5"}, "保存间隔入有误!"},
      {{"60", "0", "30", "10", "30", "10", "30", "10", "5"}, "通道数输入有误!"},
      {{"60", "4", "30", "10", "30", "10", "30", "10", "5"}, "通道数输入有误!"},
      {{"60", "2", "30", "30", "30", "10", "30", "10", "5"}, "通道1下限应该小于上限"},
      {{"60", "2", "x", "10", "30", "10", "30", "10", "5"}, "通道1上限输入有误!"},
      {{"60", "2", "70000", "10", "30", "10", "30", "10", "5"}, "通道1上限输入有误!"},
      {{"60", "2", "30", "10", "30", "-40000", "30", "10", "5"}, "通道2下限输入有误!"},
      {{"60", "1", "30", "10", "30", "10", "5", "10", "5"}, "通道3下限应该小于上限"},
      {{"60", "2", "30", "10", "30", "10", "30", "10", "70000"}, "上报时间输入有误!"},
  };
  for (const Case& c : cases) {
    DLoggerParameters p;
    EXPECT_EQ(CheckLoggerParameters(c.texts, &p), QString::fromUtf8(c.error)) << c.texts.join(',').toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// Against the simulators

class Qx310Exchange : public FastWaits {
 protected:
  // The register store in Config() is set up separately from the serial device, and unit 7 must be
  // added to both. Resolve(3) leads serial port 3 to the simulator.
  void SetUp() override {
    FastWaits::SetUp();
    device.AddDevice(7);
    device.Config().AddDevice(7);
    device.Resolve(3);
    serial.port = 3;
    serial.baud = 9600;
  }
  sim::QX310Device device;
  DDeviceTransport serial;
};

TEST_F(Qx310Exchange, SerialReadAndWrite) {
  // Channel 31 has its upper pair at 295 and 296 and its lower pair at 395 and 396, temperature
  // first and humidity second.
  device.Config().SetRegister(7, 295, 65531);
  device.Config().SetRegister(7, 296, 80);
  device.Config().SetRegister(7, 395, 5);
  device.Config().SetRegister(7, 396, 20);
  DQx310Limits limits;
  bool upper = false, lower = false;
  EXPECT_EQ(ReadQx310Limits(serial, 7, 31, &limits, &upper, &lower), QString());
  EXPECT_EQ(limits.tempUpper, 65531);
  EXPECT_EQ(limits.humiUpper, 80);
  EXPECT_EQ(limits.tempLower, 5);
  EXPECT_EQ(limits.humiLower, 20);

  // The limits are listed as upper and lower temperature, then upper and lower humidity, while the
  // registers pair temperature with humidity. So 25 and 90 go to 235 and 236, and 0xFFFB and 10 to
  // 335 and 336.
  EXPECT_EQ(WriteQx310Limits(serial, 7, 1, {25, 0xFFFB, 90, 10}), QString());
  EXPECT_EQ(device.Config().Register(7, 235), 25);
  EXPECT_EQ(device.Config().Register(7, 236), 90);
  EXPECT_EQ(device.Config().Register(7, 335), 0xFFFB);
  EXPECT_EQ(device.Config().Register(7, 336), 10);
  // One commit follows both pairs, not one after each.
  EXPECT_EQ(device.Config().CommitCount(7), 1);
}

TEST_F(Qx310Exchange, EachFailureHasItsTextAndStops) {
  DQx310Limits limits;
  bool upper = false, lower = false;
  device.Config().SetFailingRegister(Qx310LowerRegister(2), sim::Fault::kNone);
  EXPECT_EQ(ReadQx310Limits(serial, 7, 2, &limits, &upper, &lower), QStringLiteral("读取设备下限失败!"));
  // The upper limits were already read when the lower ones failed, and the flag tells the caller
  // that this half can be used.
  EXPECT_TRUE(upper);
  EXPECT_EQ(WriteQx310Limits(serial, 7, 2, limits), QStringLiteral("写入设备下限失败!"));
  // The write goes upper, lower, commit. As the lower pair failed, the commit was never sent.
  EXPECT_EQ(device.Config().CommitCount(7), 0);
  device.Config().SetFailingRegister(kQx310CommitRegister, sim::Fault::kException);
  EXPECT_EQ(WriteQx310Limits(serial, 7, 2, limits), QStringLiteral("写入设备上下限失败!"));
  device.Config().SetFailingRegister(-1, sim::Fault::kNone);
  device.SetFault(sim::Fault::kBadCrc);
  // With every reply damaged the first step fails, so the message names the upper limits for the
  // read and for the write.
  EXPECT_EQ(ReadQx310Limits(serial, 7, 2, &limits, &upper, &lower), QStringLiteral("读取设备上限失败!"));
  EXPECT_EQ(WriteQx310Limits(serial, 7, 2, limits), QStringLiteral("写入设备上限失败!"));
  // Channels past 50 would land on other registers: refused before anything is sent.
  const std::size_t sent = device.RequestCount();
  // The formula would put channel 51 at 235 + 100 = 335, which is the lower limit of channel 1.
  // Reading it would mislead, and writing it would overwrite another channel.
  EXPECT_EQ(ReadQx310Limits(serial, 7, 51, &limits, &upper, &lower), QStringLiteral("读取设备上下限失败!"));
  EXPECT_EQ(WriteQx310Limits(serial, 7, 51, limits), QStringLiteral("写入设备上下限失败!"));
  EXPECT_EQ(device.RequestCount(), sent);
  // A port that does not exist.
  serial.port = 9;
  EXPECT_EQ(ReadQx310Limits(serial, 7, 2, &limits, &upper, &lower), QStringLiteral("打开串口失败，串口无效！"));
}

TEST_F(Qx310Exchange, NetworkRepliesMayComeInTwoSegments) {
  // The responder works on the same registers as the serial simulator, so values and commits can
  // be checked through device.Config().
  sim::QX310NetResponder responder(device.Config());
  DDeviceTransport net;
  net.serial = false;
  net.address = QStringLiteral("127.0.0.1");
  net.netPort = responder.Port();
  device.Config().SetRegister(7, 235, 30);
  device.Config().SetRegister(7, 335, 0xFFFB);
  // The reply breaks off inside its six-byte prefix and goes on 40 ms later, within the 300 ms
  // receive wait. The receiver must go on collecting until the reply is whole.
  responder.SetSplit(5, std::chrono::milliseconds(40));
  DQx310Limits limits;
  bool upper = false, lower = false;
  EXPECT_EQ(ReadQx310Limits(net, 7, 1, &limits, &upper, &lower), QString());
  EXPECT_EQ(limits.tempUpper, 30);
  EXPECT_EQ(limits.tempLower, 0xFFFB);
  EXPECT_EQ(WriteQx310Limits(net, 7, 1, {1, 2, 3, 4}), QString());
  EXPECT_EQ(device.Config().CommitCount(7), 1);
  const auto requests = responder.Requests();
  // Two reads, two limit writes and the commit. Their sizes of 14, 19 and 17 bytes are those of
  // the frame tests above.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].size(), 14u);
  EXPECT_EQ(requests[2].size(), 19u);
  EXPECT_EQ(requests[4].size(), 17u);

  // Splitting is switched off so that the failures below come from the faults alone.
  responder.SetSplit(0, std::chrono::milliseconds(0));
  responder.SetFault(sim::QX310NetResponder::NetFault::kExtraByte);
  EXPECT_EQ(ReadQx310Limits(net, 7, 1, &limits, &upper, &lower), QStringLiteral("读取设备上限失败!"));
  responder.SetFault(sim::QX310NetResponder::NetFault::kLengthField);
  EXPECT_EQ(ReadQx310Limits(net, 7, 1, &limits, &upper, &lower), QStringLiteral("读取设备上限失败!"));
  responder.SetFault(sim::QX310NetResponder::NetFault::kSilent);
  EXPECT_EQ(WriteQx310Limits(net, 7, 1, limits), QStringLiteral("写入设备上限失败!"));

  net.address = QStringLiteral("localhost");  // names are not resolved
  EXPECT_EQ(ReadQx310Limits(net, 7, 1, &limits, &upper, &lower), QStringLiteral("连接到localhost失败......"));
}

class Qx2450Exchange : public FastWaits {
 protected:
  void SetUp() override {
    FastWaits::SetUp();
    // The simulator holds the raw code 0D for address 5, channel 3; reading it gives "03", as in
    // the reply test.
    device.SetRange(5, 3, "0D");
    device.Resolve(4);
  }
  sim::QX2450Device device;
};

TEST_F(Qx2450Exchange, ReadAndWriteTheRange) {
  QString code;
  EXPECT_EQ(ReadQx2450Range(4, 9600, QStringLiteral("5"), 3, &code), QString());
  EXPECT_EQ(code, QStringLiteral("03"));
  EXPECT_EQ(WriteQx2450Range(4, 9600, QStringLiteral("5"), 3, QStringLiteral("06")), QString());
  EXPECT_EQ(device.Range(5, 3), "06");
  const auto requests = device.Requests();
  // One command per call: neither function sends a second request to confirm the first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::string(requests[0].begin(), requests[0].end()), "$058C3\r");
  EXPECT_EQ(std::string(requests[1].begin(), requests[1].end()), "$057C3R06\r");

  device.SetFault(sim::Fault::kWrongAddress);
  EXPECT_EQ(WriteQx2450Range(4, 9600, QStringLiteral("5"), 3, QStringLiteral("07")), QStringLiteral("写入失败!"));
  // The device answers correctly again, so the two failures below come from the address text
  // "123".
  device.SetFault(sim::Fault::kNone);
  EXPECT_EQ(ReadQx2450Range(4, 9600, QStringLiteral("123"), 3, &code), QStringLiteral("读取失败!"));
  EXPECT_EQ(WriteQx2450Range(4, 9600, QStringLiteral("123"), 3, QStringLiteral("07")), QStringLiteral("写入失败!"));
  // The third request is the write that was answered from the wrong address.
  EXPECT_EQ(device.RequestCount(), 3u);  // nothing sent for serial 123
  EXPECT_EQ(ReadQx2450Range(8, 9600, QStringLiteral("5"), 3, &code), QStringLiteral("打开串口 8 失败"));
}

// The longest a request sent may take to be counted by the simulated logger (a loaded machine).
constexpr std::chrono::milliseconds kRequestsArrive{5000};

class LoggerExchange : public FastWaits {
 protected:
  void SetUp() override {
    FastWaits::SetUp();
    logger.AddLogger(1);
    logger.Resolve(5);
    // The port is opened through the simulator set up just before, so Resolve(5) must come first.
    // The assertion stops the test if it cannot be opened.
    ASSERT_EQ(OpenLoggerPort(port, 5, 9600), QString());
  }
  void TearDown() override {
    // The port is closed before the base class resets the resolver that led it to the simulator.
    port.Close();
    FastWaits::TearDown();
  }
  sim::QX530THDevice logger;
  CSerial port;
};

TEST_F(LoggerExchange, ParametersReadBackAsWritten) {
  DLoggerParameters p;
  ASSERT_EQ(CheckLoggerParameters({"60", "2", "-10", "-20", "30", "10", "40", "20", "15"}, &p), QString());
  ASSERT_TRUE(WriteLoggerParameters(port, 1, p));
  // The high byte holds the two channels and the low byte is 04, as in the frame test.
  EXPECT_EQ(logger.Register(1, kLoggerCountRegister), 0x0204);
  EXPECT_EQ(logger.Register(1, kLoggerUpperRegister), 0xFFF6);
  DLoggerParameters read;
  int steps = 0;
  EXPECT_EQ(ReadLoggerParameters(port, 1, &read, &steps), QString());
  // One step for each part that was read, five in all; a failed part is not counted.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(read.saveInterval, 60);
  EXPECT_EQ(read.channelCount, 2);
  // The -10 comes back as 65536 - 10 = 65526, because registers are read as unsigned.
  EXPECT_EQ(read.upper[0], 65526);
  EXPECT_EQ(read.lower[2], 20);
  EXPECT_EQ(read.reportTime, 15);
  // The channel count is taken from the high byte, so 0x0304 reads as 3.
  logger.SetRegister(1, kLoggerCountRegister, 0x0304);
  EXPECT_EQ(ReadLoggerParameters(port, 1, &read, &steps), QString());
  EXPECT_EQ(read.channelCount, 3);
}

TEST_F(LoggerExchange, ReadStopsAtTheFirstFailingRegister) {
  logger.SilenceRegister(kLoggerUpperRegister);
  DLoggerParameters read;
  int steps = 0;
  EXPECT_EQ(ReadLoggerParameters(port, 1, &read, &steps), QStringLiteral("读取上限报警值失败!"));
  // Save interval and channel count were read and the upper limits failed. That makes two steps
  // but three requests: the silent one is sent once and not repeated, and nothing after it is
  // asked for.
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(logger.RequestCount(), 3u);
  logger.SilenceRegister(-1);
  logger.SetFault(sim::Fault::kException);
  EXPECT_EQ(ReadLoggerParameters(port, 1, &read, &steps), QStringLiteral("读取保存间隔失败!"));
  DLoggerParameters p;
  EXPECT_FALSE(WriteLoggerParameters(port, 1, p));
  EXPECT_FALSE(SetLoggerClock(port, 1, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
  logger.SetFault(sim::Fault::kNone);
  EXPECT_TRUE(SetLoggerClock(port, 1, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
  EXPECT_EQ(logger.Register(1, kLoggerClockRegister), 2024);
  // The last of the four clock registers carries the second, 9, in its low byte.
  EXPECT_EQ(logger.Register(1, kLoggerClockRegister + 3), 0x0209);
}

TEST_F(LoggerExchange, HeadersAndFiles) {
  // Three records of 16 bytes make the 48 bytes of data.
  logger.SetFile(1, 0, sim::QX530THDevice::MakeHeader(1, 60, 2015, 6, 1, 8, 0, 0, 3),
                 sim::Bytes(48, 0x11));
  std::atomic<bool> stop{false};
  DLoggerFileInfo info;
  ASSERT_TRUE(ReadLoggerHeader(port, 1, 0, &info, stop));
  EXPECT_EQ(info.valid, 1);

  // A silent header: 22 requests, then it counts as failed.
  logger.SilenceFileHeader(1);
  // Requests are counted from here, because the header read above has already added to the total.
  const std::size_t before = logger.RequestCount();
  EXPECT_FALSE(ReadLoggerHeader(port, 1, 1, &info, stop));
  EXPECT_EQ(info.readFailed, 1);
  // The last request may still be on its way through the line when the read gives up: waited for.
  EXPECT_TRUE(logger.WaitForRequests(before + 22, kRequestsArrive));
  EXPECT_EQ(logger.RequestCount() - before, 22u);

  // A file in two pieces is complete only when all of it is there.
  logger.SetSplitReply(20, std::chrono::milliseconds(50));
  Bytes reply;
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, 3, &reply, stop, nullptr), EFileReceipt::kComplete);
  // Six bytes of head, 48 of data and 2 of CRC.
  EXPECT_EQ(reply.size(), 56u);
  logger.SetSplitReply(0, std::chrono::milliseconds(0));

  // A logger that recorded on after its header was read sends more than the header announced:
  // the 3-record reply read as a file of 2 records is complete, all 56 bytes of it.
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, 2, &reply, stop, nullptr), EFileReceipt::kComplete);
  EXPECT_EQ(reply.size(), 56u);
  // A reply of the announced length or more whose CRC never matches is damaged once the line is
  // silent, with its own message.
  logger.SetFault(sim::Fault::kBadCrc);
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, 2, &reply, stop, nullptr), EFileReceipt::kDamaged);
  // A damaged reply is left in the buffer and not cleared, so the bytes that arrived can still be
  // looked at.
  EXPECT_EQ(reply.size(), 56u);
  logger.SetFault(sim::Fault::kNone);
  // The 40 bytes are what the announced count calls for, 2 * 16 + 8, not the 56 that were
  // received.
  EXPECT_EQ(FileReceiptError(EFileReceipt::kDamaged, 2), QStringLiteral("读取数据失败! 已收到文件应有的 40 字节, 校验不符"));
  // A count past the bound is refused before anything is requested; one at the bound is asked for.
  std::size_t requests = logger.RequestCount();
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, kMaxLoggerFileRecords + 1, &reply, stop, nullptr), EFileReceipt::kTooLarge);
  EXPECT_EQ(logger.RequestCount(), requests);
  // The refusal also clears the bytes left from the previous call, so the caller cannot take them
  // for this file.
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(FileReceiptError(EFileReceipt::kTooLarge, kMaxLoggerFileRecords + 1),
            QStringLiteral("读取数据失败! 文件的记录数 1048577 超过上限 1048576 条"));
  // The logger answers with its three records. The CRC matches, but 56 bytes are far fewer than
  // this count needs, so the read waits until the line falls silent.
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, kMaxLoggerFileRecords, &reply, stop, nullptr), EFileReceipt::kSilent);
  EXPECT_TRUE(logger.WaitForRequests(requests + 1, kRequestsArrive));
  EXPECT_EQ(logger.RequestCount(), requests + 1);
  // What did arrive stays in the buffer after kSilent.
  EXPECT_EQ(reply.size(), 56u);

  logger.SilenceFile(0);
  EXPECT_EQ(ReceiveLoggerFile(port, 1, 0, 3, &reply, stop, nullptr), EFileReceipt::kSilent);
}

// The bound against a hostile reply: the reply of kMaxLoggerFileRecords records is the most a
// file reply may hold, whatever count its header announced.
TEST(LoggerFileReply, LongerRepliesAreTakenUpToTheMaximumRecordCount) {
  // The size is 16 bytes per record and 6 of head, and SerialFrame adds the 2 of the CRC. Apart
  // from unit and function the bytes are plain filling.
  auto reply = [](std::size_t records, std::uint8_t fill) {
    Bytes bytes(records * 16 + 6, fill);
    bytes[0] = 1;
    bytes[1] = 0x13;
    return SerialFrame(bytes);
  };
  auto feed = [](CLoggerFileReply& assembler, const Bytes& bytes) {
    const std::size_t step = 65536;  // in pieces, as a port delivers them
    // Feeding stops when the reply is complete or the assembler has no room left; the last piece
    // is whatever remains below the step.
    for (std::size_t at = 0; at < bytes.size() && assembler.Room() > 0 && !assembler.Complete(); at += step) {
      assembler.Append(bytes.data() + at, std::min(step, bytes.size() - at));
    }
  };
  // Held is the number of bytes kept: 2 * 16 + 8 = 40 and 3 * 16 + 8 = 56. The maximum is 1048576
  // * 16 + 8 = 16777224. A reply one record longer is cut off there, so its real CRC never arrives
  // and it stays incomplete.
  struct Case {
    const char* what;
    std::uint32_t count;
    std::size_t records;
    bool complete;
    std::size_t held;
  } const cases[] = {
      {"as announced", 2, 2, true, 40},
      {"longer than announced", 2, 3, true, 56},
      {"shorter than announced", 3, 2, false, 40},
      {"at the maximum", 2, kMaxLoggerFileRecords, true, CLoggerFileReply::kMaxBytes},
      {"past the maximum", 2, kMaxLoggerFileRecords + 1, false, CLoggerFileReply::kMaxBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLoggerFileReply assembler(c.count);
    feed(assembler, reply(c.records, 0x5A));
    EXPECT_EQ(assembler.Complete(), c.complete);
    EXPECT_EQ(assembler.Data().size(), c.held);
    // Full() says only that the limit is reached. A valid reply of the maximum size is full as
    // well, so Complete() must decide whether a full reply is good.
    EXPECT_EQ(assembler.Full(), c.held == CLoggerFileReply::kMaxBytes);
  }
  EXPECT_EQ(FileReceiptError(EFileReceipt::kTooLong, 2),
            QStringLiteral("读取数据失败! 回复超过 1048576 条记录的上限, 校验不符"));
}

}  // namespace
