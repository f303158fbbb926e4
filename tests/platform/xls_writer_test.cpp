// The .xls writer, read back with libfreexl: texts of every kind, sheets, the format's limits, and a
// workbook large enough that its compound file needs more than the header's FAT list.

#include "platform/xls_writer.h"

#include "tests/support/xls_read.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds workbooks in memory, saves them and reads them back with a separate reader, so a mistake
// in the writer can't be hidden by the same mistake in the reading. A sheet has to be added before
// rows, and each row goes to the sheet added last. Calls that are refused return false, leave a
// text in LastError and do not spoil the workbook for later calls.
TEST(XlsWriter, TextsComeBackWholeThroughAnIndependentReader) {
  QTemporaryDir dir;
  const QStringList titles = {QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("时间"), QStringLiteral("备注")};
  const QStringList row1 = {QStringLiteral("一号库"), QStringLiteral("it's \"quoted\""), QStringLiteral("[a]]b"),
                            QString(300, QChar(u'长'))};
  // Repeats a text from the row above, so two cells must be able to show the same string, and puts
  // a short text after the very long one to show that reading stays in step.
  const QStringList row2 = {QString(), QStringLiteral("一号库"), QString(5000, QChar(u'x')), QStringLiteral("end")};
  platform::XlsWriter xls;
  ASSERT_TRUE(xls.AddSheet(QStringLiteral("数据")));
  ASSERT_TRUE(xls.AddRow(titles));
  ASSERT_TRUE(xls.AddRow(row1));
  ASSERT_TRUE(xls.AddRow(row2));
  ASSERT_TRUE(xls.AddSheet(QStringLiteral("Sheet1_1")));
  ASSERT_TRUE(xls.AddRow({QStringLiteral("only")}));
  const QString path = dir.filePath(QStringLiteral("t.xls"));
  ASSERT_TRUE(xls.Save(path)) << xls.LastError().toStdString();

  std::vector<testsupport::XlsSheet> sheets;
  ASSERT_TRUE(testsupport::ReadXls(path, sheets));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, QStringLiteral("数据"));
  ASSERT_EQ(sheets[0].rows.size(), 3u);
  EXPECT_EQ(sheets[0].rows[0], titles);
  EXPECT_EQ(sheets[0].rows[1], row1);
  EXPECT_EQ(sheets[0].rows[2][0], QString());  // an empty text is an empty cell
  EXPECT_EQ(sheets[0].rows[2][2].size(), 5000);  // split over an SST and a CONTINUE record
  EXPECT_EQ(sheets[0].rows[2][3], QStringLiteral("end"));
  EXPECT_EQ(sheets[1].name, QStringLiteral("Sheet1_1"));
  // The row added after the second AddSheet lands there alone; the first sheet keeps its three.
  EXPECT_EQ(sheets[1].rows, std::vector<QStringList>{{QStringLiteral("only")}});
}

TEST(XlsWriter, RefusesWhatTheFormatCannotHold) {
  platform::XlsWriter xls;
  EXPECT_FALSE(xls.AddRow({QStringLiteral("no sheet")}));
  const struct {
    // Lengths 31 and 32 sit on either side of the limit for a sheet name.
    QString name;
    bool ok;
  } names[] = {
      {QString(), false},
      {QString(31, QChar(u'n')), true},
      {QString(32, QChar(u'm')), false},
      {QStringLiteral("a[b"), false},
      {QStringLiteral("a]b"), false},
      {QStringLiteral("a:b"), false},
      {QStringLiteral("a*b"), false},
      {QStringLiteral("a?b"), false},
      {QStringLiteral("a/b"), false},
      {QStringLiteral("a\\b"), false},
      {QStringLiteral("Sheet1"), true},
      {QStringLiteral("SHEET1"), false},  // already there, ignoring case
  };
  for (const auto& n : names) {
    EXPECT_EQ(xls.AddSheet(n.name), n.ok) << n.name.toStdString();
    if (!n.ok) {
      EXPECT_FALSE(xls.LastError().isEmpty());
    }
  }
  QStringList wide;
  // 257 cells are one more than a row can hold; removing the last gives 256, which is accepted.
  for (int i = 0; i < 257; ++i) wide.append(QString::number(i));
  EXPECT_FALSE(xls.AddRow(wide));
  wide.removeLast();
  EXPECT_TRUE(xls.AddRow(wide));
  // Starts at 1 because the wide row already fills the first place. The refused row took none, so
  // the loop ends with exactly kMaxRows rows.
  for (int i = 1; i < platform::XlsWriter::kMaxRows; ++i) ASSERT_TRUE(xls.AddRow({QStringLiteral("r")}));
  EXPECT_FALSE(xls.AddRow({QStringLiteral("one too many")}));
}

TEST(XlsWriter, ALargeWorkbookNeedsExtraFatListSectorsAndStillReads) {
  QTemporaryDir dir;
  platform::XlsWriter xls;
  int rowsWritten = 0;
  for (int s = 0; s < 3; ++s) {
    ASSERT_TRUE(xls.AddSheet(QStringLiteral("S%1").arg(s)));
    for (int r = 0; r < 40000; ++r) {
      QStringList row;
      // The texts repeat after 5000 different values, so the size comes from the 960000 cells and
      // not from the stored strings.
      for (int c = 0; c < 8; ++c) row.append(QString::number((r * 8 + c) % 5000));
      ASSERT_TRUE(xls.AddRow(row));
      ++rowsWritten;
    }
  }
  const QByteArray stream = xls.BuildWorkbookStream();
  // The header lists 109 FAT sectors, each with 128 entries for sectors of 512 bytes: 7143424
  // bytes in all.
  ASSERT_GT(stream.size(), 109 * 128 * 512);  // beyond what the header's FAT list can reach
  const QString path = dir.filePath(QStringLiteral("big.xls"));
  ASSERT_TRUE(xls.Save(path));
  std::vector<testsupport::XlsSheet> sheets;
  ASSERT_TRUE(testsupport::ReadXls(path, sheets));
  ASSERT_EQ(sheets.size(), 3u);
  ASSERT_EQ(sheets[2].rows.size(), 40000u);
  // The last cell written: 319999 % 5000 gives 4999.
  EXPECT_EQ(sheets[2].rows[39999][7], QString::number((39999 * 8 + 7) % 5000));
}

TEST(XlsWriter, ASaveThatCannotWriteSaysWhy) {
  platform::XlsWriter xls;
  ASSERT_TRUE(xls.AddSheet(QStringLiteral("Sheet1")));
  ASSERT_TRUE(xls.AddRow({QStringLiteral("a")}));
  // On Linux this device can be opened, but writes to it fail as if the disk were full, so the
  // error appears only while writing. The missing folder below already fails at opening.
  EXPECT_FALSE(xls.Save(QStringLiteral("/dev/full")));
  EXPECT_FALSE(xls.LastError().isEmpty());
  EXPECT_FALSE(xls.Save(QStringLiteral("/nonexistent-folder/x.xls")));
}

}  // namespace
