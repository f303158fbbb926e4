#pragma once
// Printable objects: a table or a chart that the print preview and the printer draw page by page.
// Every page is drawn on a fixed logical page in which one unit is one pixel of a 96-dpi screen,
// whatever the resolution of the device, so a page prints at the size it has on such a screen.

#include <QPageRanges>
#include <QPoint>
#include <QRect>
#include <QSize>

class QPainter;
class QPagedPaintDevice;

// What a printable is told about the job and the page it draws.
struct CPrintInfo {
  int m_nCurPage = 1;           // the page to draw, from 1
  int m_nMinPage = 1;           // range of the job
  int m_nMaxPage = 1;
  int m_nNumPreviewPages = 1;
  QRect m_rectDraw;             // the page's drawing rectangle in logical units
  int m_nJobNumber = -1;        // -1 in the preview, else the job's number
};

class CKelPrinter {
 public:
  virtual ~CKelPrinter() = default;
  virtual void OnPrint(QPainter& painter, CPrintInfo& info) = 0;
  virtual void OnPreparePrinting(CPrintInfo& info) = 0;
  virtual void OnEndPrinting(QPainter& painter, CPrintInfo& info) = 0;
  // Sets the page range.
  virtual void OnBeginPrinting(QPainter& painter, CPrintInfo& info) = 0;
  // How many pages there are on the page `info` describes (its drawing rectangle), known before
  // any page is drawn: by default the maximum page OnBeginPrinting set.
  virtual int GetPageCount(const CPrintInfo& info) const { return info.m_nMaxPage; }
};

// The logical page on a device: window 800 x 560 on a viewport of (dpi x 800 / 96) x (dpi x 560 /
// 96) device pixels from `origin` (the printable area's corner on a whole-paper image), and the
// device's page in logical units.
struct DLogicalPage {
  QSize window{800, 560};
  QSize viewport;
  QRect drawRect;
  QPoint origin;
};
DLogicalPage LogicalPage(int dpiX, int dpiY, QSize devicePixels);
// Sets the painter's window and viewport to the logical page.
void ApplyLogicalPage(QPainter& painter, const DLogicalPage& page);

// Which pages of those chosen print: the print dialog's "页面组" (every page, the odd or the even
// ones), by the printable's own page numbers.
enum class EPageSet { kAll, kOdd, kEven };
bool InPageSet(int page, EPageSet set);

// How many pages the printable has on `device` as it is laid out now (its paper, orientation and
// margins), without drawing any.
int PrintablePageCount(CKelPrinter& printable, const QPagedPaintDevice& device);

// Draws the pages of the printable on `device` (a printer or the preview's): begin, each page from
// the first to the last the printable has, end. `pages` chooses among them (the print dialog's
// range or current page; empty is every page) and `set` among those. `jobNumber` -1 is the
// preview. Answers the number of pages drawn; when no page is left to draw the device is never
// begun, so a printer gets no job (not a blank sheet).
int RenderPrintable(CKelPrinter& printable, QPagedPaintDevice& device, int jobNumber, const QPageRanges& pages = {},
                    EPageSet set = EPageSet::kAll);
// Draws page `page` alone with `painter` (begun on a preview's page image): begin, that page, end.
// Answers the page count the printable reports once the page is drawn.
int RenderPrintablePage(CKelPrinter& printable, QPainter& painter, const DLogicalPage& logical, int page, int jobNumber);
