/*
 * Lists the files stored in a logger and starts their download one at a time, leaving the exchange
 * to a worker. Requests go out through ReadFileList and ReadFile; status text, control enabling,
 * the finished list and failures come back as signals connected in the constructor. A list request
 * keeps the filter period and locks the controls, and ShowFileList later fills the rows and
 * enables the buttons of files that match it. Closing sets m_closing before the worker is stopped,
 * which silences late failure messages.
 */
#include "devconfig/ui/dialog_read_qx530_th_file.h"

#include "devconfig/logger_file_worker.h"
#include "platform/prompt.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Returns the widget in its own type, so creation, naming and assignment fit in one expression.
template <typename T>
T* Named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

std::int64_t PickerTime(const QDateEdit* date, const QTimeEdit* time) {
  // Years before 1900 count as time 0 instead of being converted.
  if (date->date().year() < 1900) return 0;
  // Rebuilding the time from hour, minute and second drops milliseconds; the result is seconds
  // since the epoch, with the pickers read as local time.
  return QDateTime(date->date(), QTime(time->time().hour(), time->time().minute(), time->time().second()))
      .toSecsSinceEpoch();
}

QString TimeText(std::int64_t t) {
  return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

CDialogReadQx530_THFile::CDialogReadQx530_THFile(CDevice* device, int port, int baud, QWidget* parent)
    : CDialogBase(parent), m_worker(std::make_unique<CLoggerFileWorker>(device, port, baud, this)) {
  setWindowTitle(QStringLiteral("读历史数据"));
  auto* files = new QGridLayout;
  for (int n = 0; n < kLoggerFiles; ++n) {
    m_texts[n] = Named(new QLineEdit(this), IDC_FILE_TEXT_FIRST + n);
    m_texts[n]->setReadOnly(true);
    m_buttons[n] = Named(new QPushButton(QStringLiteral("读取文件%1").arg(n + 1), this), IDC_FILE_BUTTON_FIRST + n);
    m_buttons[n]->setAutoDefault(false);
    // Stays off until ShowFileList has found a file in this row that can be read.
    m_buttons[n]->setEnabled(false);
    files->addWidget(new QLabel(QStringLiteral("文件%1：").arg(n + 1), this), n, 0);
    files->addWidget(m_texts[n], n, 1);
    files->addWidget(m_buttons[n], n, 2);
    // n is captured by value, so each button keeps its own zero-based index: the one labelled 1
    // calls OnReadFile(0).
    connect(m_buttons[n], &QPushButton::clicked, this, [this, n] { OnReadFile(n); });
  }

  auto* filter = new QGroupBox(QStringLiteral("文件筛选时间段"), this);
  auto* f = new QGridLayout(filter);
  const QDateTime now = QDateTime::currentDateTime();
  // The default period covers two whole days: opened on the 10th, it runs from the 9th 00:00:00 to
  // the 10th 23:59:59.
  m_startDate = Named(new QDateEdit(now.date().addDays(-1), filter), IDC_START_DATE);
  m_startTime = Named(new QTimeEdit(QTime(0, 0, 0), filter), IDC_START_TIME);
  m_endDate = Named(new QDateEdit(now.date(), filter), IDC_END_DATE);
  m_endTime = Named(new QTimeEdit(QTime(23, 59, 59), filter), IDC_END_TIME);
  // Dates as the rest of the program writes them, whatever the system's locale.
  for (QDateEdit* d : {m_startDate, m_endDate}) d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  for (QTimeEdit* t : {m_startTime, m_endTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  m_readList = Named(new QPushButton(QStringLiteral("读取所有文件信息"), filter), IDC_READ_LIST);
  m_readList->setAutoDefault(false);
  f->addWidget(new QLabel(QStringLiteral("起始时间:"), filter), 0, 0);
  f->addWidget(m_startDate, 0, 1), f->addWidget(m_startTime, 0, 2);
  f->addWidget(new QLabel(QStringLiteral("结束时间:"), filter), 1, 0);
  f->addWidget(m_endDate, 1, 1), f->addWidget(m_endTime, 1, 2);
  f->addWidget(m_readList, 0, 3, 2, 1);

  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(new QLabel(QStringLiteral("读取状态："), this));
  m_status = Named(new QLabel(QStringLiteral("已停止......"), this), IDC_STATUS);
  statusRow->addWidget(m_status, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(files);
  layout->addWidget(filter);
  layout->addLayout(statusRow);

  connect(m_readList, &QPushButton::clicked, this, [this] { OnReadFileList(); });
  connect(m_worker.get(), &CLoggerFileWorker::statusText, this, [this](const QString& text) { m_status->setText(text); });
  connect(m_worker.get(), &CLoggerFileWorker::enableControls, this, [this](bool enable) { EnableControls(enable); });
  connect(m_worker.get(), &CLoggerFileWorker::fileListReady, this, [this] { ShowFileList(); });
  connect(m_worker.get(), &CLoggerFileWorker::failed, this, [this](const QString& text) {
    // A failure reported while the dialog is closing would otherwise open a message box over it.
    if (m_closing) return;
    // The wording itself selects the error icon and title, so it must stay identical to the text
    // the worker emits.
    if (text == QStringLiteral("读取数据失败!")) {
      platform::Prompt::Message(text, platform::Prompt::kError, platform::Prompt::kOk, QStringLiteral("读历史数据"));
    } else {
      platform::Prompt::Message(text);
    }
  });
  // Started last, when the signals are connected and the widgets their handlers use exist.
  m_worker->Start();
}

CDialogReadQx530_THFile::~CDialogReadQx530_THFile() {
  m_closing = true;
  // After OnCancel this is the second Stop, so Stop has to tolerate being repeated. It is also
  // needed when the dialog is destroyed without a cancel.
  if (m_worker) m_worker->Stop();
}

QWidget* CDialogReadQx530_THFile::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogReadQx530_THFile::EnableControls(bool enable) {
  // The file buttons are left out because their state depends on each file; only ShowFileList
  // enables them.
  for (QWidget* w : std::initializer_list<QWidget*>{m_startDate, m_startTime, m_endDate, m_endTime, m_readList}) {
    w->setEnabled(enable);
  }
}

void CDialogReadQx530_THFile::OnReadFileList() {
  // Kept in members because the list arrives later by signal; ShowFileList compares with this
  // period and not with whatever the pickers show by then.
  m_filterStart = PickerTime(m_startDate, m_startTime);
  m_filterEnd = PickerTime(m_endDate, m_endTime);
  // Equal times are refused too, so the period is at least one second long.
  if (m_filterStart >= m_filterEnd) {
    platform::Prompt::Message(QStringLiteral("起始时间应小于结束时间！"), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QStringLiteral("历史查询"));
    return;
  }
  // Locked before the request goes out, so no second one can be started from these controls and an
  // enabling signal from the worker isn't undone afterwards.
  for (QPushButton* button : m_buttons) button->setEnabled(false);
  EnableControls(false);
  m_worker->ReadFileList();
}

void CDialogReadQx530_THFile::OnReadFile(int index) {
  if (index < 0 || index >= kLoggerFiles) return;
  for (QPushButton* button : m_buttons) button->setEnabled(false);
  EnableControls(false);
  m_worker->ReadFile(index);
}

void CDialogReadQx530_THFile::ShowFileList() {
  const CLoggerFileWorker::Files files = m_worker->GetFiles();
  for (int n = 0; n < kLoggerFiles; ++n) {
    // Once the worker is told to stop, the remaining rows keep their present text and button
    // state.
    if (m_worker->StopFlag()) break;
    const DLoggerFileInfo& file = files[static_cast<std::size_t>(n)];
    bool enable = false;
    QString text;
    // A failed read takes precedence over the valid mark. A valid file outside the period matches
    // no text, so its row is blanked and its button disabled, clearing what an earlier list showed
    // there.
    if (file.readFailed) {
      text = QStringLiteral("文件读取失败");
    } else if (file.valid) {
      if (FileOverlapsFilter(file, m_filterStart, m_filterEnd)) {
        text = QStringLiteral("起始时间:%1  结束时间:%2").arg(TimeText(file.start), TimeText(file.End()));
        enable = true;
      }
    } else {
      text = QStringLiteral("该文件无数据");
    }
    m_texts[n]->setText(text);
    m_buttons[n]->setEnabled(enable);
  }
}

void CDialogReadQx530_THFile::OnCancel() {
  // Set before Stop so that a failure raised by the stopping itself already finds it.
  m_closing = true;
  if (m_worker) m_worker->Stop();
  QDialog::reject();
}
