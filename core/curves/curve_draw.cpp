/*
 * Turns a stored face name and cell height into a QFont by mapping the face to one of two
 * families, measuring that family once and scaling it. Results stay in a process-wide cache, whose
 * mutex is held through the measuring, so a font is built once per key.
 */
#include "core/curves/curve_draw.h"

#include <QFontMetricsF>
#include <QHash>
#include <QStringList>

#include <cmath>
#include <mutex>

namespace {

const QString kCjkFamily = QStringLiteral("WenQuanYi Zen Hei");
const QString kLatinFamily = QStringLiteral("DejaVu Sans");

QString MapFace(const QString& face) {
  static const QStringList cjkFaces = {QStringLiteral("黑体"),   QStringLiteral("SimHei"), QStringLiteral("宋体"),
                                       QStringLiteral("SimSun"), QStringLiteral("微软雅黑"),
                                       QStringLiteral("Microsoft YaHei")};
  return cjkFaces.contains(face, Qt::CaseInsensitive) ? kCjkFamily : kLatinFamily;
}

struct FontCache {
  std::mutex mutex;
  QHash<QString, QFont> fonts;
};

}  // namespace

QFont MakeCurveFont(const QString& face, int cellHeight) {
  static FontCache cache;
  const QString key = face + QLatin1Char('/') + QString::number(cellHeight);
  std::lock_guard lock(cache.mutex);
  auto it = cache.fonts.constFind(key);
  if (it != cache.fonts.constEnd()) return *it;
  const QString family = MapFace(face);
  QFont font;
  if (family == kCjkFamily) {
    font.setFamilies({family});
  } else {
    font.setFamilies({family, kCjkFamily});
  }
  font.setWeight(QFont::Normal);
  // Measures at 100 pixels and scales linearly: if the font's height there is 116, a cell of 14
  // gives 14 * 100 / 116 = 12.07, so 12 pixels. Sizes below 1 are raised to 1.
  font.setPixelSize(100);
  const double cell = QFontMetricsF(font).height();
  const int height = std::max(cellHeight, 1);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(cell > 0 ? height * 100.0 / cell : height))));
  cache.fonts.insert(key, font);
  return font;
}
