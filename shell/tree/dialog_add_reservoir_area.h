#pragma once
// "添加库区": the name of a new storage area. OK checks the name and inserts the area; the dialog
// closes only when the area was added.

#include "ui/dialog_base.h"

#include <QString>

class QLineEdit;
class QPushButton;

class CDialogAddReservoirArea : public CDialogBase {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 357;
  static constexpr int kNameEditId = 1120;

  explicit CDialogAddReservoirArea(QWidget* parent = nullptr);

  // The name of the area that was added (after OK).
  QString GetAreaName() const { return m_areaName; }
  QLineEdit* NameEdit() const { return m_nameEdit; }
  QPushButton* OkButton() const { return m_ok; }

  // The checks of OK and the insert, without a window: the text to show, or an empty text when
  // the area was added under `*addedName` (the typed name trimmed of blanks).
  static QString AddArea(const QString& typedName, QString* addedName);

  void accept() override;

 private:
  QString m_areaName;
  QLineEdit* m_nameEdit;
  QPushButton* m_ok;
};
