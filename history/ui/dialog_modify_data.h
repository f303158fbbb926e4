#pragma once
// The stored-data editor (389 "修改数据"), for the maintenance administrator only: lists the stored
// readings with their eight limits (values beyond them coloured) or the alarm records of a period,
// corrects a temperature or humidity value in place, deletes rows and imports readings or alarm
// records from CSV files through the embedded history file dialog.
//
// Queries and imports run on worker threads with connections of their own; they never touch a
// widget: rows reach the list in batches and progress reaches the import dialog through queued
// calls, and their flags are atomic. Closing the dialog stops a running worker and waits for it.

#include "core/storage/basic_db.h"
#include "history/csv_record_import.h"
#include "history/ui/dialog_import_history.h"
#include "ui/dialog_base.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CDataListCtrl;
class QComboBox;
class QDateEdit;
class QDateTime;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class CDialogModifyData : public CDialogBase {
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
    IDC_QUERY_HISTORY = 1018,
    IDC_QUERY_WARN = 1088,
    IDC_IMPORT_HISTORY = 1019,
    IDC_IMPORT_WARN = 1089,
    IDC_STATUS = 1042,
    IDC_LIST = 342,
    IDC_EDITOR = 344,
  };
  static constexpr int kTemplate = 389;
  static constexpr int ID_DELETE_ROWS = 32939;
  enum QueryKind { kReadings = 0, kAlarmRecords = 1 };

  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;

  // `factory` opens the workers' own connections (on their threads); by default the database
  // manager's second connection.
  explicit CDialogModifyData(QWidget* parent = nullptr, ConnectionFactory factory = {});
  ~CDialogModifyData() override;

  // A logged-in administrator under the maintenance user name ([Settings] MaintenanceUser).
  static bool MayOpen();
  // Refuses anyone else with a message, before the dialog shows.
  int exec() override;

  QWidget* Control(int id) const;
  CDataListCtrl* List() const { return m_list; }
  QLineEdit* Editor() const { return m_editor; }
  CDialogImportHistory& ImportDialog() { return m_import; }

  // The query bar.
  void FillAreaCombo();
  void FillDeviceCombo();
  void FillChannelCombo();
  void SetPeriod(const QDateTime& start, const QDateTime& end);
  void EnableControls(bool enable);

  void OnQuery(int kind);
  bool IsQueryRunning() const { return m_queryBusy; }
  // True while the list shows alarm records (deletions then go to `warn`).
  bool ShowsAlarmRecords() const { return m_listKind == kAlarmRecords; }

  // The in-place editor of a value cell (readings layout, columns 5 and 6 only).
  void OnListDoubleClick(int row, int column);
  void CommitEdit();
  // Asks once, then deletes every selected row's record and the row.
  void OnDeleteRows();
  bool DeleteRow(int row);

  // Buttons 1019 and 1089: the import dialog with kind 4 or 5, run modally.
  void OnImport(int kind);
  void OnImportStart(int kind);
  void OnImportCancel();
  bool IsImportIdle() const { return m_importIdle; }

  // Stops a running query or import and waits for it.
  void StopWorkers();
  // Enter commits the editor and never closes the dialog.
  void accept() override;
  // Closing stops and joins a running worker first.
  void done(int result) override;

  // How the embedded import dialog runs (tests show it without a nested loop); exec by default.
  std::function<int(QDialog&)> m_runDialog;

 signals:
  void QueryFinished();
  void ImportFinished(int end);  // a DCsvImportResult::End

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ImportSink;

  bool CheckTimeRange(int64_t& start, int64_t& end);
  void RunQuery(int kind, QString area, QString device, QString channel, int64_t start, int64_t end,
                bool temperatureOnly);
  void FinishQuery();
  void RunImport(int kind, QString path);
  void FinishImport(DCsvImportResult::End end, const QString& error = QString());
  void ShowListMenu(const QPoint& pos);

  ConnectionFactory m_factory;
  CDialogImportHistory m_import;
  QDateEdit* m_startDate;
  QTimeEdit* m_startTime;
  QDateEdit* m_endDate;
  QTimeEdit* m_endTime;
  QComboBox* m_area;
  QComboBox* m_device;
  QComboBox* m_channel;
  QPushButton* m_queryHistory;
  QPushButton* m_queryWarn;
  QPushButton* m_importHistory;
  QPushButton* m_importWarn;
  QLabel* m_status;
  CDataListCtrl* m_list;
  QLineEdit* m_editor;
  int m_editRow = -1;
  int m_editColumn = -1;
  bool m_committing = false;
  int m_listKind = kReadings;

  int64_t m_start = 0;
  int64_t m_end = 0;
  std::atomic<bool> m_importCancel{false};
  bool m_importIdle = true;
  std::atomic<bool> m_queryRunning{false};
  bool m_queryBusy = false;
  std::mutex m_dbMutex;
  CBasicDb* m_queryDb = nullptr;  // the running query's connection, to interrupt it
  std::thread m_queryThread;
  std::thread m_importThread;
};
