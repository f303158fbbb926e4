/*
 * Draws a time-value chart in two layers and moves a cursor with a readout box over it. A full
 * rendering paints the background and grid, then the curves, then the frame with its labels, and
 * keeps the result as m_clean; a cursor change starts again from a copy of that image. The derived
 * chart supplies the time window, the curves and the readout content through virtual calls.
 * DrawLines has to run before the frame and the cursor, because it stores in m_param the window
 * that both read to turn positions into times. The cursor is kept as a fraction of the plot width,
 * so it survives a change of size.
 */
#include "shell/curves/kel_curve.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

using platform::Rect;

namespace {

constexpr QRgb kReadoutBack = 0xFF333238;  // RGB(51,50,56)
// Serves twice in DrawCursor: its width sets the minimum readout width and the header's position,
// and it is the text shown when there is no readout content.
const char* const kEmptyHeader = "0000-00-00 00:00:00";

// Keeps division counts usable as divisors: a setting of 0 or below counts as one division.
int64_t AtLeastOne(int64_t n) { return n < 1 ? 1 : n; }

// Text whose character cell's top-left corner is at (x, y).
void DrawTextAt(QPainter& painter, const QFontMetrics& metrics, int x, int y, const QString& text) {
  // QPainter places text by its baseline, so the ascent turns the top of the cell into a baseline.
  painter.drawText(QPoint(x, y + metrics.ascent()), text);
}

// A rectangle from 0,0 to 400,300 gives a plot from 60,50 to 350,250. One smaller than the margins
// gives a negative width or height, which the drawing methods test for before they draw.
Rect PlotOf(const Rect& rect) {
  return Rect(rect.left + CKelCurve::kLeftMargin, rect.top + CKelCurve::kTopMargin,
              rect.right - CKelCurve::kRightMargin, rect.bottom - CKelCurve::kBottomMargin);
}

// Callers must test the result with isNull, since an empty size and a failed allocation both end
// in a null image.
QImage NewImage(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  return QImage(width, height, QImage::Format_RGB32);  // null when it cannot be allocated
}

void Line(QPainter& painter, int x1, int y1, int x2, int y2) { painter.drawLine(x1, y1, x2, y2); }

}  // namespace

// Red sits in the lowest byte, the reverse of QRgb: 0x00FF8000 gives red 0, green 128, blue 255.
QColor CurveColour(COLORREF c) { return QColor::fromRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

CKelCurve::CKelCurve(std::unique_ptr<CKelCurveParam> param) : m_param(std::move(param)) {
  // A null param is replaced by default parameters, so the other methods use m_param without a
  // test.
  if (!m_param) m_param = std::make_unique<CKelCurveParam>();
  // Within a constructor the virtual call reaches this class's own Reset, so an override in a
  // derived chart does not run here.
  Reset();
}

CKelCurve::~CKelCurve() = default;

// The images are kept, but with m_chartRect cleared the next PaintChart for a non-empty rectangle
// renders again.
void CKelCurve::Reset() {
  m_title.clear();
  m_cursorShown = m_following = m_dragging = m_hovering = false;
  m_chartRect = m_plotRect = Rect();
  m_dragStart = m_lastDrag = platform::Point();
  m_xFraction = m_yFraction = 0;
  m_scrollOffset = 0;
  SetReadoutRects(Rect(), Rect());
}

void CKelCurve::SetReadoutRects(const Rect& box, const Rect& content) {
  std::lock_guard lock(m_boxLock);
  m_readoutBox = box;
  m_readoutContentRect = content;
}

Rect CKelCurve::GetReadoutBox() const {
  std::lock_guard lock(m_boxLock);
  return m_readoutBox;
}

Rect CKelCurve::GetReadoutContent() const {
  std::lock_guard lock(m_boxLock);
  return m_readoutContentRect;
}

bool CKelCurve::IsInReadoutBox(int x, int y) const { return GetReadoutBox().PtInRect({x, y}); }

void CKelCurve::DrawChart(const Rect& rect) { Render(rect); }

// The null test lets a rendering that ended without an image be tried again for the same
// rectangle. Changed lines or parameters are not noticed here; they need DrawChart.
void CKelCurve::PaintChart(const Rect& rect) {
  if (rect == m_chartRect && !m_displayed.isNull()) return;
  DrawChart(rect);
}

void CKelCurve::Render(const Rect& rect) {
  m_chartRect = rect;
  m_plotRect = PlotOf(rect);
  m_displayed = NewImage(rect.Width(), rect.Height());
  if (m_displayed.isNull()) {
    // The old clean chart must go as well, or the next cursor change would copy an image of the
    // earlier size back into m_displayed.
    m_clean = QImage();
    return;
  }
  {
    // The inner scope ends this painter before RenderContent opens its own, because Qt allows one
    // active painter per image at a time.
    QPainter painter(&m_displayed);
    DrawBackground(painter, rect);
  }
  RenderContent(rect, m_title);
  // Puts a cursor that was already shown back over the new chart, at the same fraction of the
  // width.
  UpdateCursorLayer(m_plotRect, 0);
}

void CKelCurve::RenderContent(const Rect& rect, const QString& title) {
  if (m_displayed.isNull()) return;
  {
    QPainter painter(&m_displayed);
    painter.setBackgroundMode(Qt::TransparentMode);
    DrawLines(painter, rect);
    DrawFrame(painter, rect, title);
  }
  // Taken after the painter is closed and before a cursor is drawn; UpdateCursorLayer and
  // HideCursor both restore the chart from this copy.
  m_clean = m_displayed.copy();
}

void CKelCurve::DrawLines(QPainter& painter, const Rect& rect) {
  int64_t start = 0;
  int64_t end = 0;
  CalcTimeWindow(m_param->span, start, end);
  // Stored before the test for an empty plot, so the parameters hold the current window even when
  // no line is drawn.
  m_param->start = start;
  m_param->end = end;
  const Rect plot = PlotOf(rect);
  int counter = 0;
  // The context points at the painter and at the local counter, so it is valid only during the
  // DrawAllLines call.
  CurveDrawContext context;
  context.painter = &painter;
  context.upper = m_param->settings.UpRange;
  context.lower = m_param->settings.DownRange;
  context.left = plot.left;
  context.top = plot.top;
  context.right = plot.right;
  context.bottom = plot.bottom;
  context.start = start;
  context.end = end;
  context.counter = &counter;
  if (plot.IsRectEmpty()) return;  // no room for lines
  painter.save();
  // QRect built from two points includes both, hence the -1 on the right and bottom. Intersecting
  // respects a clip the painter already has, and restore lifts this one so that the frame can draw
  // in the margins.
  painter.setClipRect(QRect(QPoint(plot.left, plot.top), QPoint(plot.right - 1, plot.bottom - 1)), Qt::IntersectClip);
  DrawAllLines(context);
  painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Grid, labels, frame

std::vector<int> CKelCurve::GridPositions(int origin, int length, int64_t count, bool includeLast) {
  std::vector<int> positions;
  if (length <= 0) return positions;
  const int64_t n = std::min<int64_t>(AtLeastOne(count), length);
  positions.reserve(static_cast<size_t>(n + 1));
  for (int64_t i = 0; i <= n; ++i) {
    if (i == n && !includeLast) break;
    positions.push_back(origin + static_cast<int>(i * length / n));
  }
  return positions;
}

// Labels are whole numbers only when both limits are whole and the range divides evenly by n;
// otherwise all of them get two decimals. For 50 to 0, n = 5 gives 50, 40, 30, 20, 10, 0, while n
// = 4 gives 50.00, 37.50, 25.00, 12.50, 0.00.
QStringList CKelCurve::ValueLabels(float upper, float lower, int64_t count) {
  QStringList labels;
  const int64_t n = AtLeastOne(count);
  const double up = upper;
  const double low = lower;
  const double diff = up - low;
  // The finite and 9e15 tests come first because they guard the cast to int64_t, which is
  // undefined for values out of range.
  const bool whole = std::isfinite(diff) && std::trunc(up) == up && std::trunc(low) == low &&
                     std::fabs(diff) < 9e15 && static_cast<int64_t>(diff) % n == 0;
  for (int64_t i = 0; i <= n; ++i) {
    const double value = up - diff * static_cast<double>(i) / static_cast<double>(n);
    if (whole) {
      labels << QString::number(static_cast<int64_t>(std::trunc(value)));
    } else {
      labels << QString::number(value, 'f', 2);
    }
  }
  return labels;
}

std::vector<int64_t> CKelCurve::LabelTimes(int64_t start, int64_t end, int64_t count) {
  const int64_t n = AtLeastOne(count);
  std::vector<int64_t> times;
  times.reserve(static_cast<size_t>(n + 1));
  for (int64_t i = 0; i <= n; ++i) {
    // The product is formed in floating point, so a long window times a high index cannot overflow
    // an integer. A window from 1000 to 1100 with n = 3 gives 1000, 1033, 1066, 1100.
    const long double offset = static_cast<long double>(i) * static_cast<long double>(end - start) / n;
    times.push_back(start + static_cast<int64_t>(std::trunc(offset)));
  }
  return times;
}

QStringList CKelCurve::TimeLabel(int64_t time, bool withDate) {
  // The conversion uses the machine's local time zone.
  const QDateTime local = QDateTime::fromSecsSinceEpoch(time);
  QStringList lines{local.toString(QStringLiteral("HH:mm:ss"))};
  if (withDate) lines << local.toString(QStringLiteral("yyyy-MM-dd"));
  return lines;
}

// The small grid goes first so that the big grid's lines cover it where both fall on the same
// pixel.
void CKelCurve::DrawBackground(QPainter& painter, const Rect& rect) {
  painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), CurveColour(m_param->settings.colorBk));
  DrawXSmallGrid(painter, rect);
  DrawYSmallGrid(painter, rect);
  DrawXBigGrid(painter, rect);
  DrawYBigGrid(painter, rect);
}

void CKelCurve::DrawXBigGrid(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Height() <= 0) return;
  painter.setPen(QPen(CurveColour(m_param->bigGridPen), 1));
  for (int x : GridPositions(plot.left, plot.Width(), m_param->settings.XBigAxisNum))
    Line(painter, x, plot.top, x, plot.bottom);
}

void CKelCurve::DrawYBigGrid(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Width() <= 0) return;
  painter.setPen(QPen(CurveColour(m_param->bigGridPen), 1));
  for (int y : GridPositions(plot.top, plot.Height(), m_param->settings.YBigAxisNum))
    Line(painter, plot.left, y, plot.right, y);
}

void CKelCurve::DrawXSmallGrid(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Height() <= 0) return;
  // The small count is per big division: 5 small in each of 6 big ones make 30 steps over the
  // plot, and every fifth step meets a big line.
  const int64_t m = AtLeastOne(m_param->settings.XSmallAxisNum) * AtLeastOne(m_param->settings.XBigAxisNum);
  painter.setPen(QPen(CurveColour(m_param->smallGridPen), 1));
  // The last position is left out; the plot's right edge belongs to the big grid.
  for (int x : GridPositions(plot.left, plot.Width(), m, false)) Line(painter, x, plot.top, x, plot.bottom);
}

void CKelCurve::DrawYSmallGrid(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Width() <= 0) return;
  const int64_t m = AtLeastOne(m_param->settings.YSmallAxisNum) * AtLeastOne(m_param->settings.YBigAxisNum);
  painter.setPen(QPen(CurveColour(m_param->smallGridPen), 1));
  for (int y : GridPositions(plot.top, plot.Height(), m, false)) Line(painter, plot.left, y, plot.right, y);
}

// Repaints the four margins in the background colour, covering whatever reached into them, and
// then writes labels, axes and title on top. It must therefore follow the curves.
void CKelCurve::DrawFrame(QPainter& painter, const Rect& rect, const QString& title) {
  const QColor back = CurveColour(m_param->settings.colorBk);
  const auto strip = [&](int l, int t, int r, int b) {
    if (r > l && b > t) painter.fillRect(QRect(l, t, r - l, b - t), back);
  };
  strip(rect.left, rect.top, rect.left + kLeftMargin, rect.bottom);
  strip(rect.left, rect.bottom - kBottomMargin, rect.right, rect.bottom);
  strip(rect.left, rect.top, rect.right, rect.top + kTopMargin);
  // The +1 spares the pixel column at the plot's right edge, where the last vertical grid line
  // stands. The bottom strip does cover the plot's lower edge, and DrawTimeLabels draws the axis
  // there again.
  strip(rect.right - kRightMargin + 1, rect.top, rect.right, rect.bottom);
  DrawTimeLabels(painter, rect);
  DrawValueLabels(painter, rect);
  const QFont font = m_param->titleFont.Get();
  const QFontMetrics metrics(font);
  painter.setFont(font);
  painter.setPen(CurveColour(m_param->settings.colorScale));
  DrawTextAt(painter, metrics, rect.right / 2 - metrics.horizontalAdvance(title) / 2,
             (kTopMargin - metrics.height()) / 2, title);
}

void CKelCurve::DrawTimeLabels(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Width() <= 0 || plot.Height() <= 0) return;
  const QColor scale = CurveColour(m_param->settings.colorScale);
  const QFont tickFont = m_param->tickFont.Get();
  const QFont labelFont = m_param->labelFont.Get();
  const QFontMetrics tick(tickFont);
  const QFontMetrics label(labelFont);
  const QString bar = QStringLiteral("|");
  const int64_t n = AtLeastOne(m_param->settings.XBigAxisNum);
  const std::vector<int> xs = GridPositions(0, plot.Width(), n);
  // GridPositions may cut the count to the plot width, so the times are computed for the number of
  // positions really returned. This keeps times[i] valid for each xs[i].
  const int64_t shownN = static_cast<int64_t>(xs.size()) - 1;
  const std::vector<int64_t> times = LabelTimes(m_param->start, m_param->end, shownN);
  const bool withDate = m_param->settings.IsLongTime != 0;
  painter.setPen(scale);
  for (size_t i = 0; i < xs.size(); ++i) {
    painter.setFont(tickFont);
    DrawTextAt(painter, tick, kLeftMargin + xs[i] - tick.horizontalAdvance(bar) / 2, rect.bottom - kBottomMargin + 3,
               bar);
    painter.setFont(labelFont);
    const QStringList lines = TimeLabel(times[i], withDate);
    const int centre = rect.left + kLeftMargin + xs[i];
    int y = rect.bottom - kBottomMargin + 7 + tick.height() / 2;
    for (const QString& text : lines) {
      DrawTextAt(painter, label, centre - label.horizontalAdvance(text) / 2, y, text);
      y += label.height();
    }
  }
  painter.setPen(QPen(scale, 1));
  Line(painter, kLeftMargin, rect.bottom - kBottomMargin, rect.right - kRightMargin, rect.bottom - kBottomMargin);
}

void CKelCurve::DrawValueLabels(QPainter& painter, const Rect& rect) {
  const Rect plot = PlotOf(rect);
  if (plot.Width() <= 0 || plot.Height() <= 0) return;
  const QColor scale = CurveColour(m_param->settings.colorScale);
  const QFont tickFont = m_param->tickFont.Get();
  const QFont labelFont = m_param->labelFont.Get();
  const QFontMetrics tick(tickFont);
  const QFontMetrics label(labelFont);
  const QString dash = QStringLiteral("—");
  const std::vector<int> ys = GridPositions(plot.top, plot.Height(), m_param->settings.YBigAxisNum);
  // The label count follows the positions returned, not the setting, so labels and ys have the
  // same size.
  const QStringList labels =
      ValueLabels(m_param->settings.UpRange, m_param->settings.DownRange, static_cast<int64_t>(ys.size()) - 1);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(scale);
  const int tickX = plot.left - 5 - tick.horizontalAdvance(dash);
  for (size_t i = 0; i < ys.size(); ++i) {
    painter.setFont(tickFont);
    DrawTextAt(painter, tick, tickX, ys[i] - tick.height() / 2, dash);
    painter.setFont(labelFont);
    const QString& text = labels[static_cast<int>(i)];
    DrawTextAt(painter, label, tickX - 3 - label.horizontalAdvance(text), ys[i] - label.height() / 2, text);
  }
  painter.setPen(QPen(scale, 1));
  Line(painter, kLeftMargin, kTopMargin, kLeftMargin, rect.bottom - kBottomMargin);
}

bool CKelCurve::IsInsidePlot(int x, int y, const Rect& plot) {
  return plot.left + 1 < x && x < plot.right - 1 && plot.top + 1 < y && y < plot.bottom - 1;
}

// ---------------------------------------------------------------------------------------------
// Cursor and readout

Rect CKelCurve::PlaceReadoutBox(const Rect& plot, int width, int height, float xFraction) {
  Rect box;
  if (xFraction > 0.5f) {
    box.left = plot.left;
    box.right = plot.left + width;
  } else {
    box.right = plot.right;
    box.left = plot.right - width;
  }
  box.top = plot.top;
  box.bottom = std::min(plot.top + height, plot.bottom);
  return box;
}

// With a plot from 50 to 350, content of 400 and a header of 16, D is 50 + 400 + 16 - 350 + 20 =
// 136: offset 130 scrolled by 20 stops at 136, and offset 5 scrolled by -20 stops at 0.
int CKelCurve::ClampScroll(int offset, int delta, const Rect& plot, int contentHeight, int headerHeight) {
  const int64_t d = static_cast<int64_t>(plot.top) + contentHeight + headerHeight - plot.bottom + 20;
  if (d <= 0) return 0;
  const int64_t next = static_cast<int64_t>(offset) + delta;
  return static_cast<int>(std::clamp<int64_t>(next, 0, d));
}

// Draws the vertical line, asks the derived chart for the content at that time and composes the
// readout in an image of its own, whose edges cut off content that does not fit. Besides painting,
// it updates the readout rectangles and the scroll offset that the mouse handlers use. The room
// passed to BuildReadout is at least 1, because 0 would mean no limit there.
void CKelCurve::DrawCursor(QPainter& painter, const Rect& plot, int scrollDelta) {
  if (!m_cursorShown || plot.IsRectEmpty()) return;
  painter.setPen(QPen(CurveColour(m_param->cursorPen), 1));
  // Reverses the division in the mouse handlers: in a plot 400 wide, a click at x = 260 is stored
  // as (260 - 60) / 400 = 0.5 and drawn at 60 + 200 = 260.
  const int x = kLeftMargin + static_cast<int>(std::trunc(plot.Width() * static_cast<double>(m_xFraction)));
  Line(painter, x, plot.top + 2, x, plot.bottom - 1);
  // The same fraction is applied to the window: 0.25 of a window of 3600 seconds is 900 seconds
  // after its start.
  const int64_t t = m_param->start + static_cast<int64_t>(std::trunc(static_cast<double>(m_param->end - m_param->start) *
                                                                      static_cast<double>(m_xFraction)));
  const QFont font = m_param->readoutFont.Get();
  const QFontMetrics metrics(font);
  QString header = QString::fromLatin1(kEmptyHeader);
  const int w = metrics.horizontalAdvance(header);
  const int h = metrics.height();
  // The legends get the plot's height below the header, in columns when they need them.
  const bool content = BuildReadout(m_readoutContent, t, w + 60, 40, std::max(1, plot.Height() - h - 18),
                                    std::max(1, plot.Width())) &&
                       !m_readoutContent.isNull();
  int boxWidth = w + 60;
  int boxHeight = h + 18;
  int contentHeight = 0;
  if (content) {
    boxWidth = m_readoutContent.width();
    contentHeight = m_readoutContent.height();
    boxHeight = contentHeight + h + 18;
    header = QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  const Rect box = PlaceReadoutBox(plot, boxWidth, boxHeight, m_xFraction);
  // The content part starts below the header, which takes the text height plus 9 pixels above and
  // below. Only a press in that part starts a drag.
  SetReadoutRects(box, Rect(box.left, plot.top + h + 18, box.right, box.bottom));
  QImage boxImage = NewImage(box.Width(), box.Height());
  if (boxImage.isNull()) return;
  boxImage.fill(kReadoutBack);
  QPainter boxPainter(&boxImage);
  if (content) {
    // Clamped on each drawing, not just while dragging, since the content height can change with
    // the cursor time.
    m_scrollOffset = ClampScroll(m_scrollOffset, scrollDelta, plot, contentHeight, h);
    boxPainter.drawImage(QPoint(0, h + 18), m_readoutContent,
                         QRect(0, m_scrollOffset, m_readoutContent.width(), m_readoutContent.height() - m_scrollOffset));
  }
  boxPainter.setFont(font);
  boxPainter.setPen(Qt::white);
  DrawTextAt(boxPainter, metrics, (box.Width() - w) / 2, 9, header);
  boxPainter.end();
  painter.drawImage(QPoint(box.left, box.top), boxImage);
}

// Starting from the clean copy is what removes the previous cursor and readout. Without a shown
// cursor or a clean chart nothing changes.
void CKelCurve::UpdateCursorLayer(const Rect& plot, int scrollDelta) {
  if (!m_cursorShown || m_clean.isNull()) return;
  m_displayed = m_clean.copy();
  QPainter painter(&m_displayed);
  DrawCursor(painter, plot, scrollDelta);
}

// Clears the readout rectangles too, so that no later hit test finds a box that is no longer
// drawn.
void CKelCurve::HideCursor() {
  m_following = false;
  m_cursorShown = false;
  SetReadoutRects(Rect(), Rect());
  if (!m_clean.isNull()) m_displayed = m_clean.copy();
}

// A press in the plot shows the cursor there and lets it follow the mouse until release, while a
// press outside the plot hides it. A press on the readout leaves the cursor where it is and, in
// the content part, begins a drag.
void CKelCurve::OnLButtonDown(int x, int y) {
  const Rect& plot = m_plotRect;
  if (plot.PtInRect({x, y})) {
    if (m_cursorShown && IsInReadoutBox(x, y)) {
      if (GetReadoutContent().PtInRect({x, y})) {
        m_dragging = true;
        m_dragStart = m_lastDrag = {x, y};
      } else {
        m_dragging = false;
      }
      return;
    }
    if (plot.Width() <= 0 || plot.Height() <= 0) return;
    // A newly placed cursor shows its readout from the top.
    m_scrollOffset = 0;
    m_cursorShown = true;
    m_following = true;
    m_xFraction = static_cast<float>(x - kLeftMargin) / static_cast<float>(plot.Width());
    m_yFraction = static_cast<float>(y - kTopMargin) / static_cast<float>(plot.Height());
    UpdateCursorLayer(plot, 0);
  } else if (m_cursorShown) {
    m_scrollOffset = 0;
    HideCursor();
  }
}

bool CKelCurve::OnMouseMove(int x, int y) {
  const Rect& plot = m_plotRect;
  if (!IsInsidePlot(x, y, plot)) {
    m_hovering = false;
    m_dragging = false;
    // Leaving the plot hides the cursor only while the button still holds it; one fixed by a
    // release stays.
    if (m_cursorShown && m_following) {
      HideCursor();
      return true;
    }
    return false;
  }
  if (!m_cursorShown) return false;
  if (m_following) {
    m_xFraction = static_cast<float>(x - kLeftMargin) / static_cast<float>(plot.Width());
    m_yFraction = static_cast<float>(y - kTopMargin) / static_cast<float>(plot.Height());
    UpdateCursorLayer(plot, 0);
    return true;
  }
  if (GetReadoutContent().PtInRect({x, y})) {
    m_hovering = true;
    if (m_dragging) {
      // The content moves with the mouse: going up by 10 pixels raises the scroll offset by 10.
      // m_lastDrag is then advanced so that the next move adds only its own distance.
      UpdateCursorLayer(plot, m_lastDrag.y - y);
      m_lastDrag = {x, y};
      return true;
    }
  } else {
    m_hovering = false;
    m_dragging = false;
  }
  return false;
}

// Releasing the button fixes the cursor in place instead of hiding it. From then on, moves over
// the readout content count as hovering or dragging.
void CKelCurve::OnLButtonUp(int, int) {
  if (!m_cursorShown) return;
  if (m_dragging) m_dragging = false;
  if (m_following) {
    m_following = false;
    UpdateCursorLayer(m_plotRect, 0);
  }
}

CKelCurve::CursorShape CKelCurve::OnSetCursor() const {
  if (!m_hovering) return kArrow;
  return m_dragging ? kClosedHand : kOpenHand;
}

// Uses the same order as a rendering, since the frame needs the window that DrawLines stores.
// m_clean and m_displayed stay untouched, but the window in m_param, the readout rectangles and
// the scroll offset are updated for this target, and save and restore give the caller's painter
// its state back.
void DrawChartTo(QPainter& painter, CKelCurve& chart, const Rect& rect, const QString& title) {
  painter.save();
  painter.setBackgroundMode(Qt::TransparentMode);
  chart.DrawBackground(painter, rect);
  chart.DrawLines(painter, rect);
  chart.DrawFrame(painter, rect, title);
  chart.DrawCursor(painter, PlotOf(rect), 0);
  painter.restore();
}
