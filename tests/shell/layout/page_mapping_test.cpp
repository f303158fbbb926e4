// The coordinates of a layout page: origin at the page centre, y upwards, one unit per pixel,
// shifted by the scroll position.

#include "shell/layout/page_mapping.h"

#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

namespace {

TEST(PageMapping, ConvertsBetweenClientPixelsAndLogicalUnits) {
  struct Case {
    int width, height, scrollX, scrollY;
    Point client, doc;
  };
  const Case cases[] = {
      {1000, 800, 0, 0, {0, 0}, {-500, 400}},      // page top-left
      {1000, 800, 0, 0, {500, 400}, {0, 0}},       // page centre
      {1000, 800, 0, 0, {1000, 800}, {500, -400}}, // page bottom-right
      {1000, 800, 30, 20, {0, 0}, {-470, 380}},    // scrolled
      {1000, 800, 30, 20, {470, 380}, {0, 0}},
      {1001, 801, 0, 0, {500, 400}, {0, 0}},       // odd sizes: integer halves
      {1920, 2160, 100, 1000, {10, 10}, {-850, 70}},
  };
  for (const Case& c : cases) {
    const DPageMapping m{c.width, c.height, c.scrollX, c.scrollY};
    EXPECT_EQ(m.ClientToDoc(c.client), c.doc) << c.client.x << "," << c.client.y;
    EXPECT_EQ(m.DocToClient(c.doc), c.client);
    const QPoint viaTransform = m.ToClient().map(QPoint(c.doc.x, c.doc.y));
    EXPECT_EQ(viaTransform, QPoint(c.client.x, c.client.y));
  }
}

TEST(PageMapping, RectanglesKeepTheirCornersOneWayAndAreNormalisedTheOther) {
  const DPageMapping m{1000, 800, 0, 0};
  // A client rectangle (top < bottom) gives a logical one with top > bottom.
  EXPECT_EQ(m.ClientToDoc(Rect(500, 400, 650, 480)), Rect(0, 0, 150, -80));
  // A tile (top above bottom) comes back to client pixels with top < bottom.
  EXPECT_EQ(m.DocToClient(Rect(0, 0, 150, -80)), Rect(500, 400, 650, 480));
  EXPECT_EQ(m.DocToClient(Rect(150, -80, 0, 0)), Rect(500, 400, 650, 480));
  EXPECT_EQ(m.PageLeft(), 0);
  const DPageMapping scrolled{1000, 800, 40, 70};
  EXPECT_EQ(scrolled.PageLeft(), -40);
  EXPECT_EQ(scrolled.PageTop(), -70);
  EXPECT_EQ(ToQRect(Rect(1, 2, 11, 22)), QRect(1, 2, 10, 20));
  EXPECT_EQ(FromQRect(QRect(1, 2, 10, 20)), Rect(1, 2, 11, 22));
}

}  // namespace
