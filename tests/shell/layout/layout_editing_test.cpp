// Editing a layout page under the offscreen platform against the program's SQLite database: the
// selection tool driven by QTest mouse events, and the page's editing commands with scripted
// message boxes, a scripted stand-in for the dialogs and a device tree that records what it is
// told.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/storage/sqlite_db.h"
#include "platform/prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"
#include "shell/layout/select_tool.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <limits>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <set>

using platform::Prompt;
using platform::Rect;

namespace {

// The area whose page the tests edit. The expected tree lines further down spell 库A out, so a
// change here must be made there too.
const QString kArea = QStringLiteral("库A");
// Both texts are compared whole with what the program shows, so even a changed punctuation mark in
// the program fails the tests that expect them.
const QString kRights = QStringLiteral("您没有该权限,请以管理员身份登录!");
const QString kUnavailable = QStringLiteral("该功能暂未提供!");

// The hooks keep a pointer to this object, so a test changes the role between two commands by
// assigning `type`, without installing the hooks again.
class FixedUser : public ILayoutUsers {
 public:
  int GetCurrentUserType() const override { return type; }
  // An administrator by default: tests that do not care about rights are then not refused by them.
  int type = kUserAdministrator;
};

// The device tree's side of the page's messages, as text lines.
class RecordingTree : public ILayoutTree {
 public:
  // The name is copied into the line during the call and the pointer is not kept, so the list
  // stays readable after the device has been deleted.
  void AddDevice(const QString& area, CDevice* device) override {
    calls << QStringLiteral("add device %1/%2").arg(area, device->GetName());
  }
  void DeleteDevice(const QString& area, const QString& device) override {
    calls << QStringLiteral("delete device %1/%2").arg(area, device);
  }
  void AddChannel(const QString& area, const QString& device, const QString& channel, CChannel*) override {
    calls << QStringLiteral("add channel %1/%2/%3").arg(area, device, channel);
  }
  void DeleteChannel(const QString& area, const QString& device, const QString& channel) override {
    calls << QStringLiteral("delete channel %1/%2/%3").arg(area, device, channel);
  }
  int RenameArea(const QString& oldName, const QString& newName) override {
    calls << QStringLiteral("rename area %1 %2").arg(oldName, newName);
    return 0;
  }
  // Lines pile up in call order over the whole test. A test that compares the complete list after
  // several commands has to clear it in between.
  QStringList calls;
};

// Answers the dialogs as a user would; a dialog without an answer is not there.
class ScriptedDialogs : public ILayoutDialogs {
 public:
  // The scripted answer overwrites the whole input and is not used up: every further opening gets
  // the same answer until the test resets or replaces it.
  LayoutDialogResult NewDevice(QWidget*, const QString&, DNewDeviceInput& input) override {
    if (!newDevice) return LayoutDialogResult::kUnavailable;
    input = *newDevice;
    return LayoutDialogResult::kOk;
  }
  LayoutDialogResult BatchAdd(QWidget*, const QString&, DBatchAddInput& input) override {
    if (!batch) return LayoutDialogResult::kUnavailable;
    input = *batch;
    return LayoutDialogResult::kOk;
  }
  LayoutDialogResult NewChannel(QWidget*, const std::vector<CDevice*>&, DNewChannelInput& input) override {
    // Counted before the answer is looked at, so an opening that ends in kUnavailable counts as
    // well; the new channel test relies on that.
    ++newChannelCalls;
    if (!newChannel) return LayoutDialogResult::kUnavailable;
    input = *newChannel;
    return LayoutDialogResult::kOk;
  }
  LayoutExportResult ExportChannelHistory(QWidget*, const QString&, const QString&, const QString& channel) override {
    // The channel is noted whatever the result, which means a failed or unavailable export still
    // appears in `exported`.
    exported << channel;
    return exportResult;
  }
  LayoutDialogResult ChoosePicture(QWidget*, QString&) override { return LayoutDialogResult::kUnavailable; }
  LayoutDialogResult PictureSize(QWidget*, int&, int&) override { return LayoutDialogResult::kUnavailable; }
  // Only when an answer is scripted are the three output arguments written; otherwise the caller's
  // values stay as they were.
  LayoutDialogResult AreaProperties(QWidget*, QString& name, int& width, int& height) override {
    if (!area) return LayoutDialogResult::kUnavailable;
    name = area->name;
    width = area->width;
    height = area->height;
    return LayoutDialogResult::kOk;
  }

  struct DArea {
    QString name;
    int width, height;
  };
  std::optional<DNewDeviceInput> newDevice;
  std::optional<DBatchAddInput> batch;
  std::optional<DNewChannelInput> newChannel;
  std::optional<DArea> area;
  // With no result set by the test, an export answers that it is not there, the same as a dialog
  // without an answer.
  LayoutExportResult exportResult = LayoutExportResult::kUnavailable;
  QStringList exported;
  int newChannelCalls = 0;
};

// A view whose mouse cursor the test places.
class CursorView : public CDrawView {
 public:
  using CDrawView::CDrawView;
  // In client pixels of the view, and free to lie outside it; the new channel test uses points
  // such as (-500, 5000) to reach the clamping at the edges.
  QPoint GetCursorClientPos() const override { return cursor; }
  QPoint cursor;
};

// Each test gets a started database, one stored area, and a page and view for it. The hooks hold
// plain pointers to the members `user`, `tree` and `dialogs`, so TearDown takes the view and
// document down first and then clears the hooks, while those members are still alive.
class EditingTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    // The database must be running before anything asks the area manager for work, so a failed
    // start ends the set-up here.
    ASSERT_TRUE(env.Start());
    QDir().mkpath(GetConfigPath());
    ASSERT_TRUE(Areas()->InsertArea(kArea));
    // The factory turns an area's name into its id through this function. It captures nothing and
    // fetches the manager at each call, so it holds no pointer that could go stale.
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return Areas()->GetAreaId(a); });
    // Set before the document is made, because the page takes its size from it.
    SetLayoutScreenSize(QSize(1000, 500));  // a new page is 1000 x 1000
    DLayoutHooks hooks;
    hooks.users = &user;
    hooks.tree = &tree;
    hooks.dialogs = &dialogs;
    SetLayoutHooks(hooks);
    doc = std::make_unique<CDrawDoc>();
    doc->SetPathName(CReservoirAreaMgr::LayoutPath(kArea));
    doc->SetGrid(0);
    view = std::make_unique<CursorView>(doc.get());
    // Without a frame the viewport can use the full 1010 x 1010 pixels. The expected positions at
    // the far edges depend on that: 1010 - 150 = 860 and 1010 - 80 = 930.
    view->setFrameShape(QFrame::NoFrame);
    view->resize(1010, 1010);
    view->show();
    // Delivers the pending show and resize events, so that the view has its final size before a
    // test computes coordinates or sends mouse events.
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view was built on a plain pointer to the document, so it has to go first.
    view.reset();
    doc.reset();
    SetLayoutHooks({});
    SetLayoutScreenSize(QSize());
    // Cleared before the area manager is destroyed: a later call of the resolver would otherwise
    // create the manager again through Instance().
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    // The manager is a singleton and would otherwise carry this test's state into the next one,
    // which runs on a database fixture of its own.
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }

  static CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

  // A stored device of the page with the model's channels, named "<name>-CH01" and on.
  CDevice* AddDevice(const QString& name, const QString& serial, int type = DEVICE_TYPE_QX520TH) {
    CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(name, Rect(0, 0, 150, 80), type, serial,
                                                                             kArea, doc.get());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. The device is stored before it joins the page's list.
    EXPECT_TRUE(Areas()->InsertDevice(device, kArea));
    doc->GetDeviceList().AddDevice(device);
    return device;
  }
  CChannel* Channel(CDevice* device, int index = 0) {
    std::vector<CChannel*> channels;
    device->GetChannels(channels);
    // `at` throws on an index the device does not have, which gtest reports as a failure instead
    // of the test reading past the end.
    return channels.at(index);
  }
  // Places a tile at a client rectangle of the unscrolled page.
  void Place(CChannel* channel, const QRect& client) {
    // The far edges are left + width and top + height, not QRect::right() and bottom(), which are
    // one less. QRect(100, 100, 150, 80) gives the edges 250 and 180, where right() would be 249,
    // so the tile keeps its full 150 x 80.
    const Rect r = view->ClientToDoc(Rect(client.left(), client.top(), client.left() + client.width(),
                                          client.top() + client.height()));
    channel->SetRect(r.left, r.top, r.right, r.bottom);
  }
  // The way back from Place: a tile put at a client rectangle reads back as the same one, as long
  // as the page is not scrolled in between.
  QRect ClientRect(const CChannel* channel) const { return ToQRect(view->DocToClient(channel->GetRect())); }
  // Asks the database and not the page: an id of 0 or more means the channel has a record under
  // its area, device and name.
  bool Stored(const CChannel* channel) {
    return Areas()->GetChannelId(channel->GetAreaId(), channel->GetDeviceId(), channel->GetName()) >= 0;
  }

  // Declared first and so destroyed last: the database outlives every other member of the fixture.
  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  // Stands in for the message boxes. It records each text and takes the queued answers in order,
  // so a test must queue them in the order in which the questions come.
  platform::RecordingPrompt prompt;
  FixedUser user;
  RecordingTree tree;
  ScriptedDialogs dialogs;
  std::unique_ptr<CDrawDoc> doc;
  std::unique_ptr<CursorView> view;
};

// ---------------------------------------------------------------------------------------------
// Selection tool

TEST_F(EditingTest, SelectionToolClicksBandsAndDrags) {
  // This type is used because the test needs three channels on one device; the other type used
  // here starts with a single one.
  CDevice* device = AddDevice(QStringLiteral("D"), QStringLiteral("1"), DEVICE_TYPE_QX530_TH);
  CChannel* a = Channel(device, 0);
  CChannel* b = Channel(device, 1);
  CChannel* c = Channel(device, 2);
  // A map keyed by letter is walked in the order a, b, c. The string of selected tiles is built in
  // that walk, so the `after` column must be in alphabetical order.
  const std::map<char, CChannel*> tiles = {{'a', a}, {'b', b}, {'c', c}};
  // The gaps matter to the cases. (110, 110) hits a, (310, 110) hits b and (700, 700) hits
  // nothing. The band from (90, 90) to (320, 190) holds all of a but only the first 20 pixels of
  // b, and both get selected: touching is enough. It ends above c, which starts at y = 300.
  const std::map<char, QRect> home = {
      {'a', QRect(100, 100, 150, 80)}, {'b', QRect(300, 100, 150, 80)}, {'c', QRect(100, 300, 150, 80)}};

  enum Kind { kPress, kMove, kRelease };
  struct DStep {
    Kind kind;
    // In client pixels of the viewport.
    QPoint at;
    bool ctrl = false;
  };
  // Drags are given as their total: from (110, 110) over (125, 115) to (140, 130) is (15, 5) plus
  // (15, 15), so (30, 20). In the case that deselects a by ctrl-click, the same movement still
  // carries b, which is the tile left in the selection.
  const struct {
    const char* what;
    int user;
    std::string before;  // selected before the steps
    std::vector<DStep> steps;
    std::string after;  // selected afterwards
    QPoint moved;       // how far the tiles in `movedTiles` went, in client pixels
    std::string movedTiles;
  } cases[] = {
      {"click selects one tile alone", kUserAdministrator, "b", {{kPress, {110, 110}}, {kRelease, {110, 110}}}, "a", {}, ""},
      {"ctrl-click adds", kUserAdministrator, "a", {{kPress, {310, 110}, true}, {kRelease, {310, 110}, true}}, "ab", {}, ""},
      {"ctrl-click on a selected tile deselects it and does not drag it", kUserAdministrator, "ab",
       {{kPress, {110, 110}, true}, {kMove, {140, 130}, true}, {kRelease, {140, 130}, true}}, "b", {30, 20}, "b"},
      {"click on a selected tile keeps the selection; both are dragged", kUserAdministrator, "ab",
       {{kPress, {110, 110}}, {kMove, {125, 115}}, {kMove, {140, 130}}, {kRelease, {140, 130}}}, "ab", {30, 20}, "ab"},
      {"an operator selects but does not drag", kUserOperator, "",
       {{kPress, {110, 110}}, {kMove, {140, 130}}, {kRelease, {140, 130}}}, "a", {}, ""},
      {"band down and right", kUserAdministrator, "c", {{kPress, {90, 90}}, {kMove, {320, 190}}, {kRelease, {320, 190}}},
       "ab", {}, ""},
      {"band up and left", kUserAdministrator, "c", {{kPress, {320, 190}}, {kMove, {90, 90}}, {kRelease, {90, 90}}},
       "ab", {}, ""},
      {"ctrl band adds", kUserAdministrator, "c",
       {{kPress, {90, 90}, true}, {kMove, {120, 120}, true}, {kRelease, {120, 120}, true}}, "ac", {}, ""},
      {"click on empty space clears", kUserAdministrator, "abc", {{kPress, {700, 700}}, {kRelease, {700, 700}}}, "", {},
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    user.type = tc.user;
    for (const auto& [key, tile] : tiles) {
      // Position and selection are set anew for every case directly on the tiles, so no case
      // depends on what the one before it did.
      Place(tile, home.at(key));
      tile->Select(tc.before.find(key) != std::string::npos);
    }
    for (const DStep& step : tc.steps) {
      const Qt::KeyboardModifiers mods = step.ctrl ? Qt::ControlModifier : Qt::NoModifier;
      switch (step.kind) {
        case kPress: QTest::mousePress(view->viewport(), Qt::LeftButton, mods, step.at); break;
        // QTest::mouseMove has no argument for modifiers, so the `ctrl` flag of a move step has no
        // effect; the tool sees the key on press and release only.
        case kMove: QTest::mouseMove(view->viewport(), step.at); break;
        case kRelease: QTest::mouseRelease(view->viewport(), Qt::LeftButton, mods, step.at); break;
      }
    }
    std::string selected;
    for (const auto& [key, tile] : tiles) {
      if (tile->IsSelected()) selected += key;
      const bool moves = tc.movedTiles.find(key) != std::string::npos;
      // Tiles that are not listed must be exactly where they started, so a drag that takes an
      // unselected tile along fails too.
      EXPECT_EQ(ClientRect(tile), home.at(key).translated(moves ? tc.moved : QPoint())) << key;
    }
    EXPECT_EQ(selected, tc.after);
    // A release must end the whole gesture. Capture or a pressed state left over would make the
    // next case begin in the middle of a drag.
    EXPECT_FALSE(view->HasCapture());
    EXPECT_FALSE(view->IsMouseDown());
  }
}

TEST_F(EditingTest, TheBandIsDrawnOverThePageWhileTheButtonIsDown) {
  // Renders the viewport anew for each call, so the picture shows what a repaint at that moment
  // would draw.
  const auto grab = [&] { return view->viewport()->grab().toImage(); };
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(view->viewport(), QPoint(300, 200));
  // Mode and band are static members of the tool, which is why they can be read without having the
  // tool object at hand.
  EXPECT_EQ(CSelectTool::GetMode(), CSelectTool::kBand);
  // A QRect made from two points includes both corners, so this one is 201 x 101 pixels.
  EXPECT_EQ(CSelectTool::GetBand(), QRect(QPoint(100, 100), QPoint(300, 200)));
  QImage during = grab();
  int dark = 0;
  // Looks at the 201 pixels of the band's top edge and counts those darker than grey 60. The page
  // has no tiles here, so nothing but the band is expected to be dark on that row.
  for (int x = 100; x <= 300; ++x) dark += qGray(during.pixel(x, 100)) < 60 ? 1 : 0;
  // The limit is well below 201 because the dots leave gaps; an exact number would tie the test to
  // the dot pattern.
  EXPECT_GT(dark, 50);  // a dotted outline along the band's top edge
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  QImage after = grab();
  dark = 0;
  for (int x = 100; x <= 300; ++x) dark += qGray(after.pixel(x, 100)) < 60 ? 1 : 0;
  EXPECT_EQ(dark, 0);  // repaints never leave a band behind
}

TEST_F(EditingTest, DoubleClickOpensTheTilePropertiesOrSaysTheyAreNotThere) {
  CDevice* device = AddDevice(QStringLiteral("D"), QStringLiteral("1"));
  Place(Channel(device), QRect(100, 100, 150, 80));
  // On empty space nothing may happen. The single message expected after both double clicks
  // therefore belongs to the second one, on the tile.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 700));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(110, 110));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{kUnavailable});
  QStringList shown;
  // The hook refers to the local list `shown`, so it must be taken out again before the test ends.
  CChannel::SetPropertySheetHook([&](CChannel& c, QObject*) { shown << c.GetName(); });
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(110, 110));
  CChannel::SetPropertySheetHook(nullptr);
  EXPECT_EQ(shown, QStringList{QStringLiteral("D-CH01")});
  // Still the one message from before: with a property sheet in place the refusal is not shown.
  EXPECT_EQ(prompt.Texts().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(EditingTest, BatchAddNamesDevicesWithTheirNumbersAndGoesOnAfterAFailure) {
  // A channel of another device already holds the name the second device's channel would get.
  CDevice* other = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("X"), Rect(0, 0, 150, 80),
                                                                          DEVICE_TYPE_QX520TH, QStringLiteral("99"),
                                                                          kArea, doc.get());
  // The batch will name its second device 库房02, and that device's first channel 库房02-CH01.
  // Renaming before the insert puts the name into the database, where it blocks a channel of a
  // different device in the same area.
  Channel(other)->SetName(QStringLiteral("库房02-CH01"));
  ASSERT_TRUE(Areas()->InsertDevice(other, kArea));
  doc->GetDeviceList().AddDevice(other);

  // Model, first number, last number and name prefix. Number 1 becomes the name 库房01, padded to
  // two digits, and the serial number "1", unpadded.
  dialogs.batch = DBatchAddInput{QStringLiteral("QX520TH"), 1, 3, QStringLiteral("库房")};
  view->OnCommand(CDrawView::kBatchAdd);

  std::vector<CDevice*> devices;
  doc->GetDeviceList().GetDevices(devices);
  // The blocking device at index 0, then numbers 1 and 3. The list keeps the order of adding, so
  // index 2 is number 3.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1]->GetName(), QStringLiteral("库房01"));
  EXPECT_EQ(devices[1]->GetSerialNum(), QStringLiteral("1"));
  EXPECT_EQ(devices[2]->GetName(), QStringLiteral("库房03"));
  EXPECT_EQ(devices[2]->GetSerialNum(), QStringLiteral("3"));
  EXPECT_EQ(devices[2]->GetTypeCode(), DEVICE_TYPE_QX520TH);
  const int areaId = Areas()->GetAreaId(kArea);
  EXPECT_EQ(Areas()->GetDeviceName(areaId, devices[2]->GetDeviceId()), QStringLiteral("库房03"));
  // The refused device must leave no record behind, although the failure came from the name of its
  // channel.
  EXPECT_TRUE(Areas()->GetDeviceId(areaId, QStringLiteral("库房02")).isEmpty());
  // One failure gives two boxes: first the reason with the name in question, then the general
  // message.
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("通道名称 库房02-CH01 已占用!"),
                                                 QStringLiteral("添加设备失败!")}));
  // The tree is told only of devices that were really added through the command: neither number 2
  // nor the device the test put on the page itself appears.
  EXPECT_EQ(tree.calls, (QStringList{QStringLiteral("add device 库A/库房01"), QStringLiteral("add device 库A/库房03")}));
  // Arranged and saved.
  EXPECT_EQ(ClientRect(Channel(devices[1])).topLeft(), QPoint(10, 10));
  // The new devices are already in the database, so a page left as modified would mean that their
  // tiles' positions were not saved with them.
  EXPECT_FALSE(doc->IsModified());

  // Without the dialog, and for an operator, nothing is added.
  const struct {
    int user;
    bool dialog;
    QString text;
  } refusals[] = {{kUserOperator, true, kRights}, {kUserAdministrator, false, kUnavailable}};
  for (const auto& r : refusals) {
    prompt.Clear();
    user.type = r.user;
    if (!r.dialog) dialogs.batch.reset();
    view->OnCommand(CDrawView::kBatchAdd);
    EXPECT_EQ(prompt.Texts(), std::vector<QString>{r.text});
    EXPECT_EQ(doc->GetDeviceList().GetCount(), 3);
  }
}

// After a batch the main window's status bar names the port the new devices start on and where it
// is changed, as after one new device.
TEST_F(EditingTest, BatchAddNamesThePortInTheStatusBar) {
  QMainWindow frame;
  // The frame now owns the view, and so does the fixture's unique_ptr. Up to takeCentralWidget at
  // the end the test uses only EXPECT: a failed ASSERT would return early and the view would be
  // deleted twice.
  frame.setCentralWidget(view.get());
  frame.show();
  // The second row covers a range of a single number, for which the sentence speaks of one device
  // and names no range.
  const struct {
    int first, last;
    QString expected;
  } cases[] = {
      {1, 3, QStringLiteral("已添加 3 台设备“库房01”至“库房03”，使用串口 COM1；在设备树中右击设备，选“设备属性”修改串口。")},
      {7, 7, QStringLiteral("已添加设备“库房07”，使用串口 COM1；在设备树中右击该设备，选“设备属性”修改串口。")},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that a message left by the case before cannot satisfy the
    // comparison.
    frame.statusBar()->clearMessage();
    dialogs.batch = DBatchAddInput{QStringLiteral("QX520TH"), c.first, c.last, QStringLiteral("库房")};
    view->OnCommand(CDrawView::kBatchAdd);
    EXPECT_EQ(frame.statusBar()->currentMessage(), c.expected);
  }
  EXPECT_TRUE(prompt.Texts().empty());
  // A batch that adds nothing (every number already taken) leaves the bar as it was.
  frame.statusBar()->showMessage(QStringLiteral("就绪"));
  // Number 1 was taken by the first case, so this batch has nothing to add.
  dialogs.batch = DBatchAddInput{QStringLiteral("QX520TH"), 1, 1, QStringLiteral("库房")};
  view->OnCommand(CDrawView::kBatchAdd);
  EXPECT_EQ(frame.statusBar()->currentMessage(), QStringLiteral("就绪"));
  // Gives the view back to the fixture before the frame is destroyed at the end of the test.
  frame.takeCentralWidget();
}

// A range that ends at the largest number ends (the counter does not wrap round).
TEST_F(EditingTest, BatchAddEndsAtTheLargestNumber) {
  // The case is the very end of int: 2147483646 and 2147483647. Counting on past the last number
  // would overflow, which is undefined for a signed int and in practice starts again at the
  // negative end.
  constexpr int kLargest = std::numeric_limits<int>::max();
  dialogs.batch = DBatchAddInput{QStringLiteral("QX520TH"), kLargest - 1, kLargest, QStringLiteral("B")};
  view->OnCommand(CDrawView::kBatchAdd);
  std::vector<CDevice*> devices;
  doc->GetDeviceList().GetDevices(devices);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->GetSerialNum(), QString::number(kLargest - 1));
  EXPECT_EQ(devices[1]->GetSerialNum(), QString::number(kLargest));
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(EditingTest, ArrangementFillsRowsOfAThousandPixelPage) {
  // A precondition of the expected rows below: with another page width a different number of tiles
  // would fit side by side.
  ASSERT_EQ(doc->GetPageSize().width(), 1000);
  // Seven channels, made in an order other than their names'.
  const char* names[] = {"g", "c", "a", "f", "b", "e", "d"};
  CDevice* first = AddDevice(QStringLiteral("D1"), QStringLiteral("1"), DEVICE_TYPE_QX530_TH);
  CDevice* second = AddDevice(QStringLiteral("D2"), QStringLiteral("2"), DEVICE_TYPE_QX530_TH);
  CDevice* third = AddDevice(QStringLiteral("D3"), QStringLiteral("3"), DEVICE_TYPE_QX520TH);
  std::vector<CChannel*> channels = {Channel(first, 0), Channel(first, 1), Channel(first, 2), Channel(second, 0),
                                     Channel(second, 1), Channel(second, 2), Channel(third, 0)};
  std::map<QString, CChannel*> byName;
  for (size_t i = 0; i < channels.size(); ++i) {
    channels[i]->SetName(QString::fromLatin1(names[i]));
    byName[channels[i]->GetName()] = channels[i];
  }
  // Asks for an offset first, because the arrangement has to leave the view at the top. Only with
  // the offset at 0 do client coordinates equal places on the page.
  view->SetScrollPos(false, 200);
  view->OnCommand(CDrawView::kRearrange);
  EXPECT_EQ(view->GetScrollPos(false), 0);
  // Tiles are 150 wide with gaps of 10, so they start at 10, 170, 330, 490, 650 and 810. The sixth
  // ends at 960; a seventh would run from 970 to 1120, past the page's 1000, so g starts a new row
  // at y = 10 + 80 + 10 = 100.
  const struct {
    const char* name;
    QRect at;
  } expected[] = {{"a", QRect(10, 10, 150, 80)},  {"b", QRect(170, 10, 150, 80)}, {"c", QRect(330, 10, 150, 80)},
                  {"d", QRect(490, 10, 150, 80)}, {"e", QRect(650, 10, 150, 80)}, {"f", QRect(810, 10, 150, 80)},
                  {"g", QRect(10, 100, 150, 80)}};
  for (const auto& e : expected) EXPECT_EQ(ClientRect(byName[QString::fromLatin1(e.name)]), e.at) << e.name;
  // Unlike the batch, which saves after arranging, this command leaves the page to be saved by the
  // user.
  EXPECT_TRUE(doc->IsModified());
}

TEST_F(EditingTest, ANewChannelIsPlacedInsideTheViewAndStored) {
  CDevice* device = AddDevice(QStringLiteral("D"), QStringLiteral("1"));
  // The tile is centred on the cursor and then pushed inside the view. (500, 400) gives 500 - 75 =
  // 425 and 400 - 40 = 360. Beyond the edges x ends at 0 or 1010 - 150 = 860, and y at 0 or 1010 -
  // 80 = 930. In a view of 100 x 60 the upper limits would be negative, and there 0 wins.
  const struct {
    const char* what;
    QSize viewSize;
    QPoint cursor;
    QRect tile;
  } cases[] = {
      {"cursor inside", QSize(1010, 1010), QPoint(500, 400), QRect(425, 360, 150, 80)},
      {"cursor beyond the bottom left corner", QSize(1010, 1010), QPoint(-500, 5000), QRect(0, 930, 150, 80)},
      {"cursor beyond the top right corner", QSize(1010, 1010), QPoint(3000, -20), QRect(860, 0, 150, 80)},
      {"view narrower and lower than a tile", QSize(100, 60), QPoint(50, 30), QRect(0, 0, 150, 80)},
  };
  // The device already has channel number 1, so the new ones start at 2.
  int number = 2;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    view->resize(tc.viewSize);
    QApplication::processEvents();
    // A resize can change the scroll position, and the expected rectangles hold for an unscrolled
    // page only.
    view->SetScrollPos(true, 0);
    view->SetScrollPos(false, 0);
    view->cursor = tc.cursor;
    const QString name = QStringLiteral("新通道%1").arg(number);
    // The name was made from the number just before, and the number moves on here, so each case
    // adds a channel with its own number and name.
    dialogs.newChannel = DNewChannelInput{QStringLiteral("D"), number++, name};
    tree.calls.clear();
    view->OnCommand(CDrawView::kAddChannel);
    CChannel* channel = device->FindChannelByName(name);
    // Fatal on purpose: the checks below use the channel's pointer.
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ClientRect(channel), tc.tile);
    // The record exists straight after the command, without a save of the page.
    EXPECT_TRUE(Stored(channel));
    EXPECT_EQ(tree.calls, QStringList{QStringLiteral("add channel 库A/D/%1").arg(name)});
  }
  EXPECT_TRUE(prompt.Texts().empty());

  // Refused: a number the device has, a page that acquires (before the dialog), no dialog.
  const int channels = device->GetChannelCount();
  // Number 1 belongs to the channel the device was created with, so the clash is in the number and
  // not in the name.
  dialogs.newChannel = DNewChannelInput{QStringLiteral("D"), 1, QStringLiteral("重号")};
  view->OnCommand(CDrawView::kAddChannel);
  view->SetAcquiring(true);
  view->OnCommand(CDrawView::kAddChannel);
  view->SetAcquiring(false);
  // Taken after the first two refusals, so the one call added later belongs to the last attempt,
  // in which the dialog is asked for and is not there.
  const int calls = dialogs.newChannelCalls;
  dialogs.newChannel.reset();
  view->OnCommand(CDrawView::kAddChannel);
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("添加失败!"), QStringLiteral("请先停止采集!"), kUnavailable}));
  EXPECT_EQ(dialogs.newChannelCalls, calls + 1);
  EXPECT_EQ(device->GetChannelCount(), channels);
}

TEST_F(EditingTest, DeletingChannelsAsksForEachAndKeepsWhatWasNotLetGo) {
  // For each channel, No deletes it without an export, Cancel keeps it, and Yes exports first and
  // deletes only if the export is done. When a device loses its last channel it goes too, and the
  // tree hears of the device after the channel: in the first case B-CH01 is followed by device B,
  // while A stays with one channel.
  const struct {
    const char* what;
    int user;
    bool acquiring;
    // An export that is not there shows a box of its own, which takes an answer as well. That case
    // therefore has five answers instead of four, the third of them for the box.
    std::vector<Prompt::Answer> answers;  // the confirmation, then one per channel
    LayoutExportResult exportResult;
    std::vector<QString> texts;  // besides the questions
    // Keys are joined in map order, so a1 comes before a2 and b1.
    std::string kept;            // of the selected channels a1, a2 (one device) and b1 (another)
    QStringList treeCalls;
  } cases[] = {
      {"cancel on one, no on the others", kUserAdministrator, false,
       {Prompt::kAnswerOk, Prompt::kAnswerCancel, Prompt::kAnswerNo, Prompt::kAnswerNo}, LayoutExportResult::kDone, {},
       "a1", {"delete channel 库A/A/A-CH02", "delete channel 库A/B/B-CH01", "delete device 库A/B"}},
      {"no on all: both channels of one device go (the walk uses a snapshot)", kUserAdministrator, false,
       {Prompt::kAnswerOk, Prompt::kAnswerNo, Prompt::kAnswerNo, Prompt::kAnswerCancel}, LayoutExportResult::kDone, {},
       "b1", {"delete channel 库A/A/A-CH01", "delete channel 库A/A/A-CH02", "delete device 库A/A"}},
      {"export first, and it went through", kUserAdministrator, false,
       {Prompt::kAnswerOk, Prompt::kAnswerYes, Prompt::kAnswerCancel, Prompt::kAnswerCancel}, LayoutExportResult::kDone,
       {}, "a2b1", {"delete channel 库A/A/A-CH01"}},
      {"export first, but it failed", kUserAdministrator, false,
       {Prompt::kAnswerOk, Prompt::kAnswerYes, Prompt::kAnswerCancel, Prompt::kAnswerCancel},
       LayoutExportResult::kFailed, {}, "a1a2b1", {}},
      {"export first, but there is no export yet", kUserAdministrator, false,
       {Prompt::kAnswerOk, Prompt::kAnswerYes, Prompt::kAnswerOk, Prompt::kAnswerCancel, Prompt::kAnswerCancel},
       LayoutExportResult::kUnavailable, {kUnavailable}, "a1a2b1", {}},
      {"the confirmation cancelled", kUserAdministrator, false, {Prompt::kAnswerCancel}, LayoutExportResult::kDone, {},
       "a1a2b1", {}},
      {"an operator is asked nothing", kUserOperator, false, {}, LayoutExportResult::kDone, {kRights}, "a1a2b1", {}},
      {"a page that acquires", kUserAdministrator, true, {}, LayoutExportResult::kDone, {QStringLiteral("请先停止采集!")},
       "a1a2b1", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Page and database are both emptied, then the area is made anew, so each case starts from the
    // same three channels and a case may delete whatever it likes.
    doc->GetDeviceList().DeleteAll();
    Areas()->DeleteArea(kArea);
    ASSERT_TRUE(Areas()->InsertArea(kArea));
    CDevice* a = AddDevice(QStringLiteral("A"), QStringLiteral("1"), DEVICE_TYPE_QX530_TH);
    CDevice* b = AddDevice(QStringLiteral("B"), QStringLiteral("2"));
    a->RemoveChannel(Channel(a, 2));  // two channels on A
    const std::map<std::string, CChannel*> channels = {{"a1", Channel(a, 0)}, {"a2", Channel(a, 1)}, {"b1", Channel(b)}};
    for (const auto& [key, channel] : channels) channel->Select(1);
    // Names are copied before the command, because it may delete the channels; after it the
    // pointers in `channels` must not be used.
    std::map<std::string, QString> names;
    for (const auto& [key, channel] : channels) names[key] = channel->GetName();
    user.type = tc.user;
    view->SetAcquiring(tc.acquiring);
    dialogs.exportResult = tc.exportResult;
    prompt.Clear();
    tree.calls.clear();
    for (Prompt::Answer answer : tc.answers) prompt.QueueAnswer(answer);

    view->OnCommand(CDrawView::kDeleteChannels);
    view->SetAcquiring(false);

    std::vector<QString> texts;
    for (const QString& text : prompt.Texts()) {
      // Questions start with 警告： and are left out, so `texts` holds the refusals and notices only.
      if (!text.startsWith(QStringLiteral("警告："))) texts.push_back(text);
    }
    EXPECT_EQ(texts, tc.texts);
    // An operator, or a page that acquires, is turned away before the first question, so there is
    // no confirmation to look at.
    if (tc.user == kUserAdministrator && !tc.acquiring) {
      ASSERT_FALSE(prompt.Texts().empty());
      EXPECT_EQ(prompt.Texts().front(), QStringLiteral("警告：是否删除 3 个通道?"));
    }
    std::string kept;
    std::vector<CChannel*> left;
    doc->GetDeviceList().GetAllChannels(left);
    for (const auto& [key, name] : names) {
      bool onPage = false;
      for (CChannel* c : left) onPage = onPage || c->GetName() == name;
      const int areaId = Areas()->GetAreaId(kArea);
      // The device itself may be gone by now, so its key is built again from the type and serial
      // number it was created with.
      const QString deviceId = CDevice::MakeDeviceKey(key[0] == 'a' ? DEVICE_TYPE_QX530_TH : DEVICE_TYPE_QX520TH,
                                                      key[0] == 'a' ? QStringLiteral("1") : QStringLiteral("2"));
      // Page and database have to agree for every channel, kept or deleted: one that left the page
      // but still has a record fails here, and so does the reverse.
      EXPECT_EQ(onPage, Areas()->GetChannelId(areaId, deviceId, name) >= 0) << key;
      if (onPage) kept += key;
    }
    EXPECT_EQ(kept, tc.kept);
    EXPECT_EQ(tree.calls, tc.treeCalls);
  }
}

// A drive of QX520TH devices whose channels read 20 and 50: those of the device `only` (of every
// device when empty).
class ValueDrive : public CDrive {
 public:
  explicit ValueDrive(QString only = {}) : m_only(std::move(only)) {}
  int GetTypeCode() const override { return DEVICE_TYPE_QX520TH; }
  // The values are written in any case; the result decides whether the device has a reading. False
  // stands for a device that gives none.
  bool GetValue(const QString& id, int16_t, DValuePair& v) override {
    v.value1 = 20;
    v.value2 = 50;
    return m_only.isEmpty() || id == m_only;
  }
  bool StartSerial(int, int, int) override { return true; }
  void StopSerial() override {}
  bool StartNetwork(const QString&, int, int) override { return true; }
  void StopNetwork() override {}
  // The comma expression counts the device and then returns 1, not the new count.
  int AddDevice(const DDeviceInfo&) override { return ++m_count, 1; }
  void RemoveDevice(const QString&, const QString&) override { --m_count; }
  int GetDeviceCount() override { return m_count; }

 private:
  QString m_only;
  int m_count = 0;
};

// Readings of a device that still wait for the database (its connection cannot be made) keep the
// device's channels from being deleted: written later, they would land under a number a new device
// may take. The user is told; the other device's channel goes.
TEST_F(EditingTest, ChannelsWithReadingsWaitingForTheDatabaseAreNotDeleted) {
  CDeviceFoctory::SetDriveCreator([](int) { return new ValueDrive(QStringLiteral("1")); });  // only device A has readings
  // A factory that returns null stands for a connection that cannot be made, so the writer has
  // nowhere to put a reading and keeps it.
  CDriveManager::SetStorageConnectionFactory([] { return std::unique_ptr<CBasicDb>(); });
  // An hour is far longer than the test runs, so the one sample comes from the tick made by hand
  // below.
  CDriveManager::SetStoragePeriod(std::chrono::hours(1));
  CDevice* a = AddDevice(QStringLiteral("A"), QStringLiteral("1"));
  CDevice* b = AddDevice(QStringLiteral("B"), QStringLiteral("2"));
  CChannel* a1 = Channel(a);
  a1->ResetForAcquisition(1);
  // Stamped one second before the tick at 1000, so the channel has a current reading to sample.
  a1->SetValues(999, 20, 50);
  CDriveManager* manager = korb::singleton<CDriveManager>::Instance();
  ASSERT_EQ(manager->StartArea(kArea, &doc->GetDeviceList(), view.get()), 1);
  manager->StorageTick(1000, nullptr, nullptr);  // no connection: A's reading waits
  // Stopping the area does not drop what waits: the count checked next is still 1, and the
  // deletion below meets it.
  manager->StopArea(kArea);
  ASSERT_EQ(manager->WaitingReadings(), 1u);

  Channel(a)->Select(1);
  Channel(b)->Select(1);
  // Copied now, since the command is expected to delete the device that `b` points to.
  const QString bId = b->GetDeviceId();
  prompt.Clear();
  // One confirmation and one No, for the channel that can go; the channel of A ends in the message
  // checked below.
  for (Prompt::Answer answer : {Prompt::kAnswerOk, Prompt::kAnswerNo}) prompt.QueueAnswer(answer);
  view->OnCommand(CDrawView::kDeleteChannels);
  std::vector<QString> texts;
  for (const QString& text : prompt.Texts()) {
    if (!text.startsWith(QStringLiteral("警告："))) texts.push_back(text);
  }
  EXPECT_EQ(texts, std::vector<QString>({QStringLiteral("设备 A 还有等待保存到数据库的历史数据, 保存后才能删除!")}));
  EXPECT_EQ(a->GetChannelCount(), 1);
  EXPECT_EQ(doc->GetDeviceList().FindDeviceById(bId), nullptr);  // B's only channel went, and B with it
  // The manager goes before its settings are put back, so it does not run on with the changed
  // ones. These settings are static and would otherwise reach the tests that follow.
  korb::singleton<CDriveManager>::Destroy();
  CDriveManager::SetStorageConnectionFactory(nullptr);
  CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
  CDeviceFoctory::SetDriveCreator(nullptr);
}

// An area of 5 devices is deleted (every channel of its page) while their readings wait for the
// writer's connection, which comes back once the deletion has begun, and while a device of the same
// id in another area has readings waiting on an outage (a connection that refuses everything): one
// wait stores the area's readings, the window is painted and the status bar says what it waits
// for meanwhile, and the deletion goes through; the other area's readings still wait.
TEST_F(EditingTest, AnAreasDeletionWaitsOnceForItsOwnReadingsWithTheWindowPainted) {
  class StatusLines : public IStorageReport {
   public:
    void ShowStorageStatus(const QString& text) override {
      // The report may be called on the writer's thread while the test reads the list, so both
      // sides take the lock.
      std::lock_guard lock(mutex);
      texts.push_back(text);
    }
    std::mutex mutex;
    std::vector<QString> texts;
  } status;
  class PaintCounter : public QObject {
   public:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      // False lets the event go on to the viewport; true would swallow it, and the window would
      // not be painted at all.
      return false;
    }
    int paints = 0;
  } painted;
  CDeviceFoctory::SetDriveCreator([](int) { return new ValueDrive(); });
  // Set by the timer on the window's thread and read by the factory, which the writer may call on
  // its own thread, hence atomic.
  std::atomic<bool> reachable{false};
  CDriveManager::SetStorageConnectionFactory([this, &reachable]() -> std::unique_ptr<CBasicDb> {
    return reachable ? env.db()->OpenSecondConnection() : nullptr;
  });
  CDriveManager::SetStorageReport(&status);
  CDriveManager* manager = korb::singleton<CDriveManager>::Instance();
  constexpr int64_t kNow = 1'800'000'000;
  // A fixed clock keeps the stamps given to the channels below and the manager's idea of now
  // within a second of each other, however slow the machine is.
  korb::SetNowOverride(kNow);

  // The other area's device "1": its readings wait on an outage of their own.
  const QString other = QStringLiteral("库B");
  ASSERT_TRUE(Areas()->InsertArea(other));
  CDeviceList otherList;
  // Same type and same serial number as A1 further down, so both have the same device id and only
  // the area tells their readings apart. A wait that looked at the id alone would include this one
  // and not end.
  CDevice* twin = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(QStringLiteral("B1"), Rect(0, 0, 150, 80),
                                                                        DEVICE_TYPE_QX520TH, QStringLiteral("1"),
                                                                        other, nullptr);
  otherList.AddDevice(twin);
  for (CChannel* c : std::vector<CChannel*>{Channel(twin)}) {
    c->ResetForAcquisition(1);
    c->SetValues(kNow - 1, 20, 50);
  }
  QObject otherView;
  CDriveManager::SetStoragePeriod(std::chrono::hours(1));  // only StorageTick samples
  ASSERT_EQ(manager->StartArea(other, &otherList, &otherView), 1);
  CSqliteDb closed;  // never opened: it refuses every statement
  // Nothing is stored through the closed connection, so the reading goes on waiting.
  EXPECT_EQ(manager->StorageTick(kNow, &closed, nullptr), 0);
  manager->StopArea(other);
  // The number to compare with: later counts cover both areas, and this share is taken off or
  // expected to remain.
  const size_t otherWaiting = manager->WaitingReadings();
  ASSERT_GT(otherWaiting, 0u);

  // This area's 5 devices, "1" to "5": one sample each, waiting for the writer's connection.
  std::vector<CDevice*> devices;
  for (int i = 1; i <= 5; ++i) {
    devices.push_back(AddDevice(QStringLiteral("A%1").arg(i), QString::number(i)));
    std::vector<CChannel*> channels;
    devices.back()->GetChannels(channels);
    for (CChannel* c : channels) {
      c->ResetForAcquisition(1);
      c->SetValues(kNow, 20, 50);
    }
  }
  korb::SetNowOverride(kNow + 1);
  // From here the writer samples by itself every 10 milliseconds, unlike above, where the tick was
  // made by hand.
  CDriveManager::SetStoragePeriod(std::chrono::milliseconds(10));
  ASSERT_EQ(manager->StartArea(kArea, &doc->GetDeviceList(), view.get()), 1);
  // The steady clock is not touched by the override, so the loop ends after 20 seconds even if no
  // reading arrives; the ASSERT below then reports it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager->WaitingReadings() < otherWaiting + 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  manager->StopArea(kArea);
  const size_t waiting = manager->WaitingReadings() - otherWaiting;
  // At least 5 and not exactly 5: with so short a period the writer may sample more than once
  // before the area is stopped.
  ASSERT_GE(waiting, 5u);

  view->viewport()->installEventFilter(&painted);
  bool deleting = false;
  // Stays at -1 if the timer never fires during the deletion, and then the comparison afterwards
  // fails.
  int paintsWhileDeleting = -1;
  // A timer fires only when events are processed. If the deletion blocked the thread, there would
  // be no repaint and the database would never come back, so the test depends on the wait keeping
  // the window alive.
  QTimer repaint;
  int paintsBefore = 0;
  // While the deletion waits the window is painted; once it has been, the database comes back.
  QObject::connect(&repaint, &QTimer::timeout, [&] {
    if (!deleting) return;
    // This only requests a paint, which comes with later events; the count read next covers the
    // requests of earlier ticks.
    view->viewport()->update();
    paintsWhileDeleting = painted.paints;
    // At least two paints must have happened: with 3 before the deletion, the database comes back
    // at 5.
    if (paintsWhileDeleting > paintsBefore + 1) reachable = true;
  });
  repaint.start(20);
  prompt.Clear();
  prompt.QueueAnswer(Prompt::kAnswerOk);  // delete the channels; no export of any
  deleting = true;
  paintsBefore = painted.paints;
  EXPECT_TRUE(view->DeleteAllChannels());
  deleting = false;
  // `painted` is a local object and the view outlives it, so the filter is removed here.
  view->viewport()->removeEventFilter(&painted);
  EXPECT_GT(paintsWhileDeleting, paintsBefore) << "the window was not painted while the deletion waited";
  EXPECT_EQ(doc->GetDeviceList().GetCount(), 0);
  for (const QString& text : prompt.Texts()) {
    EXPECT_FALSE(text.contains(QStringLiteral("还有等待保存"))) << text.toStdString();
  }
  {
    std::lock_guard lock(status.mutex);
    EXPECT_TRUE(std::any_of(status.texts.begin(), status.texts.end(), [](const QString& t) {
      // Compares only the start of the sentence, so the test need not know the figures that were
      // shown.
      return t.startsWith(StorageWaitingForDeletionText(0, 0).left(10));
    }));
  }
  EXPECT_EQ(manager->WaitingReadings(), otherWaiting);  // the other area's wait on their outage
  // The manager goes first, because the factory and the report it was given refer to local objects
  // of this test.
  korb::singleton<CDriveManager>::Destroy();
  CDriveManager::SetStorageReport(nullptr);
  CDriveManager::SetStorageConnectionFactory(nullptr);
  CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
  CDeviceFoctory::SetDriveCreator(nullptr);
  korb::SetNowOverride(0);
}

TEST_F(EditingTest, AreaPropertiesKeepThePageAtLeastAsLargeAsTheScreen) {
  // Each side is the larger of the wish and the screen: 800 x 300 becomes 1000 x 500, while 1200 x
  // 3000 is beyond the screen both ways and is taken as it is.
  const struct {
    int width, height;
    QSize page;
  } cases[] = {{800, 300, QSize(1000, 500)}, {1200, 3000, QSize(1200, 3000)}};
  for (const auto& tc : cases) {
    dialogs.area = ScriptedDialogs::DArea{kArea, tc.width, tc.height};
    view->OnCommand(CDrawView::kAreaProperties);
    EXPECT_EQ(doc->GetPageSize(), tc.page);
  }
  EXPECT_TRUE(tree.calls.isEmpty());  // the name stayed
  // Now only the name matters, and the tree must be told the old and the new one, in that order.
  dialogs.area = ScriptedDialogs::DArea{QStringLiteral("库B"), 1000, 500};
  view->OnCommand(CDrawView::kAreaProperties);
  EXPECT_EQ(tree.calls, QStringList{QStringLiteral("rename area 库A 库B")});
  EXPECT_TRUE(prompt.Texts().empty());
}

// An operator's page size takes effect without a refusal: the tiles stay where they are (the
// arrangement is an administrator's), the size is applied, and no rights box follows.
TEST_F(EditingTest, AnOperatorsAreaPropertiesApplyWithoutARefusal) {
  CDevice* device = AddDevice(QStringLiteral("D"), QStringLiteral("1"), DEVICE_TYPE_QX530_TH);
  // In document coordinates y falls towards the bottom of the page, so the top, -300, is greater
  // than the bottom, -380. The place is well away from the first slot of an arrangement, so an
  // arrangement is sure to move the tile.
  Channel(device, 0)->SetRect(500, -300, 650, -380);
  // Read back from the tile and not repeated as numbers, so that later comparisons use the form in
  // which the tile keeps its rectangle.
  const Rect placed = Channel(device, 0)->GetRect();
  prompt.Clear();
  const struct {
    int user;
    bool arranged;
  } cases[] = {{kUserOperator, false}, {kUserAdministrator, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.user);
    user.type = tc.user;
    // Puts the tile back for each case; without this the result would depend on the order of the
    // rows.
    Channel(device, 0)->SetRect(placed.left, placed.top, placed.right, placed.bottom);
    dialogs.area = ScriptedDialogs::DArea{kArea, 1500, 900};
    view->OnCommand(CDrawView::kAreaProperties);
    EXPECT_EQ(doc->GetPageSize(), QSize(1500, 900));
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
    EXPECT_EQ(Channel(device, 0)->GetRect() == placed, !tc.arranged);
  }
}

TEST_F(EditingTest, DeletingEveryChannelOfThePageForItsArea) {
  // One channel on each device, so the number of devices left tells how many channels were kept.
  AddDevice(QStringLiteral("A"), QStringLiteral("1"));
  AddDevice(QStringLiteral("B"), QStringLiteral("2"));
  // Cancel on one channel: it stays, so the area cannot go.
  for (Prompt::Answer a : {Prompt::kAnswerOk, Prompt::kAnswerCancel, Prompt::kAnswerNo}) prompt.QueueAnswer(a);
  EXPECT_FALSE(view->DeleteAllChannels());
  EXPECT_EQ(doc->GetDeviceList().GetCount(), 1);
  // Only A's channel is left, so one confirmation and one No are enough.
  for (Prompt::Answer a : {Prompt::kAnswerOk, Prompt::kAnswerNo}) prompt.QueueAnswer(a);
  EXPECT_TRUE(view->DeleteAllChannels());
  EXPECT_EQ(doc->GetDeviceList().GetCount(), 0);
}

TEST_F(EditingTest, TileDisplayCommandsChangeTheSelectedTiles) {
  CDevice* device = AddDevice(QStringLiteral("D"), QStringLiteral("1"), DEVICE_TYPE_QX530_TH);
  // The first and third tiles are selected and the second is not; it shows whether a command
  // reaches beyond the selection.
  Channel(device, 0)->Select(1);
  Channel(device, 2)->Select(1);
  const struct {
    int command;
    // The getter that reads back what the command changes, so one loop can check all three
    // properties.
    int (CChannel::*state)() const;
    int value;
  } cases[] = {{CDrawView::kTransparent, &CChannel::IsTransparent, 1}, {CDrawView::kOpaque, &CChannel::IsTransparent, 0},
               {CDrawView::kHideTemp, &CChannel::IsShowTemp, 0},       {CDrawView::kShowTemp, &CChannel::IsShowTemp, 1},
               {CDrawView::kHideHumi, &CChannel::IsShowHumi, 0},       {CDrawView::kShowHumi, &CChannel::IsShowHumi, 1}};
  for (const auto& tc : cases) {
    // Read before each command, so the check does not assume what the default of the property is.
    const int unselected = (Channel(device, 1)->*tc.state)();
    view->OnCommand(tc.command);
    EXPECT_EQ((Channel(device, 0)->*tc.state)(), tc.value) << tc.command;
    EXPECT_EQ((Channel(device, 2)->*tc.state)(), tc.value) << tc.command;
    EXPECT_EQ((Channel(device, 1)->*tc.state)(), unselected) << tc.command;
  }
  EXPECT_TRUE(doc->IsModified());
}

}  // namespace
