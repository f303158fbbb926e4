#include "shell/printing/printer_source.h"

#include "platform/profile.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <memory>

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
  bool ConfirmPrint(QPrinter& printer, QWidget* parent) override {
    QPrintDialog dialog(&printer, parent);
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

bool SetPrinterOrientation(int kind) {
  QPrinter& printer = ApplicationPrinter();
  printer.setPageSize(QPageSize(QPageSize::A4));
  if (kind == 1) return printer.setPageOrientation(QPageLayout::Portrait);
  if (kind == 2) return printer.setPageOrientation(QPageLayout::Landscape);
  return false;
}

namespace {
const QString kPrintSection = QStringLiteral("PrintSet");
}  // namespace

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
  platform::Profile& profile = platform::Profile::App();
  if (name.isEmpty() || profile.GetString(kPrintSection, QStringLiteral("PageSetupPrinter")) != name) return;
  const QString key = profile.GetString(kPrintSection, QStringLiteral("PageSize"));
  for (int id = 0; id <= int(QPageSize::LastPageSize); ++id) {
    const QPageSize size(static_cast<QPageSize::PageSizeId>(id));
    if (!key.isEmpty() && size.key() == key) {
      printer.setPageSize(size);
      break;
    }
  }
  if (profile.GetInt(kPrintSection, QStringLiteral("HorizontalDirection"), 0) != 0) {
    printer.setPageOrientation(QPageLayout::Landscape);
  } else if (profile.GetInt(kPrintSection, QStringLiteral("VerticalDirection"), 1) != 0) {
    printer.setPageOrientation(QPageLayout::Portrait);
  }
  const QStringList parts = profile.GetString(kPrintSection, QStringLiteral("PageMargins")).split(QLatin1Char(','));
  if (parts.size() == 4) {
    double mm[4];
    for (int i = 0; i < 4; ++i) {
      bool ok = false;
      mm[i] = parts[i].toDouble(&ok);
      if (!ok || mm[i] < 0) return;
    }
    printer.setPageMargins(QMarginsF(mm[0], mm[1], mm[2], mm[3]), QPageLayout::Millimeter);
  }
}
