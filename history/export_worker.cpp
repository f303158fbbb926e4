/*
 * Runs one export of a table into a file and holds the end states that the dialogs show. RunExport
 * picks a Writer by kind and drives it in a fixed order: Begin with the titles, Row for each table
 * row, then End, stopping at the first call that returns false. The writer fills a temporary file,
 * and only the rename after a good End touches the target. Progress goes out through
 * IWorkProgress; a cancel comes in through the atomic flag.
 */
#include "history/export_worker.h"

#include "history/kel_excel.h"
#include "history/kel_qvd_file.h"
#include "platform/codepage.h"
#include "platform/prompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Indexed by the value of FinishEnd, so the order must follow that enum: export, open, import,
// each as done, cancelled, failed. kOpenFailed is 5 and takes the sixth entry, which keeps the
// dialog open with its inputs enabled.
const DFinishState kStates[] = {
    {false, true, "100%", "导出成功......", 100},
    {false, true, "0%", "已取消导出......", 0},
    {true, false, "0%", "导出出错......", 0},
    {false, true, "100%", "打开成功......", 100},
    {false, true, "0%", "已取消打开......", 0},
    {true, false, "0%", "打开出错,数据已损坏......", 0},
    {false, true, "100%", "导入成功......", 100},
    {false, true, "0%", "已取消导入......", 0},
    {true, false, "0%", "导入出错......", 0},
};

const QString kExcelCaption = QStringLiteral("导出Excel");

// Told without waiting for the answer: the worker must not wait for an interface thread that
// may be waiting for it.
void ExcelBox(const QString& text) { platform::Prompt::Notify(text, platform::Prompt::kError, kExcelCaption); }

// Starts at column 1 as RowCells does, so titles and cells agree in number; ReadHistoryFile fails
// a .qvd file in which a row's count differs.
QStringList Titles(const IExportTable& table) {
  QStringList titles;
  for (int c = 1; c < table.ColumnCount(); ++c) titles.append(table.ColumnTitle(c).left(255));
  return titles;
}

QStringList RowCells(const IExportTable& table, int row) {
  QStringList cells;
  cells.reserve(table.ColumnCount());
  for (int c = 1; c < table.ColumnCount(); ++c) cells.append(table.CellText(row, c));
  return cells;
}

// One export's writer behind one small interface.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool Begin(const QString& path, const QStringList& titles) = 0;
  virtual bool Row(const QStringList& cells) = 0;
  virtual bool End() = 0;
  // Set before a call returns false; RunExport passes it on as the reason of the failure.
  QString error;
};

class CsvWriter : public Writer {
 public:
  bool Begin(const QString& path, const QStringList& titles) override {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail();
    return Write(platform::codepage::CsvLine(titles));
  }
  bool Row(const QStringList& cells) override { return Write(platform::codepage::CsvLine(cells)); }
  bool End() override {
    if (!file_.flush()) return Fail();
    file_.close();
    // close() returns nothing, so a failure while closing can be seen only in the file's error
    // state.
    return file_.error() == QFileDevice::NoError || Fail();
  }

 private:
  // A short write counts as a failure. Fail() stores the reason and returns false, which becomes
  // the result of the call.
  bool Write(const QByteArray& bytes) { return file_.write(bytes) == bytes.size() || Fail(); }
  bool Fail() {
    error = file_.errorString();
    return false;
  }
  QFile file_;
};

// The rows' blocks are gathered, enciphered and written a megabyte at a time.
class QvdWriter : public Writer {
 public:
  bool Begin(const QString& path, const QStringList& titles) override {
    des_ = std::make_unique<CKelDes>(HistoryFileKey());
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail(file_.errorString());
    // The titles are stored as an ordinary first row, which is where ReadHistoryFile looks for
    // them.
    return Row(titles);
  }
  bool Row(const QStringList& cells) override {
    if (!CKelQvdFile::AppendPlainBlock(cells, pending_)) return Fail(QStringLiteral("一行数据超过了文件块的长度"));
    // Nothing is written until 1,048,576 bytes are pending; what remains below that goes out in
    // End.
    return pending_.size() < kFlushBytes || Flush();
  }
  bool End() override {
    if (!Flush() || !file_.flush()) return Fail(file_.errorString());
    file_.close();
    return file_.error() == QFileDevice::NoError || Fail(file_.errorString());
  }

 private:
  static constexpr qsizetype kFlushBytes = 1 << 20;
  bool Flush() {
    des_->CryptMemFile(0, pending_);  // whole blocks, enciphered many at a time
    if (file_.write(pending_) != pending_.size()) return Fail(file_.errorString());
    pending_.resize(0);  // the buffer is kept for the next rows
    return true;
  }
  bool Fail(const QString& why) {
    error = why;
    return false;
  }
  std::unique_ptr<CKelDes> des_;
  QFile file_;
  QByteArray pending_;
};

class XlsWriter : public Writer {
 public:
  explicit XlsWriter(const QString& sheet) : sheet_(sheet) {}
  bool Begin(const QString& path, const QStringList& titles) override {
    titles_ = titles;
    if (!excel_.Open(path, sheet_)) return Box();
    return excel_.CreateTable(titles) || Box();
  }
  bool Row(const QStringList& cells) override {
    // Every sheet holds at most 65,535 rows under its titles; then the next sheet begins.
    if (count_ > 65535) {
      QString name;
      do {
        name = QStringLiteral("%1_%2").arg(sheet_).arg(number_++);
      } while (name.compare(sheet_, Qt::CaseInsensitive) == 0);
      excel_.SetSheetName(name);
      if (!excel_.CreateTable(titles_)) return Box();
      count_ = 1;
    }
    excel_.AddRow(cells);
    if (!excel_.FlushRows()) return Box();
    ++count_;
    return true;
  }
  bool End() override { return (excel_.FlushRows() && excel_.Close()) || Box(); }

 private:
  // The shared failure path: it takes the error text before abandoning the workbook, and returns
  // false so that "|| Box()" yields the result of the call.
  bool Box() {
    error = excel_.GetLastErrorText();
    ExcelBox(error);
    excel_.Abandon();
    return false;
  }
  QString sheet_;
  QStringList titles_;
  CKelExcel excel_;
  // One more than the rows on the current sheet: after 65,535 rows it is 65,536, and the next row
  // opens a new sheet.
  int count_ = 1;
  int number_ = 1;
};

}  // namespace

const DFinishState& FinishState(FinishEnd end) { return kStates[static_cast<int>(end)]; }

QString PercentText(qint64 done, qint64 total) {
  // Rounded down, so 2 of 3 gives 66; a total of zero gives 0 instead of a division by zero.
  const qint64 percent = total > 0 ? done * 100 / total : 0;
  return QStringLiteral("%1%").arg(percent);
}

// With the filter "*.XLS", "report" becomes "report.xls" and gives kXls; "report." gets no second
// dot. A path that ends in a slash has no file name and gives kNone unchanged.
ExportKind ExportKindForPath(QString& path, const QString& filterExtension) {
  const QFileInfo info(path);
  QString extension = info.suffix().toLower();
  if (info.fileName().isEmpty()) return ExportKind::kNone;
  if (extension.isEmpty()) {
    extension = filterExtension.toLower();
    if (extension.startsWith(QLatin1String("*."))) extension = extension.mid(2);
    if (extension.isEmpty()) return ExportKind::kNone;
    if (!path.endsWith(QLatin1Char('.'))) path += QLatin1Char('.');
    path += extension;
  }
  if (extension == QLatin1String("csv")) return ExportKind::kCsv;
  if (extension == QLatin1String("xls")) return ExportKind::kXls;
  if (extension == QLatin1String("qvd")) return ExportKind::kQvd;
  return ExportKind::kNone;
}

WorkResult RunExport(ExportKind kind, const IExportTable& table, const QString& path, const QString& sheetName,
                     const std::atomic<bool>& cancel, IWorkProgress& progress, QString* error, bool* errorShown) {
  if (errorShown) *errorShown = false;
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return WorkResult::kFailed;
  };
  const int n = table.RowCount();
  if (n <= 0) return fail(QStringLiteral("没有可导出的数据"));
  if (kind == ExportKind::kNone) return fail(QStringLiteral("导出格式输入有误!"));
  if (cancel) return WorkResult::kCancelled;
  progress.SetRange(n);
  progress.SetPosition(0, QStringLiteral("0%"));
  progress.SetStatus(QStringLiteral("创建文件......"));

  // The temporary file beside the target.
  const QFileInfo target(path);
  // Made in the target's own directory so that the final rename stays within one file system.
  QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  temp.setAutoRemove(true);
  if (!temp.open()) return fail(QStringLiteral("无法创建文件 %1: %2").arg(path, temp.errorString()));
  // QTemporaryFile creates its file for the owner alone, and the renamed file keeps its mode, so
  // reading is opened to others here.
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QString tempPath = temp.fileName();
  // Closed so that the writer can open the file by name; temp still owns that name and removes the
  // file on every early return.
  temp.close();

  // Declared after temp, so it is destroyed first and lets go of the file before temp removes it.
  std::unique_ptr<Writer> writer;
  switch (kind) {
    case ExportKind::kCsv:
      writer = std::make_unique<CsvWriter>();
      break;
    case ExportKind::kQvd:
      writer = std::make_unique<QvdWriter>();
      break;
    default:
      writer = std::make_unique<XlsWriter>(sheetName);
      break;
  }
  const auto writerFailed = [&] {
    if (errorShown) *errorShown = kind == ExportKind::kXls;  // the writer showed it in "导出Excel"
    return fail(writer->error);
  };
  if (!writer->Begin(tempPath, Titles(table))) return writerFailed();
  progress.SetStatus(QStringLiteral("正在导出......"));
  qint64 lastPercent = -1;
  for (int r = 0; r < n; ++r) {
    if (cancel) return WorkResult::kCancelled;
    // Reported only when the whole percentage changes: with 1,000 rows, rows 0 to 9 all give 0 and
    // the sink is called once for them.
    const qint64 percent = static_cast<qint64>(r) * 100 / n;
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.SetPosition(r, PercentText(r, n));
    }
    if (!writer->Row(RowCells(table, r))) return writerFailed();
  }
  // The last look at the flag: a cancel during End or the rename no longer stops the export.
  if (cancel) return WorkResult::kCancelled;
  // Stays below 100%: 200 rows give 199 * 100 / 200 = 99. The full 100% belongs to the done state
  // in kStates.
  progress.SetPosition(n - 1, PercentText(n - 1, n));
  progress.SetStatus(QStringLiteral("正写入文件......"));
  if (!writer->End()) return writerFailed();
  if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(path).constData()) != 0)
    return fail(QStringLiteral("无法写入文件 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  temp.setAutoRemove(false);  // renamed: nothing left to remove
  return WorkResult::kDone;
}
