#pragma once
// The QX310 channel sheet: the common sheet with all eight limits (the four outer limits too) and
// two buttons that read the channel's four first-level limits from the recorder and write them to
// it, over the serial line or the network as the device is configured. A read only fills the
// boxes; the channel changes when the sheet is saved. The buttons are enabled only while no
// acquisition driver runs, and check that again when clicked.

#include "devconfig/ui/dialog_chn_proprety.h"

class CDialogChnPropretyQX310 : public CDialogChnProprety {
  Q_OBJECT

 public:
  enum : int {
    IDC_READ_LIMITS = 1073,
    IDC_WRITE_LIMITS = 1075,
    IDC_TEMP_UPPER_UPPER = 1076,
    IDC_TEMP_LOWER_LOWER = 1077,
    IDC_HUMI_UPPER_UPPER = 1078,
    IDC_HUMI_LOWER_LOWER = 1080,
  };
  static constexpr int kTemplate = 339;

  explicit CDialogChnPropretyQX310(QWidget* parent = nullptr);

  void OnInitDialog() override;
  bool ValidateFields() override;
  void UpdateControls() override;

  void OnReadDeviceLimits();
  void OnWriteDeviceLimits();

 private:
  QLineEdit* m_editTempUpperUpper;
  QLineEdit* m_editTempLowerLower;
  QLineEdit* m_editHumiUpperUpper;
  QLineEdit* m_editHumiLowerLower;
  QPushButton* m_buttonRead;
  QPushButton* m_buttonWrite;
};

// The outer-limit checks after the common ones, on the typed texts and the first-level limits;
// empty when they pass, else the first failure's message. The four values go to `outer`
// (temperature upper-upper, lower-lower, humidity upper-upper, lower-lower).
QString CheckOuterLimits(const QString texts[4], float tempUpper, float tempLower, float humiUpper, float humiLower,
                         float outer[4]);
