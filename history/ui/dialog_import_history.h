#pragma once
// The history file dialog (352 "历史数据"): the user picks the file to open or import and follows
// the progress; the dialog does no reading itself. "打开历史数据"/"导入..." posts WM_IMPORT_START
// (wParam = the kind) to its owner, "取消" posts WM_IMPORT_CANCEL; the owner's worker fills the
// progress bar and the two texts and ends the run with one of the finish states (ApplyFinish).
//
// Kinds: 0 not set, 1 open an enciphered history file, 3 import one into the database, 4 import
// a CSV file of readings, 5 import a CSV file of alarm records.

#include "history/export_worker.h"
#include "ui/dialog_base.h"

#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CDialogImportHistory : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_PATH = 1191,
    IDC_BROWSE = 1192,
    IDC_ACTION = 1103,
    IDC_CANCEL = 1012,
    IDC_PROGRESS = 1195,
    IDC_PERCENT = 1194,
    IDC_STATUS = 1196
  };
  enum Kind : int { kNotSet = 0, kOpenHistory = 1, kImportHistory = 3, kImportHistoryCsv = 4, kImportWarnCsv = 5 };
  static constexpr int kTemplate = 352;

  struct DKindTexts {
    const char* action;   // the action button's text
    const char* filter;   // the file dialog's filter
    const char* missing;  // the message when no file is chosen
    const char* caption;  // that message's caption
  };
  static DKindTexts TextsOf(int kind);

  explicit CDialogImportHistory(QWidget* parent = nullptr);
  QWidget* Control(int id) const;

  // Runs on every show: caption, the action's text, the path emptied, the action disabled.
  void OnInitDialog();
  void OnBrowse();
  void OnAction();
  void OnCancelImport();
  void EnableButtons(bool enable);

  // For the owner's worker (through the interface thread).
  void SetProgressRange(qint64 range);
  void SetProgressPosition(qint64 position);
  void SetPercentText(const QString& text);
  void SetStatusText(const QString& text);
  void ApplyFinish(const DFinishState& state);

  // Set by the owner before the dialog runs. The path may also be set by the owner while the
  // dialog is open; the path edit then stays empty and the owner starts its work itself.
  QString m_filePath;
  QString m_fileName;
  QString m_fileExt;
  QString m_folder;
  QObject* m_owner = nullptr;
  QString m_caption = QStringLiteral("打开历史数据");
  int m_kind = kNotSet;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLineEdit* m_path;
  QPushButton* m_browse;
  QPushButton* m_action;
  QPushButton* m_cancel;
  QProgressBar* m_progress;
  QLabel* m_percent;
  QLabel* m_status;
};
