#pragma once
// The drawing tools of the layout pages: a program-wide list of tools, each with a shape number,
// and the current shape. The layout view hands every left-button press, release, double-click and
// mouse move to the tool of the current shape, and lets it draw its overlay after each paint.
// This base keeps the press point, the last point and the key state of the press.

#include <QPoint>
#include <Qt>

class CDrawView;
class QPainter;

class CDrawTool {
 public:
  explicit CDrawTool(int shape) : m_shape(shape) {}
  virtual ~CDrawTool() = default;
  CDrawTool(const CDrawTool&) = delete;
  CDrawTool& operator=(const CDrawTool&) = delete;

  // Capture for the view; press point = last point = point; remembers the key state.
  virtual void OnLButtonDown(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point);
  virtual void OnLButtonDblClk(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) {}
  // Releases the capture; a release at the press point makes the current shape 0.
  virtual void OnLButtonUp(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point);
  // Last point = point; arrow cursor.
  virtual void OnMouseMove(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point);
  virtual void EmptyHook(CDrawView* view) {}
  // The current shape becomes 0.
  virtual void OnCancel();
  virtual void DrawOverlay(QPainter& painter, CDrawView* view) {}

  int GetShape() const { return m_shape; }

  // The program-wide list (tools are not owned; a tool stays registered while it lives).
  static void Register(CDrawTool* tool);
  static void Unregister(CDrawTool* tool);
  // The first listed tool whose shape is the current shape, or null.
  static CDrawTool* FindTool();
  static int GetCurrentShape();
  static void SetCurrentShape(int shape);

  static QPoint GetDownPoint() { return s_down; }
  static QPoint GetLastPoint() { return s_last; }
  static Qt::KeyboardModifiers GetDownFlags() { return s_flags; }

 protected:
  static QPoint s_down;
  static QPoint s_last;
  static Qt::KeyboardModifiers s_flags;

 private:
  int m_shape;
};
