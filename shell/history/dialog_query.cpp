/*
 * Builds the query bar's controls in code and turns their presses into messages for the parent,
 * which reads the period and the choices back through the accessors. The three combos depend on
 * each other from area to device to channel: each is filled from the reservoir areas just before
 * it drops, and a choice in one clears those below it, so no stale lower choice is left to read. A
 * one-second timer counts ticks, which most handlers set back to 0, and hides the maintenance
 * buttons once the count passes its limit.
 */
#include "shell/history/dialog_query.h"

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/history_sql.h"
#include "history/ui/dialog_modify_data.h"
#include "platform/messages.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace {

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

int64_t Combine(const QDate& date, const QTime& time) {
  // An invalid QDate has year 0, so it gives 0 here as well. Other dates are taken as local time.
  if (date.year() < 1900) return 0;
  return QDateTime(date, time).toSecsSinceEpoch();
}

}  // namespace

void CDropComboBox::showPopup() {
  // Emitted before the base class opens the list, so a directly connected slot can still fill the
  // items that are about to be shown.
  emit aboutToDrop();
  QComboBox::showPopup();
}

CDialogQuery::CDialogQuery(QWidget* parent) : CDialogBase(parent) {
  // Qt::Widget takes away the dialog's own window, so the bar can sit in its parent's layout.
  setWindowFlags(Qt::Widget);
  // The number given as object name is what Control() searches for; a control that skips this step
  // can't be found by its id.
  auto named = [](QWidget* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
  };
  const QDate today = QDate::currentDate();
  m_startDate = new QDateEdit(today, this);
  m_startTime = new QTimeEdit(QTime(0, 0, 0), this);
  m_endDate = new QDateEdit(today, this);
  // The default period is the whole of today, 00:00:00 to 23:59:59.
  m_endTime = new QTimeEdit(QTime(23, 59, 59), this);
  for (QDateEdit* d : {m_startDate, m_endDate}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  }
  for (QTimeEdit* t : {m_startTime, m_endTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  named(m_startDate, IDC_START_DATE);
  named(m_startTime, IDC_START_TIME);
  named(m_endDate, IDC_END_DATE);
  named(m_endTime, IDC_END_TIME);
  m_area = new CDropComboBox(this);
  m_device = new CDropComboBox(this);
  m_channel = new CDropComboBox(this);
  named(m_area, IDC_AREA);
  named(m_device, IDC_DEVICE);
  named(m_channel, IDC_CHANNEL);
  auto* curve = new QRadioButton(QStringLiteral("曲线"), this);
  auto* list = new QRadioButton(QStringLiteral("列表"), this);
  named(curve, IDC_CURVE);
  named(list, IDC_LIST);
  auto button = [this, &named](const char* text, int id) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    // Push buttons in a QDialog are auto-default otherwise, and Enter in a picker would then press
    // one of them.
    b->setAutoDefault(false);
    named(b, id);
    return b;
  };
  QPushButton* queryHistory = button("查询历史数据", IDC_QUERY_HISTORY);
  QPushButton* queryWarn = button("查询报警记录", IDC_QUERY_WARN);
  QPushButton* exportList = button("导出", IDC_EXPORT);
  QPushButton* print = button("打印", IDC_PRINT);
  QPushButton* warnBackup = button("查询报警", IDC_QUERY_WARN_BACKUP);
  QPushButton* historyBackup = button("查询历史", IDC_QUERY_HISTORY_BACKUP);
  QPushButton* modify = button("修改数据", IDC_MODIFY_DATA);
  m_status = new QLabel(QStringLiteral("正在查询......"), this);
  named(m_status, IDC_STATUS);
  for (QPushButton* b : {warnBackup, historyBackup, modify}) b->setVisible(false);
  // Export and print wait for rows.
  exportList->setEnabled(false);

  // For WM_QUERY_HISTORY the first number is the kind (0 readings, 1 alarms) and the second is 1
  // for the backup tables.
  connect(queryHistory, &QPushButton::clicked, this, [this] { Post(platform::WM_QUERY_HISTORY, 0, 0); });
  connect(queryWarn, &QPushButton::clicked, this, [this] { Post(platform::WM_QUERY_HISTORY, 1, 0); });
  connect(historyBackup, &QPushButton::clicked, this, [this] { Post(platform::WM_QUERY_HISTORY, 0, 1); });
  connect(warnBackup, &QPushButton::clicked, this, [this] { Post(platform::WM_QUERY_HISTORY, 1, 1, false); });
  connect(curve, &QRadioButton::clicked, this, [this] { Post(platform::WM_SHOW_HISTORY_CURVE, 1, 0); });
  connect(list, &QRadioButton::clicked, this, [this] { Post(platform::WM_SHOW_HISTORY_CURVE, 0, 0); });
  connect(modify, &QPushButton::clicked, this, [this] { OnModifyData(); });
  connect(print, &QPushButton::clicked, this, [this] { Post(platform::WM_PRINT_HISTORY, 0, 0); });
  connect(exportList, &QPushButton::clicked, this, [this] { Post(platform::WM_EXPORT_HISTORY, 0, 0); });
  connect(m_area, &CDropComboBox::aboutToDrop, this, [this] { FillAreaCombo(); });
  connect(m_device, &CDropComboBox::aboutToDrop, this, [this] { FillDeviceCombo(); });
  connect(m_channel, &CDropComboBox::aboutToDrop, this, [this] { FillChannelCombo(); });
  // activated comes from a user's choice only, so the setCurrentIndex calls in the fill methods
  // don't end up here.
  connect(m_area, &QComboBox::activated, this, [this] {
    m_ticks = 0;
    ClearCombo(m_device);
    ClearCombo(m_channel);
  });
  connect(m_device, &QComboBox::activated, this, [this] {
    m_ticks = 0;
    ClearCombo(m_channel);
  });
  connect(m_channel, &QComboBox::activated, this, [this] { m_ticks = 0; });

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  int col = 0;
  grid->addWidget(new QLabel(QStringLiteral("开始时间:"), this), 0, col++);
  grid->addWidget(m_startDate, 0, col++);
  grid->addWidget(m_startTime, 0, col++);
  grid->addWidget(new QLabel(QStringLiteral("库区:"), this), 0, col++);
  grid->addWidget(m_area, 0, col++);
  grid->addWidget(new QLabel(QStringLiteral("设备:"), this), 0, col++);
  grid->addWidget(m_device, 0, col++);
  grid->addWidget(curve, 0, col++);
  grid->addWidget(queryHistory, 0, col++);
  grid->addWidget(exportList, 0, col++);
  grid->addWidget(warnBackup, 0, col++);
  grid->addWidget(historyBackup, 0, col++);
  col = 0;
  grid->addWidget(new QLabel(QStringLiteral("结束时间:"), this), 1, col++);
  grid->addWidget(m_endDate, 1, col++);
  grid->addWidget(m_endTime, 1, col++);
  grid->addWidget(new QLabel(QStringLiteral("通道："), this), 1, col++);
  grid->addWidget(m_channel, 1, col++);
  // The status takes columns 5 and 6, below the device label and combo, so the list button lands
  // in column 7 right under the curve button.
  grid->addWidget(m_status, 1, col, 1, 2);
  col += 2;
  grid->addWidget(list, 1, col++);
  grid->addWidget(queryWarn, 1, col++);
  grid->addWidget(print, 1, col++);
  grid->addWidget(modify, 1, col++);
  grid->setColumnStretch(col, 1);

  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
  m_timer.start(1000);
}

QWidget* CDialogQuery::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// The parent gets the message after the click handler has returned. With restartCount false the
// press leaves the hide count running.
void CDialogQuery::Post(int message, int wParam, int lParam, bool restartCount) {
  if (restartCount) m_ticks = 0;
  platform::PostMessage(parent(), message, static_cast<platform::WPARAM>(wParam), lParam);
}

void CDialogQuery::ClearCombo(QComboBox* combo) {
  combo->clear();
  // Index -1 is what the text accessors take as "nothing chosen".
  combo->setCurrentIndex(-1);
  combo->update();
}

// Opening the area list already drops all three choices, even if the user closes it without
// picking anything.
void CDialogQuery::FillAreaCombo() {
  m_ticks = 0;
  ClearCombo(m_area);
  ClearCombo(m_device);
  ClearCombo(m_channel);
  QStringList names;
  Areas()->GetAreaNames(names);
  m_area->addItems(names);
  m_area->setCurrentIndex(-1);
}

void CDialogQuery::FillDeviceCombo() {
  m_ticks = 0;
  const QString area = AreaText();
  // Without an area there is nothing to look up, and the combo keeps what it holds.
  if (area.isEmpty()) return;
  ClearCombo(m_device);
  ClearCombo(m_channel);
  QStringList names;
  Areas()->GetDeviceNames(area, names);
  // The "all devices" entry is added only when the area has devices; an empty area gives an empty
  // list.
  if (!names.isEmpty()) names.prepend(QString::fromUtf8(kAllDevices));
  m_device->addItems(names);
  m_device->setCurrentIndex(-1);
}

void CDialogQuery::FillChannelCombo() {
  m_ticks = 0;
  const QString area = AreaText();
  const QString device = DeviceText();
  if (area.isEmpty() || device.isEmpty()) return;
  ClearCombo(m_channel);
  QStringList names;
  // "All devices" is no device name, so the channels are asked for the area as a whole.
  if (device == QString::fromUtf8(kAllDevices)) {
    Areas()->GetAreaChannelNames(area, names);
  } else {
    Areas()->GetChannelNames(area, device, names);
  }
  names.sort();  // a sorted list, with "所有通道" before the names
  if (!names.isEmpty()) names.prepend(QString::fromUtf8(kAllChannels));
  m_channel->addItems(names);
  m_channel->setCurrentIndex(-1);
}

void CDialogQuery::OnTimer() {
  // With a limit of 60 the 61st tick hides the buttons and starts the count again. Later rounds
  // hide them anew, which changes nothing.
  if (++m_ticks > kHideAfterTicks) {
    ShowMaintenanceButtons(false);
    m_ticks = 0;
  }
}

void CDialogQuery::ShowMaintenanceButtons(bool show) {
  // Control() is used without a null test, so these ids must be named in the constructor.
  for (int id : {IDC_QUERY_WARN_BACKUP, IDC_QUERY_HISTORY_BACKUP, IDC_MODIFY_DATA}) Control(id)->setVisible(show);
  if (show) m_ticks = 0;
}

// The three accessors answer an empty text while nothing is selected, which the pane reads as a
// missing choice.
QString CDialogQuery::AreaText() const { return m_area->currentIndex() < 0 ? QString() : m_area->currentText(); }
QString CDialogQuery::DeviceText() const { return m_device->currentIndex() < 0 ? QString() : m_device->currentText(); }
QString CDialogQuery::ChannelText() const { return m_channel->currentIndex() < 0 ? QString() : m_channel->currentText(); }

int64_t CDialogQuery::StartTime() const { return Combine(m_startDate->date(), m_startTime->time()); }
int64_t CDialogQuery::EndTime() const { return Combine(m_endDate->date(), m_endTime->time()); }

void CDialogQuery::SetPeriod(const QDateTime& start, const QDateTime& end) {
  m_startDate->setDate(start.date());
  m_startTime->setTime(start.time());
  m_endDate->setDate(end.date());
  m_endTime->setTime(end.time());
}

void CDialogQuery::SetStatus(const QString& text) { m_status->setText(text); }
QString CDialogQuery::Status() const { return m_status->text(); }

// The timer goes on ticking while the modal dialog is open, so a long stay can hide the
// maintenance buttons. Showing them afterwards brings them back and restarts the count; the inner
// block destroys the dialog first.
void CDialogQuery::OnModifyData() {
  {
    CDialogModifyData dialog(window());
    dialog.exec();
  }
  ShowMaintenanceButtons(true);
}
