/*
 * Converts rectangles by mapping two opposite corners; y changes direction, so top and bottom swap
 * their order between client and logical space.
 */
#include "shell/layout/page_mapping.h"

using platform::Point;
using platform::Rect;

// On an unscrolled 1000 x 800 page, client (0, 0)-(100, 50) becomes logical (-500, 400)-(-400,
// 350).
Rect DPageMapping::ClientToDoc(const Rect& client) const {
  const Point a = ClientToDoc(client.TopLeft());
  const Point b = ClientToDoc(client.BottomRight());
  return Rect(a.x, a.y, b.x, b.y);
}

Rect DPageMapping::DocToClient(const Rect& doc) const {
  const Point a = DocToClient(doc.TopLeft());
  const Point b = DocToClient(doc.BottomRight());
  return Rect(a.x, a.y, b.x, b.y).Normalized();
}
