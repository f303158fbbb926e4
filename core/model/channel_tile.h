#pragma once
// Drawing of channel tiles: the stored font descriptions turned into installed fonts, and the
// fitting of a tile's four fonts to its size. CChannel::Draw itself lives in channel_tile.cpp.
//
// Font heights are those of the stored descriptions: a positive height is the character cell
// (ascent plus descent) in pixels, a negative one the character height without the leading,
// 0 the platform's default size. Fonts need a GUI application (QGuiApplication).

#include "core/model/gdi_objects.h"

#include <QFont>
#include <QString>

class CChannel;

// The installed family used for a stored face name ("Tahoma", "微软雅黑", ...). Faces the machine
// has are kept; the usual Windows faces map to DejaVu Sans and WenQuanYi Zen Hei.
QString MapFontFace(const QString& storedFace);

// The largest pixel size a tile's font is given, whatever the stored height asks.
constexpr int kMaxTileFontPixels = 2048;
// The font for a stored description, with a CJK family behind the mapped one so that Chinese
// texts always have glyphs. Cached: the same description gives the same font at once.
QFont MakeTileFont(const DLogFont& font);

// Tries heights 0, 1, 2, ... and keeps the first font whose extent of `sample` is wider than
// 9/10 of `boundWidth` or higher than 9/10 of `boundHeight`. The font keeps weight 400, pitch and
// family 0x20 and the given face. Bounded: a sample that never overflows stops at kMaxFitHeight.
inline constexpr int kMaxFitHeight = 1024;
void FitFont(CKelFont& font, const QString& sample, const QString& face, int boundWidth, int boundHeight);

// The four fonts of a tile of the given size: value, unit, name and time.
void FitTileFonts(CChannel& channel, int width, int height);

// Makes CChannel::Resize fit the fonts (CChannel::SetFontFitter). Without a GUI application the
// fitter leaves the fonts as they are. Safe to call more than once.
void InstallTileFontFitter();
