#pragma once
// Rectangles and points of the model with the semantics of the Win32 RECT: left, top, right,
// bottom, where right and bottom lie just outside. The layout's y axis grows upwards, so a stored
// tile normally has top > bottom; operations that need an ordered rectangle normalise first.

#include <cstdint>

namespace platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr Rect() = default;
  constexpr Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  Point TopLeft() const { return {left, top}; }
  Point BottomRight() const { return {right, bottom}; }
  Point CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }

  // Swaps left/right and top/bottom where needed so that left <= right and top <= bottom.
  void NormalizeRect();
  Rect Normalized() const;
  // Empty: no area (width or height <= 0), as IsRectEmpty.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // Left and top edges inside, right and bottom edges outside; the rectangle is taken as it is.
  bool PtInRect(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int32_t dx, int32_t dy);
  void InflateRect(int32_t dx, int32_t dy);
  // Intersection of two ordered rectangles; an empty result is stored as all zeros and gives false.
  bool IntersectRect(const Rect& a, const Rect& b);
  // Smallest rectangle holding both ordered rectangles (an empty one is ignored); false when both
  // are empty.
  bool UnionRect(const Rect& a, const Rect& b);

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform
