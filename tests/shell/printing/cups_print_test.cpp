// Printing from the preview through a CUPS queue whose driver defaults to another paper (Letter)
// than the page set-up the program lays its pages out on (A4), with Qt's own print dialog as the
// program shows it: the job has the previewed paper and pages unless the user chose another paper
// in the dialog, and then its pages are laid out for that paper; the dialog's page set prints the
// pages of the preview it names.

#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/printing/page_preview.h"
#include "shell/printing/print_frame.h"
#include "shell/printing/printer_source.h"
#include "tests/shell/printing/cups_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPageLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using printingtest::RowsPerPage;

class CupsPrintTest : public printingtest::CupsFixture {};

// The dialog untouched, or its Properties opened and cancelled or accepted as they open: the job
// is A4 with the set-up's margins and the preview's pages (page 3 starts on the preview's row).
// Letter chosen in the Properties: the job is Letter, laid out for Letter, its page count and rows
// those of Letter. The Properties open on A4, the set-up's paper, not on the queue's Letter.
TEST_F(CupsPrintTest, TheJobHasThePreviewedPaperUnlessAnotherWasChosen) {
  const QPageLayout a4 = ApplicationPrinter().pageLayout();
  QPageLayout letter = a4;
  letter.setPageSize(QPageSize(QPageSize::Letter));
  struct Case {
    const char* name;
    int properties;  // 0: not opened; 1: opened, Letter chosen and accepted; 2: opened and cancelled;
                     // 3: opened and accepted as they open
    QSizeF points;
    QPageLayout layout;
  };
  const Case cases[] = {{"dialog untouched", 0, {595.28, 841.89}, a4},
                        {"Letter chosen in the Properties", 1, {612, 792}, letter},
                        {"Properties cancelled", 2, {595.28, 841.89}, a4},
                        {"Properties accepted as they open", 3, {595.28, 841.89}, a4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SelectDefaultPrinter());  // as the print-title dialog does before each preview
    QString propertiesPaperAtOpen;
    int step = 0;
    const int previewed = PrintThroughDialog([&](QWidget* modal) {
      if (qobject_cast<QPrintDialog*>(modal)) {
        if (c.properties != 0 && step == 0) {
          step = 1;
          ClickLater(modal->findChild<QPushButton*>(QStringLiteral("properties")));
          return false;
        }
        if (step == 1) return false;  // the Properties are opening
        ClickLater(Ok(modal));
        return true;
      }
      auto* sizes = modal->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
      if (!sizes || step != 1) return false;
      propertiesPaperAtOpen = sizes->currentText();
      step = 2;
      if (c.properties == 1 || c.properties == 3) {
        if (c.properties == 1) sizes->setCurrentIndex(sizes->findText(QStringLiteral("Letter")));
        ClickLater(Ok(modal));
      } else {
        QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
      }
      return false;
    });
    ASSERT_TRUE(cups_->WaitForCompletedJobs(++jobs)) << "the job did not complete";
    if (c.properties != 0) EXPECT_EQ(propertiesPaperAtOpen, QStringLiteral("A4"));
    const QString out = cups_->OutFile();
    const QSizeF size = printingtest::PdfPageSize(out);
    EXPECT_NEAR(size.width(), c.points.width(), 1);
    EXPECT_NEAR(size.height(), c.points.height(), 1);
    // The layout the job was drawn on: the preview's, or the paper chosen with the margins the
    // dialog gave it.
    const QPageLayout job = ApplicationPrinter().pageLayout();
    EXPECT_EQ(job.pageSize().id(), c.layout.pageSize().id());
    if (c.properties != 1) EXPECT_TRUE(job.isEquivalentTo(a4));
    const int rows = RowsPerPage(job, table);
    ASSERT_GT(rows, 0);
    const int expected = (1000 + rows - 1) / rows;
    EXPECT_EQ(printingtest::PdfPages(out), expected);
    if (c.properties != 1) EXPECT_EQ(previewed, expected);
    const QString third = printingtest::PdfText(out, 3);
    EXPECT_TRUE(third.contains(QStringLiteral("第 3 页,共 %1 页").arg(expected))) << third.toStdString();
    EXPECT_TRUE(third.contains(QStringLiteral("r%1c0").arg(2 * rows))) << third.toStdString();
    EXPECT_FALSE(third.contains(QStringLiteral("r%1c0").arg(2 * rows - 1))) << third.toStdString();
  }
  // The Letter of one job is not the next one's: the set-up's A4 again.
  ASSERT_TRUE(SelectDefaultPrinter());
  EXPECT_EQ(ApplicationPrinter().pageLayout().pageSize().id(), QPageSize::A4);
}

// "页面组" odd pages with "2-3" typed: page 3 alone, one sheet (Qt hands the spooler the even
// pages of a job starting at page 2, which the program's job of pages 2 and 3 made page 3 and a
// blank sheet). Even pages of every page: pages 2, 4, ...
TEST_F(CupsPrintTest, ThePageSetPrintsThePagesItNames) {
  struct Case {
    const char* name;
    const char* line;  // empty: every page
    int set;           // index in the dialog's "页面组": 1 odd, 2 even
    std::vector<int> printed;
  };
  const int rows = RowsPerPage(ApplicationPrinter().pageLayout(), table);
  const int count = (1000 + rows - 1) / rows;
  std::vector<int> even;
  for (int p = 2; p <= count; p += 2) even.push_back(p);
  const Case cases[] = {{"odd of 2-3", "2-3", 1, {3}}, {"even of 2-3", "2-3", 2, {2}}, {"even of all", "", 2, even}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SelectDefaultPrinter());
    PrintThroughDialog([&](QWidget* modal) {
      if (!qobject_cast<QPrintDialog*>(modal)) return false;
      if (*c.line) {
        auto* pages = modal->findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
        auto* line = modal->findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
        EXPECT_TRUE(pages && line);
        if (!pages || !line) return true;
        pages->setChecked(true);
        line->setText(QString::fromLatin1(c.line));
      }
      auto* set = modal->findChild<QComboBox*>(QStringLiteral("pageSetCombo"));
      EXPECT_TRUE(set && set->isEnabled());
      if (set) set->setCurrentIndex(c.set);
      ClickLater(Ok(modal));
      return true;
    });
    ASSERT_TRUE(cups_->WaitForCompletedJobs(++jobs)) << "the job did not complete";
    const QString out = cups_->OutFile();
    ASSERT_EQ(printingtest::PdfPages(out), static_cast<int>(c.printed.size()));
    for (size_t i = 0; i < c.printed.size(); ++i) {
      const QString text = printingtest::PdfText(out, static_cast<int>(i) + 1);
      EXPECT_TRUE(text.contains(QStringLiteral("第 %1 页,共 %2 页").arg(c.printed[i]).arg(count))) << text.toStdString();
    }
  }
}

}  // namespace
