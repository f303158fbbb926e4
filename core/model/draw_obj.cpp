/*
 * Stores, selects, measures, repaints and moves a page object's rectangle. A selection change
 * posts repaint messages to the document's view windows, while a move invalidates the old and new
 * rectangles directly in the view it is dragged in. MoveTo leaves snapping, edge limits and
 * scrolling to AdjustRect, which works in client coordinates and converts back at the end.
 */
#include "core/model/draw_obj.h"

#include "platform/messages.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

ORV_IMPLEMENT_SERIAL(CDrawObj, platform::Object, 0)

using platform::Rect;

void CDrawObj::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_rect.left << m_rect.top << m_rect.right << m_rect.bottom << m_selected;
    return;
  }
  Rect rect;
  int32_t selected;
  ar >> rect.left >> rect.top >> rect.right >> rect.bottom >> selected;
  for (int32_t* v : {&rect.left, &rect.top, &rect.right, &rect.bottom}) *v = std::clamp(*v, -kMaxCoordinate, kMaxCoordinate);
  m_rect = rect;
  m_selected = selected;
  m_document = static_cast<IDrawDocument*>(ar.GetDocument());
}

int CDrawObj::Select(int flag) {
  m_selected = flag;
  return Invalidate();
}

namespace {

// |b - a| taken in 64 bits, at most INT_MAX.
int Distance(int32_t a, int32_t b) {
  // In 32 bits the difference of two far-apart edges, such as -2000000000 and 2000000000, would
  // overflow.
  const int64_t d = std::abs(static_cast<int64_t>(b) - a);
  return static_cast<int>(std::min<int64_t>(d, std::numeric_limits<int>::max()));
}

}  // namespace

int CDrawObj::GetWidth() const { return Distance(m_rect.left, m_rect.right); }

int CDrawObj::GetHeight() const { return Distance(m_rect.top, m_rect.bottom); }

// Normalising is needed because a tile's top is normally greater than its bottom, and a plain
// point test would then reject points inside it.
int CDrawObj::HitTest(platform::Point point) const { return m_rect.Normalized().PtInRect(point) ? 1 : 0; }

int CDrawObj::Intersects(const Rect& rect) const {
  Rect out;
  return out.IntersectRect(m_rect.Normalized(), rect.Normalized()) ? 1 : 0;
}

int CDrawObj::Invalidate() { return InvalidateViews(); }

int CDrawObj::InvalidateViews() {
  if (!m_document) return 0;
  int result = 0;
  const Rect rect = m_rect;
  for (QObject* window : m_document->GetViewWindows()) {
    result = platform::PostMessage(window, platform::WM_INVALIDATE_OBJECT, 0, 0, rect) ? 1 : 0;
  }
  return result;
}

// Turns `r` into the place the object may take and returns 1, or returns 0 when nothing changes;
// after 0 `r` may be left in client coordinates, so use it only after 1.
int CDrawObj::AdjustRect(Rect& r, IDrawView* view) {
  if (!view) return 0;
  const Rect client = view->GetClientRect();
  r = view->DocToClient(r);
  const Rect current = view->DocToClient(m_rect);

  IDrawDocument* document = view->GetDocument();
  if (document && document->IsGridOn()) {
    // Scroll position 23 and left 14 give 3 + 4 = 7, so the rectangle shifts by 3 to 17, and 23 +
    // 17 = 40 lies on the grid.
    const int sx = view->GetScrollPos(true) % kGrid + std::abs(r.left) % kGrid;
    if (sx < 5) r.OffsetRect(-sx, 0); else r.OffsetRect(kGrid - sx, 0);
    const int sy = view->GetScrollPos(false) % kGrid + std::abs(r.top) % kGrid;
    if (sy < 5) r.OffsetRect(0, -sy); else r.OffsetRect(0, kGrid - sy);
  }
  if (r == current) return 0;

  bool scrolled = false;
  // Past an edge, the view scrolls one step if it can and the rectangle is shifted back flush with
  // that edge, keeping its size.
  if (r.left < current.left && r.left < client.left) {
    const int pos = view->GetScrollPos(true);
    if (pos > 0) {
      view->SetScrollPos(true, pos - kScrollStep);
      scrolled = true;
    }
    r.OffsetRect(client.left - r.left, 0);
  } else if (r.right > client.right) {
    const int pos = view->GetScrollPos(true);
    if (pos < view->GetScrollLimit(true)) {
      view->SetScrollPos(true, pos + kScrollStep);
      scrolled = true;
    }
    r.OffsetRect(client.right - r.right, 0);
  }
  if (r.top < current.top && r.top < client.top) {
    const int pos = view->GetScrollPos(false);
    if (pos > 0) {
      view->SetScrollPos(false, pos - kScrollStep);
      scrolled = true;
    }
    r.OffsetRect(0, client.top - r.top);
  } else if (r.bottom > client.bottom) {
    const int pos = view->GetScrollPos(false);
    if (pos < view->GetScrollLimit(false)) {
      view->SetScrollPos(false, pos + kScrollStep);
      scrolled = true;
    }
    r.OffsetRect(0, client.bottom - r.bottom);
  }

  r = view->ClientToDoc(r);
  if (scrolled) view->InvalidateClientArea();
  return 1;
}

int CDrawObj::MoveTo(const Rect& rect, IDrawView* view) {
  if (rect == m_rect) return 0;
  Rect r = rect;
  // AdjustRect returns 0 for a null view, so `view` is not null below this line.
  if (!AdjustRect(r, view) || r == m_rect) return 0;
  view->InvalidateObj(m_rect);
  m_rect = r;
  view->InvalidateObj(m_rect);
  if (IDrawDocument* document = view->GetDocument()) document->SetModifiedFlag(true);
  return 1;
}
