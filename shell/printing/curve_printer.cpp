/*
 * Prints the window's current chart on a single page; without a window or a chart nothing is
 * drawn.
 */
#include "shell/printing/curve_printer.h"

#include "platform/rect.h"
#include "shell/curves/kel_curve.h"
#include "shell/curves/kel_curve_wnd.h"

#include <mutex>

void CCurvePrinter::OnBeginPrinting(QPainter&, CPrintInfo& info) {
  info.m_nMinPage = 1;
  info.m_nMaxPage = 1;
  info.m_nCurPage = 1;
  info.m_nNumPreviewPages = 1;
}

void CCurvePrinter::OnPrint(QPainter& painter, CPrintInfo& info) {
  if (!m_curveWnd) return;
  std::lock_guard lock(m_curveWnd->GetLock());
  CKelCurve* chart = m_curveWnd->GetCurve();
  if (!chart) return;
  const QRect& r = info.m_rectDraw;
  // QRect::right() is left + width - 1, so the far edges are computed instead: left 0 and width
  // 100 give 100, not 99.
  DrawChartTo(painter, *chart, platform::Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()), m_title);
}
