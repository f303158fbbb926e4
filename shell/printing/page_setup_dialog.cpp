#include "shell/printing/page_setup_dialog.h"

#include "platform/prompt.h"
#include "shell/printing/printer_source.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPageSize>
#include <QPrinter>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

using platform::Prompt;

namespace {

// A margin field shows two decimals of its unit and Qt rounds margins to whole points: a margin that
// shows the least may lie up to this far below it, and is taken as the least.
constexpr double kFieldRoundingPoints = 1.0;

const char* const kMarginFields[] = {"leftMargin", "topMargin", "rightMargin", "bottomMargin"};

// The page size among the combo box's entries that is `size`: the same size id first, else one of
// the same dimensions; -1 when the printer offers none.
int PageSizeEntry(const QComboBox& combo, const QPageSize& size) {
  int equivalent = -1;
  for (int i = 0; i < combo.count(); ++i) {
    const QVariant data = combo.itemData(i);
    if (!data.canConvert<QPageSize>()) continue;
    const QPageSize entry = data.value<QPageSize>();
    if (!entry.isValid()) continue;
    if (entry.id() == size.id() && size.id() != QPageSize::Custom) return i;
    if (equivalent < 0 && entry.isEquivalentTo(size)) equivalent = i;
  }
  return equivalent;
}

std::optional<QPageLayout::Unit> FieldUnit(const QWidget* dialog) {
  auto* units = dialog->findChild<QComboBox*>(QStringLiteral("unitCombo"));
  if (!units || !units->currentData().canConvert<QPageLayout::Unit>()) return std::nullopt;
  return units->currentData().value<QPageLayout::Unit>();
}

}  // namespace

void ShowPageLayoutIn(QWidget* dialog, const QPageLayout& setup) {
  auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
  if (!sizes) return;
  const int entry = PageSizeEntry(*sizes, setup.pageSize());
  if (entry >= 0) sizes->setCurrentIndex(entry);
  const bool landscape = setup.orientation() == QPageLayout::Landscape;
  auto* orientation = dialog->findChild<QRadioButton*>(landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
  if (orientation && !orientation->isChecked()) orientation->click();
  // The margins last: a page size chosen puts the queue's least margins in their fields. The
  // fields count in the unit the dialog shows.
  const std::optional<QPageLayout::Unit> unit = FieldUnit(dialog);
  if (!unit) return;
  const QMarginsF margins = setup.margins(*unit);
  const double values[] = {margins.left(), margins.top(), margins.right(), margins.bottom()};
  for (int i = 0; i < 4; ++i) {
    if (auto* box = dialog->findChild<QDoubleSpinBox*>(QString::fromLatin1(kMarginFields[i]))) box->setValue(values[i]);
  }
}

std::optional<QPageLayout> PageLayoutIn(const QWidget* dialog) {
  auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
  const std::optional<QPageLayout::Unit> unit = FieldUnit(dialog);
  if (!sizes || !unit) return std::nullopt;
  auto* landscape = dialog->findChild<QRadioButton*>(QStringLiteral("landscape"));
  const QPageLayout::Orientation orientation =
      landscape && landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
  QPageSize size;
  if (sizes->currentData().canConvert<QPageSize>()) {
    size = sizes->currentData().value<QPageSize>();
  } else {
    // "Custom": the width and height fields, in the orientation shown.
    auto* width = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("pageWidth"));
    auto* height = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("pageHeight"));
    if (!width || !height) return std::nullopt;
    QSizeF sheet(width->value(), height->value());
    if (orientation == QPageLayout::Landscape) sheet.transpose();
    size = QPageSize(sheet, QPageSize::Unit(*unit));
  }
  if (!size.isValid()) return std::nullopt;
  double values[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto* box = dialog->findChild<QDoubleSpinBox*>(QString::fromLatin1(kMarginFields[i]));
    if (!box) return std::nullopt;
    values[i] = box->value();
  }
  return QPageLayout(size, orientation, QMarginsF(values[0], values[1], values[2], values[3]), *unit);
}

QMarginsF LeastMargins(const QString& name, const QPageSize& size, QPageLayout::Orientation orientation) {
  QPrinter scratch(QPrinter::HighResolution);
  GetPrinterSource().SelectPrinter(name, scratch);
  scratch.setPageOrientation(orientation);
  scratch.setPageSize(size);
  const QPageLayout layout = scratch.pageLayout();
  // The least margins in points, whatever unit the printer's layout counts in.
  return QPageLayout(layout.pageSize(), orientation, layout.minimumMargins(), layout.units()).margins(QPageLayout::Point);
}

CPageSetupDialog::CPageSetupDialog(QPrinter* printer, const QString& name, QWidget* parent)
    : QPageSetupDialog(printer, parent), m_name(name), m_chosen(printer->pageLayout()) {
  // The set-up title names the printer: the set-up belongs to it alone.
  setWindowTitle(QStringLiteral("打印设置 - %1").arg(name));
  ShowPageLayoutIn(this, printer->pageLayout());
}

void CPageSetupDialog::accept() {
  const std::optional<QPageLayout> chosen = PageLayoutIn(this);
  if (!chosen) {
    m_chosen = printer()->pageLayout();
    QPageSetupDialog::accept();
    return;
  }
  const QMarginsF least = LeastMargins(m_name, chosen->pageSize(), chosen->orientation());
  const QMarginsF asked = chosen->margins(QPageLayout::Point);
  // Margins are kept in the unit of the fields (what the user typed); a side below the least gets
  // the least, in that unit rounded up so that it is not below it.
  const QMarginsF inUnit = chosen->margins();
  const QMarginsF leastInUnit = QPageLayout(chosen->pageSize(), chosen->orientation(), least).margins(chosen->units());
  bool moved = false;
  auto side = [&moved](double asked, double minimum, double value, double minimumInUnit) {
    if (asked >= minimum) return value;
    if (minimum - asked > kFieldRoundingPoints) moved = true;
    return std::max(value, std::ceil(minimumInUnit * 100 - 1e-6) / 100);
  };
  const QMarginsF kept(side(asked.left(), least.left(), inUnit.left(), leastInUnit.left()),
                       side(asked.top(), least.top(), inUnit.top(), leastInUnit.top()),
                       side(asked.right(), least.right(), inUnit.right(), leastInUnit.right()),
                       side(asked.bottom(), least.bottom(), inUnit.bottom(), leastInUnit.bottom()));
  m_chosen = QPageLayout(chosen->pageSize(), chosen->orientation(), kept, chosen->units());
  m_least = least;
  if (moved) {
    ShowPageLayoutIn(this, m_chosen);
    const QMarginsF mm = QPageLayout(chosen->pageSize(), chosen->orientation(), least).margins(QPageLayout::Millimeter);
    Prompt::Message(QStringLiteral("打印机 %1 在%2纸上的页边距不能小于: 左 %3, 上 %4, 右 %5, 下 %6 毫米。"
                                   "小于它的页边距已改为最小页边距, 请确认后按\"确定\"。")
                        .arg(m_name, chosen->pageSize().name())
                        .arg(mm.left(), 0, 'f', 2)
                        .arg(mm.top(), 0, 'f', 2)
                        .arg(mm.right(), 0, 'f', 2)
                        .arg(mm.bottom(), 0, 'f', 2),
                    Prompt::kWarning, Prompt::kOk, QStringLiteral("打印设置"));
    return;  // open on the least margins, to be confirmed
  }
  QPageSetupDialog::accept();
}

bool RunPageSetup(QPrinter& printer, const QString& name, QWidget* parent) {
  const QPageLayout before = printer.pageLayout();
  CPageSetupDialog dialog(&printer, name, parent);
  if (dialog.exec() != QDialog::Accepted) {
    printer.setPageLayout(before);
    return false;
  }
  // Qt's dialog has put its own layout on the printer, which the printer may have refused: the
  // layout chosen is put on it here, and it is kept only when the printer took it.
  QPageLayout chosen = dialog.Chosen();
  bool taken = printer.setPageLayout(chosen);
  if (!taken) {
    // Margins are compared in whole points: a least margin of a fraction of a point is only met
    // by a layout counted in points.
    const QMarginsF asked = chosen.margins(QPageLayout::Point);
    const QMarginsF least = dialog.Least();
    chosen = QPageLayout(chosen.pageSize(), chosen.orientation(),
                         QMarginsF(std::max(asked.left(), least.left()), std::max(asked.top(), least.top()),
                                   std::max(asked.right(), least.right()), std::max(asked.bottom(), least.bottom())),
                         QPageLayout::Point);
    taken = printer.setPageLayout(chosen);
  }
  if (!taken) {
    printer.setPageLayout(before);
    Prompt::Message(QStringLiteral("打印机 %1 不能按所选的纸张 (%2) 和页边距打印, 打印设置未保存!")
                        .arg(name, chosen.pageSize().name()),
                    Prompt::kError, Prompt::kOk, QStringLiteral("打印设置"));
    return false;
  }
  if (!SavePageSetup(printer, name)) {
    Prompt::Message(QStringLiteral("保存打印设置失败!"), Prompt::kError);
    return false;
  }
  return true;
}
