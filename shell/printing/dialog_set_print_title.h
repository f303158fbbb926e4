#pragma once
// The print-title dialog (351 "设置打印标题"): the title of the printout, the printer and the
// orientation, remembered in profile section "PrintSet". OK makes the chosen printer the
// application's printer (the paper of the page set-up remembered for it, else A4; the chosen
// orientation).

#include "ui/dialog_base.h"

#include <QString>

class QComboBox;
class QLineEdit;
class QRadioButton;

class CDialogSetPrintTitle : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_TITLE = 1102, IDC_PRINTER = 1110, IDC_PORTRAIT = 1154, IDC_LANDSCAPE = 1153 };
  static constexpr int kTemplate = 351;

  explicit CDialogSetPrintTitle(QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  // Loads the title, the printer names and the orientation; runs on the first show, or when called.
  void OnInitDialog();
  void OnOK();

  QString m_title;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* m_editTitle;
  QComboBox* m_comboPrinter;
  QRadioButton* m_radioPortrait;
  QRadioButton* m_radioLandscape;
  bool m_initialised = false;
};
