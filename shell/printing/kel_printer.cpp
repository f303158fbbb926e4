#include "shell/printing/kel_printer.h"

#include <QImage>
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

bool InPageSet(int page, EPageSet set) {
  switch (set) {
    case EPageSet::kOdd: return page % 2 == 1;
    case EPageSet::kEven: return page % 2 == 0;
    case EPageSet::kAll: break;
  }
  return true;
}

namespace {

DLogicalPage DeviceLogicalPage(const QPaintDevice& device) {
  return LogicalPage(device.logicalDpiX(), device.logicalDpiY(), QSize(device.width(), device.height()));
}

// The last page of the printable on the page `info` describes, once OnBeginPrinting set its range.
int LastPage(CKelPrinter& printable, const CPrintInfo& info) { return std::min(info.m_nMaxPage, printable.GetPageCount(info)); }

}  // namespace

int PrintablePageCount(CKelPrinter& printable, const QPagedPaintDevice& device) {
  // The callbacks want a painter: one on a scratch image, on the device's logical page.
  QImage scratch(1, 1, QImage::Format_RGB32);
  QPainter painter(&scratch);
  const DLogicalPage page = DeviceLogicalPage(device);
  SetContextFont(painter);
  CPrintInfo info;
  info.m_rectDraw = page.drawRect;
  printable.OnPreparePrinting(info);
  printable.OnBeginPrinting(painter, info);
  info.m_rectDraw = page.drawRect;
  const int last = LastPage(printable, info);
  printable.OnEndPrinting(painter, info);
  return std::max(last, 1);
}

int RenderPrintable(CKelPrinter& printable, QPagedPaintDevice& device, int jobNumber, const QPageRanges& pages,
                    EPageSet set) {
  // The pages to draw are known before the device is begun: a job with none would be one blank sheet.
  const int count = PrintablePageCount(printable, device);
  int first = pages.isEmpty() ? 1 : std::max(pages.firstPage(), 1);
  const int lastChosen = pages.isEmpty() ? count : std::min(pages.lastPage(), count);
  auto chosen = [&](int p) { return (pages.isEmpty() || pages.contains(p)) && InPageSet(p, set); };
  while (first <= lastChosen && !chosen(first)) ++first;
  if (first > lastChosen) return 0;
  QPainter painter;
  if (!painter.begin(&device)) return 0;
  const DLogicalPage page = DeviceLogicalPage(device);
  SetContextFont(painter);
  CPrintInfo info;
  info.m_nJobNumber = jobNumber;
  info.m_rectDraw = page.drawRect;
  printable.OnPreparePrinting(info);
  ApplyLogicalPage(painter, page);
  printable.OnBeginPrinting(painter, info);
  // The last page is known before drawing, so a page asked for past it is never drawn (a table
  // would draw its last page again in its place).
  info.m_rectDraw = page.drawRect;
  const int last = std::min(LastPage(printable, info), lastChosen);
  int drawn = 0;
  for (int p = std::max({info.m_nMinPage, first, 1}); p <= last; ++p) {
    if (!chosen(p)) continue;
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
