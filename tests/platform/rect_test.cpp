/*
 * Checks the rectangle's arithmetic: sizes are signed differences, right and bottom edges lie
 * outside, and set operations overwrite the object they are called on.
 */
#include "platform/rect.h"

#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

TEST(Rect, NormaliseAndSize) {
  Rect r(10, 80, 160, 0);  // a layout tile: top above bottom
  EXPECT_EQ(r.Width(), 150);
  // Bottom minus top is 0 - 80 = -80, and a negative side counts as empty until the rectangle is
  // normalised.
  EXPECT_EQ(r.Height(), -80);
  EXPECT_TRUE(r.IsRectEmpty());
  r.NormalizeRect();
  EXPECT_EQ(r, Rect(10, 0, 160, 80));
  EXPECT_FALSE(r.IsRectEmpty());
  EXPECT_EQ(Rect(5, 5, -5, -5).Normalized(), Rect(-5, -5, 5, 5));
}

TEST(Rect, PointInRectIncludesLeftTopOnly) {
  const Rect r(0, 0, 10, 20);
  EXPECT_TRUE(r.PtInRect(Point{0, 0}));
  EXPECT_TRUE(r.PtInRect(Point{9, 19}));
  EXPECT_FALSE(r.PtInRect(Point{10, 5}));
  EXPECT_FALSE(r.PtInRect(Point{5, 20}));
  EXPECT_FALSE(r.PtInRect(Point{-1, 5}));
  // Taken as it is: an unnormalised rectangle contains nothing.
  EXPECT_FALSE(Rect(0, 20, 10, 0).PtInRect(Point{5, 5}));
}

TEST(Rect, IntersectUnionOffsetInflate) {
  Rect r;
  EXPECT_TRUE(r.IntersectRect(Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)));
  EXPECT_EQ(r, Rect(5, 5, 10, 10));
  EXPECT_FALSE(r.IntersectRect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));  // edges only touch
  // A failed intersection clears the earlier result instead of leaving (5, 5, 10, 10) behind.
  EXPECT_EQ(r, Rect());
  EXPECT_TRUE(r.UnionRect(Rect(0, 0, 10, 10), Rect(5, -5, 20, 8)));
  EXPECT_EQ(r, Rect(0, -5, 20, 10));
  // An empty operand adds nothing, so the union is just the other rectangle.
  EXPECT_TRUE(r.UnionRect(Rect(), Rect(1, 1, 2, 2)));
  EXPECT_EQ(r, Rect(1, 1, 2, 2));
  r.OffsetRect(3, -1);
  EXPECT_EQ(r, Rect(4, 0, 5, 1));
  r.InflateRect(1, 2);
  // Left and top move out by 1 and 2, to 3 and -2; right and bottom likewise, to 6 and 3.
  EXPECT_EQ(r, Rect(3, -2, 6, 3));
}
