#pragma once
// "打印设置": Qt's page set-up dialog on the application's printer, opened on the set-up the
// previews and jobs use, and checked against what the printer can take before it is kept.
// - Qt's dialog on a queue with a driver opens on the queue's own default paper (often Letter) with
//   no margins, whatever paper the printer has. This one shows the printer's set-up (paper,
//   orientation, margins), as the print dialog's Properties do.
// - Qt's dialog does not know a queue's least margins: the printer refuses a layout below them, and
//   the choice was lost without a word. Here margins below the printer's least on the paper chosen
//   are moved to the least and the user is told, the dialog staying open on them to be confirmed;
//   a layout the printer still refuses is told and not kept.

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QString>

#include <optional>

class QPrinter;
class QWidget;

// Puts the page set-up fields of `dialog` (Qt's page set-up dialog, or the Properties of its print
// dialog) on `setup`: paper, orientation and margins. A paper the fields do not offer is left as
// the fields show it.
void ShowPageLayoutIn(QWidget* dialog, const QPageLayout& setup);
// The layout the page set-up fields of `dialog` hold; none when it has no such fields.
std::optional<QPageLayout> PageLayoutIn(const QWidget* dialog);
// The least margins, in points, the printer named `name` prints `size` with in `orientation`.
QMarginsF LeastMargins(const QString& name, const QPageSize& size, QPageLayout::Orientation orientation);

class CPageSetupDialog : public QPageSetupDialog {
 public:
  // Opens on the layout `printer` has (the set-up of the printer named `name`).
  CPageSetupDialog(QPrinter* printer, const QString& name, QWidget* parent);

  // After an accepted exec: the layout chosen, its margins at least the printer's least.
  QPageLayout Chosen() const { return m_chosen; }
  // The printer's least margins, in points, on the paper chosen.
  QMarginsF Least() const { return m_least; }

  void accept() override;

 private:
  QString m_name;
  QPageLayout m_chosen;
  QMarginsF m_least;
};

// Shows "打印设置 - <name>" on `printer`, the printer named `name` on its set-up; accepted, the
// choice is put on the printer and saved as that printer's set-up. A choice the printer refuses or a
// set-up that cannot be saved is told in a box. Answers whether a set-up was saved.
bool RunPageSetup(QPrinter& printer, const QString& name, QWidget* parent);
