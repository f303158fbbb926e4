// The print preview window and the print-title dialog offscreen: the close message posted once
// however the window closes, printing from the preview into PDF, and the dialog's checks.

#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/printing/dialog_set_print_title.h"
#include "shell/printing/page_preview.h"
#include "shell/printing/print_frame.h"
#include "shell/printing/printer_source.h"
#include "tests/shell/printing/printing_fixture.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPushButton>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

namespace {

using printingtest::PdfPrinterSource;
using printingtest::Table;

// Counts the messages posted to it.
class Owner : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == platform::MessageEvent::EventType()) {
      messages.push_back(static_cast<platform::MessageEvent*>(e)->message());
      return true;
    }
    return QObject::event(e);
  }
  std::vector<int> messages;
};

void Drain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

class PrintFrameTest : public testing::Test {
 protected:
  testsupport::ProgramFolder folder;
  QTemporaryDir dir;
  QString pdf = dir.filePath(QStringLiteral("out.pdf"));
  PdfPrinterSource source{pdf};
  printingtest::TableStandIn table = Table(100, {300, 300, 300});
  CListPrinter printer;
  Owner owner;
  platform::RecordingPrompt prompt;

  void SetUp() override {
    printer.SetList(&table);
    printer.SetTitle(QStringLiteral("历史数据"));
    ASSERT_TRUE(SelectDefaultPrinter());
  }
};

TEST_F(PrintFrameTest, ClosingByButtonOrWindowPostsTheMessageOnce) {
  for (bool byButton : {true, false}) {
    owner.messages.clear();
    QPointer<CPrintFrame> frame = new CPrintFrame(&printer, &owner);
    frame->showMaximized();
    Drain();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("打印预览"));
    EXPECT_GT(frame->PageCount(), 1);
    if (byButton) {
      frame->CloseAction()->trigger();
    } else {
      frame->close();
    }
    Drain();
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(owner.messages, std::vector<int>{platform::WM_PRINT_PREVIEW_CLOSED});
  }
}

TEST_F(PrintFrameTest, PrintingFromThePreviewWritesThePagesAndCloses) {
  QPointer<CPrintFrame> frame = new CPrintFrame(&printer, &owner);
  frame->showMaximized();
  Drain();
  const int pages = frame->PageCount();
  // A cancelled print dialog leaves the preview open.
  source.confirm = false;
  frame->PrintAction()->trigger();
  Drain();
  ASSERT_FALSE(frame.isNull());
  EXPECT_FALSE(QFile::exists(pdf));
  source.confirm = true;
  frame->PrintAction()->trigger();
  Drain();
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(owner.messages, std::vector<int>{platform::WM_PRINT_PREVIEW_CLOSED});
  EXPECT_EQ(printingtest::PdfPages(pdf), pages);
  EXPECT_TRUE(printingtest::PdfText(pdf, 1).contains(QStringLiteral("第 1 页,共 %1 页").arg(pages)));
}

// A job that cannot be written (a printer into a file in a folder that is not there) is told with
// the file and its cause, and the preview stays; put right, the same preview prints and closes.
TEST_F(PrintFrameTest, AJobThatCannotStartIsToldAndThePreviewStays) {
  QPointer<CPrintFrame> frame = new CPrintFrame(&printer, &owner);
  frame->showMaximized();
  Drain();
  const QString unwritable = dir.filePath(QStringLiteral("missing/out.pdf"));
  source.choose = [&](QPrinter& p) { p.setOutputFileName(unwritable); };
  frame->PrintAction()->trigger();
  Drain();
  ASSERT_FALSE(frame.isNull());
  EXPECT_TRUE(owner.messages.empty());
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("打印失败: %1: 无法开始打印作业").arg(unwritable)});
  source.choose = nullptr;
  prompt.Clear();
  frame->PrintAction()->trigger();
  Drain();
  EXPECT_TRUE(frame.isNull());
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_GT(printingtest::PdfPages(pdf), 0);
}

// A table of exactly `pages` pages on the application's printer as it is now (one column group).
printingtest::TableStandIn TableOfPages(int pages, int* rowsPerPage) {
  CListPrinter measure;
  printingtest::TableStandIn probe = Table(1, {300, 300});
  measure.SetList(&probe);
  CPrintInfo info;
  info.m_rectDraw = LogicalPage(ApplicationPrinter().logicalDpiX(), ApplicationPrinter().logicalDpiY(),
                                QSize(ApplicationPrinter().width(), ApplicationPrinter().height()))
                        .drawRect;
  *rowsPerPage = measure.GetRowsPerPage(info);
  return Table(pages * *rowsPerPage, {300, 300});
}

// "打印" in the preview prints the pages the print dialog chose, and no others: pages 2 to 3 of a
// 150-page list give a PDF of those two pages, "当前页" the page the preview shows. The dialog is
// offered the page count and that page, and the next job starts again at every page.
TEST_F(PrintFrameTest, PrintsOnlyThePagesTheDialogChose) {
  int rowsPerPage = 0;
  printingtest::TableStandIn pagesTable = TableOfPages(150, &rowsPerPage);
  ASSERT_GT(rowsPerPage, 0);
  CListPrinter list;
  list.SetList(&pagesTable);
  list.SetTitle(QStringLiteral("页码范围"));
  struct Case {
    const char* name;
    int shown;  // the page the preview shows
    std::function<void(QPrinter&)> choose;
    std::vector<int> printed;
  };
  const Case cases[] = {
      {"pages 2-3", 1,
       [](QPrinter& p) {
         p.setPrintRange(QPrinter::PageRange);
         p.setFromTo(2, 3);
       },
       {2, 3}},
      {"current page", 5, [](QPrinter& p) { p.setPrintRange(QPrinter::CurrentPage); }, {5}},
      {"pages 149-150", 1,
       [](QPrinter& p) {
         p.setPrintRange(QPrinter::PageRange);
         p.setFromTo(149, 150);
       },
       {149, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(pdf);
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, &owner);
    frame->showMaximized();
    Drain();
    ASSERT_EQ(frame->PageCount(), 150);
    frame->Preview()->setCurrentPage(c.shown);
    source.choose = c.choose;
    frame->PrintAction()->trigger();
    Drain();
    ASSERT_TRUE(frame.isNull());
    EXPECT_EQ(source.offered.pageCount, 150);
    EXPECT_EQ(source.offered.currentPage, c.shown);
    ASSERT_EQ(printingtest::PdfPages(pdf), static_cast<int>(c.printed.size()));
    for (size_t i = 0; i < c.printed.size(); ++i) {
      const int page = c.printed[i];
      const QString text = printingtest::PdfText(pdf, static_cast<int>(i) + 1);
      EXPECT_TRUE(text.contains(QStringLiteral("第 %1 页,共 150 页").arg(page))) << text.toStdString();
      EXPECT_TRUE(text.contains(QStringLiteral("r%1c0").arg((page - 1) * rowsPerPage)));
      EXPECT_TRUE(text.contains(QStringLiteral("r%1c1").arg(page * rowsPerPage - 1)));
    }
    EXPECT_EQ(ApplicationPrinter().printRange(), QPrinter::AllPages);
    EXPECT_TRUE(ApplicationPrinter().pageRanges().isEmpty());
  }
  // A job after them, with nothing chosen, prints every page again.
  source.choose = nullptr;
  printingtest::TableStandIn shortTable = TableOfPages(3, &rowsPerPage);
  list.SetList(&shortTable);
  QPointer<CPrintFrame> frame = new CPrintFrame(&list, &owner);
  frame->PrintAction()->trigger();
  Drain();
  EXPECT_EQ(printingtest::PdfPages(pdf), 3);
}

// Pages typed past the last are refused with a box naming the page count, and nothing prints (a
// job of no page was a blank sheet); the preview stays for another choice. The page set prints the
// odd or even pages among those chosen, by the preview's numbers; one that leaves none is refused.
TEST_F(PrintFrameTest, RefusesPagesPastTheLastAndPrintsThePageSetChosen) {
  int rowsPerPage = 0;
  printingtest::TableStandIn three = TableOfPages(3, &rowsPerPage);
  CListPrinter list;
  list.SetList(&three);
  list.SetTitle(QStringLiteral("三页"));
  struct Case {
    const char* name;
    int from, to;  // 0: every page
    EPageSet set;
    std::vector<int> printed;  // empty: refused
    const char* refusal;
  };
  const Case cases[] = {
      {"5-9 of 3", 5, 9, EPageSet::kAll, {}, "文档共 3 页"},
      {"2-5 of 3", 2, 5, EPageSet::kAll, {}, "文档共 3 页"},
      {"odd of 2-3", 2, 3, EPageSet::kOdd, {3}, nullptr},
      {"even of 2-3", 2, 3, EPageSet::kEven, {2}, nullptr},
      {"odd of every page", 0, 0, EPageSet::kOdd, {1, 3}, nullptr},
      {"odd of 2-2", 2, 2, EPageSet::kOdd, {}, "所选页码中没有奇数页!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(pdf);
    prompt.Clear();
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, &owner);
    frame->showMaximized();
    Drain();
    ASSERT_EQ(frame->PageCount(), 3);
    source.choose = [&c](QPrinter& p) {
      if (c.from == 0) return;
      p.setPrintRange(QPrinter::PageRange);
      p.setFromTo(c.from, c.to);
    };
    source.pageSet = c.set;
    frame->PrintAction()->trigger();
    Drain();
    if (c.printed.empty()) {
      ASSERT_FALSE(frame.isNull());
      EXPECT_FALSE(QFile::exists(pdf));
      ASSERT_EQ(prompt.Texts().size(), 1u);
      EXPECT_TRUE(prompt.Texts().front().contains(QString::fromUtf8(c.refusal))) << prompt.Texts().front().toStdString();
      EXPECT_EQ(ApplicationPrinter().printRange(), QPrinter::AllPages);
      frame->close();
      Drain();
      continue;
    }
    EXPECT_TRUE(prompt.Texts().empty());
    ASSERT_TRUE(frame.isNull());
    ASSERT_EQ(printingtest::PdfPages(pdf), static_cast<int>(c.printed.size()));
    for (size_t i = 0; i < c.printed.size(); ++i) {
      const QString text = printingtest::PdfText(pdf, static_cast<int>(i) + 1);
      EXPECT_TRUE(text.contains(QStringLiteral("第 %1 页,共 3 页").arg(c.printed[i]))) << text.toStdString();
      EXPECT_TRUE(text.contains(QStringLiteral("r%1c0").arg((c.printed[i] - 1) * rowsPerPage)));
    }
  }
  source.choose = nullptr;
  source.pageSet = EPageSet::kAll;
}

// Qt's own print dialog, as the program shows it: pages 1 to the page count, "当前页" offered and
// no selection; the range typed in it and "当前页" are the pages the job prints.
TEST(SystemPrintDialog, OffersThePageCountAndTheCurrentPage) {
  SetPrinterSource(nullptr);
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("dialog.pdf")));
  struct Case {
    const char* radio;
    QPageRanges expected;
  };
  QPageRanges twoThree;
  twoThree.addRange(2, 3);
  QPageRanges five;
  five.addPage(5);
  const Case cases[] = {{"printRange", twoThree}, {"printCurrentPage", five}, {"printAll", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    ResetPrintRange(printer);  // as the preview leaves it after a job
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
      if (seen || !dialog) return;
      seen = true;
      EXPECT_EQ(dialog->minPage(), 1);
      EXPECT_EQ(dialog->maxPage(), 150);
      EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintCurrentPage));
      EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintSelection));
      auto* radio = dialog->findChild<QRadioButton*>(QString::fromLatin1(c.radio));
      auto* from = dialog->findChild<QSpinBox*>(QStringLiteral("from"));
      auto* to = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
      if (!radio || !from || !to) {
        ADD_FAILURE() << "controls not found";
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
          if (!w->objectName().isEmpty()) std::cerr << w->metaObject()->className() << " " << w->objectName().toStdString() << "\n";
        }
        dialog->reject();
        return;
      }
      EXPECT_TRUE(radio->isEnabled());
      EXPECT_EQ(to->maximum(), 150);
      // The range fields open on every page.
      EXPECT_EQ(from->value(), 1);
      EXPECT_EQ(to->value(), 150);
      radio->setChecked(true);
      from->setValue(2);
      to->setValue(3);
      dialog->accept();
    });
    timer.start(20);
    DPrintPages offered{150, 5};
    ASSERT_TRUE(GetPrinterSource().ConfirmPrint(printer, nullptr, offered));
    ASSERT_TRUE(seen);
    EXPECT_EQ(ChosenPages(printer, 5), c.expected);
  }
}

// "打印" in the preview through Qt's own print dialog: the range fields open on 1 to the page count,
// and the line of pages ("页数": "2-3", "1,3", "1,3,5-7") prints those pages; a line that reads
// as no pages is refused with Qt's message and the dialog stays. The line belongs to CUPS printers;
// on the PDF printer here Qt shows it disabled, so the test enables it as a CUPS queue has it.
TEST_F(PrintFrameTest, TheSystemDialogPrintsThePagesTypedInItsLine) {
  int rowsPerPage = 0;
  printingtest::TableStandIn pagesTable = TableOfPages(8, &rowsPerPage);
  CListPrinter list;
  list.SetList(&pagesTable);
  list.SetTitle(QStringLiteral("页数"));
  SetPrinterSource(nullptr);  // Qt's dialog, as the program shows it
  struct Case {
    const char* line;
    std::vector<int> printed;  // empty: refused
  };
  const Case cases[] = {{"2-3", {2, 3}}, {"1,3", {1, 3}}, {"1,3,5-7", {1, 3, 5, 6, 7}}, {"3-", {}}, {"x", {}}};
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QString file = dir.filePath(QStringLiteral("line%1.pdf").arg(++job));
    ApplicationPrinter().setOutputFormat(QPrinter::PdfFormat);
    ApplicationPrinter().setOutputFileName(file);
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, &owner);
    frame->showMaximized();
    Drain();
    ASSERT_EQ(frame->PageCount(), 8);
    int from = 0, to = 0;
    bool typed = false, refusedWithBox = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {  // Qt's refusal, inside the dialog
        refusedWithBox = true;
        box->accept();
        return;
      }
      auto* dialog = qobject_cast<QPrintDialog*>(modal);
      if (!dialog) return;
      if (typed) {  // back from the refusal: the dialog stayed open
        dialog->reject();
        return;
      }
      auto* pages = dialog->findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
      auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
      auto* fromField = dialog->findChild<QSpinBox*>(QStringLiteral("from"));
      auto* toField = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      if (!pages || !line || !fromField || !toField || !buttons) {
        ADD_FAILURE() << "controls not found";
        dialog->reject();
        return;
      }
      from = fromField->value();
      to = toField->value();
      typed = true;
      pages->setEnabled(true);
      pages->setChecked(true);
      line->setText(QString::fromLatin1(c.line));
      // Clicked from the event loop: Qt's refusal box opens inside the click, and this timer does
      // not fire again while its own call runs.
      QTimer::singleShot(0, buttons->button(QDialogButtonBox::Ok), &QAbstractButton::click);
    });
    driver.start(20);
    frame->PrintAction()->trigger();
    driver.stop();
    Drain();
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, 8);
    if (c.printed.empty()) {
      EXPECT_TRUE(refusedWithBox);
      ASSERT_FALSE(frame.isNull());  // cancelled after the refusal: the preview stays
      EXPECT_FALSE(QFile::exists(file));
      frame->close();
      Drain();
      continue;
    }
    EXPECT_FALSE(refusedWithBox);
    ASSERT_TRUE(frame.isNull());
    ASSERT_EQ(printingtest::PdfPages(file), static_cast<int>(c.printed.size()));
    for (size_t i = 0; i < c.printed.size(); ++i) {
      const QString text = printingtest::PdfText(file, static_cast<int>(i) + 1);
      EXPECT_TRUE(text.contains(QStringLiteral("第 %1 页,共 8 页").arg(c.printed[i]))) << text.toStdString();
    }
    EXPECT_EQ(ApplicationPrinter().printRange(), QPrinter::AllPages);
  }
}

// The list printer with a record of the pages it was asked to draw.
class CountingListPrinter : public CListPrinter {
 public:
  void OnPrint(QPainter& painter, CPrintInfo& info) override {
    drawn.push_back(info.m_nCurPage);
    CListPrinter::OnPrint(painter, info);
  }
  std::vector<int> drawn;
};

// Whether the image has any dark pixel (a drawn line or text).
bool HasInk(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) return true;
    }
  }
  return false;
}

// A list of 100,000 rows: the preview opens with its first page drawn and the page count known,
// and draws a page only when it is shown (another page, another zoom), never the whole document.
TEST_F(PrintFrameTest, ALongListIsPreviewedOnePageAtATime) {
  printingtest::TableStandIn longTable = Table(100000, {300, 300});
  CountingListPrinter counting;
  counting.SetList(&longTable);
  counting.SetTitle(QStringLiteral("长列表"));
  QPointer<CPrintFrame> frame = new CPrintFrame(&counting, &owner);
  frame->showMaximized();
  Drain();
  CPagePreview* preview = frame->Preview();
  EXPECT_EQ(std::set<int>(counting.drawn.begin(), counting.drawn.end()), std::set<int>{1});
  EXPECT_EQ(counting.drawn.size(), 1u);
  const int pages = frame->PageCount();
  CPrintInfo info;
  info.m_rectDraw = LogicalPage(ApplicationPrinter().logicalDpiX(), ApplicationPrinter().logicalDpiY(),
                                QSize(ApplicationPrinter().width(), ApplicationPrinter().height()))
                        .drawRect;
  EXPECT_EQ(pages, counting.GetPageCount(info));
  EXPECT_GT(pages, 900);
  EXPECT_TRUE(HasInk(preview->pageImage()));

  preview->setCurrentPage(2);
  preview->setCurrentPage(pages);
  preview->setCurrentPage(pages + 5);  // kept at the last page: nothing drawn again
  EXPECT_EQ(preview->currentPage(), pages);
  EXPECT_EQ(counting.drawn, (std::vector<int>{1, 2, pages}));
  const QSize pageSize = preview->pageImage().size();
  preview->zoomIn();
  EXPECT_EQ(counting.drawn.back(), pages);
  EXPECT_EQ(counting.drawn.size(), 4u);
  EXPECT_GT(preview->pageImage().width(), pageSize.width());
  for (int i = 0; i < 10; ++i) preview->zoomIn();
  EXPECT_DOUBLE_EQ(preview->zoom(), CPagePreview::kMaxZoom);
  EXPECT_EQ(preview->renderCount(), static_cast<int>(counting.drawn.size()));
  frame->close();
  Drain();
  EXPECT_TRUE(frame.isNull());
}

class PrintTitleTest : public testing::Test {
 protected:
  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
  static platform::Profile& Profile() { return platform::Profile::App(); }
  static QString Key(const char* k) { return QString::fromLatin1(k); }
  QStringList Texts() const {
    QStringList t;
    for (const QString& s : prompt.Texts()) t << s;
    return t;
  }
};

TEST_F(PrintTitleTest, WithoutPrinters) {
  PdfPrinterSource source(QStringLiteral("/nonexistent.pdf"), {});
  CDialogSetPrintTitle d;
  d.OnInitDialog();
  d.OnOK();
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("获取打印机失败,请确认系统已打印机!")});
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_FALSE(SelectDefaultPrinter());
}

TEST_F(PrintTitleTest, SavedPrinterNoLongerInstalledNeedsAChoice) {
  QTemporaryDir dir;
  PdfPrinterSource source(dir.filePath(QStringLiteral("a.pdf")), {QStringLiteral("Alpha"), QStringLiteral("Beta")});
  Profile().WriteString(Key("PrintSet"), Key("DefaultPrinter"), QStringLiteral("Gone"));
  Profile().WriteString(Key("PrintSet"), Key("SetPrintTitle"), QStringLiteral("上次标题"));
  CDialogSetPrintTitle d;
  d.OnInitDialog();
  auto* combo = qobject_cast<QComboBox*>(d.Control(CDialogSetPrintTitle::IDC_PRINTER));
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(qobject_cast<QLineEdit*>(d.Control(CDialogSetPrintTitle::IDC_TITLE))->text(), QStringLiteral("上次标题"));
  d.OnOK();
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("请选择打印机!")});
  EXPECT_NE(d.result(), QDialog::Accepted);

  // The user picks one: it becomes the application's printer, landscape, and is remembered.
  prompt.Clear();
  combo->setCurrentIndex(1);
  qobject_cast<QRadioButton*>(d.Control(CDialogSetPrintTitle::IDC_LANDSCAPE))->click();
  qobject_cast<QLineEdit*>(d.Control(CDialogSetPrintTitle::IDC_TITLE))->setText(QStringLiteral("新标题"));
  d.OnOK();
  EXPECT_TRUE(Texts().isEmpty());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.m_title, QStringLiteral("新标题"));
  EXPECT_EQ(source.selected.last(), QStringLiteral("Beta"));
  EXPECT_EQ(ApplicationPrinter().pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(Profile().GetString(Key("PrintSet"), Key("DefaultPrinter")), QStringLiteral("Beta"));
  EXPECT_EQ(Profile().GetInt(Key("PrintSet"), Key("VerticalDirection"), -1), 0);
  EXPECT_EQ(Profile().GetInt(Key("PrintSet"), Key("HorizontalDirection"), -1), 1);
  // The next run selects it again (case aside).
  Profile().WriteString(Key("PrintSet"), Key("DefaultPrinter"), QStringLiteral("beta"));
  CDialogSetPrintTitle again;
  again.OnInitDialog();
  EXPECT_EQ(qobject_cast<QComboBox*>(again.Control(CDialogSetPrintTitle::IDC_PRINTER))->currentText(),
            QStringLiteral("Beta"));
}

TEST_F(PrintTitleTest, WithoutOrientationAndWithAPrinterThatCannotBeSelected) {
  QTemporaryDir dir;
  PdfPrinterSource source(dir.filePath(QStringLiteral("a.pdf")), {QStringLiteral("Alpha")});
  Profile().WriteInt(Key("PrintSet"), Key("VerticalDirection"), 0);
  Profile().WriteInt(Key("PrintSet"), Key("HorizontalDirection"), 0);
  source.refuse = true;
  CDialogSetPrintTitle d;
  d.OnInitDialog();
  d.OnOK();
  // The selection failure is told and the dialog goes on to the orientation, which is missing.
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("设置默认打印机失败!"), QStringLiteral("请选择打印方向!")}));
  EXPECT_EQ(prompt.Captions().front(), QStringLiteral("设置打印机"));
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_FALSE(Profile().Contains(Key("PrintSet"), Key("DefaultPrinter")));
}

// The title dialog puts the program's printer on the paper of the page set-up ("打印设置")
// remembered for the printer it chooses, in the orientation it chooses: the preview shows that
// paper and the printed pages have its size, with everything drawn inside its margins. A set-up
// made for another printer, or none, gives A4 with the chosen printer's own margins, whatever the
// paper of the printer before. A profile of an earlier version, with one set-up and the name of
// its printer, still counts for that printer.
TEST_F(PrintTitleTest, PrintsOnThePaperOfThePageSetupRememberedForThePrinter) {
  struct Case {
    const char* setupPrinter;  // "" for no set-up
    const char* size;
    bool landscape;
    QSizeF points;  // the printed page
    bool legacy = false;
  };
  const QMarginsF margins(20, 15, 25, 10);  // left, top, right, bottom in mm
  const Case cases[] = {
      {"Beta", "A5", true, {595.28, 419.53}},
      {"Beta", "Letter", false, {612, 792}},
      {"Alpha", "A5", false, {595.28, 841.89}},
      {"", "A5", true, {841.89, 595.28}},
      {"Beta", "Letter", false, {612, 792}, true},
      {"Alpha", "A5", false, {595.28, 841.89}, true},
  };
  const QPageLayout saved = ApplicationPrinter().pageLayout();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setupPrinter) + " " + c.size + (c.landscape ? " landscape" : " portrait") +
                 (c.legacy ? " (one set-up of an earlier version)" : ""));
    testsupport::ProgramFolder caseFolder;  // a profile of its own
    const bool remembered = QString::fromLatin1(c.setupPrinter) == QStringLiteral("Beta");
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    PdfPrinterSource source(pdf, {QStringLiteral("Alpha"), QStringLiteral("Beta")});
    const QString setupPrinter = QString::fromLatin1(c.setupPrinter);
    if (c.legacy) {
      Profile().WriteString(Key("PrintSet"), Key("PageSetupPrinter"), setupPrinter);
      Profile().WriteString(Key("PrintSet"), Key("PageSize"), QString::fromLatin1(c.size));
      Profile().WriteString(Key("PrintSet"), Key("PageMargins"), QStringLiteral("20.0,15.0,25.0,10.0"));
    } else if (!setupPrinter.isEmpty()) {
      Profile().WriteString(Key("PrintSet"), PageSetupKey(setupPrinter, "PageSize"), QString::fromLatin1(c.size));
      Profile().WriteString(Key("PrintSet"), PageSetupKey(setupPrinter, "PageMargins"), QStringLiteral("20.0,15.0,25.0,10.0"));
      Profile().WriteInt(Key("PrintSet"), PageSetupKey(setupPrinter, "Landscape"), c.landscape ? 0 : 1);  // the dialog's wins
    }
    CDialogSetPrintTitle d;
    d.OnInitDialog();
    qobject_cast<QComboBox*>(d.Control(CDialogSetPrintTitle::IDC_PRINTER))->setCurrentIndex(1);
    qobject_cast<QRadioButton*>(d.Control(c.landscape ? CDialogSetPrintTitle::IDC_LANDSCAPE : CDialogSetPrintTitle::IDC_PORTRAIT))
        ->click();
    // The paper of the printer before: never carried over.
    ApplicationPrinter().setPageSize(QPageSize(QPageSize::B5));
    ApplicationPrinter().setPageMargins(QMarginsF(33, 33, 33, 33), QPageLayout::Millimeter);
    QPrinter fresh(QPrinter::HighResolution);
    source.SelectPrinter(QStringLiteral("Beta"), fresh);
    fresh.setPageOrientation(c.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    fresh.setPageSize(QPageSize(QPageSize::A4));
    const QMarginsF own = fresh.pageLayout().margins(QPageLayout::Millimeter);
    d.OnOK();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    const QPageLayout layout = ApplicationPrinter().pageLayout();
    EXPECT_EQ(layout.orientation(), c.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QMarginsF expected = remembered ? margins : own;
    const QMarginsF got = layout.margins(QPageLayout::Millimeter);
    EXPECT_NEAR(got.left(), expected.left(), 0.1);
    EXPECT_NEAR(got.top(), expected.top(), 0.1);
    EXPECT_NEAR(got.right(), expected.right(), 0.1);
    EXPECT_NEAR(got.bottom(), expected.bottom(), 0.1);

    printingtest::TableStandIn rows = Table(150, {300, 300});
    CListPrinter list;
    list.SetList(&rows);
    list.SetTitle(QStringLiteral("页面设置"));
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, nullptr);
    frame->showMaximized();
    Drain();
    // The preview's paper at 96 dpi (zoom 1).
    const QSize paper = frame->Preview()->pageImage().size();
    EXPECT_NEAR(paper.width(), c.points.width() * 96 / 72, 1.5);
    EXPECT_NEAR(paper.height(), c.points.height() * 96 / 72, 1.5);
    const int pages = frame->PageCount();
    frame->PrintAction()->trigger();
    Drain();
    ASSERT_TRUE(frame.isNull());
    ASSERT_EQ(printingtest::PdfPages(pdf), pages);
    const QSizeF printed = printingtest::PdfPageSize(pdf);
    EXPECT_NEAR(printed.width(), c.points.width(), 1);
    EXPECT_NEAR(printed.height(), c.points.height(), 1);
    // Every page's drawing keeps inside the margins (in 96-dpi pixels), starting at the top left one.
    const double px = 96 / 25.4;
    for (int page : {1, pages}) {
      const QImage image = printingtest::PdfPageImage(pdf, page);
      const QRect ink = printingtest::InkBounds(image);
      ASSERT_FALSE(ink.isNull());
      EXPECT_GE(ink.left(), expected.left() * px - 1);
      EXPECT_GE(ink.top(), expected.top() * px - 1);
      EXPECT_LE(ink.right(), image.width() - expected.right() * px + 1);
      EXPECT_LE(ink.bottom(), image.height() - expected.bottom() * px + 1);
      if (page == 1) {
        EXPECT_LE(ink.left(), expected.left() * px + 40);
        EXPECT_LE(ink.top(), expected.top() * px + 40);
      }
    }
  }
  ApplicationPrinter().setPageLayout(saved);
}

}  // namespace
