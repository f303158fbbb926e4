#pragma once
// The history pane of the main frame's "历史数据" dock: the query bar on top and, below it, the
// result list or the history curve, one at a time. The pane runs the queries (the conditions
// dialog first for readings), keeps the bar disabled while a query or a print preview runs, and
// prints the list or the curve, whichever is shown, through the print-title dialog and the preview. The history curve window is
// installed by the program (InstallCurve); without it "曲线" stays disabled.
//
// "导出" writes the list to a CSV, XLS or enciphered history (.qvd) file through the export dialog;
// the main frame's "打开历史数据" reads a .qvd file into the list (and, for a daily backup file, the
// curve); its import command (administrators) reads one and stores its readings. The workers run
// on their own threads; each ends in one of the nine finish states, shown in its dialog and told
// in a message box.

#include "history/export_worker.h"
#include "history/history_list_model.h"
#include "history/history_query.h"
#include "shell/printing/curve_printer.h"
#include "shell/printing/list_printer.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>

class CDialogExportExcel;
class CDialogImportHistory;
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
  // A query, an opening or import of a history file, or a print preview runs. The
  // commands that would put other rows in the list or change what it shows ("打开历史数据", the
  // import, "修改数据", a new query or preview) wait for its end: they are disabled, and refused
  // with kBusyText when they come all the same.
  bool IsBusy() const;
  static constexpr const char* kBusyText = "请等待当前的历史查询、文件操作或打印预览结束后再试!";

  void OnQueryHistory(int kind, int backup);
  void OnShowHistoryCurve(int show);
  void OnPrintHistory();
  void EnableQueryControls(bool enable);
  // Stops a query, an export and an opening or import, and waits for their workers; returns after
  // at most one database step or file row.
  void WaitForWorkers();

  // Exports, opening and importing history files. The dialogs are made anew for every run.
  CDialogExportExcel* ExportDialog() const { return m_exportDialog; }
  CDialogImportHistory* ImportDialog() const { return m_importDialog; }
  void OnExportHistory();
  void OnExportStart();
  void OnExportCancel();
  void OnOpenHistoryFile();
  void OnImportHistoryFile();
  void OnImportStart(int kind);
  void OnImportCancel();
  // Ends an export or an opening/import: the dialog shows the end's state (and closes on a done
  // or cancelled end), a message box tells the end (with `reason` on a failure, unless the
  // reason was shown already), and the worker's flags return to idle.
  void FinishExport(FinishEnd end, const QString& reason = QString(), bool reasonShown = false);
  void FinishImport(FinishEnd end, const QString& reason = QString());
  bool IsExportIdle() const { return m_exportIdle; }
  bool IsImportIdle() const { return m_importIdle; }

 signals:
  // After a query ended and the bar is enabled again.
  void QueryFinished();
  // After an export, or an opening or import, ended.
  void ExportFinished(FinishEnd end);
  void ImportFinished(FinishEnd end);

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
  void JoinExport();
  void JoinImport();
  void StartFileWorker(int kind, const QString& path);

  CListPrinter m_listPrinter;
  IHistoryCurveFeed* m_feed = nullptr;
  CDialogExportExcel* m_exportDialog = nullptr;
  CDialogImportHistory* m_importDialog = nullptr;
  std::thread m_exportThread;
  std::thread m_importThread;
  std::atomic<bool> m_exportCancel{false};
  std::atomic<bool> m_importCancel{false};
  bool m_exportIdle = true;
  bool m_importIdle = true;
  int m_importKind = 0;
  CListSnapshot m_exportTable;  // what the running export writes
  CCurvePrinter m_curvePrinter;
  std::unique_ptr<ListSource> m_listSource;
  DialogRunner m_runDialog;
  QPointer<CPrintFrame> m_printFrame;  // the open preview, closed with the pane
};
