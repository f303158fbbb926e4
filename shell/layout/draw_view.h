#pragma once
// The layout view: one storage area's page in a scrollable window. It paints the page (page
// colour, the rendered background picture, the grid) and the channel tiles of the area's devices,
// hands mouse input to the current drawing tool, moves the selected tiles with the arrow keys,
// offers the context menus, refreshes names and settings from the database when the page opens
// and writes the layout for the client server.
//
// Coordinates: see page_mapping.h (origin at the page centre, y upwards, one unit per pixel).
// The page's editing commands extend this class. The view owns the page's acquisition controller:
// it forwards the start and stop commands, the close question and arriving readings to it, and
// stops the page's acquisition when it goes away.

#include "acquisition/control/acquisition_controller.h"
#include "core/model/draw_obj.h"
#include "core/model/gdi_objects.h"
#include "platform/archive/archive.h"
#include "shell/layout/page_mapping.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <memory>
#include <vector>

class CChannel;
class CDevice;
class CDrawDoc;
class CDrawFrame;
class QMenu;

class CDrawView : public QAbstractScrollArea, public IDrawView, public IAcquisitionPage {
  Q_OBJECT

 public:
  static constexpr COLORREF kLightGrid = MakeRgb(193, 193, 193);
  static constexpr COLORREF kDarkGrid = MakeRgb(153, 153, 153);
  static constexpr int kGridStep = 10;
  static constexpr int kDarkGridStep = 50;
  static constexpr int kLineSize = 10;

  // Context menu commands (handled by the page's editing commands).
  enum Command : int {
    kNewDevice = 32772,
    kLiveCurve = 32780,
    kLoadPicture = 32782,
    kDeletePicture = 32786,
    kShowGrid = 32799,
    kHideGrid = 32800,
    kBatchAdd = 32817,
    kRearrange = 32831,
    kSelectAll = 32862,
    kDeleteChannels = 32866,
    kTransparent = 32867,
    kOpaque = 32868,
    kShowTemp = 32869,
    kHideTemp = 32870,
    kShowHumi = 32871,
    kHideHumi = 32872,
    kChannelProperties = 32873,
    kAddChannel = 32897,
    kFitPicture = 32905,
    kPictureOwnSize = 32906,
    kPictureCustomSize = 32907,
    kAreaProperties = 32910,
    kSaveLayout = 57603,
  };
  // The two pop-ups of the context menu: empty page space and a channel.
  static constexpr int kPageMenu = 0;
  static constexpr int kChannelMenu = 2;

  // The view registers its window with the document; the document outlives it.
  explicit CDrawView(CDrawDoc* document, QWidget* parent = nullptr);
  ~CDrawView() override;

  CDrawDoc* GetDrawDoc() const { return m_document; }

  // Drawable objects' view.
  IDrawDocument* GetDocument() const override;
  platform::Rect GetClientRect() const override;
  platform::Rect DocToClient(const platform::Rect& rect) const override;
  platform::Rect ClientToDoc(const platform::Rect& rect) const override;
  platform::Point ClientToDoc(platform::Point point) const;
  int GetScrollPos(bool horizontal) const override;
  int GetScrollLimit(bool horizontal) const override;
  void SetScrollPos(bool horizontal, int position) override;
  // Repaints the rectangle (logical units) grown by one pixel, without erasing.
  void InvalidateObj(const platform::Rect& docRect) override;
  void InvalidateClientArea() override;
  void InvalidateAll() override { InvalidateClientArea(); }
  DPageMapping GetMapping() const;

  // Once per opened page: scroll sizes, the devices and channels brought up to date from the
  // database (name and settings of each device, name and curve colours of each channel; what the
  // database lacks keeps the file's values), then the layout file is saved.
  void OnInitialUpdate();
  // Tells the live-curve pane to show this page's channels while it is active and acquiring.
  void OnActivateView(bool activate);
  // Hint 0 repaints everything, hint 1 the object's rectangle; others nothing.
  void OnUpdate(int hint, const CDrawObj* object);
  // Total size = the page size, line size 10 pixels.
  void SetScrollSizes();

  QString GetAreaName() const override;
  // The acquisition controller's page: the document's devices, this window as the receiver of
  // WM_READING_ARRIVED, the live-curve pane.
  CDeviceList* GetDevices() override;
  QObject* GetWindow() override { return this; }
  void RefreshCurvePane() override;
  CAcquisitionController& GetController() { return *m_controller; }
  // Selection. Each posts WM_REFRESH_CURVE to the curve pane while the page acquires (SelectChannel
  // without `add` twice: for the clearing and for the selection).
  void SelectChannel(CChannel* channel, bool add);
  void DeselectChannel(CChannel* channel);
  void SelectChannelsInRect(const platform::Rect& clientRect);
  void DeselectAll();
  // With the flag: every curve line of the page's channels to the curve pane; without: none.
  void SendChannelsToCurvePane(bool flag) override;

  // Paints the page's part inside `clip` (client pixels): background, picture, grid, tiles.
  void PaintPage(QPainter& painter, const QRect& clip);

  // WM_WRITE_LAYOUT: the document part, then int32 acquiring, int32 1 when there is a rendered
  // picture. WM_WRITE_BACKGROUND: the picture part. Both return 0.
  int OnWriteLayout(platform::Archive& ar);
  int OnWriteBackground(platform::Archive& ar);
  // WM_QUERY_CLOSE_LAYOUT: 1 allows the page to close (the controller asks while acquiring and
  // then stops the page's acquisition).
  virtual int OnQueryCloseLayout();
  // The enabled state of a command of the page: start and stop follow the controller's rules,
  // the save needs a modified document, the picture commands other than loading need a rendered
  // picture; the other editing commands are always enabled (they check rights and acquisition
  // as they run).
  virtual bool IsCommandEnabled(int id) const;
  // A command of the context menus, a key or the main frame; a disabled command does nothing.
  virtual void OnCommand(int id);

  // Selection changes of a right click at a client point; the pop-up to show (kPageMenu or
  // kChannelMenu), or -1 for none.
  int PrepareContextMenu(const QPoint& clientPoint);
  QMenu* GetContextMenu(int popup);
  // The editing commands (draw_view_commands.cpp). Refusals are shown and change nothing.
  // A new device, once placed, names its port and where to change it in the status bar.
  void OnNewDevice();
  static QString NewDeviceStatusText(const CDevice& device);
  void OnBatchAdd();
  // The same after a batch: the devices added, first to last, and their port (or ports).
  static QString BatchAddStatusText(const std::vector<const CDevice*>& added);
  void OnAddChannel();
  void OnDeleteChannels();
  void OnSelectAll();
  // Places every channel of the page, ordered by name, in rows of 150 x 80 tiles from (10, 10)
  // of the unscrolled page; with `checkRights` an operator gets the rights text instead.
  void Arrange(bool checkRights = true);
  void OnLoadPicture();
  void OnDeletePicture();
  void RenderPicture(int width, int height);
  void OnPictureCustomSize();
  void OnGrid(bool on);
  // Applies `change` to every selected channel and repaints it; modified when there was one.
  void ChangeSelectedTiles(void (*change)(CChannel*));
  void OnChannelProperties();
  void OnAreaProperties();
  // The channel's property dialog (also the selection tool's double-click); false when the
  // program has none yet, which is said.
  bool ShowChannelProperties(CChannel* channel);
  // Used when the area is deleted: selects every channel and runs the delete command with its
  // questions; true when no device of the page has a channel left.
  bool DeleteAllChannels();
  // The page acquires and no start or stop is in progress.
  bool IsAcquiringNow() const { return m_acquiring && !m_busy; }
  // The mouse cursor in client pixels (where a new channel is placed).
  virtual QPoint GetCursorClientPos() const;
  static inline constexpr const char* kRightsText = "您没有该权限,请以管理员身份登录!";
  static inline constexpr const char* kUnavailableText = "该功能暂未提供!";
  static constexpr int kTileWidth = 150;
  static constexpr int kTileHeight = 80;

  // Moves every selected channel by (dx, dy) steps of 10 units with the grid on, 1 without
  // (dy > 0 is upwards).
  void MoveSelection(int dx, int dy);

  // The page's acquisition state (kept in step with the controller after each start and stop).
  bool IsAcquiring() const { return m_acquiring; }
  void SetAcquiring(bool acquiring) { m_acquiring = acquiring; }
  bool IsBusy() const { return m_busy; }
  void SetBusy(bool busy) { m_busy = busy; }
  bool IsMouseDown() const { return m_mouseDown; }
  // The drawing tools' mouse capture.
  bool HasCapture() const { return m_capture; }
  void SetCapture(bool capture) { m_capture = capture; }
  // The view of its frame (always, once it is the frame's widget), or a view without frame.
  bool IsActiveView() const;
  CDrawFrame* GetParentFrame() const;

 signals:
  void CommandRequested(int id);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void PostRefreshCurve();
  void DrawGrid(QPainter& painter, const DPageMapping& mapping, const QRect& clip);
  QMenu* BuildMenu(int popup);
  // Each entry of the menu enabled as its command is; a sub-menu without an enabled entry too.
  bool UpdateMenuState(QMenu* menu);

  CDrawDoc* m_document;
  bool m_mouseDown = false;
  bool m_lastActivation = false;
  bool m_acquiring = false;
  bool m_busy = false;
  bool m_capture = false;
  QMenu* m_menus[3] = {nullptr, nullptr, nullptr};
  std::unique_ptr<CAcquisitionController> m_controller;
};
