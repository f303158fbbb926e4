#pragma once
// The pages of a printable as the print preview shows them: one page at a time, drawn only when
// it is shown. Opening a preview therefore costs the drawing of its first page whatever the page
// count, and memory holds the image of the page shown, never the whole document. The page is
// drawn on an image of the printer's paper at kScreenDpi times the zoom, with the printable's
// drawing inside the printer's margins, exactly as the printer lays it out.

#include <QImage>
#include <QWidget>

class CKelPrinter;
class QPrinter;

class CPagePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kScreenDpi = 96;
  // The zoom's steps and bounds (the page image grows with the square of the zoom).
  static constexpr double kZoomStep = 1.25;
  static constexpr double kMinZoom = 0.25;
  static constexpr double kMaxZoom = 2.0;

  // Draws the first page at once. The printable and the printer are the caller's and must
  // outlive the widget.
  CPagePreview(CKelPrinter* printable, QPrinter* printer, QWidget* parent = nullptr);

  int currentPage() const { return m_page; }
  int pageCount() const { return m_pageCount; }
  double zoom() const { return m_zoom; }
  // Shows page `page` (kept within 1 and the page count), drawing it if it is not the one shown.
  void setCurrentPage(int page);
  // Lays the pages out again on the printer's paper as it is now, showing the page shown (or the
  // last) again.
  void relayout();
  void zoomIn();
  void zoomOut();
  // The image of the page shown.
  const QImage& pageImage() const { return m_image; }
  // How many times a page was drawn since the widget was made.
  int renderCount() const { return m_renders; }

  QSize sizeHint() const override;

 signals:
  // After the page shown, the page count or the zoom changed.
  void previewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Render();
  void SetZoom(double zoom);

  CKelPrinter* m_printable;
  QPrinter* m_printer;
  QImage m_image;
  int m_page = 1;
  int m_pageCount = 1;
  double m_zoom = 1.0;
  int m_renders = 0;
};
