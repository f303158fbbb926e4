#include "shell/printing/printer_source.h"

#include "platform/profile.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <memory>
#include <optional>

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
  bool ConfirmPrint(QPrinter& printer, QWidget* parent, const DPrintPages& pages) override {
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, std::max(1, pages.pageCount));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    return dialog.exec() == QDialog::Accepted;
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
  ApplyRememberedPageSetup(ApplicationPrinter(), name);
  if (chosen) *chosen = name;
  return true;
}

namespace {

const QString kPrintSection = QStringLiteral("PrintSet");

// The paper of the set-up remembered for the printer named `name`: false when there is none (no
// set-up, or one made on another printer). `size` stays as it is when the remembered key names no
// known size, `margins` when the remembered margins are missing or not four numbers of at least 0.
bool RememberedPaper(const QString& name, std::optional<QPageSize>& size, std::optional<QMarginsF>& margins) {
  platform::Profile& profile = platform::Profile::App();
  if (name.isEmpty() || profile.GetString(kPrintSection, QStringLiteral("PageSetupPrinter")) != name) return false;
  const QString key = profile.GetString(kPrintSection, QStringLiteral("PageSize"));
  for (int id = 0; !key.isEmpty() && id <= int(QPageSize::LastPageSize); ++id) {
    const QPageSize known(static_cast<QPageSize::PageSizeId>(id));
    if (known.key() == key) {
      size = known;
      break;
    }
  }
  const QStringList parts = profile.GetString(kPrintSection, QStringLiteral("PageMargins")).split(QLatin1Char(','));
  if (parts.size() == 4) {
    double mm[4];
    for (int i = 0; i < 4; ++i) {
      bool ok = false;
      mm[i] = parts[i].toDouble(&ok);
      if (!ok || mm[i] < 0) return true;
    }
    margins = QMarginsF(mm[0], mm[1], mm[2], mm[3]);
  }
  return true;
}

}  // namespace

bool SetPrinterOrientation(int kind, const QString& name) {
  QPrinter& printer = ApplicationPrinter();
  std::optional<QPageSize> size;
  std::optional<QMarginsF> margins;
  RememberedPaper(name, size, margins);
  printer.setPageSize(size.value_or(QPageSize(QPageSize::A4)));
  bool done = false;
  if (kind == 1) done = printer.setPageOrientation(QPageLayout::Portrait);
  if (kind == 2) done = printer.setPageOrientation(QPageLayout::Landscape);
  // The margins after the orientation: the paper's limits on them depend on it.
  if (margins) printer.setPageMargins(*margins, QPageLayout::Millimeter);
  return done;
}

bool SavePageSetup(const QPrinter& printer, const QString& name) {
  platform::Profile& profile = platform::Profile::App();
  const QPageLayout layout = printer.pageLayout();
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  const QString marginText = QStringLiteral("%1,%2,%3,%4")
                                 .arg(margins.left(), 0, 'f', 1)
                                 .arg(margins.top(), 0, 'f', 1)
                                 .arg(margins.right(), 0, 'f', 1)
                                 .arg(margins.bottom(), 0, 'f', 1);
  const bool portrait = layout.orientation() == QPageLayout::Portrait;
  return profile.WriteString(kPrintSection, QStringLiteral("PageSetupPrinter"), name) &&
         profile.WriteString(kPrintSection, QStringLiteral("PageSize"), layout.pageSize().key()) &&
         profile.WriteString(kPrintSection, QStringLiteral("PageMargins"), marginText) &&
         profile.WriteInt(kPrintSection, QStringLiteral("VerticalDirection"), portrait ? 1 : 0) &&
         profile.WriteInt(kPrintSection, QStringLiteral("HorizontalDirection"), portrait ? 0 : 1);
}

void ApplyRememberedPageSetup(QPrinter& printer, const QString& name) {
  std::optional<QPageSize> size;
  std::optional<QMarginsF> margins;
  if (!RememberedPaper(name, size, margins)) return;
  platform::Profile& profile = platform::Profile::App();
  if (size) printer.setPageSize(*size);
  if (profile.GetInt(kPrintSection, QStringLiteral("HorizontalDirection"), 0) != 0) {
    printer.setPageOrientation(QPageLayout::Landscape);
  } else if (profile.GetInt(kPrintSection, QStringLiteral("VerticalDirection"), 1) != 0) {
    printer.setPageOrientation(QPageLayout::Portrait);
  }
  if (margins) printer.setPageMargins(*margins, QPageLayout::Millimeter);
}
