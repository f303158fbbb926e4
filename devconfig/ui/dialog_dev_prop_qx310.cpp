/*
 * Builds the recorder's property dialog and moves its fields between the widgets and m_record,
 * with the text checks kept as free functions that need no window. History takes two paths to the
 * same RunImport: a file picked in the import dialog starts an import thread, while a network read
 * starts a download thread that hands its file to ImportDownloaded. Workers report through queued
 * signals, calls and messages, and the interface thread joins them in OnImportEnded and
 * OnDownloadEnded. m_importReady is the token that lets one import run at a time, and
 * m_importCancel asks the running one to stop.
 */
#include "devconfig/ui/dialog_dev_prop_qx310.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/storage/basic_db.h"
#include "core/storage/database_manager.h"
#include "devconfig/import/readings_csv_import.h"
#include "devconfig/qx310_phones.h"
#include "history/ui/dialog_import_history.h"
#include "platform/latest_call.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QTimer>

#include <chrono>
#include <mutex>

namespace {

// Guards g_settings; OnNetworkRead copies what it needs under this lock, so a later change reaches
// the next download and leaves a running one alone.
std::mutex g_settingsMutex;
DQx310DownloadSettings g_settings;

constexpr int kImportDialogWaitMs = 10000;             // until the import dialog of a download is shown
// 24 * 3600 * 1000 is 86,400,000 ms, which still fits a 32-bit int; a wait of 25 days would not.
constexpr int kQuestionWaitMs = 24 * 3600 * 1000;       // the user's answer; a stop cancels it sooner
const char kDownloadCaption[] = "读历史数据";

void Tell(const QString& text, platform::Prompt::Icon icon = platform::Prompt::kWarning) {
  platform::Prompt::Message(text, icon);
}

// Uses the control id in decimal as the object name, so id 1162 becomes "1162" and the widget can
// be found by that name with findChild.
template <typename T>
T* Named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// Reads the two pickers as local time and rebuilds the time from hour, minute and second, so a
// fraction of a second in the picker does not enter the result.
std::int64_t PickerTime(const QDateEdit* date, const QTimeEdit* time) {
  return QDateTime(date->date(), QTime(time->time().hour(), time->time().minute(), time->time().second()))
      .toSecsSinceEpoch();
}

// What the readings import tells the embedded import dialog, from the import's thread: every
// call is queued to the interface thread; the question waits there through UiCall. The progress
// and the status (one per stored row) keep only their latest value waiting, so a long file does
// not pile up queued calls while the interface thread draws.
class CImportDialogSink : public IReadingsImportSink {
 public:
  CImportDialogSink(CDialogImportHistory* dialog, const std::atomic<bool>* cancel)
      : m_dialog(dialog),
        m_cancel(cancel),
        m_progress(dialog,
                   [d = dialog](const std::pair<int64_t, QString>& p) {
                     d->SetProgressPosition(p.first);
                     d->SetPercentText(p.second);
                   }),
        m_status(dialog, [d = dialog](const QString& text) { d->SetStatusText(text); }) {}
  void SetRange(int64_t length) override {
    Queue([d = m_dialog, length] { d->SetProgressRange(length); });
  }
  void SetProgress(int64_t position, const QString& percent) override { m_progress.Set({position, percent}); }
  void SetStatus(const QString& text) override { m_status.Set(text); }
  void EnableCancel(bool enable) override {
    Queue([d = m_dialog, enable] { d->Control(CDialogImportHistory::IDC_CANCEL)->setEnabled(enable); });
  }
  // Runs on the import's thread and blocks it until the user answers, the import is cancelled or
  // the wait runs out. The last two come back as kCancel, just like the Cancel button, so an
  // unanswered question does not lead to deletion.
  Answer AskDeleteExisting() override {
    // Shared with the lambda rather than held on the stack: the question may still be open when
    // this wait ends, and its late answer then needs somewhere valid to go.
    auto answer = std::make_shared<std::atomic<int>>(platform::Prompt::kAnswerCancel);
    const bool answered = platform::UiCall(
        m_dialog,
        [answer] {
          answer->store(platform::Prompt::Message(QStringLiteral("该段时间已存在历史数据,是否删除现有历史数据"),
                                                  platform::Prompt::kWarning, platform::Prompt::kYesNoCancel,
                                                  QStringLiteral("导入历史数据")));
        },
        kQuestionWaitMs, m_cancel);
    if (!answered) return kCancel;
    switch (answer->load()) {
      case platform::Prompt::kAnswerYes:
        return kYes;
      case platform::Prompt::kAnswerNo:
        return kNo;
      default:
        return kCancel;
    }
  }

 private:
  // Callers capture the dialog pointer by value instead of this sink, because the sink lives on
  // the stack of RunImport and may be gone before a queued call runs.
  void Queue(std::function<void()> call) { platform::PostCall(m_dialog, std::move(call)); }
  CDialogImportHistory* m_dialog;
  const std::atomic<bool>* m_cancel;
  platform::LatestCall<std::pair<int64_t, QString>> m_progress;
  platform::LatestCall<QString> m_status;
};

// The download's status texts, queued to the device dialog.
class CStatusSink : public IRecorderDownloadSink {
 public:
  explicit CStatusSink(CDialogDevPropQX310* dialog) : m_dialog(dialog) {}
  void SetStatus(const QString& text) override {
    // The lambda refers to the caller's text, so it must run before SetStatus returns; the queued
    // connection of statusText then carries its own copy to the interface thread.
    platform::EmitFromWorker(m_dialog, [&] { emit m_dialog->statusText(text); });
  }

 private:
  CDialogDevPropQX310* m_dialog;
};

}  // namespace

void SetQx310DownloadSettings(const DQx310DownloadSettings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

QString CheckQx310SampleIntervalText(const QString& text) {
  // The number test comes first so that the range is judged on numeric text; 1 and 65534 pass,
  // while 0 and 65535 get the message.
  if (!IsNumber(text) || TextToInt(text) < 1 || TextToInt(text) > 65534) return QStringLiteral("采集间隔输入有误!");
  return QString();
}

QString CheckNetworkPortText(const QString& text) {
  // The highest port accepted is 65534, since 65535 already fails the last comparison. Empty text
  // has its own test, so its refusal does not depend on IsNumber.
  if (text.isEmpty() || !IsNumber(text) || TextToInt(text) < 1 || TextToInt(text) >= 65535) {
    return QStringLiteral("网络端口输入有误!");
  }
  return QString();
}

bool ParseDottedIpv4(const QString& text, QHostAddress* address) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return false;
  quint32 value = 0;
  for (int i = 1; i <= 4; ++i) {
    const int part = match.captured(i).toInt();
    // Three digits allow up to 999, so the range needs its own test. Leaving here keeps *address
    // as the caller had it, because it is written after the loop.
    if (part > 255) return false;
    value = (value << 8) | static_cast<quint32>(part);
  }
  *address = QHostAddress(value);
  return true;
}

CDialogDevPropQX310::CDialogDevPropQX310(const QString& modelName, QWidget* parent)
    : CDialogDeviceProprety(kTemplate, modelName, parent) {
  QGridLayout* grid = ModelGrid();
  m_sampleInterval = Named(new QLineEdit(this), IDC_SAMPLE_INTERVAL);
  grid->addWidget(new QLabel(QStringLiteral("采集间隔："), this), 0, 0);
  grid->addWidget(m_sampleInterval, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("S"), this), 0, 2);

  auto* comm = new QGroupBox(QStringLiteral("通讯设置"), this);
  auto* c = new QGridLayout(comm);
  m_network = Named(new QCheckBox(QStringLiteral("网口通讯"), comm), IDC_NETWORK);
  m_serial = Named(new QCheckBox(QStringLiteral("串口通讯"), comm), IDC_SERIAL);
  m_ip = Named(new QLineEdit(comm), IDC_IP_ADDRESS);
  // Has to let half-typed text such as "192." through, and therefore also accepts "999.1" or an
  // empty field; the full check is ParsedAddress, made when the address is used.
  m_ip->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("\\d{0,3}(\\.\\d{0,3}){0,3}")), m_ip));
  m_netPort = Named(new QLineEdit(comm), IDC_NET_PORT);
  m_port = Named(new QComboBox(comm), IDC_PORT);
  m_port->setEditable(true);
  m_baud = Named(new QComboBox(comm), IDC_BAUD);
  m_baud->setEditable(true);
  c->addWidget(m_network, 0, 0);
  c->addWidget(new QLabel(QStringLiteral("IP地址："), comm), 0, 1);
  c->addWidget(m_ip, 0, 2);
  c->addWidget(new QLabel(QStringLiteral("端口："), comm), 0, 3);
  c->addWidget(m_netPort, 0, 4);
  c->addWidget(m_serial, 1, 0);
  c->addWidget(new QLabel(QStringLiteral("端口："), comm), 1, 1);
  c->addWidget(m_port, 1, 2);
  c->addWidget(new QLabel(QStringLiteral("波特率："), comm), 1, 3);
  c->addWidget(m_baud, 1, 4);
  grid->addWidget(comm, 1, 0, 1, 3);

  auto* phones = new QGroupBox(QStringLiteral("手机号码"), this);
  auto* p = new QGridLayout(phones);
  const int phoneIds[3] = {IDC_PHONE1, IDC_PHONE2, IDC_PHONE3};
  const int readIds[3] = {IDC_READ_PHONE1, IDC_READ_PHONE2, IDC_READ_PHONE3};
  const int writeIds[3] = {IDC_WRITE_PHONE1, IDC_WRITE_PHONE2, IDC_WRITE_PHONE3};
  // Row k serves phone k + 1: for k = 1 the read button sits at index 1, the write button at index
  // 4, and both handlers get 2. The lambdas must copy k, since the loop variable is gone when a
  // button is clicked.
  for (int k = 0; k < 3; ++k) {
    m_phones[k] = Named(new QLineEdit(phones), phoneIds[k]);
    m_phoneButtons[k] = Named(new QPushButton(QStringLiteral("读取"), phones), readIds[k]);
    m_phoneButtons[3 + k] = Named(new QPushButton(QStringLiteral("写入"), phones), writeIds[k]);
    p->addWidget(new QLabel(QStringLiteral("手机号码%1：").arg(k + 1), phones), k, 0);
    p->addWidget(m_phones[k], k, 1);
    p->addWidget(m_phoneButtons[k], k, 2);
    p->addWidget(m_phoneButtons[3 + k], k, 3);
    connect(m_phoneButtons[k], &QPushButton::clicked, this, [this, k] { OnReadPhone(k + 1); });
    connect(m_phoneButtons[3 + k], &QPushButton::clicked, this, [this, k] { OnWritePhone(k + 1); });
  }
  grid->addWidget(phones, 2, 0, 1, 3);

  auto* history = new QGroupBox(QStringLiteral("历史数据 - 限网口通讯"), this);
  auto* h = new QGridLayout(history);
  // The default period runs from yesterday 00:00:00 to today 00:00:00, which is the whole of
  // yesterday.
  const QDate today = QDate::currentDate();
  m_startDate = Named(new QDateEdit(today.addDays(-1), history), IDC_START_DATE);
  m_startTime = Named(new QTimeEdit(QTime(0, 0, 0), history), IDC_START_TIME);
  m_endDate = Named(new QDateEdit(today, history), IDC_END_DATE);
  m_endTime = Named(new QTimeEdit(QTime(0, 0, 0), history), IDC_END_TIME);
  // Dates as the rest of the program writes them, whatever the system's locale.
  for (QDateEdit* d : {m_startDate, m_endDate}) d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  for (QTimeEdit* t : {m_startTime, m_endTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  m_importFile = Named(new QPushButton(QStringLiteral("从文件导入"), history), IDC_IMPORT_FILE);
  m_networkRead = Named(new QPushButton(QStringLiteral("网络读取"), history), IDC_NETWORK_READ);
  m_status = Named(new QLabel(QStringLiteral("已停止......"), history), IDC_STATUS);
  h->addWidget(new QLabel(QStringLiteral("起始时间:"), history), 0, 0);
  h->addWidget(m_startDate, 0, 1);
  h->addWidget(m_startTime, 0, 2);
  h->addWidget(m_importFile, 0, 3);
  h->addWidget(new QLabel(QStringLiteral("结束时间:"), history), 1, 0);
  h->addWidget(m_endDate, 1, 1);
  h->addWidget(m_endTime, 1, 2);
  h->addWidget(m_networkRead, 1, 3);
  h->addWidget(m_status, 2, 0, 1, 4);
  grid->addWidget(history, 3, 0, 1, 3);

  // Push buttons in a QDialog are auto-default, so Enter in a text field could otherwise press one
  // of them, such as a phone write. This search and the next one cover all descendants, so they
  // come before m_import is created to leave that dialog's buttons out.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
  if (auto* box = findChild<QDialogButtonBox*>()) {
    for (QAbstractButton* b : box->buttons()) {
      auto* button = qobject_cast<QPushButton*>(b);
      // Found by role, so the order of the buttons does not matter. m_ok stays null if there is no
      // accept button, which is why EnableDownloadButtons tests it.
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) m_ok = button;
      if (box->buttonRole(b) == QDialogButtonBox::RejectRole) m_cancel = button;
    }
  }

  // One import dialog serves both history tools for the life of this dialog; ShowImportDialog sets
  // it up again before each use.
  m_import = new CDialogImportHistory(this);

  // Connected to clicked and not to toggled: clicked is not emitted by setChecked, so the handlers
  // can change both boxes without calling each other.
  connect(m_network, &QCheckBox::clicked, this, [this] { OnNetworkClicked(); });
  connect(m_serial, &QCheckBox::clicked, this, [this] { OnSerialClicked(); });
  connect(m_importFile, &QPushButton::clicked, this, [this] { OnImportFile(); });
  connect(m_networkRead, &QPushButton::clicked, this, [this] { OnNetworkRead(); });
  connect(this, &CDialogDevPropQX310::statusText, this, [this](const QString& text) { m_status->setText(text); },
          Qt::QueuedConnection);
  // Must be queued: the slots of these two signals join the thread that emits them, and a direct
  // call would make that thread wait for itself.
  connect(this, &CDialogDevPropQX310::downloadEnded, this, &CDialogDevPropQX310::OnDownloadEnded, Qt::QueuedConnection);
  connect(this, &CDialogDevPropQX310::importEnded, this, &CDialogDevPropQX310::OnImportEnded, Qt::QueuedConnection);
}

CDialogDevPropQX310::~CDialogDevPropQX310() {
  // Every wait of the threads ends at these requests: the download's steps, its FTP transfer,
  // the wait for the import dialog, the import's lines and its question.
  m_importCancel = true;
  if (m_download) m_download->Stop();
  // Destroying a std::thread that is still joinable terminates the program, and the download
  // thread uses m_download, so the joins have to finish before the members are destroyed.
  if (m_downloadThread.joinable()) m_downloadThread.join();
  if (m_importThread.joinable()) m_importThread.join();
}

void CDialogDevPropQX310::OnInitDialog() {
  CDialogDeviceProprety::OnInitDialog();
  setWindowTitle(QStringLiteral("QX310设备属性"));
  FillComPortList(m_port);
  FillBaudRateCombo(m_baud);
  m_sampleInterval->setText(QString::number(m_record.sampleInterval));
  // A mode other than 1 leaves its box clear, so a record may load with neither box ticked, or
  // with both; PhoneTransport copes with either.
  m_network->setChecked(m_record.netMode == 1);
  m_serial->setChecked(m_record.serialMode == 1);
  m_ip->setText(m_record.netAddress);
  m_netPort->setText(QString::number(m_record.netPort));
  SetComPortField(m_port, m_record.serialPort);
  m_baud->setEditText(QString::number(m_record.baudRate));
  m_ip->setEnabled(m_network->isChecked());
  m_netPort->setEnabled(m_network->isChecked());
  m_port->setEnabled(m_serial->isChecked());
  m_baud->setEnabled(m_serial->isChecked());
  // Comes after the enabling by mode so that it has the last word: while the area acquires, the
  // communication fields stay off whichever box is ticked. The phone number and period fields are
  // not in the lists and remain editable.
  if (m_record.areaAcquiring) {
    for (QPushButton* button : m_phoneButtons) button->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{m_networkRead, m_importFile, m_sampleInterval, m_network, m_serial,
                                                      m_ip, m_netPort, m_port, m_baud}) {
      w->setEnabled(false);
    }
  }
}

// The two boxes work like radio buttons. A click on the ticked box has already cleared it, so it
// is ticked again here and one mode remains chosen.
void CDialogDevPropQX310::OnNetworkClicked() {
  m_network->setChecked(true);
  m_serial->setChecked(false);
  m_ip->setEnabled(true);
  m_netPort->setEnabled(true);
  m_port->setEnabled(false);
  m_baud->setEnabled(false);
}

void CDialogDevPropQX310::OnSerialClicked() {
  m_serial->setChecked(true);
  m_network->setChecked(false);
  m_ip->setEnabled(false);
  m_netPort->setEnabled(false);
  m_port->setEnabled(true);
  m_baud->setEnabled(true);
}

int CDialogDevPropQX310::ValidateNetworkPort() {
  const QString error = CheckNetworkPortText(m_netPort->text());
  if (error.isEmpty()) return 1;
  Tell(error);
  return 0;
}

bool CDialogDevPropQX310::ParsedAddress(QHostAddress* address) const { return ParseDottedIpv4(m_ip->text(), address); }

int CDialogDevPropQX310::ValidateModelFields() {
  const QString error = CheckQx310SampleIntervalText(m_sampleInterval->text());
  if (!error.isEmpty()) {
    Tell(error);
    return 0;
  }
  // The port is checked even in serial mode, because SaveModelFields stores both sets of settings.
  // The address is less strict: an incomplete one passes when the network box is clear.
  if (!ValidateNetworkPort()) return 0;
  QHostAddress address;
  if (m_network->isChecked() && !ParsedAddress(&address)) {
    Tell(QStringLiteral("IP地址输入有误!"));
    return 0;
  }
  return ValidateSerialSettings(QString(), this, m_port, m_baud);
}

// Expects text that ValidateModelFields has accepted, since the conversions here report no errors.
void CDialogDevPropQX310::SaveModelFields() {
  m_record.sampleInterval = TextToInt(m_sampleInterval->text());
  m_record.netMode = m_network->isChecked() ? 1 : 0;
  m_record.serialMode = m_serial->isChecked() ? 1 : 0;
  m_record.netPort = TextToInt(m_netPort->text());
  QHostAddress address;
  m_record.netAddress = ParsedAddress(&address) ? address.toString() : m_ip->text();
  m_record.serialPort = GetComPortNumber(m_port);
  m_record.baudRate = GetWindowTextInt(m_baud);
}

// Takes the settings from the fields on screen, not from m_record, so a phone button works with
// values that have not been saved yet. Serial is tested first and wins if both boxes are ticked.
bool CDialogDevPropQX310::PhoneTransport(DDeviceTransport* transport) {
  if (m_serial->isChecked()) {
    if (!ValidateSerialSettings(QString(), this, m_port, m_baud)) return false;
    transport->serial = true;
    transport->port = GetComPortNumber(m_port);
    transport->baud = GetWindowTextInt(m_baud);
    return true;
  }
  if (m_network->isChecked()) {
    if (!ValidateNetworkPort()) return false;
    QHostAddress address;
    if (!ParsedAddress(&address)) {
      Tell(QStringLiteral("IP地址输入有误!"));
      return false;
    }
    transport->serial = false;
    transport->address = address.toString();
    transport->netPort = TextToInt(m_netPort->text());
    return true;
  }
  Tell(QStringLiteral("通讯设置有误!"));
  return false;
}

// The transfer is called directly on the interface thread, so the dialog does not respond until it
// returns. On an error the phone field keeps its text.
void CDialogDevPropQX310::OnReadPhone(int phone) {
  DDeviceTransport transport;
  if (!PhoneTransport(&transport)) return;
  QString text;
  const QString error = ReadQx310Phone(transport, phone, &text);
  if (!error.isEmpty()) return Tell(error);
  m_phones[phone - 1]->setText(text);
}

void CDialogDevPropQX310::OnWritePhone(int phone) {
  // The right is tested before the transport, so a user without it gets no complaints about ports
  // or addresses and nothing is sent.
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  DDeviceTransport transport;
  if (!PhoneTransport(&transport)) return;
  const QString error = WriteQx310Phone(transport, phone, m_phones[phone - 1]->text());
  if (!error.isEmpty()) return Tell(error);
  Tell(QStringLiteral("写入成功!"), platform::Prompt::kInformation);
}

// ---------------------------------------------------------------------------------------------
// The readings import

void CDialogDevPropQX310::ShowImportDialog() {
  m_import->m_caption = QStringLiteral("导入历史数据");
  m_import->m_kind = CDialogImportHistory::kImportHistoryCsv;
  m_import->m_owner = this;
  if (auto* cancel = qobject_cast<QPushButton*>(m_import->Control(CDialogImportHistory::IDC_CANCEL))) {
    cancel->setText(QStringLiteral("取消"));
  }
}

void CDialogDevPropQX310::OnImportFile() {
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  ShowImportDialog();
  m_import->exec();
}

// Called on a worker thread by both import paths. The database connection belongs to this one run
// and is released on return. Without a connection or a device the run ends as kError, with 0% and
// a message in the dialog, before the file is read.
int CDialogDevPropQX310::RunImport(const QString& path) {
  CImportDialogSink sink(m_import, &m_importCancel);
  platform::PostCall(
      m_import,
      [d = m_import] {
        if (auto* cancel = qobject_cast<QPushButton*>(d->Control(CDialogImportHistory::IDC_CANCEL))) {
          cancel->setText(QStringLiteral("取消"));
        }
      });
  std::unique_ptr<CBasicDb> db = korb::singleton<CDataBaseManager>::Instance()->OpenSecondConnection();
  if (!db || !m_record.device) {
    sink.SetProgress(0, QStringLiteral("0%"));
    sink.SetStatus(QStringLiteral("导入出错,通道数不匹配或数据解析失败"));
    return DReadingsImportResult::kError;
  }
  return ImportReadingsCsv(path, *m_record.device, *db, sink, m_importCancel).end;
}

// Runs on the interface thread with the m_importReady token already taken by event();
// OnImportEnded gives it back.
void CDialogDevPropQX310::StartImportThread() {
  // Copied before the thread starts, so the worker does not read a member of the dialog.
  const QString path = m_import->m_filePath;
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier thread
  // has to be joined first.
  if (m_importThread.joinable()) m_importThread.join();
  m_importThread = std::thread([this, path] {
    const int end = RunImport(path);
    platform::EmitFromWorker(this, [&] { emit importEnded(end, false); });
  });
}

// Ends both kinds of import. A user's import that finishes leaves the dialog open on its result,
// one that fails also gets its buttons back for another try, and a cancelled one closes the
// dialog. After a download the dialog closes whatever the result.
void CDialogDevPropQX310::OnImportEnded(int end, bool fromDownload) {
  if (m_importThread.joinable()) m_importThread.join();
  if (auto* cancel = qobject_cast<QPushButton*>(m_import->Control(CDialogImportHistory::IDC_CANCEL))) {
    cancel->setText(QStringLiteral("关闭"));
    // The import can switch this button off through EnableCancel, so it is switched on here or the
    // user could be left unable to close the dialog.
    cancel->setEnabled(true);
  }
  m_import->EnableButtons(end == DReadingsImportResult::kError && !fromDownload);
  // The old request is cleared before the token is given back, so whoever takes the token next
  // does not start out cancelled.
  m_importCancel = false;
  m_importReady = true;
  if (fromDownload) {
    // The import dialog is about to close, so its final status text is carried over to this
    // dialog's own status line.
    m_status->setText(qobject_cast<QLabel*>(m_import->Control(CDialogImportHistory::IDC_STATUS))->text());
    m_import->done(QDialog::Rejected);
  } else if (end == DReadingsImportResult::kCancelled) {
    m_import->done(QDialog::Rejected);
  }
}

bool CDialogDevPropQX310::event(QEvent* event) {
  if (event->type() == platform::MessageEvent::EventType()) {
    const auto* message = static_cast<platform::MessageEvent*>(event);
    switch (message->message()) {
      case platform::WM_IMPORT_START: {
        bool ready = true;
        // Tests and takes the token in one step. A second start request while an import runs finds
        // it false and is dropped, so no second thread is started.
        if (m_importReady.compare_exchange_strong(ready, false)) {
          m_importCancel = false;
          StartImportThread();
        }
        return true;
      }
      case platform::WM_IMPORT_CANCEL:
        // With no import running there is nothing to wait for and the dialog closes. Otherwise
        // this is just a request, and the dialog closes in OnImportEnded once the thread has
        // reported its end.
        if (m_importReady.load()) {
          m_import->done(QDialog::Rejected);
        } else {
          m_importCancel = true;
        }
        return true;
      case platform::WM_IMPORT_DOWNLOADED_FILE: {
        // The pointer form of any_cast gives null for a payload of another type instead of
        // throwing. A message that arrives after the download was stopped or has ended is dropped
        // too, so no dialog opens for it.
        const auto* payload = std::any_cast<std::pair<std::shared_ptr<std::atomic<bool>>, QString>>(&message->payload());
        if (!payload || !m_download || m_download->StopRequested()) return true;
        ShowImportDialog();
        const std::shared_ptr<std::atomic<bool>> shown = payload->first;
        const QString path = payload->second;
        // Once the dialog is shown (which empties its path): the path set, browse and import off.
        QTimer::singleShot(0, m_import, [d = m_import, shown, path] {
          d->m_filePath = path;
          d->EnableButtons(false);
          // Stored last: the worker in ImportDownloaded starts the import when it sees true, and
          // by then the path and buttons are set.
          shown->store(true);
        });
        // Stays here until OnImportEnded calls done(). The nested event loop keeps delivering the
        // worker's queued calls meanwhile, so progress is drawn and that end can arrive.
        m_import->exec();
        return true;
      }
      default:
        break;
    }
  }
  return CDialogDeviceProprety::event(event);
}

// ---------------------------------------------------------------------------------------------
// The history download

void CDialogDevPropQX310::EnableDownloadButtons(bool enable) {
  m_networkRead->setEnabled(enable);
  m_importFile->setEnabled(enable);
  if (m_ok) m_ok->setEnabled(enable);
}

// Everything that can be refused is checked before the first change of state, so an early return
// leaves the buttons, the status line and the thread as they were.
void CDialogDevPropQX310::OnNetworkRead() {
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  // The thread counts as running until OnDownloadEnded has joined it, even if its work is done, so
  // m_downloadThread is free to be assigned below.
  if (DownloadRunning()) return;
  if (!m_network->isChecked()) return Tell(QStringLiteral("请选择网口通讯!"));
  m_start = PickerTime(m_startDate, m_startTime);
  m_end = PickerTime(m_endDate, m_endTime);
  // Equal times are refused as well, since the period would be empty.
  if (m_start >= m_end) {
    platform::Prompt::Message(QStringLiteral("起始时间应小于结束时间！"), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QStringLiteral("历史查询"));
    return;
  }
  if (!ValidateNetworkPort()) return;
  DRecorderDownloadRequest request;
  if (!ParsedAddress(&request.address)) return Tell(QStringLiteral("IP地址输入有误!"));
  request.controlPort = TextToInt(m_netPort->text());
  request.ftpPort = platform::Profile::App().GetInt(QStringLiteral("Settings"), QStringLiteral("RecorderFtpPort"), 21);
  request.start = m_start;
  request.end = m_end;
  {
    std::lock_guard lock(g_settingsMutex);
    request.timing = g_settings.timing;
    request.tempFolder = g_settings.tempFolder.isEmpty() ? QDir::tempPath() : g_settings.tempFolder;
  }

  EnableDownloadButtons(false);
  m_status->setText(QStringLiteral("正在连接,请稍后......"));
  m_closeWhenStopped = false;
  m_importCancel = false;
  // Created before the thread that uses it, and reset in OnDownloadEnded after that thread is
  // joined. The request is captured by value because this function returns while the download
  // runs.
  m_download = std::make_unique<CRecorderDownload>();
  m_downloadThread = std::thread([this, request] {
    CStatusSink sink(this);
    const DRecorderDownloadResult result =
        m_download->Run(request, sink, [this](const QString& path) { ImportDownloaded(path); });
    platform::EmitFromWorker(this, [&] { emit downloadEnded(result.end, result.error); });
  });
}

void CDialogDevPropQX310::ImportDownloaded(const QString& path) {
  bool ready = true;
  if (!m_importReady.compare_exchange_strong(ready, false)) return;  // cannot happen: the tools are off
  auto shown = std::make_shared<std::atomic<bool>>(false);
  // The dialog must be opened by the interface thread, so the request is posted and this thread
  // waits for the flag. The flag is shared because the message may be handled after the wait has
  // given up.
  platform::PostMessage(this, platform::WM_IMPORT_DOWNLOADED_FILE, 0, 0, std::make_pair(shown, path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kImportDialogWaitMs);
  // Looks every 10 ms, for at most about 10 seconds, and leaves early on a stop. The steady clock
  // keeps the limit right if the system time is changed.
  while (!shown->load() && !m_download->StopRequested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int end = DReadingsImportResult::kCancelled;
  // The stop is tested again because the loop may have ended for that very reason. If no import
  // runs, end stays kCancelled and importEnded is still emitted, which closes the dialog and
  // returns the token.
  if (shown->load() && !m_download->StopRequested()) end = RunImport(path);
  platform::EmitFromWorker(this, [&] { emit importEnded(end, true); });
}

void CDialogDevPropQX310::OnDownloadEnded(int end, const QString& error) {
  // The join comes first: it makes DownloadRunning() false and guarantees that the thread no
  // longer uses m_download when it is reset.
  if (m_downloadThread.joinable()) m_downloadThread.join();
  m_download.reset();
  EnableDownloadButtons(true);
  if (m_closeWhenStopped) {
    // The user has already asked to leave, so the dialog closes without showing an error from the
    // stopped download.
    QDialog::reject();
    return;
  }
  if (end == DRecorderDownloadResult::kFailed) {
    platform::Prompt::Message(error, platform::Prompt::kError, platform::Prompt::kOk, QString::fromUtf8(kDownloadCaption));
  }
}

void CDialogDevPropQX310::OnCancel() {
  if (DownloadRunning()) {
    m_closeWhenStopped = true;
    // Both requests are needed: the import's lines and its question watch m_importCancel, while
    // the transfer watches the stop of m_download. The dialog stays open until OnDownloadEnded
    // sees m_closeWhenStopped.
    m_importCancel = true;
    m_download->Stop();
    return;
  }
  // Must name the base class: the dialog's own reject() calls OnCancel, so an unqualified call
  // would recurse without end.
  QDialog::reject();
}

void CDialogDevPropQX310::closeEvent(QCloseEvent* event) {
  if (DownloadRunning()) {
    // Refused before the base class sees the event, so the close box leaves the download running
    // instead of stopping it as Cancel does.
    event->ignore();
    platform::Prompt::Message(QStringLiteral("退出失败, 正在读取历史数据"), platform::Prompt::kError, platform::Prompt::kOk,
                              QString::fromUtf8(kDownloadCaption));
    return;
  }
  CDialogDeviceProprety::closeEvent(event);
}
