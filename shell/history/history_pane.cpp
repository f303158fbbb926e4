/*
 * Runs the history pane: it answers the messages of the query bar and the dialogs by starting a
 * query, a print preview, an export or a file import, and gives the bar back when the work ends.
 * Exports and imports have a thread each. Their progress, list rows and end reach the interface
 * through PostCall, while curve points go to the feed directly from the worker. The posted end
 * joins the thread, then marks the work idle. IsBusy keeps queries, previews and imports apart; an
 * export works on its own snapshot and has its own idle flag.
 */
#include "shell/history/history_pane.h"

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "history/history_file_import.h"
#include "history/history_sample.h"
#include "history/ui/dialog_export_excel.h"
#include "history/ui/dialog_import_history.h"
#include "history/ui/dialog_qery_condition.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/dialog_query.h"
#include "shell/printing/dialog_set_print_title.h"
#include "shell/printing/print_frame.h"

#include <QCloseEvent>
#include <QPointer>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

// The result list as the list printer reads it: the view's widths and heights, the model's texts.
class CHistoryPane::ListSource : public ITableSource {
 public:
  // Both pointers are borrowed from the pane, which must outlive this source.
  ListSource(QTableView* view, CHistoryListModel* model) : view_(view), model_(model) {}
  int ColumnCount() const override { return model_->ColumnCount(); }
  QString ColumnTitle(int c) const override { return model_->Column(c).title; }
  // A hidden column keeps its index and reports width 0, so titles and cell texts still match the
  // model's column numbers.
  int ColumnWidth(int c) const override { return view_->isColumnHidden(c) ? 0 : view_->columnWidth(c); }
  int RowCount() const override { return model_->RowCount(); }
  QString CellText(int r, int c) const override { return model_->CellText(r, c); }
  // One height serves for all rows because the pane fixes the vertical header's sections at their
  // default size.
  int RowHeight() const override { return view_->verticalHeader()->defaultSectionSize(); }
  int HeaderHeight() const override { return view_->horizontalHeader()->sizeHint().height(); }
  // In pixels: a point size would grow with the printer's resolution on top of the logical page.
  QFont Font() const override {
    QFont font = view_->font();
    // QFontInfo gives the pixel size in real use; a font set in points would answer -1 for its own
    // pixelSize().
    font.setPixelSize(QFontInfo(view_->font()).pixelSize());
    return font;
  }

 private:
  QTableView* view_;
  CHistoryListModel* model_;
};

namespace {

QWidget* Ctl(CDialogQuery* bar, int id) { return bar->Control(id); }

// A worker's progress, told to its dialog on the interface thread. Made on the interface thread.
template <class Dialog>
class DialogProgress : public IWorkProgress {
 public:
  DialogProgress(QObject* context, Dialog* dialog) : context_(context), dialog_(dialog) {}
  void SetRange(qint64 range) override {
    Post([range](Dialog* d) {
      d->SetProgressRange(range);
      d->SetProgressPosition(0);
    });
  }
  void SetPosition(qint64 position, const QString& percent) override {
    Post([position, percent](Dialog* d) {
      d->SetProgressPosition(position);
      d->SetPercentText(percent);
    });
  }
  void SetStatus(const QString& status) override { Post([status](Dialog* d) { d->SetStatusText(status); }); }

 private:
  template <class F>
  void Post(F f) {
    // The call carries copies of f and of the guarded pointer, since the worker may have moved on
    // or ended by the time it runs. The pointer is tested on the interface thread, so progress for
    // a deleted dialog is dropped.
    platform::PostCall(
        context_, [dialog = dialog_, f] { if (dialog) f(dialog.data()); });
  }
  QObject* context_;
  QPointer<Dialog> dialog_;
};

// The rows of a history file into the list, in batches through the interface thread, and, for a
// daily backup file (six titles from "库区" on), into the history curve, one line per channel.
class FileRowsSink {
 public:
  static constexpr size_t kBatchRows = 1000;
  FileRowsSink(CHistoryPane* pane, CHistoryListModel* model, IHistoryCurveFeed* feed)
      : pane_(pane), model_(model), feed_(feed) {}

  void Row(const QStringList& titles, const QStringList& cells) {
    // The first row sets up the columns, so their change is posted ahead of the first batch of
    // rows.
    if (!started_) Start(titles);
    QStringList row;
    row.reserve(cells.size() + 1);
    // The running number fills the extra column that Start puts before the file's titles; the
    // first row gets "1".
    row << QString::number(++count_);
    row << cells;
    batch_.push_back(std::move(row));
    if (curve_) Feed(cells);
    // One posted call carries up to 1000 rows. A file of 2500 rows makes two full batches here and
    // a last one of 500 from Finish.
    if (batch_.size() >= kBatchRows) Flush();
  }
  // After the last row: the columns of a file without rows, and the rows still held.
  void Finish(const QStringList& titles) {
    if (!started_ && !titles.isEmpty()) Start(titles);
    Flush();
  }
  int Count() const { return count_; }

 private:
  void Start(const QStringList& titles) {
    started_ = true;
    // Without a feed, or with other titles, the rows go to the list only.
    curve_ = feed_ && titles.size() == 6 && titles.first() == QStringLiteral("库区");
    QStringList columns = titles;
    columns.prepend(QStringLiteral("序号"));
    // The posted call gets the model's pointer by value. Capturing this would tie it to the sink,
    // which lives on the worker's stack and can be gone when the call runs.
    CHistoryListModel* model = model_;
    platform::PostCall(model, [model, columns] { model->SetColumns(ColumnsFromTitles(columns)); });
    // The curve gets no points from such a file, so the pane is switched to the list, where the
    // rows will appear.
    if (!curve_) {
      CHistoryPane* pane = pane_;
      platform::PostCall(pane, [pane] { pane->OnShowHistoryCurve(0); });
    }
  }
  void Flush() {
    if (batch_.empty()) return;
    CHistoryListModel* model = model_;
    platform::PostCall(model, [model, rows = std::move(batch_)]() mutable { model->AppendRows(std::move(rows)); });
    // A moved-from vector has no promised content, so the batch is set to empty before it is
    // filled again.
    batch_ = {};
    batch_.reserve(kBatchRows);
  }
  void Feed(const QStringList& cells) {
    DHistorySample sample;
    // The cells are area, device, channel, time, temperature and humidity. value() answers an
    // empty text for a missing cell, so a short row gives 0 degrees instead of reading past the
    // end; toFloat() gives 0 for an unreadable number too.
    sample.channelName = cells.value(2);
    sample.time = ParseStoredTime(cells.value(3));
    sample.temperature = cells.value(4).trimmed().toFloat();
    sample.humidity = cells.value(5).trimmed().toFloat();
    sample.temperatureShown = 1;
    sample.humidityShown = 1;
    sample.temperatureUnit = QStringLiteral("℃");
    sample.humidityUnit = QStringLiteral("%");
    // insert() reports true only for the first sample of a channel name, so the colour lookup runs
    // once per name and not once per row. Later samples go out without looked-up colours.
    if (lines_.insert(sample.channelName).second) {
      int temperatureColour = 0, humidityColour = 0;
      if (korb::singleton<CReservoirAreaMgr>::Instance()->GetChannelColors(cells.value(0), cells.value(1),
                                                                            cells.value(2), temperatureColour,
                                                                            humidityColour)) {
        sample.temperatureColour = temperatureColour;
        sample.humidityColour = humidityColour;
      }
    }
    feed_->AddHistoryPoint(sample);
  }

  CHistoryPane* pane_;
  CHistoryListModel* model_;
  IHistoryCurveFeed* feed_;
  bool started_ = false;
  bool curve_ = false;
  int count_ = 0;
  std::vector<QStringList> batch_;
  std::set<QString> lines_;
};

// The caller passes its own three ends, so exports, openings and imports share this mapping. A
// result that is neither done nor cancelled counts as failed.
FinishEnd EndOf(WorkResult result, FinishEnd done, FinishEnd cancelled, FinishEnd failed) {
  switch (result) {
    case WorkResult::kDone:
      return done;
    case WorkResult::kCancelled:
      return cancelled;
    default:
      return failed;
  }
}

// The end told in a message box: its status text, and the reason of a failure.
void TellEnd(FinishEnd end, const QString& caption, const QString& reason) {
  const DFinishState& state = FinishState(end);
  QString text = QString::fromUtf8(state.status);
  // A failure says why; an import that ended done or cancelled says what it stored and skipped.
  const bool imported = end == FinishEnd::kImportDone || end == FinishEnd::kImportCancelled;
  // inputsEnabled serves as the mark of a failure here: it lets the reason in and turns the box
  // into a warning. The reason of a finished export or opening is left out.
  if ((state.inputsEnabled || imported) && !reason.isEmpty()) text += QLatin1Char('\n') + reason;
  platform::Prompt::Message(text, state.inputsEnabled ? platform::Prompt::kWarning : platform::Prompt::kInformation,
                            platform::Prompt::kOk, caption);
}

}  // namespace

CHistoryPane::CHistoryPane(QWidget* parent, CHistoryQuery::ConnectionFactory factory)
    : QWidget(parent), m_query(&m_model, std::move(factory)) {
  m_bar = new CDialogQuery(this);
  m_list = new QTableView(this);
  m_list->setObjectName(QStringLiteral("342"));
  m_list->setModel(&m_model);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setShowGrid(true);
  m_list->horizontalHeader()->setSectionsMovable(true);
  m_list->verticalHeader()->setVisible(false);
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_conditions = new CDialogQeryCondition(this);
  m_listSource = std::make_unique<ListSource>(m_list, &m_model);
  m_model.SetColumns(HistoryColumns(false));
  // New columns reset the model, and the widths must then be worked out again for the new titles.
  connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(); });
  connect(&m_query, &CHistoryQuery::Finished, this, &CHistoryPane::OnQueryFinished);
  // The SetColumns call above came before the connection, so the first widths are set by hand.
  ApplyColumnWidths();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_bar);
  layout->addWidget(m_list, 1);
  // The curve comes with its window; until then the list is the only view.
  Ctl(m_bar, CDialogQuery::IDC_CURVE)->setEnabled(false);
  Ctl(m_bar, CDialogQuery::IDC_PRINT)->setEnabled(false);
  Ctl(m_bar, CDialogQuery::IDC_EXPORT)->setEnabled(false);
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(true);
  m_bar->SetStatus(QString());
}

CHistoryPane::~CHistoryPane() {
  // The workers use the pane and its model, so they must end before any member goes. Destroying a
  // std::thread that is still joinable would also terminate the program.
  WaitForWorkers();
  delete m_printFrame;  // it prints from this pane's list
}

void CHistoryPane::InstallCurve(QWidget* curveWindow, IHistoryCurveFeed* feed) {
  m_curve = curveWindow;
  m_query.SetCurveFeed(feed);
  m_feed = feed;
  if (m_curve) {
    m_curve->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_curve, 1);
    Ctl(m_bar, CDialogQuery::IDC_CURVE)->setEnabled(true);
    // Takes up the view that OnShowHistoryCurve stored last. Any value but 0 means the curve, and
    // without an entry the list is shown.
    const int show = platform::Profile::App().GetInt(QStringLiteral("CurveSet"), QStringLiteral("ShowCurve"), 0);
    qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_CURVE))->setChecked(show != 0);
    qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(show == 0);
    m_curve->setVisible(show != 0);
    m_list->setVisible(show == 0);
  }
}

// When m_runDialog is set it gets the dialog in place of exec(), and its answer counts as the
// dialog's result.
int CHistoryPane::RunDialog(QDialog& dialog) { return m_runDialog ? m_runDialog(dialog) : dialog.exec(); }

void CHistoryPane::ApplyColumnWidths() {
  const QFontMetrics fm(m_list->font());
  for (int c = 0; c < m_model.ColumnCount(); ++c) {
    const DHistoryColumn& column = m_model.Column(c);
    // The wider of the column's minimum and its title plus 12 pixels wins: a minimum of 80 with a
    // title of 90 gives 102. Time columns must also hold a full timestamp.
    int width = std::max(column.minWidth, fm.horizontalAdvance(column.title) + 12);
    if (column.timeWide) width = std::max(width, fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12);
    m_list->setColumnWidth(c, width);
  }
}

// Platform messages end here, unknown ones included; other events go on to QWidget.
bool CHistoryPane::event(QEvent* e) {
  if (e->type() == platform::MessageEvent::EventType()) {
    auto* m = static_cast<platform::MessageEvent*>(e);
    switch (m->message()) {
      case platform::WM_QUERY_HISTORY:
        OnQueryHistory(static_cast<int>(m->wParam()), static_cast<int>(m->lParam()));
        return true;
      case platform::WM_SHOW_HISTORY_CURVE:
        OnShowHistoryCurve(static_cast<int>(m->wParam()));
        return true;
      case platform::WM_PRINT_HISTORY:
        OnPrintHistory();
        return true;
      case platform::WM_PRINT_PREVIEW_CLOSED:
        // The bar comes back only if the preview frame is already gone, because
        // EnableQueryControls asks IsBusy, which looks at m_printFrame.
        EnableQueryControls(true);
        return true;
      case platform::WM_EXPORT_HISTORY:
        OnExportHistory();
        return true;
      case platform::WM_EXPORT_START:
        OnExportStart();
        return true;
      case platform::WM_EXPORT_CANCEL:
        OnExportCancel();
        return true;
      case platform::WM_IMPORT_START:
        OnImportStart(static_cast<int>(m->wParam()));
        return true;
      case platform::WM_IMPORT_CANCEL:
        OnImportCancel();
        return true;
      default:
        return true;
    }
  }
  return QWidget::event(e);
}

void CHistoryPane::closeEvent(QCloseEvent* event) {
  // Blocks until the running work has stopped, so closing can take as long as a worker needs to
  // notice its cancel flag.
  WaitForWorkers();
  QWidget::closeEvent(event);
}

void CHistoryPane::OnShowHistoryCurve(int show) {
  if (show != 0 && show != 1) return;
  // Refused before the buttons or the stored setting change, so a missing curve leaves the list in
  // view.
  if (show == 1 && !m_curve) return;
  // setChecked() emits no clicked signal, so the bar doesn't post this message again.
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_CURVE))->setChecked(show == 1);
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(show == 0);
  platform::Profile::App().WriteInt(QStringLiteral("CurveSet"), QStringLiteral("ShowCurve"), show);
  m_list->setVisible(show == 0);
  if (m_curve) m_curve->setVisible(show == 1);
}

// Opening and importing a file share m_importIdle. An open preview counts as busy because the list
// printer reads the rows live, and a new query would change them under it.
bool CHistoryPane::IsBusy() const {
  // An export writes a copy of the rows taken at its start, behind its modal dialog.
  return m_query.IsRunning() || !m_importIdle || !m_printFrame.isNull();
}

void CHistoryPane::EnableQueryControls(bool enable) {
  using Q = CDialogQuery;
  // The end of one piece of work leaves the bar disabled while another still runs.
  enable = enable && !IsBusy();
  for (int id : {Q::IDC_QUERY_HISTORY, Q::IDC_AREA, Q::IDC_DEVICE, Q::IDC_CHANNEL, Q::IDC_QUERY_WARN}) {
    Ctl(m_bar, id)->setEnabled(enable);
  }
  // The row flag is read at this moment, so callers must set it on the model before they enable
  // the bar.
  Ctl(m_bar, Q::IDC_EXPORT)->setEnabled(enable && m_model.HasRows());
  Ctl(m_bar, Q::IDC_PRINT)->setEnabled(enable && m_model.HasRows());
  for (int id : {Q::IDC_START_DATE, Q::IDC_START_TIME, Q::IDC_END_DATE, Q::IDC_END_TIME, Q::IDC_LIST,
                 Q::IDC_QUERY_WARN_BACKUP, Q::IDC_QUERY_HISTORY_BACKUP, Q::IDC_MODIFY_DATA}) {
    Ctl(m_bar, id)->setEnabled(enable);
  }
  Ctl(m_bar, Q::IDC_CURVE)->setEnabled(enable && m_curve);
  if (enable) m_bar->SetStatus(QString());
}

void CHistoryPane::OnQueryHistory(int kind, int backup) {
  if (IsBusy()) return;  // the bar is disabled meanwhile; a message already on its way is dropped
  // From here on each early return has to enable the bar itself, since no Finished signal comes
  // for a query that was not started.
  EnableQueryControls(false);
  m_bar->SetStatus(QStringLiteral("正在查询......"));
  const int64_t start = m_bar->StartTime();
  const int64_t end = m_bar->EndTime();
  // Equal times pass; only a start after the end is turned down.
  if (start > end) {
    platform::Prompt::Message(QStringLiteral("起始时间应该小于结束时间！"), platform::Prompt::kWarning,
                              platform::Prompt::kOk, QStringLiteral("历史查询"));
    EnableQueryControls(true);
    return;
  }
  const QString area = m_bar->AreaText();
  const QString device = m_bar->DeviceText();
  const QString channel = m_bar->ChannelText();
  // Names the first gap in the order area, device, channel; null means all three are chosen.
  const char* missing = area.isEmpty() ? "请选择库区!" : device.isEmpty() ? "请选择设备!" : channel.isEmpty() ? "请选择通道!" : nullptr;
  if (missing) {
    platform::Prompt::Message(QString::fromUtf8(missing), platform::Prompt::kWarning);
    EnableQueryControls(true);
    return;
  }
  DHistoryQueryRequest request;
  request.backup = backup != 0;
  request.area = area;
  request.device = device;
  request.channel = channel;
  request.start = start;
  request.end = end;
  auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  request.temperatureOnly = IsTemperatureOnlyType(areas->GetDeviceType(areas->GetAreaId(area), device));
  m_model.SetHasRows(false);
  if (kind == 1) {
    // Alarms are shown in the list. The switch also stores the list as the view for next time.
    OnShowHistoryCurve(0);
    request.kind = HistoryQueryKind::Alarms;
  } else {
    m_conditions->SetDevice(area, device);
    if (RunDialog(*m_conditions) != QDialog::Accepted) {
      // The old rows are still in the model when the conditions are cancelled, so the flag cleared
      // above is worked out again: with 40 rows left, export and print become usable once more.
      m_model.SetHasRows(m_model.RowCount() > 0);
      EnableQueryControls(true);
      return;
    }
    request.kind = HistoryQueryKind::Readings;
    request.condition = m_conditions->Result();
  }
  // The bar stays disabled until OnQueryFinished.
  m_query.Start(request);
}

void CHistoryPane::OnQueryFinished(HistoryQueryEnd end, const QString& error) {
  // Comes first because enabling clears the status; a failure text set before it would be wiped
  // out.
  EnableQueryControls(true);
  if (end == HistoryQueryEnd::Failed) {
    m_bar->SetStatus(QString::fromUtf8(kQueryFailedStatus) + error);
  } else if (end == HistoryQueryEnd::Refused) {
    platform::Prompt::Message(error, platform::Prompt::kWarning, platform::Prompt::kOk, QStringLiteral("历史查询"));
  }
  emit QueryFinished();
}

void CHistoryPane::OnPrintHistory() {
  if (IsBusy()) return;
  CDialogSetPrintTitle dialog(this);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  CKelPrinter* printable = &m_listPrinter;
  // The printer follows the view that is chosen now: the curve if its button is checked, otherwise
  // the list.
  if (m_curve && qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_CURVE))->isChecked()) {
    m_curvePrinter.SetCurveWnd(qobject_cast<CKelCurveWnd*>(m_curve));
    m_curvePrinter.SetTitle(dialog.m_title);
    printable = &m_curvePrinter;
  } else {
    m_listPrinter.SetList(m_listSource.get());
    m_listPrinter.SetTitle(dialog.m_title);
  }
  m_printFrame = new CPrintFrame(printable, this);
  m_printFrame->showMaximized();
  // The bar stays disabled until WM_PRINT_PREVIEW_CLOSED arrives.
  EnableQueryControls(false);
}

CPrintFrame* CHistoryPane::PrintFrame() const { return m_printFrame.data(); }

void CHistoryPane::WaitForWorkers() {
  m_query.Wait();
  // Both flags are raised before either join, so the two workers wind down side by side.
  m_exportCancel = true;
  m_importCancel = true;
  JoinExport();
  JoinImport();
}

void CHistoryPane::JoinExport() {
  // A thread that was never started or is already joined is not joinable, so repeated calls do
  // nothing.
  if (m_exportThread.joinable()) m_exportThread.join();
}

void CHistoryPane::JoinImport() {
  if (m_importThread.joinable()) m_importThread.join();
}

// ---------------------------------------------------------------------------------------------
// Exports

void CHistoryPane::OnExportHistory() {
  // While an export runs its dialog is still in use and must not be deleted by the next line.
  if (!m_exportIdle) return;
  delete m_exportDialog;
  m_exportDialog = new CDialogExportExcel(this, this);
  RunDialog(*m_exportDialog);
}

void CHistoryPane::OnExportStart() {
  if (!m_exportIdle || !m_exportDialog) return;
  // Giving a new thread to an m_exportThread that is still joinable would terminate the program.
  JoinExport();
  m_exportIdle = false;
  m_exportCancel = false;
  if (!m_model.HasRows()) {
    // The idle flag is already false here, so this path goes through the same finish as a real
    // export, with no thread to join.
    FinishExport(FinishEnd::kExportFailed, QStringLiteral("没有可导出的数据"));
    return;
  }
  // Taken on the interface thread, as are the dialog's fields below, so the worker reads neither
  // the live model nor the dialog.
  m_exportTable = m_model.Snapshot();
  const ExportKind kind = m_exportDialog->m_kind;
  const QString path = m_exportDialog->m_filePath;
  const QString sheet = m_exportDialog->m_sheetName;
  auto progress = std::make_shared<DialogProgress<CDialogExportExcel>>(this, m_exportDialog);
  m_exportThread = std::thread([this, kind, path, sheet, progress] {
    QString reason;
    bool shown = false;
    const WorkResult result = RunExport(kind, m_exportTable, path, sheet, m_exportCancel, *progress, &reason, &shown);
    const FinishEnd end =
        EndOf(result, FinishEnd::kExportDone, FinishEnd::kExportCancelled, FinishEnd::kExportFailed);
    // The finish is posted because it joins this very thread, which can't join itself, and because
    // it works on the dialog.
    platform::PostCall(this, [this, end, reason, shown] { FinishExport(end, reason, shown); });
  });
}

void CHistoryPane::OnExportCancel() {
  if (m_exportIdle) {
    // Nothing runs: the dialog just closes.
    m_exportIdle = false;
    if (m_exportDialog) m_exportDialog->done(QDialog::Rejected);
    m_exportIdle = true;
    return;
  }
  // Only asks the worker to stop. The dialog and the flags are settled by FinishExport once the
  // worker has answered.
  m_exportCancel = true;
}

void CHistoryPane::FinishExport(FinishEnd end, const QString& reason, bool reasonShown) {
  JoinExport();
  // Released only after the join, since the worker reads this table until it ends.
  m_exportTable = CListSnapshot();
  if (m_exportDialog) m_exportDialog->ApplyFinish(FinishState(end));
  m_exportCancel = false;
  // Set before the message box, so the export already counts as over while the box waits for its
  // answer. ExportFinished follows after it.
  m_exportIdle = true;
  // A reason that was already shown during the export is not told a second time.
  TellEnd(end, QStringLiteral("导出数据"), reasonShown ? QString() : reason);
  emit ExportFinished(end);
}

// ---------------------------------------------------------------------------------------------
// Opening and importing history files

void CHistoryPane::OnOpenHistoryFile() {
  if (IsBusy()) {
    platform::Prompt::Message(QString::fromUtf8(kBusyText), platform::Prompt::kWarning);
    return;
  }
  delete m_importDialog;
  m_importDialog = new CDialogImportHistory(this);
  m_importDialog->m_caption = QStringLiteral("打开历史数据");
  m_importDialog->m_kind = CDialogImportHistory::kOpenHistory;
  m_importDialog->m_owner = this;
  RunDialog(*m_importDialog);
}

void CHistoryPane::OnImportHistoryFile() {
  // Importing is for administrators, while opening a file has no such test. It comes before the
  // busy test, so other users get the permission text even during a query.
  if (korb::singleton<CUserManager>::Instance()->GetUserType() != CUserManager::kUserAdmin) {
    platform::Prompt::Message(QStringLiteral("您没有该权限,请以管理员身份登录!"));
    return;
  }
  if (IsBusy()) {
    platform::Prompt::Message(QString::fromUtf8(kBusyText), platform::Prompt::kWarning);
    return;
  }
  delete m_importDialog;
  m_importDialog = new CDialogImportHistory(this);
  m_importDialog->m_caption = QString();
  m_importDialog->m_kind = CDialogImportHistory::kImportHistory;
  m_importDialog->m_owner = this;
  RunDialog(*m_importDialog);
}

void CHistoryPane::OnImportStart(int kind) {
  // Tested again because the message was queued: a query may have started since the dialog opened.
  if (IsBusy() || !m_importDialog) return;
  if (kind != CDialogImportHistory::kOpenHistory && kind != CDialogImportHistory::kImportHistory) return;
  JoinImport();
  m_importIdle = false;
  m_importCancel = false;
  m_importKind = kind;
  StartFileWorker(kind, m_importDialog->m_filePath);
}

void CHistoryPane::StartFileWorker(int kind, const QString& path) {
  // The list and the curve are emptied first; the bar stays disabled until the end.
  m_model.SetHasRows(false);
  EnableQueryControls(false);
  m_model.ClearRows();
  if (m_feed) m_feed->RemoveAllLines();
  auto progress = std::make_shared<DialogProgress<CDialogImportHistory>>(this, m_importDialog);
  // Read on the interface thread and passed by value, so the worker doesn't touch m_feed.
  IHistoryCurveFeed* feed = m_feed;
  m_importThread = std::thread([this, kind, path, progress, feed] {
    FileRowsSink sink(this, &m_model, feed);
    QString reason;
    WorkResult result;
    FinishEnd end;
    if (kind == CDialogImportHistory::kOpenHistory) {
      QStringList titles;
      result = ReadHistoryFile(path, m_importCancel, *progress, titles,
                               [&](const QStringList& cells) { sink.Row(titles, cells); });
      // An opening that is cancelled drops the rows not yet sent: stopped after 1500 rows, the
      // list shows 1000. An import always finishes the sink and would show all 1500.
      if (result == WorkResult::kDone) sink.Finish(titles);
      end = EndOf(result, FinishEnd::kOpenDone, FinishEnd::kOpenCancelled, FinishEnd::kOpenFailed);
    } else {
      QStringList titles;
      DHistoryFileImportCounts counts;
      result = ImportHistoryFile(
          path, m_importCancel, *progress, &reason,
          [&](const QStringList& t, const QStringList& cells) {
            // Keeps the titles of the first row for the Finish call below. They stay empty if no
            // row came, and Finish then sets no columns.
            if (titles.isEmpty()) titles = t;
            sink.Row(t, cells);
          },
          &counts);
      // The counts take the place of the reason unless the import failed; a failure keeps the text
      // from ImportHistoryFile.
      if (result != WorkResult::kFailed) reason = HistoryFileImportSummary(counts);
      sink.Finish(titles);
      end = EndOf(result, FinishEnd::kImportDone, FinishEnd::kImportCancelled, FinishEnd::kImportFailed);
    }
    const bool redraw = result == WorkResult::kDone && feed;
    // Posted after the sink's last batch, so that RowCount() includes those rows.
    platform::PostCall(
        this,
        [this, end, reason, redraw, feed] {
          const bool opened = end == FinishEnd::kOpenDone || end == FinishEnd::kImportDone;
          // A cancelled or failed run leaves the flag false even with rows in the list, so they
          // can't be exported or printed.
          m_model.SetHasRows(opened && m_model.RowCount() > 0);
          // Has to come before the bar is enabled: it sets m_importIdle, and until then IsBusy
          // would keep the bar disabled.
          FinishImport(end, reason);
          EnableQueryControls(true);
          if (redraw) feed->Redraw();
        });
  });
}

void CHistoryPane::OnImportCancel() {
  if (m_importIdle) {
    // The flag is false while done() runs, so a start or a new dialog asked for in that time is
    // refused as busy.
    m_importIdle = false;
    if (m_importDialog) m_importDialog->done(QDialog::Rejected);
    m_importIdle = true;
    return;
  }
  m_importCancel = true;
}

void CHistoryPane::FinishImport(FinishEnd end, const QString& reason) {
  // The posted call is the worker's last step, so this wait is short.
  JoinImport();
  if (m_importDialog) m_importDialog->ApplyFinish(FinishState(end));
  m_importCancel = false;
  m_importIdle = true;
  // The end value alone tells an opening from an import, and with it the caption of the box.
  const bool open = end == FinishEnd::kOpenDone || end == FinishEnd::kOpenCancelled || end == FinishEnd::kOpenFailed;
  TellEnd(end, open ? QStringLiteral("打开历史数据") : QStringLiteral("导入历史数据"), reason);
  emit ImportFinished(end);
}
