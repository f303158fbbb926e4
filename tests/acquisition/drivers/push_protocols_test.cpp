// The pushed frames of the serial push models and the records of the QX530_G relay, fed to their
// parsers as the port or socket hands them over: one table per parser, then every valid frame
// split at every byte offset, with garbage around it and several in one arrival. Every valid frame
// must be posted exactly once under the model's key, and nothing else.

#include "acquisition/drivers/drive_network_qx530_g.h"
#include "acquisition/drivers/drive_serial_pst_qx2450w.h"
#include "acquisition/drivers/drive_serial_pst_qx520th.h"
#include "acquisition/drivers/drive_serial_pst_qx530th.h"
#include "tests/acquisition/drivers/reading_receiver.h"
#include "tests/sim/net_devices.h"
#include "tests/sim/push_devices.h"

#include <string>
#include <vector>

namespace {

using drivertest::Info;
using drivertest::Receiver;
using sim::Bytes;

// Feeds hand-written and simulator-built frames straight to the transports' Parse, with no port or
// socket opened, and compares what reaches a Receiver with tables of expected readings. Feed
// registers the listeners, parses each chunk in order and then delivers the posted events;
// RunTable and RunSplits put Feed and Check together, with a fresh transport for every case or
// split. The tests of kept values and buffer bounds instead pass their own transport to Feed, so
// what one call leaves behind is met by the next.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The key is the model's two-digit type code followed by the registered identifier: "085" is code
// 08 with identifier "5".
struct Expected {
  QString key;
  int channel;
  float value1;
  float value2;
  int status = 0;
};

// Each element of `reads` becomes one Parse call, so a frame spread over two elements stands for
// one that arrives in two pieces. Empty `readings` mean that nothing at all may be posted.
struct PushCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<Expected> readings;
};

class PushProtocolTest : public drivertest::DriverTest {
 protected:
  // Feeds the reads to a fresh transport whose listeners are `ids`; returns what was posted.
  template <class Transport>
  std::vector<Receiver::Reading> Feed(const std::vector<Bytes>& reads, const std::vector<QString>& ids,
                                      Transport* keep = nullptr) {
    Transport local;
    // With `keep` the transport outlives the call but the Receiver does not: every call registers
    // its identifiers again with a new view and returns only what reached that view. Counts
    // expected after repeated calls are therefore per call, not totals.
    Transport& transport = keep ? *keep : local;
    Receiver view;
    for (const QString& id : ids) transport.AddDevice(Info(QStringLiteral("A"), id, &view, 1, 8));
    for (const Bytes& r : reads) transport.Parse(r.data(), r.size(), nullptr);
    // Readings travel as posted events, so they have to be delivered before the view's list is
    // copied, and while the view still exists.
    QCoreApplication::sendPostedEvents();
    return view.readings;
  }

  static void Check(const std::vector<Receiver::Reading>& got, const std::vector<Expected>& expected) {
    // A wrong count leaves this function before the loop can index past the end of `got`; the
    // caller goes on with its next case.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].key, expected[i].key);
      EXPECT_EQ(got[i].channel, expected[i].channel);
      // The float comparison allows for rounding, as values such as 12.3 have no exact binary
      // form.
      EXPECT_FLOAT_EQ(got[i].value1, expected[i].value1);
      EXPECT_FLOAT_EQ(got[i].value2, expected[i].value2);
      EXPECT_EQ(got[i].status, expected[i].status);
    }
  }

  template <class Transport>
  void RunTable(const std::vector<PushCase>& cases, const std::vector<QString>& ids) {
    // No bytes carry over between cases: a case that ends with an unfinished frame can't complete
    // or spoil the one after it.
    for (const PushCase& c : cases) {
      SCOPED_TRACE(c.name);
      Check(Feed<Transport>(c.reads, ids), c.readings);
    }
  }

  // Each frame split at every offset, then two of them with garbage between in one arrival, then
  // the same split at every offset.
  template <class Transport>
  void RunSplits(const Bytes& frame, const std::vector<Expected>& once, const Bytes& garbage,
                 const std::vector<QString>& ids) {
    // Runs from 1 to size - 1 so that neither part is empty; a 61-byte frame gives 60 splits.
    for (std::size_t k = 1; k < frame.size(); ++k) {
      SCOPED_TRACE(k);
      Check(Feed<Transport>({Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(k)),
                             Bytes(frame.begin() + static_cast<std::ptrdiff_t>(k), frame.end())},
                            ids),
            once);
    }
    std::vector<Expected> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    // Garbage stands before, between and after the frames, so the parser has to find a start again
    // after each piece and post nothing for the tail.
    const Bytes both = Cat({garbage, frame, garbage, frame, garbage});
    Check(Feed<Transport>({both}, ids), twice);
    // These cuts also fall inside the garbage and exactly on the frame borders, which the first
    // loop can't reach.
    for (std::size_t k = 1; k < both.size(); ++k) {
      SCOPED_TRACE(k);
      Check(Feed<Transport>({Bytes(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(k)),
                             Bytes(both.begin() + static_cast<std::ptrdiff_t>(k), both.end())},
                            ids),
            twice);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// QX2450W

const Bytes kQX2450WFrame = Text("#05+012.30-004.50+000.00+001.00+002.00+003.00+004.00+005.00\r\n");

// Position i becomes channel i + 1, so the second number, -4.5, is expected on channel 2. Value 2
// is 0 because this model sends a single number per channel.
std::vector<Expected> QX2450WReadings(const QString& key, const std::vector<float>& values) {
  std::vector<Expected> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({key, static_cast<int>(i) + 1, values[i], 0});
  return out;
}

TEST_F(PushProtocolTest, QX2450WFrames) {
  const std::vector<float> values = {12.3f, -4.5f, 0, 1, 2, 3, 4, 5};
  const auto five = QX2450WReadings(QStringLiteral("085"), values);
  const Bytes seven = sim::QX2450WDevice::Frame(7, {1, 2, 3, 4, 5, 6, 7, -8});
  auto both = five;
  for (const Expected& e : QX2450WReadings(QStringLiteral("087"), {1, 2, 3, 4, 5, 6, 7, -8})) both.push_back(e);
  // "#05" is 3 bytes, eight numbers of 7 characters are 56, and the line end is 2: 61 together.
  ASSERT_EQ(kQX2450WFrame.size(), 61u);
  // Ties the simulator to the literal frame, so that cases built with Frame test the same format
  // as those written out.
  EXPECT_EQ(sim::QX2450WDevice::Frame(5, {12.3, -4.5, 0, 1, 2, 3, 4, 5}), kQX2450WFrame);
  // The garbage case puts a lone '#' right before the real one, and that false start must not
  // swallow the frame. A bad number anywhere costs the whole frame: nothing is posted for the
  // numbers that were well formed.
  RunTable<CDriveSerialPstQX2450W>(
      {
          {"the example frame", {kQX2450WFrame}, five},
          {"split in two", {Bytes(kQX2450WFrame.begin(), kQX2450WFrame.begin() + 30), Bytes(kQX2450WFrame.begin() + 30, kQX2450WFrame.end())}, five},
          {"garbage before", {Cat({Text("xx#1\r\n#"), kQX2450WFrame})}, five},
          {"two devices in one arrival", {Cat({kQX2450WFrame, seven})}, both},
          {"a number of another width", {Text("#05+0012.34-004.50+000.00+001.00+002.00+003.00+004.00+005.00\r\n")}, {}},
          {"seven numbers", {Text("#05+012.30-004.50+000.00+001.00+002.00+003.00+004.00\r\n")}, {}},
          {"no line feed", {Text("#05+012.30-004.50+000.00+001.00+002.00+003.00+004.00+005.00\r")}, {}},
      },
      {QStringLiteral("5"), QStringLiteral("7")});
  // This garbage begins with '#' and ends with a line end just as a frame does, so neither mark
  // alone may be taken for a frame.
  RunSplits<CDriveSerialPstQX2450W>(kQX2450WFrame, five, Text("#9x\r\n"), {QStringLiteral("5")});
}

// One transport is kept through the whole test: first its latest values are read back, then its
// buffer is overfilled and has to recover.
TEST_F(PushProtocolTest, QX2450WValuesAreServedByAddressAndBoundTheBuffer) {
  CDriveSerialPstQX2450W transport;
  Feed<CDriveSerialPstQX2450W>({kQX2450WFrame}, {QStringLiteral("5")}, &transport);
  DValuePair value;
  ASSERT_TRUE(transport.GetValue(QStringLiteral("5"), 2, value));
  EXPECT_FLOAT_EQ(value.value1, -4.5f);
  // "5" and "05" give the same address, and the lookup goes by address, not by the text
  // registered.
  EXPECT_TRUE(transport.GetValue(QStringLiteral("05"), 1, value));
  EXPECT_FALSE(transport.GetValue(QStringLiteral("6"), 1, value));
  // A frame has eight channels, so 9 is refused rather than answered with a default value.
  EXPECT_FALSE(transport.GetValue(QStringLiteral("5"), 9, value));
  // A frame start that never completes is dropped once it outgrows the bound.
  Bytes endless = Text("#05+");
  // Reads like a frame whose first number never ends, ten bytes beyond the bound.
  endless.resize(CDriveSerialPstQX2450W::kMaxPending + 10, '1');
  // Exactly one frame's eight readings are expected: the overfull start is gone and the good frame
  // behind it is not lost with it.
  EXPECT_EQ(Feed<CDriveSerialPstQX2450W>({endless, kQX2450WFrame}, {QStringLiteral("5")}, &transport).size(), 8u);
  EXPECT_EQ(Feed<CDriveSerialPstQX2450W>({kQX2450WFrame}, {QStringLiteral("5")}, &transport).size(), 8u);
}

// ---------------------------------------------------------------------------------------------
// QX520TH

TEST_F(PushProtocolTest, QX520THLines) {
  const QString key = QStringLiteral("051234");
  const Bytes line = Text("+NVn:0,1234,0,0258,FFF6\r\n");
  // Both values are hexadecimal tenths. FFF6 is -10 as a signed 16-bit number, giving -1.0, and
  // 0258 is 600, giving 60.0. The last field is value 1 and the one before it value 2.
  EXPECT_EQ(sim::QX520THDevice::Line("1234", -1.0, 60.0), line);
  RunTable<CDriveSerialPstQX520TH>(
      {
          {"FFF6 gives -1.0", {line}, {{key, 1, -1.0f, 60.0f}}},
          {"two lines in one arrival",
           {Cat({line, sim::QX520THDevice::Line("77", 21.5, 40)})},
           {{key, 1, -1.0f, 60.0f}, {QStringLiteral("0577"), 1, 21.5f, 40.0f}}},
          {"garbage before", {Cat({Text("zz+NV"), line})}, {{key, 1, -1.0f, 60.0f}}},
          {"an identifier that is no number", {Text("+NVn:0,12a,0,0258,FFF6\r\n")}, {}},
          {"a value that is no hexadecimal number", {Text("+NVn:0,1234,0,0258,FFG6\r\n")}, {}},
          {"a line longer than 31 characters", {Text("+NVn:0,1234,0,0258,FFF6,,,,,,,,\r\n")}, {}},
          {"three commas", {Text("+NVn:0,1234,0258,FFF6\r\n")}, {}},
      },
      {QStringLiteral("1234"), QStringLiteral("77")});
  // The garbage ends in a broken "+N" start with no line end after it, so the real line follows on
  // the same text line and must still be found.
  RunSplits<CDriveSerialPstQX520TH>(line, {{key, 1, -1.0f, 60.0f}}, Text("\r\n+N:?"), {QStringLiteral("1234")});
}

// ---------------------------------------------------------------------------------------------
// QX530TH

TEST_F(PushProtocolTest, QX530THFrames) {
  using D = sim::QX530THPushDevice;
  const QString key = QStringLiteral("047");
  const Bytes two = D::Frame(7, {{21.5, 55.3}, {-10.0, 60.0}});
  const Bytes three = D::Frame(7, {{22.0, 50.0}, {23.0, 51.0}, {24.0, 52.0}}, true);
  // The frame has 24 bytes where a count of 3 needs 28. Nothing is posted, not even the two
  // channels that are present.
  const Bytes short3 = [&] {  // count 3 with room for two channels only
    Bytes f = D::Frame(7, {{21.5, 55.3}, {-10.0, 60.0}}, false, 3);
    return f;
  }();
  // The count of the first frame heard holds for later ones: after a count of 2, the third channel
  // of the next frame is left out. The last expected number, 1, is the status that the `true`
  // passed to Frame sets.
  RunTable<CDriveSerialPstQX530TH>(
      {
          {"count 2", {two}, {{key, 1, 21.5f, 55.3f}, {key, 2, -10.0f, 60.0f}}},
          {"count 2 then count 3 posts channels 1-2 only",
           {two, three},
           {{key, 1, 21.5f, 55.3f}, {key, 2, -10.0f, 60.0f}, {key, 1, 22.0f, 50.0f, 1}, {key, 2, 23.0f, 51.0f, 1}}},
          {"count 0 resets and posts nothing", {D::Frame(7, {}, false, 0)}, {}},
          {"a frame shorter than its count allows", {short3}, {}},
          {"a wrong CRC", {[&] { Bytes f = two; f.back() ^= 1; return f; }()}, {}},
      },
      {QStringLiteral("7")});
  // On a fresh transport the same frame posts all three channels, since no earlier count limits
  // it. The garbage starts with 0x55, the byte that also starts a frame.
  RunSplits<CDriveSerialPstQX530TH>(three, {{key, 1, 22.0f, 50.0f, 1}, {key, 2, 23.0f, 51.0f, 1}, {key, 3, 24.0f, 52.0f, 1}},
                                    Bytes{0x55, 0x00, 0x13}, {QStringLiteral("7")});
}

// A frame holds its 12 header bytes, 4 bytes a channel, the status, the address and the CRC:
// 16 + 4 n bytes. One that is shorter, though its CRC is valid, would be read with shifted values
// (the 23-byte frame below gave -819.0 / 5196.8 for -3.2 / 71.5): it is dropped, and the frame
// after it is still taken.
TEST_F(PushProtocolTest, QX530THFramesShorterThanTheirCountNeedsAreDropped) {
  using D = sim::QX530THPushDevice;
  // After the count 02 come signed tenths: ff e0 is -32, so -3.2, and 02 cb is 715, so 71.5. The
  // second pair, 00 d7 and 01 f4, gives 21.5 and 50.0; then follow status 00, address 05 and two
  // CRC bytes.
  const Bytes whole = sim::FromHex("55 01 10 00 00 00 00 00 00 00 00 02 ff e0 02 cb 00 d7 01 f4 00 05 b1 ca");
  // The byte ff is left out, so the first pair would be read as e0 02 = -8190 and cb 00 = 51968,
  // the -819.0 / 5196.8 named above.
  const Bytes oneShort = sim::FromHex("55 01 10 00 00 00 00 00 00 00 00 02 e0 02 cb 00 d7 01 f4 00 05 8c 0d");
  // Without ff e0 the first value would be read from 02 cb, giving 71.5 where -3.2 belongs.
  const Bytes twoShort = sim::FromHex("55 01 10 00 00 00 00 00 00 00 00 02 02 cb 00 d7 01 f4 00 05 0b 41");
  ASSERT_EQ(whole, D::Frame(5, {{-3.2, 71.5}, {21.5, 50.0}}));
  ASSERT_EQ(whole.size(), 16u + 4 * 2);
  const QString key = QStringLiteral("045");
  const std::vector<Expected> readings = {{key, 1, -3.2f, 71.5f}, {key, 2, 21.5f, 50.0f}};
  RunTable<CDriveSerialPstQX530TH>(
      {
          {"the whole frame", {whole}, readings},
          {"one byte short", {oneShort}, {}},
          {"two bytes short", {twoShort}, {}},
          {"one byte short, then a whole frame", {oneShort, whole}, readings},
          {"two bytes short and a whole frame in one arrival", {Cat({twoShort, whole})}, readings},
      },
      {QStringLiteral("5")});
  std::size_t length = 0;
  // Incomplete, not refused: a count of 2 needs 24 bytes and 23 are here, so a later arrival could
  // still fill the frame.
  EXPECT_EQ(CDriveSerialPstQX530TH::MatchFrame(oneShort.data(), oneShort.size(), &length),
            CDriveSerialPstQX530TH::Match::kIncomplete);
  EXPECT_EQ(CDriveSerialPstQX530TH::MatchFrame(whole.data(), whole.size(), &length), CDriveSerialPstQX530TH::Match::kFrame);
  EXPECT_EQ(length, whole.size());
}

TEST_F(PushProtocolTest, QX530THKeepsItsCountAndBoundsTheKeptBytes) {
  using D = sim::QX530THPushDevice;
  CDriveSerialPstQX530TH transport;
  Feed<CDriveSerialPstQX530TH>({D::Frame(7, {{21.5, 55.3}, {-10.0, 60.0}})}, {QStringLiteral("7")}, &transport);
  DValuePair value;
  EXPECT_TRUE(transport.GetValue(QStringLiteral("7"), 2, value));
  EXPECT_FLOAT_EQ(value.value1, -10.0f);
  // The only frame so far had two channels, so channel 3 has no value to give.
  EXPECT_FALSE(transport.GetValue(QStringLiteral("7"), 3, value));
  // Bytes that never make a frame are not kept without bound.
  Feed<CDriveSerialPstQX530TH>({Bytes(100000, 0x55)}, {}, &transport);
  // The frame carries one channel, yet two readings are expected, because the count of 2 from the
  // first frame is still held. It also shows that the flood of start bytes before it did not block
  // the parser.
  EXPECT_EQ(Feed<CDriveSerialPstQX530TH>({D::Frame(7, {{1, 2}})}, {QStringLiteral("7")}, &transport).size(), 2u);
  // Closing drops the latest values, so a closed line does not go on serving old readings.
  transport.OnClosed();
  EXPECT_FALSE(transport.GetValue(QStringLiteral("7"), 1, value));
}

// ---------------------------------------------------------------------------------------------
// QX530THC

TEST_F(PushProtocolTest, QX530THCLines) {
  const QString key = QStringLiteral("0601");
  const Bytes line = sim::QX530THCDevice::Line("01", 21.5, 55.0);
  ASSERT_EQ(line.size(), 61u);
  Bytes sixty = line;
  // Offset 20 lies in the third number. Both numbers that would be posted stay intact, and the
  // line is still refused for its length.
  sixty.erase(sixty.begin() + 20);
  // The line with a space for its sign is 61 characters long like a good one, so length alone
  // would not catch it. Identifier 00 is refused though its line is well formed.
  RunTable<CDriveSerialPstQX530THC>(
      {
          {"a line", {line}, {{key, 1, 21.5f, 55.0f}}},
          {"60 characters", {sixty}, {}},
          {"identifier 00", {sim::QX530THCDevice::Line("00", 21.5, 55.0)}, {}},
          {"two lines and garbage",
           {Cat({Text("junk"), line, Text("\r\n"), sim::QX530THCDevice::Line("02", -3.25, 10)})},
           {{key, 1, 21.5f, 55.0f}, {QStringLiteral("0602"), 1, -3.25f, 10.0f}}},
          {"a number without its sign", {Text("#01 021.50+055.00+000.00+000.00+000.00+000.00+000.00+000.00\r\n")}, {}},
      },
      {QStringLiteral("01"), QStringLiteral("02")});
  RunSplits<CDriveSerialPstQX530THC>(line, {{key, 1, 21.5f, 55.0f}}, Text("?\r\n"), {QStringLiteral("01")});
}

// ---------------------------------------------------------------------------------------------
// QX530_G relay

TEST_F(PushProtocolTest, RelayRecords) {
  using S = sim::RelayServer;
  const QString g1 = QStringLiteral("03G1");
  const Bytes type2 = Text(S::Record("G1", 2, {21.5, 55.0, 22.5, 56.0, 0, 0}));
  const Bytes type3 = Text(S::Record("G2", 3, {1, 2, 3, 4, 5, 6}));
  const std::vector<Expected> type2Readings = {{g1, 1, 21.5f, 55.0f}, {g1, 2, 22.5f, 56.0f}};
  // Types 1 to 3 post that many channels, each from two numbers. A record has eight fields; the
  // last counts as finished only when another character follows, since "0.0" at the end of the
  // text could still grow. In the case without line ends, the 'G' of the next record ends it.
  RunTable<CDriveNetworkPstQX530_G>(
      {
          {"type 2 posts channels 1-2", {type2}, type2Readings},
          {"type 4 resets and posts nothing", {Text(S::Record("G1", 4, {1, 2, 3, 4, 5, 6}))}, {}},
          {"cut before the seventh comma waits", {Text("G1,2,21.5,55.0,22.5")}, {}},
          {"cut, then the rest", {Text("G1,2,21.5,55.0,22.5"), Text(",56.0,0.0,0.0\r\n")}, type2Readings},
          {"the eighth number at the end of the text waits", {Text("G1,2,21.5,55.0,22.5,56.0,0.0,0.0")}, {}},
          {"two records in one arrival",
           {Cat({type2, type3})},
           {type2Readings[0], type2Readings[1], {QStringLiteral("03G2"), 1, 1, 2}, {QStringLiteral("03G2"), 2, 3, 4},
            {QStringLiteral("03G2"), 3, 5, 6}}},
          {"a line end in the first fields is garbage", {Cat({Text("G1,2,1\r\n"), type2})}, type2Readings},
          {"records without line ends", {Text("G1,1,1.5,2.5,0,0,0,0G1,1,3,4,0,0,0,0\r\n")},
           {{g1, 1, 1.5f, 2.5f}, {g1, 1, 3, 4}}},
      },
      {QStringLiteral("G1"), QStringLiteral("G2")});
  RunSplits<CDriveNetworkPstQX530_G>(type2, type2Readings, Text("\r\nnoise\r\n"), {QStringLiteral("G1")});
}

TEST_F(PushProtocolTest, RelayTextIsConsumedAndBounded) {
  CDriveNetworkPstQX530_G transport;
  const Bytes record = Text(sim::RelayServer::Record("G1", 3, {1, 2, 3, 4, 5, 6}));
  // The same record is posted once per arrival, not again with every later arrival.
  EXPECT_EQ(Feed<CDriveNetworkPstQX530_G>({record, record, record}, {QStringLiteral("G1")}, &transport).size(), 9u);
  DValuePair value;
  ASSERT_TRUE(transport.GetValue(QStringLiteral("G1"), 3, value));
  EXPECT_FLOAT_EQ(value.value2, 6.0f);
  // Text without records beyond the bound goes; records after it are heard again.
  Bytes noise(5000, 'x');
  // The only line end comes early, leaving 4899 characters after it with none.
  noise[100] = '\n';
  // Nothing is expected, as the record follows "5,6,7" with no line end between them. The next
  // call sends "\r\n" first and must get its own 3 readings, with no late copy of this record.
  EXPECT_EQ(Feed<CDriveNetworkPstQX530_G>({noise, Text("5,6,7"), record}, {QStringLiteral("G1")}, &transport).size(), 0u);
  EXPECT_EQ(Feed<CDriveNetworkPstQX530_G>({Text("\r\n"), record}, {QStringLiteral("G1")}, &transport).size(), 3u);
  // Clearing drops the latest values too: channel 1 was posted just before and can no longer be
  // read.
  transport.ClearRecords();
  EXPECT_FALSE(transport.GetValue(QStringLiteral("G1"), 1, value));
}

}  // namespace
