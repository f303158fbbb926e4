/*
 * Runs drawing objects against a small fake document and view instead of a real page, covering
 * grid snapping, stops at the view's edge, hit tests, repaint messages and dragging several
 * channels of a device. Each test moves or selects objects, then reads back their rectangles, the
 * document's modified flag and the view's scroll positions and counters. Positions are given in
 * client coordinates and turned into document rectangles by a helper that uses the view's current
 * scroll, so the scroll has to be set before a rectangle is built.
 */
#include "core/model/draw_obj.h"

#include "core/model/device.h"

#include "platform/messages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>

using platform::Point;
using platform::Rect;

namespace {

// A document and a view with the mapping of a layout page: client x = doc x + offset x,
// client y = offset y - doc y, no scroll bars unless a test sets them.
class TestDocument : public IDrawDocument {
 public:
  std::vector<QObject*> GetViewWindows() const override { return windows; }
  bool IsGridOn() const override { return grid; }
  void SetModifiedFlag(bool m) override { modified = m; }
  std::vector<QObject*> windows;
  bool grid = true;
  bool modified = false;
};

class TestView : public IDrawView {
 public:
  explicit TestView(TestDocument* d) : doc(d) {}
  IDrawDocument* GetDocument() const override { return doc; }
  Rect GetClientRect() const override { return Rect(0, 0, 400, 300); }
  // The y axis turns over: document rectangle (0, 80, 150, 0) gives client (200, 70, 350, 150)
  // with offsets 200 and 150 and no scroll.
  Rect DocToClient(const Rect& r) const override {
    return Rect(r.left + ox - scroll[0], oy - r.top - scroll[1], r.right + ox - scroll[0], oy - r.bottom - scroll[1])
        .Normalized();
  }
  // Inverse of DocToClient, left unnormalised so that the document rectangle keeps its top above
  // its bottom: client (200, 70, 350, 150) gives back (0, 80, 150, 0).
  Rect ClientToDoc(const Rect& r) const override {
    return Rect(r.left - ox + scroll[0], oy - r.top - scroll[1], r.right - ox + scroll[0], oy - r.bottom - scroll[1]);
  }
  int GetScrollPos(bool h) const override { return scroll[h ? 0 : 1]; }
  int GetScrollLimit(bool h) const override { return 100; }
  // Clamping to 0..100 agrees with GetScrollLimit and gives the edge test a scroll bar that
  // refuses to go below 0.
  void SetScrollPos(bool h, int p) override { scroll[h ? 0 : 1] = std::clamp(p, 0, 100); }
  void InvalidateObj(const Rect&) override { ++invalidated; }
  void InvalidateClientArea() override { ++wholeInvalidated; }
  TestDocument* doc;
  int ox = 200, oy = 150;
  int scroll[2] = {0, 0};
  int invalidated = 0, wholeInvalidated = 0;
};

// Doc rectangle whose client left edge is x and client top edge y, 50 x 30.
Rect At(const TestView& v, int x, int y) {
  // Undoes the mapping with the scroll of this moment. For x 23, y 50 and no scroll the result is
  // (-177, 100, -127, 70); after a scroll change the same arguments give another rectangle.
  return Rect(x - v.ox + v.scroll[0], v.oy - y - v.scroll[1], x - v.ox + v.scroll[0] + 50, v.oy - y - v.scroll[1] - 30);
}

TEST(DrawObj, GridSnapRoundsToTensWithTheScrollOffset) {
  TestDocument doc;
  TestView view(&doc);
  struct Case { int scrollX; int x; int expectedX; };
  // With scroll 7 the grid lines lie at client 3 and 13, because 3 + 7 = 10 and 13 + 7 = 20.
  // Position 8 is midway and 3 is expected, while the tie at 25 without scroll goes up to 30.
  for (const Case& c : std::vector<Case>{{0, 23, 20}, {0, 27, 30}, {0, 25, 30}, {0, 20, 20}, {7, 8, 3}}) {
    SCOPED_TRACE(c.x);
    view.scroll[0] = c.scrollX;
    CDrawObj obj(At(view, 100, 100));
    doc.modified = false;
    ASSERT_EQ(obj.MoveTo(At(view, c.x, 50), &view), 1);
    EXPECT_EQ(view.DocToClient(obj.GetRect()).left, c.expectedX);
    EXPECT_EQ(view.DocToClient(obj.GetRect()).top, 50);
    EXPECT_EQ(obj.GetWidth(), 50);
    EXPECT_TRUE(doc.modified);
  }
}

TEST(DrawObj, MovesStopAtTheEdgeAndScrollWhileTheyCan) {
  TestDocument doc;
  doc.grid = false;
  TestView view(&doc);
  CDrawObj obj(At(view, 10, 100));
  EXPECT_EQ(obj.MoveTo(obj.GetRect(), &view), 0);  // same place
  EXPECT_FALSE(doc.modified);
  EXPECT_EQ(obj.MoveTo(obj.GetRect(), nullptr), 0);

  view.scroll[0] = 5;
  // The scroll has just changed, so the rectangle is computed anew to put the object back at
  // client x 10.
  obj.SetRect(At(view, 10, 100).left, At(view, 10, 100).top, At(view, 10, 100).right, At(view, 10, 100).bottom);
  ASSERT_EQ(obj.MoveTo(At(view, -20, 100), &view), 1);
  EXPECT_EQ(view.scroll[0], 2);  // scrolled 3 to the left
  EXPECT_EQ(view.DocToClient(obj.GetRect()).left, 0);
  EXPECT_EQ(view.wholeInvalidated, 1);
  // At now works with scroll 2. Another step of 3 would lead to -1, which the view clamps to 0.
  ASSERT_EQ(obj.MoveTo(At(view, -20, 100), &view), 1);
  EXPECT_EQ(view.scroll[0], 0);  // a scroll bar stops at 0
  view.scroll[0] = 0;
  obj.SetRect(At(view, 10, 100).left, At(view, 10, 100).top, At(view, 10, 100).right, At(view, 10, 100).bottom);
  ASSERT_EQ(obj.MoveTo(At(view, -20, 100), &view), 1);
  EXPECT_EQ(view.scroll[0], 0);  // at scroll 0 the tile stops at the edge
  EXPECT_EQ(view.DocToClient(obj.GetRect()).left, 0);
}

TEST(DrawObj, HitAndIntersectionTestsNormalise) {
  CDrawObj obj(Rect(0, 80, 150, 0));  // top above bottom, as on a layout page
  EXPECT_EQ(obj.HitTest(Point{0, 0}), 1);
  // The last point inside: the tests treat x as 0 to 149 and y as 0 to 79.
  EXPECT_EQ(obj.HitTest(Point{149, 79}), 1);
  EXPECT_EQ(obj.HitTest(Point{150, 40}), 0);  // right edge outside
  EXPECT_EQ(obj.HitTest(Point{40, 80}), 0);
  EXPECT_EQ(obj.Intersects(Rect(140, 100, 200, 70)), 1);
  // The rectangles only share the edge x = 150, which does not count as overlap; the one before
  // overlaps in x 140..150 and y 70..80.
  EXPECT_EQ(obj.Intersects(Rect(150, 100, 200, 70)), 0);
  EXPECT_EQ(obj.GetWidth(), 150);
  EXPECT_EQ(obj.GetHeight(), 80);
}

TEST(DrawObj, RepaintRequestsCarryACopyOfTheRectangle) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  struct Receiver : QObject {
    bool event(QEvent* e) override {
      if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
      auto* m = static_cast<platform::MessageEvent*>(e);
      messages.push_back(m->message());
      // any_cast throws unless the payload holds a Rect by value, so a pointer to the object's own
      // rectangle would fail here.
      rects.push_back(std::any_cast<Rect>(m->payload()));
      return true;
    }
    std::vector<int> messages;
    std::vector<Rect> rects;
  } first, second;
  TestDocument doc;
  doc.windows = {&first, &second};
  auto* obj = new CDrawObj(Rect(1, 2, 3, 4));
  EXPECT_EQ(obj->InvalidateViews(), 0);  // no document yet
  obj->SetDocument(&doc);
  EXPECT_EQ(obj->Select(1), 1);
  delete obj;  // the view may handle the request after the object is gone
  // Posted events wait in the queue until this call, which therefore runs after the object has
  // been deleted.
  QCoreApplication::sendPostedEvents();
  for (const auto* r : {&first, &second}) {
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0], platform::WM_INVALIDATE_OBJECT);
    EXPECT_EQ(r->rects[0], Rect(1, 2, 3, 4));
  }
}

// Dragging several tiles: each keeps its offset from the pointer; tiles not selected stay.
TEST(DrawObj, SelectedTilesOfADeviceAreDraggedTogether) {
  TestDocument doc;
  doc.grid = false;
  TestView view(&doc);
  CDevice device(1, QStringLiteral("1"), QStringLiteral("d"), 1);
  auto* left = new CChannel(Rect(-100, 100, -50, 70), 1, QStringLiteral("l"), &device);
  auto* right = new CChannel(Rect(0, 50, 50, 20), 2, QStringLiteral("r"), &device);
  auto* still = new CChannel(Rect(-150, -50, -100, -80), 3, QStringLiteral("s"), &device);
  for (CChannel* c : {left, right, still}) {
    c->SetDocument(&doc);
    device.AddChannel(c);
  }
  left->Select(1);
  right->Select(1);
  // An offset is the tile's left and top minus the origin: -100 + 90 = -10 and 100 - 90 = 10 for
  // the first tile, 0 + 90 = 90 and 50 - 90 = -40 for the second.
  device.SetDragOrigin(-90, 90);
  EXPECT_EQ(left->GetDragOffset(), (Point{-10, 10}));
  EXPECT_EQ(right->GetDragOffset(), (Point{90, -40}));
  // New corner is pointer plus offset: (-80 - 10, 80 + 10) = (-90, 90) and (-80 + 90, 80 - 40) =
  // (10, 40). The grid is off, so nothing is rounded afterwards.
  device.DragSelectedTo(&view, -80, 80);
  EXPECT_EQ(left->GetRect(), Rect(-90, 90, -40, 60));
  EXPECT_EQ(right->GetRect(), Rect(10, 40, 60, 10));
  EXPECT_EQ(still->GetRect(), Rect(-150, -50, -100, -80));
  EXPECT_TRUE(doc.modified);
}

}  // namespace
