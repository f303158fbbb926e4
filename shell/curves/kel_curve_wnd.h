#pragma once
// Curve windows: a widget that shows one chart and does all of the chart's drawing on a worker
// thread of its own. Paints, mouse input and requests become queued codes; the worker handles each
// under the window's lock, renders into a QImage and posts the finished image back, and the
// widget's paint only draws the last image it got. The worker never waits for the interface
// thread, so a synchronous line reload and the join at destruction are bounded by one rendering.
//
// CKelCurveWnd shows the live curve (profile section "CurveParam") in the live-curve pane;
// CKelCurveHistoryWnd shows the history curve ("CurveParamHistory") and builds its lines from
// history rows (IHistoryCurve). CCurvePane is the live-curve pane's contents.

#include "core/curves/history_curve.h"
#include "core/korb/thread_message_async.h"
#include "core/model/device.h"
#include "shell/curves/kel_curve_ext.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QMenu;

class CKelCurveWnd : public QWidget, public CThreadMessageAsync {
  Q_OBJECT

 public:
  static constexpr int ASYNC_CURVE_REDRAW = 1524;
  static constexpr int ASYNC_CURVE_MOUSE_MOVE = 1525;
  static constexpr int ASYNC_CURVE_REPAINT = 1526;
  static constexpr int ASYNC_CURVE_LBUTTON_DOWN = 1527;
  static constexpr int ASYNC_CURVE_LBUTTON_UP = 1528;
  static constexpr int ID_CURVE_EXPORT = 32919;
  static constexpr int ID_CURVE_PARAMETERS = 32841;

  // With `create` the chart is made at once (CreateCurve) and the worker starts; a derived window
  // passes false and calls Create() from its own constructor.
  explicit CKelCurveWnd(QWidget* parent = nullptr, bool create = true);
  ~CKelCurveWnd() override;

  // Makes the chart and starts the worker; nothing when the chart exists.
  void Create();
  // The chart with its parameters: the live curve on "CurveParam".
  virtual std::unique_ptr<CKelCurveExt> CreateCurve();

  CKelCurveExt* GetCurve() const { return m_chart.get(); }
  // Held by the worker for every code; take it to use the chart from another thread.
  std::recursive_mutex& GetLock() const { return m_lock; }

  // Code 1524: a full redraw.
  void PostRedraw();
  // Code 1526: a repaint, which renders only when the size changed.
  void PostRepaint();
  // Code 1531, synchronous: the chart shows these lines (null: none) when the call returns.
  void ReloadLines(const CurveLineMap* lines);

  // The last image the worker finished (interface thread).
  const QImage& GetImage() const { return m_image; }
  // Full renderings so far.
  int GetRenderCount() const { return m_renders.load(); }

  // The pop-up menu: "导出曲线" and "参数设置".
  std::unique_ptr<QMenu> MakeContextMenu();
  // "参数设置": the parameter dialog, then a full redraw.
  void EditParameters();
  // "导出曲线": the export dialog, then the chart drawn at the chosen size into a BMP, JPEG or PNG
  // file. A picture that cannot be made or written is told in a message box. True when written.
  bool ExportPicture();

 protected:
  void OnMessage(int code, uintptr_t wParam, intptr_t lParam) override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Post(int code, int x = 0, int y = 0);
  void Publish();
  void UpdateCursorShape();

  mutable std::recursive_mutex m_lock;
  std::unique_ptr<CKelCurveExt> m_chart;
  std::atomic<int> m_renders{0};
  QImage m_image;  // interface thread only
};

class CKelCurveHistoryWnd : public CKelCurveWnd, public IHistoryCurve {
  Q_OBJECT

 public:
  explicit CKelCurveHistoryWnd(QWidget* parent = nullptr);
  ~CKelCurveHistoryWnd() override;

  // The history curve on "CurveParamHistory".
  std::unique_ptr<CKelCurveExt> CreateCurve() override;

  // The names of the two series of a history line, which its cursor readout shows. (A channel's
  // own line, in the live curve, keeps the names its layout file holds.)
  static constexpr const char16_t* kTemperatureName = u"温度";
  static constexpr const char16_t* kHumidityName = u"湿度";

  void RemoveAllLines() override;
  CKelLineTH* AddHistoryPoint(const DHistoryCurveRow& row) override;
  void Redraw() override { PostRedraw(); }
};

// The live-curve pane's contents: one live curve window filling the pane, titled "实时曲线".
// The pane is the target of WM_REFRESH_CURVE (a posted MessageEvent: a redraw) and shows the lines
// the pages send it (SetCurveChannels).
class CCurvePane : public QWidget {
  Q_OBJECT

 public:
  explicit CCurvePane(QWidget* parent = nullptr);
  ~CCurvePane() override;

  // The pane of the program, or null.
  static CCurvePane* Instance();

  CKelCurveWnd* GetCurveWnd() const { return m_curve; }
  // WM_SET_CURVE_CHANNELS: done with the map when the call returns.
  void SetCurveChannels(const CurveLineMap* lines);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CKelCurveWnd* m_curve;
};
