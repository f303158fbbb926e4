#pragma once
// The export dialog (138 "导出数据"): the target file, the sheet name and the progress of an export
// of the history pane's list. It checks the input and posts WM_EXPORT_START or WM_EXPORT_CANCEL to
// its owner, whose worker fills the progress bar and the two texts; the owner ends the run with one
// of the finish states (ApplyFinish). Profile section "DialogExport": SheetName (default "Sheet1"),
// FileName (the last chosen file's name).

#include "history/export_worker.h"
#include "ui/dialog_base.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The first failing check of "导出", or empty. On success `path` may get the filter's extension
// and `kind` is the export kind.
QString CheckExportInput(const QString& sheet, QString& path, const QString& interval, const QString& filterExtension,
                         ExportKind* kind);

class CDialogExportExcel : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_EXPORT = 1193,
    IDC_CANCEL = 1012,
    IDC_BROWSE = 1192,
    IDC_INTERVAL = 1190,
    IDC_PATH = 1191,
    IDC_SHEET = 1202,
    IDC_PROGRESS = 1195,
    IDC_PERCENT = 1194,
    IDC_STATUS = 1196
  };
  static constexpr int kTemplate = 138;

  explicit CDialogExportExcel(QObject* owner, QWidget* parent = nullptr);
  QWidget* Control(int id) const;

  void OnBrowse();
  void OnExport();
  virtual void CancelExport();

  // For the owner's worker (through the interface thread).
  void SetProgressRange(qint64 range);
  void SetProgressPosition(qint64 position);
  void SetPercentText(const QString& text);
  void SetStatusText(const QString& text);
  void EnableInputs(bool enable);
  // Sets range 0..100, the position, both texts and the inputs; closes the dialog when asked.
  void ApplyFinish(const DFinishState& state);

  QObject* m_owner;
  QString m_sheetName;
  QString m_filePath;
  QString m_fileName;
  QString m_fileExt;  // "csv", "xls" or "qvd"
  QString m_folder;
  int m_interval = 1;
  ExportKind m_kind = ExportKind::kNone;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString m_filterExt = QStringLiteral("xls");  // the filter chosen last
  QPushButton* m_export;
  QPushButton* m_cancel;
  QPushButton* m_browse;
  QComboBox* m_intervalBox;
  QLineEdit* m_path;
  QLineEdit* m_sheet;
  QProgressBar* m_progress;
  QLabel* m_percent;
  QLabel* m_status;
};
