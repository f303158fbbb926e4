/*
 * Turns mouse events on a layout view into selecting, banding and dragging of tiles. The press
 * picks s_mode, and the moves, the release and the overlay act by it; the mode is shared by the
 * whole program, not kept per view. The base class keeps the press and last points, so a handler's
 * base call decides whether GetBand returns the old band or the new one.
 */
#include "shell/layout/select_tool.h"

#include "core/model/device_list.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"

#include <QPainter>

#include <algorithm>

using platform::Point;
using platform::Rect;

CSelectTool::Mode CSelectTool::s_mode = CSelectTool::kNone;

namespace {

std::vector<CDevice*> PageDevices(CDrawView* view) {
  std::vector<CDevice*> devices;
  if (view && view->GetDrawDoc()) view->GetDrawDoc()->GetDeviceList().GetDevices(devices);
  return devices;
}

Point ToPoint(const QPoint& p) { return Point{p.x(), p.y()}; }

// The band's pixels as the view must repaint them (the outline is drawn on the rectangle's edges).
void RepaintBand(CDrawView* view, const QRect& band) { view->viewport()->update(band.adjusted(-2, -2, 2, 2)); }

}  // namespace

void CSelectTool::Install() {
  static CSelectTool tool;
  Register(&tool);
}

// Both corners are inclusive: a press at (10, 10) and a last point of (30, 20) give a QRect 21
// wide and 11 high whose right() is 30.
QRect CSelectTool::GetBand() {
  const QPoint a = GetDownPoint();
  const QPoint b = GetLastPoint();
  return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

void CSelectTool::OnLButtonDown(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) {
  if (!view || !view->GetDrawDoc()) return;
  const Point logical = view->ClientToDoc(ToPoint(point));
  const bool ctrl = flags.testFlag(Qt::ControlModifier);
  s_mode = kNone;
  if (CChannel* channel = view->GetDrawDoc()->GetDeviceList().HitTestChannel(logical)) {
    s_mode = kMove;
    // A plain press on a tile that is already selected leaves the selection alone, so a group can
    // be dragged by one of its tiles. Ctrl takes the tile out, yet the mode stays kMove.
    if (!channel->IsSelected()) {
      view->SelectChannel(channel, ctrl);
    } else if (ctrl) {
      view->DeselectChannel(channel);
    }
  } else {
    if (!ctrl) view->DeselectAll();
    s_mode = kBand;
  }
  for (CDevice* device : PageDevices(view)) device->SetDragOrigin(logical.x, logical.y);
  CDrawTool::OnLButtonDown(view, flags, point);
  if (s_mode == kBand) RepaintBand(view, GetBand());
}

void CSelectTool::OnLButtonDblClk(CDrawView* view, Qt::KeyboardModifiers, const QPoint& point) {
  if (!view || !view->GetDrawDoc()) return;
  if (CChannel* channel = view->GetDrawDoc()->GetDeviceList().HitTestChannel(view->ClientToDoc(ToPoint(point)))) {
    // As the "通道属性" command; the sheet marks the page modified when it saves.
    view->ShowChannelProperties(channel);
  }
}

void CSelectTool::OnMouseMove(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) {
  if (view && view->HasCapture() && s_mode == kBand) {
    if (view->IsMouseDown()) {
      // The old band has to be read before the base call moves the last point; repainting both
      // areas erases the old outline and shows the new one.
      const QRect before = GetBand();
      CDrawTool::OnMouseMove(view, flags, point);
      RepaintBand(view, before);
      RepaintBand(view, GetBand());
      return;
    }
    CDrawTool::OnMouseMove(view, flags, point);
    return;
  }
  if (view && view->HasCapture()) {
    const Point logical = view->ClientToDoc(ToPoint(point));
    // Tiles move with the mouse for administrators only; everyone may move them with the keys.
    if (s_mode == kMove && LayoutUsers().GetCurrentUserType() == kUserAdministrator) {
      for (CDevice* device : PageDevices(view)) device->DragSelectedTo(view, logical.x, logical.y);
    }
  }
  if (GetCurrentShape() == 0) CDrawTool::OnMouseMove(view, flags, point);
}

void CSelectTool::OnLButtonUp(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) {
  if (view && view->HasCapture()) {
    if (s_mode == kBand) {
      const QRect band = GetBand();
      RepaintBand(view, band);
      view->SelectChannelsInRect(Rect(band.left(), band.top(), band.right(), band.bottom()));
    } else if (s_mode == kMove && view->GetDrawDoc()) {
      // During the drag the devices are handed only this view; the document's other views are
      // redrawn once, at the release.
      for (QObject* window : view->GetDrawDoc()->GetViewWindows()) {
        if (auto* other = qobject_cast<CDrawView*>(window); other && other != view) other->InvalidateClientArea();
      }
    }
  }
  CDrawTool::OnLButtonUp(view, flags, point);
}

void CSelectTool::DrawOverlay(QPainter& painter, CDrawView* view) {
  // s_mode is not reset at the release, so the button test is what ends the overlay.
  if (s_mode != kBand || !view || !view->IsMouseDown()) return;
  painter.save();
  // The band is in client pixels, so a page transform or clip on the painter must not apply to it.
  painter.resetTransform();
  painter.setClipping(false);
  QPen pen(Qt::black, 1, Qt::DotLine);
  pen.setCosmetic(true);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const QRect band = GetBand();
  // A one-pixel outline reaches one pixel beyond its rectangle's size, so a 21 x 11 band is drawn
  // as 20 x 10 to end on its own last pixels.
  painter.drawRect(QRect(band.topLeft(), QSize(band.width() - 1, band.height() - 1)));
  painter.restore();
}
