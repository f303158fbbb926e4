#pragma once
// The coordinates of a layout page. One logical unit is one pixel, the logical origin lies at the
// centre of the page, x grows to the right and y upwards. A client pixel (cx, cy) of the view,
// scrolled by (sx, sy), is page pixel (cx + sx, cy + sy) and logical point
// (cx + sx - width/2, height/2 - cy - sy) (integer halves).

#include "platform/rect.h"

#include <QRect>
#include <QTransform>

struct DPageMapping {
  int pageWidth = 0;
  int pageHeight = 0;
  int scrollX = 0;
  int scrollY = 0;

  // Client position of the logical origin.
  int OriginX() const { return pageWidth / 2 - scrollX; }
  int OriginY() const { return pageHeight / 2 - scrollY; }

  platform::Point ClientToDoc(platform::Point client) const { return {client.x - OriginX(), OriginY() - client.y}; }
  platform::Point DocToClient(platform::Point doc) const { return {doc.x + OriginX(), OriginY() - doc.y}; }
  // Corner by corner: a client rectangle with top < bottom gives a logical one with top > bottom.
  platform::Rect ClientToDoc(const platform::Rect& client) const;
  // Corner by corner, then normalised (left <= right, top <= bottom).
  platform::Rect DocToClient(const platform::Rect& doc) const;
  // The page's top-left corner in client pixels.
  int PageLeft() const { return -scrollX; }
  int PageTop() const { return -scrollY; }

  // Logical units to client pixels, for a painter on the view.
  QTransform ToClient() const { return QTransform(1, 0, 0, -1, OriginX(), OriginY()); }
};

inline QRect ToQRect(const platform::Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
inline platform::Rect FromQRect(const QRect& r) {
  return platform::Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}
