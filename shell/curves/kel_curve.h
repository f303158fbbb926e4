#pragma once
// The chart engine of the live and history curves: background with a two-level grid, the curves of
// its lines inside the plot, time and value labels, a title, and a cursor whose readout lists the
// shown lines' values at the cursor time. It renders into QImages (the clean chart and the
// displayed chart with the cursor over it), so repaints and cursor moves only copy images; the
// same drawing runs straight onto any painter for picture export and printing (DrawChartTo).
//
// Which lines exist and which time window is shown are left to the derived charts.
//
// Threads: one thread at a time uses a chart (the curve window's worker under the window's lock,
// or the interface thread for export). The hover and drag flags, which choose the mouse cursor
// shape, and the readout box are also read by the interface thread without waiting.

#include "core/curves/curve_draw.h"
#include "platform/rect.h"
#include "shell/curves/kel_curve_param.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

class CKelCurve {
 public:
  static constexpr int kLeftMargin = 60;
  static constexpr int kTopMargin = 50;
  static constexpr int kRightMargin = 50;
  static constexpr int kBottomMargin = 50;
  // The mouse cursor shapes: the arrow, and the open and closed hand over the readout.
  enum CursorShape { kArrow = 0, kOpenHand = 315, kClosedHand = 314 };

  explicit CKelCurve(std::unique_ptr<CKelCurveParam> param);
  virtual ~CKelCurve();
  CKelCurve(const CKelCurve&) = delete;
  CKelCurve& operator=(const CKelCurve&) = delete;

  // Renders the whole chart for `rect` (full redraw).
  virtual void DrawChart(const platform::Rect& rect);
  // Renders only when `rect` differs from the last chart rectangle.
  virtual void PaintChart(const platform::Rect& rect);
  // The displayed chart (clean chart plus cursor); null before the first rendering.
  const QImage& GetDisplayedImage() const { return m_displayed; }
  const QImage& GetCleanImage() const { return m_clean; }

  virtual void SetTitle(const QString& title) { m_title = title; }
  QString GetTitle() const { return m_title; }
  // Clears the title, flags, rectangles and the cursor; keeps the parameters.
  virtual void Reset();
  platform::Rect GetChartRect() const { return m_chartRect; }
  platform::Rect GetPlotRect() const { return m_plotRect; }
  CKelCurveParam& GetParam() const { return *m_param; }

  virtual void Render(const platform::Rect& rect);
  // Asks the derived chart for the window, stores it in the parameters and draws the lines.
  virtual void DrawLines(QPainter& painter, const platform::Rect& rect);
  virtual void RenderContent(const platform::Rect& rect, const QString& title);
  virtual void DrawCursor(QPainter& painter, const platform::Rect& plot, int scrollDelta);
  virtual void UpdateCursorLayer(const platform::Rect& plot, int scrollDelta);
  virtual void DrawBackground(QPainter& painter, const platform::Rect& rect);
  virtual void DrawFrame(QPainter& painter, const platform::Rect& rect, const QString& title);
  virtual void DrawXSmallGrid(QPainter& painter, const platform::Rect& rect);
  virtual void DrawYSmallGrid(QPainter& painter, const platform::Rect& rect);
  virtual void DrawXBigGrid(QPainter& painter, const platform::Rect& rect);
  virtual void DrawYBigGrid(QPainter& painter, const platform::Rect& rect);
  virtual void DrawTimeLabels(QPainter& painter, const platform::Rect& rect);
  virtual void DrawValueLabels(QPainter& painter, const platform::Rect& rect);
  // Strictly inside the plot, one pixel away from its edges.
  static bool IsInsidePlot(int x, int y, const platform::Rect& plot);

  virtual void CalcTimeWindow(int64_t span, int64_t& start, int64_t& end) = 0;
  // `maxHeight` and `maxWidth` (0: none) are the room the readout's content has in the plot.
  virtual bool BuildReadout(QImage& bitmap, int64_t time, int minWidth, int sideMargin, int maxHeight = 0,
                            int maxWidth = 0) = 0;
  virtual void DrawAllLines(CurveDrawContext& context) = 0;

  // Mouse input in the window's client coordinates.
  virtual void OnLButtonDown(int x, int y);
  virtual void OnLButtonUp(int x, int y);
  // True when the displayed chart changed.
  virtual bool OnMouseMove(int x, int y);
  // The cursor shape for the current hover and drag state; safe on any thread.
  virtual CursorShape OnSetCursor() const;
  // The point lies in the readout box of the last rendering; safe on any thread.
  bool IsInReadoutBox(int x, int y) const;

  bool IsCursorShown() const { return m_cursorShown; }
  bool IsFollowing() const { return m_following; }
  bool IsDragging() const { return m_dragging; }
  bool IsHovering() const { return m_hovering; }
  int GetScrollOffset() const { return m_scrollOffset; }
  platform::Rect GetReadoutBox() const;
  platform::Rect GetReadoutContent() const;

  // --- The rules of the drawing, as plain functions ---
  // The positions origin + i * length / n for i = 0 to n (n below 1 counts as 1), in 64 bits; at
  // most one line per pixel (n is cut to `length`); none when `length` is 0 or less.
  static std::vector<int> GridPositions(int origin, int length, int64_t count, bool includeLast = true);
  // The value labels from the top (upper) to the bottom (lower) for n big divisions.
  static QStringList ValueLabels(float upper, float lower, int64_t count);
  // The times of the n + 1 time labels of the window.
  static std::vector<int64_t> LabelTimes(int64_t start, int64_t end, int64_t count);
  // "%H:%M:%S", and the date "%Y-%m-%d" as a second line when `withDate`.
  static QStringList TimeLabel(int64_t time, bool withDate);
  // The readout box of a box size in plot P: at the plot's left edge when the cursor stands in the
  // right half, else ending at the plot's right edge; its bottom cut to the plot's.
  static platform::Rect PlaceReadoutBox(const platform::Rect& plot, int width, int height, float xFraction);
  // The readout's scroll offset after scrolling by `delta`, kept to 0..D, D = P.top + content
  // height + header height - P.bottom + 20 (0 when D is 0 or less).
  static int ClampScroll(int offset, int delta, const platform::Rect& plot, int contentHeight, int headerHeight);

 protected:
  QString m_title;
  std::atomic<bool> m_cursorShown{false};
  std::atomic<bool> m_following{false};
  std::atomic<bool> m_dragging{false};
  std::atomic<bool> m_hovering{false};
  platform::Rect m_chartRect;
  platform::Rect m_plotRect;
  platform::Point m_dragStart;
  platform::Point m_lastDrag;
  float m_xFraction = 0;
  float m_yFraction = 0;
  int m_scrollOffset = 0;
  QImage m_clean;
  QImage m_displayed;
  QImage m_readoutContent;
  std::unique_ptr<CKelCurveParam> m_param;

 private:
  void SetReadoutRects(const platform::Rect& box, const platform::Rect& content);
  void HideCursor();

  mutable std::mutex m_boxLock;  // the readout rectangles, read by the interface thread
  platform::Rect m_readoutBox;
  platform::Rect m_readoutContentRect;
};

// Draws the whole chart onto `painter` without the images (picture export, printing): background,
// lines, frame with `title`, then the cursor.
void DrawChartTo(QPainter& painter, CKelCurve& chart, const platform::Rect& rect, const QString& title);

// 0x00BBGGRR to QColor.
QColor CurveColour(COLORREF colour);
