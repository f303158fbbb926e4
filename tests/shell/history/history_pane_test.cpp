// The history pane offscreen on SQLite: the bar's cascade, its checks before a query, the hiding
// of the maintenance buttons, the curve/list choice, and a whole query laid out horizontally and
// printed into PDF through the title dialog and the preview.

#include "core/korb/singleton.h"
#include "core/storage/database_manager.h"
#include "core/users/user_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/ui/dialog_export_excel.h"
#include "history/ui/dialog_import_history.h"
#include "history/ui/dialog_qery_condition.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/history/dialog_query.h"
#include "shell/history/history_pane.h"
#include "shell/printing/dialog_set_print_title.h"
#include "shell/printing/print_frame.h"
#include "shell/printing/printer_source.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/shell/printing/printing_fixture.h"
#include "ui/file_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include "shell/curves/kel_curve_ext.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/history_curve_feed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace {

using Q = CDialogQuery;

// Puts every time on one fixed day, so the stored readings, the periods and the expected texts can
// be compared without regard to today's date.
QDateTime At(int h, int m, int s) { return QDateTime(QDate(2024, 5, 1), QTime(h, m, s)); }

// Each test starts from the same small database: one area with a device of two channels and a
// device of none, a second area without devices, and six readings. The empty area and device exist
// for the cascade test, and the counts expected below follow from these rows.
class HistoryPaneTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.Start());
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)", {QStringLiteral("一号库")});
    Exec("insert into reservoir_area(reservoir_id, reservoir_name) values(2, ?)", {QStringLiteral("空库")});
    Exec("insert into device values(1, '04C', '04C', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("冷柜")});
    Exec("insert into device values(1, '04D', '04D', ?, 4, 5, 1, 3, 9600, '', 0, 1, 60)", {QStringLiteral("空柜")});
    for (int channel = 1; channel <= 2; ++channel) {
      Exec("insert into channel values(1, '04C', ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)",
           {channel, QStringLiteral("通道%1").arg(channel)});
    }
    // Channel 1 has readings at 10:00:07, 10:03, 10:12 and 10:20, channel 2 at 10:06 and 10:08.
    // The uneven gaps matter to the horizontal query, which has to fill steps where a channel has
    // no new reading.
    const struct {
      int channel;
      QDateTime time;
      double value;
    } readings[] = {{1, At(10, 0, 7), 1}, {1, At(10, 3, 0), 2}, {2, At(10, 6, 0), 20},
                    {2, At(10, 8, 0), 21}, {1, At(10, 12, 0), 3}, {1, At(10, 20, 0), 4}};
    for (const auto& r : readings) {
      // The time is stored as text from year down to second, a form in which text order is also
      // time order.
      Exec("insert into history values(1, '04C', ?, ?, ?, 50, 30, 35, 5, 0, 80, 90, 20, 10)",
           {r.channel, r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.value});
    }
  }
  // The area manager is a singleton and would carry its state into the next test. It is destroyed
  // here, before the fixture's members go, so the database environment still exists.
  void TearDown() override { korb::singleton<CReservoirAreaMgr>::Destroy(); }

  // The assertion leaves just this helper, so SetUp goes on after a failed insert. The failure is
  // still fatal to the test, whose body then does not run.
  void Exec(const char* sql, const DbParams& params) {
    ASSERT_TRUE(env.db()->Execute(QString::fromUtf8(sql), params)) << env.db()->GetLastError().toStdString();
  }
  // The result is null when the control is not a combo box, and callers use it unchecked, so the
  // id must be that of a combo.
  static QComboBox* Combo(CHistoryPane& pane, int id) { return qobject_cast<QComboBox*>(pane.Bar()->Control(id)); }
  static QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }
  // Opening the popup is what makes the bar fill the list, so it comes before the choice. An empty
  // choice leaves the selection as filling left it, and a text that is not in the list gives index
  // -1, which clears the selection.
  static void Drop(CHistoryPane& pane, int id, const QString& choice = QString()) {
    QComboBox* combo = Combo(pane, id);
    combo->showPopup();
    combo->hidePopup();
    if (!choice.isEmpty()) combo->setCurrentIndex(combo->findText(choice));
  }
  // The order is fixed: the device list is filled from the chosen area and the channel list from
  // the chosen device.
  void Choose(CHistoryPane& pane, const char* area, const char* device, const char* channel) {
    Drop(pane, Q::IDC_AREA, QString::fromUtf8(area));
    Drop(pane, Q::IDC_DEVICE, QString::fromUtf8(device));
    Drop(pane, Q::IDC_CHANNEL, QString::fromUtf8(channel));
  }
  QStringList Texts() const {
    QStringList t;
    for (const QString& s : prompt.Texts()) t << s;
    return t;
  }
  // Runs the event loop until the condition holds or ten seconds have passed, because the ends of
  // the workers' jobs arrive as events. The 20 caps one round in milliseconds, so a steady stream
  // of events cannot hide the deadline. The condition is asked once more at the end, so a
  // last-moment success counts.
  static bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  // The environment is declared first and so is destroyed last, after the prompt and after the
  // panes, which are locals of the test bodies.
  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
};

TEST_F(HistoryPaneTest, ComboCascade) {
  CHistoryPane pane;
  Drop(pane, Q::IDC_DEVICE);  // no area chosen: stays empty
  EXPECT_EQ(Combo(pane, Q::IDC_DEVICE)->count(), 0);
  Drop(pane, Q::IDC_AREA, QStringLiteral("一号库"));
  // The lists come in the area manager's order.
  QStringList names;
  // The expected names are asked of the manager instead of being written out, so the test does not
  // depend on its order.
  korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaNames(names);
  EXPECT_EQ(Items(Combo(pane, Q::IDC_AREA)), names);
  Drop(pane, Q::IDC_DEVICE, QStringLiteral("空柜"));
  names.clear();
  korb::singleton<CReservoirAreaMgr>::Instance()->GetDeviceNames(QStringLiteral("一号库"), names);
  ASSERT_EQ(names.size(), 2);
  EXPECT_EQ(Items(Combo(pane, Q::IDC_DEVICE)), QStringList{"所有设备"} + names);
  Drop(pane, Q::IDC_CHANNEL);  // a device without channels: no "所有通道" either
  EXPECT_EQ(Combo(pane, Q::IDC_CHANNEL)->count(), 0);
  // Index 0 is the entry for all devices. The channel list is then gathered over the area's
  // devices, and both channels come from the one device that has some.
  Combo(pane, Q::IDC_DEVICE)->setCurrentIndex(0);
  Drop(pane, Q::IDC_CHANNEL);
  EXPECT_EQ(Items(Combo(pane, Q::IDC_CHANNEL)), (QStringList{"所有通道", "通道1", "通道2"}));
  // Dropping the area again empties the others.
  Drop(pane, Q::IDC_AREA);
  EXPECT_EQ(Combo(pane, Q::IDC_DEVICE)->count(), 0);
  EXPECT_EQ(Combo(pane, Q::IDC_CHANNEL)->count(), 0);
  // An area without devices offers none, not even "所有设备".
  Combo(pane, Q::IDC_AREA)->setCurrentIndex(Combo(pane, Q::IDC_AREA)->findText(QStringLiteral("空库")));
  // The area was changed without opening its list this time, so the device list must be filled
  // from the new choice and not from the old one.
  Drop(pane, Q::IDC_DEVICE);
  EXPECT_EQ(Combo(pane, Q::IDC_DEVICE)->count(), 0);
}

TEST_F(HistoryPaneTest, TimeOrderAndMissingChoicesStopTheQuery) {
  // The first case has every choice made but a start after its end. The others have a good period
  // and lack the area, the device or the channel. With nothing chosen, just the area is asked for,
  // so the checks stop at the first failure.
  struct Case {
    const char *area, *device, *channel;
    QDateTime start, end;
    const char* message;
  } const cases[] = {
      {"一号库", "冷柜", "通道1", At(12, 0, 0), At(11, 0, 0), "起始时间应该小于结束时间！"},
      {"", "", "", At(0, 0, 0), At(23, 0, 0), "请选择库区!"},
      {"一号库", "", "", At(0, 0, 0), At(23, 0, 0), "请选择设备!"},
      {"一号库", "冷柜", "", At(0, 0, 0), At(23, 0, 0), "请选择通道!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    prompt.Clear();
    // A new pane for each case, so that no choice is carried over from the case before.
    CHistoryPane pane;
    int dialogs = 0;
    // Counts a dialog and rejects it, so one opened by mistake shows up in the count and does not
    // block the test.
    pane.SetDialogRunner([&](QDialog&) { return ++dialogs, int(QDialog::Rejected); });
    Choose(pane, c.area, c.device, c.channel);
    pane.Bar()->SetPeriod(c.start, c.end);
    pane.OnQueryHistory(0, 0);
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
    EXPECT_EQ(dialogs, 0);
    // A refused query must leave the bar usable and start no worker.
    EXPECT_TRUE(pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());
    EXPECT_FALSE(pane.IsQueryRunning());
  }
  // Equal times pass.
  prompt.Clear();
  CHistoryPane pane;
  // The query now gets as far as the condition dialog, which is rejected. An empty message list
  // therefore means that a start equal to the end was accepted.
  pane.SetDialogRunner([](QDialog&) { return int(QDialog::Rejected); });
  Choose(pane, "一号库", "冷柜", "通道1");
  pane.Bar()->SetPeriod(At(10, 0, 0), At(10, 0, 0));
  pane.OnQueryHistory(0, 0);
  EXPECT_TRUE(Texts().isEmpty());
}

TEST_F(HistoryPaneTest, MaintenanceButtonsHideAfterSixtyOneTicks) {
  CHistoryPane pane;
  // A child of a hidden window does not count as visible, so the pane has to be shown before
  // isVisible can tell anything.
  pane.show();
  CDialogQuery* bar = pane.Bar();
  bar->ShowMaintenanceButtons(true);
  // The ticks are given by hand, and no events are processed until the end, so a running timer
  // cannot add ticks of its own.
  for (int i = 0; i < 60; ++i) bar->OnTimer();
  EXPECT_TRUE(bar->Control(Q::IDC_QUERY_HISTORY_BACKUP)->isVisible());
  // A press of the bar's buttons restarts the count.
  qobject_cast<QPushButton*>(bar->Control(Q::IDC_QUERY_HISTORY))->click();
  // Had the press not restarted the count, this would be tick 61 and the buttons would be gone. It
  // is the first tick of the new count instead, and the 60 below complete it.
  bar->OnTimer();
  EXPECT_TRUE(bar->Control(Q::IDC_QUERY_WARN_BACKUP)->isVisible());
  for (int i = 0; i < 60; ++i) bar->OnTimer();
  for (int id : {Q::IDC_QUERY_WARN_BACKUP, Q::IDC_QUERY_HISTORY_BACKUP, Q::IDC_MODIFY_DATA}) {
    EXPECT_FALSE(bar->Control(id)->isVisible()) << id;
  }
  QApplication::processEvents();  // the posted query meets no area: its message is recorded
}

TEST_F(HistoryPaneTest, CurveChoiceIsRestoredFromTheProfile) {
  {
    CHistoryPane pane;
    EXPECT_FALSE(pane.Bar()->Control(Q::IDC_CURVE)->isEnabled());  // no curve window yet
    pane.InstallCurve(new QWidget, nullptr);
    // This call stores the choice. The pane then goes out of scope, so the second pane can know of
    // it just from the profile.
    pane.OnShowHistoryCurve(1);
  }
  // The fallback passed is 0, so a 1 can only be the stored value.
  EXPECT_EQ(platform::Profile::App().GetInt(QStringLiteral("CurveSet"), QStringLiteral("ShowCurve"), 0), 1);
  CHistoryPane pane;
  pane.show();
  auto* curve = new QWidget;
  // The stored choice takes effect when a curve window is installed. The second pane makes no call
  // of its own to show the curve, yet the curve must replace the list.
  pane.InstallCurve(curve, nullptr);
  EXPECT_TRUE(qobject_cast<QRadioButton*>(pane.Bar()->Control(Q::IDC_CURVE))->isChecked());
  EXPECT_TRUE(curve->isVisible());
  EXPECT_FALSE(pane.List()->isVisible());
}

TEST_F(HistoryPaneTest, HorizontalQueryThenPrintThroughThePreview) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("history.pdf"));
  // Leads printing into the PDF file. It is declared before the pane and so outlives it and its
  // preview.
  printingtest::PdfPrinterSource source(pdf);
  CHistoryPane pane;
  pane.show();
  // One runner serves both dialogs that the test meets. It replaces the modal loop, so it calls
  // OnInitDialog itself, and does so first, because the initial values would otherwise overwrite
  // the ones set here.
  pane.SetDialogRunner([](QDialog& dialog) {
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {
      c->OnInitDialog();
      qobject_cast<QRadioButton*>(c->Control(CDialogQeryCondition::IDC_HORIZONTAL))->click();
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_USE_INTERVAL))->setChecked(true);
      // With the first unit chosen, 300 means seconds: the rows below lie five minutes apart.
      qobject_cast<QLineEdit*>(c->Control(CDialogQeryCondition::IDC_INTERVAL))->setText(QStringLiteral("300"));
      qobject_cast<QComboBox*>(c->Control(CDialogQeryCondition::IDC_UNIT))->setCurrentIndex(0);
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_USE_FILL))->setChecked(true);
      qobject_cast<QComboBox*>(c->Control(CDialogQeryCondition::IDC_FILL))->setCurrentIndex(0);
      // Without humidity each channel takes one column, which gives the four titles expected
      // below.
      qobject_cast<QCheckBox*>(c->Control(CDialogQeryCondition::IDC_SHOW_HUMIDITY))->setChecked(false);
      c->OnOK();
    } else if (auto* t = qobject_cast<CDialogSetPrintTitle*>(&dialog)) {
      t->OnInitDialog();
      qobject_cast<QLineEdit*>(t->Control(CDialogSetPrintTitle::IDC_TITLE))->setText(QStringLiteral("一号库日报"));
      t->OnOK();
    }
    return dialog.result();
  });
  Choose(pane, "一号库", "所有设备", "所有通道");
  pane.Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  // Connected before the query starts, so that the end cannot be missed.
  QObject::connect(&pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  qobject_cast<QPushButton*>(pane.Bar()->Control(Q::IDC_QUERY_HISTORY))->click();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  CHistoryListModel* model = pane.Model();
  EXPECT_EQ(model->Titles(), (QStringList{"序号", "时间", "通道1 ℃", "通道2 ℃"}));
  // The steps start at the first reading: 10:00:07, 10:05:07, 10:10:07 and 10:15:07. The next,
  // 10:20:07, would lie after the last reading at 10:20:00.
  ASSERT_EQ(model->RowCount(), 4);
  const QString prev = QStringLiteral("上个数据点");
  EXPECT_EQ(model->CellText(1, 1), QStringLiteral("2024-05-01 10:05:07"));
  // At 10:05:07 the latest reading of channel 1 is the 2 from 10:03.
  EXPECT_EQ(model->CellText(1, 2), QStringLiteral("2.0"));
  // Channel 2 has its first reading at 10:06, so at 10:05:07 there is no earlier value to fill in
  // and the cell shows the name of the fill choice itself.
  EXPECT_EQ(model->CellText(1, 3), prev);
  // Row 3 is 10:15:07. Channel 2 was last read at 10:08 with 21, and that value is carried
  // forward.
  EXPECT_EQ(model->CellText(3, 3), QStringLiteral("21.0"));
  EXPECT_TRUE(pane.Bar()->Control(Q::IDC_PRINT)->isEnabled());
  EXPECT_TRUE(pane.Bar()->Status().isEmpty());

  // Print: the title dialog, then the preview, which disables the bar until it closes.
  qobject_cast<QPushButton*>(pane.Bar()->Control(Q::IDC_PRINT))->click();
  CPrintFrame* frame = nullptr;
  // The preview is a window of its own, so it is looked for among the top-level widgets while
  // events run.
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* f = qobject_cast<CPrintFrame*>(w)) frame = f;
    }
    return frame != nullptr;
  }));
  EXPECT_FALSE(pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());
  // The bar coming back below is the sign that the preview has ended, so the file is read after
  // that and the frame pointer is not used again.
  frame->PrintAction()->trigger();
  ASSERT_TRUE(WaitFor([&] { return pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled(); }));
  EXPECT_TRUE(pane.Bar()->Control(Q::IDC_PRINT)->isEnabled());
  const QString text = printingtest::PdfText(pdf);
  EXPECT_TRUE(text.contains(QStringLiteral("一号库日报"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("第 1 页,共 1 页")));
  // This is the time of the last row, so the printed list is complete.
  EXPECT_TRUE(text.contains(QStringLiteral("2024-05-01 10:15:07")));
}

// With the history curve window installed as the program installs it, "曲线" is offered and a
// query of all channels draws one line per channel; "打印" then prints the chart, not the list.
TEST_F(HistoryPaneTest, TheCurveShowsOneLinePerChannelAndPrintsOnOnePage) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("curve.pdf"));
  printingtest::PdfPrinterSource source(pdf);
  CHistoryPane pane;
  pane.show();
  InstallHistoryCurve(pane);
  ASSERT_TRUE(pane.Bar()->Control(Q::IDC_CURVE)->isEnabled());
  // The curve window is made inside InstallHistoryCurve, so the test finds it as a child of the
  // pane.
  auto* window = pane.findChild<CKelCurveHistoryWnd*>();
  ASSERT_NE(window, nullptr);
  pane.OnShowHistoryCurve(1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(pane.List()->isVisible());
  pane.SetDialogRunner([](QDialog& dialog) {
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {
      c->OnInitDialog();
      // The vertical layout gives one row per reading: six rows here, against four steps in the
      // horizontal test.
      qobject_cast<QRadioButton*>(c->Control(CDialogQeryCondition::IDC_VERTICAL))->click();
      c->OnOK();
    } else if (auto* t = qobject_cast<CDialogSetPrintTitle*>(&dialog)) {
      t->OnInitDialog();
      qobject_cast<QLineEdit*>(t->Control(CDialogSetPrintTitle::IDC_TITLE))->setText(QStringLiteral("冷柜曲线"));
      t->OnOK();
    }
    return dialog.result();
  });
  Choose(pane, "一号库", "所有设备", "所有通道");
  pane.Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  QObject::connect(&pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  pane.OnQueryHistory(0, 0);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_EQ(pane.Model()->RowCount(), 6);
  // The six readings come from two channels, so rows of the same channel must have joined one
  // line.
  EXPECT_EQ(window->GetCurve()->GetLineCount(), 2);

  pane.OnPrintHistory();
  // Called directly, OnPrintHistory has the preview ready when it returns, so no wait is needed
  // here.
  ASSERT_NE(pane.PrintFrame(), nullptr);
  EXPECT_EQ(pane.PrintFrame()->PageCount(), 1);
  pane.PrintFrame()->PrintAction()->trigger();
  ASSERT_TRUE(WaitFor([&] { return pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled(); }));
  EXPECT_EQ(printingtest::PdfPages(pdf), 1);
  const QString text = printingtest::PdfText(pdf);
  EXPECT_TRUE(text.contains(QStringLiteral("冷柜曲线"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("第 1 页")));  // not the list's page
  // The channels' temperature colour (red) in the plot.
  const QImage page = printingtest::PdfPageImage(pdf, 1);
  // Asks for more than a few red pixels, so that a page with a title but no drawn line fails.
  EXPECT_GT(printingtest::CountColour(page, page.rect(), Qt::red), 50);
  EXPECT_NEAR(printingtest::PdfPageSize(pdf).width(), 595.28, 1);  // A4 portrait
  EXPECT_NEAR(printingtest::PdfPageSize(pdf).height(), 841.89, 1);

  // With a page set-up remembered for the printer ("打印设置": Letter, margins of 20, 15, 25 and
  // 10 mm), the chart prints on Letter, drawn over the paper inside those margins.
  const QPageLayout saved = ApplicationPrinter().pageLayout();
  platform::Profile& profile = platform::Profile::App();
  const QString printerName = QStringLiteral("PDF 打印机");
  // The keys are built from the printer's name, so the name must be the one that the PDF printer
  // source reports.
  ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), PageSetupKey(printerName, "PageSize"), QStringLiteral("Letter")));
  ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), PageSetupKey(printerName, "PageMargins"),
                                  QStringLiteral("20.0,15.0,25.0,10.0")));
  pane.OnPrintHistory();
  ASSERT_NE(pane.PrintFrame(), nullptr);
  pane.PrintFrame()->PrintAction()->trigger();
  ASSERT_TRUE(WaitFor([&] { return pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled(); }));
  EXPECT_EQ(printingtest::PdfPages(pdf), 1);
  // Letter is 8.5 by 11 inches, which at 72 points an inch gives 612 by 792.
  EXPECT_NEAR(printingtest::PdfPageSize(pdf).width(), 612, 1);
  EXPECT_NEAR(printingtest::PdfPageSize(pdf).height(), 792, 1);
  const QImage letter = printingtest::PdfPageImage(pdf, 1);
  EXPECT_GT(printingtest::CountColour(letter, letter.rect(), Qt::red), 50);
  // Turns millimetres into pixels at 96 to the inch, about 3.78 each.
  const double px = 96 / 25.4;
  // The stored margins run left, top, right, bottom, so the width loses 20 + 25 mm and the height
  // 15 + 10 mm. On a Letter page 816 pixels wide that leaves about 646, starting at about 76.
  const QRectF inside(20 * px, 15 * px, letter.width() - 45 * px, letter.height() - 25 * px);
  const QRect ink = printingtest::InkBounds(letter);
  // One pixel of slack on each side allows for rounding at the edges.
  EXPECT_TRUE(inside.adjusted(-1, -1, 1, 1).contains(QRectF(ink))) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
  // Lying inside the margins is not enough, as a tiny chart would pass too. The drawing must also
  // fill nine tenths of the space both ways.
  EXPECT_GT(ink.width(), inside.width() * 0.9);
  EXPECT_GT(ink.height(), inside.height() * 0.9);
  ApplicationPrinter().setPageLayout(saved);
}

TEST_F(HistoryPaneTest, FailedStatementShowsTheErrorAndClosingWaitsForTheWorker) {
  Exec("drop table history_backup", {});
  // The table exists but lacks the columns of a history table, so the query's statement fails in
  // the database.
  Exec("create table history_backup(x int)", {});
  CHistoryPane pane;
  pane.SetDialogRunner([](QDialog& dialog) {
    auto* c = qobject_cast<CDialogQeryCondition*>(&dialog);
    c->OnInitDialog();
    c->OnOK();
    return dialog.result();
  });
  Choose(pane, "一号库", "冷柜", "所有通道");
  pane.Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  QObject::connect(&pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  // The second argument 1 sends the query to the backup table that was just spoiled; the later
  // call with 0 reads the live one.
  pane.OnQueryHistory(0, 1);
  // QueryFinished is awaited on the failing path too: an error ends the query like a success.
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  // Just the beginning is compared, because what follows depends on the error.
  EXPECT_TRUE(pane.Bar()->Status().startsWith(QStringLiteral("查询出错......"))) << pane.Bar()->Status().toStdString();
  EXPECT_TRUE(pane.Bar()->Control(Q::IDC_QUERY_HISTORY)->isEnabled());

  // A query on the live table, and the pane closed at once: the close waits for the worker.
  finished = false;
  pane.OnQueryHistory(0, 0);
  pane.close();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_FALSE(pane.IsQueryRunning());
  // The close may cut the query short, so any count up to the six stored readings is right.
  EXPECT_LE(pane.Model()->RowCount(), 6);
}


// An export that cannot write its file ends failed: the dialog stays open with its inputs enabled
// and a box tells the reason; the same dialog then exports into a writable folder, is closed, and
// the done end is told. Without rows the export fails at once.
TEST_F(HistoryPaneTest, AFailedExportStaysOpenAndTellsWhyThenTheNextTryIsDone) {
  QTemporaryDir dir;
  ui::ScriptedFileDialog files;
  CHistoryPane pane;
  std::vector<FinishEnd> ends;
  QObject::connect(&pane, &CHistoryPane::ExportFinished, [&](FinishEnd end) { ends.push_back(end); });
  std::vector<QStringList> rows;
  // The rows go straight into the model without a query. The times are 10:00, 10:01 and 10:02 on
  // the fixed day.
  for (int r = 0; r < 3; ++r) {
    rows.push_back({QString::number(r + 1), QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1"),
                    QStringLiteral("2024-05-01 10:0%1:00").arg(r), QStringLiteral("21.5"), QStringLiteral("55.0")});
  }
  pane.Model()->AppendRows(std::move(rows));
  // The tries run in this order in one dialog, so the last one also shows that two failures leave
  // it fit for use.
  struct Try {
    bool hasRows;
    QString path;
    FinishEnd end;
    const char* status;
    QString box;
  } const tries[] = {
      {false, dir.filePath(QStringLiteral("a.csv")), FinishEnd::kExportFailed, "导出出错......",
       QStringLiteral("导出出错......\n没有可导出的数据")},
      {true, dir.filePath(QStringLiteral("missing/a.csv")), FinishEnd::kExportFailed, "导出出错......",
       QStringLiteral("导出出错......\n无法创建文件 %1").arg(dir.filePath(QStringLiteral("missing/a.csv")))},
      {true, dir.filePath(QStringLiteral("a.csv")), FinishEnd::kExportDone, "导出成功......", QStringLiteral("导出成功......")},
  };
  pane.SetDialogRunner([&](QDialog& dialog) -> int {
    auto* d = qobject_cast<CDialogExportExcel*>(&dialog);
    // The runner replaces the modal loop, which would have shown the dialog. The visibility checks
    // below need it shown.
    d->show();
    for (const Try& t : tries) {
      SCOPED_TRACE(t.path.toStdString());
      // Changes the flag and leaves the three rows in the model, so the first try fails for want
      // of rows although they are there.
      pane.Model()->SetHasRows(t.hasRows);
      // Clears the boxes of the try before, so that the count of one below belongs to this try.
      prompt.Clear();
      files.QueueAnswer(t.path, QStringLiteral("*.csv"));
      // Takes the queued answer as the path, so it has to come before the export.
      d->OnBrowse();
      d->OnExport();
      EXPECT_FALSE(d->Control(CDialogExportExcel::IDC_EXPORT)->isEnabled());
      // Counted after OnExport has returned: the end is expected through the event loop, even for
      // the try without rows.
      const size_t before = ends.size();
      EXPECT_TRUE(WaitFor([&] { return ends.size() > before; }));
      EXPECT_EQ(ends.back(), t.end);
      EXPECT_EQ(qobject_cast<QLabel*>(d->Control(CDialogExportExcel::IDC_STATUS))->text(), QString::fromUtf8(t.status));
      // A done export closes the dialog and leaves its button disabled. A failed one keeps it open
      // and enables the button again.
      EXPECT_EQ(d->isVisible(), t.end != FinishEnd::kExportDone);
      EXPECT_EQ(d->Control(CDialogExportExcel::IDC_EXPORT)->isEnabled(), t.end != FinishEnd::kExportDone);
      EXPECT_EQ(prompt.Texts().size(), 1u);
      if (!prompt.Texts().empty()) {
        EXPECT_TRUE(prompt.Texts()[0].startsWith(t.box)) << prompt.Texts()[0].toStdString();
      }
      // The pane must be idle after each end, or the next try could not start.
      EXPECT_TRUE(pane.IsExportIdle());
    }
    return dialog.result();
  });
  pane.OnExportHistory();
  // All the tries ran inside OnExportHistory, so the three ends are already there, and a doubled
  // signal would show here.
  ASSERT_EQ(ends.size(), 3u);
  QFile csv(dir.filePath(QStringLiteral("a.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll().count('\n'), 4);  // the titles and three rows
}

// Importing needs an administrator; the refusal is told and no dialog runs.
TEST_F(HistoryPaneTest, ImportIsRefusedToOthersThanAdministrators) {
  CHistoryPane pane;
  int dialogs = 0;
  pane.SetDialogRunner([&](QDialog&) { return ++dialogs, int(QDialog::Rejected); });
  // The test logs nobody in, so the rights check has to stop the import before a dialog is made.
  pane.OnImportHistoryFile();
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("您没有该权限,请以管理员身份登录!"));
  pane.OnOpenHistoryFile();  // opening is for everyone
  EXPECT_EQ(dialogs, 1);
  // The one dialog class serves both opening and importing. The kind and the caption show that it
  // was set up for opening.
  EXPECT_EQ(pane.ImportDialog()->m_kind, int(CDialogImportHistory::kOpenHistory));
  EXPECT_EQ(pane.ImportDialog()->m_caption, QStringLiteral("打开历史数据"));
}

// While a query runs (its worker held before its connection opens) or a print preview is open, the
// commands that would put other rows in the list wait: "打开历史数据" and the import are refused with
// a message and no dialog, "修改数据", "打印" and the queries are disabled, and the end of other
// work does not enable the bar again. Each end gives everything back.
TEST_F(HistoryPaneTest, AQueryOrAPreviewHoldsBackFilesAndModifyData) {
  QTemporaryDir dir;
  printingtest::PdfPrinterSource source(dir.filePath(QStringLiteral("held.pdf")));
  // The promise is the gate that holds the worker. It must be opened before the pane goes, because
  // closing waits for a running query.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The pane takes the function that opens the worker's connection. This one waits at the gate
  // first, so the query stays running for as long as the test needs.
  CHistoryPane pane(nullptr, [released] {
    released.wait();
    return DataBaseManager::Instance()->OpenSecondConnection();
  });
  pane.show();
  int dialogs = 0;
  pane.SetDialogRunner([&](QDialog& dialog) {
    ++dialogs;
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {
      c->OnInitDialog();
      c->OnOK();
    } else if (auto* t = qobject_cast<CDialogSetPrintTitle*>(&dialog)) {
      t->OnInitDialog();
      t->OnOK();
    }
    return dialog.result();
  });
  // Logs in first, so that the refusals below are due to the busy pane and not to missing rights.
  ASSERT_TRUE(korb::singleton<CUserManager>::Instance()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1));
  CDialogQuery* bar = pane.Bar();
  bar->ShowMaintenanceButtons(true);
  // Makes sure that the button is enabled beforehand, or finding it disabled later would prove
  // nothing.
  ASSERT_TRUE(bar->Control(Q::IDC_MODIFY_DATA)->isEnabled());
  Choose(pane, "一号库", "所有设备", "所有通道");
  pane.Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  QObject::connect(&pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  // The checks shared by both busy states, a running query and an open preview. The label passed
  // in tells which of them failed.
  const auto held = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(pane.IsBusy());
    for (int id : {Q::IDC_QUERY_HISTORY, Q::IDC_QUERY_WARN, Q::IDC_QUERY_HISTORY_BACKUP, Q::IDC_QUERY_WARN_BACKUP,
                   Q::IDC_MODIFY_DATA, Q::IDC_PRINT, Q::IDC_EXPORT}) {
      EXPECT_FALSE(bar->Control(id)->isEnabled()) << id;
    }
    prompt.Clear();
    const int before = dialogs;
    pane.OnOpenHistoryFile();
    pane.OnImportHistoryFile();
    EXPECT_EQ(dialogs, before);
    // Two copies of the text, one for the refused opening and one for the refused import.
    EXPECT_EQ(Texts(), QStringList(2, QString::fromUtf8(CHistoryPane::kBusyText)));
    // The end of some other work (a file worker's) leaves the bar disabled.
    pane.EnableQueryControls(true);
    EXPECT_FALSE(bar->Control(Q::IDC_MODIFY_DATA)->isEnabled());
    EXPECT_FALSE(bar->Control(Q::IDC_QUERY_HISTORY)->isEnabled());
  };
  const auto idle = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(pane.IsBusy());
    for (int id : {Q::IDC_QUERY_HISTORY, Q::IDC_QUERY_WARN, Q::IDC_MODIFY_DATA, Q::IDC_PRINT}) {
      EXPECT_TRUE(bar->Control(id)->isEnabled()) << id;
    }
  };

  pane.OnQueryHistory(0, 0);
  ASSERT_TRUE(pane.IsQueryRunning());
  // Gives events already waiting the chance to run, so the bar must stay disabled through them
  // too.
  QApplication::processEvents();
  held("query");
  // Opens the gate for good: a shared future stays ready, so a later query would not wait.
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  // Printing needs rows in the list, so the preview part below depends on this.
  ASSERT_GT(pane.Model()->RowCount(), 0);
  idle("after the query");

  pane.OnPrintHistory();
  ASSERT_NE(pane.PrintFrame(), nullptr);
  held("preview");
  // Closed without printing, since the end of the preview alone has to give the commands back.
  pane.PrintFrame()->close();
  ASSERT_TRUE(WaitFor([&] { return pane.PrintFrame() == nullptr && bar->Control(Q::IDC_PRINT)->isEnabled(); }));
  idle("after the preview");
}

// What the user reads in the channel column of both lists: a channel name of the usual length
// ("冷库一号-CH01") is shown whole in the readings list and in the alarm list, as the list draws its
// cells (the text elided to the cell less the item margins); a far longer name is cut.
TEST_F(HistoryPaneTest, ChannelNamesOfTheUsualLengthFitInTheReadingsAndTheAlarmList) {
  const QString usual = QStringLiteral("冷库一号-CH01");
  const QString overlong = QStringLiteral("冷库一号-CH02-东墙上层靠门温湿度探头");
  // The names are changed before the pane is made, so its lists and queries read the new ones.
  Exec("update channel set channel_name = ? where channel_id = 1", {usual});
  Exec("update channel set channel_name = ? where channel_id = 2", {overlong});
  for (int channel = 1; channel <= 2; ++channel) {
    // Both channels get the same alarm, so the alarm list shows both names as well.
    Exec("insert into warn values(1, '04C', ?, '2024-05-01 10:00:07', 36.5, 55, 30, 5, 80, 20, ?)",
         {channel, QStringLiteral("温度超上限")});
  }
  CHistoryPane pane;
  // A fixed size keeps the widths of the columns from depending on a default window size.
  pane.resize(1000, 600);
  pane.show();
  pane.SetDialogRunner([](QDialog& dialog) {
    if (auto* c = qobject_cast<CDialogQeryCondition*>(&dialog)) {  // one row per reading
      c->OnInitDialog();
      c->OnOK();
    }
    return dialog.result();
  });
  Choose(pane, "一号库", "所有设备", "所有通道");
  pane.Bar()->SetPeriod(At(0, 0, 0), At(23, 59, 59));
  bool finished = false;
  QObject::connect(&pane, &CHistoryPane::QueryFinished, [&] { finished = true; });
  QTableView* list = pane.List();
  // This is the gap a Qt item view leaves on each side of a cell's text, taken from the style in
  // use so that the sum holds under other styles.
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  const QFontMetrics metrics(list->font());
  for (int button : {Q::IDC_QUERY_HISTORY, Q::IDC_QUERY_WARN}) {
    SCOPED_TRACE(button);
    finished = false;
    qobject_cast<QPushButton*>(pane.Bar()->Control(button))->click();
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    CHistoryListModel* model = pane.Model();
    // Both lists must have the channel name in column 3, which the loop reads. value() gives an
    // empty text when there are fewer columns, so the check fails without reading past the end.
    ASSERT_EQ(model->Titles().value(3), QStringLiteral("通道"));
    QStringList shown;
    for (int row = 0; row < model->RowCount(); ++row) {
      const QString text = model->CellText(row, 3);
      // The readings list has six rows but two names, so a name is measured at its first row only.
      if (shown.contains(text)) continue;
      shown << text;
      const int room = list->visualRect(list->model()->index(row, 3)).width() - 2 * margin;
      // elidedText returns the text unchanged when it fits, so equality means that the name is
      // shown whole.
      const bool whole = metrics.elidedText(text, Qt::ElideRight, room) == text;
      // Checks both ways: the usual name must fit, and the overlong one must be cut, so a column
      // wide enough for anything fails as well.
      EXPECT_EQ(whole, text == usual) << text.toStdString() << " in " << room << " pixels";
    }
    // Both names must have been met, or an empty list would pass without a single measurement.
    EXPECT_EQ(shown.size(), 2) << shown.join(u'|').toStdString();
  }
}

}  // namespace
