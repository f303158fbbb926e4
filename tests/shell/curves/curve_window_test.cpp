// The curve windows under the offscreen platform: the worker renders, bursts coalesce, the line
// reload is synchronous, destruction is clean, history rows build lines, and pictures export.

#include "core/curves/kel_line_th.h"
#include "core/model/channel_models.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/curves/dialog_his_curve_set.h"
#include "shell/curves/kel_curve_wnd.h"
#include "tests/support/test_support.h"
#include "ui/file_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits (without an event loop) until the worker has taken every code and finished the last.
void WaitWorker(CKelCurveWnd& window) {
  // The five seconds bound the wait, so a stuck worker makes the later expectations fail instead
  // of hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (window.GetQueuedCount() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // An empty queue says the last code was taken, not that its work is done. The pause gives the
  // worker time to take the lock, so that asking for it below waits for the end of that work.
  std::this_thread::sleep_for(20ms);
  // The lock is held just until the return. It serves as a wait and does not keep the worker out
  // afterwards.
  std::lock_guard lock(window.GetLock());
}

// A line with two series, so AddPoint takes a time and two values. The last argument of AddSeries
// is 1 for the first series and 0 for the second.
struct Line : CKelLineTH {
  explicit Line(const QString& name) : CKelLineTH(name) {
    AddSeries(QStringLiteral("温度"), QStringLiteral("℃"), 0x0000FF00, 1);
    AddSeries(QStringLiteral("湿度"), QStringLiteral("％"), 0x00FF0000, 0);
  }
};

// The members are built before a test body runs and destroyed after its locals, so the program
// folder and the recording prompt outlast every window a test makes on its stack.
class CurveWindowTest : public testing::Test {
 protected:
  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
};

}  // namespace

TEST_F(CurveWindowTest, ABurstOfRefreshesGivesAFewRenders) {
  CCurvePane pane;
  pane.resize(400, 300);
  pane.show();
  QApplication::processEvents();
  // Showing and sizing the pane may cause renders of their own. They are drained before the count
  // is read, or they would be counted as part of the burst.
  WaitWorker(*pane.GetCurveWnd());
  const int before = pane.GetCurveWnd()->GetRenderCount();
  // The messages are posted, so they wait until processEvents below delivers them as one burst.
  for (int i = 0; i < 1000; ++i) platform::PostMessage(&pane, platform::WM_REFRESH_CURVE);
  QApplication::processEvents();
  WaitWorker(*pane.GetCurveWnd());
  const int renders = pane.GetCurveWnd()->GetRenderCount() - before;
  EXPECT_GE(renders, 1);
  // The limit is loose because the worker may take a code while later messages are still being
  // delivered. Without merging, the count would come near 1000.
  EXPECT_LE(renders, 20);
  // Finished images reach the window through the event loop, so GetImage is read after one more
  // round of events.
  QApplication::processEvents();
  EXPECT_EQ(pane.GetCurveWnd()->GetImage().size(), QSize(400, 300));
  EXPECT_EQ(pane.GetCurveWnd()->GetCurve()->GetTitle(), QStringLiteral("实时曲线"));
}

TEST_F(CurveWindowTest, ReloadingWithNullEmptiesTheChartBeforeItReturns) {
  CCurvePane pane;
  // The lines are declared after the pane and so are destroyed before it. By then the reload with
  // null has taken them out of the chart.
  Line a(QStringLiteral("a")), b(QStringLiteral("b"));
  CurveLineMap lines{{&a, nullptr}, {&b, nullptr}};
  pane.SetCurveChannels(&lines);
  EXPECT_EQ(pane.GetCurveWnd()->GetCurve()->GetLineCount(), 2);
  pane.SetCurveChannels(nullptr);
  // There is no wait and no event round between the call and this check, so a reload left to the
  // worker would fail here.
  EXPECT_EQ(pane.GetCurveWnd()->GetCurve()->GetLineCount(), 0);
}

TEST_F(CurveWindowTest, TheWorkerRendersWithoutTheInterfaceThreadsEventLoop) {
  CKelCurveWnd window;
  window.resize(300, 200);
  // The count is read before the redraw is posted. Read afterwards, it could already include the
  // render, and the loop would run to its deadline.
  const int before = window.GetRenderCount();
  window.PostRedraw();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (window.GetRenderCount() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_GT(window.GetRenderCount(), before);
  {
    // The chart's image belongs to what the worker draws, so it is read under the window's lock.
    std::lock_guard lock(window.GetLock());
    EXPECT_EQ(window.GetCurve()->GetDisplayedImage().size(), QSize(300, 200));
  }
}

TEST_F(CurveWindowTest, DestroyingThePaneWithRedrawsQueuedEndsCleanly) {
  for (int round = 0; round < 5; ++round) {
    // The pane is on the heap so that the test picks the moment of its end. The line is declared
    // later and would otherwise be destroyed first, with the worker perhaps still drawing it.
    auto pane = std::make_unique<CCurvePane>();
    pane->resize(300 + round, 200);
    Line a(QStringLiteral("a"));
    // Two thousand points give the worker real drawing to do, so the pane is likely to be
    // destroyed in the middle of a render.
    for (int t = 0; t < 2000; ++t) a.AddPoint(1000 + t, t % 100, 0);
    CurveLineMap lines{{&a, nullptr}};
    pane->SetCurveChannels(&lines);
    for (int i = 0; i < 10; ++i) pane->GetCurveWnd()->PostRedraw();
    pane.reset();  // before the line goes
    // The pane also takes itself out of Instance(), and the next round can make a new one.
    EXPECT_EQ(CCurvePane::Instance(), nullptr);
  }
  QApplication::processEvents();  // images posted by the ended workers go nowhere
}

TEST_F(CurveWindowTest, HistoryRowsOfOneNameMakeOneLine) {
  CKelCurveHistoryWnd window;
  DHistoryCurveRow row;
  row.lineName = QStringLiteral("通道01");
  row.temperatureUnit = QStringLiteral("℃");
  // The humidity series is still created, but hidden: series 1 has a name below while
  // IsSeriesShown(1) is 0.
  row.showHumidity = 0;
  row.time = 1000;
  row.temperature = 20;
  CKelLineTH* first = window.AddHistoryPoint(row);
  row.time = 1060;
  row.temperature = 21;
  row.temperatureColour = 0x123456;  // the look comes from the first row
  CKelLineTH* second = window.AddHistoryPoint(row);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetCount(), 2);
  // The first row left its colour at the default, and the 0x123456 of the second row must not
  // replace it.
  EXPECT_EQ(first->GetSeriesColor(0), 0x0000FF00u);
  EXPECT_EQ(first->IsSeriesShown(1), 0);
  EXPECT_EQ(first->GetSeries(0)->GetName(), QStringLiteral("温度"));
  EXPECT_EQ(first->GetSeries(1)->GetName(), QStringLiteral("湿度"));
  row.lineName = QStringLiteral("通道02");
  EXPECT_NE(window.AddHistoryPoint(row), first);
  EXPECT_EQ(window.GetCurve()->GetLineCount(), 2);
  IHistoryCurve& history = window;
  // After this call first and second are not used again, since the lines they point to have been
  // removed.
  history.RemoveAllLines();
  EXPECT_EQ(window.GetCurve()->GetLineCount(), 0);
  CKelLineTH* again = window.AddHistoryPoint(row);  // a new line: the removed one is not found
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetCount(), 1);
  EXPECT_EQ(window.GetCurve()->GetLineCount(), 1);
  // The cast to a reference throws when the parameters are of another type, which fails the test.
  // The section keeps the history curve's settings under a name of their own.
  EXPECT_EQ(dynamic_cast<CKelCurveParamExt&>(window.GetCurve()->GetParam()).GetSection(),
            QStringLiteral("CurveParamHistory"));
}

// The history curve's cursor readout labels a line's values "温度" and "湿度"; the live curve's
// lines, a channel's own, keep their names ("数值1"/"数值2" as a channel makes them).
TEST_F(CurveWindowTest, HistoryReadoutLabelsTemperatureAndHumidity) {
  CKelCurveHistoryWnd window;
  DHistoryCurveRow row;
  row.lineName = QStringLiteral("通道01");
  row.temperatureUnit = QStringLiteral("℃");
  row.humidityUnit = QStringLiteral("％");
  row.showTemperature = 1;
  row.showHumidity = 1;
  // Ten rows a minute apart, with times 1000 to 1540. Row 2 has time 1120, temperature 22.5 and
  // humidity 58.25, and it is the one the readout is asked for.
  for (int i = 0; i < 10; ++i) {
    row.time = 1000 + 60 * i;
    row.temperature = 20.5f + i;
    row.humidity = 60.25f - i;
    ASSERT_NE(window.AddHistoryPoint(row), nullptr);
  }
  QImage readout;
  {
    std::lock_guard lock(window.GetLock());
    CKelCurveExt* chart = window.GetCurve();
    // The window was given no size, so the chart is drawn here by hand before the readout is
    // built. The lock keeps the worker from drawing it meanwhile.
    chart->DrawChart(platform::Rect(0, 0, 600, 300));
    ASSERT_TRUE(chart->BuildReadout(readout, 1120, 10, 40));
  }
  // The legend of the same values under given series names.
  auto legend = [&](const char16_t* first, const char16_t* second) {
    CKelLineTH line(row.lineName);
    line.AddSeries(QString::fromUtf16(first), row.temperatureUnit, row.temperatureColour, 1);
    line.AddSeries(QString::fromUtf16(second), row.humidityUnit, row.humidityColour, 1);
    for (int i = 0; i < 10; ++i) line.AddPoint(1000 + 60 * i, 20.5f + i, 60.25f - i);
    QImage bitmap;
    COLORREF back = 0;
    // An EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // lambda that returns an image.
    EXPECT_TRUE(line.GetLegendBitmap(bitmap, 1120, back));
    return bitmap;
  };
  const QImage named = legend(u"温度", u"湿度");
  const QImage numbered = legend(u"数值1", u"数值2");
  ASSERT_EQ(readout.height(), named.height());
  ASSERT_GE(readout.width(), named.width());
  // The legend sits centred in a readout that may be wider: a readout of 120 pixels and a legend
  // of 100 give x = 10. The comparison leaves out the bottom pixel row.
  const int x = (readout.width() - named.width()) / 2;
  const QRect rows(0, 0, named.width(), named.height() - 1);
  EXPECT_EQ(readout.copy(rows.translated(x, 0)), named.copy(rows));
  // This is the counter-check: if the names left no mark in the picture, the equality above would
  // hold for any labels.
  EXPECT_NE(named.copy(rows), numbered.copy(QRect(0, 0, numbered.width(), numbered.height() - 1)));

  CChannelQX530_TH channel(platform::Rect(0, 0, 150, -80), 1, QStringLiteral("通道01"), nullptr);
  ASSERT_NE(channel.GetLine(), nullptr);
  EXPECT_EQ(channel.GetLine()->GetSeries(0)->GetName(), QStringLiteral("数值1"));
  EXPECT_EQ(channel.GetLine()->GetSeries(1)->GetName(), QStringLiteral("数值2"));
}

TEST_F(CurveWindowTest, ExportsReadBackAtTheirSize) {
  CKelCurveWnd window;
  window.resize(300, 200);
  Line a(QStringLiteral("a"));
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  // One hundred points ten seconds apart, from now to 990 seconds later, all at the value 50.
  for (int t = 0; t < 100; ++t) a.AddPoint(now + t * 10, 50, 0);
  CurveLineMap lines{{&a, nullptr}};
  window.ReloadLines(&lines);
  std::unique_ptr<QMenu> menu = window.MakeContextMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("导出曲线"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("参数设置"));
  for (const char* extension : {"png", "jpg", "bmp"}) {
    const QString path = folder.file(QStringLiteral("curve.") + QString::fromLatin1(extension));
    // The runner takes the place of the modal loop: it fills in the fields, presses OK and hands
    // back the result. It refers to this round's path, so it is taken out again before the round
    // ends.
    SetCurveDialogRunner([&](QDialog& dialog) {
      auto& exportDialog = dynamic_cast<CDialogExportCurve&>(dialog);
      exportDialog.m_width->setText(QStringLiteral("320"));
      exportDialog.m_height->setText(QStringLiteral("200"));
      exportDialog.m_path->setText(path);
      exportDialog.OnOk();
      return dialog.result();
    });
    menu->actions()[0]->trigger();
    SetCurveDialogRunner(nullptr);
    // A missing or unreadable file gives an invalid size, so this check also proves that the file
    // was written.
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), QSize(320, 200)) << extension;
  }
  EXPECT_TRUE(prompt.Texts().empty());
  // A name typed without an extension in the save dialog takes the chosen type's.
  {
    ui::ScriptedFileDialog files;
    // The answer is the bare name "typed" with the png filter, so the file looked for below is
    // "typed.png".
    files.QueueAnswer(folder.file(QStringLiteral("typed")), QStringLiteral("*.png (*.png)"));
    SetCurveDialogRunner([&](QDialog& dialog) {
      auto& exportDialog = dynamic_cast<CDialogExportCurve&>(dialog);
      exportDialog.m_width->setText(QStringLiteral("64"));
      exportDialog.m_height->setText(QStringLiteral("48"));
      // The path field is not set by hand here, so Browse has to fill it before OK is pressed.
      exportDialog.Browse();
      exportDialog.OnOk();
      return dialog.result();
    });
    EXPECT_TRUE(window.ExportPicture());
    SetCurveDialogRunner(nullptr);
    QImageReader reader(folder.file(QStringLiteral("typed.png")));
    EXPECT_EQ(reader.format(), QByteArray("png"));
    EXPECT_EQ(reader.size(), QSize(64, 48));
    EXPECT_TRUE(prompt.Texts().empty());
  }
  // A path that cannot be written is told.
  SetCurveDialogRunner([&](QDialog& dialog) {
    auto& exportDialog = dynamic_cast<CDialogExportCurve&>(dialog);
    exportDialog.m_width->setText(QStringLiteral("32"));
    exportDialog.m_height->setText(QStringLiteral("20"));
    exportDialog.m_path->setText(folder.file(QStringLiteral("missing/folder/x.png")));
    exportDialog.OnOk();
    return dialog.result();
  });
  EXPECT_FALSE(window.ExportPicture());
  SetCurveDialogRunner(nullptr);
  // No message was recorded up to here, so exactly one must come from the failed export. The
  // assertion also guards the index on the next line.
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_TRUE(prompt.Texts()[0].contains(QStringLiteral("missing/folder/x.png")));
}
