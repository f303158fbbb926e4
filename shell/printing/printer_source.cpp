#include "shell/printing/printer_source.h"

#include "platform/profile.h"
#include "shell/printing/system_print_dialog.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The options the CUPS print engine hands to the spooler: name and value in turn.
const QPrintEngine::PrintEnginePropertyKey kSpoolerOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

}  // namespace

void OfferEveryPage(QPrinter& printer, int pageCount) {
  // The dialog's range fields open on the printer's from and to: 1 to the page count.
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(1, std::max(1, pageCount));
}

QString PageChoiceRefusal(const QPageRanges& pages, EPageSet set, int pageCount) {
  if (!pages.isEmpty() && pages.lastPage() > pageCount) {
    return QStringLiteral("所选页码超出范围: 文档共 %1 页, 请选择第 1 页到第 %1 页之间的页码!").arg(pageCount);
  }
  const int first = pages.isEmpty() ? 1 : pages.firstPage();
  const int last = pages.isEmpty() ? pageCount : pages.lastPage();
  for (int p = first; p <= last; ++p) {
    if ((pages.isEmpty() || pages.contains(p)) && InPageSet(p, set)) return QString();
  }
  return set == EPageSet::kEven ? QStringLiteral("所选页码中没有偶数页!") : QStringLiteral("所选页码中没有奇数页!");
}

void DropSpoolerPageChoice(QPrinter& printer) {
  QPrintEngine* engine = printer.printEngine();
  if (!engine) return;
  const QStringList options = engine->property(kSpoolerOptions).toStringList();
  QStringList kept;
  for (qsizetype i = 0; i + 1 < options.size(); i += 2) {
    if (options[i] == QLatin1String("page-ranges") || options[i] == QLatin1String("page-set")) continue;
    kept << options[i] << options[i + 1];
  }
  if (kept.size() != options.size()) engine->setProperty(kSpoolerOptions, kept);
}

namespace {

class SystemPrinterSource : public IPrinterSource {
 public:
  QStringList PrinterNames() override { return QPrinterInfo::availablePrinterNames(); }
  bool SelectPrinter(const QString& name, QPrinter& printer) override {
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull()) return false;
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(name);
    return printer.isValid() && printer.printerName() == name;
  }
  bool ConfirmPrint(QPrinter& printer, QWidget* parent, DPrintPages& pages) override {
    return RunSystemPrintDialog(printer, parent, pages.pageCount, pages.pageSet);
  }
};

IPrinterSource* g_source = nullptr;

}  // namespace

void SetPrinterSource(IPrinterSource* source) { g_source = source; }

IPrinterSource& GetPrinterSource() {
  static SystemPrinterSource system;
  return g_source ? *g_source : system;
}

QPageRanges ChosenPages(const QPrinter& printer, int currentPage) {
  switch (printer.printRange()) {
    case QPrinter::PageRange:
      return printer.pageRanges();
    case QPrinter::CurrentPage: {
      QPageRanges current;
      current.addPage(std::max(1, currentPage));
      return current;
    }
    case QPrinter::AllPages:
    case QPrinter::Selection:
      break;
  }
  return {};
}

void ResetPrintRange(QPrinter& printer) {
  printer.setPrintRange(QPrinter::AllPages);
  printer.setPageRanges(QPageRanges());
}

QPrinter& ApplicationPrinter() {
  static std::unique_ptr<QPrinter> printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *printer;
}

int EnumPrinterNames(QStringList& names) {
  const QStringList found = GetPrinterSource().PrinterNames();
  names << found;
  return static_cast<int>(found.size());
}

bool SelectDefaultPrinter(QString* chosen) {
  QStringList names;
  if (EnumPrinterNames(names) == 0) return false;
  const QString saved =
      platform::Profile::App().GetString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"));
  IPrinterSource& source = GetPrinterSource();
  QString name = saved;
  if (!names.contains(saved) || !source.SelectPrinter(saved, ApplicationPrinter())) {
    name = names.first();
    if (!source.SelectPrinter(name, ApplicationPrinter())) return false;
  }
  ApplyPageSetup(ApplicationPrinter(), name);
  if (chosen) *chosen = name;
  return true;
}

namespace {

const QString kPrintSection = QStringLiteral("PrintSet");

// The set-up of one printer as the profile keeps it.
struct DRememberedSetup {
  std::optional<QPageSize> size;     // none when the key names no known size
  std::optional<QMarginsF> margins;  // none when missing or not four numbers of at least 0
  std::optional<QPageLayout::Orientation> orientation;
};

// A printer's name as one level of a profile key: '/' would open another level.
QString PrinterKey(const QString& name, const char* key) {
  QString level = name;
  level.replace(QLatin1Char('%'), QStringLiteral("%25")).replace(QLatin1Char('/'), QStringLiteral("%2F"));
  return QStringLiteral("PageSetup/%1/%2").arg(level, QString::fromLatin1(key));
}

std::optional<QPageSize> KnownPageSize(const QString& key) {
  for (int id = 0; !key.isEmpty() && id <= int(QPageSize::LastPageSize); ++id) {
    const QPageSize known(static_cast<QPageSize::PageSizeId>(id));
    if (known.key() == key) return known;
  }
  return std::nullopt;
}

std::optional<QMarginsF> ParseMargins(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return std::nullopt;
  double mm[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    mm[i] = parts[i].toDouble(&ok);
    if (!ok || mm[i] < 0) return std::nullopt;
  }
  return QMarginsF(mm[0], mm[1], mm[2], mm[3]);
}

// The set-up remembered for the printer named `name`; none when it has none. A profile of an
// earlier version kept one set-up only, with the name of its printer ("PageSetupPrinter"): it
// still counts for that printer until the printer gets a set-up of its own.
std::optional<DRememberedSetup> RememberedSetup(const QString& name) {
  platform::Profile& profile = platform::Profile::App();
  if (name.isEmpty()) return std::nullopt;
  DRememberedSetup setup;
  if (profile.Contains(kPrintSection, PrinterKey(name, "PageSize"))) {
    setup.size = KnownPageSize(profile.GetString(kPrintSection, PrinterKey(name, "PageSize")));
    setup.margins = ParseMargins(profile.GetString(kPrintSection, PrinterKey(name, "PageMargins")));
    const int landscape = profile.GetInt(kPrintSection, PrinterKey(name, "Landscape"), -1);
    if (landscape == 0 || landscape == 1) setup.orientation = landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    return setup;
  }
  if (profile.GetString(kPrintSection, QStringLiteral("PageSetupPrinter")) != name) return std::nullopt;
  setup.size = KnownPageSize(profile.GetString(kPrintSection, QStringLiteral("PageSize")));
  setup.margins = ParseMargins(profile.GetString(kPrintSection, QStringLiteral("PageMargins")));
  return setup;
}

// The orientation the print-title dialog chose last: landscape only when its button was checked.
QPageLayout::Orientation LastChosenOrientation() {
  platform::Profile& profile = platform::Profile::App();
  return profile.GetInt(kPrintSection, QStringLiteral("HorizontalDirection"), 0) != 0 ? QPageLayout::Landscape
                                                                                       : QPageLayout::Portrait;
}

// The margins the printer named `name` has on its own on A4 in `orientation` (a fresh printer
// pointed at it), in millimetres.
QMarginsF PrinterOwnMargins(const QString& name, QPageLayout::Orientation orientation) {
  QPrinter fresh(QPrinter::HighResolution);
  GetPrinterSource().SelectPrinter(name, fresh);
  fresh.setPageOrientation(orientation);
  fresh.setPageSize(QPageSize(QPageSize::A4));
  return fresh.pageLayout().margins(QPageLayout::Millimeter);
}

}  // namespace

void ApplyPageSetup(QPrinter& printer, const QString& name, int orientation) {
  const std::optional<DRememberedSetup> setup = RememberedSetup(name);
  QPageLayout::Orientation o = LastChosenOrientation();
  if (setup && setup->orientation) o = *setup->orientation;
  if (orientation == 1) o = QPageLayout::Portrait;
  if (orientation == 2) o = QPageLayout::Landscape;
  std::optional<QMarginsF> margins;
  if (setup) {
    margins = setup->margins;
  } else if (!name.isEmpty()) {
    margins = PrinterOwnMargins(name, o);
  }
  printer.setPageSize(setup && setup->size ? *setup->size : QPageSize(QPageSize::A4));
  printer.setPageOrientation(o);
  // The margins after the orientation: the paper's limits on them depend on it.
  if (margins && !printer.setPageMargins(*margins, QPageLayout::Millimeter)) {
    // Below the printer's least margins on this paper (a set-up kept for another driver of the
    // queue): the least where they are below, never the margins the printer had before.
    const QPageLayout now = printer.pageLayout();
    const QMarginsF least =
        QPageLayout(now.pageSize(), o, now.minimumMargins(), now.units()).margins(QPageLayout::Millimeter);
    printer.setPageMargins(QMarginsF(std::max(margins->left(), least.left()), std::max(margins->top(), least.top()),
                                     std::max(margins->right(), least.right()), std::max(margins->bottom(), least.bottom())),
                           QPageLayout::Millimeter);
  }
}

bool SetPrinterOrientation(int kind, const QString& name) {
  if (kind != 1 && kind != 2) return false;
  ApplyPageSetup(ApplicationPrinter(), name, kind);
  return ApplicationPrinter().pageLayout().orientation() == (kind == 1 ? QPageLayout::Portrait : QPageLayout::Landscape);
}

bool SavePageSetup(const QPrinter& printer, const QString& name) {
  if (name.isEmpty()) return false;
  platform::Profile& profile = platform::Profile::App();
  const QPageLayout layout = printer.pageLayout();
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  const QString marginText = QStringLiteral("%1,%2,%3,%4")
                                 .arg(margins.left(), 0, 'f', 2)
                                 .arg(margins.top(), 0, 'f', 2)
                                 .arg(margins.right(), 0, 'f', 2)
                                 .arg(margins.bottom(), 0, 'f', 2);
  const bool portrait = layout.orientation() == QPageLayout::Portrait;
  return profile.WriteString(kPrintSection, PrinterKey(name, "PageSize"), layout.pageSize().key()) &&
         profile.WriteString(kPrintSection, PrinterKey(name, "PageMargins"), marginText) &&
         profile.WriteInt(kPrintSection, PrinterKey(name, "Landscape"), portrait ? 0 : 1);
}

QPageLayout PageSetupLayout(const QString& name, QPageLayout::Orientation orientation) {
  QPrinter scratch(QPrinter::HighResolution);
  GetPrinterSource().SelectPrinter(name, scratch);
  ApplyPageSetup(scratch, name, orientation == QPageLayout::Landscape ? 2 : 1);
  return scratch.pageLayout();
}

QString PageSetupKey(const QString& name, const char* key) { return PrinterKey(name, key); }
