#pragma once
// The parameters of a curve chart: fonts, grid pens, divisions, value range, time format, warning
// lines and the time window of the last drawing. CKelCurveParamExt keeps the user's settings in a
// section of the application profile ("CurveParam" for the live curve, "CurveParamHistory" for
// the history curve).
//
// Threads: the chart's drawing thread reads the fields and writes the window; the parameter dialog
// changes the settings on the interface thread under the curve window's lock.

#include "core/curves/curve_draw.h"

#include <QFont>
#include <QString>

#include <cstdint>

using COLORREF = uint32_t;  // 0x00BBGGRR

// The settings the user edits, in their stored order.
struct CurveSettings {
  COLORREF colorScale = 0x202020;       // text and axis lines
  COLORREF colorBk = 0xFAFAFA;          // background
  COLORREF colorBigGrid = 0xE6E6E6;     // filled from the pens for the dialog
  COLORREF colorSmallGrid = 0xE6E6E6;
  int YBigAxisNum = 5;
  int XBigAxisNum = 5;
  int YSmallAxisNum = 1;  // per big division
  int XSmallAxisNum = 1;
  float UpRange = 100.0f;
  float DownRange = 0.0f;
  int IsLongTime = 0;  // 1: a date line under every time label
  int ShowUpperWarnLine = 0;
  float UpperWarnLine = 80.0f;
  COLORREF ColorUpperWarnLine = 250;
  int ShowLowerWarnLine = 0;
  float LowerWarnLine = 20.0f;
  COLORREF ColorLowerWarnLine = 250;
  int WarnLineBaseOnChannel = 1;
  friend bool operator==(const CurveSettings&, const CurveSettings&) = default;
};

// A font as the chart stores it: a face name and a cell height in pixels.
struct DCurveFont {
  QString face;
  int height = 0;
  QFont Get() const { return MakeCurveFont(face, height); }
};

class CKelCurveParam {
 public:
  static constexpr int64_t kDefaultSpan = 1800;

  CKelCurveParam();
  virtual ~CKelCurveParam() = default;

  virtual void Reload() {}
  // The built-in defaults for every field.
  virtual void SetDefaults();
  virtual void Save() {}
  virtual void Load() {}

  DCurveFont tickFont;     // "Tahoma" 9: the small ticks beside the labels
  DCurveFont labelFont;    // "Tahoma" 13: time and value labels
  DCurveFont titleFont;    // "黑体" 23: the title
  DCurveFont readoutFont;  // "Tahoma" 18: the time of the cursor readout
  COLORREF smallGridPen = 0xE6E6E6;
  COLORREF bigGridPen = 0xE6E6E6;
  COLORREF cursorPen = 0x0000C8;  // RGB(200,0,0)
  int64_t start = 0;              // the window of the last drawing, seconds since 1970
  int64_t end = 0;
  int64_t span = kDefaultSpan;  // the window's length when it is made from "now"
  CurveSettings settings;
};

class CKelCurveParamExt : public CKelCurveParam {
 public:
  // Loads the section at once.
  explicit CKelCurveParamExt(const QString& section);

  void Reload() override { Load(); }
  void Save() override { SaveToSection(m_section); }
  void Load() override { LoadFromSection(m_section); }
  virtual void SaveToSection(const QString& section);
  // Missing keys give their defaults; a bound that is not a number gives 0; the span is always
  // 1800 s afterwards.
  virtual void LoadFromSection(const QString& section);

  const QString& GetSection() const { return m_section; }

 private:
  QString m_section;
};

// Copies the block into the parameter object and makes the grid pens of its grid colours.
void ApplyCurveSettings(const CurveSettings& settings, CKelCurveParam& param);

// The profile's text-to-number conversion of the bounds: the longest leading decimal number,
// always with a point whatever the locale; 0 when the text does not start with one.
double ProfileTextToDouble(const QString& text);
