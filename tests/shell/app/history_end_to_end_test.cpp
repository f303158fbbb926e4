// The history pane through the started program on SQLite and on MariaDB: the area with "所有设备"
// and "所有通道" over a day, queried horizontally on a 300 s grid filled with "上个数据点"; the
// list's columns and cells, the curve with one line per channel, and both printed into PDF through
// the title dialog and the preview, after which the bar is enabled again.

#include "app_fixture.h"

#include "core/storage/database_manager.h"
#include "history/ui/dialog_qery_condition.h"
#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/dialog_query.h"
#include "shell/history/history_pane.h"
#include "shell/printing/dialog_set_print_title.h"
#include "shell/printing/print_frame.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/shell/printing/printing_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace {

using dbtest::Engine;
using Q = CDialogQuery;

// A time on 2024-05-01, the one day the query covers; addDays moves a reading off it.
QDateTime At(int h, int m, int s) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s)); }

// Each test runs once per engine. StartOn has to come first, because it starts the program and
// stores the rows that the other helpers and the expected cells rely on.
class HistoryEndToEndTest : public AppFixture, public testing::WithParamInterface<Engine> {
 protected:
  // A failed ASSERT in here or in Exec only leaves that function, so the test body still goes on
  // after it.
  void StartOn(Engine engine) {
    if (engine == Engine::MySql) {
      const std::string connection = *dbtest::MySqlConnection();
      // The inserts below use fixed ids, so rows left by an earlier run on the same server would
      // collide with them.
      dbtest::DropSchema(connection);
      // A fresh folder without Data/: the start makes it on every engine and tells nothing.
      ASSERT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Data"))));
      // Written before Start() so that the program finds it while starting: the engine's name on
      // the first line, the connection on the second. The file closes, and so flushes, at the end
      // of this block. For SQLite no such file is written here.
      QFile ini(folder.file(QStringLiteral("database.ini")));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write("MYSQL\n");
      ini.write(connection.c_str());
      ini.write("\n");
    }
    Start();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QFileInfo(folder.file(QStringLiteral("Data"))).isDir());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();  // the first-area request meets no area
    // Two devices of one area, three channels; readings of the morning of 2024-05-01.
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {QStringLiteral("一号库")});
    Exec("insert into device values(1, '04C', '04C', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷柜")});
    Exec("insert into device values(1, '05D', '05D', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷藏柜")});
    for (int channel = 1; channel <= 2; ++channel) {
      Exec("insert into channel values(1, '04C', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
           {channel, QStringLiteral("通道%1").arg(channel)});
    }
    // Channel number 1 exists under both devices, so only device and channel together identify a
    // reading's channel.
    Exec("insert into channel values(1, '05D', 1, ?, 60, 30, 16711680, 65280, '℃', '%RH', 1, 1, 0, 5)",
         {QStringLiteral("库温")});
    // The 10:20 reading stands before the 10:16 one, so the result must not depend on the order of
    // insertion. The 99 lies on the next day and must not show up in any row.
    const struct {
      const char* device;
      int channel;
      QDateTime time;
      double value;
    } readings[] = {{"04C", 1, At(10, 0, 7), 1},  {"04C", 1, At(10, 3, 0), 2},  {"04C", 2, At(10, 6, 0), 20},
                    {"04C", 2, At(10, 8, 0), 21}, {"05D", 1, At(10, 10, 7), 5.5}, {"04C", 1, At(10, 12, 0), 3},
                    {"04C", 1, At(10, 20, 0), 4}, {"05D", 1, At(10, 16, 0), 6},
                    {"04C", 1, At(9, 0, 0).addDays(1), 99}};  // the next day
    for (const auto& r : readings) {
      Exec("insert into history values(1, ?, ?, ?, ?, 50, 30, 35, 5, 0, 80, 90, 20, 10)",
           {QString::fromLatin1(r.device), r.channel, r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.value});
    }
  }
  void Exec(const char* sql, const DbParams& params) {
    CDataBaseManager* db = DataBaseManager::Instance();
    ASSERT_TRUE(db->Execute(QString::fromUtf8(sql), params)) << sql << ": " << db->GetLastError().toStdString();
  }
  // Null when the control with this id is not a combo box, so callers pass combo ids only.
  static QComboBox* Combo(CHistoryPane* pane, int id) { return qobject_cast<QComboBox*>(pane->Bar()->Control(id)); }
  static void Choose(CHistoryPane* pane, int id, const QString& choice) {
    QComboBox* combo = Combo(pane, id);
    // Opens and closes the list as a user would, so that entries filled in on opening are there
    // before findText looks for one. A missing choice gives index -1, which clears the combo and
    // fails the check below.
    combo->showPopup();
    combo->hidePopup();
    combo->setCurrentIndex(combo->findText(choice));
    ASSERT_EQ(combo->currentText(), choice);
  }
  static void Click(CHistoryPane* pane, int id) {
    QWidget* control = pane->Bar()->Control(id);
    // click() does nothing on a disabled button, so without this check the test would fail later
    // and far from the cause.
    ASSERT_TRUE(control->isEnabled()) << id;
    qobject_cast<QAbstractButton*>(control)->click();
  }
  // Presses "打印", prints from the preview and waits until the bar is enabled again.
  void Print(CHistoryPane* pane, int expectedPages) {
    Click(pane, Q::IDC_PRINT);
    ASSERT_TRUE(WaitFor([&] { return pane->PrintFrame() != nullptr; }));
    EXPECT_EQ(pane->PrintFrame()->windowTitle(), QStringLiteral("打印预览"));
    // The bar stays locked while the preview is open, which makes the query button's return to
    // enabled the sign that printing has ended. Callers read the PDF only after that.
    EXPECT_FALSE(pane->Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());
    EXPECT_EQ(pane->PrintFrame()->PageCount(), expectedPages);
    pane->PrintFrame()->PrintAction()->trigger();
    ASSERT_TRUE(WaitFor([&] { return pane->Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled(); }));
    EXPECT_EQ(pane->PrintFrame(), nullptr);
    EXPECT_TRUE(pane->Bar()->Control(Q::IDC_PRINT)->isEnabled());
  }
};

TEST_P(HistoryEndToEndTest, AllChannelsOfADayHorizontallyThenCurveAndListPrinted) {
  // Stands before StartOn, which takes for granted that there is a connection string.
  if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
  StartOn(GetParam());
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("history.pdf"));
  // Has to stay in scope for both prints, which go into this one PDF path.
  printingtest::PdfPrinterSource printers(pdf);

  // The pane must really be on screen, since isVisible() on the list and the curve is false while
  // a parent is hidden.
  frame->GetHistoryPane()->show();
  frame->GetHistoryPane()->raise();
  auto* pane = qobject_cast<CHistoryPane*>(frame->GetHistoryPane()->widget());
  ASSERT_NE(pane, nullptr);
  QString printTitle;
  // Stands in for running the dialogs modally: it picks the script by the dialog's type, fills the
  // controls and confirms. printTitle is captured by reference, so each print takes the title set
  // just before it.
  pane->SetDialogRunner([&](QDialog& dialog) {
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {
      // Called by hand because the dialog is never executed here, and ahead of the settings so
      // that it cannot overwrite them.
      c->OnInitDialog();
      qobject_cast<QRadioButton*>(c->Control(CDialogQeryCondition::IDC_HORIZONTAL))->click();
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_USE_INTERVAL))->setChecked(true);
      qobject_cast<QLineEdit*>(c->Control(CDialogQeryCondition::IDC_INTERVAL))->setText(QStringLiteral("300"));
      qobject_cast<QComboBox*>(c->Control(CDialogQeryCondition::IDC_UNIT))->setCurrentIndex(0);  // seconds
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_USE_FILL))->setChecked(true);
      auto* fill = qobject_cast<QComboBox*>(c->Control(CDialogQeryCondition::IDC_FILL));
      fill->setCurrentIndex(fill->findText(QStringLiteral("上个数据点")));
      // Without humidity each channel gives a single column, hence three ℃ titles and no %RH
      // below.
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_SHOW_HUMIDITY))->setChecked(false);
      c->OnOK();
    } else if (auto* t = qobject_cast<CDialogSetPrintTitle*>(&dialog)) {
      t->OnInitDialog();
      qobject_cast<QLineEdit*>(t->Control(CDialogSetPrintTitle::IDC_TITLE))->setText(printTitle);
      t->OnOK();
    }
    return dialog.result();
  });

  Choose(pane, Q::IDC_AREA, QStringLiteral("一号库"));
  Choose(pane, Q::IDC_DEVICE, QStringLiteral("所有设备"));
  Choose(pane, Q::IDC_CHANNEL, QStringLiteral("所有通道"));
  pane->Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  // Connected before the click, so the signal is caught even if the query ends at once.
  QObject::connect(pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  Click(pane, Q::IDC_QUERY_HISTORY);
  ASSERT_TRUE(WaitFor([&] { return finished; }, 20000));
  EXPECT_TRUE(prompt.Texts().empty()) << (prompt.Texts().empty() ? std::string() : prompt.Texts()[0].toStdString());
  EXPECT_TRUE(pane->Bar()->Status().isEmpty()) << pane->Bar()->Status().toStdString();

  // The grid runs from the first stored time of the day in 300 s steps up to the last one; a
  // channel without a sample at a row's time shows its latest earlier one, or the fill text
  // before its first.
  CHistoryListModel* model = pane->Model();
  // 库温 belongs to device 05D and comes first, although its channel was inserted last.
  EXPECT_EQ(model->Titles(), (QStringList{"序号", "时间", "库温 ℃", "通道1 ℃", "通道2 ℃"}));
  const QString prev = QStringLiteral("上个数据点");
  // Row 3 at 10:10:07 has 库温's sample of that very second, 通道1's 2 from 10:03 and 通道2's 21 from
  // 10:08. In row 2 通道2 still shows the fill text, its first sample being at 10:06. The next step,
  // 10:20:07, is past the last reading at 10:20:00, so there is no fifth row and the values 4 and
  // 6 never appear.
  const QStringList expected[] = {
      {"1", "2024-05-01 10:00:07", prev, "1.0", prev},
      {"2", "2024-05-01 10:05:07", prev, "2.0", prev},
      {"3", "2024-05-01 10:10:07", "5.5", "2.0", "21.0"},
      {"4", "2024-05-01 10:15:07", "5.5", "3.0", "21.0"},
  };
  // Fatal, because the loop below reads exactly four rows.
  ASSERT_EQ(model->RowCount(), 4);
  for (int r = 0; r < 4; ++r) {
    QStringList row;
    for (int c = 0; c < model->ColumnCount(); ++c) row << model->CellText(r, c);
    EXPECT_EQ(row, expected[r]) << r;
  }
  EXPECT_EQ(pane->List()->model()->rowCount(), 4);

  // "曲线": one line per channel, printed on one page.
  Click(pane, Q::IDC_CURVE);
  auto* curve = pane->findChild<CKelCurveHistoryWnd*>();
  ASSERT_NE(curve, nullptr);
  ASSERT_TRUE(WaitFor([&] { return curve->isVisible(); }));
  EXPECT_FALSE(pane->List()->isVisible());
  EXPECT_EQ(curve->GetCurve()->GetLineCount(), 3);
  printTitle = QStringLiteral("一号库曲线");
  Print(pane, 1);
  EXPECT_EQ(printingtest::PdfPages(pdf), 1);
  QString text = printingtest::PdfText(pdf);
  EXPECT_TRUE(text.contains(printTitle)) << text.toStdString();
  const QImage page = printingtest::PdfPageImage(pdf, 1);
  // Lower bounds only, as the exact number of pixels depends on how the page is rendered.
  EXPECT_GT(printingtest::CountColour(page, page.rect(), Qt::red), 50);   // 通道1 and 通道2
  EXPECT_GT(printingtest::CountColour(page, page.rect(), Qt::blue), 10);  // 库温

  // "列表": the table with its title, print time and page numbers.
  ASSERT_TRUE(QFile::remove(pdf));
  Click(pane, Q::IDC_LIST);
  ASSERT_TRUE(WaitFor([&] { return pane->List()->isVisible(); }));
  printTitle = QStringLiteral("一号库日报");
  Print(pane, 1);
  EXPECT_EQ(printingtest::PdfPages(pdf), 1);
  text = printingtest::PdfText(pdf);
  // One sample of each part of the page: title, print time, page number, a column title, the last
  // row's time and a cell.
  for (const QString& part : {printTitle, QStringLiteral("打印时间："), QStringLiteral("第 1 页,共 1 页"),
                              QStringLiteral("通道2 ℃"), QStringLiteral("2024-05-01 10:15:07"), QStringLiteral("5.5")}) {
    EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
  }
  EXPECT_TRUE(prompt.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryEndToEndTest, testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const testing::TestParamInfo<Engine>& info) {
                           // Ends the test's name with the engine, as in "/Sqlite"; such a suffix
                           // may hold only letters, digits and underscores.
                           return std::string(info.param == Engine::MySql ? "MySql" : "Sqlite");
                         });

}  // namespace
