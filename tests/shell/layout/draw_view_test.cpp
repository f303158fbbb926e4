// The layout view under the offscreen platform: the page painted into images (grid, picture,
// tiles; pixels sampled by colour, never glyphs), keys, context-menu selection, repaint messages,
// the layout written for the client server from a worker thread, the first update from the
// database, the curve pane, the drawing tools, and a PNG of a whole page in the build folder.

#include "core/korb/helpers.h"
#include "core/model/channel_models.h"
#include "core/model/channel_tile.h"
#include "core/model/model_classes.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_tool.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include "tests/support/test_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cstdlib>
#include <thread>

using platform::Archive;
using platform::Point;
using platform::Rect;

namespace {

// These colours are compared exactly, not within a tolerance, so a changed shade in the painting
// code must be changed here too.
const QColor kPage(230, 231, 232);
const QColor kLight(193, 193, 193);
const QColor kDark(153, 153, 153);
const QColor kFill(52, 73, 94);
const QColor kGreen(0, 230, 100);
const QColor kYellow(230, 230, 0);

class FixedUser : public ILayoutUsers {
 public:
  explicit FixedUser(int type) : type(type) {}
  int GetCurrentUserType() const override { return type; }
  int type;
};

class RecordingCurvePane : public ILayoutCurvePane {
 public:
  // While the window is null there is no object to post refresh messages to; a test that counts
  // them sets it to a MessageCounter.
  QObject* GetWindow() const override { return window; }
  // A null pointer is recorded as -1 to keep it apart from an empty map, which gives 0.
  void SetCurveChannels(const CurveLineMap* lines) override { calls.push_back(lines ? int(lines->size()) : -1); }
  QObject* window = nullptr;
  std::vector<int> calls;  // number of lines, -1 for none
};

// Counts the window messages it receives.
class MessageCounter : public QObject {
 public:
  bool event(QEvent* e) override {
    // The type has to be checked before the cast below. Other events go on to QObject, so its
    // normal handling still works.
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    messages.push_back(static_cast<platform::MessageEvent*>(e)->message());
    return true;
  }
  std::vector<int> messages;
};

// A view that records the repaints of objects.
class RecordingView : public CDrawView {
 public:
  using CDrawView::CDrawView;
  // Records the rectangle and then passes it on, so the view repaints as usual.
  void InvalidateObj(const Rect& rect) override {
    invalidated.push_back(rect);
    CDrawView::InvalidateObj(rect);
  }
  std::vector<Rect> invalidated;
};

class ViewTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    SetLayoutScreenSize(QSize(1000, 500));  // a new page is 1000 x 1000
    // With empty hooks each test starts with nobody logged in, no database and no curve pane, and
    // sets just the ones it needs.
    SetLayoutHooks({});
    doc = std::make_unique<CDrawDoc>();
    device = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("21"), QStringLiteral("冷库一号"), 3);
    channel = AddChannel(device, 1, Rect(0, 0, 150, -80), QStringLiteral("冷库一号-CH01"));
    doc->GetDeviceList().AddDevice(device);
    view = std::make_unique<RecordingView>(doc.get());
    // Without a frame the viewport is as large as the widget. At 1010 pixels it is 10 larger than
    // the page each way, which avoids scroll bars and leaves a strip beyond the page to sample.
    view->setFrameShape(QFrame::NoFrame);
    view->resize(1010, 1010);
    view->show();
    QApplication::processEvents();  // the scroll bars go once the page is known to fit
  }
  void TearDown() override {
    // The view was given a raw pointer to the document, so it must be destroyed first.
    view.reset();
    doc.reset();
    SetLayoutScreenSize(QSize());
    SetLayoutHooks({});
  }

  // Rectangles are in document coordinates, where y grows upwards: a tile 80 high that starts at 0
  // ends at -80. The channel is given its document before it joins the device, so a later
  // selection can reach the document's views.
  CChannel* AddChannel(CDevice* owner, int number, const Rect& rect, const QString& name) {
    auto* c = new CChannelQX530_TH(rect, static_cast<int16_t>(number), name, owner);
    c->SetDocument(doc.get());
    owner->AddChannel(c);
    return c;
  }

  // Calls PaintPage directly, without a paint event. The magenta ground is none of the expected
  // colours, so a spot left unpainted fails the checks. Text smoothing is off because blended edge
  // pixels would not equal the exact colours that Count looks for.
  QImage Paint(CDrawView& v) {
    QImage image(v.viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    v.PaintPage(painter, image.rect());
    return image;
  }

  // Counts exact matches. The area is clipped to the image first, so no pixel outside it is read
  // and an area wholly outside gives 0.
  static int Count(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
    }
    return n;
  }

  // sendEvent returns after the key has been handled, so the result can be checked at once. Keys
  // go to the view itself, mouse events to its viewport.
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
  }

  // The position is in viewport coordinates. A release reports no button as still held, as Qt does
  // for a real one.
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(type, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  }

  std::unique_ptr<CDrawDoc> doc;
  CDevice* device = nullptr;
  CChannel* channel = nullptr;
  std::unique_ptr<RecordingView> view;
};

TEST_F(ViewTest, ViewConvertsThroughThePageMapping) {
  EXPECT_EQ(view->viewport()->size(), QSize(1010, 1010));
  EXPECT_EQ(view->GetClientRect(), Rect(0, 0, 1010, 1010));
  // The document's origin is the middle of the 1000 x 1000 page and its y axis points up: x is
  // client x - 500, y is 500 - client y.
  EXPECT_EQ(view->ClientToDoc(Point{0, 0}), (Point{-500, 500}));
  // Left is 0 + 500 and right 150 + 500. Top is 500 - 0 and bottom 500 + 80, since -80 lies below
  // the origin.
  EXPECT_EQ(view->DocToClient(Rect(0, 0, 150, -80)), Rect(500, 500, 650, 580));
  EXPECT_EQ(view->ClientToDoc(Rect(500, 500, 650, 580)), Rect(0, 0, 150, -80));

  // A smaller window scrolls over the page.
  CDrawView small(doc.get());
  small.setFrameShape(QFrame::NoFrame);
  // The scroll bars are kept off so that they take nothing from the 300 x 200 viewport on which
  // the limits depend.
  small.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  small.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  small.resize(300, 200);
  small.show();
  QApplication::processEvents();
  // The limit is the page size less the viewport: 1000 - 300 across and 1000 - 200 down.
  EXPECT_EQ(small.GetScrollLimit(true), 700);
  EXPECT_EQ(small.GetScrollLimit(false), 800);
  small.SetScrollPos(true, 120);
  small.SetScrollPos(false, 2000);  // clamped to the limit
  EXPECT_EQ(small.GetScrollPos(true), 120);
  EXPECT_EQ(small.GetScrollPos(false), 800);
  // The scroll position is added before the mapping: 0 + 120 - 500 = -380, and 500 - (0 + 800) =
  // -300.
  EXPECT_EQ(small.ClientToDoc(Point{0, 0}), (Point{-380, -300}));
}

TEST_F(ViewTest, GridLinesLieEveryTenPixelsAndEveryFiftiethIsDark) {
  // The tile would cover part of the lines that are counted.
  device->DeleteAllChannels();
  const QImage image = Paint(*view);
  // Columns, sampled on the rows between the horizontal lines.
  const auto column = [&](int x, const QColor& colour) {
    // Skipping every tenth row keeps the crossing lines out of the count. A line with every other
    // pixel set then has 500 hits if it uses the odd rows and 400 if it uses the even ones; the
    // bound of 350 accepts both.
    int n = 0;
    for (int y = 0; y < 1000; ++y) n += (y % 10 != 0 && image.pixelColor(x, y) == colour) ? 1 : 0;
    return n;
  };
  // The loop includes 1000, so the page's right edge must carry a line too, a dark one because
  // 1000 is a multiple of 50.
  for (int x = 0; x <= 1000; x += 10) {
    SCOPED_TRACE(x);
    if (x % 50 == 0) {
      EXPECT_GT(column(x, kDark), 350);  // every other pixel
      EXPECT_EQ(column(x, kLight), 0);
    } else {
      EXPECT_GT(column(x, kLight), 350);
      EXPECT_EQ(column(x, kDark), 0);
    }
    // Halfway between two lines neither grid colour may appear.
    EXPECT_EQ(column(x + 5, kLight) + column(x + 5, kDark), 0);
  }
  // Rows likewise, sampled between the vertical lines.
  const auto row = [&](int y, const QColor& colour) {
    int n = 0;
    for (int x = 0; x < 1000; ++x) n += (x % 10 != 0 && image.pixelColor(x, y) == colour) ? 1 : 0;
    return n;
  };
  EXPECT_GT(row(0, kDark), 350);
  EXPECT_GT(row(10, kLight), 350);
  EXPECT_GT(row(1000, kDark), 350);
  EXPECT_EQ(row(1000, kLight), 0);
  // Beyond the page only the page colour.
  EXPECT_EQ(Count(image, QRect(1002, 0, 8, 1010), kPage), 8 * 1010);
  EXPECT_EQ(Count(image, QRect(0, 1002, 1010, 8), kPage), 8 * 1010);
  // Without the grid the page is plain.
  doc->SetGrid(0);
  // The count covers the whole image, so a leftover tile, line or unpainted magenta pixel would
  // fail it.
  EXPECT_EQ(Count(Paint(*view), QRect(0, 0, 1010, 1010), kPage), 1010 * 1010);
}

TEST_F(ViewTest, BackgroundPictureSitsAtThePagesTopLeftCorner) {
  device->DeleteAllChannels();
  // Grid lines drawn over the picture could fall on the sampled pixels.
  doc->SetGrid(0);
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  picture.setPixel(0, 0, qRgb(255, 0, 0));
  picture.setPixel(1, 0, qRgb(0, 255, 0));
  ASSERT_TRUE(doc->GetImage().LoadFromData(CDocImage::EncodeBmp(picture)));
  // Each source pixel becomes a 100 x 100 block. Source pixel (1, 0) covers x 100 to 199, so its
  // green is sampled at (150, 50).
  doc->GetImage().Render(400, 300);
  // Smooth stretching may move a level in the middle of each source pixel's block.
  const auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  QImage image = Paint(*view);
  EXPECT_TRUE(near(image.pixelColor(50, 50), QColor(255, 0, 0)));
  EXPECT_TRUE(near(image.pixelColor(150, 50), QColor(0, 255, 0)));
  EXPECT_TRUE(near(image.pixelColor(350, 250), QColor(0, 0, 255)));
  EXPECT_EQ(image.pixelColor(450, 50), kPage);  // beyond the rendered picture
  EXPECT_EQ(image.pixelColor(50, 350), kPage);

  CDrawView small(doc.get());
  small.setFrameShape(QFrame::NoFrame);
  small.resize(300, 200);
  small.show();
  QApplication::processEvents();
  small.SetScrollPos(true, 100);
  image = Paint(small);
  EXPECT_TRUE(near(image.pixelColor(50, 50), QColor(0, 255, 0)));  // page x 150
}

TEST_F(ViewTest, TilesAreDrawnAtTheirPlaceInTheColourOfTheirState) {
  doc->SetGrid(0);
  // Only the first value changes between the two paintings, from 25 to 100, so the change from
  // green to yellow is due to it alone.
  channel->SetValues(1700000000, 25, 50);
  QImage image = Paint(*view);
  // The tile's document rectangle (0, 0, 150, -80) in client pixels: 500 is added to x and y is
  // taken from 500.
  const QRect tile(500, 500, 150, 80);
  // A point two pixels inside the left edge has the fill colour. The two below lie five pixels
  // above and five below the tile and must still show the page.
  EXPECT_EQ(image.pixelColor(502, 540), kFill);
  EXPECT_EQ(image.pixelColor(575, 495), kPage);
  EXPECT_EQ(image.pixelColor(575, 585), kPage);
  EXPECT_GT(Count(image, tile, kGreen), 10);
  EXPECT_EQ(Count(image, tile, kYellow), 0);

  channel->SetValues(1700000000, 100, 50);
  image = Paint(*view);
  EXPECT_GT(Count(image, tile, kYellow), 10);
  EXPECT_EQ(Count(image, tile, kGreen), 0);
}

TEST_F(ViewTest, ArrowKeysMoveTheSelectedTilesByOneOrByTenWithTheGrid) {
  // A second tile, not selected, has to stay where it is through all the moves.
  CChannel* other = AddChannel(device, 2, Rect(200, 200, 350, 120), QStringLiteral("冷库一号-CH02"));
  channel->Select(1);
  struct Case {
    int grid;
    int key;
    Rect expected;
  };
  const Case cases[] = {
      {0, Qt::Key_Right, Rect(1, 0, 151, -80)},  {0, Qt::Key_Up, Rect(1, 1, 151, -79)},
      {0, Qt::Key_Left, Rect(0, 1, 150, -79)},   {0, Qt::Key_Down, Rect(0, 0, 150, -80)},
      {1, Qt::Key_Right, Rect(10, 0, 160, -80)}, {1, Qt::Key_Up, Rect(10, 10, 160, -70)},
      {1, Qt::Key_Left, Rect(0, 10, 150, -70)},  {1, Qt::Key_Down, Rect(0, 0, 150, -80)},
  };
  // The cases build on each other: each starts where the one before left the tile, and each group
  // of four ends back at the start. Up raises y, since the document's y axis points up.
  for (const Case& c : cases) {
    doc->SetGrid(c.grid);
    Key(c.key);
    EXPECT_EQ(channel->GetRect(), c.expected) << c.grid << " " << c.key;
  }
  EXPECT_EQ(other->GetRect(), Rect(200, 200, 350, 120));

  // With the grid on a tile off the grid lands on it.
  doc->SetGrid(0);
  Key(Qt::Key_Right);
  Key(Qt::Key_Right);
  doc->SetGrid(1);
  // Two single steps have left the tile at 2. A plain step of ten would give 12, but the expected
  // left edge is 10, the next grid position.
  Key(Qt::Key_Right);
  EXPECT_EQ(channel->GetRect(), Rect(10, 0, 160, -80));

  // Delete runs the delete command, which needs an administrator: nobody is logged in here.
  platform::RecordingPrompt prompt;
  Key(Qt::Key_Delete);
  // The refusal must leave everything as it was: the tile is still selected and the device still
  // in the list.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("您没有该权限,请以管理员身份登录!")});
  EXPECT_EQ(channel->IsSelected(), 1);
  EXPECT_EQ(doc->GetDeviceList().GetCount(), 1);
}

TEST_F(ViewTest, KeyMovesMarkTheDocumentOnlyForAnAdministrator) {
  // The title is the last part of the path. Nothing in this test saves, so the folder need not
  // exist.
  doc->SetPathName(QStringLiteral("/x/Config/库A"));
  channel->Select(1);
  FixedUser user(kUserOperator);
  SetLayoutHooks({&user});
  // An operator's key press moves the tile but leaves the document unmodified and its title
  // without a star.
  Key(Qt::Key_Right);
  EXPECT_EQ(channel->GetRect().left, 10);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->GetTitle(), QStringLiteral("库A"));
  // The hook points at this object, so changing its type is enough and the hooks need not be set
  // again.
  user.type = kUserAdministrator;
  Key(Qt::Key_Right);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetTitle(), QStringLiteral("库A*"));
}

TEST_F(ViewTest, RightClickSelectsAndPicksThePopup) {
  CChannel* other = AddChannel(device, 2, Rect(200, 200, 350, 120), QStringLiteral("冷库一号-CH02"));
  // On a tile that is not selected: it alone is selected, the channel pop-up.
  other->Select(1);
  // Client point (520, 520) is document point (20, -20), inside the first tile. PrepareContextMenu
  // updates the selection and returns which menu applies, without opening it.
  EXPECT_EQ(view->PrepareContextMenu(QPoint(520, 520)), CDrawView::kChannelMenu);
  EXPECT_EQ(channel->IsSelected(), 1);
  EXPECT_EQ(other->IsSelected(), 0);
  // On a selected tile: the selection stays.
  other->Select(1);
  EXPECT_EQ(view->PrepareContextMenu(QPoint(520, 520)), CDrawView::kChannelMenu);
  EXPECT_EQ(other->IsSelected(), 1);
  // A request from the keyboard shows nothing and changes nothing.
  QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
  // (5, 5) lies on empty page space. Handled like a right click, this request would clear the
  // selection; the checks below would then fail.
  QApplication::sendEvent(view->viewport(), &keyboard);
  EXPECT_EQ(view->PrepareContextMenu(QPoint(-1, 40)), -1);
  EXPECT_EQ(channel->IsSelected(), 1);
  EXPECT_EQ(other->IsSelected(), 1);
  // On empty page space: the selection is cleared, the page pop-up.
  EXPECT_EQ(view->PrepareContextMenu(QPoint(5, 5)), CDrawView::kPageMenu);
  EXPECT_EQ(channel->IsSelected(), 0);
  EXPECT_EQ(other->IsSelected(), 0);

  // The pop-ups carry the page's commands.
  QStringList texts;
  for (QAction* action : view->GetContextMenu(CDrawView::kPageMenu)->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("全选(&A)"), QStringLiteral("新建设备(&N)"), QStringLiteral("增添通道(&T)"),
                                QStringLiteral("批量添加设备"), QStringLiteral("重新排列(&E)"), QStringLiteral("背景图片"),
                                QStringLiteral("网格"), QStringLiteral("区域属性(&P)")}));
  // Every entry is enabled but the picture entries that need a rendered picture (loading one
  // does not).
  std::map<QString, bool> enabled;
  for (int popup : {CDrawView::kPageMenu, CDrawView::kChannelMenu}) {
    QMenu* menu = view->GetContextMenu(popup);
    // The entries are brought up to date when a menu is about to open, so the signal is emitted by
    // hand. No menu is shown, which would block the test.
    emit menu->aboutToShow();
    for (QAction* action : menu->actions()) {
      // An action that opens a submenu is not recorded itself; the entries inside it are.
      if (!action->menu()) {
        enabled[action->text()] = action->isEnabled();
        continue;
      }
      for (QAction* entry : action->menu()->actions()) enabled[entry->text()] = entry->isEnabled();
    }
  }
  for (const auto& [text, on] : enabled) {
    const bool needsPicture = text == QStringLiteral("删除图片") || text == QStringLiteral("自动调整") ||
                              text == QStringLiteral("原图大小") || text == QStringLiteral("自定义大小");
    EXPECT_EQ(on, !needsPicture) << text.toStdString();
  }
  // The map is keyed by text, so an entry found in both menus counts once: 22 is the number of
  // different texts.
  EXPECT_EQ(enabled.size(), 22u);
  EXPECT_EQ(view->GetContextMenu(1), nullptr);
}

TEST_F(ViewTest, RepaintMessagesCarryTheRectangleOfTheirTime) {
  // Copied now, because the channel is moved and then removed before the message is delivered.
  const Rect before = channel->GetRect();
  channel->Select(1);  // posts WM_INVALIDATE_OBJECT to every view of the document
  channel->SetRect(300, 300, 450, 220);
  device->RemoveChannel(channel);  // the object is gone before the message is handled
  channel = nullptr;
  // Delivers only what is waiting for this view. The count of one below also requires that neither
  // moving nor removing the channel posted a repaint of its own.
  QApplication::sendPostedEvents(view.get());
  ASSERT_EQ(view->invalidated.size(), 1u);
  EXPECT_EQ(view->invalidated[0], before);

  platform::PostMessage(view.get(), platform::WM_INVALIDATE_OBJECT, 0, 0, Rect(1, 2, 3, 4));
  platform::PostMessage(view.get(), platform::WM_INVALIDATE_OBJECT);  // no rectangle: nothing
  QApplication::sendPostedEvents(view.get());
  ASSERT_EQ(view->invalidated.size(), 2u);
  EXPECT_EQ(view->invalidated[1], Rect(1, 2, 3, 4));
}

TEST_F(ViewTest, ClientServerGetsTheLayoutAndThePictureFromAWorkerThread) {
  QImage picture(2, 2, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(doc->GetImage().LoadFromData(CDocImage::EncodeBmp(picture)));
  doc->GetImage().Render(20, 10);
  // Acquisition is switched on so that the state sent after the layout is 1 and can be told from
  // the zeros checked at the end.
  view->SetAcquiring(true);

  Archive layout;
  Archive background;
  // This flag is polled while the worker runs and so has to be atomic. The plain bool below is
  // read only after the join, which makes the worker's write visible.
  std::atomic<bool> done{false};
  bool sent = false;
  std::thread worker([&] {
    // UiCall runs each lambda in the view's thread and makes the worker wait for it, up to 5000
    // ms. The main thread must therefore keep handling events in the loop below; joining straight
    // away would leave both calls to time out.
    sent = platform::UiCall(view.get(), [&] { view->OnWriteLayout(layout); }, 5000) &&
           platform::UiCall(view.get(), [&] { view->OnWriteBackground(background); }, 5000);
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  ASSERT_TRUE(sent);

  Archive expected;
  doc->SerializeLayout(expected);
  // The client server gets the plain layout followed by two 32-bit integers, for acquisition and
  // for the picture. Both are 1 here. With acquisition off and the picture cleared, the last eight
  // bytes are all zero.
  expected << int32_t(1) << int32_t(1);
  EXPECT_EQ(testsupport::ToHex(layout.Data()), testsupport::ToHex(expected.Data()));
  Archive expectedBackground;
  doc->SerializeBackground(expectedBackground);
  EXPECT_EQ(background.Data(), expectedBackground.Data());

  Archive again;
  view->SetAcquiring(false);
  doc->GetImage().Clear();
  view->OnWriteLayout(again);
  EXPECT_EQ(again.Data().right(8), QByteArray(8, '\0'));
}

TEST_F(ViewTest, FirstUpdateTakesNamesAndSettingsFromTheDatabaseAndSaves) {
  class Database : public ILayoutDatabase {
   public:
    bool LoadAreaDevices(const QString& area, CDeviceList& devices) override {
      areas << area;
      // Gives up before touching the list, like a database that cannot be reached.
      if (!answer) return false;
      // Type, number "21" and area 3 match the fixture's device, so this entry is taken as the
      // same device. Name, interval and port differ, to show that they are taken over.
      auto* d = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("21"), QStringLiteral("一号库新名"), 3);
      d->SetSampleInterval(30);
      d->SetSerialPort(7);
      auto* c = new CChannelQX530_TH(Rect(), 1, QStringLiteral("新通道名"), d);
      c->SetTempColor(0x123456);
      c->SetHumiColor(0x654321);
      d->AddChannel(c);
      // Channel 9 has no counterpart on the page. The channel count checked later stays at 2, so a
      // channel known only to the database is not added.
      d->AddChannel(new CChannelQX530_TH(Rect(), 9, QStringLiteral("只在数据库"), d));
      devices.AddDevice(d);
      return true;
    }
    QStringList areas;
    bool answer = true;
  } database;
  testsupport::ProgramFolder folder;
  ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config"))));
  doc->SetPathName(folder.file(QStringLiteral("Config/库A")));
  CChannel* second = AddChannel(device, 2, Rect(200, 0, 350, -80), QStringLiteral("冷库一号-CH02"));
  // The reverse case: a device that is on the page but not in the database has to survive with its
  // own name and port.
  auto* gone = new CDeviceQX2450(DEVICE_TYPE_QX2450, QStringLiteral("5"), QStringLiteral("已删除"), 3);
  gone->SetSerialPort(4);
  doc->GetDeviceList().AddDevice(gone);
  SetLayoutHooks({nullptr, &database});
  // A page made while the area's name was lost keeps area id -1 in its file: the database's id wins.
  device->SetAreaId(-1);
  channel->SetAreaId(-1);
  second->SetAreaId(-1);

  view->OnInitialUpdate();
  EXPECT_EQ(database.areas, QStringList{QStringLiteral("库A")});
  EXPECT_EQ(device->GetAreaId(), 3);
  EXPECT_EQ(channel->GetAreaId(), 3);
  EXPECT_EQ(second->GetAreaId(), 3);
  EXPECT_EQ(device->GetName(), QStringLiteral("一号库新名"));
  EXPECT_EQ(device->GetSampleInterval(), 30);
  EXPECT_EQ(device->GetSerialPort(), 7);
  EXPECT_EQ(channel->GetName(), QStringLiteral("新通道名"));
  EXPECT_EQ(channel->GetTempColor(), 0x123456u);
  EXPECT_EQ(channel->GetHumiColor(), 0x654321u);
  EXPECT_EQ(second->GetName(), QStringLiteral("冷库一号-CH02"));  // no database channel 2
  EXPECT_EQ(device->GetChannelCount(), 2);
  EXPECT_EQ(gone->GetName(), QStringLiteral("已删除"));  // no database device: the file's values
  EXPECT_EQ(gone->GetSerialPort(), 4);
  QFile saved(folder.file(QStringLiteral("Config/库A")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Comparing with the document's present bytes shows that the save came after the database's
  // names and ids were taken over. Saving first would leave the old values in the file.
  EXPECT_EQ(saved.readAll(), doc->SaveToBytes());
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/ConfigBackup/库A"))));

  // A database that does not answer leaves the file's values; the file is saved all the same.
  database.answer = false;
  device->SetName(QStringLiteral("文件里的名字"));
  // The file from the first update is removed, so finding it again proves that the second update
  // saved too.
  QFile::remove(folder.file(QStringLiteral("Config/库A")));
  view->OnInitialUpdate();
  EXPECT_EQ(device->GetName(), QStringLiteral("文件里的名字"));
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/库A"))));
}

TEST_F(ViewTest, CurvePaneFollowsActivationAndSelectionWhileAcquiring) {
  RecordingCurvePane pane;
  MessageCounter paneWindow;
  pane.window = &paneWindow;
  SetLayoutHooks({nullptr, nullptr, nullptr, nullptr, &pane});
  AddChannel(device, 2, Rect(200, 0, 350, -80), QStringLiteral("冷库一号-CH02"));

  view->OnActivateView(true);  // not acquiring: the pane shows none
  view->SetAcquiring(true);
  view->OnActivateView(true);  // no change of state: nothing
  view->OnActivateView(false);
  view->OnActivateView(true);
  // The first activation passes no lines because the page does not acquire. The repeated one adds
  // no call, leaving passes none again, and coming back passes two lines, one for each channel.
  EXPECT_EQ(pane.calls, (std::vector<int>{-1, -1, 2}));

  // Selection changes refresh the pane while the page acquires and no start or stop runs.
  view->SelectChannel(channel, false);
  // The refresh is posted, not called, so the queue has to be delivered before the messages are
  // counted.
  QApplication::sendPostedEvents(&paneWindow);
  EXPECT_EQ(paneWindow.messages.size(), 2u);
  view->DeselectAll();
  // The rectangle is in client pixels and covers the whole viewport, so both tiles are caught.
  // Clearing and selecting again bring the total from two messages to four.
  view->SelectChannelsInRect(Rect(0, 0, 1010, 1010));
  QApplication::sendPostedEvents(&paneWindow);
  EXPECT_EQ(paneWindow.messages.size(), 4u);
  EXPECT_EQ(channel->IsSelected(), 1);
  view->SetBusy(true);
  view->DeselectChannel(channel);
  view->SetBusy(false);
  view->SetAcquiring(false);
  view->DeselectAll();
  QApplication::sendPostedEvents(&paneWindow);
  // Still four: the deselection while busy and the one after acquisition ended posted nothing.
  EXPECT_EQ(paneWindow.messages, std::vector<int>(4, platform::WM_REFRESH_CURVE));
}

TEST_F(ViewTest, MouseGoesToTheToolOfTheCurrentShape) {
  // Registers itself for shape 3 and unregisters in its destructor, so that no pointer to this
  // local object stays behind for later tests. Every override but the double click also calls the
  // base class, so the normal handling runs as well.
  class RecordingTool : public CDrawTool {
   public:
    RecordingTool() : CDrawTool(3) { Register(this); }
    ~RecordingTool() override { Unregister(this); }
    void OnLButtonDown(CDrawView* v, Qt::KeyboardModifiers f, const QPoint& p) override {
      events << QStringLiteral("down %1,%2").arg(p.x()).arg(p.y());
      CDrawTool::OnLButtonDown(v, f, p);
    }
    void OnLButtonUp(CDrawView* v, Qt::KeyboardModifiers f, const QPoint& p) override {
      events << QStringLiteral("up %1,%2").arg(p.x()).arg(p.y());
      CDrawTool::OnLButtonUp(v, f, p);
    }
    void OnLButtonDblClk(CDrawView*, Qt::KeyboardModifiers, const QPoint& p) override {
      events << QStringLiteral("double %1,%2").arg(p.x()).arg(p.y());
    }
    void OnMouseMove(CDrawView* v, Qt::KeyboardModifiers f, const QPoint& p) override {
      events << QStringLiteral("move %1,%2").arg(p.x()).arg(p.y());
      CDrawTool::OnMouseMove(v, f, p);
    }
    QStringList events;
  } tool;
  CDrawTool::SetCurrentShape(3);  // shape 0 is the selection tool's
  ASSERT_EQ(CDrawTool::FindTool(), &tool);

  Mouse(QEvent::MouseButtonPress, QPoint(10, 20));
  EXPECT_TRUE(view->IsMouseDown());
  EXPECT_TRUE(view->HasCapture());
  Mouse(QEvent::MouseMove, QPoint(15, 25), Qt::NoButton);
  Mouse(QEvent::MouseButtonRelease, QPoint(15, 25));
  EXPECT_FALSE(view->IsMouseDown());
  EXPECT_FALSE(view->HasCapture());
  Mouse(QEvent::MouseButtonDblClick, QPoint(30, 40));
  EXPECT_EQ(tool.events, (QStringList{QStringLiteral("down 10,20"), QStringLiteral("move 15,25"),
                                      QStringLiteral("up 15,25"), QStringLiteral("double 30,40")}));
  // The press sets the down point, and the last point follows the pointer up to the release. The
  // double click changes neither, since its override does not call the base class.
  EXPECT_EQ(CDrawTool::GetDownPoint(), QPoint(10, 20));
  EXPECT_EQ(CDrawTool::GetLastPoint(), QPoint(15, 25));

  // Losing the focus while the button is down clears the flag.
  Mouse(QEvent::MouseButtonPress, QPoint(10, 20));
  QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
  // The focus event goes to the view itself, not to the viewport that gets the mouse events.
  QApplication::sendEvent(view.get(), &focusOut);
  EXPECT_FALSE(view->IsMouseDown());

  // Another shape has no tool: nothing is called.
  CDrawTool::SetCurrentShape(5);
  Mouse(QEvent::MouseButtonPress, QPoint(1, 1));
  // Four events from the sequence above and the press before the focus was lost make five; the
  // press at (1, 1) adds none.
  EXPECT_EQ(tool.events.size(), 5);
  // The current shape is shared by the whole program, so it is set back for the tests that follow.
  CDrawTool::SetCurrentShape(0);
  EXPECT_NE(CDrawTool::FindTool(), &tool);
}

// A whole page (background picture, grid, tiles with Chinese names in every state) painted by
// the view itself and saved as layout_page.png in the build folder, to be looked at.
TEST_F(ViewTest, WritesAPictureOfAPage) {
  InstallTileFontFitter();
  QImage background(160, 90, QImage::Format_RGB32);
  for (int y = 0; y < 90; ++y) {
    // The division keeps the gradient pale and in range: red runs from 200 to 239 and green from
    // 215 to 237.
    for (int x = 0; x < 160; ++x) background.setPixel(x, y, qRgb(200 + x / 4, 215 + y / 4, 235));
  }
  ASSERT_TRUE(doc->GetImage().LoadFromData(CDocImage::EncodeBmp(background)));
  doc->GetImage().Render(640, 360);

  struct Tile {
    const char* name;
    float value1, value2;
    bool selected, transparent, offline;
  };
  const Tile tiles[] = {
      {"冷库一号-温湿度01", 4.5f, 65.2f, false, false, false},  {"冷库一号-温湿度02", 100.0f, 55.0f, true, false, false},
      {"冷库一号-温湿度03", 130.4f, 99.0f, false, false, false}, {"药品库-东墙", -3.2f, 45.0f, false, true, false},
      {"药品库-西墙", 18.0f, 121.0f, false, false, true},       {"Cold Room B", 22.0f, 48.5f, true, true, false},
  };
  device->DeleteAllChannels();
  korb::SetNowOverride(0);
  int index = 0;
  for (const Tile& t : tiles) {
    const int column = index % 3;
    const int row = index / 3;
    // Three columns 220 apart and rows 130 apart, starting at client point (20, 40). With tiles of
    // 200 x 110 this leaves gaps of 20, and the last tile ends at (660, 280), inside the 700 x 420
    // area that is grabbed.
    CChannel* c = AddChannel(device, index + 1, Rect(-480 + column * 220, 460 - row * 130, 0, 0),
                             QString::fromUtf8(t.name));
    c->Resize(200, 110);
    if (t.offline) {
      c->ResetForAcquisition(1);
      c->SetValues(1700000000, t.value1, t.value2);
      // Moves the clock 1000 seconds past the tile's only reading, so that CheckOnline finds it
      // silent. The override is set back to 0 straight after, or it would apply to the remaining
      // tiles as well.
      korb::SetNowOverride(1700000000 + 1000);
      c->CheckOnline();
      korb::SetNowOverride(0);
    } else {
      // The steps of 61 seconds give the tiles different reading times, in both minutes and
      // seconds.
      c->SetValues(1700000000 + index * 61, t.value1, t.value2);
    }
    c->Select(t.selected ? 1 : 0);
    c->SetTransparent(t.transparent ? 1 : 0);
    ++index;
  }
  // Unlike Paint, this goes through the viewport's own painting, as on the screen.
  const QPixmap shot = view->viewport()->grab(QRect(0, 0, 700, 420));
  // The macro is joined to the file name by the compiler, so the build has to define it as a
  // quoted string.
  const QString path = QStringLiteral(ORV_TEST_OUTPUT_DIR "/layout_page.png");
  ASSERT_TRUE(shot.save(path));
  // The picture is read back from disk, so the checks cover the file that was written and not just
  // the pixmap in memory.
  const QImage saved(path);
  EXPECT_EQ(saved.size(), QSize(700, 420));
  EXPECT_GT(Count(saved, QRect(0, 0, 700, 420), kYellow), 10);
}

}  // namespace
