// Layout pages at full size: the paint of a 1920 x 1080 window holding 1,280 tiles against the
// bare QPainter cost of the same rectangles and texts in the same run; and the save and load of a
// layout file of 10,000 channels with a 4000 x 3000 background picture.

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
#include <iterator>
#include <memory>
#include <vector>

using platform::Rect;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kColumns = 40;
constexpr int kRows = 32;  // 1,280 tiles of 48 x 33 pixels with their gaps

// One page of 1,280 tiles with readings, and a window of 1920 x 1080 on it.
struct Page {
  Page() {
    InstallTileFontFitter();
    SetLayoutScreenSize(QSize(kWidth, kHeight / 2));  // a page of 1920 x 1080
    doc = std::make_unique<CDrawDoc>();
    const int tileWidth = kWidth / kColumns - 2;
    const int tileHeight = kHeight / kRows - 2;
    for (int d = 0; d < kRows; ++d) {
      auto* device = new CDeviceQX310(DEVICE_TYPE_QX310, QString::number(d + 1), QStringLiteral("记录仪%1").arg(d), 1);
      for (int c = 0; c < kColumns; ++c) {
        const int left = c * (kWidth / kColumns) - kWidth / 2;
        const int top = kHeight / 2 - d * (kHeight / kRows);
        auto* channel = new CChannelQX310(Rect(left, top, left + tileWidth, top - tileHeight),
                                          static_cast<int16_t>(c + 1), QStringLiteral("库%1-%2").arg(d).arg(c), device);
        channel->SetDocument(doc.get());
        channel->Resize(tileWidth, tileHeight);
        channel->SetValues(1700000000 + c, 20.0f + c, 40.0f + d);
        channel->Select((c + d) % 7 == 0);
        device->AddChannel(channel);
      }
      doc->GetDeviceList().AddDevice(device);
    }
    view = std::make_unique<CDrawView>(doc.get());
    view->setFrameShape(QFrame::NoFrame);
    view->resize(kWidth, kHeight);
    view->show();
    QApplication::processEvents();
  }
  std::unique_ptr<CDrawDoc> doc;
  std::unique_ptr<CDrawView> view;
};

// Made on first use, destroyed before the application object.
std::unique_ptr<Page>& PageHolder() {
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

// The same rectangles and texts with QPainter alone: page fill, and per tile its fill, the name,
// both values with their units and the time, with fonts and texts prepared beforehand.
class BarePage {
 public:
  explicit BarePage(Page& page) {
    std::vector<CChannel*> channels;
    page.doc->GetDeviceList().GetAllChannels(channels);
    const DPageMapping mapping = page.view->GetMapping();
    for (CChannel* c : channels) {
      Item item;
      item.rect = ToQRect(mapping.DocToClient(c->GetRect()));
      item.texts[0] = c->GetName().left(10);
      item.texts[1] = QStringLiteral("%1").arg(c->GetValue1(), 0, 'f', 1);
      item.texts[2] = c->GetTemperatureUnit();
      item.texts[3] = QStringLiteral("%1").arg(c->GetValue2(), 0, 'f', 1);
      item.texts[4] = c->GetHumidityUnit();
      item.texts[5] = QStringLiteral("12:34:56");
      items_.push_back(item);
    }
    CChannel* first = channels.front();
    const QFont name = MakeTileFont(first->GetNameFont().GetLogFont());
    const QFont value = MakeTileFont(first->GetValueFont().GetLogFont());
    const QFont unit = MakeTileFont(first->GetUnitFont().GetLogFont());
    const QFont time = MakeTileFont(first->GetTimeFont().GetLogFont());
    const QFont fonts[6] = {name, value, unit, value, unit, time};
    std::copy(std::begin(fonts), std::end(fonts), std::begin(fonts_));
  }

  void Paint(QImage& image) const {
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(230, 231, 232));
    for (const Item& item : items_) {
      painter.fillRect(item.rect, QColor(52, 73, 94));
      const int band = item.rect.height() / 4;
      for (int t = 0; t < 6; ++t) {
        painter.setFont(fonts_[t]);
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(QPoint(item.rect.left() + 2 + (t == 2 || t == 4 ? 30 : 0),
                                item.rect.top() + band * (t == 0 ? 1 : t <= 2 ? 2 : t <= 4 ? 3 : 4)),
                         item.texts[t]);
      }
    }
  }

 private:
  struct Item {
    QRect rect;
    QString texts[6];
  };
  std::vector<Item> items_;
  QFont fonts_[6];
};

void BM_PaintBareRectanglesAndTexts(benchmark::State& state) {
  const BarePage bare(ThePage());
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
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
  const BarePage bare(page);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QImage bareImage(kWidth, kHeight, QImage::Format_RGB32);
  double program = 0, baseline = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      QPainter painter(&image);
      page.view->PaintPage(painter, QRect(0, 0, kWidth, kHeight));
    }
    const double p = Seconds(start);
    start = std::chrono::steady_clock::now();
    bare.Paint(bareImage);
    baseline += Seconds(start);
    program += p;
    state.SetIterationTime(p);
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
      for (int x = 0; x < picture.width(); ++x) line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    doc->GetImage().LoadFromData(CDocImage::EncodeBmp(picture));
    doc->SetPathName(dir.filePath(QStringLiteral("库区")));
  }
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
BENCHMARK(BM_SaveLayoutFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadLayoutFile(benchmark::State& state) {
  BigLayout& layout = TheBigLayout();
  if (!layout.doc->DoFileSave()) state.SkipWithError("save failed");
  for (auto _ : state) {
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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  RegisterModelClasses();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PageHolder().reset();
  BigLayoutHolder().reset();
  return 0;
}
