#pragma once
// Descriptions of the drawing objects that the layout file stores: colours (0x00BBGGRR), brushes,
// fonts and pens. They hold what is stored; drawing turns them into painter objects.

#include "platform/archive/archive.h"

#include <QString>

#include <cstdint>

using COLORREF = uint32_t;

constexpr COLORREF MakeRgb(int red, int green, int blue) {
  return static_cast<COLORREF>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// Brush styles and pen styles as the layout file stores them.
enum : uint32_t { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };
enum : uint32_t { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };

struct DLogBrush {
  uint32_t style = BS_SOLID;
  COLORREF colour = 0;
  uint32_t hatch = 0;
  friend bool operator==(const DLogBrush&, const DLogBrush&) = default;
};

// A font description. The face name keeps at most 16 UTF-16 units, as the file stores it.
struct DLogFont {
  int32_t height = 0;
  int32_t width = 0;
  int32_t escapement = 0;
  int32_t orientation = 0;
  int32_t weight = 400;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  QString faceName;
  friend bool operator==(const DLogFont&, const DLogFont&) = default;
};

// A font that may or may not be attached. Record: int32 flag (1 attached), then height, width,
// escapement, orientation, weight (int32 each), eight bytes (italic, underline, strike-out,
// character set, output precision, clip precision, quality, pitch and family), then 32 bytes: the
// first 16 UTF-16 units of the face name, zero-padded. Loading a 0 flag keeps the current font.
class CKelFont {
 public:
  static constexpr int kFaceUnits = 16;

  CKelFont() = default;
  CKelFont(const QString& face, int height);

  bool IsAttached() const { return m_attached; }
  const DLogFont& GetLogFont() const { return m_font; }
  void SetLogFont(const DLogFont& font);
  void Detach() { m_attached = false; }

  void Serialize(platform::Archive& ar);

 private:
  bool m_attached = false;
  DLogFont m_font;
};

// A pen: colour, style and width. Record: int32 flag, then colour (u32), style (u32) and the width
// as a point (x, y int32).
class CKelPen {
 public:
  CKelPen() = default;
  CKelPen(uint32_t style, int width, COLORREF colour);

  bool IsAttached() const { return m_attached; }
  uint32_t GetStyle() const { return m_style; }
  int GetWidth() const { return m_width; }
  COLORREF GetColour() const { return m_colour; }

  void Serialize(platform::Archive& ar);

 private:
  bool m_attached = false;
  uint32_t m_style = PS_SOLID;
  int32_t m_width = 0;
  COLORREF m_colour = 0;
};
