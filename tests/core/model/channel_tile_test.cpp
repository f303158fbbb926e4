// Channel tiles drawn into images under the offscreen platform with pinned fonts. Colours are
// checked by counting pixels of the exact drawing colours in the tile's bands (text is drawn
// without antialiasing here), never by comparing glyphs.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/channel_tile.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <ctime>

using platform::Rect;

namespace {

const QColor kFill(52, 73, 94);
const QColor kFrame(128, 128, 128);
const QColor kBars(32, 44, 57);
const QColor kGrey200(200, 200, 200);
const QColor kGreen(0, 230, 100);
const QColor kBlue(0, 100, 250);
const QColor kYellow(230, 230, 0);
const QColor kRed(230, 0, 0);

constexpr int64_t kTime = 1700000000;

// The tile (-100, 80)-(100, -80) lands on image pixels (50, 20)-(250, 180): d = 40, q = 80.
const QRect kTile(50, 20, 200, 160);
QRect Band(int index) { return QRect(kTile.left(), kTile.top() + 40 * index, kTile.width(), 40); }

class TileTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallTileFontFitter();
    channel = std::make_unique<CChannelQX530_TH>(Rect(-100, 80, 100, -80), 1, QStringLiteral("库A-CH01"), nullptr);
    channel->Resize(200, 160);
  }
  void TearDown() override { korb::SetNowOverride(0); }

  // Draws the channel with the layout's y-up mapping (origin at the image centre).
  QImage Render(CChannel& c, bool yUp = true) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (yUp) painter.setTransform(QTransform(1, 0, 0, -1, 150, 100));
    c.Draw(painter);
    return image;
  }
  QImage Render() { return Render(*channel); }

  static int Count(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
    }
    return n;
  }

  std::unique_ptr<CChannelQX530_TH> channel;
};

TEST_F(TileTest, ValuesTakeTheColourOfTheirLimitState) {
  // Limits: value 1 first 0..100, outer -10..120; value 2 the same.
  struct Case {
    float value1, value2;
    QColor value1Colour, value2Colour;
  };
  const Case cases[] = {
      {25, 50, kGreen, kBlue},
      {100, 50, kYellow, kBlue},  // at the upper limit, below the upper-upper one
      {0, 50, kYellow, kBlue},    // at the lower limit
      {130, 50, kRed, kBlue},
      {-20, 50, kRed, kBlue},
      {25, 100, kGreen, kYellow},
      {25, 125, kGreen, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value1 << " / " << c.value2);
    channel->SetValues(kTime, c.value1, c.value2);
    const QImage image = Render();
    const QRect values(kTile.left(), kTile.top() + 30, kTile.width(), 100);
    // Value 1 in the second quarter, value 2 in the third.
    EXPECT_GT(Count(image, Band(1), c.value1Colour), 20);
    EXPECT_GT(Count(image, Band(2), c.value2Colour), 20);
    for (const QColor& other : {kGreen, kBlue, kYellow, kRed}) {
      if (other != c.value1Colour && other != c.value2Colour) {
        EXPECT_EQ(Count(image, values, other), 0);
      }
    }
  }
}

TEST_F(TileTest, AlarmsOffShowTheValuesInTheirOwnColours) {
  channel->SetAlarmEnabled(0);
  channel->SetValues(kTime, 150, -30);
  const QImage image = Render();
  EXPECT_GT(Count(image, Band(1), kGreen), 20);
  EXPECT_GT(Count(image, Band(2), kBlue), 20);
  EXPECT_EQ(Count(image, kTile, kRed), 0);
}

TEST_F(TileTest, OpaqueTileHasBackgroundFrameAndTime) {
  const QImage image = Render();
  EXPECT_GT(Count(image, kTile, kFill), 200 * 160 / 2);
  EXPECT_GT(Count(image, QRect(kTile.left(), kTile.top(), 1, kTile.height()), kFrame), 150);  // left edge
  EXPECT_GT(Count(image, QRect(kTile.right(), kTile.top(), 1, kTile.height()), kFrame), 150);  // right edge
  EXPECT_GT(Count(image, Band(0), kGrey200), 10);  // the name
  EXPECT_GT(Count(image, Band(3), kGrey200), 10);  // the time
  EXPECT_EQ(Count(image, kTile, kBars), 0);
  // Nothing outside the tile.
  EXPECT_EQ(Count(image, QRect(0, 0, 300, 20), kFill) + Count(image, QRect(0, 181, 300, 19), kFill), 0);
}

TEST_F(TileTest, TransparentTileShowsOnlyNameAndValues) {
  channel->SetTransparent(1);
  channel->SetValues(kTime, 25, 50);
  QImage image = Render();
  EXPECT_EQ(Count(image, kTile, kFill), 0);
  EXPECT_EQ(Count(image, kTile, kFrame), 0);
  EXPECT_GT(Count(image, Band(0), kGrey200), 10);
  EXPECT_EQ(Count(image, Band(3), kGrey200), 0);
  EXPECT_GT(Count(image, Band(1), kGreen), 20);

  // Selected, it shows the bars, the lines and the time again, still without background.
  channel->Select(1);
  image = Render();
  EXPECT_EQ(Count(image, kTile, kFill), 0);
  EXPECT_GT(Count(image, kTile, kFrame), 300);
  EXPECT_GT(Count(image, Band(3), kGrey200), 10);
}

TEST_F(TileTest, SelectedTileShowsDarkBarsInTheNameAndTimeBands) {
  channel->Select(1);
  const QImage image = Render();
  EXPECT_GT(Count(image, Band(0), kBars), 200 * 40 * 3 / 4);
  EXPECT_GT(Count(image, Band(3), kBars), 200 * 40 * 3 / 4);
  EXPECT_EQ(Count(image, Band(1), kBars) + Count(image, Band(2), kBars), 0);
}

TEST_F(TileTest, WithOnlyValue2ShownItIsCentredInTheMiddleHalf) {
  channel->SetTempUnit(QStringLiteral("℃"));
  channel->SetHumiUnit(QStringLiteral("%RH-long-unit"));
  channel->ShowTemp(0);
  channel->SetValues(kTime, 25, 50);
  const QImage image = Render();
  EXPECT_EQ(Count(image, kTile, kGreen), 0);
  // The ink of value 2 is centred on the tile's middle (y = 100).
  long sum = 0;
  int n = 0;
  for (int y = kTile.top(); y <= kTile.bottom(); ++y) {
    for (int x = kTile.left(); x <= kTile.right(); ++x) {
      if (image.pixelColor(x, y) == kBlue) {
        sum += y;
        ++n;
      }
    }
  }
  ASSERT_GT(n, 50);
  EXPECT_NEAR(static_cast<double>(sum) / n, 100.0, 8.0);
  // The unit font is still fitted on unit 1, not on the unit shown.
  CKelFont expected;
  FitFont(expected, QStringLiteral("℃"), QStringLiteral("微软雅黑"), 2 * 200 / 5, 2 * 160 / 5);
  EXPECT_EQ(channel->GetUnitFont().GetLogFont(), expected.GetLogFont());
}

TEST_F(TileTest, NoReadingShowsMidnightAndAnOfflineChannelShowsItsTimeInRed) {
  // A channel without a reading draws the same time band as one whose reading was at 00:00:00.
  std::tm midnight{};
  midnight.tm_year = 123;
  midnight.tm_mon = 0;
  midnight.tm_mday = 2;
  midnight.tm_isdst = -1;
  const int64_t atMidnight = std::mktime(&midnight);
  const QImage none = Render();
  channel->SetValues(atMidnight, 0, 0);
  channel->SetHasValue(0);
  const QImage zero = Render();
  EXPECT_EQ(none.copy(Band(3)), zero.copy(Band(3)));
  EXPECT_EQ(Count(none, Band(3), kRed), 0);

  channel->ResetForAcquisition(1);
  channel->SetValues(kTime, 25, 50);
  korb::SetNowOverride(kTime + 901);
  EXPECT_EQ(channel->CheckOnline(), 0);
  const QImage offline = Render();
  EXPECT_GT(Count(offline, Band(3), kRed), 10);
  EXPECT_EQ(Count(offline, Band(3), kGrey200), 0);
}

// The bounding box of the pixels of one colour in an area (empty when there are none).
QRect Ink(const QImage& image, const QRect& area, const QColor& colour) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y) == colour) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST_F(TileTest, ValuesShowDashesUntilTheFirstReadingSinceAcquisitionStarted) {
  // Without units the value bands hold the values' ink alone: "--" is a flat stroke, "0.0" as tall
  // as the digits.
  channel->SetTempUnit(QString());
  channel->SetHumiUnit(QString());
  const auto flat = [](const QRect& ink) { return !ink.isEmpty() && 3 * ink.height() < ink.width(); };
  channel->ResetForAcquisition(1);
  const QImage waiting = Render();
  const QRect dash1 = Ink(waiting, Band(1), kGreen);
  const QRect dash2 = Ink(waiting, Band(2), kBlue);
  EXPECT_TRUE(flat(dash1)) << dash1.width() << "x" << dash1.height();
  EXPECT_TRUE(flat(dash2)) << dash2.width() << "x" << dash2.height();
  // The time keeps its midnight text, in the normal colour.
  EXPECT_GT(Count(waiting, Band(3), kGrey200), 10);
  EXPECT_EQ(Count(waiting, kTile, kRed), 0);

  // The first reading, 0.0 in a cold room, shows as such (alarms off: 0 is the default lower limit).
  channel->SetAlarmEnabled(0);
  channel->SetValues(kTime, 0, 0);
  const QImage reading = Render();
  const QRect zero1 = Ink(reading, Band(1), kGreen);
  const QRect zero2 = Ink(reading, Band(2), kBlue);
  EXPECT_GT(zero1.height(), 3 * dash1.height());
  EXPECT_GT(zero2.height(), 3 * dash2.height());

  // A new start of acquisition shows the dashes again, whatever the last values were.
  channel->ResetForAcquisition(1);
  EXPECT_EQ(Render(), waiting);
}

TEST_F(TileTest, NameShowsItsFirstTenCharacters) {
  channel->SetName(QStringLiteral("ABCDEFGHIJ"));
  const QImage ten = Render();
  channel->SetName(QStringLiteral("ABCDEFGHIJKL"));
  const QImage twelve = Render();
  EXPECT_EQ(ten, twelve);
  channel->SetName(QStringLiteral("ABCDEFGHI"));
  EXPECT_NE(Render(), ten);
}

TEST_F(TileTest, TextsStayUprightUnderTheLayoutsYUpMapping) {
  channel->SetValues(kTime, 25, 50);
  channel->Select(1);
  // The same tile given in device pixels to a painter without mapping.
  CChannelQX530_TH plain(Rect(50, 20, 250, 180), 1, QStringLiteral("库A-CH01"), nullptr);
  plain.Resize(200, 160);
  plain.SetRect(50, 20, 250, 180);
  plain.SetValues(kTime, 25, 50);
  plain.Select(1);
  EXPECT_EQ(Render(), Render(plain, false));
}

TEST_F(TileTest, ResizeSetsTheSizeFromTheTopLeftAndFitsTheFonts) {
  channel->Resize(150, 80);
  EXPECT_EQ(channel->GetRect(), Rect(-100, 80, 50, 0));
  for (CKelFont* font : {&channel->GetValueFont(), &channel->GetUnitFont(), &channel->GetNameFont(),
                         &channel->GetTimeFont()}) {
    EXPECT_GT(font->GetLogFont().height, 0);
    EXPECT_EQ(font->GetLogFont().weight, 400);
    EXPECT_EQ(font->GetLogFont().pitchAndFamily, 0x20);
  }
  EXPECT_EQ(channel->GetValueFont().GetLogFont().faceName, QStringLiteral("Tahoma"));
  EXPECT_EQ(channel->GetUnitFont().GetLogFont().faceName, QStringLiteral("微软雅黑"));

  // The kept height is the first whose sample overflows one of the nine-tenths bounds.
  DLogFont kept = channel->GetTimeFont().GetLogFont();
  const QFontMetrics at(MakeTileFont(kept));
  EXPECT_TRUE(at.horizontalAdvance(QStringLiteral("00:00:00")) > 9 * 100 / 10 || at.height() > 9 * 20 / 10);
  DLogFont below = kept;
  below.height -= 1;
  const QFontMetrics before(MakeTileFont(below));
  EXPECT_FALSE(before.horizontalAdvance(QStringLiteral("00:00:00")) > 9 * 100 / 10 || before.height() > 9 * 20 / 10);
}

TEST_F(TileTest, FittingStopsForTinyTilesEmptySamplesAndHugeBounds) {
  channel->Resize(4, 4);  // the platform's default font already overflows
  for (CKelFont* font : {&channel->GetValueFont(), &channel->GetUnitFont(), &channel->GetNameFont(),
                         &channel->GetTimeFont()}) {
    EXPECT_EQ(font->GetLogFont().height, 0);
  }
  CKelFont font;
  FitFont(font, QString(), QStringLiteral("Tahoma"), 100, 40);
  EXPECT_GT(font.GetLogFont().height, 0);
  EXPECT_LT(font.GetLogFont().height, 60);
  FitFont(font, QStringLiteral("x"), QStringLiteral("Tahoma"), 1 << 30, 1 << 30);
  EXPECT_EQ(font.GetLogFont().height, kMaxFitHeight);
  FitFont(font, QStringLiteral("x"), QStringLiteral("Tahoma"), -5, -5);
  EXPECT_EQ(font.GetLogFont().height, 0);
}

TEST(TileFonts, StoredFacesMapToThePinnedFonts) {
  EXPECT_EQ(MapFontFace(QStringLiteral("Tahoma")), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(MapFontFace(QStringLiteral("微软雅黑")), QStringLiteral("WenQuanYi Zen Hei"));
  EXPECT_EQ(MapFontFace(QStringLiteral("No Such Face 123")), QStringLiteral("DejaVu Sans"));
  EXPECT_TRUE(QFontDatabase::hasFamily(QStringLiteral("WenQuanYi Zen Hei")));
  // A Latin face falls back to the CJK family for Chinese text.
  DLogFont logFont;
  logFont.height = 20;
  logFont.faceName = QStringLiteral("Tahoma");
  EXPECT_TRUE(MakeTileFont(logFont).families().contains(QStringLiteral("WenQuanYi Zen Hei")));
  // A positive height is the character cell.
  EXPECT_NEAR(QFontMetrics(MakeTileFont(logFont)).height(), 20, 1);
}

TEST(TileFonts, AHugeStoredHeightGivesAFontOfAtMostTheLargestPixelSize) {
  // Found by fuzzing a layout file: a stored height near the int limit made Qt's glyph cache ask
  // for a 4 GB picture when the tile drew its name.
  for (const int32_t height : {INT32_MAX, INT32_MIN, 1 << 20, -(1 << 20), 40000}) {
    DLogFont logFont;
    logFont.height = height;
    logFont.faceName = QStringLiteral("Tahoma");
    const QFont font = MakeTileFont(logFont);
    EXPECT_GE(font.pixelSize(), 1) << height;
    EXPECT_LE(font.pixelSize(), kMaxTileFontPixels) << height;
  }
  DLogFont usual;
  usual.height = -24;
  EXPECT_EQ(MakeTileFont(usual).pixelSize(), 24);
}

}  // namespace
