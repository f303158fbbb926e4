#include "shell/printing/print_frame.h"

#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/printing/kel_printer.h"
#include "shell/printing/page_preview.h"
#include "shell/printing/printer_source.h"
#include "shell/printing/spooler_status.h"

#include <QAction>
#include <QScrollArea>
#include <QPageLayout>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

CPrintFrame::CPrintFrame(CKelPrinter* printable, QObject* owner)
    : QWidget(nullptr), m_printable(printable), m_owner(owner), m_closeMessage(platform::WM_PRINT_PREVIEW_CLOSED) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("打印预览"));
  resize(500, 500);
  auto* bar = new QToolBar(this);
  m_printAction = bar->addAction(QStringLiteral("打印"));
  QAction* previous = bar->addAction(QStringLiteral("上一页"));
  QAction* next = bar->addAction(QStringLiteral("下一页"));
  QAction* zoomIn = bar->addAction(QStringLiteral("放大"));
  QAction* zoomOut = bar->addAction(QStringLiteral("缩小"));
  m_closeAction = bar->addAction(QStringLiteral("关闭"));
  m_preview = new CPagePreview(printable, &ApplicationPrinter());
  auto* scroll = new QScrollArea(this);
  scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll->setBackgroundRole(QPalette::Dark);
  scroll->setWidget(m_preview);
  connect(m_printAction, &QAction::triggered, this, [this] { OnPrint(); });
  connect(m_closeAction, &QAction::triggered, this, [this] { OnClosePreview(); });
  connect(previous, &QAction::triggered, m_preview, [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
  connect(next, &QAction::triggered, m_preview, [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
  connect(zoomIn, &QAction::triggered, m_preview, [this] { m_preview->zoomIn(); });
  connect(zoomOut, &QAction::triggered, m_preview, [this] { m_preview->zoomOut(); });
  // The page buttons follow the page shown.
  auto update = [this, previous, next] {
    previous->setEnabled(m_preview->currentPage() > 1);
    next->setEnabled(m_preview->currentPage() < m_preview->pageCount());
  };
  connect(m_preview, &CPagePreview::previewChanged, this, update);
  update();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar);
  layout->addWidget(scroll);
}

CPrintFrame::~CPrintFrame() {
  if (m_owner) platform::PostMessage(m_owner, m_closeMessage, 0, 0);
}

int CPrintFrame::PageCount() const { return m_preview->pageCount(); }

void CPrintFrame::OnPrint() {
  QPrinter& printer = ApplicationPrinter();
  ResetPrintRange(printer);  // the dialog offers every page first, whatever the last job chose
  const QPageLayout previewed = printer.pageLayout();
  DPrintPages pages{PageCount(), m_preview->currentPage()};
  if (!GetPrinterSource().ConfirmPrint(printer, this, pages)) return;  // cancelled: the preview stays
  // Another paper chosen in the dialog: the pages are laid out for it, the preview's too, so the
  // job's page numbers and rows are those of its paper.
  if (!printer.pageLayout().isEquivalentTo(previewed)) m_preview->relayout();
  const QPageRanges chosen = ChosenPages(printer, pages.currentPage);
  const int count = m_printable ? PrintablePageCount(*m_printable, printer) : 1;
  if (const QString refusal = PageChoiceRefusal(chosen, pages.pageSet, count); !refusal.isEmpty()) {
    ResetPrintRange(printer);
    platform::Prompt::Message(refusal, platform::Prompt::kWarning, platform::Prompt::kOk, QStringLiteral("打印"));
    return;  // nothing printed: the preview stays for another choice
  }
  // A job goes to the spooler (a queue) or into a file; either way a job that did not go out is told
  // and the preview stays, so the user can print again once the printer is put right.
  const bool spooled = printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty();
  const QString target = printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName();
  QString failure = spooled ? SpoolerRefusal(printer.printerName()) : QString();
  if (failure.isEmpty() && m_printable) {
    if (RenderPrintable(*m_printable, printer, 1, chosen, pages.pageSet) == 0) {
      failure = QStringLiteral("无法开始打印作业");
    } else if (spooled) {
      failure = SpoolerJobFailure();
    }
    if (failure.isEmpty() && (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)) {
      failure = QStringLiteral("打印作业出错");
    }
  }
  ResetPrintRange(printer);
  if (!failure.isEmpty()) {
    platform::Prompt::Message(PrintFailureText(target, failure), platform::Prompt::kError, platform::Prompt::kOk,
                              QStringLiteral("打印"));
    return;  // the preview stays
  }
  close();
}

void CPrintFrame::OnClosePreview() { close(); }
