#pragma once
// Qt's print dialog as the program shows it on the system's printers (CUPS), made to keep the
// page set-up the preview was laid out with:
// - Qt's dialog puts the queue's own default paper (its driver's, often Letter) into the printer
//   when it is accepted, whatever paper the printer had. The dialog here gives the job back the
//   paper, orientation and margins it had before (the printer's "打印设置", else A4), unless the
//   user accepted the dialog's Properties with another paper: that paper then stays, and the caller
//   lays the pages out again for it. Its Properties open on the set-up (paper, orientation,
//   margins), not on the queue's defaults.
// - A printer chosen in the dialog prints on its own set-up.
// - "页数" typed in the dialog's line and "页面组" (odd or even pages) are read from the dialog and
//   kept from the spooler: the program draws the pages chosen, numbered as in the preview.

#include "shell/printing/kel_printer.h"

#include <QPageLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QString>

class QDialog;

class CSystemPrintDialog : public QPrintDialog {
 public:
  // Offers pages 1 to `pageCount` and "当前页"; the printer's present layout is the set-up.
  CSystemPrintDialog(QPrinter* printer, int pageCount, QWidget* parent);

  // After an accepted exec: the page set chosen.
  EPageSet PageSet() const { return m_pageSet; }
  // Whether the user accepted the Properties (page size, orientation, margins) of the printer the job
  // goes to.
  bool PaperChosen() const { return m_acceptedProperties && m_acceptedProperties == m_properties; }

  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Puts the Properties of the printer chosen now on that printer's set-up.
  void ShowSetupIn(QDialog* properties);

  QString m_printerName;   // the printer before the dialog
  QPageLayout m_setup;     // its layout before the dialog
  EPageSet m_pageSet = EPageSet::kAll;
  QPointer<QDialog> m_properties;          // the Properties dialog last shown
  QPointer<QDialog> m_acceptedProperties;  // the one the user accepted
};

// Runs the dialog on `printer`: false when cancelled (the printer is left as it was). Accepted, the
// printer holds the printer, the range and the layout of the job; `pageSet` the pages set chosen.
bool RunSystemPrintDialog(QPrinter& printer, QWidget* parent, int pageCount, EPageSet& pageSet);
