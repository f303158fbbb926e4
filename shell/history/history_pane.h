#pragma once
// The history pane of the main frame's "历史数据" dock: the query bar on top and, below it, the
// result list or the history curve, one at a time. The pane runs the queries (the conditions
// dialog first for readings), keeps the bar disabled while a query or a print preview runs, and
// prints the list or the curve, whichever is shown, through the print-title dialog and the preview. The history curve window is
// installed by the program (InstallCurve); without it "曲线" stays disabled.

#include "history/history_list_model.h"
#include "history/history_query.h"
#include "shell/printing/curve_printer.h"
#include "shell/printing/list_printer.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CDialogQeryCondition;
class CDialogQuery;
class CDialogSetPrintTitle;
class CPrintFrame;
class QTableView;

class CHistoryPane : public QWidget {
  Q_OBJECT

 public:
  // Runs a modal dialog and answers its result; tests replace the modal runs.
  using DialogRunner = std::function<int(QDialog&)>;

  explicit CHistoryPane(QWidget* parent = nullptr, CHistoryQuery::ConnectionFactory factory = {});
  ~CHistoryPane() override;

  // The history curve: its window (shown instead of the list) and the feed the queries fill.
  void InstallCurve(QWidget* curveWindow, IHistoryCurveFeed* feed);
  void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

  CDialogQuery* Bar() const { return m_bar; }
  QTableView* List() const { return m_list; }
  CHistoryListModel* Model() { return &m_model; }
  CDialogQeryCondition* Conditions() const { return m_conditions; }
  // The open print preview, or null.
  CPrintFrame* PrintFrame() const;
  bool IsQueryRunning() const { return m_query.IsRunning(); }

  void OnQueryHistory(int kind, int backup);
  void OnShowHistoryCurve(int show);
  void OnPrintHistory();
  void EnableQueryControls(bool enable);
  // Stops a query and waits for its worker; returns after at most one database step.
  void WaitForWorkers();

 signals:
  // After a query ended and the bar is enabled again.
  void QueryFinished();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class ListSource;
  void OnQueryFinished(HistoryQueryEnd end, const QString& error);
  void ApplyColumnWidths();
  int RunDialog(QDialog& dialog);

  CHistoryListModel m_model;
  CHistoryQuery m_query;
  CDialogQuery* m_bar;
  QTableView* m_list;
  QWidget* m_curve = nullptr;
  CDialogQeryCondition* m_conditions;
  CListPrinter m_listPrinter;
  CCurvePrinter m_curvePrinter;
  std::unique_ptr<ListSource> m_listSource;
  DialogRunner m_runDialog;
  QPointer<CPrintFrame> m_printFrame;  // the open preview, closed with the pane
};
