/*
 * Turns widget events into queued codes for a worker that draws the chart, and shows the images it
 * sends back. An event packs the widget's size and the mouse position into a message, OnMessage
 * applies it to the chart under m_lock, and Publish hands the image to the interface thread for
 * paintEvent. The menu, the export and the history rows use the same chart directly, taking the
 * lock where they change or draw it. The chart must exist before the worker starts and outlive it.
 */
#include "shell/curves/kel_curve_wnd.h"

#include "core/curves/kel_line_th.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/curves/dialog_his_curve_set.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <new>

namespace {

// Width goes in the low 16 bits and height in the next 16: 800 by 600 becomes 600 * 65536 + 800 =
// 39322400. OnMessage unpacks it in the same order.
uintptr_t PackSize(int width, int height) {
  return (static_cast<uintptr_t>(height & 0xFFFF) << 16) | static_cast<uintptr_t>(width & 0xFFFF);
}

intptr_t PackPoint(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

// The cast to int16_t restores the sign: a drag to x = -5 outside the widget is packed as 0xFFFB
// and read back as -5, not 65531.
int LowWord(intptr_t value) { return static_cast<int16_t>(value & 0xFFFF); }
int HighWord(intptr_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

std::atomic<CCurvePane*> g_pane{nullptr};

}  // namespace

// Mouse tracking delivers moves without a pressed button, which the cursor readout needs. With
// WA_OpaquePaintEvent Qt does not clear the background, so paintEvent has to cover it.
CKelCurveWnd::CKelCurveWnd(QWidget* parent, bool create) : QWidget(parent), CThreadMessageAsync(true) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (create) Create();
}

CKelCurveWnd::~CKelCurveWnd() {
  // The worker uses m_chart, so it must have ended before the chart is freed.
  StopWorker();
  m_chart.reset();
}

void CKelCurveWnd::Create() {
  if (m_chart) return;
  m_chart = CreateCurve();
  Start();
}

std::unique_ptr<CKelCurveExt> CKelCurveWnd::CreateCurve() {
  return std::make_unique<CKelCurveExt>(std::make_unique<CKelCurveParamExt>(QStringLiteral("CurveParam")));
}

// The size is taken here, at posting time, so the worker never has to ask the widget for it.
void CKelCurveWnd::Post(int code, int x, int y) {
  CThreadMessageAsync::Post(code, PackSize(width(), height()), PackPoint(x, y));
}

void CKelCurveWnd::PostRedraw() { Post(ASYNC_CURVE_REDRAW); }

void CKelCurveWnd::PostRepaint() { Post(ASYNC_CURVE_REPAINT); }

// Only the pointer travels; the map may be the caller's own because the call waits for the worker.
// Do not call this while holding GetLock(): the worker needs that lock to answer, and both would
// wait for ever.
void CKelCurveWnd::ReloadLines(const CurveLineMap* lines) { SendSync(reinterpret_cast<uintptr_t>(lines)); }

void CKelCurveWnd::OnMessage(int code, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard lock(m_lock);
  if (!m_chart) return;
  // Handled before the unpacking below because wParam is a pointer here, not a size.
  if (code == ASYNC_CURVE_RELOAD_LINES) {
    m_chart->RemoveAllLines();
    if (const auto* lines = reinterpret_cast<const CurveLineMap*>(wParam)) {
      for (const auto& [line, channel] : *lines) m_chart->AddLine(line, channel);
    }
    return;
  }
  const platform::Rect client(0, 0, static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
  const int x = LowWord(lParam);
  const int y = HighWord(lParam);
  switch (code) {
    case ASYNC_CURVE_REDRAW:
      m_chart->DrawChart(client);
      ++m_renders;
      Publish();
      break;
    case ASYNC_CURVE_MOUSE_MOVE:
      // A move that changes nothing in the chart produces no image, which spares the interface
      // thread a paint.
      if (m_chart->OnMouseMove(x, y)) {
        m_chart->PaintChart(client);
        Publish();
      }
      break;
    case ASYNC_CURVE_REPAINT:
      // Several paint and resize events may queue this code for one size; after the first
      // rendering the others find a fitting image and do nothing.
      if (client != m_chart->GetChartRect() || m_chart->GetDisplayedImage().isNull()) {
        m_chart->PaintChart(client);
        ++m_renders;
        Publish();
      }
      break;
    case ASYNC_CURVE_LBUTTON_DOWN:
      m_chart->OnLButtonDown(x, y);
      m_chart->PaintChart(client);
      Publish();
      break;
    case ASYNC_CURVE_LBUTTON_UP:
      m_chart->OnLButtonUp(x, y);
      Publish();
      break;
    default:
      break;
  }
}

// Runs under m_lock on the worker. m_image is assigned inside the posted call, on the interface
// thread, so paintEvent can read it without a lock.
void CKelCurveWnd::Publish() {
  QImage image = m_chart->GetDisplayedImage();  // shared; the chart's next drawing detaches
  platform::PostCall(this, [this, image = std::move(image)] {
    m_image = image;
    update();
  });
}

void CKelCurveWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_image.isNull()) painter.drawImage(QPoint(0, 0), m_image);
  // The old image stays visible until one of the new size arrives. Publish then calls update(),
  // which leads back here, and the cycle ends once the sizes match.
  if (m_image.size() != size()) {
    if (m_image.isNull()) painter.fillRect(rect(), Qt::white);
    PostRepaint();
  }
}

void CKelCurveWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PostRepaint();
}

void CKelCurveWnd::UpdateCursorShape() {
  if (!m_chart) return;
  switch (m_chart->OnSetCursor()) {
    case CKelCurve::kClosedHand:
      setCursor(Qt::ClosedHandCursor);
      break;
    case CKelCurve::kOpenHand:
      setCursor(Qt::OpenHandCursor);
      break;
    default:
      unsetCursor();
      break;
  }
}

void CKelCurveWnd::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  Post(ASYNC_CURVE_MOUSE_MOVE, p.x(), p.y());
  UpdateCursorShape();
  QWidget::mouseMoveEvent(event);
}

void CKelCurveWnd::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    Post(ASYNC_CURVE_LBUTTON_DOWN, p.x(), p.y());
  } else if (event->button() == Qt::RightButton && m_chart && !m_chart->IsInReadoutBox(p.x(), p.y())) {
    std::unique_ptr<QMenu> menu = MakeContextMenu();
    menu->exec(mapToGlobal(p));
  }
  UpdateCursorShape();
  QWidget::mousePressEvent(event);
}

void CKelCurveWnd::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) Post(ASYNC_CURVE_LBUTTON_UP, p.x(), p.y());
  UpdateCursorShape();
  QWidget::mouseReleaseEvent(event);
}

void CKelCurveWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton && m_chart && !m_chart->IsInReadoutBox(p.x(), p.y())) EditParameters();
  QWidget::mouseDoubleClickEvent(event);
}

std::unique_ptr<QMenu> CKelCurveWnd::MakeContextMenu() {
  // The window is the parent and the caller holds the pointer; deleting the menu takes it out of
  // the parent's children, so it is not deleted twice.
  auto menu = std::make_unique<QMenu>(this);
  QAction* exportAction = menu->addAction(QStringLiteral("导出曲线"), this, [this] { ExportPicture(); });
  exportAction->setData(ID_CURVE_EXPORT);
  QAction* parameters = menu->addAction(QStringLiteral("参数设置"), this, [this] { EditParameters(); });
  parameters->setData(ID_CURVE_PARAMETERS);
  return menu;
}

void CKelCurveWnd::EditParameters() {
  if (!m_chart) return;
  // The lock is passed, not taken, so the worker can go on drawing while the dialog is open.
  m_chart->ShowParameterDialog(this, &m_lock);
  PostRedraw();
}

bool CKelCurveWnd::ExportPicture() {
  if (!m_chart) return false;
  CDialogExportCurve dialog(this);
  if (RunCurveDialog(dialog) != QDialog::Accepted) return false;
  const DExportCurve& result = dialog.GetResult();
  QImage image;
  // An oversized picture can fail by exception or by yielding a null image; both end in the same
  // message.
  try {
    image = QImage(result.width, result.height, QImage::Format_RGB32);
  } catch (const std::bad_alloc&) {
    image = QImage();
  }
  if (image.isNull()) {
    platform::Prompt::Message(QStringLiteral("图片尺寸过大, 无法导出曲线!"), platform::Prompt::kWarning);
    return false;
  }
  {
    // The block ends the painter before the image is saved and frees the lock, so writing the file
    // does not hold up the worker.
    std::lock_guard lock(m_lock);
    QPainter painter(&image);
    DrawChartTo(painter, *m_chart, platform::Rect(0, 0, result.width, result.height), result.title);
  }
  const char* format = result.extension == QLatin1String("bmp")   ? "BMP"
                       : result.extension == QLatin1String("jpg") ? "JPEG"
                                                                  : "PNG";
  if (!image.save(result.path, format)) {
    platform::Prompt::Message(QStringLiteral("曲线图片保存失败: %1").arg(result.path), platform::Prompt::kWarning);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

CKelCurveHistoryWnd::CKelCurveHistoryWnd(QWidget* parent) : CKelCurveWnd(parent, false) { Create(); }

CKelCurveHistoryWnd::~CKelCurveHistoryWnd() {
  // Stop the worker before taking the lock; joining it with the lock held could wait for a worker
  // that is itself waiting for the lock. The base destructor calls StopWorker again.
  StopWorker();
  std::lock_guard lock(GetLock());
  if (GetCurve()) GetCurve()->RemoveAllLines();
}

std::unique_ptr<CKelCurveExt> CKelCurveHistoryWnd::CreateCurve() {
  return std::make_unique<CKelCurveHistory>(std::make_unique<CKelCurveParamExt>(QStringLiteral("CurveParamHistory")));
}

void CKelCurveHistoryWnd::RemoveAllLines() {
  std::lock_guard lock(GetLock());
  // The history chart deletes its lines, so pointers returned by AddHistoryPoint are invalid
  // afterwards.
  if (GetCurve()) GetCurve()->RemoveAllLines();
}

// The first row of a name creates the line with that row's units, colours and averaging; later
// rows of the name only add a point. The chart owns the returned line.
CKelLineTH* CKelCurveHistoryWnd::AddHistoryPoint(const DHistoryCurveRow& row) {
  std::lock_guard lock(GetLock());
  CKelCurveExt* chart = GetCurve();
  if (!chart) return nullptr;
  auto* line = dynamic_cast<CKelLineTH*>(chart->FindLine(row.lineName));
  if (!line) {
    if (chart->FindLine(row.lineName)) return nullptr;  // a line of another kind under the name
    auto created = std::make_unique<CKelLineTH>(row.lineName);
    // The cursor readout labels the values "温度" and "湿度".
    created->AddSeries(QString::fromUtf16(kTemperatureName), row.temperatureUnit, row.temperatureColour,
                       row.showTemperature);
    created->AddSeries(QString::fromUtf16(kHumidityName), row.humidityUnit, row.humidityColour, row.showHumidity);
    created->SetAveraging(row.averaging);
    created->SetAverageCount(row.averageCount);
    // AddLine deletes a line it refuses, and the pointer is used below. The look-up above, under
    // the same lock, has shown the name to be free.
    line = created.release();
    chart->AddLine(line, nullptr);
  }
  line->AddPoint(row.time, row.temperature, row.humidity);
  return line;
}

// ---------------------------------------------------------------------------------------------

CCurvePane::CCurvePane(QWidget* parent) : QWidget(parent) {
  m_curve = new CKelCurveWnd(this);
  {
    // The worker is already running once the window is constructed, so the chart needs the lock.
    std::lock_guard lock(m_curve->GetLock());
    m_curve->GetCurve()->SetTitle(QStringLiteral("实时曲线"));
  }
  m_curve->setGeometry(rect());
  g_pane = this;
}

CCurvePane::~CCurvePane() {
  CCurvePane* self = this;
  // Clears the pointer only if it still names this pane, so a pane created later stays registered.
  g_pane.compare_exchange_strong(self, nullptr);
}

CCurvePane* CCurvePane::Instance() { return g_pane.load(); }

void CCurvePane::SetCurveChannels(const CurveLineMap* lines) { m_curve->ReloadLines(lines); }

bool CCurvePane::event(QEvent* event) {
  if (event->type() == platform::MessageEvent::EventType()) {
    auto* message = static_cast<platform::MessageEvent*>(event);
    if (message->message() == platform::WM_REFRESH_CURVE) {
      m_curve->PostRedraw();
      return true;
    }
  }
  // QWidget ignores this event by default, so one from the curve window climbs to the pane;
  // returning true stops it there.
  if (event->type() == QEvent::ContextMenu) return true;  // the pane has no menu of its own
  return QWidget::event(event);
}

void CCurvePane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_curve->setGeometry(0, 0, width(), height());
  // Must follow setGeometry, as the message carries the curve window's current size.
  m_curve->PostRepaint();
}
