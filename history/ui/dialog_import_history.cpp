/*
 * Shows the file choice and the progress of an import or open run whose work is done by m_owner.
 * Each show resets the fields through OnInitDialog; OnBrowse then stores a path and enables the
 * action button, and OnAction posts the start message with m_kind. From there the owner drives the
 * bar and texts through the setters and ends the run with ApplyFinish. The enabled state of the
 * cancel button doubles as the mark that no cancel has been asked for yet, and closing and Escape
 * both depend on it.
 */
#include "history/ui/dialog_import_history.h"

#include "platform/messages.h"
#include "platform/prompt.h"
#include "ui/file_dialog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

// The texts are UTF-8 literals, so callers convert them with fromUtf8. A kind without its own
// case, such as 0 or 2, gets the default texts and the *.qvd filter.
CDialogImportHistory::DKindTexts CDialogImportHistory::TextsOf(int kind) {
  switch (kind) {
    case kOpenHistory:
      return {"打开历史数据", "*.qvd", "请选择历史文件！", "打开历史数据"};
    case kImportHistory:
      return {"导入历史数据", "*.qvd", "请选择导入文件！", "导入历史数据"};
    case kImportHistoryCsv:
      return {"导入历史数据", "*.csv", "请选择导入文件！", "导入历史数据"};
    case kImportWarnCsv:
      return {"导入报警记录", "*.csv", "请选择导入文件！", "导入历史数据"};
    default:
      return {"未知类型", "*.qvd", "请选择导入文件！", "导入历史数据"};
  }
}

CDialogImportHistory::CDialogImportHistory(QWidget* parent) : CDialogBase(parent) {
  m_path = new QLineEdit(this);
  m_path->setReadOnly(true);
  m_browse = new QPushButton(QStringLiteral("浏览"), this);
  m_action = new QPushButton(this);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_progress = new QProgressBar(this);
  m_progress->setTextVisible(false);
  m_percent = new QLabel(this);
  m_status = new QLabel(this);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(m_progress, 1);
  progressRow->addWidget(m_percent);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_status, 1);
  buttons->addWidget(m_action);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(pathRow);
  layout->addLayout(progressRow);
  layout->addLayout(buttons);
  connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(m_action, &QPushButton::clicked, this, [this] { OnAction(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancelImport(); });
  // Must follow the creation of all the widgets, since it writes to them.
  OnInitDialog();
  ApplyColors();
}

QWidget* CDialogImportHistory::Control(int id) const {
  switch (id) {
    case IDC_PATH:
      return m_path;
    case IDC_BROWSE:
      return m_browse;
    case IDC_ACTION:
      return m_action;
    case IDC_CANCEL:
      return m_cancel;
    case IDC_PROGRESS:
      return m_progress;
    case IDC_PERCENT:
      return m_percent;
    case IDC_STATUS:
      return m_status;
    default:
      return nullptr;
  }
}

// Puts the dialog back to its starting state. m_kind and m_caption have to be set before the show,
// as they are read here; a path set before it is cleared.
void CDialogImportHistory::OnInitDialog() {
  setWindowTitle(m_caption);
  m_action->setText(QString::fromUtf8(TextsOf(m_kind).action));
  m_filePath.clear();
  m_fileName.clear();
  m_fileExt.clear();
  m_folder.clear();
  m_path->clear();
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_percent->clear();
  m_status->clear();
  m_browse->setEnabled(true);
  m_cancel->setEnabled(true);
  m_action->setEnabled(false);
}

void CDialogImportHistory::showEvent(QShowEvent* event) {
  OnInitDialog();
  CDialogBase::showEvent(event);
}

void CDialogImportHistory::OnBrowse() {
  const bool csv = m_kind == kImportHistoryCsv || m_kind == kImportWarnCsv;
  const QString path = ui::FileDialog::Open(this, m_caption, m_folder, QString::fromUtf8(TextsOf(m_kind).filter), nullptr,
                                            csv ? ui::FileDialog::kCsvImportFolder : ui::FileDialog::kHistoryFileFolder);
  // A cancelled chooser leaves the earlier file and the action button as they were.
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  m_filePath = path;
  m_fileName = info.fileName();
  // suffix() takes the part after the last dot: "a.b.csv" gives "csv".
  m_fileExt = info.suffix();
  m_folder = info.absolutePath();
  m_path->setText(path);
  m_action->setEnabled(true);
}

void CDialogImportHistory::OnAction() {
  m_filePath = m_filePath.trimmed();
  // The button is disabled until a file is chosen, but this method is public and the owner can
  // change m_filePath, so the path is checked again.
  if (m_filePath.isEmpty()) {
    const DKindTexts texts = TextsOf(m_kind);
    platform::Prompt::Message(QString::fromUtf8(texts.missing), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QString::fromUtf8(texts.caption));
    return;
  }
  // The cancel button stays enabled, so a run can still be stopped.
  EnableButtons(false);
  platform::PostMessage(m_owner, platform::WM_IMPORT_START, static_cast<platform::WPARAM>(m_kind), 0);
}

void CDialogImportHistory::OnCancelImport() {
  EnableButtons(false);
  // Disabled before posting, so one show sends a single cancel from the button, Escape or the
  // close box; OnInitDialog enables it again.
  m_cancel->setEnabled(false);
  // If the message can't be posted, nobody will finish the run, so the dialog closes itself.
  if (!platform::PostMessage(m_owner, platform::WM_IMPORT_CANCEL)) done(QDialog::Rejected);
}

void CDialogImportHistory::EnableButtons(bool enable) {
  m_browse->setEnabled(enable);
  m_action->setEnabled(enable);
}

void CDialogImportHistory::SetProgressRange(qint64 range) {
  // Values beyond int are capped at INT_MAX here and in SetProgressPosition, so a huge file still
  // ends with a full bar.
  m_progress->setRange(0, static_cast<int>(std::min<qint64>(range, INT_MAX)));
}
void CDialogImportHistory::SetProgressPosition(qint64 position) {
  m_progress->setValue(static_cast<int>(std::min<qint64>(position, INT_MAX)));
}
void CDialogImportHistory::SetPercentText(const QString& text) { m_percent->setText(text); }
void CDialogImportHistory::SetStatusText(const QString& text) { m_status->setText(text); }

void CDialogImportHistory::ApplyFinish(const DFinishState& state) {
  // The range comes first because QProgressBar ignores a value outside it: with a range of 0 to 40
  // left from the run, a position of 100 would have no effect.
  m_progress->setRange(0, 100);
  m_progress->setValue(state.position);
  m_percent->setText(QString::fromUtf8(state.percent));
  m_status->setText(QString::fromUtf8(state.status));
  EnableButtons(state.inputsEnabled);
  // Comes last, after the bar, the texts and the buttons show the final state.
  if (state.close) done(QDialog::Rejected);
}

void CDialogImportHistory::closeEvent(QCloseEvent* event) {
  // While cancel is enabled, closing counts as a cancel request and the window stays until the
  // owner answers. Once cancel has been asked for, a further close goes to the base class.
  if (m_cancel->isEnabled()) {
    event->ignore();
    OnCancelImport();
    return;
  }
  CDialogBase::closeEvent(event);
}

void CDialogImportHistory::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (m_cancel->isEnabled()) OnCancelImport();
    // Escape is used up even when cancel is disabled, so the base class can't close the dialog on
    // it.
    return;
  }
  CDialogBase::keyPressEvent(event);
}
