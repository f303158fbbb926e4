// History files through the running program's main frame, on SQLite and on MariaDB: a query's
// rows exported from the history pane to CSV, XLS and .qvd and read back (bytes in the program's
// code page, libfreexl, the .qvd reader); the .qvd opened with "打开历史数据" into the list and
// the curve; imported by an administrator into an emptied readings table, giving the same rows;
// the import refused to an operator; every end told in a message box.

#include "app_fixture.h"

#include "core/storage/database_manager.h"
#include "history/kel_qvd_file.h"
#include "history/ui/dialog_export_excel.h"
#include "history/ui/dialog_import_history.h"
#include "history/ui/dialog_qery_condition.h"
#include "platform/codepage.h"
#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/dialog_query.h"
#include "shell/history/history_pane.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/support/xls_read.h"
#include "ui/file_dialog.h"

#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

namespace {

using dbtest::Engine;
using Q = CDialogQuery;

class HistoryFilesTest : public AppFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (GetParam() == Engine::MySql) {
      ORV_REQUIRE_MYSQL();
      dbtest::DropSchema(*dbtest::MySqlConnection());
      QFile ini(folder.file(QStringLiteral("database.ini")));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write("MYSQL\r\n");
      ini.write(dbtest::MySqlConnection()->c_str());
      ini.write("\r\n");
    }
    Start();
    ASSERT_NE(frame, nullptr);
    LoginAdmin();
    // An area whose name holds a comma: the CSV must quote it.
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(7, ?)", {kArea});
    Exec("insert into device values(7, '04C', '04C', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷柜")});
    for (int channel = 1; channel <= 2; ++channel) {
      Exec("insert into channel values(7, '04C', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
           {channel, QStringLiteral("通道%1").arg(channel)});
    }
    for (int i = 0; i < 8; ++i) {
      Exec("insert into history values(7, '04C', ?, ?, ?, ?, 30, 35, 5, 0, 80, 90, 20, 10)",
           {i % 2 + 1, QStringLiteral("2026-12-16 10:%1:00").arg(i * 3, 2, 10, QLatin1Char('0')), 20.5 + i,
            60.0 - i});
    }
    pane = qobject_cast<CHistoryPane*>(frame->GetHistoryPane()->widget());
    ASSERT_NE(pane, nullptr);
    frame->GetHistoryPane()->show();
    pane->SetDialogRunner([this](QDialog& dialog) { return Run(dialog); });
    QObject::connect(pane, &CHistoryPane::ExportFinished, [this](FinishEnd end) { ends.push_back(end); });
    QObject::connect(pane, &CHistoryPane::ImportFinished, [this](FinishEnd end) { ends.push_back(end); });
  }

  void Exec(const char* sql, const DbParams& params) {
    CDataBaseManager* db = DataBaseManager::Instance();
    ASSERT_TRUE(db->Execute(QString::fromUtf8(sql), params)) << sql << ": " << db->GetLastError().toStdString();
  }
  // The readings as stored, in key order.
  std::vector<QStringList> StoredRows() {
    std::vector<QStringList> columns;
    EXPECT_TRUE(DataBaseManager::Instance()->QueryRows(
        QStringLiteral("select reservoir_id, device_id, channel_id, time, temp_value, humi_value, temp_up_limit "
                       "from history order by channel_id, time"),
        columns, 7));
    std::vector<QStringList> rows(columns.empty() ? 0 : static_cast<size_t>(columns[0].size()));
    for (size_t r = 0; r < rows.size(); ++r) {
      for (const QStringList& column : columns) rows[r] << column.value(static_cast<qsizetype>(r));
    }
    return rows;
  }

  // The modal runs of the pane, played as the user would: the file comes from the scripted file
  // dialog, the worker's end closes the dialog or leaves it open.
  int Run(QDialog& dialog) {
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {
      c->OnInitDialog();
      qobject_cast<QRadioButton*>(c->Control(CDialogQeryCondition::IDC_VERTICAL))->click();
      c->OnOK();
      return dialog.result();
    }
    const size_t before = ends.size();
    dialog.setResult(QDialog::Accepted);
    dialog.show();
    if (auto* e = qobject_cast<CDialogExportExcel*>(&dialog)) {
      e->OnBrowse();
      e->OnExport();
    } else if (auto* i = qobject_cast<CDialogImportHistory*>(&dialog)) {
      i->OnBrowse();
      i->OnAction();
    }
    EXPECT_TRUE(WaitFor([&] { return ends.size() > before; }, 20000));
    const int result = dialog.isVisible() ? int(QDialog::Accepted) : dialog.result();
    dialog.hide();
    return result;
  }

  void Query() {
    for (const auto& [id, text] : {std::pair{Q::IDC_AREA, kArea}, std::pair{Q::IDC_DEVICE, QStringLiteral("所有设备")},
                                   std::pair{Q::IDC_CHANNEL, QStringLiteral("所有通道")}}) {
      auto* combo = qobject_cast<QComboBox*>(pane->Bar()->Control(id));
      combo->showPopup();
      combo->hidePopup();
      combo->setCurrentIndex(combo->findText(text));
    }
    pane->Bar()->SetPeriod(QDateTime(QDate(2026, 12, 16), QTime(0, 0)), QDateTime(QDate(2026, 12, 16), QTime(23, 59)));
    bool finished = false;
    QObject::connect(pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
    qobject_cast<QPushButton*>(pane->Bar()->Control(Q::IDC_QUERY_HISTORY))->click();
    ASSERT_TRUE(WaitFor([&] { return finished; }));
  }

  // The list's rows from column 1 on.
  std::vector<QStringList> ListRows() const {
    std::vector<QStringList> rows;
    CHistoryListModel* model = pane->Model();
    for (int r = 0; r < model->RowCount(); ++r) {
      QStringList row;
      for (int c = 1; c < model->ColumnCount(); ++c) row << model->CellText(r, c);
      rows.push_back(row);
    }
    return rows;
  }

  void Export(const QString& path, const QString& filter) {
    files.QueueAnswer(path, filter);
    const size_t before = ends.size();
    qobject_cast<QPushButton*>(pane->Bar()->Control(Q::IDC_EXPORT))->click();
    ASSERT_TRUE(WaitFor([&] { return ends.size() > before; }, 20000));
    EXPECT_EQ(ends.back(), FinishEnd::kExportDone) << path.toStdString();
  }

  void FileCommand(int command, const QString& path) {
    files.QueueAnswer(path);
    const size_t before = ends.size();
    frame->OnCommand(command);
    ASSERT_TRUE(WaitFor([&] { return ends.size() > before; }, 20000));
  }

  const QString kArea = QStringLiteral("一号,库");
  CHistoryPane* pane = nullptr;
  ui::ScriptedFileDialog files;
  std::vector<FinishEnd> ends;
  QTemporaryDir dir;
};

TEST_P(HistoryFilesTest, ExportOpenAndImportThroughTheMainFrame) {
  auto* exportButton = pane->Bar()->Control(Q::IDC_EXPORT);
  EXPECT_FALSE(exportButton->isEnabled());  // no rows yet
  Query();
  const std::vector<QStringList> listed = ListRows();
  ASSERT_EQ(listed.size(), 8u);
  ASSERT_TRUE(exportButton->isEnabled());
  QStringList titles = pane->Model()->Titles();
  titles.removeFirst();
  ASSERT_EQ(titles, (QStringList{"库区", "设备", "通道", "时间", "温度", "湿度"}));

  // CSV: the program's code page, CRLF, the comma cell quoted.
  const QString csv = dir.filePath(QStringLiteral("report"));  // the filter's extension is added
  Export(csv, QStringLiteral("*.csv"));
  QFile csvFile(csv + QStringLiteral(".csv"));
  ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
  QByteArray expected = platform::codepage::FromUnicode(titles.join(QLatin1Char(','))) + "\r\n";
  for (const QStringList& row : listed) {
    QStringList quoted = row;
    quoted[0] = QStringLiteral("\"%1\"").arg(row[0]);
    expected += platform::codepage::FromUnicode(quoted.join(QLatin1Char(','))) + "\r\n";
  }
  EXPECT_EQ(csvFile.readAll(), expected);

  // XLS, read back by libfreexl.
  const QString xls = dir.filePath(QStringLiteral("A.XLS"));
  Export(xls, QStringLiteral("*.xls"));
  std::vector<testsupport::XlsSheet> sheets;
  ASSERT_TRUE(testsupport::ReadXls(xls, sheets));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, QStringLiteral("Sheet1"));
  ASSERT_EQ(sheets[0].rows.size(), listed.size() + 1);
  EXPECT_EQ(sheets[0].rows[0], titles);
  for (size_t r = 0; r < listed.size(); ++r) EXPECT_EQ(sheets[0].rows[r + 1], listed[r]) << r;

  // .qvd, read back by the file's reader.
  const QString qvd = dir.filePath(QStringLiteral("list.qvd"));
  Export(qvd, QStringLiteral("*.qvd"));
  {
    CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
    ASSERT_TRUE(file.OpenRead(qvd));
    QStringList cells;
    ASSERT_TRUE(file.ReadRowBlock(cells));
    EXPECT_EQ(cells, titles);
    for (const QStringList& row : listed) {
      ASSERT_TRUE(file.ReadRowBlock(cells));
      EXPECT_EQ(cells, row);
    }
    EXPECT_FALSE(file.ReadRowBlock(cells));
  }

  // "打开历史数据": the file's rows in the list, one curve line per channel.
  FileCommand(CMainFrame::ID_OPEN_HISTORY, qvd);
  EXPECT_EQ(ends.back(), FinishEnd::kOpenDone);
  ASSERT_FALSE(prompt.Texts().empty());
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("打开成功......"));
  EXPECT_EQ(ListRows(), listed);
  EXPECT_EQ(pane->Model()->CellText(7, 0), QStringLiteral("8"));
  EXPECT_TRUE(pane->Model()->HasRows());
  EXPECT_EQ(pane->findChild<CKelCurveHistoryWnd*>()->GetCurve()->GetLineCount(), 2);
  EXPECT_TRUE(pane->Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());

  // The import: refused to an operator, done for an administrator into the emptied table.
  const std::vector<QStringList> stored = StoredRows();
  ASSERT_EQ(stored.size(), 8u);
  Exec("delete from history", {});
  LoginOperator();
  prompt.Clear();
  frame->OnCommand(CMainFrame::ID_IMPORT_HISTORY);
  ASSERT_TRUE(WaitFor([&] { return !prompt.Texts().empty(); }));
  EXPECT_EQ(prompt.Texts().front(), QStringLiteral("您没有该权限,请以管理员身份登录!"));
  LoginAdmin();
  FileCommand(CMainFrame::ID_IMPORT_HISTORY, qvd);
  EXPECT_EQ(ends.back(), FinishEnd::kImportDone);
  EXPECT_EQ(pane->ImportDialog()->windowTitle(), QString());  // the owner's empty caption
  std::vector<QStringList> imported = StoredRows();
  // The imported rows have the two values; their limits are 0.
  std::vector<QStringList> withoutLimits = stored;
  for (QStringList& row : withoutLimits) row.removeLast();
  for (QStringList& row : imported) {
    EXPECT_EQ(row.last().toDouble(), 0.0);
    row.removeLast();
  }
  EXPECT_EQ(imported, withoutLimits);

  // The end was told, with the rows stored.
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("导入成功......\n已导入 8 条数据"));
}

// A damaged file: the opening fails, the dialog stays open for another file, the box says why.
TEST_P(HistoryFilesTest, ADamagedFileFailsTheOpeningAndTheDialogStays) {
  const QString bad = dir.filePath(QStringLiteral("bad.qvd"));
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(24, '\x5a'));
  file.close();
  prompt.Clear();
  FileCommand(CMainFrame::ID_OPEN_HISTORY, bad);
  EXPECT_EQ(ends.back(), FinishEnd::kOpenFailed);
  CDialogImportHistory* dialog = pane->ImportDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->Control(CDialogImportHistory::IDC_BROWSE)->isEnabled());
  ASSERT_FALSE(prompt.Texts().empty());
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("打开出错,数据已损坏......"));
  EXPECT_FALSE(pane->Model()->HasRows());
  EXPECT_TRUE(pane->Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());
}

// While the pane's query runs, the main frame's "打开历史数据" and "清除配置" are disabled (the file's
// rows would mix with the query's in one list); they come back with the query's end.
TEST_P(HistoryFilesTest, FileCommandsWaitForTheRunningQuery) {
  bool finished = false;
  QObject::connect(pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  auto* combo = qobject_cast<QComboBox*>(pane->Bar()->Control(Q::IDC_AREA));
  combo->showPopup();
  combo->hidePopup();
  combo->setCurrentIndex(combo->findText(kArea));
  for (int id : {Q::IDC_DEVICE, Q::IDC_CHANNEL}) {
    combo = qobject_cast<QComboBox*>(pane->Bar()->Control(id));
    combo->showPopup();
    combo->hidePopup();
    combo->setCurrentIndex(0);
  }
  pane->OnQueryHistory(1, 0);
  ASSERT_TRUE(pane->IsQueryRunning());
  for (int id : {CMainFrame::ID_OPEN_HISTORY, CMainFrame::ID_IMPORT_HISTORY}) {
    EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
  }
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  for (int id : {CMainFrame::ID_OPEN_HISTORY, CMainFrame::ID_IMPORT_HISTORY}) {
    EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryFilesTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return dbtest::EngineName(info.param); });

}  // namespace
