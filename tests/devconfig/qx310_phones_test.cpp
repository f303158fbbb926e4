// The QX310's alarm phone numbers: golden frames and reply checks as tables, the box text rules,
// then reads and writes against the recorder simulator on a pseudo-terminal and over loopback TCP.

#include "devconfig/qx310_phones.h"

#include "tests/sim/polled_devices.h"
#include "tests/sim/qx310_net.h"

#include <gtest/gtest.h>

namespace {

// The code under test and the simulator each have their own byte type, so the bytes are copied
// across to use the simulator's hex helpers.
std::string Hex(const Bytes& bytes) { return sim::ToHex(sim::Bytes(bytes.begin(), bytes.end())); }
Bytes Frame(const std::string& hex) {
  const sim::Bytes b = sim::FromHex(hex);
  return Bytes(b.begin(), b.end());
}

TEST(Qx310PhoneFrames, GoldenBytes) {
  const bool net = true, serial = false;
  struct Case {
    // Each phone takes four registers, starting at 436 (01 b4), 440 and 444, and the commit
    // register 435 (01 b3) lies just below them. A number travels as two 32-bit parts, high byte
    // first: 123456 is 00 01 e2 40 and 78901 is 00 01 34 35. The network form puts six bytes in
    // front and still ends in a checksum, which differs from the serial one.
    Bytes frame;
    const char* hex;
  } const cases[] = {
      {Qx310PhoneReadFrame(serial, Qx310PhoneRegister(1)), "01 03 01 b4 00 04 05 d3"},
      {Qx310PhoneReadFrame(serial, Qx310PhoneRegister(2)), "01 03 01 b8 00 04 c5 d0"},
      {Qx310PhoneReadFrame(serial, Qx310PhoneRegister(3)), "01 03 01 bc 00 04 84 11"},
      {Qx310PhoneReadFrame(net, Qx310PhoneRegister(1)), "00 01 00 00 00 06 01 03 01 b4 00 04 03 36"},
      {Qx310PhoneReadFrame(net, Qx310PhoneRegister(2)), "00 01 00 00 00 06 01 03 01 b8 00 04 c3 35"},
      {Qx310PhoneReadFrame(net, Qx310PhoneRegister(3)), "00 01 00 00 00 06 01 03 01 bc 00 04 82 f4"},
      {Qx310PhoneWriteFrame(serial, 436, 123456, 78901), "01 10 01 b4 00 04 08 00 01 e2 40 00 01 34 35 86 90"},
      {Qx310PhoneWriteFrame(serial, 444, 123456, 78901), "01 10 01 bc 00 04 08 00 01 e2 40 00 01 34 35 67 4f"},
      {Qx310PhoneWriteFrame(net, 436, 123456, 78901),
       "00 01 00 00 00 06 01 10 01 b4 00 04 08 00 01 e2 40 00 01 34 35 63 47"},
      {Qx310PhoneCommitFrame(serial), "01 10 01 b3 00 01 02 00 01 6d 53"},
      {Qx310PhoneCommitFrame(net), "00 01 00 00 00 06 01 10 01 b3 00 01 02 00 01 c7 c2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.frame), c.hex);
}

TEST(Qx310PhoneFrames, ReplyChecks) {
  std::uint32_t first = 0, second = 0;
  struct Case {
    // Selects the rules for the reply. A serial read reply has 13 bytes with a checksum at the
    // end. A network one has 17 without a checksum, and its length field must be 0b, the 11 bytes
    // that follow it.
    bool network;
    const char* hex;
    bool ok;
  } const reads[] = {
      {false, "01 03 08 00 01 e2 40 00 00 00 01 52 9a", true},
      {false, "01 03 08 00 01 e2 40 00 00 00 01 52 9b", false},              // CRC
      {false, "01 03 08 00 01 e2 40 00 00 00 01 52 9a 00", false},           // a byte too many
      {false, "02 03 08 00 01 e2 40 00 00 00 01 52 9a", false},              // unit 2
      {true, "00 01 00 00 00 0b 01 03 08 00 01 e2 40 00 00 00 01", true},
      {true, "00 01 00 00 00 07 01 03 08 00 01 e2 40 00 00 00 01", false},   // length field
      {true, "00 01 00 00 00 0b 01 03 04 00 01 e2 40 00 00 00 01", false},   // byte count
      {true, "00 01 00 00 00 0b 01 03 08 00 01 e2 40 00 00 00", false},      // 16 bytes
      {true, "00 01 00 00 00 0b 01 03 08 00 01 e2 40 00 00 00 01 00", false},  // 18 bytes
  };
  for (const Case& c : reads) {
    EXPECT_EQ(CheckQx310PhoneRead(c.network, Frame(c.hex), &first, &second), c.ok) << c.hex;
  }
  // Decodes the first network row again, since the outputs cannot be relied on after the refused
  // rows of the loop.
  ASSERT_TRUE(CheckQx310PhoneRead(true, Frame(reads[4].hex), &first, &second));
  // The second part is padded to five digits: 123456 and 1 give 123456 followed by 00001.
  EXPECT_EQ(PhoneText(first, second), QStringLiteral("12345600001"));  // the zeros of the second part stay

  // A serial reply has to echo the register and the count, so a count of 2 is refused. On the
  // network the function byte still tells a refusal (90) from a success (10), and a reply of 11
  // bytes is too short.
  const Case writes[] = {
      {false, "01 10 01 b4 00 04 80 10", true},
      {false, "01 10 01 b4 00 02 00 12", false},
      {true, "00 01 00 00 00 06 01 10 99 99 99 99", true},  // only the first 8 bytes are checked
      {true, "00 01 00 00 00 06 01 90 01 b4 00 04", false},
      {true, "00 01 00 00 00 06 01 10 01 b4 00", false},
  };
  // 436 is the start register that the serial reply must repeat. The network row with 99 in those
  // places passes, because that part is not compared.
  for (const Case& c : writes) EXPECT_EQ(CheckQx310PhoneWrite(c.network, Frame(c.hex), 436), c.ok) << c.hex;

  // A commit reply is held to a stricter rule than a network write reply: here a different count
  // in the last byte is enough to refuse it.
  const Case commits[] = {
      {false, "01 10 01 b3 00 01 f1 d2", true},
      {false, "01 10 01 b3 00 01 f1 d3", false},
      {true, "00 01 00 00 00 06 01 10 01 b3 00 01", true},
      {true, "00 01 00 00 00 06 01 10 01 b3 00 02", false},  // every byte is checked
  };
  for (const Case& c : commits) EXPECT_EQ(CheckQx310PhoneCommit(c.network, Frame(c.hex)), c.ok) << c.hex;
}

TEST(Qx310PhoneFrames, BoxTexts) {
  struct Case {
    const char* text;
    bool ok;
    // Only read for accepted texts. The first six digits form one number and the last five the
    // other, so 12345678901 becomes 123456 and 78901.
    std::uint32_t first, second;
  } const cases[] = {
      {"12345678901", true, 123456, 78901},
      {"00000000001", true, 0, 1},
      {"1234567890", false, 0, 0},    // 10 digits
      {"123456789012", false, 0, 0},  // 12
      {"+2345678901", false, 0, 0},
      {"-2345678901", false, 0, 0},
      {"12345 78901", false, 0, 0},
      {" 2345678901", false, 0, 0},
      {"1234567890a", false, 0, 0},
      {"１2345678901", false, 0, 0},  // a full-width digit
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Preset to 7, a value no row expects, so the row with a first part of 0 passes only if that
    // zero was really stored.
    std::uint32_t first = 7, second = 7;
    // Decoded as UTF-8, the full-width digit is one character and the text has the right length of
    // 11. It is refused for the character alone, which a digit test based on Unicode classes would
    // accept.
    EXPECT_EQ(SplitPhoneText(QString::fromUtf8(c.text), &first, &second), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
      // Joining must restore the leading zeros of both parts: 0 and 1 have to give 00000000001
      // again.
      EXPECT_EQ(PhoneText(first, second), QString::fromUtf8(c.text));
    }
  }
}

// Runs the same functions over a pseudo-terminal and over TCP. Both transports end at one register
// store, so the registers can be checked in the same way for either.
class Qx310PhoneExchange : public testing::Test {
 protected:
  void SetUp() override {
    // The waits are shared by all exchanges, not kept per transport. They are shortened here so
    // that unanswered requests end quickly, and TearDown restores the defaults for later tests.
    DExchangeWaits w;
    w.serialReplyMs = 60;
    w.connectMs = 1000;
    w.receiveMs = 300;
    SetExchangeWaits(w);
    device.Config().AddDevice(1);
    // Makes serial port 3 lead to the simulator. A port without such an entry cannot be opened,
    // which the failure test uses with port 9.
    device.Resolve(3);
    serial.port = 3;
    serial.baud = 9600;
    net.serial = false;
    net.address = QStringLiteral("127.0.0.1");
    net.netPort = responder.Port();
  }
  void TearDown() override {
    SetExchangeWaits(DExchangeWaits{});
    sim::ResetResolver();
  }
  sim::QX310Device device;
  // Built on the configuration of the device declared above it, so the order of these two members
  // matters.
  sim::QX310NetResponder responder{device.Config()};
  DDeviceTransport serial, net;
};

TEST_F(Qx310PhoneExchange, WriteThenReadOnBothTransports) {
  for (const DDeviceTransport* t : {&serial, &net}) {
    // Each transport uses a different phone, so the second pass cannot succeed on registers left
    // over from the first.
    const int phone = t == &serial ? 2 : 3;
    const int reg = Qx310PhoneRegister(phone);
    // The count keeps growing over both passes, so it is taken before each write.
    const int commits = device.Config().CommitCount(1);
    EXPECT_EQ(WriteQx310Phone(*t, phone, QStringLiteral("12345678901")), QString());
    // The parts are split into words, high word first: 123456 is 0x0001E240 and 78901 is
    // 0x00013435.
    EXPECT_EQ(device.Config().Register(1, reg), 0x0001);
    EXPECT_EQ(device.Config().Register(1, reg + 1), 0xE240);
    EXPECT_EQ(device.Config().Register(1, reg + 2), 0x0001);
    EXPECT_EQ(device.Config().Register(1, reg + 3), 0x3435);
    EXPECT_EQ(device.Config().CommitCount(1), commits + 1);

    // Changes the second part to 1 behind the code's back, so the read has to fetch it from the
    // device and cannot repeat the text just written.
    device.Config().SetRegister(1, reg + 2, 0);
    device.Config().SetRegister(1, reg + 3, 1);
    QString text;
    EXPECT_EQ(ReadQx310Phone(*t, phone, &text), QString());
    EXPECT_EQ(text, QStringLiteral("12345600001"));
  }
  // The responder sees only the TCP pass: the write, its commit and the read.
  EXPECT_EQ(responder.Requests().size(), 3u);
  // Six header bytes, seven up to the byte count, eight of data and two of checksum make 23.
  EXPECT_EQ(responder.Requests()[0].size(), 23u);
}

TEST_F(Qx310PhoneExchange, FailuresHaveTheirTexts) {
  // Adds up the requests of both transports, so one comparison shows that neither was used.
  const std::size_t before = device.RequestCount() + responder.Requests().size();
  for (const DDeviceTransport* t : {&serial, &net}) {
    EXPECT_EQ(WriteQx310Phone(*t, 1, QStringLiteral("1234567890")), QStringLiteral("手机号码输入有误!"));
  }
  EXPECT_EQ(device.RequestCount() + responder.Requests().size(), before);  // refused before any byte

  // A refused write, then a refused commit: the write's text either way, and no commit counted.
  for (const DDeviceTransport* t : {&serial, &net}) {
    device.Config().SetFailingRegister(Qx310PhoneRegister(1), sim::Fault::kException);
    EXPECT_EQ(WriteQx310Phone(*t, 1, QStringLiteral("12345678901")), QStringLiteral("写入手机号码1失败!"));
    // The number itself is now accepted and only the commit fails. The caller gets the same text,
    // because without a commit the write does not count as done.
    device.Config().SetFailingRegister(kQx310CommitRegister, sim::Fault::kNone);
    EXPECT_EQ(WriteQx310Phone(*t, 1, QStringLiteral("12345678901")), QStringLiteral("写入手机号码1失败!"));
    // A register marked as failing fails even with this fault value, as the expected error shows.
    device.Config().SetFailingRegister(Qx310PhoneRegister(2), sim::Fault::kNone);
    QString text = QStringLiteral("unchanged");
    EXPECT_EQ(ReadQx310Phone(*t, 2, &text), QStringLiteral("读取手机号码2失败!"));
    // A failed read leaves the output alone, so the caller can keep displaying the earlier text.
    EXPECT_EQ(text, QStringLiteral("unchanged"));
    // No register has the number -1, so this lifts the failure before the next transport is tried.
    device.Config().SetFailingRegister(-1, sim::Fault::kNone);
  }
  EXPECT_EQ(device.Config().CommitCount(1), 0);

  device.SetFault(sim::Fault::kBadCrc);
  QString text;
  EXPECT_EQ(ReadQx310Phone(serial, 1, &text), QStringLiteral("读取手机号码1失败!"));
  device.SetFault(sim::Fault::kNone);
  // Network replies carry no checksum, so the damage used here is one that the length check
  // detects.
  responder.SetFault(sim::QX310NetResponder::NetFault::kExtraByte);
  EXPECT_EQ(ReadQx310Phone(net, 1, &text), QStringLiteral("读取手机号码1失败!"));

  // A port that cannot be opened has its own text, distinct from a read that fails on an open
  // port.
  serial.port = 9;
  EXPECT_EQ(ReadQx310Phone(serial, 1, &text), QStringLiteral("打开串口失败，串口无效！"));
  net.netPort = 1;  // nothing listens there
  // The number is well formed, so it passes the text check and the call gets as far as connecting.
  EXPECT_EQ(WriteQx310Phone(net, 1, QStringLiteral("12345678901")), QStringLiteral("连接到127.0.0.1失败......"));
}

}  // namespace
