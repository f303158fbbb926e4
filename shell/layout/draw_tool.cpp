/*
 * Keeps the tool list and the current shape, which together pick the tool that FindTool returns.
 * The base handlers record the press point that the release later compares with its own. Points,
 * key state and shape are static, so all tools and views share them.
 */
#include "shell/layout/draw_tool.h"

#include "shell/layout/draw_view.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<CDrawTool*>& Tools() {
  // Built on first use, so a tool that registers during static initialisation still finds a live
  // list.
  static std::vector<CDrawTool*> tools;
  return tools;
}
int g_currentShape = 0;
}  // namespace

QPoint CDrawTool::s_down;
QPoint CDrawTool::s_last;
Qt::KeyboardModifiers CDrawTool::s_flags;

void CDrawTool::OnLButtonDown(CDrawView* view, Qt::KeyboardModifiers flags, const QPoint& point) {
  if (view) view->SetCapture(true);
  s_down = s_last = point;
  s_flags = flags;
}

void CDrawTool::OnLButtonUp(CDrawView* view, Qt::KeyboardModifiers, const QPoint& point) {
  if (view) view->SetCapture(false);
  // A click without net movement ends the tool's turn; after a drag the shape stays.
  if (point == s_down) g_currentShape = 0;
}

void CDrawTool::OnMouseMove(CDrawView* view, Qt::KeyboardModifiers, const QPoint& point) {
  s_last = point;
  if (view) view->viewport()->setCursor(Qt::ArrowCursor);
}

void CDrawTool::OnCancel() { g_currentShape = 0; }

void CDrawTool::Register(CDrawTool* tool) {
  auto& tools = Tools();
  if (tool && std::find(tools.begin(), tools.end(), tool) == tools.end()) tools.push_back(tool);
}

void CDrawTool::Unregister(CDrawTool* tool) {
  auto& tools = Tools();
  tools.erase(std::remove(tools.begin(), tools.end(), tool), tools.end());
}

CDrawTool* CDrawTool::FindTool() {
  for (CDrawTool* tool : Tools()) {
    if (tool->GetShape() == g_currentShape) return tool;
  }
  return nullptr;
}

int CDrawTool::GetCurrentShape() { return g_currentShape; }
void CDrawTool::SetCurrentShape(int shape) { g_currentShape = shape; }
