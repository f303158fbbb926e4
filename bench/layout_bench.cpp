// Layout pages at full size: the paint of a 1920 x 1080 window holding 1,280 tiles against the
// bare QPainter cost of the same pixels in the same run; and the save and load of a
// layout file of 10,000 channels with a 4000 x 3000 background picture.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/channel_tile.h"
#include "core/model/model_classes.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/screen_size.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

using platform::Rect;

namespace {

// Times painting a page of tiles and saving and loading a big layout file, on documents built in
// memory. The three paint benchmarks share one Page. BarePage reads that page's tiles and mapping
// once, works out rectangles, fonts and text positions, and replays them with plain QPainter
// calls. The comparing benchmark runs both and gives a ratio only when the two images are equal,
// so a change in how tiles or the grid are drawn has to be repeated in BarePage. The two file
// benchmarks share one BigLayout. Both objects sit in holders that main empties while the
// application object still exists.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kColumns = 40;
// 1080 / 32 is cut to 33, so the rows take 1,056 pixels and 24 at the bottom of the page hold no
// tiles.
constexpr int kRows = 32;  // 1,280 tiles of 48 x 33 pixels with their gaps

// One page of 1,280 tiles with readings, and a window of 1920 x 1080 on it.
struct Page {
  Page() {
    InstallTileFontFitter();
    SetLayoutScreenSize(QSize(kWidth, kHeight / 2));  // a page of 1920 x 1080
    doc = std::make_unique<CDrawDoc>();
    // Two pixels of each 48 x 33 cell stay free, which leaves tiles of 46 x 31.
    const int tileWidth = kWidth / kColumns - 2;
    const int tileHeight = kHeight / kRows - 2;
    for (int d = 0; d < kRows; ++d) {
      auto* device = new CDeviceQX310(DEVICE_TYPE_QX310, QString::number(d + 1), QStringLiteral("记录仪%1").arg(d), 1);
      for (int c = 0; c < kColumns; ++c) {
        // Page coordinates have their origin in the middle and y pointing up. The first tile
        // starts at left -960 and top 540 and ends at bottom 509; the one a row down and a column
        // on starts at -912 and 507.
        const int left = c * (kWidth / kColumns) - kWidth / 2;
        const int top = kHeight / 2 - d * (kHeight / kRows);
        auto* channel = new CChannelQX310(Rect(left, top, left + tileWidth, top - tileHeight),
                                          static_cast<int16_t>(c + 1), QStringLiteral("库%1-%2").arg(d).arg(c), device);
        channel->SetDocument(doc.get());
        channel->Resize(tileWidth, tileHeight);
        // Temperatures rise with the column from 20 to 59 and humidities with the row from 40 to
        // 71, so neighbouring tiles draw different texts.
        channel->SetValues(1700000000 + c, 20.0f + c, 40.0f + d);
        // About one tile in seven is selected, which brings the selection bars into the measured
        // paint.
        channel->Select((c + d) % 7 == 0);
        device->AddChannel(channel);
      }
      doc->GetDeviceList().AddDevice(device);
    }
    view = std::make_unique<CDrawView>(doc.get());
    // Without a frame the drawing area keeps the full 1920 x 1080.
    view->setFrameShape(QFrame::NoFrame);
    view->resize(kWidth, kHeight);
    view->show();
    // Lets the show and resize events run, so that the view is laid out before BarePage asks it
    // for its mapping.
    QApplication::processEvents();
  }
  // The view points at the document. Members are destroyed in reverse order, so the document has
  // to be declared first.
  std::unique_ptr<CDrawDoc> doc;
  std::unique_ptr<CDrawView> view;
};

// Made on first use, destroyed before the application object.
std::unique_ptr<Page>& PageHolder() {
  // Holds a pointer so that main can destroy the page early. A static Page would live until after
  // the application object is gone, which a widget must not do.
  static std::unique_ptr<Page> page;
  return page;
}

Page& ThePage() {
  if (!PageHolder()) PageHolder() = std::make_unique<Page>();
  return *PageHolder();
}

void BM_PaintLayoutPage(benchmark::State& state) {
  Page& page = ThePage();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&image);
    page.view->PaintPage(painter, QRect(0, 0, kWidth, kHeight));
  }
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}
BENCHMARK(BM_PaintLayoutPage)->Unit(benchmark::kMillisecond);

// The same pixels with QPainter alone: the page fill, the grid, and per tile what the tile draws (its fill,
// the selection bars, the name, the dotted band borders and the frame, both values with their
// units in their limit colours, the time), the same primitive calls in the same order, with fonts,
// texts, pens and positions worked out beforehand.
class BarePage {
 public:
  // Does all the work that should not count as bare drawing: mapping, font lookup, text measuring
  // and the choice of colours. `target` is the image to be painted, and text is measured for that
  // device so the widths match the later drawing.
  explicit BarePage(Page& page, const QImage& target) {
    std::vector<CChannel*> channels;
    page.doc->GetDeviceList().GetAllChannels(channels);
    const DPageMapping mapping = page.view->GetMapping();
    const QTransform toClient = mapping.ToClient();
    pageColour_ = Colour(page.doc->GetPageColour());
    if (page.doc->GetGrid()) Grid(mapping, target.rect());
    const auto fontIndex = [this](const DLogFont& logFont) {
      const QFont font = MakeTileFont(logFont);
      // A linear search is enough, as the tiles use few different fonts. Callers keep an index,
      // because the vector may move its fonts when it grows.
      for (size_t i = 0; i < fonts_.size(); ++i) {
        if (fonts_[i] == font) return static_cast<int>(i);
      }
      fonts_.push_back(font);
      return static_cast<int>(fonts_.size() - 1);
    };
    const QColor nameAndTime(200, 200, 200);
    for (CChannel* c : channels) {
      Item item;
      const platform::Rect r = c->GetRect();
      const QPointF a = toClient.map(QPointF(r.left, r.top));
      const QPointF b = toClient.map(QPointF(r.right, r.bottom));
      // The mapping may turn the y axis round, so the smaller of the two mapped corners is taken
      // as the left and top edge.
      const int left = static_cast<int>(std::lround(std::min(a.x(), b.x())));
      const int top = static_cast<int>(std::lround(std::min(a.y(), b.y())));
      const int width = c->GetWidth();
      const int height = c->GetHeight();
      // The tile is laid out in quarters. At 31 pixels d is 7 and q is 15: the name starts at 0,
      // the first value at 7, the second at 15 and the time at 22.
      const int d = height / 4;
      const int q = height / 2;
      // One such tile is enough to mark the whole page as not comparable, which Complete()
      // reports.
      if (c->IsTransparent() || c->GetFillBrush().style != BS_SOLID) unsupported_ = true;
      item.fill = QRect(left, top, width, height);
      item.fillColour = Colour(c->GetFillBrush().colour);
      item.selected = c->IsSelected() != 0;
      // The bars lie along the bottom and the top edge. The bottom one is measured from the lower
      // edge, so at 31 pixels it starts at 24, not at 22 where the time's band begins.
      item.bars[0] = QRect(left, top + height - d, width, d);
      item.bars[1] = QRect(left, top, width, d);
      item.inner = QPen(Colour(c->GetInnerPen().GetColour()), c->GetInnerPen().GetWidth());
      item.inner.setCosmetic(true);
      item.inner.setStyle(c->GetInnerPen().GetStyle() == PS_DOT    ? Qt::DotLine
                          : c->GetInnerPen().GetStyle() == PS_DASH ? Qt::DashLine
                                                                   : Qt::SolidLine);
      // Both ends of a QLine are drawn, so the last pixel is left + width - 1.
      item.lines[0] = QLine(left, top + d, left + width - 1, top + d);
      item.lines[1] = QLine(left, top + q + d, left + width - 1, top + q + d);
      item.frame = QPen(Colour(c->GetFramePen().GetColour()), 1);
      item.frame.setCosmetic(true);
      // The first corner is repeated as the fifth so that the polyline closes.
      item.corners[0] = item.corners[4] = QPoint(left, top);
      item.corners[1] = QPoint(left + width - 1, top);
      item.corners[2] = QPoint(left + width - 1, top + height - 1);
      item.corners[3] = QPoint(left, top + height - 1);

      // The texts, each with its font, pen and baseline point.
      const auto centred = [&](const DLogFont& logFont, const QString& text, int cellTop, const QColor& colour) {
        const int f = fontIndex(logFont);
        const QFontMetrics metrics(fonts_[f], &target);
        // drawText takes the baseline, so the ascent is added to the top of the centred text. A
        // text 30 wide in a tile of 46 starts 8 pixels in; one taller than its band sticks out
        // above and below.
        return Text{f, colour, QPoint(left + (width - metrics.horizontalAdvance(text)) / 2,
                                      cellTop + (d - metrics.height()) / 2 + metrics.ascent()),
                    text};
      };
      const QString name = c->GetName().left(10);
      item.texts.push_back(centred(c->GetNameFont().GetLogFont(), name, top, nameAndTime));
      const int valueFont = fontIndex(c->GetValueFont().GetLogFont());
      const int unitFont = fontIndex(c->GetUnitFont().GetLogFont());
      const QFontMetrics valueMetrics(fonts_[valueFont], &target);
      const QFontMetrics unitMetrics(fonts_[unitFont], &target);
      // Centres number and unit as one piece. With widths 20 and 6 in a tile of 46 the number
      // starts 10 pixels in and the unit at 30. The unit is centred on the height of the number,
      // not on the band.
      const auto value = [&](const QString& text, const QString& unit, const QColor& colour, int bandTop, int band) {
        const int w1 = valueMetrics.horizontalAdvance(text);
        const int h1 = valueMetrics.height();
        const int wu = unitMetrics.horizontalAdvance(unit);
        const int hu = unitMetrics.height();
        const int x = left + (width - w1 - wu) / 2;
        const int cellTop = bandTop + (band - h1) / 2;
        item.texts.push_back({valueFont, colour, QPoint(x, cellTop + valueMetrics.ascent()), text});
        item.texts.push_back({unitFont, colour, QPoint(x + w1, cellTop + (h1 - hu) / 2 + unitMetrics.ascent()), unit});
      };
      const bool temp = c->IsShowTemp(), humi = c->IsShowHumi();
      if (temp) {
        // Red outside the outer limits, yellow outside the inner ones only, green within both.
        // Humidity below works the same way with blue as its normal colour.
        const QColor colour = c->IsTempOutOfLimits() ? (c->IsTempOutOfOuterLimits() ? QColor(230, 0, 0) : QColor(230, 230, 0))
                                                     : QColor(0, 230, 100);
        // With both values shown each gets a quarter of the height. A value shown alone gets half,
        // beginning right under the name.
        value(FormatFloat(c->GetDisplayTemp(), c->GetDecimals()), c->GetTemperatureUnit(), colour, top + d, humi ? d : q);
      }
      if (humi) {
        const QColor colour = c->IsHumiOutOfLimits() ? (c->IsHumiOutOfOuterLimits() ? QColor(230, 0, 0) : QColor(230, 230, 0))
                                                     : QColor(0, 100, 250);
        value(FormatFloat(c->GetDisplayHumi(), c->GetDecimals()), c->GetHumidityUnit(), colour, temp ? top + q : top + d,
              temp ? d : q);
      }
      // Skipping eleven characters drops the date and the blank, so 2024-01-01 08:30:00 leaves
      // 08:30:00. A tile without a reading shows zeros.
      const QString time = c->GetReadingTime() != 0 ? FormatTime(c->GetReadingTime()).mid(11) : QStringLiteral("00:00:00");
      // The time is pushed last and turns red when the channel is offline.
      item.texts.push_back(centred(c->GetTimeFont().GetLogFont(), time, top + q + d,
                                   c->IsOnline() ? nameAndTime : QColor(230, 0, 0)));
      items_.push_back(std::move(item));
    }
  }

  // False when the page holds something this drawing leaves out (a transparent or hatched tile).
  bool Complete() const { return !unsupported_; }

  // Replays the prepared items. The order counts, since later calls cover earlier ones: page fill,
  // light grid, dark grid, then tile by tile. A different order could change pixels where shapes
  // overlap and fail the comparison.
  void Paint(QImage& image) const {
    QPainter painter(&image);
    painter.fillRect(image.rect(), pageColour_);
    for (int dark = 0; dark < 2; ++dark) {
      painter.setPen(gridPens_[dark]);
      painter.drawLines(gridLines_[dark]);
    }
    for (const Item& item : items_) {
      painter.fillRect(item.fill, item.fillColour);
      if (item.selected) {
        painter.fillRect(item.bars[0], kSelectionBars);
        painter.fillRect(item.bars[1], kSelectionBars);
      }
      const auto text = [&](const Text& t) {
        painter.setFont(fonts_[t.font]);
        painter.setPen(t.colour);
        painter.drawText(t.at, t.text);
      };
      // The name is the first text and goes under the band lines and the frame; the values and the
      // time follow on top of them. This relies on the order in which the constructor pushed the
      // texts.
      text(item.texts.front());
      painter.setPen(item.inner);
      painter.drawLine(item.lines[0]);
      painter.drawLine(item.lines[1]);
      painter.setPen(item.frame);
      painter.drawPolyline(item.corners, 5);
      for (size_t t = 1; t < item.texts.size(); ++t) text(item.texts[t]);
    }
  }

 private:
  static QColor Colour(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

  // The page's grid: dotted lines every 10 pixels, darker every 50, each starting an even number of
  // pixels after the page's edge.
  void Grid(const DPageMapping& mapping, const QRect& clip) {
    const int width = mapping.pageWidth, height = mapping.pageHeight;
    const int pageLeft = mapping.PageLeft(), pageTop = mapping.PageTop();
    // Clips a line to the visible range and moves the start back by one when needed, so the dots
    // stay in step with the page's edge. With the edge at 3 and the range from 11, the start is
    // 10, an odd distance of 7, so it becomes 9. Returns false when nothing is left to draw.
    const auto span = [](int from, int to, int low, int high, int& start, int& end) {
      start = std::max(from, low - 1);
      if ((start - from) % 2) --start;
      end = std::min(to, high + 1);
      return start <= end;
    };
    const int step = CDrawView::kGridStep, darkStep = CDrawView::kDarkGridStep;
    // The first grid offset at or before the clip's edge: a clip 37 pixels into the page starts at
    // 30 with a step of 10.
    const int firstX = std::max(0, (clip.left() - pageLeft) / step * step);
    const int lastX = std::min(width, clip.right() - pageLeft);
    const int firstY = std::max(0, (clip.top() - pageTop) / step * step);
    const int lastY = std::min(height, clip.bottom() - pageTop);
    for (int dark = 0; dark < 2; ++dark) {
      QPen pen(Colour(dark ? CDrawView::kDarkGrid : CDrawView::kLightGrid), 0);
      pen.setCosmetic(true);
      pen.setDashPattern({1.0, 1.0});
      // A flat cap ends each dash where it should. The default square cap would lengthen the
      // dashes by half a pen width at both ends and fill the gaps.
      pen.setCapStyle(Qt::FlatCap);
      gridPens_[dark] = pen;
      int start = 0, end = 0;
      if (span(pageTop, pageTop + height, clip.top(), clip.bottom(), start, end)) {
        for (int offset = firstX; offset <= lastX; offset += step) {
          // Each offset falls into exactly one of the two passes: 100 is a multiple of 50 and goes
          // to the dark lines, 110 to the light ones.
          if ((offset % darkStep == 0) == (dark != 0)) gridLines_[dark].push_back(QLine(pageLeft + offset, start, pageLeft + offset, end));
        }
      }
      if (span(pageLeft, pageLeft + width, clip.left(), clip.right(), start, end)) {
        for (int offset = firstY; offset <= lastY; offset += step) {
          if ((offset % darkStep == 0) == (dark != 0)) gridLines_[dark].push_back(QLine(start, pageTop + offset, end, pageTop + offset));
        }
      }
    }
  }
  // Has to equal the colour the page uses for its bars, or the image comparison fails.
  inline static const QColor kSelectionBars{32, 44, 57};
  struct Text {
    int font;
    QColor colour;
    QPoint at;  // the baseline's left end
    QString text;
  };
  // Everything one tile needs, in image pixels. `texts` holds the name first, then the values
  // shown with their units, then the time; Paint depends on the name being at the front.
  struct Item {
    QRect fill;
    QColor fillColour;
    bool selected = false;
    QRect bars[2];
    QPen inner, frame;
    QLine lines[2];
    QPoint corners[5];
    std::vector<Text> texts;
  };
  std::vector<Item> items_;
  std::vector<QFont> fonts_;
  QColor pageColour_;
  QPen gridPens_[2];
  QList<QLine> gridLines_[2];
  bool unsupported_ = false;
};

// Pixels that differ between two images of the same size; -1 when their sizes differ.
int64_t DifferingPixels(const QImage& a, const QImage& b) {
  // Different pixel formats also give -1. The loop reads each pixel as one 32-bit value, so both
  // images must use four bytes a pixel.
  if (a.size() != b.size() || a.format() != b.format()) return -1;
  int64_t count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) count += pa[x] != pb[x];
  }
  return count;
}

void BM_PaintBareRectanglesAndTexts(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  // Built before the loop, so only the drawing calls are timed.
  const BarePage bare(ThePage(), image);
  for (auto _ : state) bare.Paint(image);
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}
BENCHMARK(BM_PaintBareRectanglesAndTexts)->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The page's paint and the bare one in turn on images of the same size. `ratio` is the page's time
// over the bare time (goal: within 2x).
void BM_PaintLayoutPageVersusBare(benchmark::State& state) {
  Page& page = ThePage();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QImage bareImage(kWidth, kHeight, QImage::Format_RGB32);
  const BarePage bare(page, bareImage);
  // Without this check a tile the bare side cannot draw would make the bare time too small and the
  // ratio meaningless.
  if (!bare.Complete()) return state.SkipWithError("the page holds what the bare drawing leaves out");
  double program = 0, baseline = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      // The painter is destroyed inside the timed block, as BarePage::Paint ends its own painter
      // before it returns.
      QPainter painter(&image);
      page.view->PaintPage(painter, QRect(0, 0, kWidth, kHeight));
    }
    const double p = Seconds(start);
    start = std::chrono::steady_clock::now();
    bare.Paint(bareImage);
    baseline += Seconds(start);
    program += p;
    // Only the page's paint is reported as the iteration time; the bare time enters through the
    // ratio.
    state.SetIterationTime(p);
  }
  // Both sides drew the same pixels on images of the same size.
  const int64_t differing = DifferingPixels(image, bareImage);
  // The images of the last iteration are compared once, outside the timing. A single differing
  // pixel replaces the result with an error.
  if (differing != 0) {
    return state.SkipWithError(differing < 0 ? "the images differ in size" : "the bare drawing differs from the page");
  }
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
  state.counters["ratio"] = program / baseline;
}
BENCHMARK(BM_PaintLayoutPageVersusBare)->UseManualTime()->Unit(benchmark::kMillisecond);

// A layout of 10,000 channels (100 devices of 100 channels) with a 4000 x 3000 picture rendered
// at its own size.
struct BigLayout {
  BigLayout() {
    SetLayoutScreenSize(QSize(kWidth, kHeight));
    doc = std::make_unique<CDrawDoc>();
    for (int d = 0; d < 100; ++d) {
      auto* device = new CDeviceQX310(DEVICE_TYPE_QX310, QString::number(d + 1), QStringLiteral("记录仪%1").arg(d), 1);
      for (int c = 0; c < 100; ++c) {
        // Ten tiles to a row, and ten rows to a device. Channel index 37 of device 2 lands at left
        // 1120 and row 23, so top is -2070. Tiles of 150 x 80 in cells of 160 x 90 do not overlap.
        const int left = (c % 10) * 160;
        const int top = -(d * 10 + c / 10) * 90;
        device->AddChannel(new CChannelQX310(Rect(left, top, left + 150, top - 80), static_cast<int16_t>(c + 1),
                                             QStringLiteral("记录仪%1-CH%2").arg(d).arg(c + 1, 3, 10, QLatin1Char('0')),
                                             device));
      }
      doc->GetDeviceList().AddDevice(device);
    }
    QImage picture(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
      // Red follows x, green follows y and blue mixes the two, so the picture has no large areas
      // of one colour.
      for (int x = 0; x < picture.width(); ++x) line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    doc->GetImage().LoadFromData(CDocImage::EncodeBmp(picture));
    // Gives DoFileSave its target inside the temporary folder.
    doc->SetPathName(dir.filePath(QStringLiteral("库区")));
  }
  // Declared before the document, so the folder is removed only after the document is gone.
  QTemporaryDir dir;
  std::unique_ptr<CDrawDoc> doc;
};

std::unique_ptr<BigLayout>& BigLayoutHolder() {
  static std::unique_ptr<BigLayout> layout;
  return layout;
}

BigLayout& TheBigLayout() {
  if (!BigLayoutHolder()) BigLayoutHolder() = std::make_unique<BigLayout>();
  return *BigLayoutHolder();
}

void BM_SaveLayoutFile(benchmark::State& state) {
  BigLayout& layout = TheBigLayout();
  for (auto _ : state) {
    if (!layout.doc->DoFileSave()) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetBytesProcessed(state.iterations() * QFileInfo(layout.doc->GetPathName()).size() * 2);
}
// A fixed count of five keeps the run short, as each iteration handles the whole file with its
// picture.
BENCHMARK(BM_SaveLayoutFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadLayoutFile(benchmark::State& state) {
  BigLayout& layout = TheBigLayout();
  // Writes the file first, so this benchmark also works when a filter leaves out the save
  // benchmark.
  if (!layout.doc->DoFileSave()) state.SkipWithError("save failed");
  for (auto _ : state) {
    // Each iteration loads into a new document, so creating and destroying it is part of the
    // measured time.
    CDrawDoc doc;
    if (!doc.OnOpenDocument(layout.doc->GetPathName())) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.GetDeviceList().GetCount());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.SetBytesProcessed(state.iterations() * QFileInfo(layout.doc->GetPathName()).size());
}
BENCHMARK(BM_LoadLayoutFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Lets the benchmark run without a display; a platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  RegisterModelClasses();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The view is a widget and has to be destroyed before `app`, which goes when main returns.
  // Statics would be destroyed only after that.
  PageHolder().reset();
  BigLayoutHolder().reset();
  return 0;
}
