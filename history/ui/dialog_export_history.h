#pragma once
// The export of one channel's history (348 "导出历史数据") before the channel is deleted: shows the
// area, device and channel names, lets the user choose the target file and writes every stored
// reading of the channel into an enciphered history file on a worker thread, with a progress bar.
// The dialog ends once the file is complete; a file that cannot be made or written shows
// "导出失败,请检查路径是否有效!" and the dialog stays. While the export runs the dialog cannot be
// closed.

#include "core/storage/basic_db.h"
#include "ui/dialog_base.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CDialogExportHistory : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_AREA = 1166,
    IDC_DEVICE = 1063,
    IDC_CHANNEL = 1120,
    IDC_PATH = 1191,
    IDC_BROWSE = 1192,
    IDC_PROGRESS = 1097,
    IDC_EXPORT = 1,
    IDC_CANCEL = 2
  };
  static constexpr int kTemplate = 348;
  // How the run ended, as the channel's delete command reads it.
  enum class End { kCancelled, kDone, kFailed };

  using ConnectionFactory = std::function<std::unique_ptr<CBasicDb>()>;

  // `factory` opens the worker's own connection (on its thread); by default the database manager's
  // second connection.
  CDialogExportHistory(const QString& area, const QString& device, const QString& channel, QWidget* parent = nullptr,
                       ConnectionFactory factory = {});
  ~CDialogExportHistory() override;

  QWidget* Control(int id) const;
  void OnBrowse();
  void OnExport();
  void OnCancel();
  bool IsExporting() const { return m_exporting; }
  // Done only after a completed export; failed when the last try failed; cancelled otherwise.
  End Result() const { return m_end; }

  QString m_areaName;
  QString m_deviceName;
  QString m_channelName;
  QString m_filePath;
  QString m_fileName;

 signals:
  void ExportFinished(bool ok);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void EnableButtons(bool enable);
  void FinishExport(bool ok, const QString& readError = QString());

  ConnectionFactory m_factory;
  QLineEdit* m_path;
  QPushButton* m_browse;
  QPushButton* m_export;
  QPushButton* m_cancel;
  QProgressBar* m_progress;
  bool m_exporting = false;
  End m_end = End::kCancelled;
  std::thread m_thread;
};
