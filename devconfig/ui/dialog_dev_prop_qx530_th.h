#pragma once
// The property dialog of the QX530_TH logger (and the QX530_TH_N): the serial fields and the
// acquisition interval, and four tools that talk to the logger over the port and baud rate shown
// in the lists (not the settings last saved): read its parameters, write them, set its clock to
// the computer's time, and open the download of its stored files. The tools and the serial
// fields are disabled while the device's area acquires.

#include "devconfig/ui/dialog_dev_prop_qx520th.h"

class QLineEdit;
class QPushButton;

class CDialogDevPropQX530_TH : public CDialogDevPropQX520TH {
  Q_OBJECT

 public:
  enum : int {
    IDC_SAMPLE_INTERVAL = 1162,
    IDC_LOGGER_SAVE_INTERVAL = 1094,
    IDC_CHANNEL_COUNT = 1120,
    IDC_UPPER1 = 1125,
    IDC_LOWER1 = 1126,
    IDC_UPPER2 = 1127,
    IDC_LOWER2 = 1128,
    IDC_UPPER3 = 1129,
    IDC_LOWER3 = 1130,
    IDC_REPORT_TIME = 1090,
    IDC_READ = 1077,
    IDC_WRITE = 1079,
    IDC_SET_CLOCK = 1088,
    IDC_DOWNLOAD = 1087,
  };
  static constexpr int kTemplate = 347;

  explicit CDialogDevPropQX530_TH(const QString& modelName, QWidget* parent = nullptr);
  void OnInitDialog() override;

  void OnReadParameters();
  void OnWriteParameters();
  void OnSetClock();
  void OnDownload();

 protected:
  int ValidateModelFields() override;
  void SaveModelFields() override;

 private:
  // The parameter boxes in the order CheckLoggerParameters takes their texts.
  QLineEdit* m_boxes[9];
  QLineEdit* m_sampleInterval;
  QPushButton* m_tools[4];
};

// Empty when the acquisition interval text is a whole number from 1 to 65534, else its message.
QString CheckLoggerSampleIntervalText(const QString& text);
