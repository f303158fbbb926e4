/*
 * Shows a layout page in a scrolling widget and turns paint, mouse, key, menu and posted events
 * into work on the document, the current tool and the acquisition controller. Painting and hit
 * testing convert between window pixels and page units through GetMapping, which reads the scroll
 * bars afresh on each call. Menu entries and the Delete key go through OnCommand, which asks
 * IsCommandEnabled before it acts. m_acquiring is the view's copy of the controller's state,
 * renewed after a start, a stop or a close query; together with m_busy it decides whether the
 * curve pane gets this page's channels.
 */
#include "shell/layout/draw_view.h"

#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "core/model/device_list.h"
#include "platform/messages.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_tool.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/select_tool.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <any>

using platform::Point;
using platform::Rect;

namespace {

QColor ToQColor(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// A cosmetic pen of width 1 that sets every other pixel along its line.
QPen AlternatePen(COLORREF colour) {
  QPen pen(ToQColor(colour), 0);
  pen.setCosmetic(true);
  pen.setDashPattern({1.0, 1.0});
  // Flat caps end each dash exactly at its length; square caps, the default, would run into the
  // one-pixel gaps and close the line.
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

}  // namespace

CDrawView::CDrawView(CDrawDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document), m_controller(std::make_unique<CAcquisitionController>(this)) {
  CSelectTool::Install();
  // The current shape is shared by the program, so making a view also puts the other pages back to
  // shape 0.
  CDrawTool::SetCurrentShape(0);
  if (m_document) m_document->AddView(this);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  SetScrollSizes();
}

CDrawView::~CDrawView() {
  // A page that goes away while acquiring stops its area first (drivers hold this window).
  if (m_controller && m_controller->IsAcquiring()) m_controller->Stop();
  // The controller was given this view, so it goes while the view and its document link are still
  // whole.
  m_controller.reset();
  if (m_document) m_document->RemoveView(this);
}

CDeviceList* CDrawView::GetDevices() { return m_document ? &m_document->GetDeviceList() : nullptr; }

void CDrawView::RefreshCurvePane() { platform::PostMessage(LayoutCurvePane().GetWindow(), platform::WM_REFRESH_CURVE); }

// Start and stop are answered by the controller before the document test. For the other ids a true
// result implies a document, which lets OnCommand use m_document without testing it again. An id
// not listed is disabled.
bool CDrawView::IsCommandEnabled(int id) const {
  if (id == CAcquisitionController::ID_START_ACQUISITION) return m_controller->CanStart();
  if (id == CAcquisitionController::ID_STOP_ACQUISITION) return m_controller->CanStop();
  if (id == kSaveLayout) return m_document && m_document->IsModified();
  if (!m_document) return false;
  switch (id) {
    case kDeletePicture:
    case kFitPicture:
    case kPictureOwnSize:
    case kPictureCustomSize:
      return m_document->GetImage().HasRendered();
    case kNewDevice:
    case kLiveCurve:
    case kLoadPicture:
    case kShowGrid:
    case kHideGrid:
    case kBatchAdd:
    case kRearrange:
    case kSelectAll:
    case kDeleteChannels:
    case kTransparent:
    case kOpaque:
    case kShowTemp:
    case kHideTemp:
    case kShowHumi:
    case kHideHumi:
    case kChannelProperties:
    case kAddChannel:
    case kAreaProperties:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Coordinates and repaints

IDrawDocument* CDrawView::GetDocument() const { return m_document; }

DPageMapping CDrawView::GetMapping() const {
  DPageMapping mapping;
  if (m_document) {
    mapping.pageWidth = m_document->GetPageSize().width();
    mapping.pageHeight = m_document->GetPageSize().height();
  }
  mapping.scrollX = horizontalScrollBar()->value();
  mapping.scrollY = verticalScrollBar()->value();
  return mapping;
}

Rect CDrawView::GetClientRect() const { return Rect(0, 0, viewport()->width(), viewport()->height()); }
Rect CDrawView::DocToClient(const Rect& rect) const { return GetMapping().DocToClient(rect); }
Rect CDrawView::ClientToDoc(const Rect& rect) const { return GetMapping().ClientToDoc(rect); }
Point CDrawView::ClientToDoc(Point point) const { return GetMapping().ClientToDoc(point); }

int CDrawView::GetScrollPos(bool horizontal) const {
  return (horizontal ? horizontalScrollBar() : verticalScrollBar())->value();
}

int CDrawView::GetScrollLimit(bool horizontal) const {
  return (horizontal ? horizontalScrollBar() : verticalScrollBar())->maximum();
}

void CDrawView::SetScrollPos(bool horizontal, int position) {
  (horizontal ? horizontalScrollBar() : verticalScrollBar())->setValue(position);
}

void CDrawView::InvalidateObj(const Rect& docRect) {
  Rect r = DocToClient(docRect);
  r.InflateRect(1, 1);
  viewport()->update(ToQRect(r));
}

void CDrawView::InvalidateClientArea() { viewport()->update(); }

void CDrawView::SetScrollSizes() {
  const QSize page = m_document ? m_document->GetPageSize() : QSize();
  // A page that fits the window without scroll bars needs none.
  const QSize largest = maximumViewportSize();
  // Measured against the viewport without bars; the present one may be smaller only because bars
  // are showing, and would then keep them. With 1000 x 800 available and bars leaving 985 x 785, a
  // page of 990 x 790 fits and both ranges become 0.
  const bool fits = page.width() <= largest.width() && page.height() <= largest.height();
  const QSize client = fits ? largest : viewport()->size();
  // The range is the part of the page that does not fit: a page 1920 wide in a client 1000 wide
  // scrolls from 0 to 920.
  horizontalScrollBar()->setRange(0, std::max(0, page.width() - client.width()));
  horizontalScrollBar()->setPageStep(std::max(1, client.width()));
  horizontalScrollBar()->setSingleStep(kLineSize);
  verticalScrollBar()->setRange(0, std::max(0, page.height() - client.height()));
  verticalScrollBar()->setPageStep(std::max(1, client.height()));
  verticalScrollBar()->setSingleStep(kLineSize);
}

void CDrawView::OnUpdate(int hint, const CDrawObj* object) {
  if (hint == 0) {
    InvalidateClientArea();
  } else if (hint == 1 && object) {
    InvalidateObj(object->GetRect());
  }
}

QString CDrawView::GetAreaName() const { return m_document ? m_document->GetAreaName() : QString(); }

CDrawFrame* CDrawView::GetParentFrame() const { return qobject_cast<CDrawFrame*>(parentWidget()); }

bool CDrawView::IsActiveView() const {
  // A view without a frame counts as active, so it still paints and takes the mouse. Inside a
  // frame it must be the widget the frame shows.
  const QMdiSubWindow* frame = GetParentFrame();
  return !frame || frame->widget() == this;
}

// ---------------------------------------------------------------------------------------------
// Page life

void CDrawView::OnInitialUpdate() {
  SetScrollSizes();
  InvalidateClientArea();
  if (!m_document) return;
  // Settings stored in the database win over those in the page file, matched by device id. The
  // page decides which devices exist: one the database lacks keeps its file settings, and one only
  // the database has is not added.
  CDeviceList fromDatabase;
  if (LayoutDatabase().LoadAreaDevices(GetAreaName(), fromDatabase)) {
    std::vector<CDevice*> devices;
    m_document->GetDeviceList().GetDevices(devices);
    for (CDevice* device : devices) {
      const CDevice* stored = fromDatabase.FindDeviceById(device->GetDeviceId());
      if (!stored) continue;
      device->CopySettings(*stored);
      // The area's id as the database has it: a page file may hold another (-1 when the area's
      // name was lost to the code page as the page was made), and its rows would carry it.
      const int areaId = stored->GetAreaId();
      device->SetAreaId(areaId);
      std::vector<CChannel*> channels;
      device->GetChannels(channels);
      // Each channel of a matched device gets the area id, stored or not; the loop after it copies
      // name and colours only for channel numbers the database knows.
      for (CChannel* channel : channels) channel->SetAreaId(areaId);
      for (CChannel* channel : channels) {
        const CChannel* storedChannel = stored->FindChannel(channel->GetChannelNo());
        if (!storedChannel) continue;
        channel->SetName(storedChannel->GetName());
        channel->SetTempColor(storedChannel->GetTempColor());
        channel->SetHumiColor(storedChannel->GetHumiColor());
      }
    }
  }
  // An unwritable program folder is reported once at start-up, not by every page that opens.
  m_document->DoFileSave(CDrawDoc::SaveMode::kQuiet);
}

// Repeated reports of the same state are dropped. Losing activation, or gaining it while the page
// is not acquiring or a start or stop is running, hands the pane null in place of this page's
// channels.
void CDrawView::OnActivateView(bool activate) {
  if (activate == m_lastActivation) return;
  SendChannelsToCurvePane(activate && m_acquiring && !m_busy);
  m_lastActivation = activate;
}

// ---------------------------------------------------------------------------------------------
// Selection and the curve pane

void CDrawView::PostRefreshCurve() {
  if (m_acquiring && !m_busy) platform::PostMessage(LayoutCurvePane().GetWindow(), platform::WM_REFRESH_CURVE);
}

// Without add the new tile replaces the selection, so the others are deselected before it is
// selected; the other order would deselect it too.
void CDrawView::SelectChannel(CChannel* channel, bool add) {
  if (!m_document || !channel) return;
  if (!add) {
    m_document->GetDeviceList().DeselectAllChannels();
    PostRefreshCurve();
  }
  channel->Select(1);
  PostRefreshCurve();
}

void CDrawView::DeselectChannel(CChannel* channel) {
  if (!channel) return;
  channel->Select(0);
  PostRefreshCurve();
}

void CDrawView::SelectChannelsInRect(const Rect& clientRect) {
  if (!m_document) return;
  m_document->GetDeviceList().SelectChannelsInRect(ClientToDoc(clientRect));
  PostRefreshCurve();
}

void CDrawView::DeselectAll() {
  if (!m_document) return;
  m_document->GetDeviceList().DeselectAllChannels();
  PostRefreshCurve();
}

// A false flag or a missing document passes null. Otherwise the lines of the page's devices are
// gathered in a local map, and the pointer handed over is good only until this method returns.
void CDrawView::SendChannelsToCurvePane(bool flag) {
  if (!flag || !m_document) {
    LayoutCurvePane().SetCurveChannels(nullptr);
    return;
  }
  CurveLineMap lines;
  std::vector<CDevice*> devices;
  m_document->GetDeviceList().GetDevices(devices);
  for (const CDevice* device : devices) device->CollectLines(lines);
  LayoutCurvePane().SetCurveChannels(&lines);
}

// ---------------------------------------------------------------------------------------------
// Painting

void CDrawView::DrawGrid(QPainter& painter, const DPageMapping& mapping, const QRect& clip) {
  const int width = mapping.pageWidth;
  const int height = mapping.pageHeight;
  const int pageLeft = mapping.PageLeft();
  const int pageTop = mapping.PageTop();
  // A line's visible part, starting an even number of pixels after the page edge so that the
  // alternate pattern lies where it would on the whole line.
  const auto span = [](int from, int to, int low, int high, int& start, int& end) {
    // Starts one pixel before the clip, or two when that keeps the distance from the page edge
    // even. From page edge 0 and clip start 100, start is 99, which is odd and becomes 98. When
    // start equals from the difference is 0, so the line does not begin before the page.
    start = std::max(from, low - 1);
    if ((start - from) % 2) --start;
    end = std::min(to, high + 1);
    return start <= end;
  };
  // Rounds down to a grid line at or before the clip. If the step were 10, a distance of 37 would
  // start at 30; a clip that begins left of the page gives a negative number, which is raised to
  // 0.
  const int firstX = std::max(0, (clip.left() - pageLeft) / kGridStep * kGridStep);
  const int lastX = std::min(width, clip.right() - pageLeft);
  const int firstY = std::max(0, (clip.top() - pageTop) / kGridStep * kGridStep);
  const int lastY = std::min(height, clip.bottom() - pageTop);
  // Light lines go first so that dark ones lie on top where they cross. Offset 0 is a multiple of
  // the dark step, so the left and top page edges are drawn in the dark pass.
  for (const bool dark : {false, true}) {
    painter.setPen(AlternatePen(dark ? kDarkGrid : kLightGrid));
    int start = 0;
    int end = 0;
    if (span(pageTop, pageTop + height, clip.top(), clip.bottom(), start, end)) {
      for (int offset = firstX; offset <= lastX; offset += kGridStep) {
        if ((offset % kDarkGridStep == 0) != dark) continue;
        const int x = pageLeft + offset;
        painter.drawLine(x, start, x, end);
      }
    }
    if (span(pageLeft, pageLeft + width, clip.left(), clip.right(), start, end)) {
      for (int offset = firstY; offset <= lastY; offset += kGridStep) {
        if ((offset % kDarkGridStep == 0) != dark) continue;
        const int y = pageTop + offset;
        painter.drawLine(start, y, end, y);
      }
    }
  }
}

// The clip is in window pixels, and the picture and grid are drawn in them too. Only the tiles
// need the page transform, so it is set last, and restore gives the painter back in window pixels
// for the tool's overlay.
void CDrawView::PaintPage(QPainter& painter, const QRect& clip) {
  if (!m_document || clip.isEmpty()) return;
  const DPageMapping mapping = GetMapping();
  painter.save();
  painter.setClipRect(clip);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setRenderHint(QPainter::Antialiasing, false);

  // Background: page colour, rendered picture at the page's top-left corner, grid.
  painter.fillRect(clip, ToQColor(m_document->GetPageColour()));
  const CDocImage& image = m_document->GetImage();
  if (image.HasRendered()) {
    const QImage& rendered = image.GetRendered();
    // The picture is cropped to the page, not scaled: 3000 pixels of width on a page 1920 wide
    // show the left 1920.
    const QRect source(0, 0, std::min(rendered.width(), mapping.pageWidth),
                       std::min(rendered.height(), mapping.pageHeight));
    painter.drawImage(QPoint(mapping.PageLeft(), mapping.PageTop()), rendered, source);
  }
  if (m_document->GetGrid()) DrawGrid(painter, mapping, clip);

  // Tiles, in the layout's logical units.
  painter.setTransform(mapping.ToClient());
  std::vector<CDevice*> devices;
  m_document->GetDeviceList().GetDevices(devices);
  for (const CDevice* device : devices) device->DrawChannels(this, painter);
  painter.restore();
}

void CDrawView::paintEvent(QPaintEvent* event) {
  if (!IsActiveView()) return;
  QPainter painter(viewport());
  PaintPage(painter, event->rect());
  if (CDrawTool* tool = CDrawTool::FindTool()) tool->DrawOverlay(painter, this);
}

void CDrawView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  SetScrollSizes();
}

void CDrawView::scrollContentsBy(int, int) { viewport()->update(); }

// ---------------------------------------------------------------------------------------------
// Messages

bool CDrawView::event(QEvent* event) {
  if (event->type() == platform::MessageEvent::EventType()) {
    const auto* message = static_cast<platform::MessageEvent*>(event);
    if (message->message() == platform::WM_INVALIDATE_OBJECT) {
      // The pointer form of any_cast gives null for a payload of another type, and the message is
      // then swallowed with nothing repainted.
      if (const auto* rect = std::any_cast<Rect>(&message->payload())) InvalidateObj(*rect);
      return true;
    }
    if (message->message() == platform::WM_READING_ARRIVED) {
      m_controller->OnReadingArrived(message->wParam(), message->lParam());
      return true;
    }
    return false;
  }
  return QAbstractScrollArea::event(event);
}

int CDrawView::OnWriteLayout(platform::Archive& ar) {
  if (!m_document) return 0;
  m_document->SerializeLayout(ar);
  // Two flags follow the document part in this order: whether the page acquires, and whether a
  // rendered picture exists. A reader has to take them in the same order. Without a document
  // nothing is written.
  ar << int32_t(m_acquiring ? 1 : 0) << int32_t(m_document->GetImage().HasRendered() ? 1 : 0);
  return 0;
}

int CDrawView::OnWriteBackground(platform::Archive& ar) {
  if (m_document) m_document->SerializeBackground(ar);
  return 0;
}

int CDrawView::OnQueryCloseLayout() {
  const int allowed = m_controller->QueryClose();
  // The query can stop the acquisition, so the state is read again even when closing was refused;
  // 0 is the refusal that CDrawFrame looks for.
  m_acquiring = m_controller->IsAcquiring();
  return allowed;
}

void CDrawView::OnCommand(int id) {
  if (!IsCommandEnabled(id)) return;
  if (id == kSaveLayout) {
    m_document->DoFileSave();  // a failure is shown and leaves the page modified
    return;
  }
  if (id == CAcquisitionController::ID_START_ACQUISITION || id == CAcquisitionController::ID_STOP_ACQUISITION) {
    // While m_busy is set, PostRefreshCurve stays silent and an activation change hands no
    // channels over, so the pane is not fed from a half-started or half-stopped area. m_acquiring
    // then follows the controller, not the command: a start that fails leaves it false.
    m_busy = true;
    if (id == CAcquisitionController::ID_START_ACQUISITION) {
      m_controller->Start();
    } else {
      m_controller->Stop();
    }
    m_busy = false;
    m_acquiring = m_controller->IsAcquiring();
    viewport()->update();
    return;
  }
  switch (id) {
    case kNewDevice: OnNewDevice(); return;
    case kBatchAdd: OnBatchAdd(); return;
    case kAddChannel: OnAddChannel(); return;
    case kDeleteChannels: OnDeleteChannels(); return;
    case kSelectAll: OnSelectAll(); return;
    case kRearrange: Arrange(); return;
    case kLiveCurve: platform::PostMessage(window(), platform::WM_SHOW_CURVE_PANE, 0, 0); return;
    case kLoadPicture: OnLoadPicture(); return;
    case kDeletePicture: OnDeletePicture(); return;
    case kFitPicture:
      RenderPicture(viewport()->width(), viewport()->height());
      m_document->SetModifiedFlag(true);
      return;
    case kPictureOwnSize: {
      const QSize size = m_document->GetImage().GetOriginalSize();
      RenderPicture(size.width(), size.height());
      m_document->SetModifiedFlag(true);
      return;
    }
    case kPictureCustomSize: OnPictureCustomSize(); return;
    case kShowGrid: OnGrid(true); return;
    case kHideGrid: OnGrid(false); return;
    case kTransparent: ChangeSelectedTiles([](CChannel* c) { c->SetTransparent(1); }); return;
    case kOpaque: ChangeSelectedTiles([](CChannel* c) { c->SetTransparent(0); }); return;
    case kShowTemp: ChangeSelectedTiles([](CChannel* c) { c->ShowTemp(1); }); return;
    case kHideTemp: ChangeSelectedTiles([](CChannel* c) { c->ShowTemp(0); }); return;
    case kShowHumi: ChangeSelectedTiles([](CChannel* c) { c->ShowHumi(1); }); return;
    case kHideHumi: ChangeSelectedTiles([](CChannel* c) { c->ShowHumi(0); }); return;
    case kChannelProperties: OnChannelProperties(); return;
    case kAreaProperties: OnAreaProperties(); return;
    default: emit CommandRequested(id);
  }
}

// ---------------------------------------------------------------------------------------------
// Mouse, keys and menus

void CDrawView::mousePressEvent(QMouseEvent* event) {
  if (!IsActiveView()) return;
  if (event->button() == Qt::LeftButton) {
    m_mouseDown = true;
    if (CDrawTool* tool = CDrawTool::FindTool()) {
      tool->OnLButtonDown(this, event->modifiers(), event->position().toPoint());
    }
  }
  event->accept();
}

void CDrawView::mouseReleaseEvent(QMouseEvent* event) {
  if (!IsActiveView()) return;
  if (event->button() == Qt::LeftButton) {
    m_mouseDown = false;
    if (CDrawTool* tool = CDrawTool::FindTool()) {
      tool->OnLButtonUp(this, event->modifiers(), event->position().toPoint());
    }
  }
  event->accept();
}

void CDrawView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!IsActiveView()) return;
  if (event->button() == Qt::LeftButton) {
    // Qt sends the second press of a double-click as this event, so the tool gets OnLButtonDblClk
    // in place of a second OnLButtonDown.
    if (CDrawTool* tool = CDrawTool::FindTool()) {
      tool->OnLButtonDblClk(this, event->modifiers(), event->position().toPoint());
    }
  }
  event->accept();
}

void CDrawView::mouseMoveEvent(QMouseEvent* event) {
  if (!IsActiveView()) return;
  if (CDrawTool* tool = CDrawTool::FindTool()) tool->OnMouseMove(this, event->modifiers(), event->position().toPoint());
  event->accept();
}

void CDrawView::MoveSelection(int dx, int dy) {
  if (!m_document) return;
  // dx and dy are directions, not distances: with the grid on, a key press moves each selected
  // tile by one grid step, otherwise by one page unit.
  const int step = m_document->IsGridOn() ? kGridStep : 1;
  std::vector<CChannel*> selected;
  m_document->GetDeviceList().GetSelectedChannels(selected);
  for (CChannel* channel : selected) {
    Rect rect = channel->GetRect();
    rect.OffsetRect(dx * step, dy * step);
    channel->MoveTo(rect, this);
  }
}

void CDrawView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: MoveSelection(-1, 0); return;
    case Qt::Key_Right: MoveSelection(1, 0); return;
    // Page y grows upwards, so Up adds to it and Down takes away.
    case Qt::Key_Up: MoveSelection(0, 1); return;
    case Qt::Key_Down: MoveSelection(0, -1); return;
    case Qt::Key_Delete: OnCommand(kDeleteChannels); return;
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

void CDrawView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // The release may go elsewhere once focus is gone, so the press is forgotten here and the page
  // repainted.
  if (m_mouseDown) {
    m_mouseDown = false;
    InvalidateClientArea();
  }
}

// Picks the menu and settles the selection it will act on. A hit on a selected tile keeps the
// selection: with three selected, a right click on one leaves three, on a fourth leaves only that
// one. A hit on empty page deselects all tiles. -1 means no menu.
int CDrawView::PrepareContextMenu(const QPoint& clientPoint) {
  if (!m_document || clientPoint.x() < 0 || clientPoint.y() < 0) return -1;
  CChannel* channel = m_document->GetDeviceList().HitTestChannel(ClientToDoc(Point{clientPoint.x(), clientPoint.y()}));
  if (!channel) {
    DeselectAll();
    return kPageMenu;
  }
  if (!channel->IsSelected()) SelectChannel(channel, false);
  return kChannelMenu;
}

QMenu* CDrawView::BuildMenu(int popup) {
  auto* menu = new QMenu(this);
  const auto add = [this](QMenu* m, const char* text, int id) {
    QAction* action = m->addAction(QString::fromUtf8(text));
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  };
  if (popup == kPageMenu) {
    add(menu, "全选(&A)", kSelectAll);
    add(menu, "新建设备(&N)", kNewDevice);
    add(menu, "增添通道(&T)", kAddChannel);
    add(menu, "批量添加设备", kBatchAdd);
    add(menu, "重新排列(&E)", kRearrange);
    QMenu* picture = menu->addMenu(QStringLiteral("背景图片"));
    add(picture, "加载图片", kLoadPicture);
    add(picture, "删除图片", kDeletePicture);
    add(picture, "自动调整", kFitPicture);
    add(picture, "原图大小", kPictureOwnSize);
    add(picture, "自定义大小", kPictureCustomSize);
    QMenu* grid = menu->addMenu(QStringLiteral("网格"));
    add(grid, "显示网格", kShowGrid);
    add(grid, "隐藏网格", kHideGrid);
    add(menu, "区域属性(&P)", kAreaProperties);
  } else {
    add(menu, "删除通道(&D)", kDeleteChannels);
    add(menu, "实时曲线(&Q)", kLiveCurve);
    QMenu* transparency = menu->addMenu(QStringLiteral("透明"));
    add(transparency, "透明背景", kTransparent);
    add(transparency, "取消透明", kOpaque);
    QMenu* temperature = menu->addMenu(QStringLiteral("温度值"));
    add(temperature, "显示温度值", kShowTemp);
    add(temperature, "隐藏温度值", kHideTemp);
    QMenu* humidity = menu->addMenu(QStringLiteral("湿度值"));
    add(humidity, "显示湿度值", kShowHumi);
    add(humidity, "隐藏湿度值", kHideHumi);
    add(menu, "通道属性", kChannelProperties);
  }
  // The menu is built once and shown many times, so its entries are brought up to date before each
  // showing; the call below sets them for a caller that looks at it before then.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenuState(menu); });
  UpdateMenuState(menu);
  return menu;
}

bool CDrawView::UpdateMenuState(QMenu* menu) {
  bool any = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    // A submenu is enabled when at least one of its entries is. Without a rendered picture the
    // delete, fit and size entries are off, but loading is on, so the picture submenu stays
    // reachable.
    const bool enabled = action->menu() ? UpdateMenuState(action->menu()) : IsCommandEnabled(action->data().toInt());
    action->setEnabled(enabled);
    any = any || enabled;
  }
  return any;
}

QMenu* CDrawView::GetContextMenu(int popup) {
  // popup is also the index into m_menus, so anything but the two menu numbers, such as -1, is
  // turned away first. The view is the menus' parent and deletes them.
  if (popup != kPageMenu && popup != kChannelMenu) return nullptr;
  if (!m_menus[popup]) m_menus[popup] = BuildMenu(popup);
  return m_menus[popup];
}

void CDrawView::contextMenuEvent(QContextMenuEvent* event) {
  // A request from the keyboard names no point on the page: nothing is shown.
  if (event->reason() == QContextMenuEvent::Keyboard) return;
  if (CDrawFrame* frame = GetParentFrame()) {
    if (QMdiArea* area = frame->mdiArea()) area->setActiveSubWindow(frame);
  }
  const int popup = PrepareContextMenu(event->pos());
  if (QMenu* menu = GetContextMenu(popup)) menu->exec(event->globalPos());
}
