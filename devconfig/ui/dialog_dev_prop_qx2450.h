#pragma once
// The property dialog of the QX2450 collector: the serial fields of the QX520TH dialog plus the
// acquisition interval (1162, seconds). Port, baud and interval are disabled while the area
// acquires; the unified-save check box is always disabled (the collector stores its channels
// together).

#include "devconfig/ui/dialog_dev_prop_qx520th.h"

class CDialogDevPropQX2450 : public CDialogDevPropQX520TH {
  Q_OBJECT

 public:
  enum : int { IDC_SAMPLE_INTERVAL = 1162 };
  static constexpr int kTemplate = 375;

  explicit CDialogDevPropQX2450(const QString& modelName, QWidget* parent = nullptr);
  void OnInitDialog() override;

 protected:
  int ValidateModelFields() override;
  void SaveModelFields() override;

 private:
  QLineEdit* m_sampleInterval;
};

// Empty when the acquisition interval text is a whole number above 0, else its message.
QString CheckSampleIntervalText(const QString& text);
