#pragma once
// The selection tool, the layout pages' only drawing tool (shape 0): a click selects a tile (Ctrl
// adds or removes it), a press on empty page space draws a rubber band that selects the tiles it
// touches, a press on a tile drags the selected tiles (for administrators only), and a
// double-click opens a tile's property dialog.
//
// The rubber band is overlay state: the view paints it after the page while its mouse button is
// down, so repaints never leave a stale band behind.

#include "shell/layout/draw_tool.h"

#include <QRect>

class CSelectTool : public CDrawTool {
 public:
  enum Mode { kNone = 0, kBand = 1, kMove = 2 };

  CSelectTool() : CDrawTool(0) {}

  // Registers the program-wide selection tool once (the layout views do it as they are made).
  static void Install();

  void OnLButtonDown(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) override;
  void OnLButtonDblClk(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) override;
  void OnLButtonUp(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) override;
  void OnMouseMove(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) override;
  // The band from the press point to the last point while the view's mouse button is down.
  void DrawOverlay(QPainter& painter, CDrawView* view) override;

  static Mode GetMode() { return s_mode; }
  // The normalised band from the press point to the last point, in client pixels.
  static QRect GetBand();

 private:
  static Mode s_mode;
};
