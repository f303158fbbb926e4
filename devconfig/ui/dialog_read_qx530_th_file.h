#pragma once
// "读历史数据": the logger's stored files. The dialog reads the 20 file headers, lists the files
// whose period overlaps the period chosen with the pickers, and downloads a chosen file, whose
// records become history rows of the device's channels (asking first whether rows already
// stored for that period are to be replaced). The serial work runs on the worker of
// devconfig/logger_file_worker.h; closing stops it and waits for it with a bound.

#include "devconfig/logger_exchange.h"
#include "ui/dialog_base.h"

#include <cstdint>
#include <memory>

class CDevice;
class CLoggerFileWorker;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class CDialogReadQx530_THFile : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_FILE_TEXT_FIRST = 1120,    // 1120-1139
    IDC_FILE_BUTTON_FIRST = 1077,  // 1077-1096
    IDC_READ_LIST = 1140,
    IDC_START_DATE = 1013,
    IDC_START_TIME = 1014,
    IDC_END_DATE = 1015,
    IDC_END_TIME = 1016,
    IDC_STATUS = 1097,
  };
  static constexpr int kTemplate = 354;

  CDialogReadQx530_THFile(CDevice* device, int port, int baud, QWidget* parent = nullptr);
  ~CDialogReadQx530_THFile() override;

  QWidget* Control(int id) const;
  CLoggerFileWorker* Worker() const { return m_worker.get(); }

  // "读取所有文件信息": checks the period and starts the header pass.
  void OnReadFileList();
  // "读取文件n" (0-based).
  void OnReadFile(int index);
  // Stops the worker (bounded), then closes.
  void OnCancel();

 protected:
  void reject() override { OnCancel(); }

 private:
  void EnableControls(bool enable);
  void ShowFileList();

  std::unique_ptr<CLoggerFileWorker> m_worker;
  std::int64_t m_filterStart = 0, m_filterEnd = 0;
  QLineEdit* m_texts[kLoggerFiles];
  QPushButton* m_buttons[kLoggerFiles];
  QPushButton* m_readList;
  QDateEdit* m_startDate;
  QTimeEdit* m_startTime;
  QDateEdit* m_endDate;
  QTimeEdit* m_endTime;
  QLabel* m_status;
  bool m_closing = false;
};
