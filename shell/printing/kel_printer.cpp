#include "shell/printing/kel_printer.h"

#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

DLogicalPage LogicalPage(int dpiX, int dpiY, QSize devicePixels) {
  DLogicalPage page;
  page.viewport = QSize(dpiX * 800 / 96, dpiY * 560 / 96);
  const int w = page.viewport.width() > 0 ? devicePixels.width() * 800 / page.viewport.width() : 0;
  const int h = page.viewport.height() > 0 ? devicePixels.height() * 560 / page.viewport.height() : 0;
  page.drawRect = QRect(0, 0, w, h);
  return page;
}

void ApplyLogicalPage(QPainter& painter, const DLogicalPage& page) {
  painter.setWindow(QRect(QPoint(0, 0), page.window));
  painter.setViewport(QRect(page.origin, page.viewport));
}

namespace {

// The context's own font, in logical units like everything else (a point size would grow with
// the device's resolution on top of the logical page's scaling).
void SetContextFont(QPainter& painter) {
  QFont font = painter.font();
  font.setPixelSize(16);
  painter.setFont(font);
}

}  // namespace

int RenderPrintablePage(CKelPrinter& printable, QPainter& painter, const DLogicalPage& logical, int page, int jobNumber) {
  SetContextFont(painter);
  CPrintInfo info;
  info.m_nJobNumber = jobNumber;
  info.m_rectDraw = logical.drawRect;
  printable.OnPreparePrinting(info);
  ApplyLogicalPage(painter, logical);
  printable.OnBeginPrinting(painter, info);
  info.m_nCurPage = std::max({page, info.m_nMinPage, 1});
  info.m_rectDraw = logical.drawRect;
  painter.save();
  ApplyLogicalPage(painter, logical);
  printable.OnPrint(painter, info);
  painter.restore();
  printable.OnEndPrinting(painter, info);
  return std::max(info.m_nMaxPage, 1);
}

int RenderPrintable(CKelPrinter& printable, QPagedPaintDevice& device, int jobNumber, const QPageRanges& pages) {
  QPainter painter;
  if (!painter.begin(&device)) return 0;
  const DLogicalPage page = LogicalPage(device.logicalDpiX(), device.logicalDpiY(), QSize(device.width(), device.height()));
  SetContextFont(painter);
  CPrintInfo info;
  info.m_nJobNumber = jobNumber;
  info.m_rectDraw = page.drawRect;
  printable.OnPreparePrinting(info);
  ApplyLogicalPage(painter, page);
  printable.OnBeginPrinting(painter, info);
  // The last page is known before drawing, so a page asked for past it is never drawn (a table
  // would draw its last page again in its place).
  int last = std::min(info.m_nMaxPage, printable.GetPageCount(info));
  if (!pages.isEmpty()) last = std::min(last, pages.lastPage());
  int drawn = 0;
  for (int p = std::max({info.m_nMinPage, pages.isEmpty() ? 1 : pages.firstPage(), 1}); p <= last; ++p) {
    if (!pages.isEmpty() && !pages.contains(p)) continue;
    if (drawn > 0 && !device.newPage()) break;
    info.m_nCurPage = p;
    info.m_rectDraw = page.drawRect;
    painter.save();
    ApplyLogicalPage(painter, page);
    printable.OnPrint(painter, info);
    painter.restore();
    ++drawn;
  }
  printable.OnEndPrinting(painter, info);
  painter.end();
  return drawn;
}
