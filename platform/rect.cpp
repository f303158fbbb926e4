/*
 * Changes and combines rectangles in place. The intersection and union rely on IsRectEmpty, so a
 * tile with top > bottom counts as empty unless it is normalised first.
 */
#include "platform/rect.h"

#include <algorithm>
#include <utility>

namespace platform {

void Rect::NormalizeRect() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

Rect Rect::Normalized() const {
  Rect r = *this;
  r.NormalizeRect();
  return r;
}

void Rect::OffsetRect(int32_t dx, int32_t dy) {
  left += dx;
  right += dx;
  top += dy;
  bottom += dy;
}

// Moves every side, so the width grows by twice dx: 0..10 with dx 2 becomes -2..12. Negative
// values shrink.
void Rect::InflateRect(int32_t dx, int32_t dy) {
  left -= dx;
  right += dx;
  top -= dy;
  bottom += dy;
}

bool Rect::IntersectRect(const Rect& a, const Rect& b) {
  // Built apart from *this, so a or b may be this very rectangle. Rectangles that merely touch,
  // one ending at 10 where the other starts, give width 0 and so no intersection.
  const Rect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom));
  if (a.IsRectEmpty() || b.IsRectEmpty() || r.IsRectEmpty()) {
    *this = Rect();
    return false;
  }
  *this = r;
  return true;
}

bool Rect::UnionRect(const Rect& a, const Rect& b) {
  if (a.IsRectEmpty() && b.IsRectEmpty()) {
    *this = Rect();
    return false;
  }
  if (a.IsRectEmpty()) {
    *this = b;
  } else if (b.IsRectEmpty()) {
    *this = a;
  } else {
    *this = Rect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom));
  }
  return true;
}

}  // namespace platform
