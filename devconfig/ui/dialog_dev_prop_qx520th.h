#pragma once
// The property dialogs of the serial models QX520TH, QX530TH and QX530THC: the common settings
// plus a port combo (1110) and a baud combo (1222), both disabled while the area acquires. The
// three share one opening, one check and one save.

#include "devconfig/ui/dialog_device_proprety.h"

class QComboBox;

class CDialogDevPropQX520TH : public CDialogDeviceProprety {
  Q_OBJECT

 public:
  enum : int { IDC_PORT = 1110, IDC_BAUD = 1222 };
  static constexpr int kTemplate = 366;

  explicit CDialogDevPropQX520TH(const QString& modelName, QWidget* parent = nullptr)
      : CDialogDevPropQX520TH(kTemplate, modelName, parent) {}

  void OnInitDialog() override;

 protected:
  CDialogDevPropQX520TH(int templateId, const QString& modelName, QWidget* parent);
  int ValidateModelFields() override;
  void SaveModelFields() override;

  QComboBox* m_port;
  QComboBox* m_baud;
};

class CDialogDevPropQX530TH : public CDialogDevPropQX520TH {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 365;
  explicit CDialogDevPropQX530TH(const QString& modelName, QWidget* parent = nullptr)
      : CDialogDevPropQX520TH(kTemplate, modelName, parent) {}
};

class CDialogDevPropQX530THC : public CDialogDevPropQX520TH {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 367;
  explicit CDialogDevPropQX530THC(const QString& modelName, QWidget* parent = nullptr)
      : CDialogDevPropQX520TH(kTemplate, modelName, parent) {}
};
