#pragma once
// The application's printer and where printers come from. The program's printer source lists the
// system's printers (CUPS through Qt); tests install one that prints into PDF files. Choosing a
// printer never changes the system's default printer: the choice becomes the application's printer
// and is remembered in profile section "PrintSet".

#include <QPageRanges>
#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

// What the print dialog offers: pages 1 to `pageCount`, and as "当前页" the page the preview shows.
struct DPrintPages {
  int pageCount = 1;
  int currentPage = 1;
};

class IPrinterSource {
 public:
  virtual ~IPrinterSource() = default;
  // Names of every local and connected printer.
  virtual QStringList PrinterNames() = 0;
  // Points `printer` at the named printer; false when it cannot be selected.
  virtual bool SelectPrinter(const QString& name, QPrinter& printer) = 0;
  // Asked before a job leaves the preview (the system source shows the print dialog, which leaves
  // the pages chosen in the printer's range); false cancels.
  virtual bool ConfirmPrint(QPrinter& printer, QWidget* parent, const DPrintPages& pages) = 0;
};

// The pages the printer's range chooses once the print dialog was answered: every page (empty),
// the pages typed ("页数" from .. to), or `currentPage` for "当前页". A selection is never offered
// (a printable has none), so it prints every page.
QPageRanges ChosenPages(const QPrinter& printer, int currentPage);
// Back to every page, as each job starts.
void ResetPrintRange(QPrinter& printer);

// The installed source (not owned); null restores the system's.
void SetPrinterSource(IPrinterSource* source);
IPrinterSource& GetPrinterSource();

// The application's printer, created on first use.
QPrinter& ApplicationPrinter();
// Appends every printer name; answers how many there are.
int EnumPrinterNames(QStringList& names);
// Makes the printer named in "PrintSet"/"DefaultPrinter" (else the first printer) the
// application's printer, with the page set-up remembered for it; false when there is no printer.
// `chosen` receives the printer's name.
bool SelectDefaultPrinter(QString* chosen = nullptr);
// The paper of the page set-up remembered for the printer named `name` (its size and margins; A4
// and the printer's margins as they are when there is none), then kind 1 portrait or 2 landscape
// on the application's printer; false for another kind.
bool SetPrinterOrientation(int kind, const QString& name = QString());

// The page set-up of the application's printer ("打印设置"), kept in section "PrintSet" with the
// name of the printer it was made on ("PageSetupPrinter"): "PageSize" (the page size's key, e.g.
// "A4"), "PageMargins" (left,top,right,bottom in millimetres) and the orientation keys
// "VerticalDirection" and "HorizontalDirection" that the print-title dialog shares.
// Saves the set-up of `printer`, the printer named `name`; false when the profile cannot be written.
bool SavePageSetup(const QPrinter& printer, const QString& name);
// Gives `printer` the remembered set-up when the set-up was made on the printer named `name`.
void ApplyRememberedPageSetup(QPrinter& printer, const QString& name);
