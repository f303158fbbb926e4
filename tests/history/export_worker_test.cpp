// The exports of a list: the kind from the name, CSV bytes, the .xls sheets read back with
// libfreexl, the .qvd read back, the temporary file that keeps an old target on a cancel or a
// failure, and the nine end states.

#include "history/export_worker.h"

#include "history/kel_qvd_file.h"
#include "platform/codepage.h"
#include "platform/prompt.h"
#include "tests/support/xls_read.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Records what an export reports, with percents and statuses in the order they came. A range or
// position of -1 means that none was reported.
struct RecordingProgress : IWorkProgress {
  void SetRange(qint64 r) override { range = r; }
  void SetPosition(qint64 p, const QString& percent) override {
    position = p;
    percents.push_back(percent);
    // Raises the cancel flag from inside the export once the position reaches `cancelAt`. The
    // default of -1 turns this off and also keeps the null `cancel` pointer from being used, so a
    // test that sets `cancelAt` must set `cancel` too.
    if (cancelAt >= 0 && p >= cancelAt) cancel->store(true);
  }
  void SetStatus(const QString& s) override { statuses.push_back(s); }
  qint64 range = -1;
  qint64 position = -1;
  std::vector<QString> percents;
  std::vector<QString> statuses;
  qint64 cancelAt = -1;
  std::atomic<bool>* cancel = nullptr;
};

// Builds a list whose cells name their own place, counted from 0: "r2c1" is the third row, second
// column. Column 0 is the running number, which the exports leave out, so a file holds one column
// fewer than `columns`.
CVectorTableSource Table(int rows, int columns = 3) {
  CVectorTableSource t;
  t.Titles().append(QStringLiteral("序号"));
  for (int c = 1; c < columns; ++c) t.Titles().append(QStringLiteral("列%1").arg(c));
  for (int r = 0; r < rows; ++r) {
    QStringList row{QString::number(r + 1)};
    for (int c = 1; c < columns; ++c) row.append(QStringLiteral("r%1c%2").arg(r).arg(c));
    t.Rows().push_back(row);
  }
  return t;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives a marker text, so a missing file is not mistaken for an
  // empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// `RunExport` is not handed the prompt, yet the messages it shows are read back from `prompt`. The
// cancel flag and the progress stay as they are between the exports of one test.
class ExportTest : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // Hidden files are listed as well, so a temporary file left behind is found even if its name
  // starts with a dot.
  QStringList Entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
  QTemporaryDir dir;
  std::atomic<bool> cancel{false};
  RecordingProgress progress;
  platform::RecordingPrompt prompt;
};

TEST_F(ExportTest, TheKindComesFromTheNameOrTheChosenFilter) {
  const struct {
    const char* path;
    const char* filter;
    ExportKind kind;
    const char* result;
  } cases[] = {
      {"/t/report", "xls", ExportKind::kXls, "/t/report.xls"},
      {"/t/report", "*.csv", ExportKind::kCsv, "/t/report.csv"},
      {"/t/A.XLS", "csv", ExportKind::kXls, "/t/A.XLS"},
      {"/t/b.Qvd", "xls", ExportKind::kQvd, "/t/b.Qvd"},
      {"/t/c.txt", "xls", ExportKind::kNone, "/t/c.txt"},
      {"/t/d", "", ExportKind::kNone, "/t/d"},
  };
  for (const auto& c : cases) {
    QString path = QString::fromLatin1(c.path);
    // The path is also an output: a name without an extension gets that of the filter, given as
    // "xls" or "*.csv". An extension in the name wins over the filter in any letter case, and an
    // unknown one such as .txt gives no kind and leaves the path alone.
    EXPECT_EQ(ExportKindForPath(path, QString::fromLatin1(c.filter)), c.kind) << c.path;
    EXPECT_EQ(path, QString::fromLatin1(c.result));
  }
}

TEST_F(ExportTest, CsvIsInTheCodePageWithCrLfAndQuotesOnlyWhereNeeded) {
  // The expected bytes are made with the same code page as the export's, so this check is what
  // ties them to GBK.
  ASSERT_EQ(platform::codepage::CodePage(), "GBK");
  CVectorTableSource t({QStringLiteral("序号"), QStringLiteral("库区"), QStringLiteral("数值")},
                       {{QStringLiteral("1"), QStringLiteral("一,二"), QStringLiteral("say \"hi\"")},
                        {QStringLiteral("2"), QStringLiteral("plain"), QStringLiteral("a\nb")}});
  ASSERT_EQ(RunExport(ExportKind::kCsv, t, Path("out.csv"), QString(), cancel, progress), WorkResult::kDone);
  // The number column is missing from the heading and the rows. A comma, a quote or a line break
  // puts a field in quotes; the quotes inside are doubled, and the break within the field stays a
  // bare LF while lines end in CR LF.
  QByteArray expected = platform::codepage::FromUnicode(QStringLiteral("库区,数值\r\n\"一,二\",\"say \"\"hi\"\"\"\r\nplain,\"a\nb\"\r\n"));
  EXPECT_EQ(ReadAll(Path("out.csv")), expected);
  EXPECT_EQ(progress.range, 2);
  EXPECT_EQ(progress.statuses,
            (std::vector<QString>{QStringLiteral("创建文件......"), QStringLiteral("正在导出......"),
                                  QStringLiteral("正写入文件......")}));
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("out.csv")});  // no temporary file left
}

TEST_F(ExportTest, XlsStartsANewSheetAfter65535Rows) {
  // An .xls sheet holds 65,536 lines and the heading takes one, so 65,535 rows fit. One row more
  // has to open a second sheet.
  const auto t = Table(65536);
  ASSERT_EQ(RunExport(ExportKind::kXls, t, Path("big.xls"), QStringLiteral("Sheet1"), cancel, progress),
            WorkResult::kDone);
  std::vector<testsupport::XlsSheet> sheets;
  ASSERT_TRUE(testsupport::ReadXls(Path("big.xls"), sheets));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, QStringLiteral("Sheet1"));
  ASSERT_EQ(sheets[0].rows.size(), 65536u);
  EXPECT_EQ(sheets[0].rows[0], (QStringList{QStringLiteral("列1"), QStringLiteral("列2")}));
  EXPECT_EQ(sheets[0].rows[65535][0], QStringLiteral("r65534c1"));
  EXPECT_EQ(sheets[1].name, QStringLiteral("Sheet1_1"));
  // The second sheet repeats the heading, then holds the one row left over.
  ASSERT_EQ(sheets[1].rows.size(), 2u);
  EXPECT_EQ(sheets[1].rows[1][1], QStringLiteral("r65535c2"));
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(ExportTest, XlsErrorsAreShownAndKeepTheOldFile) {
  QFile old(Path("keep.xls"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  // An .xls sheet has at most 256 columns, so 257 is the smallest width that fails.
  const auto wide = Table(2, 258);  // 257 written columns
  EXPECT_EQ(RunExport(ExportKind::kXls, wide, Path("keep.xls"), QStringLiteral("Sheet1"), cancel, progress),
            WorkResult::kFailed);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("导出Excel"));
  EXPECT_FALSE(prompt.Texts()[0].contains(QStringLiteral("驱动")));
  prompt.Clear();
  // Excel does not allow a colon in a sheet's name. The prompt was cleared before, so the count of
  // 1 below belongs to this export alone.
  EXPECT_EQ(RunExport(ExportKind::kXls, Table(2), Path("keep.xls"), QStringLiteral("bad:name"), cancel, progress),
            WorkResult::kFailed);
  EXPECT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(ReadAll(Path("keep.xls")), QByteArray("old"));
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("keep.xls")});
}

TEST_F(ExportTest, ACancelHalfWayKeepsTheOldFileAndNoRowsFails) {
  QFile old(Path("keep.qvd"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  progress.cancel = &cancel;
  progress.cancelAt = 50;
  EXPECT_EQ(RunExport(ExportKind::kQvd, Table(100), Path("keep.qvd"), QString(), cancel, progress),
            WorkResult::kCancelled);
  EXPECT_EQ(ReadAll(Path("keep.qvd")), QByteArray("old"));
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("keep.qvd")});
  // The flag is still set from the cancelled export and would carry over into the next two, which
  // have to fail for their own reasons: a list without rows, and a folder that does not exist.
  cancel = false;
  EXPECT_EQ(RunExport(ExportKind::kCsv, Table(0), Path("none.csv"), QString(), cancel, progress), WorkResult::kFailed);
  EXPECT_EQ(RunExport(ExportKind::kCsv, Table(3), Path("no/such/folder.csv"), QString(), cancel, progress),
            WorkResult::kFailed);
}

TEST_F(ExportTest, QvdReadsBackAsTheList) {
  const auto t = Table(3);
  ASSERT_EQ(RunExport(ExportKind::kQvd, t, Path("list.qvd"), QString(), cancel, progress), WorkResult::kDone);
  // The export is given no key, so reading the file back with the default key shows which one it
  // was written with.
  CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
  ASSERT_TRUE(file.OpenRead(Path("list.qvd")));
  QStringList cells;
  std::vector<QStringList> rows;
  while (file.ReadRowBlock(cells)) rows.push_back(cells);
  // The titles are the first block, ahead of the three rows, and here too the number column is
  // left out.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("列1"), QStringLiteral("列2")}));
  EXPECT_EQ(rows[3], (QStringList{QStringLiteral("r2c1"), QStringLiteral("r2c2")}));
}

TEST(FinishStates, TheNineEnds) {
  const struct {
    FinishEnd end;
    bool inputs;
    bool close;
    const char* percent;
    const char* status;
    int position;
  } table[] = {
      {FinishEnd::kExportDone, false, true, "100%", "导出成功......", 100},
      {FinishEnd::kExportCancelled, false, true, "0%", "已取消导出......", 0},
      {FinishEnd::kExportFailed, true, false, "0%", "导出出错......", 0},
      {FinishEnd::kOpenDone, false, true, "100%", "打开成功......", 100},
      {FinishEnd::kOpenCancelled, false, true, "0%", "已取消打开......", 0},
      {FinishEnd::kOpenFailed, true, false, "0%", "打开出错,数据已损坏......", 0},
      {FinishEnd::kImportDone, false, true, "100%", "导入成功......", 100},
      {FinishEnd::kImportCancelled, false, true, "0%", "已取消导入......", 0},
      {FinishEnd::kImportFailed, true, false, "0%", "导入出错......", 0},
  };
  // The three actions share one pattern. Done and cancelled close the window with its inputs
  // disabled; failed keeps it open and enables them for another try. Position and percent agree:
  // 100 when done, 0 otherwise.
  for (const auto& row : table) {
    const DFinishState& s = FinishState(row.end);
    EXPECT_EQ(s.inputsEnabled, row.inputs) << row.status;
    EXPECT_EQ(s.close, row.close) << row.status;
    EXPECT_STREQ(s.percent, row.percent);
    EXPECT_STREQ(s.status, row.status);
    EXPECT_EQ(s.position, row.position) << row.status;
  }
}

}  // namespace
