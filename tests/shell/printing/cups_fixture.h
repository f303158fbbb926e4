#pragma once
// What the tests through the private CUPS server share: the server (one for the whole test program),
// the queue "LetterPDF" with the Letter driver as the program's printer on an A4 set-up, a list to
// print, and the preview's "打印" answered through Qt's print dialog.

#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/printing/list_printer.h"
#include "shell/printing/print_frame.h"
#include "shell/printing/printer_source.h"
#include "tests/shell/printing/printing_fixture.h"
#include "tests/shell/printing/private_cups.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPageLayout>
#include <QPointer>
#include <QPushButton>
#include <QPrinter>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace printingtest {

inline void Drain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// The rows one page of the list holds on `layout`.
inline int RowsPerPage(const QPageLayout& layout, const printingtest::TableStandIn& table) {
  QPrinter probe(QPrinter::HighResolution);
  probe.setOutputFormat(QPrinter::PdfFormat);
  probe.setPageLayout(layout);
  CListPrinter list;
  list.SetList(&table);
  CPrintInfo info;
  info.m_rectDraw = LogicalPage(probe.logicalDpiX(), probe.logicalDpiY(), QSize(probe.width(), probe.height())).drawRect;
  return list.GetRowsPerPage(info);
}

class CupsFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { cups_ = SharedCups(&reason_); }

  void SetUp() override {
    if (!cups_) {
      if (qEnvironmentVariableIsSet("CI")) FAIL() << "no private CUPS server: " << reason_.toStdString();
      GTEST_SKIP() << "no private CUPS server: " << reason_.toStdString();
    }
    SetPrinterSource(nullptr);  // the system's printers: the private server's queue
    platform::Profile& profile = platform::Profile::App();
    const QString queue = QString::fromLatin1(PrivateCups::kQueue);
    // "打印设置" of the queue: A4, its own margins, portrait.
    ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"), queue));
    ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), PageSetupKey(queue, "PageSize"), QStringLiteral("A4")));
    ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), PageSetupKey(queue, "PageMargins"), QStringLiteral("10.0,15.0,10.0,15.0")));
    ASSERT_TRUE(profile.WriteInt(QStringLiteral("PrintSet"), PageSetupKey(queue, "Landscape"), 0));
    QString chosen;
    ASSERT_TRUE(SelectDefaultPrinter(&chosen));
    ASSERT_EQ(chosen, queue);
    ASSERT_EQ(ApplicationPrinter().pageLayout().pageSize().id(), QPageSize::A4);
    list.SetList(&table);
    list.SetTitle(QStringLiteral("历史数据"));
    jobs = cups_->CompletedJobs();  // those of the tests before
  }
  void TearDown() override { SetPrinterSource(nullptr); }

  // Opens the preview, presses "打印" and lets `drive` answer the print dialog (called for each
  // modal window until it answers true). Answers the preview's page count.
  int PrintThroughDialog(const std::function<bool(QWidget*)>& drive) {
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, nullptr);
    frame->showMaximized();
    Drain();
    const int pages = frame->PageCount();
    bool done = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget(); modal && !done) done = drive(modal);
    });
    timer.start(20);
    frame->PrintAction()->trigger();
    timer.stop();
    Drain();
    if (frame) frame->close();
    Drain();
    return pages;
  }

  static void ClickLater(QAbstractButton* button) { QTimer::singleShot(0, button, &QAbstractButton::click); }
  static QAbstractButton* Ok(QWidget* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Ok) : nullptr;
  }

  static inline PrivateCups* cups_ = nullptr;
  static inline QString reason_;
  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
  printingtest::TableStandIn table = Table(1000, {300, 300});
  CListPrinter list;
  int jobs = 0;  // the queue's completed jobs
};

}  // namespace printingtest
