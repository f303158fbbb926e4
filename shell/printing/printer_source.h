#pragma once
// The application's printer and where printers come from. The program's printer source lists the
// system's printers (CUPS through Qt); tests install one that prints into PDF files. Choosing a
// printer never changes the system's default printer: the choice becomes the application's printer
// and is remembered in profile section "PrintSet".

#include "shell/printing/kel_printer.h"

#include <QPageLayout>
#include <QPageRanges>
#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

// What the print dialog offers: pages 1 to `pageCount`, and as "当前页" the page the preview shows;
// and the "页面组" the user chose in it.
struct DPrintPages {
  int pageCount = 1;
  int currentPage = 1;
  EPageSet pageSet = EPageSet::kAll;
};

class IPrinterSource {
 public:
  virtual ~IPrinterSource() = default;
  // Names of every local and connected printer.
  virtual QStringList PrinterNames() = 0;
  // Points `printer` at the named printer; false when it cannot be selected.
  virtual bool SelectPrinter(const QString& name, QPrinter& printer) = 0;
  // Asked before a job leaves the preview (the system source shows the print dialog, which leaves
  // the pages chosen in the printer's range and the page set in `pages`); false cancels. The
  // printer leaves it on the paper it goes to print on.
  virtual bool ConfirmPrint(QPrinter& printer, QWidget* parent, DPrintPages& pages) = 0;
};

// The pages the printer's range chooses once the print dialog was answered: every page (empty),
// the pages typed ("页数" from .. to), or `currentPage` for "当前页". A selection is never offered
// (a printable has none), so it prints every page.
QPageRanges ChosenPages(const QPrinter& printer, int currentPage);
// Back to every page, as each job starts.
void ResetPrintRange(QPrinter& printer);
// Every page chosen, and pages 1 to `pageCount` as the range the print dialog's fields open on
// (Qt's dialog takes them from the printer).
void OfferEveryPage(QPrinter& printer, int pageCount);
// Why the pages chosen cannot print on a document of `pageCount` pages, for a box; empty when they
// can: a page past the last, or a page set that leaves none of them.
QString PageChoiceRefusal(const QPageRanges& pages, EPageSet set, int pageCount);
// The pages a job prints are the ones the program draws (ChosenPages, the page set): the page
// ranges and the page set Qt's dialog also hands to the CUPS spooler are dropped, or the spooler
// would pick them again out of the pages drawn ("2-3" would print the job's page 2 only, odd pages
// of "2-3" the job's even page and a blank sheet, and a later job would inherit them).
void DropSpoolerPageChoice(QPrinter& printer);

// The installed source (not owned); null restores the system's.
void SetPrinterSource(IPrinterSource* source);
IPrinterSource& GetPrinterSource();

// The application's printer, created on first use.
QPrinter& ApplicationPrinter();
// Appends every printer name; answers how many there are.
int EnumPrinterNames(QStringList& names);
// Makes the printer named in "PrintSet"/"DefaultPrinter" (else the first printer) the
// application's printer, on the paper of its page set-up (ApplyPageSetup); false when there is no
// printer. `chosen` receives the printer's name.
bool SelectDefaultPrinter(QString* chosen = nullptr);
// Kind 1 portrait or 2 landscape on the application's printer, on the paper of the page set-up of
// the printer named `name` (ApplyPageSetup); false for another kind.
bool SetPrinterOrientation(int kind, const QString& name = QString());

// Page set-ups ("打印设置"), one per printer, kept in section "PrintSet" under the printer's name:
// "PageSetup/<printer>/PageSize" (the page size's key, e.g. "A4"), ".../PageMargins"
// (left,top,right,bottom in millimetres) and ".../Landscape" (0 or 1). A set-up never passes to
// another printer, its orientation neither: the orientation keys "VerticalDirection" and
// "HorizontalDirection" are the print-title dialog's own choice.
// Saves the set-up of `printer`, the printer named `name`; false when the profile cannot be written.
bool SavePageSetup(const QPrinter& printer, const QString& name);
// Puts `printer`, the printer named `name`, on the paper of the set-up remembered for it; a
// printer without one gets A4 with that printer's own margins. `orientation` 1 (portrait) or 2
// (landscape) wins over the set-up's; 0 keeps the set-up's, else the one the print-title dialog
// chose last. An empty name (a printer that could not be selected) gets A4 and keeps its margins.
void ApplyPageSetup(QPrinter& printer, const QString& name, int orientation = 0);
// The layout a printer named `name` prints on by its set-up (ApplyPageSetup) in `orientation`.
QPageLayout PageSetupLayout(const QString& name, QPageLayout::Orientation orientation);
// The profile key (in "PrintSet") of `key` of the set-up of the printer named `name`.
QString PageSetupKey(const QString& name, const char* key);
