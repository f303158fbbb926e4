// The enciphered history file: the golden bytes of a one-cell row, round trips, the reader's
// refusals, a cut tail (reading and repairing before appending) and the writer's own refusals.

#include "history/kel_qvd_file.h"

#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Writers, readers and the hand-built blocks all take this key. A block enciphered under another
// one would not decipher, so every test that expects rows back depends on the two sides sharing
// it.
const QString kKey = QString::fromLatin1(kDefaultHistoryFileKey);

// EXPECT is used because ASSERT needs a function returning void. If the open fails, readAll gives
// an empty array, so the caller's comparison fails as well.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Truncate lets one path be reused for shorter contents, as the damaged blocks below do. A failed
// ASSERT leaves only this helper; the calling test goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// ReadRowBlock returns false both at the end of the file and at a block it refuses. The position
// tells the two apart: reachedEnd is true only when reading stopped exactly at the file's length.
std::vector<QStringList> ReadRows(const QString& path, bool* reachedEnd = nullptr) {
  CKelQvdFile file(kKey);
  EXPECT_TRUE(file.OpenRead(path));
  std::vector<QStringList> rows;
  QStringList cells;
  while (file.ReadRowBlock(cells)) rows.push_back(cells);
  if (reachedEnd) *reachedEnd = file.Position() == file.Length();
  return rows;
}

// An enciphered length header followed by an enciphered payload, built by hand.
QByteArray Block(const CKelDes& des, int32_t length, QByteArray payload) {
  // The header is one 8-byte cipher block: the length in the first four bytes, little-endian, and
  // spaces in the other four. The length is a separate argument so that a test can state one that
  // does not fit the payload. CryptMemFile works in place and pads with spaces, so a payload of 14
  // bytes goes out as 16.
  QByteArray header(8, ' ');
  qToLittleEndian<int32_t>(length, header.data());
  des.CryptMemFile(0, header);
  des.CryptMemFile(0, payload);
  return header + payload;
}

// A string is the three marker bytes, one byte counting its UTF-16 units, then the units. "a"
// takes 3 + 1 + 2 = 6 bytes and "\r\n" takes 3 + 1 + 4 = 8. With a single count byte this helper
// suits short strings only.
QByteArray Str(const QString& s) {
  QByteArray out("\xFF\xFE\xFF", 3);
  out.append(static_cast<char>(s.size()));
  out.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
  return out;
}

// Each test gets a temporary folder of its own, deleted with the fixture, so tests may reuse file
// names.
class QvdFileTest : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  QTemporaryDir dir_;
};

// Round trips would still pass if writer and reader changed together. The fixed bytes catch such a
// change, which would make existing files unreadable.
TEST_F(QvdFileTest, OneEmptyCellUnderTheDefaultKeyGivesTheKnownBytes) {
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(Path("one.qvd")));
  // The 24 bytes are the 8-byte header and a 16-byte payload: 4 bytes for the empty string and 8
  // for the line end make 12, padded to the next multiple of 8.
  ASSERT_TRUE(file.WriteRowBlock({QString()}));
  // Close must come before the file is read, since a written row may still be waiting in memory.
  file.Close();
  EXPECT_EQ(testsupport::ToHex(ReadAll(Path("one.qvd"))),
            "f01a91decee43d5e5da7c6bf33d7125da565c033ff1e3099");
}

TEST_F(QvdFileTest, RowsComeBackTrimmedWithEveryCellInPlace) {
  // The cells of 254, 255 and 300 characters lie around what one count byte can hold; 300 no
  // longer fits, so the longer form of the count is read back too.
  const std::vector<QStringList> rows = {
      {QString()},
      {QString(254, QChar(u'x')), QString(255, QChar(u'y')), QString(300, QChar(u'z'))},
      {QStringLiteral("库区一"), QStringLiteral("设备"), QStringLiteral("通道 1"), QStringLiteral("2026-12-16 08:00:00"),
       QStringLiteral("23.5"), QStringLiteral("55.0")},
      {QStringLiteral(",")},                                   // a cell that is the separator
      {QStringLiteral("a"), QStringLiteral("\r\n"), QStringLiteral("b")},  // and one that is the line end
      {QStringLiteral(" , ")},
  };
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(Path("rows.qvd")));
  for (const auto& row : rows) ASSERT_TRUE(file.WriteRowBlock(row));
  ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("  padded  "), QStringLiteral("\tx ")}));
  file.Close();

  bool reachedEnd = false;
  auto back = ReadRows(Path("rows.qvd"), &reachedEnd);
  EXPECT_TRUE(reachedEnd);
  // The extra row is the padded one, written after the loop.
  ASSERT_EQ(back.size(), rows.size() + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    QStringList trimmed;
    // Trimming can empty a cell but must not drop it: {"a", "\r\n", "b"} comes back as {"a", "",
    // "b"}, still three cells. Likewise " , " comes back as a cell holding the separator, not as a
    // split.
    for (const auto& c : rows[i]) trimmed.append(c.trimmed());
    EXPECT_EQ(back[i], trimmed) << i;
  }
  EXPECT_EQ(back.back(), (QStringList{QStringLiteral("padded"), QStringLiteral("x")}));
}

TEST_F(QvdFileTest, ReaderRefusesDamagedBlocks) {
  CKelDes des(kKey);
  const QByteArray good = Str(QStringLiteral("a")) + Str(QStringLiteral("\r\n"));  // 6 + 8 = 14, padded 16
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  // The ";" stands where the reader expects either the separator or the line end. The two strings
  // take 6 + 6 = 12 bytes, padded to 16, so the stated length is right and only the content is
  // wrong.
  QByteArray badSeparator = Str(QStringLiteral("a")) + Str(QStringLiteral(";"));
  // Most cases break one rule and keep the others. 10008 is a multiple of 8 with all its bytes
  // present, so only the upper limit refuses it; 24 is within the limit, but just 16 bytes follow.
  // The last payload announces 0x20 = 32 characters, or 64 bytes, with 4 bytes left after the
  // count.
  const Case cases[] = {
      {"length 0", Block(des, 0, QByteArray())},
      {"negative length", Block(des, -8, good)},
      {"length not a multiple of 8", Block(des, 12, good)},
      {"length over 10000", Block(des, 10008, QByteArray(10008, ' '))},
      {"length over the bytes left", Block(des, 24, good)},
      {"payload without its line end", Block(des, 8, Str(QStringLiteral("a")))},
      {"a separator that is neither", Block(des, 16, badSeparator)},
      {"a header cut short", Block(des, 16, good).left(5)},
      {"a string cut inside the payload", Block(des, 8, QByteArray("\xFF\xFE\xFF\x20", 4))},
  };
  for (const Case& c : cases) {
    WriteAll(Path("bad.qvd"), c.bytes);
    CKelQvdFile file(kKey);
    // Opening succeeds on a damaged file; the damage is noticed only when the block is read.
    ASSERT_TRUE(file.OpenRead(Path("bad.qvd")));
    QStringList cells;
    EXPECT_FALSE(file.ReadRowBlock(cells)) << c.what;
    // A refused block must hand out no part of a row. In the case without a line end, "a" is
    // readable before the fault shows, and still must not appear.
    EXPECT_TRUE(cells.isEmpty()) << c.what;
  }
  // The same helpers build a block that is accepted, so the refusals above come from the damage
  // and not from a mistake in Block or Str.
  WriteAll(Path("good.qvd"), Block(des, 16, good));
  EXPECT_EQ(ReadRows(Path("good.qvd")), (std::vector<QStringList>{{QStringLiteral("a")}}));
}

TEST_F(QvdFileTest, ACutLastBlockGivesTheRowsBeforeItThenStopsShortOfTheEnd) {
  {
    // There is no Close here: leaving the scope has to write the gathered rows before the file is
    // read.
    CKelQvdFile file(kKey);
    ASSERT_TRUE(file.Create(Path("cut.qvd")));
    ASSERT_TRUE(file.WriteHeaderRow());
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("r1")}));
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("r2")}));
  }
  QByteArray bytes = ReadAll(Path("cut.qvd"));
  // Three bytes less leave the last header whole, but its length now exceeds the bytes that
  // follow, so the r2 block is refused.
  WriteAll(Path("cut.qvd"), bytes.left(bytes.size() - 3));
  // Starting from true shows that ReadRows really set it to false.
  bool reachedEnd = true;
  auto rows = ReadRows(Path("cut.qvd"), &reachedEnd);
  EXPECT_FALSE(reachedEnd);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], CKelQvdFile::HeaderRow());
  EXPECT_EQ(rows[1], QStringList{QStringLiteral("r1")});

  // Appending cuts the broken tail first, so the new row follows the last whole one.
  {
    CKelQvdFile file(kKey);
    ASSERT_TRUE(file.OpenAppend(Path("cut.qvd")));
    EXPECT_EQ(file.OpenMode(), CKelQvdFile::kModeWrite);
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("r3")}));
  }
  // Had the remains of r2 stayed, the reader would stop there and never reach r3. Reaching the end
  // with three rows shows they were removed.
  rows = ReadRows(Path("cut.qvd"), &reachedEnd);
  EXPECT_TRUE(reachedEnd);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], QStringList{QStringLiteral("r3")});
}

TEST_F(QvdFileTest, WriterRefusesRowsNoReaderWouldTake) {
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(Path("w.qvd")));
  // A row needs at least one cell.
  EXPECT_FALSE(file.WriteRowBlock({}));
  EXPECT_FALSE(file.WriteRowBlock({QString(5000, QChar(u'x'))}));  // 10,000 bytes of text alone
  // 4980 characters are 9,960 bytes, which leaves 40 of the 10,000 allowed for the string's
  // prefix, the line end and the padding.
  EXPECT_TRUE(file.WriteRowBlock({QString(4980, QChar(u'x'))}));
  file.Close();
  EXPECT_FALSE(file.WriteRowBlock({QStringLiteral("closed")}));
  auto rows = ReadRows(Path("w.qvd"));
  // The refused rows left nothing behind, not even a header; otherwise the reader would stop early
  // or find more rows.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].size(), 4980);
}

// Rows are gathered before they are written: a full disk is told by the flush (or by Close), and
// a flush writes everything gathered in one go.
TEST_F(QvdFileTest, GatheredRowsAreWrittenByFlushAndAFullDiskIsTold) {
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(Path("g.qvd")));
  ASSERT_TRUE(file.WriteHeaderRow());
  ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("a")}));
  // Create has made the file, but both rows are still in memory.
  EXPECT_EQ(QFileInfo(Path("g.qvd")).size(), 0);
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(ReadRows(Path("g.qvd")).size(), 2u);
  // More than the gathering size goes out on its own.
  const QStringList big{QString(4000, QChar(u'y'))};
  // Each row has 8,000 bytes of text, so ten exceed 80,000 and part of them is written with no
  // call to Flush. The rest follows at Close, giving 2 + 10 = 12 rows.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(file.WriteRowBlock(big));
  EXPECT_GT(QFileInfo(Path("g.qvd")).size(), CKelQvdFile::kFlushBytes);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadRows(Path("g.qvd")).size(), 12u);

  // Linux's /dev/full can be opened, but writes to it fail with "no space left". The link gives it
  // an ordinary path for Create.
  ASSERT_EQ(symlink("/dev/full", QFile::encodeName(Path("full.qvd")).constData()), 0);
  CKelQvdFile full(kKey);
  ASSERT_TRUE(full.Create(Path("full.qvd")));
  // A true result means only that the row was gathered. Callers learn about the disk from Flush or
  // Close, so they have to check those.
  EXPECT_TRUE(full.WriteRowBlock({QStringLiteral("lost")}));
  EXPECT_FALSE(full.Flush());
  EXPECT_FALSE(full.LastError().isEmpty());
  EXPECT_TRUE(full.WriteRowBlock({QStringLiteral("lost too")}));
  EXPECT_FALSE(full.Close());
}

TEST_F(QvdFileTest, ListRowsSkipColumnZeroAndAnotherKeyReadsNothing) {
  CVectorTableSource table({QStringLiteral("序号"), QStringLiteral("库区"), QStringLiteral("时间")},
                           {{QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("t1")},
                            {QStringLiteral("2"), QStringLiteral("B"), QStringLiteral("t2")}});
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(Path("list.qvd")));
  ASSERT_TRUE(file.WriteListHeader(table));
  ASSERT_TRUE(file.WriteListRow(table, 0));
  ASSERT_TRUE(file.WriteListRow(table, 1));
  // Rows count from 0, so 2 is past the last one. The three rows read back, a header and two data
  // rows, show that the refused call wrote nothing.
  EXPECT_FALSE(file.WriteListRow(table, 2));
  file.Close();
  auto rows = ReadRows(Path("list.qvd"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("库区"), QStringLiteral("时间")}));
  EXPECT_EQ(rows[2], (QStringList{QStringLiteral("B"), QStringLiteral("t2")}));

  CKelQvdFile other(QStringLiteral("another"));
  // OpenRead does not notice the wrong key; the first ReadRowBlock does.
  ASSERT_TRUE(other.OpenRead(Path("list.qvd")));
  QStringList cells;
  EXPECT_FALSE(other.ReadRowBlock(cells));
}

TEST_F(QvdFileTest, CryptMemFileRefusesARaggedBufferAndPadsWithSpaces) {
  CKelDes des(kKey);
  QByteArray ragged("12345");
  // Deciphering takes whole 8-byte blocks only and leaves a refused buffer as it was.
  EXPECT_FALSE(des.CryptMemFile(1, ragged));
  EXPECT_EQ(ragged, QByteArray("12345"));
  QByteArray text("12345");
  ASSERT_TRUE(des.CryptMemFile(0, text));
  ASSERT_EQ(text.size(), 8);
  ASSERT_TRUE(des.CryptMemFile(1, text));
  // The padding stays after deciphering, as the original size is not kept. A row block copes with
  // this because its strings carry their own counts and the line end marks where the cells stop.
  EXPECT_EQ(text, QByteArray("12345   "));
}

}  // namespace

// A disk that fills up in the middle of a write: the system takes part of the rows, then refuses
// the rest. The failure says the system's reason, not "Unknown error". The file size limit of the
// process stands in for the full disk (the same partial write, then EFBIG).
TEST(KelQvdFileTest, AWriteCutShortByTheDiskTellsTheSystemsReason) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("2026-12-18.qvd"));
  CKelQvdFile file(kKey);
  ASSERT_TRUE(file.Create(path));
  ASSERT_TRUE(file.WriteHeaderRow());
  ASSERT_TRUE(file.Flush());
  // The header row is already on disk, so this size is the base for the limit. The fifty rows
  // below must stay under the gathering size; if they went out early, Flush would not be the call
  // that meets the limit.
  const qint64 before = QFileInfo(path).size();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(file.WriteRowBlock({QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道%1").arg(i),
                                    QStringLiteral("2026-12-18 10:00:00"), QStringLiteral("21.5"), QStringLiteral("60.0")}));
  }
  // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG instead.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  limit.rlim_cur = static_cast<rlim_t>(before + 100);  // room for part of the first row only
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Results are stored first and checked after the limit and the signal handler are back, because
  // both hold for the whole process and would affect later tests.
  const bool flushed = file.Flush();
  const QString error = file.LastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(QFileInfo(path).size(), before + 100);  // the system took a part
  EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
}
