#include "shell/printing/system_print_dialog.h"

#include "shell/printing/page_setup_dialog.h"
#include "shell/printing/printer_source.h"

#include <QChildEvent>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QRadioButton>

#include <algorithm>

CSystemPrintDialog::CSystemPrintDialog(QPrinter* printer, int pageCount, QWidget* parent)
    : QPrintDialog(printer, parent), m_printerName(printer->printerName()), m_setup(printer->pageLayout()) {
  setMinMax(1, std::max(1, pageCount));
  setOption(QAbstractPrintDialog::PrintPageRange, true);
  setOption(QAbstractPrintDialog::PrintCurrentPage, true);
  setOption(QAbstractPrintDialog::PrintSelection, false);
  // The Properties dialog is made when it is first asked for (or when the dialog is accepted),
  // as a child of this one.
  installEventFilter(this);
  for (QDialog* child : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) child->installEventFilter(this);
}

bool CSystemPrintDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && event->type() == QEvent::ChildAdded) {
    // Not constructed yet: watched until it shows.
    static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
  } else if (watched != this && event->type() == QEvent::Show) {
    if (auto* properties = qobject_cast<QDialog*>(watched)) ShowSetupIn(properties);
  }
  return QPrintDialog::eventFilter(watched, event);
}

void CSystemPrintDialog::ShowSetupIn(QDialog* properties) {
  auto* sizes = properties->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
  if (!sizes) return;
  if (m_properties != properties) {
    m_properties = properties;
    connect(properties, &QDialog::accepted, this, [this, properties] { m_acceptedProperties = properties; });
  }
  // Once accepted, the dialog shows what the user chose there.
  if (m_acceptedProperties == properties) return;
  const QString name = printer()->printerName();
  const QPageLayout setup =
      name == m_printerName || name.isEmpty() ? m_setup : PageSetupLayout(name, m_setup.orientation());
  ShowPageLayoutIn(properties, setup);
}

void CSystemPrintDialog::accept() {
  // Qt 6.4 checks the range the printer holds, not the line of "页数" ("1,3,5-7"): the line is
  // put into the printer first. A line that does not read as pages leaves the range empty and Qt
  // refuses it with its own message; one that does is what Qt then sets.
  auto* pages = findChild<QRadioButton*>(QStringLiteral("pagesRadioButton"));
  auto* line = findChild<QLineEdit*>(QStringLiteral("pagesLineEdit"));
  if (pages && line && pages->isChecked()) printer()->setPageRanges(QPageRanges::fromString(line->text()));
  // The page set as the user chose it: Qt hands the spooler its opposite when the range starts
  // on an even page, for the spooler counts the pages of the job.
  m_pageSet = EPageSet::kAll;
  if (auto* set = findChild<QComboBox*>(QStringLiteral("pageSetCombo")); set && set->isEnabled()) {
    if (set->currentIndex() == 1) m_pageSet = EPageSet::kOdd;
    if (set->currentIndex() == 2) m_pageSet = EPageSet::kEven;
  }
  QPrintDialog::accept();
}

bool RunSystemPrintDialog(QPrinter& printer, QWidget* parent, int pageCount, EPageSet& pageSet) {
  const QString name = printer.printerName();
  const QPageLayout setup = printer.pageLayout();
  OfferEveryPage(printer, pageCount);
  CSystemPrintDialog dialog(&printer, pageCount, parent);
  if (dialog.exec() != QDialog::Accepted) {
    // Choosing a printer in the dialog already pointed the printer at it.
    if (printer.printerName() != name) printer.setPrinterName(name);
    printer.setPageLayout(setup);
    return false;
  }
  DropSpoolerPageChoice(printer);
  pageSet = dialog.PageSet();
  if (!dialog.PaperChosen()) {
    const QString chosen = printer.printerName();
    if (printer.outputFormat() == QPrinter::NativeFormat && !chosen.isEmpty() && chosen != name) {
      ApplyPageSetup(printer, chosen, setup.orientation() == QPageLayout::Landscape ? 2 : 1);
    } else {
      printer.setPageLayout(setup);
    }
  }
  return true;
}
