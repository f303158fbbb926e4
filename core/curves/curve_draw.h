#pragma once
// What the charts hand to the curve lines for one drawing pass, and the fonts the curve drawing uses.
//
// Drawing happens with QPainter on a QImage (no widgets), on whichever thread renders the chart.

#include <QFont>
#include <QString>

#include <cstdint>

class QPainter;

// One drawing pass of a chart: the painter, the value axis, the plot rectangle (device pixels,
// y growing downwards), the time window (seconds since 1970) and the counter of series drawn.
struct CurveDrawContext {
  QPainter* painter = nullptr;
  float upper = 100.0f;
  float lower = 0.0f;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int64_t start = 0;
  int64_t end = 0;
  int* counter = nullptr;
};

// A stored face name and a character-cell height in pixels as a font: "Tahoma" and the other
// Latin Windows faces map to DejaVu Sans, "黑体" and the other Chinese faces to WenQuanYi Zen Hei,
// with the CJK family behind every font so Chinese texts always have glyphs. The pixel size is
// chosen so the font's height (ascent plus descent) is `cellHeight`. Cached and thread-safe.
QFont MakeCurveFont(const QString& face, int cellHeight);
