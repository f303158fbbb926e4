/*
 * Runs the export of one channel on a worker thread while the widgets stay with the interface
 * thread. OnExport takes the path, locks the buttons and starts the worker, which opens its own
 * connection through m_factory, writes the file and reports through BarProgress. Its last queued
 * call lands in FinishExport, which joins the thread, unlocks the buttons and records how the run
 * ended. m_exporting is read and written on the interface thread, so it needs no lock. The cancel
 * button, the close box, Escape and reject() all go through OnCancel, which does nothing while a
 * run is under way.
 */
#include "history/ui/dialog_export_history.h"

#include "core/storage/database_manager.h"
#include "history/channel_history_export.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "ui/file_dialog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

const QString kCaption = QStringLiteral("导出历史数据");

// The worker's progress, to the dialog's bar by queued calls.
class BarProgress : public IWorkProgress {
 public:
  explicit BarProgress(QProgressBar* bar) : m_bar(bar) {}
  void SetRange(qint64 range) override {
    // The queued call captures the bar and not this object, which lives on the worker's stack and
    // may be gone when the call runs.
    QProgressBar* bar = m_bar;
    // The bar counts in int, so larger ranges are capped: 3,000,000,000 becomes 2,147,483,647.
    // Positions are capped the same way, so they never exceed the capped top.
    const int top = static_cast<int>(std::min<qint64>(range, INT_MAX));
    platform::PostCall(bar, [bar, top] { bar->setRange(0, top); });
  }
  void SetPosition(qint64 position, const QString&) override {
    QProgressBar* bar = m_bar;
    const int at = static_cast<int>(std::min<qint64>(position, INT_MAX));
    platform::PostCall(bar, [bar, at] { bar->setValue(at); });
  }
  void SetStatus(const QString&) override {}

 private:
  QProgressBar* m_bar;
};

}  // namespace

CDialogExportHistory::CDialogExportHistory(const QString& area, const QString& device, const QString& channel,
                                           QWidget* parent, ConnectionFactory factory)
    : CDialogBase(parent), m_areaName(area), m_deviceName(device), m_channelName(channel),
      m_factory(std::move(factory)) {
  if (!m_factory) m_factory = [] { return DataBaseManager::Instance()->OpenSecondConnection(); };
  setWindowTitle(kCaption);
  setObjectName(QString::number(kTemplate));
  // These edits have no member of their own; the number set as object name is how Control() finds
  // them in its default branch.
  auto readOnly = [this](const QString& text, int id) {
    auto* edit = new QLineEdit(text, this);
    edit->setReadOnly(true);
    edit->setObjectName(QString::number(id));
    return edit;
  };
  m_path = new QLineEdit(this);
  m_browse = new QPushButton(QStringLiteral("浏览"), this);
  m_export = new QPushButton(QStringLiteral("导出"), this);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_progress = new QProgressBar(this);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  // Without this, Qt makes push buttons in a dialog auto-default, and Enter in the path edit would
  // press one of them.
  for (QPushButton* b : {m_browse, m_export, m_cancel}) b->setAutoDefault(false);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("库区："), readOnly(area, IDC_AREA));
  form->addRow(QStringLiteral("设备："), readOnly(device, IDC_DEVICE));
  form->addRow(QStringLiteral("通道："), readOnly(channel, IDC_CHANNEL));
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  form->addRow(QStringLiteral("路径："), pathRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_export);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_progress);
  layout->addLayout(buttons);
  connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  ApplyColors();
}

CDialogExportHistory::~CDialogExportHistory() {
  // Destroying a std::thread that is still joinable ends the program, so the destructor waits for
  // the worker, which also uses this object.
  if (m_thread.joinable()) m_thread.join();
}

QWidget* CDialogExportHistory::Control(int id) const {
  switch (id) {
    case IDC_PATH:
      return m_path;
    case IDC_BROWSE:
      return m_browse;
    case IDC_EXPORT:
      return m_export;
    case IDC_CANCEL:
      return m_cancel;
    case IDC_PROGRESS:
      return m_progress;
    default:
      return findChild<QWidget*>(QString::number(id));
  }
}

void CDialogExportHistory::OnBrowse() {
  const QString path = ui::FileDialog::Save(this, kCaption, m_path->text(), QStringLiteral("*.qvd"), nullptr,
                                            ui::FileDialog::kHistoryFileFolder);
  // An empty path means the chooser was cancelled; the earlier path stays.
  if (path.isEmpty()) return;
  m_filePath = path;
  m_fileName = QFileInfo(path).fileName();
  m_path->setText(path);
}

void CDialogExportHistory::OnExport() {
  if (m_exporting) return;
  // The edit can be typed into, so its text counts here and not the path stored by OnBrowse.
  m_filePath = m_path->text().trimmed();
  if (m_filePath.isEmpty()) {
    platform::Prompt::Message(QStringLiteral("请选择路径!"), platform::Prompt::kWarning, platform::Prompt::kOk,
                              kCaption);
    return;
  }
  m_fileName = QFileInfo(m_filePath).fileName();
  EnableButtons(false);
  m_exporting = true;
  // Assigning to a thread that is still joinable would end the program.
  if (m_thread.joinable()) m_thread.join();
  // The worker gets copies, so it doesn't read the public members while the interface thread may
  // change them.
  const QString area = m_areaName, device = m_deviceName, channel = m_channelName, path = m_filePath;
  m_thread = std::thread([this, area, device, channel, path] {
    BarProgress progress(m_progress);
    bool ok = false;
    QString error;
    bool readFailed = false;
    if (std::unique_ptr<CBasicDb> db = m_factory()) {
      ok = ExportChannelHistoryFile(*db, area, device, channel, path, progress, &error, &readFailed);
    }
    // The text is kept only when reading failed; an empty one makes FinishExport show the message
    // about the path.
    if (!readFailed) error.clear();
    platform::PostCall(this, [this, ok, error] { FinishExport(ok, error); });
  });
}

void CDialogExportHistory::FinishExport(bool ok, const QString& readError) {
  if (m_thread.joinable()) m_thread.join();
  m_exporting = false;
  EnableButtons(true);
  emit ExportFinished(ok);
  if (ok) {
    m_end = End::kDone;
    // Closing goes through a posted message that event() turns into done(), so this method returns
    // before the dialog ends.
    platform::PostMessage(this, platform::WM_EXPORT_FILE_DONE);
    return;
  }
  m_end = End::kFailed;
  // A file that could not be made or written names the path; rows that could not be read, the
  // database's reason.
  platform::Prompt::Message(readError.isEmpty() ? QStringLiteral("导出失败,请检查路径是否有效!")
                                                : QStringLiteral("导出失败,读取历史数据出错:") + readError,
                            platform::Prompt::kError, platform::Prompt::kOk, kCaption);
}

void CDialogExportHistory::OnCancel() {
  if (m_exporting) return;
  const platform::Prompt::Answer answer = platform::Prompt::Message(
      QStringLiteral("警告：是否取消导出!"), platform::Prompt::kWarning, platform::Prompt::kYesNo, kCaption);
  if (answer == platform::Prompt::kAnswerYes) {
    // A failed try stays failed: after a failed export, answering yes here still gives kFailed
    // from Result(), not kCancelled.
    if (m_end != End::kFailed) m_end = End::kCancelled;
    done(QDialog::Rejected);
  }
}

void CDialogExportHistory::EnableButtons(bool enable) {
  for (QPushButton* b : {m_browse, m_export, m_cancel}) b->setEnabled(enable);
}

bool CDialogExportHistory::event(QEvent* e) {
  if (e->type() == platform::MessageEvent::EventType()) {
    if (static_cast<platform::MessageEvent*>(e)->message() == platform::WM_EXPORT_FILE_DONE) {
      // Success also ends with Rejected, so the return value of exec() can't tell the outcome;
      // Result() does.
      done(QDialog::Rejected);
    }
    return true;
  }
  return CDialogBase::event(e);
}

void CDialogExportHistory::closeEvent(QCloseEvent* event) {
  // The event is refused first; if the user answers yes, OnCancel closes the dialog through
  // done().
  event->ignore();
  OnCancel();
}

void CDialogExportHistory::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    OnCancel();
    return;
  }
  CDialogBase::keyPressEvent(event);
}

void CDialogExportHistory::reject() { OnCancel(); }
