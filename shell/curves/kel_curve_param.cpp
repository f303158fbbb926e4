/*
 * Fills a chart's parameter object from built-in defaults, overlays what a profile section holds
 * and writes it back. Colours and counts travel as integers, bounds as text that goes through
 * ProfileTextToDouble. The grid colours exist twice: the profile holds the pens, while the
 * settings block carries copies for the dialog, so an edited block must pass through
 * ApplyCurveSettings before a save can store its grid colours.
 */
#include "shell/curves/kel_curve_param.h"

#include "core/korb/helpers.h"
#include "platform/profile.h"

#include <charconv>
#include <ctime>

// A virtual call in a constructor runs this class's version, even while a derived object is being
// built.
CKelCurveParam::CKelCurveParam() { SetDefaults(); }

void CKelCurveParam::SetDefaults() {
  tickFont = {QStringLiteral("Tahoma"), 9};
  labelFont = {QStringLiteral("Tahoma"), 13};
  titleFont = {QStringLiteral("黑体"), 23};
  readoutFont = {QStringLiteral("Tahoma"), 18};
  smallGridPen = 0xE6E6E6;
  bigGridPen = 0xE6E6E6;
  cursorPen = 0x0000C8;
  // Equal ends make an empty window until a drawing sets a real one.
  start = end = GetNow();
  span = kDefaultSpan;
  settings = CurveSettings{};
}

// The base constructor has already set the defaults, so fields that have no key in the section,
// such as the fonts, keep them.
CKelCurveParamExt::CKelCurveParamExt(const QString& section) : m_section(section) { Load(); }

// std::from_chars takes neither leading blanks nor a plus sign, hence the trim and the skip. "
// +80.5x" gives 80.5; an empty text, "abc" or a number too large for a double gives 0.
double ProfileTextToDouble(const QString& text) {
  const QByteArray bytes = text.trimmed().toLatin1();
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (first != last && *first == '+') ++first;
  double value = 0;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  return result.ec == std::errc() ? value : 0.0;
}

void CKelCurveParamExt::LoadFromSection(const QString& section) {
  platform::Profile& profile = platform::Profile::App();
  const auto integer = [&](const char* key, int fallback) {
    return profile.GetInt(section, QString::fromLatin1(key), fallback);
  };
  const auto number = [&](const char* key, const char* fallback) {
    return static_cast<float>(
        ProfileTextToDouble(profile.GetString(section, QString::fromLatin1(key), QString::fromLatin1(fallback))));
  };
  // A missing key takes the fallback written here, not the initialiser in CurveSettings:
  // IsLongTime becomes 1, not 0. 15132390 is 0xE6E6E6, the default pen colour. Only the pens are
  // loaded; the grid colours inside the settings stay as they were.
  bigGridPen = static_cast<COLORREF>(integer("BigAxis", 15132390));
  smallGridPen = static_cast<COLORREF>(integer("SmallAxis", 15132390));
  CurveSettings& s = settings;
  s.XBigAxisNum = integer("XBigAxisNum", 5);
  s.YBigAxisNum = integer("YBigAxisNum", 5);
  s.XSmallAxisNum = integer("XSmallAxisNum", 0);
  s.YSmallAxisNum = integer("YSmallAxisNum", 0);
  s.colorScale = static_cast<COLORREF>(integer("colorScale", 2105376));
  s.colorBk = static_cast<COLORREF>(integer("colorBk", 16448250));
  s.UpRange = number("UpRange", "100");
  s.DownRange = number("DownRange", "0");
  s.IsLongTime = integer("IsLongTime", 1);
  s.ShowUpperWarnLine = integer("ShowUpperWarnLine", 0);
  s.UpperWarnLine = number("UpperWarnLine", "80");
  s.ColorUpperWarnLine = static_cast<COLORREF>(integer("ColorUpperWarnLine", 255));
  s.ShowLowerWarnLine = integer("ShowLowerWarnLine", 0);
  s.LowerWarnLine = number("LowerWarnLine", "20");
  s.ColorLowerWarnLine = static_cast<COLORREF>(integer("ColorLowerWarnLine", 255));
  s.WarnLineBaseOnChannel = integer("WarnLineBaseOnChannel", 0);
  span = kDefaultSpan;
}

void CKelCurveParamExt::SaveToSection(const QString& section) {
  platform::Profile& profile = platform::Profile::App();
  // The int64_t parameter takes both unsigned colours and the span; the profile receives an int,
  // so values must fit one.
  const auto integer = [&](const char* key, int64_t value) {
    profile.WriteInt(section, QString::fromLatin1(key), static_cast<int>(value));
  };
  const auto number = [&](const char* key, float value) {
    profile.WriteString(section, QString::fromLatin1(key), FormatFloat(value, 2));
  };
  const CurveSettings& s = settings;
  integer("BigAxis", bigGridPen);
  integer("SmallAxis", smallGridPen);
  integer("XSmallAxisNum", s.XSmallAxisNum);
  integer("YSmallAxisNum", s.YSmallAxisNum);
  integer("XBigAxisNum", s.XBigAxisNum);
  integer("YBigAxisNum", s.YBigAxisNum);
  integer("colorScale", s.colorScale);
  integer("colorBk", s.colorBk);
  number("UpRange", s.UpRange);
  number("DownRange", s.DownRange);
  integer("IsLongTime", s.IsLongTime);
  integer("tmSpan", span);
  integer("ShowUpperWarnLine", s.ShowUpperWarnLine);
  number("UpperWarnLine", s.UpperWarnLine);
  integer("ColorUpperWarnLine", s.ColorUpperWarnLine);
  integer("ShowLowerWarnLine", s.ShowLowerWarnLine);
  number("LowerWarnLine", s.LowerWarnLine);
  integer("ColorLowerWarnLine", s.ColorLowerWarnLine);
  integer("WarnLineBaseOnChannel", s.WarnLineBaseOnChannel);
}

void ApplyCurveSettings(const CurveSettings& settings, CKelCurveParam& param) {
  param.settings = settings;
  // SaveToSection writes the pens, not the block's grid colours, so without these two assignments
  // an edited grid colour would be neither drawn nor stored.
  param.bigGridPen = settings.colorBigGrid;
  param.smallGridPen = settings.colorSmallGrid;
}
