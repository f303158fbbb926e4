#include "shell/history/history_pane.h"

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/history_sample.h"
#include "history/ui/dialog_qery_condition.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/dialog_query.h"
#include "shell/printing/dialog_set_print_title.h"
#include "shell/printing/print_frame.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

// The result list as the list printer reads it: the view's widths and heights, the model's texts.
class CHistoryPane::ListSource : public ITableSource {
 public:
  ListSource(QTableView* view, CHistoryListModel* model) : view_(view), model_(model) {}
  int ColumnCount() const override { return model_->ColumnCount(); }
  QString ColumnTitle(int c) const override { return model_->Column(c).title; }
  int ColumnWidth(int c) const override { return view_->isColumnHidden(c) ? 0 : view_->columnWidth(c); }
  int RowCount() const override { return model_->RowCount(); }
  QString CellText(int r, int c) const override { return model_->CellText(r, c); }
  int RowHeight() const override { return view_->verticalHeader()->defaultSectionSize(); }
  int HeaderHeight() const override { return view_->horizontalHeader()->sizeHint().height(); }
  // In pixels: a point size would grow with the printer's resolution on top of the logical page.
  QFont Font() const override {
    QFont font = view_->font();
    font.setPixelSize(QFontInfo(view_->font()).pixelSize());
    return font;
  }

 private:
  QTableView* view_;
  CHistoryListModel* model_;
};

namespace {

QWidget* Ctl(CDialogQuery* bar, int id) { return bar->Control(id); }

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
  connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(); });
  connect(&m_query, &CHistoryQuery::Finished, this, &CHistoryPane::OnQueryFinished);
  ApplyColumnWidths();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_bar);
  layout->addWidget(m_list, 1);
  // The curve comes with its window; until then the list is the only view.
  Ctl(m_bar, CDialogQuery::IDC_CURVE)->setEnabled(false);
  Ctl(m_bar, CDialogQuery::IDC_PRINT)->setEnabled(false);
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(true);
  m_bar->SetStatus(QString());
}

CHistoryPane::~CHistoryPane() {
  WaitForWorkers();
  delete m_printFrame;  // it prints from this pane's list
}

void CHistoryPane::InstallCurve(QWidget* curveWindow, IHistoryCurveFeed* feed) {
  m_curve = curveWindow;
  m_query.SetCurveFeed(feed);
  if (m_curve) {
    m_curve->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_curve, 1);
    Ctl(m_bar, CDialogQuery::IDC_CURVE)->setEnabled(true);
    const int show = platform::Profile::App().GetInt(QStringLiteral("CurveSet"), QStringLiteral("ShowCurve"), 0);
    qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_CURVE))->setChecked(show != 0);
    qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(show == 0);
    m_curve->setVisible(show != 0);
    m_list->setVisible(show == 0);
  }
}

int CHistoryPane::RunDialog(QDialog& dialog) { return m_runDialog ? m_runDialog(dialog) : dialog.exec(); }

void CHistoryPane::ApplyColumnWidths() {
  const QFontMetrics fm(m_list->font());
  for (int c = 0; c < m_model.ColumnCount(); ++c) {
    const DHistoryColumn& column = m_model.Column(c);
    int width = std::max(column.minWidth, fm.horizontalAdvance(column.title) + 12);
    if (column.timeWide) width = std::max(width, fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12);
    m_list->setColumnWidth(c, width);
  }
}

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
        EnableQueryControls(true);
        return true;
      default:
        return true;
    }
  }
  return QWidget::event(e);
}

void CHistoryPane::closeEvent(QCloseEvent* event) {
  WaitForWorkers();
  QWidget::closeEvent(event);
}

void CHistoryPane::OnShowHistoryCurve(int show) {
  if (show != 0 && show != 1) return;
  if (show == 1 && !m_curve) return;
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_CURVE))->setChecked(show == 1);
  qobject_cast<QRadioButton*>(Ctl(m_bar, CDialogQuery::IDC_LIST))->setChecked(show == 0);
  platform::Profile::App().WriteInt(QStringLiteral("CurveSet"), QStringLiteral("ShowCurve"), show);
  m_list->setVisible(show == 0);
  if (m_curve) m_curve->setVisible(show == 1);
}

void CHistoryPane::EnableQueryControls(bool enable) {
  using Q = CDialogQuery;
  for (int id : {Q::IDC_QUERY_HISTORY, Q::IDC_AREA, Q::IDC_DEVICE, Q::IDC_CHANNEL, Q::IDC_QUERY_WARN}) {
    Ctl(m_bar, id)->setEnabled(enable);
  }
  Ctl(m_bar, Q::IDC_PRINT)->setEnabled(enable && m_model.HasRows());
  for (int id : {Q::IDC_START_DATE, Q::IDC_START_TIME, Q::IDC_END_DATE, Q::IDC_END_TIME, Q::IDC_LIST,
                 Q::IDC_QUERY_WARN_BACKUP, Q::IDC_QUERY_HISTORY_BACKUP}) {
    Ctl(m_bar, id)->setEnabled(enable);
  }
  Ctl(m_bar, Q::IDC_CURVE)->setEnabled(enable && m_curve);
  if (enable) m_bar->SetStatus(QString());
}

void CHistoryPane::OnQueryHistory(int kind, int backup) {
  EnableQueryControls(false);
  m_bar->SetStatus(QStringLiteral("正在查询......"));
  const int64_t start = m_bar->StartTime();
  const int64_t end = m_bar->EndTime();
  if (start > end) {
    platform::Prompt::Message(QStringLiteral("起始时间应该小于结束时间！"), platform::Prompt::kWarning,
                              platform::Prompt::kOk, QStringLiteral("历史查询"));
    EnableQueryControls(true);
    return;
  }
  const QString area = m_bar->AreaText();
  const QString device = m_bar->DeviceText();
  const QString channel = m_bar->ChannelText();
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
    OnShowHistoryCurve(0);
    request.kind = HistoryQueryKind::Alarms;
  } else {
    m_conditions->SetDevice(area, device);
    if (RunDialog(*m_conditions) != QDialog::Accepted) {
      m_model.SetHasRows(m_model.RowCount() > 0);
      EnableQueryControls(true);
      return;
    }
    request.kind = HistoryQueryKind::Readings;
    request.condition = m_conditions->Result();
  }
  m_query.Start(request);
}

void CHistoryPane::OnQueryFinished(HistoryQueryEnd end, const QString& error) {
  EnableQueryControls(true);
  if (end == HistoryQueryEnd::Failed) {
    m_bar->SetStatus(QString::fromUtf8(kQueryFailedStatus) + error);
  } else if (end == HistoryQueryEnd::Refused) {
    platform::Prompt::Message(error, platform::Prompt::kWarning, platform::Prompt::kOk, QStringLiteral("历史查询"));
  }
  emit QueryFinished();
}

void CHistoryPane::OnPrintHistory() {
  CDialogSetPrintTitle dialog(this);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  CKelPrinter* printable = &m_listPrinter;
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
  EnableQueryControls(false);
}

CPrintFrame* CHistoryPane::PrintFrame() const { return m_printFrame.data(); }

void CHistoryPane::WaitForWorkers() { m_query.Wait(); }
