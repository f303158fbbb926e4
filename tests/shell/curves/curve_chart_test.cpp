// The chart's rules as tables (grid, labels, windows, warning lines, readout placement, scroll),
// the mouse state machine, and offscreen renders of whole charts.

#include "core/curves/kel_line_th.h"
#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "core/model/channel_models.h"
#include "shell/curves/kel_curve_ext.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using platform::Rect;

namespace {

// The text carries no zone, so it is read as local time and the count of seconds depends on the
// machine. Tests therefore compare differences from such a start, or text formatted back from it,
// but no absolute number.
int64_t At(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
}

// A line with two series whose show flags decide what the chart takes into account; with both
// flags 0 nothing of the line is shown. Colours have red in the lowest byte, so the first series
// is green and the second blue.
struct Line : CKelLineTH {
  explicit Line(const QString& name, int showFirst = 1, int showSecond = 0) : CKelLineTH(name) {
    AddSeries(QStringLiteral("温度"), QStringLiteral("℃"), 0x0000FF00, showFirst);
    AddSeries(QStringLiteral("湿度"), QStringLiteral("％"), 0x00FF0000, showSecond);
  }
  // Both ends are included when the step divides the range: 0 to 600 in steps of 60 adds 11
  // points. Both series get the same value. The step must be positive, or the loop does not end.
  void Fill(int64_t from, int64_t to, int64_t step, float value) {
    for (int64_t t = from; t <= to; t += step) AddPoint(t, value, value);
  }
};

// Fixes the clock for one scope. The destructor also runs when a failed ASSERT leaves the test
// early, so the fixed time does not leak into later tests.
struct NowOverride {
  explicit NowOverride(int64_t t) { korb::SetNowOverride(t); }
  ~NowOverride() { korb::SetNowOverride(0); }
};

// The chart takes this block over. A test that needs other settings changes them before the
// std::move and afterwards reads the block through GetParam().
std::unique_ptr<CKelCurveParam> Params() { return std::make_unique<CKelCurveParam>(); }

}  // namespace

TEST(CurveChartRules, GridPositions) {
  // Each position is origin + index * length / count, truncated on its own. For length 7 and count
  // 3 that is 0, 2, 4, 7, where adding up a rounded step of 2 would end at 6 and miss the edge. A
  // count below one acts as one division, and a length of zero or less gives no lines.
  const struct {
    int origin, length;
    int64_t count;
    std::vector<int> expected;
  } cases[] = {
      {60, 100, 0, {60, 160}},
      {60, 100, -3, {60, 160}},
      {60, 100, 1, {60, 160}},
      {60, 100, 5, {60, 80, 100, 120, 140, 160}},
      {0, 7, 3, {0, 2, 4, 7}},
      {0, 4, 1000000, {0, 1, 2, 3, 4}},  // at most one line per pixel
      {0, 0, 5, {}},
      {0, -10, 5, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CKelCurve::GridPositions(c.origin, c.length, c.count), c.expected) << c.length << "/" << c.count;
  // The last argument set to false leaves out the closing line: 0 and 5 stay, 10 goes.
  EXPECT_EQ(CKelCurve::GridPositions(0, 10, 2, false), (std::vector<int>{0, 5}));
  // The limit comes from the length, not from a fixed maximum. Index times length reaches 10^12
  // here, so a 32-bit product would overflow.
  EXPECT_EQ(CKelCurve::GridPositions(0, 1000000, 1000000).size(), 1000001u);
}

TEST(CurveChartRules, ValueLabels) {
  // Labels run from the upper bound down and number one more than the divisions, as the lines of
  // the grid do.
  EXPECT_EQ(CKelCurve::ValueLabels(100, 0, 5), (QStringList{"100", "80", "60", "40", "20", "0"}));
  // The step is 99 / 5 = 19.8. Once the scale is not whole, every label takes two decimals, even
  // 99 and 0.
  EXPECT_EQ(CKelCurve::ValueLabels(99, 0, 5), (QStringList{"99.00", "79.20", "59.40", "39.60", "19.80", "0.00"}));
  // Zero divisions count as one, which leaves just the two bounds.
  EXPECT_EQ(CKelCurve::ValueLabels(50, -50, 0), (QStringList{"50", "-50"}));
  EXPECT_EQ(CKelCurve::ValueLabels(37.5f, 0, 1), (QStringList{"37.50", "0.00"}));
  EXPECT_EQ(CKelCurve::ValueLabels(10, 10, 2), (QStringList{"10", "10", "10"}));
}

TEST(CurveChartRules, TimeLabels) {
  const int64_t start = At("2026-03-01 10:00:00");
  // Four divisions of 1800 seconds are 450 seconds each, and the end is included, so five times
  // come back.
  const std::vector<int64_t> times = CKelCurve::LabelTimes(start, start + 1800, 4);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times[1] - start, 450);
  EXPECT_EQ(times[4] - start, 1800);
  // 10 / 3 seconds is cut to 3, since label times are whole seconds.
  EXPECT_EQ(CKelCurve::LabelTimes(start, start + 10, 3)[1] - start, 3);  // truncated
  EXPECT_EQ(CKelCurve::TimeLabel(times[1], false), QStringList{"10:07:30"});
  // The long form adds the date as a second entry of the list and leaves the time first.
  EXPECT_EQ(CKelCurve::TimeLabel(times[1], true), (QStringList{"10:07:30", "2026-03-01"}));
}

TEST(CurveChartRules, LiveWindow) {
  const int64_t ten = At("2026-03-01 10:00:00");
  {
    CKelCurveExt chart(Params());
    Line a(QStringLiteral("a"));
    a.Fill(ten, ten + 600, 60, 1);
    // The live chart gets the address of a stack object and does not own it. The line is declared
    // after the chart and so dies first, which means the chart's destructor must not touch its
    // lines.
    chart.AddLine(&a, nullptr);
    int64_t s = 0, e = 0;
    // The samples cover 600 of the 1800 seconds asked for. The window then begins at the first
    // sample and keeps its full width, with the right part still empty.
    chart.CalcTimeWindow(1800, s, e);
    EXPECT_EQ(s, ten);
    EXPECT_EQ(e, ten + 1800);
    // Continues one step after the last sample, so no time is added twice. The data now covers
    // 3600 seconds, more than the span, and the window changes to ending at the newest sample:
    // 3600 - 1800 = 1800.
    a.Fill(ten + 660, ten + 3600, 60, 1);
    chart.CalcTimeWindow(1800, s, e);
    EXPECT_EQ(s, ten + 1800);
    EXPECT_EQ(e, ten + 3600);
  }
  {
    CKelCurveExt chart(Params());
    Line a(QStringLiteral("a")), b(QStringLiteral("b")), hidden(QStringLiteral("c"), 0, 0);
    // The common period runs from the latest first sample, 300, to the earliest last sample, 1200.
    // Its 900 seconds are less than the span of 1800 but more than the 600 asked for below, so
    // both ways of placing the window are covered.
    a.Fill(ten, ten + 1200, 60, 1);           // 10:00-10:20
    b.Fill(ten + 300, ten + 1500, 60, 1);     // 10:05-10:25
    hidden.Fill(ten - 9000, ten + 9000, 600, 1);  // not shown: not counted
    chart.AddLine(&a, nullptr);
    chart.AddLine(&b, nullptr);
    chart.AddLine(&hidden, nullptr);
    int64_t s = 0, e = 0;
    chart.CalcTimeWindow(1800, s, e);
    EXPECT_EQ(s, ten + 300);  // the common period starts at 10:05 and is shorter than the span
    EXPECT_EQ(e, ten + 300 + 1800);
    chart.CalcTimeWindow(600, s, e);
    EXPECT_EQ(s, ten + 1200 - 600);  // ends at the common end, 10:20
    EXPECT_EQ(e, ten + 1200);
  }
  {
    // Without a line the window starts at the present time, which has to be fixed for the exact
    // comparison below.
    const NowOverride now(ten + 42);
    CKelCurveExt chart(Params());
    int64_t s = 0, e = 0;
    chart.CalcTimeWindow(1800, s, e);
    EXPECT_EQ(s, ten + 42);
    EXPECT_EQ(e, ten + 42 + 1800);
  }
}

TEST(CurveChartRules, HistoryWindowIsTheUnion) {
  const int64_t eight = At("2026-03-01 08:00:00");
  CKelCurveHistory chart(Params());
  // History lines are made with new and not deleted here, because this chart takes ownership,
  // unlike the live chart above, which is given stack objects.
  auto* a = new Line(QStringLiteral("a"));
  auto* b = new Line(QStringLiteral("b"));
  a->Fill(eight, eight + 3600, 600, 1);               // 08:00-09:00
  b->Fill(eight + 1800, eight + 4 * 3600, 600, 1);    // 08:30-12:00
  chart.AddLine(a, nullptr);
  chart.AddLine(b, nullptr);
  int64_t s = 0, e = 0;
  // The span of 1800 has no effect on a history chart: the window is the whole 14400 seconds from
  // the earliest first sample to the latest last one.
  chart.CalcTimeWindow(1800, s, e);
  EXPECT_EQ(s, eight);
  EXPECT_EQ(e, eight + 4 * 3600);
  EXPECT_FALSE(chart.AddLine(new Line(QStringLiteral("a")), nullptr));  // refused and deleted
  // The name is the key for adding, finding and removing. After this call the pointer a is no
  // longer used, and a second removal reports false.
  EXPECT_TRUE(chart.RemoveLine(QStringLiteral("a")));
  EXPECT_FALSE(chart.RemoveLine(QStringLiteral("a")));
  EXPECT_EQ(chart.GetLineCount(), 1);
  EXPECT_EQ(chart.FindLine(QStringLiteral("a")), nullptr);
  EXPECT_EQ(chart.FindLine(QStringLiteral("b")), b);
}

TEST(CurveChartRules, WarnLineRowsAndTheirStrictBounds) {
  // The plot is 100 pixels high for a range of 100, so one unit is one pixel and y is 110 minus
  // the value, with 33.3 cut to 33. A value on a bound gives no line. Equal bounds leave no range
  // to divide by, and NaN fails every comparison, so both give none.
  const struct {
    float value, upper, lower;
    std::optional<int> y;
  } cases[] = {
      {80, 100, 0, 110 - 80},  // plot 10..110
      {20, 100, 0, 110 - 20},
      {100, 100, 0, std::nullopt},
      {0, 100, 0, std::nullopt},
      {50, 50, 50, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), 100, 0, std::nullopt},
      {33.3f, 100, 0, 110 - 33},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CKelCurveExt::WarnLineY(c.value, c.upper, c.lower, 10, 110), c.y) << c.value;
}

TEST(CurveChartRules, ReadoutPlacementAndScrollClamp) {
  const Rect plot(60, 50, 460, 250);
  // The box goes to the side away from the cursor so that it does not cover the place being read.
  // The last argument is the cursor's position across the plot from 0 to 1.
  EXPECT_EQ(CKelCurve::PlaceReadoutBox(plot, 100, 80, 0.75f), Rect(60, 50, 160, 130));   // right half: left edge
  EXPECT_EQ(CKelCurve::PlaceReadoutBox(plot, 100, 80, 0.25f), Rect(360, 50, 460, 130));  // left half: right edge
  // Exactly 0.5 counts as the left half. The wanted height of 900 is cut to the plot's 200.
  EXPECT_EQ(CKelCurve::PlaceReadoutBox(plot, 100, 900, 0.5f), Rect(360, 50, 460, 250));  // cut to the plot
  // D = 50 + 400 + 20 - 250 + 20 = 240
  EXPECT_EQ(CKelCurve::ClampScroll(0, 100, plot, 400, 20), 100);
  // Offset 100 moved by 500 would be 600, and is held at the largest useful offset, 240.
  EXPECT_EQ(CKelCurve::ClampScroll(100, 500, plot, 400, 20), 240);
  EXPECT_EQ(CKelCurve::ClampScroll(100, -500, plot, 400, 20), 0);
  // Here D = 50 + 50 + 20 - 250 + 20 = -110, so there is nothing to scroll and even the old offset
  // of 30 goes back to 0.
  EXPECT_EQ(CKelCurve::ClampScroll(30, 10, plot, 50, 20), 0);  // fits: no scrolling
}

TEST(CurveChartMouse, CursorStateMachine) {
  const int64_t ten = At("2026-03-01 10:00:00");
  CKelCurveExt chart(Params());
  Line a(QStringLiteral("a"));
  a.Fill(ten, ten + 600, 60, 50);
  chart.AddLine(&a, nullptr);
  // Drawing comes before any mouse call, because the plot rectangle that the clicks are tested
  // against follows from the size given here.
  chart.DrawChart(Rect(0, 0, 500, 300));  // plot (60, 50)-(450, 250)
  EXPECT_FALSE(chart.IsCursorShown());
  EXPECT_FALSE(chart.OnMouseMove(100, 100));  // nothing shown yet

  // x = 100 is 40 pixels into a plot 390 wide, about 0.10, so the readout goes to the right edge.
  chart.OnLButtonDown(100, 100);  // left half
  EXPECT_TRUE(chart.IsCursorShown());
  EXPECT_TRUE(chart.IsFollowing());
  const Rect box = chart.GetReadoutBox();
  EXPECT_EQ(box.right, 450);  // the box ends at the plot's right edge
  EXPECT_EQ(box.top, 50);
  // The cursor and readout appear only in the displayed image. The clean one stays without them,
  // so hiding the cursor needs no new drawing of the curves.
  EXPECT_NE(chart.GetDisplayedImage(), chart.GetCleanImage());
  EXPECT_TRUE(chart.OnMouseMove(120, 100));
  // Releasing the button ends the following but leaves the cursor and its readout standing.
  chart.OnLButtonUp(120, 100);
  EXPECT_TRUE(chart.IsCursorShown());
  EXPECT_FALSE(chart.IsFollowing());

  // Over the readout's content: hover, then drag.
  const Rect content = chart.GetReadoutContent();
  // The points below are taken 5 and 2 pixels inside this rectangle, which is meaningless if it is
  // empty.
  ASSERT_FALSE(content.IsRectEmpty());
  const int cx = content.left + 5;
  const int cy = content.top + 2;
  // False although the state changes to hovering: only the mouse pointer's shape differs, not the
  // picture.
  EXPECT_FALSE(chart.OnMouseMove(cx, cy));
  EXPECT_TRUE(chart.IsHovering());
  EXPECT_EQ(chart.OnSetCursor(), CKelCurve::kOpenHand);
  // A press on the content starts a drag and does not move the cursor line, which stays shown.
  chart.OnLButtonDown(cx, cy);
  EXPECT_TRUE(chart.IsDragging());
  EXPECT_TRUE(chart.IsCursorShown());
  EXPECT_EQ(chart.OnSetCursor(), CKelCurve::kClosedHand);
  chart.OnMouseMove(cx, cy + 1);
  EXPECT_EQ(chart.GetScrollOffset(), 0);  // a content that fits does not scroll
  chart.OnLButtonUp(cx, cy + 1);
  EXPECT_FALSE(chart.IsDragging());
  EXPECT_EQ(chart.OnSetCursor(), CKelCurve::kOpenHand);

  // A click in the right half puts the box at the plot's left edge.
  chart.OnLButtonDown(400, 200);
  // x = 400 is 340 / 390, about 0.87, across the plot.
  EXPECT_EQ(chart.GetReadoutBox().left, 60);
  // Leaving the plot while following hides the cursor.
  EXPECT_TRUE(chart.OnMouseMove(5, 5));
  // The button was not released after the last click, so the chart was still following when the
  // mouse left.
  EXPECT_FALSE(chart.IsCursorShown());
  EXPECT_EQ(chart.GetDisplayedImage(), chart.GetCleanImage());
  EXPECT_EQ(chart.OnSetCursor(), CKelCurve::kArrow);
  // A click outside the plot with the cursor shown hides it.
  chart.OnLButtonDown(200, 200);
  // The release ends the following first, so that the hiding below comes from the click outside
  // and not from leaving the plot.
  chart.OnLButtonUp(200, 200);
  chart.OnLButtonDown(10, 10);
  EXPECT_FALSE(chart.IsCursorShown());
}

TEST(CurveChartMouse, ReadoutWithoutSamplesShowsOnlyTheEmptyHeader) {
  CKelCurveExt chart(Params());
  chart.DrawChart(Rect(0, 0, 500, 300));
  chart.OnLButtonDown(300, 100);
  const QFontMetrics metrics(chart.GetParam().readoutFont.Get());
  const Rect box = chart.GetReadoutBox();
  // The expected size is computed from the chart's own font, so it holds whatever font the machine
  // supplies. The header keeps the width of a full date and time even with no sample to name.
  EXPECT_EQ(box.Width(), metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 60);
  EXPECT_EQ(box.Height(), metrics.height() + 18);
}

TEST(CurveChartMouse, ReadoutListsLinesInNameOrder) {
  const int64_t ten = At("2026-03-01 10:00:00");
  CKelCurveExt chart(Params());
  Line b(QStringLiteral("b")), a(QStringLiteral("a"));
  b.Fill(ten, ten + 600, 60, 10);
  a.Fill(ten, ten + 600, 60, 20);
  // Added in the order b, a, so that a result in name order cannot come from the order of adding.
  chart.AddLine(&b, nullptr);
  chart.AddLine(&a, nullptr);
  QImage content;
  ASSERT_TRUE(chart.BuildReadout(content, ten + 120, 10, 40));
  QImage legendA, legendB;
  COLORREF back = 0;
  a.GetLegendBitmap(legendA, ten + 120, back);
  b.GetLegendBitmap(legendB, ten + 120, back);
  EXPECT_EQ(content.height(), legendA.height() + legendB.height());
  // The legends are centred as a column in the content, so the comparison starts after half of the
  // spare width. The bottom pixel row of the legend is left out of it.
  const int x = (content.width() - std::max(legendA.width(), legendB.width())) / 2;
  // Row 0 is a's legend, whose text is wider ("a: 20.0 ℃" vs "b: 10.0 ℃" have equal width, so
  // compare the pixels of the first row with a's legend).
  EXPECT_EQ(content.copy(x, 0, legendA.width(), legendA.height() - 1), legendA.copy(0, 0, legendA.width(), legendA.height() - 1));
}

// Legends taller than the plot continue in columns beside each other, so every channel's values
// at the cursor are seen without scrolling (they were cut off after three channels).
TEST(CurveChartMouse, ReadoutTallerThanThePlotTakesColumns) {
  const int64_t ten = At("2026-03-01 10:00:00");
  CKelCurveExt chart(Params());
  // The chart keeps the address of each line. Lines stored by value would move when the vector
  // grows, while the unique_ptr objects keep them in place.
  std::vector<std::unique_ptr<Line>> lines;
  for (int i = 0; i < 8; ++i) {
    lines.push_back(std::make_unique<Line>(QStringLiteral("通道%1").arg(i + 1), 1, 1));
    lines.back()->Fill(ten, ten + 600, 60, static_cast<float>(i));
    chart.AddLine(lines.back().get(), nullptr);
  }
  QImage legend;
  COLORREF back = 0;
  ASSERT_TRUE(lines[0]->GetLegendBitmap(legend, ten + 120, back));
  // Without bounds, one column of eight legends.
  QImage single;
  ASSERT_TRUE(chart.BuildReadout(single, ten + 120, 10, 40));
  EXPECT_EQ(single.height(), 8 * legend.height());

  chart.DrawChart(Rect(0, 0, 1200, 300));  // plot (60, 50)-(1150, 250): room for three legends
  chart.OnLButtonDown(300, 100);
  chart.OnLButtonUp(300, 100);
  ASSERT_TRUE(chart.IsCursorShown());
  const Rect box = chart.GetReadoutBox();
  const Rect content = chart.GetReadoutContent();
  // Strictly less: a box that had been cut to the plot would end exactly at 250.
  EXPECT_LT(box.bottom, 250);  // the whole box stands inside the plot
  EXPECT_GE(content.Height(), 2 * legend.height());
  EXPECT_GT(box.Width(), 2 * legend.width());  // side by side
  // Box height minus content height is what the header and margins take, and the rest of the
  // plot's 200 pixels is room for legends. If that part took 35 and a legend 50, then 165 / 50
  // would give 3 whole legends in a column.
  const int fits = (200 - (box.Height() - content.Height())) / legend.height();
  ASSERT_GE(fits, 1);
  QImage columns;
  // Repeats the bounds of the drawn chart, the free height and the plot width 1150 - 60 = 1090, to
  // check that a column ends at a whole legend.
  ASSERT_TRUE(chart.BuildReadout(columns, ten + 120, 10, 40, 200 - (box.Height() - content.Height()), 1090));
  EXPECT_LE(columns.height(), fits * legend.height());
  // A drag finds nothing more to scroll to.
  chart.OnLButtonDown(content.left + 5, content.top + 2);
  // Moves 42 pixels up from the point of the press, which would scroll if part of the content lay
  // below the box.
  chart.OnMouseMove(content.left + 5, content.top - 40);
  chart.OnLButtonUp(content.left + 5, content.top - 40);
  EXPECT_EQ(chart.GetScrollOffset(), 0);

  // A plot too narrow for a second column keeps one, which scrolls.
  QImage narrow;
  // Two legends fit in height, but 40 pixels beside one legend are too few for another, so all
  // eight stay in a single column taller than the bound.
  ASSERT_TRUE(chart.BuildReadout(narrow, ten + 120, 10, 40, 2 * legend.height(), legend.width() + 40));
  EXPECT_EQ(narrow.height(), 8 * legend.height());
  EXPECT_EQ(narrow.width(), single.width());
}

TEST(CurveChartRender, LineAtItsValuesHeightsAndLabelsAtTheirMetrics) {
  const int64_t ten = At("2026-03-01 10:00:00");
  auto param = Params();
  param->settings.colorBk = 0xFFFFFF;
  param->bigGridPen = param->smallGridPen = 0xFFFFFF;  // grid as background: only the line shows
  CKelCurveExt chart(std::move(param));
  Line a(QStringLiteral("a"));
  a.Fill(ten, ten + 1800, 60, 25);  // the whole window at value 25
  chart.AddLine(&a, nullptr);
  chart.DrawChart(Rect(0, 0, 460, 300));  // plot 60..410 x 50..250: width 350, height 200
  const QImage& image = chart.GetDisplayedImage();
  // The first product is the share of the lower bound, 0 here. Value 25 of 100 takes 50 of the 200
  // pixels, counted up from the bottom edge at 250.
  const int y = 250 + static_cast<int>(200.0 * 0 / 100 - 200.0 * 25 / 100);  // 200
  EXPECT_EQ(image.pixel(200, y), qRgb(0, 255, 0));
  EXPECT_NE(image.pixel(200, y - 2), qRgb(0, 255, 0));
  // The value label "100" ends 3 pixels left of the tick, which ends 5 pixels left of the plot.
  const CKelCurveParam& p = chart.GetParam();
  const QFontMetrics tick(p.tickFont.Get());
  const QFontMetrics label(p.labelFont.Get());
  // The tick is a dash drawn as text, so its width has to come from the tick font.
  const int tickX = 60 - 5 - tick.horizontalAdvance(QStringLiteral("—"));
  const int labelRight = tickX - 3;
  const int labelLeft = labelRight - label.horizontalAdvance(QStringLiteral("100"));
  bool inked = false;
  // The label is centred on the top grid line at y = 50. One inked pixel is enough, since the
  // exact shapes of the digits depend on the font.
  for (int x = labelLeft; x < labelRight; ++x)
    for (int yy = 50 - label.height() / 2; yy < 50 + label.height() / 2; ++yy) inked |= image.pixel(x, yy) != qRgb(255, 255, 255);
  EXPECT_TRUE(inked);
  // The gap between label and tick must stay background, which fails if the label is placed too
  // far right or drawn too wide.
  for (int x = labelRight + 1; x < tickX; ++x)
    for (int yy = 50 - label.height() / 2; yy < 50 + label.height() / 2; ++yy)
      EXPECT_EQ(image.pixel(x, yy), qRgb(255, 255, 255)) << x << "," << yy;
  // The window and the time labels follow the data: 10:00 to 10:30.
  EXPECT_EQ(p.start, ten);
  // DrawChart wrote the window into the parameter block: the data covers exactly the default span
  // of 1800 seconds.
  EXPECT_EQ(p.end, ten + 1800);
}

TEST(CurveChartRender, WarnLinesFromTheChannelOfTheDrawnSeriesKind) {
  const int64_t ten = At("2026-03-01 10:00:00");
  auto param = Params();
  param->settings.colorBk = 0xFFFFFF;
  param->bigGridPen = param->smallGridPen = 0xFFFFFF;
  param->settings.ShowUpperWarnLine = 1;
  param->settings.UpperWarnLine = 90;
  param->settings.ColorUpperWarnLine = 0x0000FF;
  // With this set, the limit of the line's channel replaces the configured 90. On 200 pixels for a
  // range of 100, the limits 30, 60 and 90 lie 60, 120 and 180 pixels above the bottom, so each
  // possible source has its own row.
  param->settings.WarnLineBaseOnChannel = 1;
  CKelCurveExt chart(std::move(param));
  CChannelQX530TH channel;
  channel.SetTempUpperLimit(30);
  channel.SetHumiUpperLimit(60);
  Line humidityOnly(QStringLiteral("h"), 0, 1);
  // Value 5 keeps the curve 10 pixels above the bottom, away from the rows that are checked.
  humidityOnly.Fill(ten, ten + 600, 60, 5);
  Line other(QStringLiteral("z"), 0, 0);
  chart.AddLine(&humidityOnly, &channel);
  // It has neither a channel nor a shown series, and must not replace the limit already found from
  // the line before it.
  chart.AddLine(&other, nullptr);  // visited last, nothing shown
  chart.DrawChart(Rect(0, 0, 460, 300));
  const QImage& image = chart.GetDisplayedImage();
  EXPECT_EQ(image.pixel(200, 250 - 120), qRgb(255, 0, 0));  // humidity limit 60
  EXPECT_NE(image.pixel(200, 250 - 60), qRgb(255, 0, 0));   // not the temperature limit 30
  EXPECT_NE(image.pixel(200, 250 - 180), qRgb(255, 0, 0));  // nor the configured 90
}

TEST(CurveChartRender, ExtremeSettingsRenderCleanly) {
  const int64_t ten = At("2026-03-01 10:00:00");
  // 50x40 and 1x1 are smaller than the margins around the plot, which leaves it no positive size.
  // Equal and NaN bounds give no usable scale for values.
  const struct {
    const char* what;
    int width, height;
    int divisions;
    float upper, lower;
  } cases[] = {
      {"50x40", 50, 40, 5, 100, 0},
      {"a million divisions", 400, 300, 1000000, 100, 0},
      {"equal bounds", 400, 300, 5, 50, 50},
      {"NaN bounds", 400, 300, 5, std::numeric_limits<float>::quiet_NaN(), 0},
      {"tiny", 1, 1, 5, 100, 0},
  };
  for (const auto& c : cases) {
    auto param = Params();
    param->settings.XBigAxisNum = param->settings.YBigAxisNum = c.divisions;
    param->settings.XSmallAxisNum = param->settings.YSmallAxisNum = c.divisions;
    param->settings.UpRange = c.upper;
    param->settings.DownRange = c.lower;
    param->settings.ShowUpperWarnLine = 1;
    CKelCurveExt chart(std::move(param));
    Line a(QStringLiteral("a"));
    a.Fill(ten, ten + 600, 60, 50);
    // A NaN sample after good ones puts a broken point at the end of the curve as well.
    a.AddPoint(ten + 660, std::numeric_limits<float>::quiet_NaN(), 0);
    chart.AddLine(&a, nullptr);
    chart.DrawChart(Rect(0, 0, c.width, c.height));
    // Runs the mouse path too, although in the smallest charts no point can lie inside the plot.
    // The only result required is an image of the requested size.
    chart.OnLButtonDown(c.width / 2, c.height / 2);
    chart.OnMouseMove(c.width / 2 + 1, c.height / 2);
    EXPECT_EQ(chart.GetDisplayedImage().size(), QSize(c.width, c.height)) << c.what;
    QImage target(c.width, c.height, QImage::Format_RGB32);
    QPainter painter(&target);
    // Drawing to an outside painter has no expected pixels; the call just has to come through for
    // each row.
    DrawChartTo(painter, chart, Rect(0, 0, c.width, c.height), QStringLiteral("曲线"));
  }
}
