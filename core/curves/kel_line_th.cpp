/*
 * Applies shown flags and averaging settings to the series of a curve line, and paints a small
 * legend image for one stored sample. Methods that read or change series take the line's
 * re-entrant lock, so one may call another while holding it. MakeLegendBitmap picks the shown
 * series, turns the time into an index and hands both to one of two painters. The painters take no
 * lock themselves and rely on the one their caller holds.
 */
#include "core/curves/kel_line_th.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <stdexcept>
#include <string>

ORV_IMPLEMENT_SERIAL(CKelLineTH, CKelLineExt, 0)
ORV_IMPLEMENT_SERIAL(CKelLineQX2450, CKelLineTH, 0)

using Guard = std::lock_guard<std::recursive_mutex>;

bool CKelLineTH::IsAnySeriesShown() const {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) {
    if (m_series.GetAt(i)->IsShown()) return true;
  }
  return false;
}

void CKelLineTH::ShowAllSeries(int shown) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetShown(shown);
}

void CKelLineTH::ShowSeries(int first, int second) {
  Guard guard(m_lock);
  // Find answers null for a missing series, so a line with one series takes the first flag and
  // drops the second.
  if (CKelFiberLine* series = m_series.Find(0)) series->SetShown(first);
  if (CKelFiberLine* series = m_series.Find(1)) series->SetShown(second);
}

void CKelLineTH::SetAveraging(int averaging) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetAveraging(averaging);
}

void CKelLineTH::SetAverageCount(int count) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetAverageCount(count);
}

void CKelLineTH::AddPoint(int64_t time, float first, float second) {
  // AddValues refuses a sample whose value count differs from the series count, so the point is
  // stored only on a line with exactly two series.
  const float values[2] = {first, second};
  AddValues(time, values);
}

float CKelLineTH::GetHumidityValue(int index) const {
  Guard guard(m_lock);
  // The 0 returned here looks the same as a stored reading of 0.
  if (m_series.GetSize() < 2) return 0;
  return m_series.GetAt(1)->GetRawValue(index);
}

QString CKelLineTH::GetTemperatureUnit() const { return GetSeriesUnit(0); }

QString CKelLineTH::GetHumidityUnit() const { return GetSeriesUnit(1); }

QString CKelLineTH::GetSeriesUnit(int index) const {
  if (index < 0) throw std::out_of_range("curve line: negative series index " + std::to_string(index));
  Guard guard(m_lock);
  const CKelFiberLine* series = m_series.Find(index);
  return series ? series->GetUnit() : QString();
}

// ---------------------------------------------------------------------------------------------
// Legends

namespace {

// A COLORREF keeps red in its lowest byte: 0x746F6F gives red 111, green 111, blue 116.
QColor ToColour(COLORREF c) { return QColor::fromRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString ValueText(const QString& name, float value, const QString& unit) {
  // The three texts go in through one arg call, so a "%1" inside a name is not replaced again. One
  // decimal is kept: 23.46 becomes "23.5".
  return QStringLiteral("%1: %2 %3").arg(name, QString::number(static_cast<double>(value), 'f', 1), unit);
}

QImage NewLegend(int width, int height) {
  // A QImage with a zero side is null and could not be painted on, hence the minimum of 1.
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  image.fill(ToColour(CKelLineTH::kLegendBackground));
  return image;
}

}  // namespace

bool CKelLineTH::MakeLegendBitmap(QImage& bitmap, int64_t time, COLORREF& background) const {
  Guard guard(m_lock);
  // Emptied first, so both false returns below leave no old legend behind; they leave the
  // background unchanged.
  bitmap = QImage();
  const CKelFiberLine* first = m_series.Find(0);
  const CKelFiberLine* second = m_series.Find(1);
  const bool showFirst = first && first->IsShown();
  const bool showSecond = second && second->IsShown();
  if (!showFirst && !showSecond) return false;
  // The lock stays held from this lookup until the painting ends, since a trim in between would
  // shift the index. With times 10, 20 and 30, time 25 gives index 1 and time 35 gives no legend.
  const int index = FindTimeFloorInRange(time);
  if (index < 0) return false;
  if (showFirst && showSecond) {
    MakeTwoSeriesLegend(bitmap, background, index, *first, *second);
  } else {
    MakeOneSeriesLegend(bitmap, background, index, showFirst ? *first : *second);
  }
  return true;
}

void CKelLineTH::MakeOneSeriesLegend(QImage& bitmap, COLORREF& background, int index,
                                     const CKelFiberLine& series) const {
  const QString text = ValueText(m_name, series.GetValue(index), series.GetUnit());
  const QFont font = GetValueFont();
  const QFontMetrics metrics(font);
  const int cx = metrics.horizontalAdvance(text);
  const int cy = metrics.height();
  // With cy 20 and cx 100 the image is 142 by 30: the swatch covers x 10 to 29, the text starts at
  // 32 and 10 pixels stay free on its right.
  bitmap = NewLegend(cx + cy + 22, cy + 10);
  background = kLegendBackground;
  QPainter painter(&bitmap);
  painter.fillRect(QRect(QPoint(10, 5), QPoint(cy + 9, cy + 4)), ToColour(series.GetColor()));
  painter.setFont(font);
  painter.setPen(Qt::white);
  // drawText takes the baseline, so the ascent is added to the top margin of 5.
  painter.drawText(QPoint(cy + 12, 5 + metrics.ascent()), text);
}

void CKelLineTH::MakeTwoSeriesLegend(QImage& bitmap, COLORREF& background, int index, const CKelFiberLine& first,
                                     const CKelFiberLine& second) const {
  const QString text1 = ValueText(first.GetName(), first.GetValue(index), first.GetUnit());
  const QString text2 = ValueText(second.GetName(), second.GetValue(index), second.GetUnit());
  const QString prefix = m_name + QStringLiteral(" - ");
  const QFont font = GetValueFont();
  const QFontMetrics metrics(font);
  const int w = metrics.horizontalAdvance(prefix);
  // Both value texts start after the prefix, so the wider one sets the width.
  const int cx = w + std::max(metrics.horizontalAdvance(text1), metrics.horizontalAdvance(text2));
  const int cy = metrics.height();
  bitmap = NewLegend(cx + cy + 22, 2 * (cy + 10));
  background = kLegendBackground;
  QPainter painter(&bitmap);
  // The two colours share one swatch: with cy 20 the first fills rows 5 to 14 and the second rows
  // 15 to 24.
  painter.fillRect(QRect(QPoint(10, 5), QPoint(cy + 9, cy / 2 + 4)), ToColour(first.GetColor()));
  painter.fillRect(QRect(QPoint(10, cy / 2 + 5), QPoint(cy + 9, cy + 4)), ToColour(second.GetColor()));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QPoint(cy + 12, 5 + metrics.ascent()), prefix);
  painter.drawText(QPoint(cy + 12 + w, 5 + metrics.ascent()), text1);
  painter.drawText(QPoint(cy + 12 + w, cy + 10 + metrics.ascent()), text2);
}
