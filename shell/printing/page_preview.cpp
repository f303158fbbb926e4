/*
 * Draws the current page into m_image and paints that image, centred, on a grey ground. Render is
 * the one place that draws a page: the constructor, a page change, a zoom change and relayout all
 * go through it. It reads the printer's layout afresh, updates the page count, resizes the widget
 * and then emits previewChanged.
 */
#include "shell/printing/page_preview.h"

#include "shell/printing/kel_printer.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 12;  // grey around the paper

}  // namespace

CPagePreview::CPagePreview(CKelPrinter* printable, QPrinter* printer, QWidget* parent)
    : QWidget(parent), m_printable(printable), m_printer(printer) {
  Render();
}

void CPagePreview::Render() {
  const int dpi = std::max(1, static_cast<int>(std::lround(kScreenDpi * m_zoom)));
  const QPageLayout layout = m_printer->pageLayout();
  const QRect paper = layout.fullRectPixels(dpi);
  const QRect printable = layout.paintRectPixels(dpi);
  QImage image(paper.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);
  if (m_printable) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The printer's own logical page (so the preview breaks pages exactly where printing does),
    // on this image's viewport.
    DLogicalPage logical =
        LogicalPage(m_printer->logicalDpiX(), m_printer->logicalDpiY(), QSize(m_printer->width(), m_printer->height()));
    // Only the viewport follows the image's resolution; drawRect stays the printer's, so zooming
    // does not move page breaks. At zoom 1.25 the dpi is 120 and the viewport is 800 * 120 / 96 =
    // 1000 pixels wide.
    logical.viewport = LogicalPage(dpi, dpi, printable.size()).viewport;
    logical.origin = printable.topLeft() - paper.topLeft();
    m_pageCount = RenderPrintablePage(*m_printable, painter, logical, m_page, -1);
    ++m_renders;
  }
  m_image = std::move(image);
  const int shown = m_page;
  // m_pageCount now holds this layout's count. If a relayout cuts 5 pages to 3 while page 5 is
  // shown, m_page becomes 3 and a second pass draws it.
  m_page = std::clamp(m_page, 1, m_pageCount);
  if (m_page != shown) return Render();  // the page asked for is past the end: show the last
  resize(sizeHint());
  update();
  emit previewChanged();
}

void CPagePreview::setCurrentPage(int page) {
  page = std::clamp(page, 1, m_pageCount);
  if (page == m_page) return;
  m_page = page;
  Render();
}

void CPagePreview::relayout() { Render(); }

void CPagePreview::SetZoom(double zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  // At a bound the clamp gives back the zoom already shown and no page is drawn: at 2.0, zoomIn
  // asks for 2.5 and gets 2.0.
  if (std::abs(zoom - m_zoom) < 1e-9) return;
  m_zoom = zoom;
  Render();
}

void CPagePreview::zoomIn() { SetZoom(m_zoom * kZoomStep); }
void CPagePreview::zoomOut() { SetZoom(m_zoom / kZoomStep); }

QSize CPagePreview::sizeHint() const { return m_image.size() + QSize(2 * kMargin, 2 * kMargin); }

void CPagePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Dark));
  const QPoint at((width() - m_image.width()) / 2, kMargin);
  painter.fillRect(QRect(at + QPoint(3, 3), m_image.size()), Qt::black);  // the paper's shadow
  painter.drawImage(at, m_image);
}
