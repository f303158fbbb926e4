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

bool SelectDefaultPrinter() {
  QStringList names;
  if (EnumPrinterNames(names) == 0) return false;
  const QString saved =
      platform::Profile::App().GetString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"));
  IPrinterSource& source = GetPrinterSource();
  if (names.contains(saved) && source.SelectPrinter(saved, ApplicationPrinter())) return true;
  return source.SelectPrinter(names.first(), ApplicationPrinter());
}

bool SetPrinterOrientation(int kind) {
  QPrinter& printer = ApplicationPrinter();
  printer.setPageSize(QPageSize(QPageSize::A4));
  if (kind == 1) return printer.setPageOrientation(QPageLayout::Portrait);
  if (kind == 2) return printer.setPageOrientation(QPageLayout::Landscape);
  return false;
}
