/*
 * Checks the free helper functions with fixed inputs and expected results: the Modbus checksum,
 * number and text conversion, the clock, program paths, folder removal and host lookup. Two kinds
 * of state outlive a single call, the TZ variable and the override of the current time, and the
 * clock test puts both back before it ends. The path tests work inside a ProgramFolder object, and
 * each test makes its own.
 */
#include "core/korb/helpers.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

using testsupport::Hex;

namespace {

uint16_t Crc(const std::string& hex) {
  // The bytes stay in a local variable because the pointer passed on refers to its buffer.
  const QByteArray bytes = Hex(hex);
  return CalcCrc16(static_cast<size_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.constData()));
}

TEST(Crc16, KnownModbusFrames) {
  EXPECT_EQ(Crc("01 03 00 00 00 01"), 0x0A84);  // sent as 84 0A
  EXPECT_EQ(Crc("01 03 00 00 00 02"), 0x0BC4);  // sent as C4 0B
  EXPECT_EQ(Crc("11 03 00 6B 00 03"), 0x8776);
  EXPECT_EQ(Crc("31 32 33 34 35 36 37 38 39"), 0x4B37);  // the CRC-16/MODBUS check value
  // With no bytes the result is the CRC's starting value.
  EXPECT_EQ(Crc(""), 0xFFFF);
}

TEST(Crc16, CheckTakesTheLowByteFirst) {
  const QByteArray good = Hex("01 03 00 00 00 02 C4 0B");
  const auto* p = reinterpret_cast<const uint8_t*>(good.constData());
  // The length counts the two CRC bytes as well: 8 is 6 data bytes plus C4 0B, the low byte of
  // 0x0BC4 first.
  EXPECT_TRUE(CheckCrc16(good.size(), p));
  const QByteArray swapped = Hex("01 03 00 00 00 02 0B C4");
  EXPECT_FALSE(CheckCrc16(swapped.size(), reinterpret_cast<const uint8_t*>(swapped.constData())));
  // Two bytes leave no data in front of the CRC, and such a frame is refused.
  EXPECT_FALSE(CheckCrc16(2, p));
}

// Each text goes through both checks. Whole numbers pass both, so IsDecimal means "a number, with
// or without a fraction". Blanks around the text are accepted, blanks inside it are not. A point
// needs a digit after it, and without a sign also one before it.
TEST(NumberChecks, IsNumberAndIsDecimal) {
  struct Case { const char* text; bool number; bool decimal; };
  const std::vector<Case> cases = {
      {"42", true, true},     {" 42 ", true, true},  {"-3", true, true},    {"+7", true, true},
      {"+", false, false},    {"-", false, false},   {"", false, false},    {"   ", false, false},
      {"4-2", false, false},  {"4.0", false, true},  {"12.5", false, true}, {"-.5", false, true},
      {"0.5", false, true},   {".5", false, false},  {"5.", false, false},  {"0.", false, false},
      {"1.2.3", false, false}, {"1,5", false, false}, {"--1", false, false}, {"1/2", false, false},
      {"4 2", false, false},  {"abc", false, false}, {"-.", false, false},  {"+1.25", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumber(QString::fromUtf8(c.text)), c.number);
    EXPECT_EQ(IsDecimal(QString::fromUtf8(c.text)), c.decimal);
  }
}

TEST(TextHelpers, FormattingAndConversions) {
  // A long result must come back whole, not cut to the size of some fixed buffer.
  const QString big = FormatWString("%s", std::string(20000, 'x').c_str());
  EXPECT_EQ(big.size(), 20000);
  EXPECT_EQ(FormatWString("%02d%s", 7, "7"), QStringLiteral("077"));
  EXPECT_EQ(FormatWString("%s", ""), QString());

  struct Case { float value; int decimals; const char* text; };
  // Counts of 0, 1, 2 and 9 decimals are used as given. With 12 or -1 the text has six decimals,
  // as plain %f would print.
  for (const Case& c : std::vector<Case>{{21.456f, 1, "21.5"}, {21.456f, 0, "21"}, {-3.5f, 2, "-3.50"},
                                         {1.0f, 9, "1.000000000"}, {1.5f, 12, "1.500000"}, {1.5f, -1, "1.500000"}}) {
    EXPECT_EQ(FormatFloat(c.value, c.decimals), QString::fromLatin1(c.text));
  }

  // One character, two encodings: two bytes in GBK and three in UTF-8, each converted in both
  // directions.
  EXPECT_EQ(WideToAnsi(QStringLiteral("温")), Hex("cec2"));
  EXPECT_EQ(AnsiToWide(Hex("cec2")), QStringLiteral("温"));
  EXPECT_EQ(WideToUtf8(QStringLiteral("温")), Hex("e6b8a9"));
  EXPECT_EQ(Utf8ToWide(Hex("e6b8a9")), QStringLiteral("温"));
}

TEST(TimeHelpers, NowCanBeFixedAndTimesAreFormattedInLocalTime) {
  const char* oldTz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the text getenv returned. After this, oldTz
  // only tells whether TZ was set at all.
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC-8", 1);  // eight hours east of UTC, like the program's home
  tzset();
  EXPECT_EQ(FormatTime(0), QStringLiteral("1970-01-01 08:00:00"));
  // In UTC this moment is 2023-11-14 22:13:20, so adding eight hours also moves the date on.
  EXPECT_EQ(FormatTime(1700000000), QStringLiteral("2023-11-15 06:13:20"));
  // An unset TZ differs from an empty one, so it is removed again instead of being set to "". The
  // tzset that follows makes the C library take up the change.
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();

  korb::SetNowOverride(1700000000);
  EXPECT_EQ(GetNow(), 1700000000);
  EXPECT_EQ(GetNowMs(), 1700000000000);
  EXPECT_TRUE(korb::IsNowOverridden());
  // Held to the millisecond: GetNow is the whole second it falls in.
  korb::SetNowOverrideMs(1700000000999);
  EXPECT_EQ(GetNow(), 1700000000);
  EXPECT_EQ(GetNowMs(), 1700000000999);
  // Zero lifts the override, so it cannot be used to hold the clock at 1970.
  korb::SetNowOverride(0);
  EXPECT_FALSE(korb::IsNowOverridden());
  const int64_t now = GetNow();
  // The two clock readings happen one after the other and may fall in different seconds, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(std::time(nullptr)), 2.0);
  EXPECT_NEAR(static_cast<double>(GetNowMs()) / 1000, static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(PathHelpers, SplitAndProgramFolders) {
  EXPECT_EQ(GetFileDir(QStringLiteral("/opt/orvalis/Config/冷库")), QStringLiteral("/opt/orvalis/Config"));
  EXPECT_EQ(GetFileTitlePart(QStringLiteral("/opt/orvalis/Config/冷库")), QStringLiteral("冷库"));
  EXPECT_EQ(GetFileDir(QStringLiteral("C:\\a\\b.txt")), QStringLiteral("C:\\a"));
  EXPECT_EQ(GetFileTitlePart(QStringLiteral("b.txt")), QStringLiteral("b.txt"));
  // Without a separator the directory part is the whole name, not an empty text, so a caller can't
  // use emptiness to detect a bare name.
  EXPECT_EQ(GetFileDir(QStringLiteral("b.txt")), QStringLiteral("b.txt"));

  testsupport::ProgramFolder home;
  EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Data"))));
  // Asking for the data path creates the outer Data folder as a side effect. The config path, by
  // contrast, is only composed, and its folder appears once CreateDir is called.
  EXPECT_EQ(GetDataPath(), home.file(QStringLiteral("Data/Data")));
  EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("Data"))).isDir());
  EXPECT_EQ(GetDataPath(), home.file(QStringLiteral("Data/Data")));  // an existing folder is no error
  EXPECT_EQ(GetConfigPath(), home.file(QStringLiteral("Config")));
  EXPECT_EQ(GetBackupPath(), home.file(QStringLiteral("Backup")));
  EXPECT_FALSE(QFileInfo::exists(GetConfigPath()));
  EXPECT_TRUE(CreateDir(GetConfigPath()));
  // False also means that the folder already exists, so this result alone does not prove a
  // failure.
  EXPECT_FALSE(CreateDir(GetConfigPath()));
}

TEST(PathHelpers, DeleteDirectoryRemovesReadOnlyTrees) {
  testsupport::ProgramFolder home;
  const QString root = home.file(QStringLiteral("tree"));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/deeper")));
  for (const QString& name : {QStringLiteral("/a.txt"), QStringLiteral("/sub/b.txt"), QStringLiteral("/sub/deeper/c.txt")}) {
    QFile f(root + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    QFile::setPermissions(root + name, QFile::ReadOwner);
  }
  // Removing c.txt needs write permission on the folder that holds it, not on the file. For an
  // ordinary user, DeleteDirectory therefore has to restore that permission before it can empty
  // this folder.
  QFile::setPermissions(root + QStringLiteral("/sub/deeper"), QFile::ReadOwner | QFile::ExeOwner);
  // A link inside the tree goes, what it points to stays.
  const QString outside = home.file(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside));
  QFile kept(outside + QStringLiteral("/kept.txt"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/sub/link")));
  EXPECT_TRUE(DeleteDirectory(root));
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/kept.txt")));
  // The tree is gone by now, and a missing folder counts as failure, not as work already done.
  EXPECT_FALSE(DeleteDirectory(root));
  // A link to a folder is not a folder to empty.
  ASSERT_TRUE(QFile::link(outside, home.file(QStringLiteral("alias"))));
  EXPECT_FALSE(DeleteDirectory(home.file(QStringLiteral("alias"))));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/kept.txt")));
}

TEST(HostHelpers, ResolvesLoopbackOnly) {
  EXPECT_EQ(ResolveHostAddress("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveHostAddress("localhost"), "127.0.0.1");
  EXPECT_EQ(ResolveHostAddress(""), "");
  // The .invalid domain is reserved and never exists, so the lookup must fail. Failure is reported
  // as an empty string.
  EXPECT_EQ(ResolveHostAddress("no-such-host.invalid"), "");
}

}  // namespace
