#pragma once
// The property dialog of the QX530_G network model: the common settings plus its network address
// (1113, read-only). Its own fields are always valid and nothing of them is taken back.

#include "devconfig/ui/dialog_device_proprety.h"

class CDialogDevPropQX530_G : public CDialogDeviceProprety {
  Q_OBJECT

 public:
  enum : int { IDC_DOMAIN = 1113 };
  static constexpr int kTemplate = 364;

  explicit CDialogDevPropQX530_G(const QString& modelName, QWidget* parent = nullptr);
  void OnInitDialog() override;

 protected:
  int ValidateModelFields() override { return 1; }

 private:
  QLineEdit* m_domain;
};
