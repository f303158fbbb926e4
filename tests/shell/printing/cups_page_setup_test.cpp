// "打印设置" on a queue whose driver defaults to Letter, while the program lays its pages out on
// its own set-up (A4 unless one was saved): the dialog opens on that set-up, OK keeps what it shows,
// and a paper and margins chosen are kept and used by the next preview and job. Margins below the
// queue's least on the paper chosen are moved to the least and told, never dropped.

#include "shell/printing/page_preview.h"
#include "shell/printing/page_setup_dialog.h"
#include "tests/shell/printing/cups_fixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QRadioButton>

namespace {

using printingtest::Drain;
using printingtest::PrivateCups;

// What the dialog's fields show, margins in millimetres.
struct DShown {
  QString paper;
  bool landscape = false;
  double left = -1, top = -1, right = -1, bottom = -1;
};

DShown Shown(QWidget* dialog) {
  DShown shown;
  if (auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"))) shown.paper = sizes->currentText();
  if (auto* landscape = dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))) shown.landscape = landscape->isChecked();
  double* sides[] = {&shown.left, &shown.top, &shown.right, &shown.bottom};
  const char* names[] = {"leftMargin", "topMargin", "rightMargin", "bottomMargin"};
  for (int i = 0; i < 4; ++i) {
    if (auto* box = dialog->findChild<QDoubleSpinBox*>(QString::fromLatin1(names[i]))) *sides[i] = box->value();
  }
  return shown;
}

void SetMargin(QWidget* dialog, const char* name, double mm) {
  auto* box = dialog->findChild<QDoubleSpinBox*>(QString::fromLatin1(name));
  ASSERT_NE(box, nullptr) << name;
  box->setValue(mm);
}

class CupsPageSetupTest : public printingtest::CupsFixture {
 protected:
  const QString queue = QString::fromLatin1(PrivateCups::kQueue);
  const QString section = QStringLiteral("PrintSet");

  // "打印设置" as the menu runs it; `drive` answers the dialog each time it is asked (answering
  // true once it is done with it). Answers whether a set-up was saved.
  bool RunSetup(const std::function<bool(QPageSetupDialog*)>& drive) {
    QString name;
    EXPECT_TRUE(SelectDefaultPrinter(&name));
    bool done = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QPageSetupDialog*>(QApplication::activeModalWidget());
      if (dialog && !done) done = drive(dialog);
    });
    timer.start(20);
    const bool saved = RunPageSetup(ApplicationPrinter(), name, nullptr);
    timer.stop();
    Drain();
    return saved;
  }
};

// The dialog opens on the set-up saved for the queue, or on A4 with the queue's own margins when it
// has none (never on the driver's Letter without margins), and OK keeps what it shows.
TEST_F(CupsPageSetupTest, OpensOnTheSetupThePreviewsUseAndKeepsWhatItShows) {
  struct Case {
    const char* name;
    bool saved;  // the fixture's A4 10/15/10/15 set-up, else none
    DShown expected;
    const char* kept;
  };
  const Case cases[] = {
      {"saved set-up", true, {QStringLiteral("A4"), false, 10, 15, 10, 15}, "10.00,15.00,10.00,15.00"},
      // The driver's A4 prints from 18 pt at the sides and 36 pt at the top and bottom.
      {"no set-up", false, {QStringLiteral("A4"), false, 6.35, 12.7, 6.35, 12.7}, "6.35,12.70,6.35,12.70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Profile& profile = platform::Profile::App();
    if (!c.saved) {
      for (const char* key : {"PageSize", "PageMargins", "Landscape"}) profile.Remove(section, PageSetupKey(queue, key));
    }
    DShown shown;
    const bool saved = RunSetup([&](QPageSetupDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印设置 - %1").arg(queue));
      shown = Shown(dialog);
      dialog->accept();
      return true;
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(shown.paper, c.expected.paper);
    EXPECT_EQ(shown.landscape, c.expected.landscape);
    EXPECT_NEAR(shown.left, c.expected.left, 0.01);
    EXPECT_NEAR(shown.top, c.expected.top, 0.01);
    EXPECT_NEAR(shown.right, c.expected.right, 0.01);
    EXPECT_NEAR(shown.bottom, c.expected.bottom, 0.01);
    EXPECT_EQ(profile.GetString(section, PageSetupKey(queue, "PageSize")), QStringLiteral("A4"));
    EXPECT_EQ(profile.GetString(section, PageSetupKey(queue, "PageMargins")), QString::fromLatin1(c.kept));
    EXPECT_TRUE(prompt.Texts().empty());
  }
}

// A5 chosen, a top margin of 20 mm and a left one of 2 mm, below the queue's least on A5 (18 pt):
// the left margin is moved to the least and the user told, the dialog staying open on it; OK then
// keeps A5 with the 20 mm top, and the next preview and job are A5 with the print 20 mm down.
TEST_F(CupsPageSetupTest, APaperAndMarginsChosenAreKeptAndPrinted) {
  int step = 0;
  DShown moved;
  const bool saved = RunSetup([&](QPageSetupDialog* dialog) {
    if (step == 0) {
      auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
      EXPECT_NE(sizes, nullptr);
      if (!sizes) return true;
      sizes->setCurrentIndex(sizes->findText(QStringLiteral("A5")));
      SetMargin(dialog, "topMargin", 20);
      SetMargin(dialog, "leftMargin", 2);
      step = 1;
      dialog->accept();
      EXPECT_TRUE(dialog->isVisible()) << "the margins below the least were taken";
      moved = Shown(dialog);
      return false;
    }
    dialog->accept();
    return true;
  });
  ASSERT_TRUE(saved);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  // The box names the least margins on A5: 18 pt at the sides, 36 pt at the top and bottom.
  EXPECT_TRUE(prompt.Texts().front().contains(QStringLiteral("页边距不能小于: 左 6.35, 上 12.70, 右 6.35, 下 12.70 毫米")))
      << prompt.Texts().front().toStdString();
  EXPECT_EQ(moved.paper, QStringLiteral("A5"));
  EXPECT_NEAR(moved.left, 6.35, 0.01);
  EXPECT_NEAR(moved.top, 20, 0.01);
  EXPECT_NEAR(moved.right, 10, 0.01);
  EXPECT_NEAR(moved.bottom, 15, 0.01);
  platform::Profile& profile = platform::Profile::App();
  EXPECT_EQ(profile.GetString(section, PageSetupKey(queue, "PageSize")), QStringLiteral("A5"));
  EXPECT_EQ(profile.GetString(section, PageSetupKey(queue, "PageMargins")), QStringLiteral("6.35,20.00,10.00,15.00"));

  // The next preview and job, set up as the print-title dialog does before each preview.
  ASSERT_TRUE(SelectDefaultPrinter());
  const QPageLayout layout = ApplicationPrinter().pageLayout();
  ASSERT_EQ(layout.pageSize().id(), QPageSize::A5);
  EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).top(), 20, 0.2);
  const int topPixels = static_cast<int>(20 / 25.4 * 96);  // at 96 dpi
  QPointer<CPrintFrame> frame = new CPrintFrame(&list, nullptr);
  frame->showMaximized();
  Drain();
  const QImage previewed = frame->Preview()->pageImage();
  EXPECT_NEAR(previewed.width(), 148 / 25.4 * 96, 2);
  EXPECT_NEAR(previewed.height(), 210 / 25.4 * 96, 2);
  const QRect previewInk = printingtest::InkBounds(previewed);
  EXPECT_GE(previewInk.top(), topPixels - 1);
  EXPECT_LE(previewInk.top(), topPixels + 12);
  frame->close();
  Drain();
  const int previewedPages = PrintThroughDialog([](QWidget* modal) {
    if (!qobject_cast<QPrintDialog*>(modal)) return false;
    ClickLater(Ok(modal));
    return true;
  });
  ASSERT_TRUE(cups_->WaitForCompletedJobs(++jobs)) << "the job did not complete";
  const QString out = cups_->OutFile();
  const QSizeF size = printingtest::PdfPageSize(out);
  EXPECT_NEAR(size.width(), 419.53, 1);
  EXPECT_NEAR(size.height(), 595.28, 1);
  // The pages of the list on the set-up's A5 (its columns in two groups there).
  QPrinter probe(QPrinter::HighResolution);
  probe.setOutputFormat(QPrinter::PdfFormat);
  probe.setPageLayout(layout);
  const int expected = PrintablePageCount(list, probe);
  EXPECT_GT(expected, 1);
  EXPECT_EQ(printingtest::PdfPages(out), expected);
  EXPECT_EQ(previewedPages, expected);
  const QRect printedInk = printingtest::InkBounds(printingtest::PdfPageImage(out, 1));
  EXPECT_NEAR(printedInk.top(), previewInk.top(), 2);
  EXPECT_NEAR(printedInk.left(), previewInk.left(), 2);
}

}  // namespace
