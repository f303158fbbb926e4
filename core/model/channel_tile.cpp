// Channel tiles: CChannel::Draw and the fitting of the tile fonts.
//
// A tile is four bands of equal height: the name, value 1, value 2 and the time of the latest
// reading. The layout page paints with y growing upwards; GDI kept glyphs upright under such a
// mapping, so Draw maps the tile's corners through the painter's transform and then paints in
// device pixels (y downwards), where a band that "starts at y0 and extends downward" is simple.

#include "core/model/channel_tile.h"

#include "core/korb/helpers.h"
#include "core/korb/lock_space.h"
#include "core/model/channel.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

// Fixed colours of the tile.
const QColor kSelectionBars = Rgb(32, 44, 57);
const QColor kNameAndTime = Rgb(200, 200, 200);
const QColor kOffline = Rgb(230, 0, 0);
const QColor kValue1 = Rgb(0, 230, 100);
const QColor kValue2 = Rgb(0, 100, 250);
const QColor kFirstLimits = Rgb(230, 230, 0);
const QColor kOuterLimits = Rgb(230, 0, 0);

const QString kCjkFamily = QStringLiteral("WenQuanYi Zen Hei");
const QString kLatinFamily = QStringLiteral("DejaVu Sans");

QColor ToQColor(COLORREF c) { return QColor::fromRgb(RedOf(c), GreenOf(c), BlueOf(c)); }

// What of a stored description decides the font.
struct FontKey {
  int32_t height;
  int32_t weight;
  uint8_t italic, underline, strikeOut;
  QString face;
  friend bool operator==(const FontKey&, const FontKey&) = default;
};

size_t qHash(const FontKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.height, k.weight, k.italic, k.underline, k.strikeOut, k.face);
}

// Caches: mapped faces, the cell-to-pixel-size ratio per family, and the fonts themselves.
struct FontCache {
  std::mutex mutex;
  QHash<QString, QString> faces;
  QHash<QString, double> cellRatios;
  QHash<FontKey, QFont> fonts;
};

FontCache& Cache() {
  static FontCache cache;
  return cache;
}

QString MapFaceLocked(FontCache& cache, const QString& storedFace) {
  auto it = cache.faces.constFind(storedFace);
  if (it != cache.faces.constEnd()) return *it;
  static const QStringList latinFaces = {
      QStringLiteral("Tahoma"),        QStringLiteral("Arial"),          QStringLiteral("Verdana"),
      QStringLiteral("Segoe UI"),      QStringLiteral("MS Sans Serif"),  QStringLiteral("Microsoft Sans Serif"),
      QStringLiteral("MS Shell Dlg"),  QStringLiteral("MS Shell Dlg 2"), QStringLiteral("System")};
  static const QStringList cjkFaces = {
      QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("宋体"),
      QStringLiteral("SimSun"),   QStringLiteral("新宋体"),          QStringLiteral("NSimSun"),
      QStringLiteral("黑体"),     QStringLiteral("SimHei"),          QStringLiteral("楷体"),
      QStringLiteral("KaiTi"),    QStringLiteral("仿宋"),            QStringLiteral("FangSong")};
  QString mapped;
  if (latinFaces.contains(storedFace, Qt::CaseInsensitive)) {
    mapped = kLatinFamily;
  } else if (cjkFaces.contains(storedFace, Qt::CaseInsensitive)) {
    mapped = kCjkFamily;
  } else if (!storedFace.isEmpty() && QFontDatabase::hasFamily(storedFace)) {
    mapped = storedFace;
  } else {
    mapped = kLatinFamily;
  }
  cache.faces.insert(storedFace, mapped);
  return mapped;
}

QFont BaseFont(const QString& family) {
  QFont font;
  if (family == kCjkFamily) {
    font.setFamilies({family});
  } else {
    font.setFamilies({family, kCjkFamily});
  }
  return font;
}

// Pixel size per unit of cell height (ascent + descent) of a family.
double CellRatioLocked(FontCache& cache, const QString& family) {
  auto it = cache.cellRatios.constFind(family);
  if (it != cache.cellRatios.constEnd()) return *it;
  QFont probe = BaseFont(family);
  probe.setPixelSize(100);
  const double cell = QFontMetricsF(probe).height();
  const double ratio = cell > 0 ? 100.0 / cell : 1.0;
  cache.cellRatios.insert(family, ratio);
  return ratio;
}

// Draws `text` with its character cell's top-left corner at (x, cellTop), in device pixels.
void DrawCellText(QPainter& painter, const QFontMetrics& metrics, int x, int cellTop, const QString& text) {
  painter.drawText(QPoint(x, cellTop + metrics.ascent()), text);
}

}  // namespace

QString MapFontFace(const QString& storedFace) {
  FontCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  return MapFaceLocked(cache, storedFace);
}

QFont MakeTileFont(const DLogFont& logFont) {
  FontCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  const FontKey key{logFont.height, logFont.weight, logFont.italic, logFont.underline, logFont.strikeOut,
                    logFont.faceName};
  auto it = cache.fonts.constFind(key);
  if (it != cache.fonts.constEnd()) return *it;

  const QString family = MapFaceLocked(cache, logFont.faceName);
  QFont font = BaseFont(family);
  // A height from a damaged file could ask for glyphs of gigabytes; no tile is near this tall.
  const auto pixels = [](double size) {
    return static_cast<int>(std::clamp(std::lround(size), 1L, long{kMaxTileFontPixels}));
  };
  if (logFont.height > 0) {
    font.setPixelSize(pixels(logFont.height * CellRatioLocked(cache, family)));
  } else if (logFont.height < 0) {
    font.setPixelSize(pixels(-static_cast<double>(logFont.height)));
  }
  const int weight = logFont.weight <= 0 ? 400 : std::clamp(static_cast<int>(logFont.weight), 1, 1000);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(logFont.italic != 0);
  font.setUnderline(logFont.underline != 0);
  font.setStrikeOut(logFont.strikeOut != 0);
  // Fits run through hundreds of heights; keep the cache from growing without bound.
  if (cache.fonts.size() > 8192) cache.fonts.clear();
  cache.fonts.insert(key, font);
  return font;
}

void FitFont(CKelFont& font, const QString& sample, const QString& face, int boundWidth, int boundHeight) {
  const int64_t limitWidth = 9LL * boundWidth / 10;
  const int64_t limitHeight = 9LL * boundHeight / 10;
  DLogFont logFont;
  logFont.weight = 400;
  logFont.pitchAndFamily = 0x20;
  logFont.faceName = face;
  for (int height = 0;; ++height) {
    logFont.height = height;
    const QFontMetrics metrics(MakeTileFont(logFont));
    if (metrics.horizontalAdvance(sample) > limitWidth || metrics.height() > limitHeight) break;
    if (height >= kMaxFitHeight) break;
  }
  font.SetLogFont(logFont);
}

void FitTileFonts(CChannel& channel, int w, int h) {
  korb::lock_space::scoped_lock guard(channel.GetLock());
  const bool both = channel.IsShowTemp() && channel.IsShowHumi();
  const QString tahoma = QStringLiteral("Tahoma");
  FitFont(channel.GetValueFont(), QStringLiteral("9999.99"), tahoma, w, both ? h / 3 : h / 2);
  FitFont(channel.GetUnitFont(), channel.GetTemperatureUnit(), QStringLiteral("微软雅黑"), 2 * w / 5, 2 * h / 5);
  FitFont(channel.GetNameFont(), channel.GetName(), tahoma, w, h / 4);
  FitFont(channel.GetTimeFont(), QStringLiteral("00:00:00"), tahoma, 2 * w / 3, h / 4);
}

void InstallTileFontFitter() {
  static std::once_flag once;
  std::call_once(once, [] {
    CChannel::SetFontFitter([](CChannel& channel, int width, int height) {
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
      FitTileFonts(channel, width, height);
    });
  });
}

void CChannel::Draw(QPainter& painter) {
  korb::lock_space::scoped_lock guard(m_lock);

  // The tile in device pixels.
  const QTransform toDevice = painter.combinedTransform();
  const QPointF a = toDevice.map(QPointF(m_rect.left, m_rect.top));
  const QPointF b = toDevice.map(QPointF(m_rect.right, m_rect.bottom));
  const int left = static_cast<int>(std::lround(std::min(a.x(), b.x())));
  const int top = static_cast<int>(std::lround(std::min(a.y(), b.y())));
  const int width = GetWidth();
  const int height = GetHeight();
  const int d = height / 4;
  const int q = height / 2;

  painter.save();
  painter.setWorldTransform(QTransform());
  painter.setViewTransformEnabled(false);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setRenderHint(QPainter::Antialiasing, false);

  // 1. Background.
  if (!m_transparent) {
    QBrush brush(ToQColor(m_fillBrush.colour));
    if (m_fillBrush.style == BS_NULL) {
      brush = Qt::NoBrush;
    } else if (m_fillBrush.style == BS_HATCHED) {
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,       Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      brush.setStyle(hatches[m_fillBrush.hatch < 6 ? m_fillBrush.hatch : 0]);
    }
    if (brush.style() != Qt::NoBrush) painter.fillRect(QRect(left, top, width, height), brush);
  }

  // 2. Selection bars in the name band and the time band.
  if (m_selected) {
    painter.fillRect(QRect(left, top + height - d, width, d), kSelectionBars);
    painter.fillRect(QRect(left, top, width, d), kSelectionBars);
  }

  // 3. Name: its first 10 characters, centred in the top band.
  {
    const QFont font = MakeTileFont(m_nameFont.GetLogFont());
    const QFontMetrics metrics(font, painter.device());
    const QString text = m_name.left(10);
    painter.setFont(font);
    painter.setPen(kNameAndTime);
    DrawCellText(painter, metrics, left + (width - metrics.horizontalAdvance(text)) / 2,
                 top + (d - metrics.height()) / 2, text);
  }

  const bool framed = !m_transparent || m_selected;

  // 4. Band borders (dotted) and the frame (solid).
  if (framed && width > 0 && height > 0) {
    QPen inner(ToQColor(m_innerPen.GetColour()), m_innerPen.GetWidth());
    inner.setCosmetic(true);
    inner.setStyle(m_innerPen.GetStyle() == PS_DOT ? Qt::DotLine : m_innerPen.GetStyle() == PS_DASH ? Qt::DashLine
                                                                                                    : Qt::SolidLine);
    painter.setPen(inner);
    painter.drawLine(left, top + d, left + width - 1, top + d);
    painter.drawLine(left, top + q + d, left + width - 1, top + q + d);
    QPen frame(ToQColor(m_framePen.GetColour()), 1);
    frame.setCosmetic(true);
    painter.setPen(frame);
    const QPoint corners[] = {{left, top},
                              {left + width - 1, top},
                              {left + width - 1, top + height - 1},
                              {left, top + height - 1},
                              {left, top}};
    painter.drawPolyline(corners, 5);
  }

  // 5 and 6. The values with their units, coloured by their limit state.
  const QFont valueFont = MakeTileFont(m_valueFont.GetLogFont());
  const QFont unitFont = MakeTileFont(m_unitFont.GetLogFont());
  const QFontMetrics valueMetrics(valueFont, painter.device());
  const QFontMetrics unitMetrics(unitFont, painter.device());
  const auto drawValue = [&](const QString& text, const QString& unit, const QColor& colour, int bandTop, int band) {
    const int w1 = valueMetrics.horizontalAdvance(text);
    const int h1 = valueMetrics.height();
    const int wu = unitMetrics.horizontalAdvance(unit);
    const int hu = unitMetrics.height();
    const int x = left + (width - w1 - wu) / 2;
    const int cellTop = bandTop + (band - h1) / 2;
    painter.setPen(colour);
    painter.setFont(valueFont);
    DrawCellText(painter, valueMetrics, x, cellTop, text);
    painter.setFont(unitFont);
    DrawCellText(painter, unitMetrics, x + w1, cellTop + (h1 - hu) / 2, unit);
  };
  // Until the channel's first reading since acquisition started its values are unknown: "--", not
  // a 0.0 that a cold room could well read.
  const QString noValue = QStringLiteral("--");
  if (m_showTemp) {
    const QColor colour = IsTempOutOfLimits() ? (IsTempOutOfOuterLimits() ? kOuterLimits : kFirstLimits) : kValue1;
    drawValue(m_hasValue ? FormatFloat(GetDisplayTemp(), m_decimals) : noValue, m_unit1, colour, top + d,
              m_showHumi ? d : q);
  }
  if (m_showHumi) {
    const QColor colour = IsHumiOutOfLimits() ? (IsHumiOutOfOuterLimits() ? kOuterLimits : kFirstLimits) : kValue2;
    drawValue(m_hasValue ? FormatFloat(GetDisplayHumi(), m_decimals) : noValue, m_unit2, colour,
              m_showTemp ? top + q : top + d, m_showTemp ? d : q);
  }

  // 7. Time of the latest reading, red while the channel is offline.
  if (framed) {
    const QFont font = MakeTileFont(m_timeFont.GetLogFont());
    const QFontMetrics metrics(font, painter.device());
    const QString text = m_readingTime != 0 ? FormatTime(m_readingTime).mid(11) : QStringLiteral("00:00:00");
    painter.setFont(font);
    painter.setPen(m_online ? kNameAndTime : kOffline);
    DrawCellText(painter, metrics, left + (width - metrics.horizontalAdvance(text)) / 2,
                 top + q + d + (d - metrics.height()) / 2, text);
  }

  // 8. The painter's font, pen and transform as they were.
  painter.restore();
}
