#pragma once
// The screen size that layout pages use: a new page is as wide as the screen and twice as high,
// and a page read from its file is never smaller than the screen. Tests set the size.

#include <QSize>

// The primary screen's size in pixels, or the size set by SetLayoutScreenSize. Without a screen
// (no GUI application) 1024 x 768.
QSize GetLayoutScreenSize();
// An empty size goes back to the real screen.
void SetLayoutScreenSize(const QSize& size);
