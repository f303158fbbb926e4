// A print the spooler does not take is told and the preview stays: a queue that refuses jobs
// (before the print, or refused or deleted while the print dialog is open) gives "打印失败: <queue>:
// <reason>" and no job; once the queue takes jobs again, the same preview prints. A stopped queue
// holds the job: that print went out, and the preview closes.

#include "tests/shell/printing/cups_fixture.h"

#include <QPrintDialog>
#include <QThread>

#include <chrono>

namespace {

using printingtest::Drain;
using printingtest::PrivateCups;

class CupsRefusedPrintTest : public printingtest::CupsFixture {
 protected:
  const QString queue = QStringLiteral("RefusePDF");

  void SetUp() override {
    CupsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cups_->AddQueue(queue));
    platform::Profile& profile = platform::Profile::App();
    ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"), queue));
    ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), PageSetupKey(queue, "PageSize"), QStringLiteral("A4")));
  }

  static bool Admin(const char* program, QStringList args) {
    QString output;
    const bool ok = PrivateCups::Admin(QString::fromLatin1(program), args, &output);
    EXPECT_TRUE(ok) << program << ": " << output.toStdString();
    return ok;
  }

  // Presses "打印" in `frame`; `whileOpen` runs while the print dialog is open, before its OK.
  void Print(CPrintFrame* frame, const std::function<void()>& whileOpen) {
    bool done = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (done || !qobject_cast<QPrintDialog*>(modal)) return;
      done = true;
      if (whileOpen) whileOpen();
      ClickLater(Ok(modal));
    });
    timer.start(20);
    frame->PrintAction()->trigger();
    timer.stop();
    Drain();
  }
};

TEST_F(CupsRefusedPrintTest, ARefusedPrintIsToldAndThePreviewStays) {
  struct Case {
    const char* name;
    std::function<void()> before;     // before the preview opens
    std::function<void()> whileOpen;  // while the print dialog is open
    const char* reason;
    bool deletes = false;  // the queue and its jobs are gone
  };
  const Case cases[] = {
      {"refused before the print",
       [&] { Admin("cupsreject", {QStringLiteral("-r"), QStringLiteral("out of paper"), queue}); },
       nullptr, "打印机不接受打印作业"},
      {"refused while the print dialog is open", nullptr, [&] { Admin("cupsreject", {queue}); }, "打印机不接受打印作业"},
      {"deleted while the print dialog is open", nullptr, [&] { Admin("lpadmin", {QStringLiteral("-x"), queue}); },
       "打印机不存在", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt.Clear();
    ASSERT_TRUE(cups_->AddQueue(queue));  // accepting, as each case starts
    const int before = PrivateCups::Jobs(queue, "all");
    if (c.before) c.before();
    ASSERT_TRUE(SelectDefaultPrinter());
    QPointer<CPrintFrame> frame = new CPrintFrame(&list, nullptr);
    frame->showMaximized();
    Drain();
    Print(frame, c.whileOpen);
    ASSERT_FALSE(frame.isNull()) << "the preview closed as if it had printed";
    EXPECT_TRUE(frame->isVisible());
    ASSERT_EQ(prompt.Texts().size(), 1u);
    const QString told = prompt.Texts().front();
    EXPECT_TRUE(told.startsWith(QStringLiteral("打印失败: %1: %2").arg(queue, QString::fromUtf8(c.reason)))) << told.toStdString();
    // No job was made; put right, the same preview prints and closes.
    if (!c.deletes) EXPECT_EQ(PrivateCups::Jobs(queue, "all"), before);
    ASSERT_TRUE(cups_->AddQueue(queue));
    const int now = PrivateCups::Jobs(queue, "all");
    prompt.Clear();
    Print(frame, nullptr);
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(prompt.Texts().empty());
    if (frame) frame->close();
    Drain();
    EXPECT_EQ(PrivateCups::Jobs(queue, "all"), now + 1);
  }
}

// A stopped queue still takes the job and holds it until it is started: the print went out.
TEST_F(CupsRefusedPrintTest, AStoppedQueueHoldsTheJob) {
  ASSERT_TRUE(Admin("cupsdisable", {queue}));
  const int completed = PrivateCups::Jobs(queue, "completed");
  ASSERT_TRUE(SelectDefaultPrinter());
  QPointer<CPrintFrame> frame = new CPrintFrame(&list, nullptr);
  frame->showMaximized();
  Drain();
  const int pages = frame->PageCount();
  Print(frame, nullptr);
  EXPECT_TRUE(frame.isNull());
  EXPECT_TRUE(prompt.Texts().empty());
  if (frame) frame->close();
  Drain();
  EXPECT_EQ(PrivateCups::Jobs(queue, "not-completed"), 1);
  ASSERT_TRUE(Admin("cupsenable", {queue}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PrivateCups::Jobs(queue, "completed") <= completed && std::chrono::steady_clock::now() < deadline) {
    QThread::msleep(100);
  }
  EXPECT_EQ(PrivateCups::Jobs(queue, "completed"), completed + 1);
  EXPECT_EQ(printingtest::PdfPages(cups_->OutFile(queue)), pages);
}

}  // namespace
