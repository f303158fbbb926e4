/*
 * Collects and checks the settings of an export, then leaves the work to the owner and shows its
 * progress. OnExport copies the checked input into the public fields and locks the controls before
 * it posts the start message, so the owner finds a complete set. During the run the setters update
 * the bar and the texts, and ApplyFinish puts the dialog into its end state. Button, close box and
 * Escape all stop through CancelExport, which asks the owner and closes the dialog itself only if
 * the message cannot be posted.
 */
#include "history/ui/dialog_export_excel.h"

#include "core/korb/helpers.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "ui/file_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("导出Excel");
const QString kSection = QStringLiteral("DialogExport");

// Trailing spaces stay: "  Day 1 " becomes "Day 1 ". CheckExportInput and OnExport both use it, so
// the sheet name that is checked is the one that is stored.
QString TrimLeft(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  return s.mid(i);
}

}  // namespace

// Checks in the order sheet, path, interval, format and stops at the first failure. `path` and
// `kind` are written only on success; `kind` may be null.
QString CheckExportInput(const QString& sheet, QString& path, const QString& interval, const QString& filterExtension,
                         ExportKind* kind) {
  if (TrimLeft(sheet).isEmpty()) return QStringLiteral("请输入工作表！");
  if (path.trimmed().isEmpty()) return QStringLiteral("请选择导出路径！");
  const QString number = TrimLeft(interval);
  // toInt returns 0 for text it cannot hold as an int, so "99999999999" is refused here just like
  // "0" or "2.5".
  if (!IsNumber(number) || number.trimmed().toInt() <= 0) return QStringLiteral("导出间隔输入有误！");
  // A copy, because ExportKindForPath may add an extension and a refused path must reach the
  // caller unchanged.
  QString resolved = path.trimmed();
  const ExportKind k = ExportKindForPath(resolved, filterExtension);
  if (k == ExportKind::kNone) return QStringLiteral("导出格式输入有误!");
  path = resolved;
  if (kind) *kind = k;
  return QString();
}

CDialogExportExcel::CDialogExportExcel(QObject* owner, QWidget* parent) : CDialogBase(parent), m_owner(owner) {
  setWindowTitle(QStringLiteral("导出数据"));
  m_sheetName = platform::Profile::App().GetString(kSection, QStringLiteral("SheetName"), QStringLiteral("Sheet1"));
  m_export = new QPushButton(QStringLiteral("导出"), this);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_browse = new QPushButton(QStringLiteral("浏览"), this);
  m_intervalBox = new QComboBox(this);
  // The list offers 1 to 50, but any text can be typed, which is why the interval goes through
  // CheckExportInput.
  m_intervalBox->setEditable(true);
  for (int i = 1; i <= 50; ++i) m_intervalBox->addItem(QString::number(i));
  m_intervalBox->setCurrentIndex(0);
  m_path = new QLineEdit(this);
  m_sheet = new QLineEdit(m_sheetName, this);
  m_progress = new QProgressBar(this);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_percent = new QLabel(this);
  m_status = new QLabel(this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("记录间隔："), m_intervalBox);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  form->addRow(QStringLiteral("导出路径："), pathRow);
  form->addRow(QStringLiteral("工作表格："), m_sheet);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(m_progress, 1);
  progressRow->addWidget(m_percent);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_status, 1);
  buttons->addWidget(m_export);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(progressRow);
  layout->addLayout(buttons);

  connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { CancelExport(); });
  ApplyColors();
}

QWidget* CDialogExportExcel::Control(int id) const {
  switch (id) {
    case IDC_EXPORT:
      return m_export;
    case IDC_CANCEL:
      return m_cancel;
    case IDC_BROWSE:
      return m_browse;
    case IDC_INTERVAL:
      return m_intervalBox;
    case IDC_PATH:
      return m_path;
    case IDC_SHEET:
      return m_sheet;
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

void CDialogExportExcel::OnBrowse() {
  QString filter;
  const QString chosen = ui::FileDialog::Save(this, QStringLiteral("导出数据"), m_path->text(),
                                              QStringLiteral("*.xls;;*.csv;;*.qvd"), &filter,
                                              ui::FileDialog::kExportFolder);
  if (chosen.isEmpty()) return;
  // "*.csv" gives "csv". The extension is kept for OnExport too, where it applies to a path typed
  // by hand later. It is taken over even if the chosen path is refused below.
  if (filter.startsWith(QLatin1String("*."))) m_filterExt = filter.mid(2);
  QString path = chosen;
  if (ExportKindForPath(path, m_filterExt) == ExportKind::kNone) {
    platform::Prompt::Message(QStringLiteral("导出格式输入有误!"), platform::Prompt::kWarning, platform::Prompt::kOk,
                              kCaption);
    return;
  }
  const QFileInfo info(path);
  // OnExport sets these fields again from the path box, since the text can be edited after
  // browsing.
  m_filePath = path;
  m_fileName = info.fileName();
  m_fileExt = info.suffix().toLower();
  m_folder = info.absolutePath();
  platform::Profile::App().WriteString(kSection, QStringLiteral("FileName"), m_fileName);
  m_path->setText(path);
}

void CDialogExportExcel::OnExport() {
  QString path = m_path->text();
  ExportKind kind = ExportKind::kNone;
  const QString message = CheckExportInput(m_sheet->text(), path, m_intervalBox->currentText(), m_filterExt, &kind);
  if (!message.isEmpty()) {
    platform::Prompt::Message(message, platform::Prompt::kWarning, platform::Prompt::kOk, kCaption);
    return;
  }
  // From here on the input is valid. The owner takes the run's settings from these fields, so they
  // must all be set before the start message goes out.
  const QFileInfo info(path);
  m_sheetName = TrimLeft(m_sheet->text());
  m_filePath = path;
  m_fileName = info.fileName();
  m_fileExt = info.suffix().toLower();
  m_folder = info.absolutePath();
  m_kind = kind;
  m_interval = TrimLeft(m_intervalBox->currentText()).trimmed().toInt();
  // Shows the path as it will be used: trimmed, and with any extension the check added.
  m_path->setText(path);
  // Locks "导出" as well, so a second start cannot be requested while the first one runs. "取消" stays
  // usable.
  EnableInputs(false);
  platform::PostMessage(m_owner, platform::WM_EXPORT_START);
}

void CDialogExportExcel::CancelExport() {
  // Switched off before asking, so further clicks, Escape or the close box do not send the request
  // again. If the owner gets the message the dialog stays open until ApplyFinish is called with
  // `close` set.
  m_cancel->setEnabled(false);
  EnableInputs(false);
  // Without an owner there is nothing to stop: the dialog just closes.
  if (!platform::PostMessage(m_owner, platform::WM_EXPORT_CANCEL)) done(QDialog::Rejected);
}

void CDialogExportExcel::SetProgressRange(qint64 range) {
  // QProgressBar counts in int, so a range of 3000000000 is cut to 2147483647; positions are cut
  // the same way and never exceed a cut range. A range of 0 makes the bar show a busy indicator.
  m_progress->setRange(0, static_cast<int>(std::min<qint64>(range, INT_MAX)));
}
void CDialogExportExcel::SetProgressPosition(qint64 position) {
  m_progress->setValue(static_cast<int>(std::min<qint64>(position, INT_MAX)));
}
void CDialogExportExcel::SetPercentText(const QString& text) { m_percent->setText(text); }
void CDialogExportExcel::SetStatusText(const QString& text) { m_status->setText(text); }

void CDialogExportExcel::EnableInputs(bool enable) {
  // The casts give the list one element type; the mixed widget pointers would not be deduced
  // otherwise.
  for (QWidget* w : {static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_export),
                     static_cast<QWidget*>(m_intervalBox), static_cast<QWidget*>(m_sheet)})
    w->setEnabled(enable);
}

void CDialogExportExcel::ApplyFinish(const DFinishState& state) {
  // The run may have left another range, so it is reset before the position: 100 in a range of
  // 5000 would show as 2 percent, and QProgressBar ignores values outside its range.
  m_progress->setRange(0, 100);
  m_progress->setValue(state.position);
  m_percent->setText(QString::fromUtf8(state.percent));
  m_status->setText(QString::fromUtf8(state.status));
  EnableInputs(state.inputsEnabled);
  // Comes last, after the final state is shown. The result is Rejected whatever the outcome, so it
  // does not tell the caller whether the export succeeded.
  if (state.close) done(QDialog::Rejected);
}

void CDialogExportExcel::closeEvent(QCloseEvent* event) {
  // The close box asks the owner, as "取消" does: it stops a running export or closes the dialog.
  if (m_cancel->isEnabled()) {
    // Keeps the window open while the owner deals with the request. Once "取消" is off, the event
    // goes to the base class instead.
    event->ignore();
    CancelExport();
    return;
  }
  CDialogBase::closeEvent(event);
}

void CDialogExportExcel::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject at once on Escape and leave the owner's run unasked. The key is swallowed
  // even when a cancel is already pending; other keys go to the base class.
  if (event->key() == Qt::Key_Escape) {
    if (m_cancel->isEnabled()) CancelExport();
    return;
  }
  CDialogBase::keyPressEvent(event);
}
