// Drawing of curve lines on a QImage: the polyline lies at the pixels of its formulas, averaging
// restarts at the first drawn point, bad values and bounds draw nothing wrong, and the legends.

#include "core/curves/kel_line_th.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A COLORREF holds red in its low byte and a QRgb holds blue there. Green reads the same in both,
// but 0x00FF0000 as a COLORREF is blue on the image.
constexpr COLORREF kGreen = 0x0000FF00;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The painter is open from construction until Done(). It is declared after the image and so
// destroyed before it, which matters in tests that never call Done().
struct Canvas {
  QImage image{200, 150, QImage::Format_RGB32};
  QPainter painter;
  int counter = 0;
  Canvas() {
    image.fill(Qt::white);
    painter.begin(&image);
  }
  // Plot (20, 10)-(120, 110): width 100, height 100; values 0 to 100; window 0 to 100 s.
  CurveDrawContext Context(float upper = 100, float lower = 0) {
    // The context points at this canvas's painter and counter, so it must not outlive the canvas.
    CurveDrawContext c;
    c.painter = &painter;
    c.upper = upper;
    c.lower = lower;
    c.left = 20;
    c.top = 10;
    c.right = 120;
    c.bottom = 110;
    // A hundred seconds span a hundred pixels, as do a hundred units of value: x is 20 + (time -
    // 1000) and y is 110 - value.
    c.start = 1000;
    c.end = 1100;
    c.counter = &counter;
    return c;
  }
  QImage Done() {
    // Painting has to end before the pixels are read.
    painter.end();
    return image;
  }
};

// A temperature/humidity line with only its temperature shown.
struct Line : CKelLineTH {
  explicit Line(const QString& name = QStringLiteral("A")) : CKelLineTH(name) {
    // The order fixes the indexes: AddPoint's first value goes to series 0, the temperature, and
    // its second to series 1.
    AddSeries(QStringLiteral("温度"), QStringLiteral("℃"), kGreen, 1);
    AddSeries(QStringLiteral("湿度"), QStringLiteral("％"), 0x00FF0000, 0);
  }
};

// Counts the pixels that are no longer the white of the fill; 0 means that nothing was drawn.
int CountColoured(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != kWhite;
  return n;
}

}  // namespace

TEST(CurveDraw, PointsLieWhereTheFormulasPutThem) {
  Line line;
  line.AddPoint(1000, 50, 0);  // x 20, y 110 - 50 = 60
  line.AddPoint(1050, 25, 0);  // x 70, y 85
  line.AddPoint(1100, 75, 0);  // x 120, y 35
  Canvas canvas;
  const CurveDrawContext context = canvas.Context();
  EXPECT_EQ(line.GetSeries(0)->PolylinePoints(context, line.GetTimeList(), 0),
            (std::vector<QPoint>{{20, 60}, {70, 85}, {120, 35}}));
  line.Draw(context);
  EXPECT_EQ(canvas.counter, 1);  // one shown series
  const QImage image = canvas.Done();
  EXPECT_EQ(image.pixel(20, 60), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(70, 85), qRgb(0, 255, 0));
  // The last segment climbs one pixel per column from (70, 85) to (120, 35), so it passes (119,
  // 36), the last column inside the plot.
  EXPECT_EQ(image.pixel(119, 36), qRgb(0, 255, 0));
  // Clipped to the plot: nothing right of it.
  for (int y = 0; y < 150; ++y) EXPECT_EQ(image.pixel(120, y), kWhite) << y;
}

TEST(CurveDraw, PolylineStartsAtTheLastSampleBeforeTheWindowAndEndsAfterIt) {
  Line line;
  for (int t = 900; t <= 1300; t += 50) line.AddPoint(t, 10, 0);
  Canvas canvas;
  CurveDrawContext context = canvas.Context();
  std::vector<QPoint> points;
  // Samples lie at 900, 950, 1000 and so on, so the last one not later than 1000 has index 2.
  const int first = FindTimeFloorIndex(line.GetTimeList(), context.start);
  points = line.GetSeries(0)->PolylinePoints(context, line.GetTimeList(), first);
  ASSERT_EQ(points.size(), 4u);  // 1000, 1050, 1100, and 1150 the first one past the end
  EXPECT_EQ(points.front().x(), 20);
  // The extra point lies at x 170, beyond the right edge at 120; it lets the line run up to the
  // edge, where clipping cuts it.
  EXPECT_EQ(points.back().x(), 20 + 150);
}

TEST(CurveDraw, AveragingRestartsAtTheFirstDrawnPoint) {
  Line line;
  line.SetAveraging(1);
  line.SetAverageCount(2);
  line.AddPoint(900, 90, 0);   // before the window: not part of the first drawn point's mean
  line.AddPoint(1000, 10, 0);  // first drawn point (floor of the start)
  line.AddPoint(1050, 30, 0);  // mean of 10 and 30
  line.AddPoint(1100, 50, 0);  // mean of 30 and 50
  Canvas canvas;
  const CurveDrawContext context = canvas.Context();
  // Index 1 is the sample at 1000. Were the one at 900 averaged in, the first point would be the
  // mean of 90 and 10, which is 50, at y 60 instead of 100.
  const auto points = line.GetSeries(0)->PolylinePoints(context, line.GetTimeList(), 1);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].y(), 100);  // its own value 10
  EXPECT_EQ(points[1].y(), 90);   // 20
  EXPECT_EQ(points[2].y(), 70);   // 40
  // An average count below 1 counts as 1.
  line.SetAverageCount(0);
  // With a count of 1 the last point is its own value: 110 - 50 = 60.
  EXPECT_EQ(line.GetSeries(0)->PolylinePoints(context, line.GetTimeList(), 1)[2].y(), 60);
}

// Each case after the first changes one property of the normal one, so a failure names the guard
// concerned. A bottom of 5 lies above the top of 10 and gives a height of -5.
TEST(CurveDraw, BadValuesAndBoundsDrawNothingWrong) {
  struct Case {
    const char* what;
    float upper, lower;
    int right, bottom;
    int64_t end;
    bool draws;
  } cases[] = {
      {"normal", 100, 0, 120, 110, 1100, true},
      {"equal bounds", 50, 50, 120, 110, 1100, false},
      {"NaN bound", std::numeric_limits<float>::quiet_NaN(), 0, 120, 110, 1100, false},
      {"zero width", 100, 0, 20, 110, 1100, false},
      {"negative height", 100, 0, 120, 5, 1100, false},
      {"empty window", 100, 0, 120, 110, 1000, false},
  };
  for (const Case& c : cases) {
    Line line;
    line.AddPoint(1000, 50, 0);
    line.AddPoint(1050, std::numeric_limits<float>::quiet_NaN(), 0);
    line.AddPoint(1060, std::numeric_limits<float>::infinity(), 0);
    line.AddPoint(1100, 1e30f, 0);  // far off: clipped, no overflow
    Canvas canvas;
    CurveDrawContext context = canvas.Context(c.upper, c.lower);
    context.right = c.right;
    context.bottom = c.bottom;
    context.end = c.end;
    line.Draw(context);
    // The normal case must leave some colour although two of its four samples are not finite.
    EXPECT_EQ(CountColoured(canvas.Done()) > 0, c.draws) << c.what;
  }
  Line line;
  line.AddPoint(1000, 50, 0);
  line.AddPoint(1050, std::numeric_limits<float>::quiet_NaN(), 0);
  line.AddPoint(1100, 50, 0);
  Canvas canvas;
  // The NaN sample is left out and its neighbours stay, so the polyline joins them directly.
  EXPECT_EQ(line.GetSeries(0)->PolylinePoints(canvas.Context(), line.GetTimeList(), 0).size(), 2u);
}

TEST(CurveDraw, ALineWithOneTimeDrawsNothingAndHasNoLegend) {
  Line line;
  line.AddPoint(1000, 50, 0);
  Canvas canvas;
  line.Draw(canvas.Context());
  // The counter stays at 0 as well: a line that draws nothing does not count as a drawn series.
  EXPECT_EQ(canvas.counter, 0);
  EXPECT_EQ(CountColoured(canvas.Done()), 0);
  QImage legend;
  COLORREF background = 0;
  EXPECT_FALSE(line.GetLegendBitmap(legend, 1000, background));
  EXPECT_TRUE(legend.isNull());
}

TEST(CurveLegend, OneSeriesLegendShowsTheLineNameMeasuredInItsFont) {
  Line line(QStringLiteral("一号"));
  line.AddPoint(1000, 21.25f, 0);
  line.AddPoint(1060, 22.5f, 0);
  QImage legend;
  COLORREF background = 0;
  // 1030 falls between two samples, and the legend shows the earlier one, 21.25, printed as 21.2.
  // Interpolating would give 21.875.
  ASSERT_TRUE(line.GetLegendBitmap(legend, 1030, background));
  EXPECT_EQ(background, CKelLineTH::kLegendBackground);
  const QFontMetrics metrics(line.GetValueFont());
  const QString text = QStringLiteral("一号: 21.2 ℃");
  const int cy = metrics.height();
  EXPECT_EQ(legend.width(), metrics.horizontalAdvance(text) + cy + 22);
  EXPECT_EQ(legend.height(), cy + 10);
  EXPECT_EQ(legend.pixel(10, 5), qRgb(0, 255, 0));   // swatch
  EXPECT_EQ(legend.pixel(2, 2), qRgb(111, 111, 116));  // background
  // The text ends inside the bitmap: some white pixel in the last quarter.
  bool white = false;
  for (int x = legend.width() * 3 / 4; x < legend.width(); ++x)
    for (int y = 0; y < legend.height(); ++y) white |= legend.pixel(x, y) == qRgb(255, 255, 255);
  EXPECT_TRUE(white);
  // Outside the stored times: none.
  EXPECT_FALSE(line.GetLegendBitmap(legend, 999, background));
  // Both stored end times are valid; 999 and 1061 each miss by one second.
  EXPECT_FALSE(line.GetLegendBitmap(legend, 1061, background));
}

TEST(CurveLegend, TwoSeriesLegendIsTwoRowsHigh) {
  Line line;
  line.ShowSeries(1, 1);
  line.AddPoint(1000, 21, 55);
  line.AddPoint(1060, 22, 56);
  QImage legend;
  COLORREF background = 0;
  // The time asked for is the last one stored, so the row shows 22.0.
  ASSERT_TRUE(line.GetLegendBitmap(legend, 1060, background));
  const QFontMetrics metrics(line.GetValueFont());
  const int cy = metrics.height();
  EXPECT_EQ(legend.height(), 2 * (cy + 10));
  // The expected width measures the name prefix and the temperature text separately and adds the
  // same margin as the single-row legend.
  EXPECT_EQ(legend.width(), metrics.horizontalAdvance(QStringLiteral("A - ")) +
                                metrics.horizontalAdvance(QStringLiteral("温度: 22.0 ℃")) + cy + 22);
  EXPECT_EQ(legend.pixel(10, 5), qRgb(0, 255, 0));
  // The second swatch is probed half a text height lower and is blue, from the COLORREF 0x00FF0000
  // given to the humidity series.
  EXPECT_EQ(legend.pixel(10, cy / 2 + 5), qRgb(0, 0, 255));
  line.ShowSeries(0, 0);
  // With only the humidity shown there is no legend, unlike the case with only the temperature.
  EXPECT_FALSE(line.GetLegendBitmap(legend, 1060, background));
}
