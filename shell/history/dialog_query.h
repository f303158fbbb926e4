#pragma once
// The history pane's query bar (316): the period, the area, device and channel choices (filled
// when they drop down), the curve/list switch and the command buttons. The bar never acts itself:
// every button posts a message to its parent, the pane. Three maintenance buttons (queries of the
// backup tables, and "修改数据") are hidden until the pane shows them, and hidden again once more
// than 60 ticks of the bar's one-second timer have passed without a press of the bar's controls.

#include "ui/dialog_base.h"

#include <QComboBox>
#include <QDateTime>
#include <QTimer>

class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

// A combo box that tells when its list is about to drop down.
class CDropComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void aboutToDrop();
};

class CDialogQuery : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_START_DATE = 1013,
    IDC_START_TIME = 1014,
    IDC_END_DATE = 1015,
    IDC_END_TIME = 1016,
    IDC_AREA = 1081,
    IDC_DEVICE = 1082,
    IDC_CHANNEL = 1059,
    IDC_CURVE = 1038,
    IDC_LIST = 1039,
    IDC_QUERY_HISTORY = 1018,
    IDC_QUERY_WARN = 1088,
    IDC_EXPORT = 1020,
    IDC_PRINT = 1021,
    IDC_STATUS = 1042,
    IDC_QUERY_WARN_BACKUP = 1089,
    IDC_QUERY_HISTORY_BACKUP = 1091,
    IDC_MODIFY_DATA = 1090,
  };
  static constexpr int kTemplate = 316;
  static constexpr int kHideAfterTicks = 60;

  explicit CDialogQuery(QWidget* parent);
  QWidget* Control(int id) const;

  void FillAreaCombo();
  void FillDeviceCombo();
  void FillChannelCombo();
  static void ClearCombo(QComboBox* combo);

  // One tick of the one-second timer.
  void OnTimer();
  int TickCount() const { return m_ticks; }
  // Shows or hides buttons 1089, 1091 and 1090; showing restarts the count.
  void ShowMaintenanceButtons(bool show);
  // Button 1090: the stored-data dialog, run modally (it refuses anyone but the maintenance
  // administrator); the maintenance buttons show again after it.
  void OnModifyData();

  QString AreaText() const;
  QString DeviceText() const;
  QString ChannelText() const;
  // The pickers' date with their time of day; a year before 1900 gives time 0.
  int64_t StartTime() const;
  int64_t EndTime() const;
  void SetPeriod(const QDateTime& start, const QDateTime& end);
  void SetStatus(const QString& text);
  QString Status() const;

  // Enter and Escape do nothing in the bar.
  void accept() override {}
  void reject() override {}

 private:
  void Post(int message, int wParam, int lParam, bool restartCount = true);

  QDateEdit* m_startDate;
  QTimeEdit* m_startTime;
  QDateEdit* m_endDate;
  QTimeEdit* m_endTime;
  CDropComboBox* m_area;
  CDropComboBox* m_device;
  CDropComboBox* m_channel;
  QLabel* m_status;
  QTimer m_timer;
  int m_ticks = 0;
};
