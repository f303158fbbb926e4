/*
 * Lets one maintenance user query stored readings or alarm records, change or delete single rows,
 * and import CSV files. A query and an import each run on their own thread with their own
 * connection from m_factory, and hand rows, progress and the end to the interface thread by queued
 * calls. m_queryBusy and m_importIdle belong to the interface thread and keep the two from running
 * together, while the atomics m_queryRunning and m_importCancel tell the workers to stop.
 * FinishQuery and FinishImport join their thread before they free the flag, so the next start
 * finds an empty std::thread. StopWorkers ends both and runs before the dialog closes or is
 * destroyed.
 */
#include "history/ui/dialog_modify_data.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "history/export_worker.h"
#include "history/history_sql.h"
#include "history/query_condition.h"
#include "history/ui/data_list_ctrl.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <vector>

namespace {

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

// Rows handed to the list in one queued call.
constexpr size_t kBatchRows = 256;

// A combo box that fills itself when its list is about to drop down.
class FillingCombo : public QComboBox {
 public:
  explicit FillingCombo(QWidget* parent) : QComboBox(parent) {}
  std::function<void()> onDrop;
  void showPopup() override {
    // The list is filled before the base class opens the popup, so the popup shows the new items.
    if (onDrop) onDrop();
    QComboBox::showPopup();
  }
};

void ClearCombo(QComboBox* combo) {
  combo->clear();
  combo->setCurrentIndex(-1);
}

// An empty result stands for "nothing chosen"; the fill methods and CheckTimeRange test for it.
QString CurrentText(const QComboBox* combo) { return combo->currentIndex() < 0 ? QString() : combo->currentText(); }

// Joins date and time as local time and returns seconds since 1970. An invalid date has year 0 and
// so gives 0, like any date before 1900.
int64_t Combine(const QDate& date, const QTime& time) {
  if (date.year() < 1900) return 0;
  return QDateTime(date, time).toSecsSinceEpoch();
}

}  // namespace

// Progress of the import, from its worker to the import dialog, by queued calls.
class CDialogModifyData::ImportSink : public ICsvImportSink {
 public:
  explicit ImportSink(CDialogImportHistory* dialog) : m_dialog(dialog) {}
  void SetRange(int64_t length) override {
    // As the sink lives on the stack of RunImport, the queued calls capture the dialog itself and
    // not the sink.
    CDialogImportHistory* d = m_dialog;
    platform::PostCall(d, [d, length] { d->SetProgressRange(length); });
  }
  void SetProgress(int64_t position, const QString& percent) override {
    CDialogImportHistory* d = m_dialog;
    // Bar and percent text travel in one call, so the dialog never shows one without the other.
    platform::PostCall(
        d,
        [d, position, percent] {
          d->SetProgressPosition(position);
          d->SetPercentText(percent);
        });
  }
  void SetStatus(const QString& text) override {
    CDialogImportHistory* d = m_dialog;
    platform::PostCall(d, [d, text] { d->SetStatusText(text); });
  }

 private:
  CDialogImportHistory* m_dialog;
};

CDialogModifyData::CDialogModifyData(QWidget* parent, ConnectionFactory factory)
    : CDialogBase(parent), m_factory(std::move(factory)), m_import(this) {
  if (!m_factory) m_factory = [] { return DataBaseManager::Instance()->OpenSecondConnection(); };
  setWindowTitle(QStringLiteral("修改数据"));
  setObjectName(QString::number(kTemplate));
  // The import dialog posts its start and cancel messages to this object, where event() receives
  // them.
  m_import.m_owner = this;
  m_import.setModal(true);
  auto named = [](QWidget* w, int id) { w->setObjectName(QString::number(id)); };

  const QDate today = QDate::currentDate();
  m_startDate = new QDateEdit(today, this);
  // The default period is the whole of today, from 00:00:00 to 23:59:59.
  m_startTime = new QTimeEdit(QTime(0, 0, 0), this);
  m_endDate = new QDateEdit(today, this);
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
  auto* area = new FillingCombo(this);
  auto* device = new FillingCombo(this);
  auto* channel = new FillingCombo(this);
  // The three lists are read again at each drop-down, so they follow the current areas, devices
  // and channels.
  area->onDrop = [this] { FillAreaCombo(); };
  device->onDrop = [this] { FillDeviceCombo(); };
  channel->onDrop = [this] { FillChannelCombo(); };
  m_area = area;
  m_device = device;
  m_channel = channel;
  named(m_area, IDC_AREA);
  named(m_device, IDC_DEVICE);
  named(m_channel, IDC_CHANNEL);
  // activated is sent for the user's choice and not for changes made by code, so clearing the
  // lower boxes starts no chain. Without the clearing, a device of the former area could be
  // queried under the new one.
  connect(m_area, &QComboBox::activated, this, [this] {
    ClearCombo(m_device);
    ClearCombo(m_channel);
  });
  connect(m_device, &QComboBox::activated, this, [this] { ClearCombo(m_channel); });

  auto button = [this, &named](const char* text, int id) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    // Keeps Enter, which also commits the cell editor, from pressing one of these buttons.
    b->setAutoDefault(false);
    named(b, id);
    return b;
  };
  m_queryHistory = button("查询历史数据", IDC_QUERY_HISTORY);
  m_queryWarn = button("查询报警记录", IDC_QUERY_WARN);
  m_importHistory = button("导入历史数据", IDC_IMPORT_HISTORY);
  m_importWarn = button("导入报警记录", IDC_IMPORT_WARN);
  m_status = new QLabel(this);
  named(m_status, IDC_STATUS);
  connect(m_queryHistory, &QPushButton::clicked, this, [this] { OnQuery(kReadings); });
  connect(m_queryWarn, &QPushButton::clicked, this, [this] { OnQuery(kAlarmRecords); });
  connect(m_importHistory, &QPushButton::clicked, this,
          [this] { OnImport(CDialogImportHistory::kImportHistoryCsv); });
  connect(m_importWarn, &QPushButton::clicked, this, [this] { OnImport(CDialogImportHistory::kImportWarnCsv); });

  auto* bar = new QGroupBox(this);
  auto* grid = new QGridLayout(bar);
  grid->addWidget(new QLabel(QStringLiteral("开始时间:"), bar), 0, 0);
  grid->addWidget(m_startDate, 0, 1);
  grid->addWidget(m_startTime, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("库区:"), bar), 0, 3);
  grid->addWidget(m_area, 0, 4);
  grid->addWidget(new QLabel(QStringLiteral("设备:"), bar), 0, 5);
  grid->addWidget(m_device, 0, 6);
  grid->addWidget(m_queryHistory, 0, 7);
  grid->addWidget(m_importHistory, 0, 8);
  grid->addWidget(new QLabel(QStringLiteral("结束时间:"), bar), 1, 0);
  grid->addWidget(m_endDate, 1, 1);
  grid->addWidget(m_endTime, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("通道:"), bar), 1, 3);
  grid->addWidget(m_channel, 1, 4);
  grid->addWidget(m_status, 1, 5, 1, 2);
  grid->addWidget(m_queryWarn, 1, 7);
  grid->addWidget(m_importWarn, 1, 8);

  m_list = new CDataListCtrl(this);
  m_list->Model()->SetColumns(ModifyDataHistoryColumns());
  // The editor is a child of the viewport, so a cell's visualRect can be used as its geometry
  // without conversion.
  m_editor = new QLineEdit(m_list->viewport());
  named(m_editor, IDC_EDITOR);
  m_editor->setFont(m_list->font());
  m_editor->hide();
  // The filter catches the loss of focus, which commits the edit just as Enter does.
  m_editor->installEventFilter(this);
  connect(m_editor, &QLineEdit::returnPressed, this, [this] { CommitEdit(); });
  connect(m_list, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnListDoubleClick(index.row(), index.column()); });
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowListMenu(pos); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bar);
  layout->addWidget(m_list, 1);
  resize(1000, 600);
  m_status->clear();
  ApplyColors();
}

// The workers use this object's members, so they have to end before the members are destroyed.
CDialogModifyData::~CDialogModifyData() { StopWorkers(); }

// Three conditions must hold: someone is logged in, the account is of the administrator type, and
// its name equals the MaintenanceUser setting. An administrator with another name is refused.
bool CDialogModifyData::MayOpen() {
  CUserManager* users = korb::singleton<CUserManager>::Instance();
  const QString maintenance = platform::Profile::App().GetString(QStringLiteral("Settings"),
                                                                 QStringLiteral("MaintenanceUser"),
                                                                 QStringLiteral("系统维护"));
  return users->IsLoggedIn() && users->GetUserType() == CUserManager::kUserAdmin &&
         users->GetUserName() == maintenance;
}

int CDialogModifyData::exec() {
  // Checked at each exec(), so a change of user between two openings counts. A refusal returns
  // Rejected without showing the dialog.
  if (!MayOpen()) {
    platform::Prompt::Message(QStringLiteral("您没有该权限,请以管理员身份登录!"), platform::Prompt::kWarning);
    return QDialog::Rejected;
  }
  return CDialogBase::exec();
}

QWidget* CDialogModifyData::Control(int id) const {
  switch (id) {
    case IDC_START_DATE:
      return m_startDate;
    case IDC_START_TIME:
      return m_startTime;
    case IDC_END_DATE:
      return m_endDate;
    case IDC_END_TIME:
      return m_endTime;
    case IDC_AREA:
      return m_area;
    case IDC_DEVICE:
      return m_device;
    case IDC_CHANNEL:
      return m_channel;
    case IDC_QUERY_HISTORY:
      return m_queryHistory;
    case IDC_QUERY_WARN:
      return m_queryWarn;
    case IDC_IMPORT_HISTORY:
      return m_importHistory;
    case IDC_IMPORT_WARN:
      return m_importWarn;
    case IDC_STATUS:
      return m_status;
    case IDC_LIST:
      return m_list;
    case IDC_EDITOR:
      return m_editor;
    default:
      return nullptr;
  }
}

void CDialogModifyData::FillAreaCombo() {
  ClearCombo(m_area);
  ClearCombo(m_device);
  ClearCombo(m_channel);
  QStringList names;
  Areas()->GetAreaNames(names);
  m_area->addItems(names);
  // Adding items to an empty combo box selects the first one; -1 undoes that, so the user has to
  // choose.
  m_area->setCurrentIndex(-1);
}

void CDialogModifyData::FillDeviceCombo() {
  const QString area = CurrentText(m_area);
  // Leaves before anything is cleared, so a drop-down without an area changes nothing.
  if (area.isEmpty()) return;
  ClearCombo(m_device);
  ClearCombo(m_channel);
  QStringList names;
  Areas()->GetDeviceNames(area, names);
  // The entry for all devices is offered only when the area has at least one device.
  if (!names.isEmpty()) names.prepend(QString::fromUtf8(kAllDevices));
  m_device->addItems(names);
  m_device->setCurrentIndex(-1);
}

void CDialogModifyData::FillChannelCombo() {
  const QString area = CurrentText(m_area);
  const QString device = CurrentText(m_device);
  if (area.isEmpty() || device.isEmpty()) return;
  ClearCombo(m_channel);
  QStringList names;
  // With all devices chosen, the list holds the channels of the whole area instead of those of one
  // device.
  if (device == QString::fromUtf8(kAllDevices)) {
    Areas()->GetAreaChannelNames(area, names);
  } else {
    Areas()->GetChannelNames(area, device, names);
  }
  // Sorted before the entry for all channels is added, so that entry stays on top.
  names.sort();
  if (!names.isEmpty()) names.prepend(QString::fromUtf8(kAllChannels));
  m_channel->addItems(names);
  m_channel->setCurrentIndex(-1);
}

void CDialogModifyData::SetPeriod(const QDateTime& start, const QDateTime& end) {
  m_startDate->setDate(start.date());
  m_startTime->setTime(start.time());
  m_endDate->setDate(end.date());
  m_endTime->setTime(end.time());
}

void CDialogModifyData::EnableControls(bool enable) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_queryHistory, m_area, m_device, m_channel, m_queryWarn,
                                                    m_importHistory, m_importWarn, m_startDate, m_startTime,
                                                    m_endDate, m_endTime}) {
    w->setEnabled(enable);
  }
  // Enabling also wipes the status text, and disabling leaves it alone. A caller with something to
  // show sets the text after the call, as OnQuery does.
  if (enable) m_status->clear();
}

// Both times are written even when the check fails, so callers use them only after true. Start and
// end may be equal: 08:00:00 to 08:00:00 passes, while 08:00:01 to 08:00:00 is refused.
bool CDialogModifyData::CheckTimeRange(int64_t& start, int64_t& end) {
  start = Combine(m_startDate->date(), m_startTime->time());
  end = Combine(m_endDate->date(), m_endTime->time());
  if (start > end) {
    platform::Prompt::Message(QStringLiteral("起始时间应该小于结束时间！"), platform::Prompt::kWarning,
                              platform::Prompt::kOk, QStringLiteral("历史查询"));
    return false;
  }
  // Only the first gap is reported, in the order area, device, channel, which is also the order in
  // which the boxes can be filled.
  const char* missing = CurrentText(m_area).isEmpty()      ? "请选择库区!"
                        : CurrentText(m_device).isEmpty()  ? "请选择设备!"
                        : CurrentText(m_channel).isEmpty() ? "请选择通道!"
                                                           : nullptr;
  if (missing) {
    platform::Prompt::Message(QString::fromUtf8(missing), platform::Prompt::kWarning);
    return false;
  }
  return true;
}

void CDialogModifyData::OnQuery(int kind) {
  // A query and an import exclude each other, and a second query has to wait for the first.
  if (m_queryBusy || !m_importIdle) return;
  EnableControls(false);
  m_status->setText(QStringLiteral("正在查询......"));
  int64_t start = 0, end = 0;
  if (!CheckTimeRange(start, end)) {
    EnableControls(true);
    return;
  }
  m_start = start;
  m_end = end;
  const QString area = CurrentText(m_area);
  const QString device = CurrentText(m_device);
  const QString channel = CurrentText(m_channel);
  // Worked out once on the interface thread and handed to the worker, because the columns set here
  // and the cells built in RunQuery must follow the same choice.
  const bool temperatureOnly = IsTemperatureOnlyType(Areas()->GetDeviceType(Areas()->GetAreaId(area), device));
  // The open editor belongs to a row of the old result, so it goes before the columns change.
  m_editor->hide();
  // Any kind other than kAlarmRecords counts as readings. CommitEdit's caller and DeleteRow later
  // rely on m_listKind to know what the list shows.
  m_listKind = kind == kAlarmRecords ? kAlarmRecords : kReadings;
  m_list->Model()->SetColumns(m_listKind == kAlarmRecords ? WarnColumns(temperatureOnly) : ModifyDataHistoryColumns());
  // Both flags are set before the thread starts. If m_queryRunning were set afterwards, the worker
  // could find it false and skip the query.
  m_queryBusy = true;
  m_queryRunning.store(true);
  // Texts and times are captured by value, so the worker doesn't touch the combo boxes or date
  // edits.
  m_queryThread = std::thread([this, kind = m_listKind, area, device, channel, start, end, temperatureOnly] {
    RunQuery(kind, area, device, channel, start, end, temperatureOnly);
  });
}

// Worker side of a query: opens a connection, reads the rows in batches and posts FinishQuery in
// every case, even when no connection could be opened, so that the controls are released.
void CDialogModifyData::RunQuery(int kind, QString area, QString device, QString channel, int64_t start,
                                 int64_t end, bool temperatureOnly) {
  std::unique_ptr<CBasicDb> db = m_factory();
  if (db) {
    {
      // Publishing the connection under the lock lets StopWorkers interrupt a statement that is
      // still running in the database.
      std::lock_guard<std::mutex> lock(m_dbMutex);
      m_queryDb = db.get();
    }
    const bool oracle = db->NeedsSequences();
    const DbStatement s =
        kind == kAlarmRecords
            ? BuildWarnSelect(HistoryTable::Warn, area, device, channel, start, end, oracle)
            : BuildHistoryLimitSelect(HistoryTable::History, area, device, channel, start, end, oracle);
    CDbCursor* cursor = nullptr;
    // A failing statement shows nothing: the list stays empty.
    if (m_queryRunning.load() && db->Query(s.sql, cursor, s.params)) {
      CDataListModel* model = m_list->Model();
      std::vector<QStringList> rows;
      rows.reserve(kBatchRows);
      // Hands the collected rows to the model on the interface thread. The shared pointer keeps
      // the lambda copyable without copying the rows, and rows gets a fresh vector because its
      // state after the move is not defined. With 600 rows the calls carry 256, 256 and 88.
      const auto post = [model, &rows] {
        if (rows.empty()) return;
        auto batch = std::make_shared<std::vector<QStringList>>(std::move(rows));
        rows = std::vector<QStringList>();
        rows.reserve(kBatchRows);
        platform::PostCall(model, [model, batch] { model->AppendRows(std::move(*batch)); });
      };
      int index = 0;
      // The flag is tested before each row, so a stop takes effect between two rows.
      while (m_queryRunning.load() && db->Next(cursor)) {
        QStringList row;
        // The first cell is a running number from 1, and fields 0 to 3 follow as area, device,
        // channel and time in cells 1 to 4. The edit and delete methods read them back from there.
        // A reading has 15 cells in all, an alarm record 12, or 9 for a temperature-only device;
        // the columns set in OnQuery have to match.
        row << QString::number(++index);
        for (int f = 0; f <= 3; ++f) row << db->GetString(cursor, f);
        if (kind == kAlarmRecords) {
          row << db->GetString(cursor, 4);
          if (temperatureOnly) {
            row << db->GetString(cursor, 6) << db->GetString(cursor, 7) << db->GetString(cursor, 10);
          } else {
            for (int f = 5; f <= 10; ++f) row << db->GetString(cursor, f);
          }
        } else {
          // Values, then upper, lower (temperature), upper, lower (humidity), then the outer limits.
          for (int f : {4, 5, 6, 8, 10, 12, 7, 9, 11, 13}) row << db->GetString(cursor, f);
        }
        rows.push_back(std::move(row));
        if (rows.size() >= kBatchRows) post();
      }
      // The cursor is closed while its connection still exists; db.reset() comes later.
      SafeCloseQuery(cursor);
      // Sends the rest that didn't fill a batch; with no rows left it does nothing.
      post();
    }
    // The pointer is withdrawn under the same lock before the connection is destroyed, so
    // StopWorkers can't interrupt a connection that is gone.
    std::lock_guard<std::mutex> lock(m_dbMutex);
    m_queryDb = nullptr;
  }
  db.reset();
  m_queryRunning.store(false);
  platform::PostCall(this, [this] { FinishQuery(); });
}

void CDialogModifyData::FinishQuery() {
  // The worker posts this call as its last act, so the wait is short.
  if (m_queryThread.joinable()) m_queryThread.join();
  // If StopWorkers has already ended the run, this late call finds the flag cleared and emits no
  // signal.
  if (!m_queryBusy) return;
  m_queryBusy = false;
  EnableControls(true);
  emit QueryFinished();
}

void CDialogModifyData::OnListDoubleClick(int row, int column) {
  CDataListModel* model = m_list->Model();
  // Only readings can be edited, and of those only the temperature and humidity cells; alarm
  // records and the limit columns stay as stored.
  if (row < 0 || row >= model->RowCount() || !model->IsReadingsLayout() || m_listKind != kReadings) return;
  if (column != kColTemperature && column != kColHumidity) return;
  // The cell is remembered here because CommitEdit runs later, when the list's current cell may be
  // another one.
  m_editRow = row;
  m_editColumn = column;
  m_editor->setText(model->CellText(row, column));
  m_editor->selectAll();
  m_editor->setGeometry(m_list->visualRect(model->index(row, column)));
  m_editor->show();
  m_editor->setFocus();
}

// Enter, loss of focus and accept() can all arrive for the same edit. The visibility test and
// m_committing let the first one through and turn the others away.
void CDialogModifyData::CommitEdit() {
  if (!m_editor->isVisible() || m_committing) return;
  m_committing = true;
  CDataListModel* model = m_list->Model();
  const int row = m_editRow;
  const int column = m_editColumn;
  // Cleared at once, so no later call can write to this cell again.
  m_editRow = m_editColumn = -1;
  const QString typed = m_editor->text().trimmed();
  // Hiding the editor and moving the focus can raise FocusOut, which calls this method again
  // through eventFilter; m_committing is already set by then.
  m_editor->hide();
  m_list->setFocus();
  // Rows may have been removed since the editor opened, so the position is checked again.
  if (row >= 0 && row < model->RowCount() && model->IsReadingsLayout()) {
    const auto cell = [model, row](int c) { return model->CellText(row, c); };
    DHistoryText record;
    record.area = cell(1);
    record.device = cell(2);
    record.channel = cell(3);
    record.time = cell(4);
    // The typed text replaces only the edited value; the other value and the eight limits are
    // taken from the row as shown. Changing a temperature from 20.5 to 21.0 thus sends value1 as
    // 21.0 and value2 as the humidity cell stands.
    record.value1 = column == kColTemperature ? typed : cell(kColTemperature);
    record.value2 = column == kColHumidity ? typed : cell(kColHumidity);
    record.tempUpper = cell(kColTempUpper);
    record.tempUpperUpper = cell(kColTempUpperUpper);
    record.tempLower = cell(kColTempLower);
    record.tempLowerLower = cell(kColTempLowerLower);
    record.humiUpper = cell(kColHumiUpper);
    record.humiUpperUpper = cell(kColHumiUpperUpper);
    record.humiLower = cell(kColHumiLower);
    record.humiLowerLower = cell(kColHumiLowerLower);
    // A text that is no number would be stored as 0: it is refused before anything is written.
    if (IsDecimal(typed) && Areas()->UpdateHistoryRecord(record)) {
      // The list changes only after the update succeeded, so a refused text leaves the old value
      // in the cell.
      model->SetCellText(row, kColTemperature, record.value1);
      model->SetCellText(row, kColHumidity, record.value2);
      // Follows the new values, as the row's alarm marks depend on them.
      model->UpdateRowAlarmBits(row);
    } else {
      platform::Prompt::Message(QStringLiteral("修改记录失败,%1,%2,%3,%4")
                                    .arg(record.area, record.device, record.channel, record.time),
                                platform::Prompt::kWarning);
    }
  }
  m_committing = false;
}

void CDialogModifyData::OnDeleteRows() {
  const std::vector<int> rows = m_list->SelectedRows();
  if (rows.empty()) return;
  const platform::Prompt::Answer answer =
      platform::Prompt::Message(QStringLiteral("是否删除 %1 项").arg(rows.size()), platform::Prompt::kWarning,
                                platform::Prompt::kOkCancel, QStringLiteral("删除数据"));
  if (answer != platform::Prompt::kAnswerOk) return;
  // Removing rows shifts the positions, and m_editRow would then point at another row.
  m_editor->hide();
  // From the last, so the positions of the rows still to go stay as they were.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    DeleteRow(*it);
    m_list->Model()->RemoveRow(*it);
  }
}

bool CDialogModifyData::DeleteRow(int row) {
  CDataListModel* model = m_list->Model();
  // A record is named by area, device, channel and time, read from cells 1 to 4; the running
  // number in cell 0 exists only in the list.
  const QString area = model->CellText(row, 1);
  const QString device = model->CellText(row, 2);
  const QString channel = model->CellText(row, 3);
  const QString time = model->CellText(row, 4);
  // The table follows the kind of the last query, not the layout of the list.
  const QString table = m_listKind == kAlarmRecords ? QStringLiteral("warn") : QStringLiteral("history");
  if (Areas()->DeleteRecord(table, area, device, channel, time)) return true;
  platform::Prompt::Message(QStringLiteral("删除记录失败,%1,%2,%3,%4").arg(area, device, channel, time),
                            platform::Prompt::kWarning);
  return false;
}

void CDialogModifyData::ShowListMenu(const QPoint& pos) {
  const QModelIndex index = m_list->indexAt(pos);
  // No menu opens over the empty part of the list.
  if (!index.isValid()) return;
  QMenu menu(QStringLiteral("菜单13"), this);
  QAction* remove = menu.addAction(QStringLiteral("删除"));
  remove->setData(ID_DELETE_ROWS);
  // The menu blocks until it closes and returns the chosen action, or null when it is dismissed,
  // in which case nothing is deleted.
  if (menu.exec(m_list->viewport()->mapToGlobal(pos)) == remove) OnDeleteRows();
}

void CDialogModifyData::OnImport(int kind) {
  // Has to be set before the dialog is shown, because its reset on show takes the button text from
  // the kind.
  m_import.m_kind = kind;
  m_import.m_caption = QString();
  m_import.m_owner = this;
  // When m_runDialog is set, it is called with the dialog in place of exec().
  if (m_runDialog) {
    m_runDialog(m_import);
  } else {
    m_import.exec();
  }
}

void CDialogModifyData::OnImportStart(int kind) {
  // Only one import runs at a time, and none beside a query. The idle flag also guards the thread
  // assignment below, since it is set again only after a join.
  if (!m_importIdle || m_queryBusy) return;
  if (kind != CDialogImportHistory::kImportHistoryCsv && kind != CDialogImportHistory::kImportWarnCsv) return;
  m_importIdle = false;
  // Cleared before the thread starts; a cancel left from an earlier run would stop the new one at
  // once.
  m_importCancel.store(false);
  // Copied on the interface thread, so the worker doesn't read the dialog's member.
  const QString path = m_import.m_filePath;
  m_importThread = std::thread([this, kind, path] { RunImport(kind, path); });
}

// Without a running import the dialog closes right away. Otherwise only the flag is raised, and
// the dialog stays until the worker has ended and FinishImport applies the end state.
void CDialogModifyData::OnImportCancel() {
  if (m_importIdle) {
    m_importIdle = false;
    m_import.done(QDialog::Rejected);
    m_importIdle = true;
  } else {
    m_importCancel.store(true);
  }
}

void CDialogModifyData::RunImport(int kind, QString path) {
  ImportSink sink(&m_import);
  // The starting value covers a connection that can't be opened: the run then ends as failed with
  // no error text.
  DCsvImportResult::End end = DCsvImportResult::kFailed;
  QString error;
  std::unique_ptr<CBasicDb> db = m_factory();
  if (db) {
    const CsvImportKind csvKind =
        kind == CDialogImportHistory::kImportWarnCsv ? CsvImportKind::kAlarmRecords : CsvImportKind::kReadings;
    const DCsvImportResult result = ImportCsvRecords(path, csvKind, *db, sink, m_importCancel);
    end = result.end;
    error = result.error;
  }
  db.reset();
  // Posted on every path, so m_importIdle is freed even when the import never began.
  platform::PostCall(this, [this, end, error] { FinishImport(end, error); });
}

void CDialogModifyData::FinishImport(DCsvImportResult::End end, const QString& error) {
  if (m_importThread.joinable()) m_importThread.join();
  // Whatever is neither done nor cancelled is shown as failed.
  const FinishEnd finish = end == DCsvImportResult::kDone        ? FinishEnd::kImportDone
                           : end == DCsvImportResult::kCancelled ? FinishEnd::kImportCancelled
                                                                 : FinishEnd::kImportFailed;
  // The import dialog's own queued progress calls come first, then the end's texts.
  m_import.ApplyFinish(FinishState(finish));
  // Comes after ApplyFinish, which writes its own status text and would replace this one.
  if (!error.isEmpty()) m_import.SetStatusText(CsvImportStatus(end, error));
  m_importCancel.store(false);
  // Set only after the join at the top, so OnImportStart may assign a new thread.
  m_importIdle = true;
  emit ImportFinished(static_cast<int>(end));
}

// Raises both stop flags first, then interrupts the query's statement, then waits. The flags alone
// wouldn't be enough, as a worker inside a long statement doesn't look at them.
void CDialogModifyData::StopWorkers() {
  m_queryRunning.store(false);
  m_importCancel.store(true);
  {
    // The lock has to be released before the joins: the query worker takes it to clear m_queryDb,
    // and waiting for that worker with the lock held would never end.
    std::lock_guard<std::mutex> lock(m_dbMutex);
    if (m_queryDb) m_queryDb->Interrupt();
  }
  if (m_queryThread.joinable()) m_queryThread.join();
  if (m_importThread.joinable()) m_importThread.join();
  // The workers are gone, so the flags are freed here without waiting for the queued finish calls.
  m_queryBusy = false;
  m_importIdle = true;
}

bool CDialogModifyData::event(QEvent* e) {
  if (e->type() == platform::MessageEvent::EventType()) {
    auto* m = static_cast<platform::MessageEvent*>(e);
    switch (m->message()) {
      case platform::WM_IMPORT_START:
        OnImportStart(static_cast<int>(m->wParam()));
        return true;
      case platform::WM_IMPORT_CANCEL:
        OnImportCancel();
        return true;
      default:
        // Other posted messages are used up here and don't reach the base class.
        return true;
    }
  }
  return CDialogBase::event(e);
}

bool CDialogModifyData::eventFilter(QObject* watched, QEvent* e) {
  // The editor commits when it loses focus, and the event still goes on to the base class's
  // filter, so the editor handles it as usual.
  if (watched == m_editor && e->type() == QEvent::FocusOut) CommitEdit();
  return CDialogBase::eventFilter(watched, e);
}

void CDialogModifyData::accept() {
  // Enter commits the editor and never closes the dialog.
  CommitEdit();
  m_list->setFocus();
}

void CDialogModifyData::done(int result) {
  // Both workers have ended before the base class closes the dialog; closing therefore waits until
  // they notice the stop.
  StopWorkers();
  CDialogBase::done(result);
}
