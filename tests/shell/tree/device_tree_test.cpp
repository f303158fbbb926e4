// The device pane and tree on a real SQLite database: filling, the add-area dialog, the context
// menus and commands, label editing with its checks, deleting areas by rights, and the tree
// messages with the client notifications they cause. The open pages are a stand-in that records
// what the area manager asks of them.

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/model/type_codes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/tree/device_pane.h"
#include "shell/tree/device_tree.h"
#include "shell/tree/dialog_add_reservoir_area.h"
#include "shell/tree/tree_services.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using platform::Prompt;
using platform::Rect;

namespace {

// The open layout pages as the area manager sees them.
class PagesStandIn : public IAreaPages {
 public:
  // The `open` list is the whole state behind this answer: Open adds to it, Close takes out,
  // SetPath renames in it. A test can therefore read or change what the area manager believes to
  // be open without any real page.
  bool IsOpen(const QString& area) override { return open.contains(area); }
  void Activate(const QString& area) override { activated << area; }
  // Opening always succeeds and does not look for a page already there, so a second call for the
  // same area would show as a second entry in `opened`. Tests use this to prove that an open page
  // is activated and not opened again.
  bool Open(const QString& area, const QString&) override {
    open << area;
    opened << area;
    return true;
  }
  void Close(const QString& area) override { open.removeAll(area); }
  CDeviceList* GetDevices(const QString&) override { return nullptr; }
  void SetPath(const QString& area, const QString& path) override {
    // The page takes the last part of the new path as its name. The pattern is anchored and
    // escaped so that only the entry equal to `area` changes: with "North" and "North2" open, a
    // new path ending in "Nord" gives "Nord" and "North2".
    open.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(area) + QStringLiteral("$")),
                          QFileInfo(path).fileName());
  }
  bool IsAcquiring(const QString& area) override { return acquiring.contains(area); }
  // The answer is set by the test. False plays a page that could not give up its channels, which
  // must stop the deletion of the area.
  bool DeleteAllChannels(const QString&) override { return channelsDeleted; }

  // `open` is the present state, while `opened` and `activated` are logs that only grow.
  // `acquiring` is filled by the tests alone; nothing in this class changes it.
  QStringList open, opened, activated, acquiring;
  bool channelsDeleted = true;
};

class RecordingNotifier : public ITreeClientNotifier {
 public:
  // Every notification goes as text into the one list `events`, which keeps the order across
  // areas, devices and channels. Comparing the whole list thus also proves that nothing else was
  // announced.
  void AreaRenamed(const QString& o, const QString& n) override { events << QStringLiteral("area renamed %1>%2").arg(o, n); }
  void AreaDeleted(const QString& a) override { events << QStringLiteral("area deleted %1").arg(a); }
  void DeviceRenamed(const QString& a, const QString& o, const QString& n) override {
    events << QStringLiteral("device renamed %1/%2>%3").arg(a, o, n);
  }
  void DeviceDeleted(const QString& a, const QString& d) override {
    events << QStringLiteral("device deleted %1/%2").arg(a, d);
  }
  void ChannelRenamed(const QString& a, const QString& d, const QString& o, const QString& n) override {
    events << QStringLiteral("channel renamed %1/%2/%3>%4").arg(a, d, o, n);
  }
  void ChannelDeleted(const QString& a, const QString& d, const QString& c) override {
    events << QStringLiteral("channel deleted %1/%2/%3").arg(a, d, c);
  }
  QStringList events;
};

class RecordingPropertiesDialog : public IDevicePropertiesDialog {
 public:
  // The device is turned into text during the call, so no pointer to it is kept and the caller may
  // destroy it straight afterwards.
  void Show(CDevice& device) override {
    shown << QStringLiteral("%1 %2 %3").arg(device.GetDeviceId(), device.GetName()).arg(device.GetChannelCount());
  }
  QStringList shown;
};

// The site of most tests: area "North" with devices D1 (QX530TH) and D2 (QX310), area "East"
// with device E1, area "Empty" without devices.
class DeviceTreeTest : public testing::Test {
 protected:
  // The manager, the tree and the device factory reach their helpers through global pointers,
  // which are set here to members of the fixture. This has to happen before a test makes devices
  // or a pane.
  void SetUp() override {
    RegisterModelClasses();
    ASSERT_TRUE(env.Start());
    CReservoirAreaMgr::SetPages(&pages);
    SetTreeClientNotifier(&notifier);
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return Areas()->GetAreaId(a); });
  }
  // The pane goes first, while the helpers that its tree may call are still installed. The global
  // pointers are then cleared because the fixture members behind them die with the test, and the
  // singletons are destroyed so that no login or area state reaches the next test.
  void TearDown() override {
    pane.reset();
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    SetTreeClientNotifier(nullptr);
    SetDevicePropertiesDialog(nullptr);
    CReservoirAreaMgr::SetPages(nullptr);
    korb::singleton<CUserManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }

  static CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

  // Stores a device in the database only. The object made by the factory is owned here and dies on
  // return, so later steps must load the device again, and a tree that already exists learns of it
  // only through OnAddDevice. A failed assertion leaves this helper, not the calling test.
  void AddDevice(const QString& area, int type, const QString& serial, const QString& name) {
    std::unique_ptr<CDevice> device(
        korb::singleton<CDeviceFoctory>::Instance()->NewDevice(name, Rect(0, 0, 150, 80), type, serial, area, nullptr));
    ASSERT_TRUE(device);
    ASSERT_TRUE(Areas()->InsertDevice(device.get(), area));
  }
  void MakeSite() {
    for (const char* area : {"North", "East", "Empty"}) ASSERT_TRUE(Areas()->InsertArea(QString::fromUtf8(area)));
    // Inserted out of name order: the tree orders them.
    AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX310, QStringLiteral("2"), QStringLiteral("D2"));
    AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D1"));
    AddDevice(QStringLiteral("East"), DEVICE_TYPE_QX530TH, QStringLiteral("3"), QStringLiteral("E1"));
  }
  // The tree takes its content from the database, so MakeSite has to run before this. The pane
  // gets a size and is shown because the mouse tests need items with real rectangles in the
  // viewport.
  CDeviceTree* MakePane() {
    pane = std::make_unique<CDevicePane>();
    pane->resize(300, 600);
    pane->show();
    return pane->GetTree();
  }
  CDeviceTree* tree() const { return pane->GetTree(); }

  // The tree as text: one line per item, indented by level, "+" before an expanded item.
  static QStringList Dump(const QTreeWidgetItem* item, int depth = 0) {
    QStringList lines;
    for (int i = 0; i < item->childCount(); ++i) {
      const QTreeWidgetItem* child = item->child(i);
      // The plus sign comes after the indentation: an expanded D1 under North gives " +D1", a
      // collapsed one " D1".
      lines << QString(depth, QLatin1Char(' ')) + (child->isExpanded() ? QStringLiteral("+") : QString()) + child->text(0);
      lines += Dump(child, depth + 1);
    }
    return lines;
  }
  QStringList Dump() const { return Dump(tree()->invisibleRootItem()); }

  QStringList ChannelNames(const QString& area, const QString& device) {
    QStringList names;
    Areas()->GetChannelNames(area, device, names);
    return names;
  }

  // A point on the item's label, in viewport coordinates.
  QPoint LabelPoint(QTreeWidgetItem* item) const {
    // The item's rectangle begins after the indentation, so 4 pixels in and half the row down hits
    // the label and not the expand arrow. An item under a collapsed parent has no usable
    // rectangle, which is why tests expand the parent before they click a child.
    return tree()->visualItemRect(item).topLeft() + QPoint(4, tree()->visualItemRect(item).height() / 2);
  }
  void DoubleClick(QTreeWidgetItem* item) {
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, LabelPoint(item));
  }

  // Ends any earlier login and starts a new one. The administrator account is there from the
  // start, the operator has to be added first; any type other than kUserAdmin takes the operator
  // branch.
  void Login(int type) {
    auto* users = korb::singleton<CUserManager>::Instance();
    users->ClearLogin();
    if (type == CUserManager::kUserAdmin) {
      ASSERT_TRUE(users->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1));
    } else {
      ASSERT_TRUE(users->AddUser(QStringLiteral("op"), QStringLiteral("pw"), 2));
      ASSERT_TRUE(users->Login(QStringLiteral("pw"), 2, QStringLiteral("op"), 1));
    }
    // Whatever the login showed is dropped, so that a test can compare the complete list of texts
    // with what its own steps caused.
    prompt.Clear();
  }

  // Runs `step` on the next modal dialog or popup that opens.
  static void WhenModalOpens(std::function<void(QWidget*)> step) {
    // Must be called before the action that opens the window, because that action blocks in its
    // own event loop and only this timer still runs there. When nothing is open yet the function
    // arms itself again, so it keeps looking on each turn of the loop. The step is copied, but
    // what it captures by reference must live until it has run.
    QTimer::singleShot(0, [step] {
      // A popup is looked for before a modal dialog, so a context menu is the one handed over if
      // both exist.
      QWidget* widget = QApplication::activePopupWidget();
      if (!widget) widget = QApplication::activeModalWidget();
      if (!widget) {
        WhenModalOpens(step);
        return;
      }
      step(widget);
    });
  }

  // Members are destroyed in reverse order: the pane before the helpers it uses, and the database
  // environment last.
  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
  PagesStandIn pages;
  RecordingNotifier notifier;
  std::unique_ptr<CDevicePane> pane;
};

TEST_F(DeviceTreeTest, FillsAreasDevicesAndChannelsByNameAndPublishesTheTree) {
  MakeSite();
  MakePane();
  // The expected lines take the channel names from the database, in the order it returns them. The
  // test therefore fixes the order of areas and devices by name and does not depend on what
  // channels a device type has.
  QStringList expected{QStringLiteral("East"), QStringLiteral(" E1")};
  for (const QString& c : ChannelNames(QStringLiteral("East"), QStringLiteral("E1"))) expected << QStringLiteral("  ") + c;
  expected << QStringLiteral("Empty") << QStringLiteral("North") << QStringLiteral(" D1");
  for (const QString& c : ChannelNames(QStringLiteral("North"), QStringLiteral("D1"))) expected << QStringLiteral("  ") + c;
  expected << QStringLiteral(" D2");
  const QStringList d2 = ChannelNames(QStringLiteral("North"), QStringLiteral("D2"));
  // With a single channel the comparison could not show a wrong channel order, so D2 must have at
  // least two.
  ASSERT_GT(d2.size(), 1);
  for (const QString& c : d2) expected << QStringLiteral("  ") + c;
  EXPECT_EQ(Dump(), expected);  // every item collapsed
  EXPECT_EQ(CDeviceTree::Instance(), tree());
  pane.reset();
  // The global instance has to be reset with the pane; otherwise code that asks for the tree would
  // get a destroyed one.
  EXPECT_EQ(CDeviceTree::Instance(), nullptr);
}

TEST_F(DeviceTreeTest, LevelsAndPopupsFollowTheItemsPlaces) {
  MakeSite();
  MakePane();
  QTreeWidgetItem* d1 = tree()->FindDevice(QStringLiteral("North"), QStringLiteral("D1"));
  ASSERT_TRUE(d1);
  const QString channel = d1->child(0)->text(0);
  // The cases give one item for each level and the case of no item at all. "Empty" has no children
  // and is still an area, so a lack of children changes the level only below the top.
  struct DCase {
    QTreeWidgetItem* item;
    CDeviceTree::Level level;
    int popup;
    QStringList texts;
  } cases[] = {
      {nullptr, CDeviceTree::kNoItem, 3, {QStringLiteral("添加库区")}},
      {tree()->FindArea(QStringLiteral("North")), CDeviceTree::kArea, 4,
       {QStringLiteral("打开库区"), QStringLiteral("添加库区"), QStringLiteral("重命名"), QStringLiteral("删除库区")}},
      {tree()->FindArea(QStringLiteral("Empty")), CDeviceTree::kArea, 4,
       {QStringLiteral("打开库区"), QStringLiteral("添加库区"), QStringLiteral("重命名"), QStringLiteral("删除库区")}},
      {d1, CDeviceTree::kDevice, 5, {QStringLiteral("重命名"), QStringLiteral("设备属性")}},
      {tree()->FindChannel(QStringLiteral("North"), QStringLiteral("D1"), channel), CDeviceTree::kChannel, 6,
       {QStringLiteral("重命名")}},
  };
  for (const DCase& c : cases) {
    EXPECT_EQ(CDeviceTree::LevelOf(c.item), c.level);
    EXPECT_EQ(CDeviceTree::PopupOf(c.item), c.popup);
    std::unique_ptr<QMenu> menu(tree()->CreatePopup(c.item));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, c.texts) << c.popup;
  }
  // A device whose channels are all gone counts as a channel.
  for (const QString& c : ChannelNames(QStringLiteral("North"), QStringLiteral("D1"))) {
    // The loop runs over a list of names read beforehand, so removing the items does not disturb
    // it. `d1` itself stays in the tree and is examined again below.
    tree()->OnDeleteChannel(QStringLiteral("North"), QStringLiteral("D1"), c);
  }
  EXPECT_EQ(CDeviceTree::LevelOf(d1), CDeviceTree::kChannel);
  EXPECT_EQ(CDeviceTree::PopupOf(d1), 6);
}

TEST_F(DeviceTreeTest, AddAreaChecksTheNameAndInsertsOnlyAValidNewOne) {
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("北区")));
  struct DCase {
    const char* typed;
    const char* message;  // empty: added
    const char* added;
  } cases[] = {
      {"  南区 ", "", "南区"},
      {"", "请输入名称!", ""},
      {"   ", "请输入名称!", ""},
      {"北区", "该库区已存在!", ""},
      {" 北区\t", "该库区已存在!", ""},
      {"a/b", "添加失败!", ""},
      {"..", "添加失败!", ""},
      {"x\\y", "添加失败!", ""},
  };
  // The areas of one case stay for the next: the table starts with one area, the first case makes
  // it two, and the refused cases must leave it at two. Blanks and tabs around a name are cut off
  // before the checks, so " 北区\t" collides with the stored "北区".
  for (const DCase& c : cases) {
    QStringList before;
    Areas()->GetAreaNames(before);
    QString added;
    EXPECT_EQ(CDialogAddReservoirArea::AddArea(QString::fromUtf8(c.typed), &added), QString::fromUtf8(c.message))
        << c.typed;
    EXPECT_EQ(added, QString::fromUtf8(c.added));
    QStringList after;
    Areas()->GetAreaNames(after);
    // An empty message means success, and only then may the count grow by one. This catches a
    // refusal that is reported although the row was written.
    EXPECT_EQ(after.size(), before.size() + (*c.message ? 0 : 1)) << c.typed;
  }
}

TEST_F(DeviceTreeTest, AddAreaFromTheContextMenuAppendsSelectsAndOpensIt) {
  MakeSite();
  MakePane();
  Login(CUserManager::kUserAdmin);
  QString popupName;
  bool focusInName = false;
  // Two blocking windows are nested here. ShowContextMenu waits in the menu, this step runs inside
  // that wait, and the dialog opened by the chosen command waits in turn for the inner step.
  WhenModalOpens([&](QWidget* popup) {
    popupName = popup->objectName();
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_TRUE(menu);
    // Armed before Return is sent to the menu, since the dialog that follows blocks until it is
    // closed and leaves no later chance to reach it.
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = qobject_cast<CDialogAddReservoirArea*>(modal);
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("添加库区"));
      focusInName = dialog->focusWidget() == dialog->NameEdit();
      // An empty name first: the dialog says so and stays open.
      dialog->OkButton()->click();
      dialog->NameEdit()->setText(QStringLiteral(" 南区 "));
      dialog->OkButton()->click();
    });
    // Beside the items the menu has a single entry, the one for adding an area, so action 0 is the
    // right one.
    menu->setActiveAction(menu->actions().value(0));
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // Beside the items: below the last one.
  tree()->ShowContextMenu(QPoint(5, tree()->viewport()->height() - 3));
  EXPECT_EQ(popupName, QStringLiteral("popup3"));
  EXPECT_TRUE(focusInName);
  // Exactly one text: the first click on OK with the empty name was refused, the second with the
  // trimmed name passed without a word.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请输入名称!")});
  ASSERT_EQ(tree()->topLevelItemCount(), 4);
  EXPECT_EQ(tree()->topLevelItem(3)->text(0), QStringLiteral("南区"));  // appended, not sorted in
  EXPECT_EQ(tree()->currentItem(), tree()->topLevelItem(3));
  EXPECT_NE(Areas()->GetAreaId(QStringLiteral("南区")), -1);
  EXPECT_EQ(pages.opened, QStringList{QStringLiteral("南区")});
  EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(QStringLiteral("南区"))).isFile());
}

TEST_F(DeviceTreeTest, ContextMenuSelectsTheItemUnderThePointer) {
  MakeSite();
  MakePane();
  QTreeWidgetItem* north = tree()->FindArea(QStringLiteral("North"));
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("East")));
  QString popupName;
  WhenModalOpens([&](QWidget* popup) {
    popupName = popup->objectName();
    // Closing the menu without a choice lets ShowContextMenu return and runs no command; what
    // remains is the change of selection alone.
    popup->close();
  });
  tree()->ShowContextMenu(LabelPoint(north));
  EXPECT_EQ(popupName, QStringLiteral("popup4"));
  EXPECT_EQ(tree()->currentItem(), north);
  // The right button alone takes the focus and keeps the selection.
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("East")));
  QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, LabelPoint(north));
  EXPECT_EQ(tree()->currentItem(), tree()->FindArea(QStringLiteral("East")));
}

TEST_F(DeviceTreeTest, DoubleClicksRunTheItemsCommandAndNeverExpand) {
  MakeSite();
  MakePane();
  RecordingPropertiesDialog properties;
  QTreeWidgetItem* north = tree()->FindArea(QStringLiteral("North"));
  DoubleClick(north);
  EXPECT_EQ(pages.opened, QStringList{QStringLiteral("North")});
  EXPECT_FALSE(north->isExpanded());

  // A device: its property dialog, not provided yet, says so.
  tree()->expandItem(north);
  // North was expanded just before because D2 needs a visible row to be clicked.
  QTreeWidgetItem* d2 = tree()->FindDevice(QStringLiteral("North"), QStringLiteral("D2"));
  DoubleClick(d2);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("该功能暂未提供!")});
  EXPECT_FALSE(d2->isExpanded());
  // With a dialog installed it gets the device fresh from the database, with its channels.
  SetDevicePropertiesDialog(&properties);
  DoubleClick(d2);
  // The count of channels is compared with the database. A device built from the tree's label
  // alone would have the wrong id or no channels.
  EXPECT_EQ(properties.shown,
            QStringList{QStringLiteral("%1 D2 %2")
                            .arg(CDevice::MakeDeviceKey(DEVICE_TYPE_QX310, QStringLiteral("2")))
                            .arg(ChannelNames(QStringLiteral("North"), QStringLiteral("D2")).size())});

  // A channel, and a device without channels, do nothing.
  tree()->expandItem(d2);
  DoubleClick(d2->child(0));
  QTreeWidgetItem* e1 = tree()->FindDevice(QStringLiteral("East"), QStringLiteral("E1"));
  while (e1->childCount() > 0) tree()->OnDeleteChannel(QStringLiteral("East"), QStringLiteral("E1"), e1->child(0)->text(0));
  tree()->expandItem(tree()->FindArea(QStringLiteral("East")));
  DoubleClick(e1);
  // The counts are still those from before: neither the click on the channel nor the one on the
  // emptied E1 opened a dialog or page or showed a text.
  EXPECT_EQ(properties.shown.size(), 1);
  EXPECT_EQ(pages.opened.size(), 1);
  EXPECT_EQ(prompt.Texts().size(), 1u);
}

TEST_F(DeviceTreeTest, EnterActivatesThePaneAndIsConsumed) {
  MakeSite();
  MakePane();
  QTreeWidgetItem* north = tree()->FindArea(QStringLiteral("North"));
  tree()->setCurrentItem(north);
  QTest::keyClick(tree(), Qt::Key_Return);
  // The key only posts a message to the pane, so the count is still 0 here and becomes 1 once the
  // event loop has run.
  EXPECT_EQ(pane->GetActivationCount(), 0);  // posted
  QApplication::processEvents();
  EXPECT_EQ(pane->GetActivationCount(), 1);
  // The item view must not act on the key as well: the area is neither expanded nor opened by it.
  EXPECT_FALSE(north->isExpanded());
  EXPECT_TRUE(pages.opened.isEmpty());
}

TEST_F(DeviceTreeTest, OpenAreaCommandAndTheFirstAreaMessage) {
  MakeSite();
  MakePane();
  // Posted at start-up: the first root item.
  platform::PostMessage(CDeviceTree::Instance(), platform::WM_OPEN_FIRST_AREA);
  QApplication::processEvents();
  // The first root item is East because the tree orders areas by name, although North was inserted
  // first.
  EXPECT_EQ(pages.opened, QStringList{QStringLiteral("East")});
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("Empty")));
  tree()->OnCommand(CDeviceTree::ID_OPEN_AREA);
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("East")));
  tree()->OnCommand(CDeviceTree::ID_OPEN_AREA);  // already open: activated
  tree()->setCurrentItem(tree()->FindDevice(QStringLiteral("East"), QStringLiteral("E1")));
  tree()->OnCommand(CDeviceTree::ID_OPEN_AREA);  // not an area
  // East was opened once by the message, Empty by the command. The second request for East found
  // it in the open list and activated it, and the one on device E1 left no trace.
  EXPECT_EQ(pages.opened, (QStringList{QStringLiteral("East"), QStringLiteral("Empty")}));
  EXPECT_EQ(pages.activated, QStringList{QStringLiteral("East")});
}

// ---------------------------------------------------------------------------------------------
// Label editing

struct DEditCase {
  const char* name;
  QStringList path;    // area, device, channel index ("#0") or name
  // May contain {D2CH}, which the test replaces by the name of D2's first channel, known only once
  // the site exists.
  const char* typed;
  const char* message;  // empty: none
  // True when the refused text brings the editor back for another try, false when editing simply
  // ends.
  bool restarts;
  const char* renamedTo;  // the label and the database name afterwards; empty: unchanged
  const char* event;      // the client notification; empty: none
  bool acquiring = false;
};

// GoogleTest finds this function by the parameter's type and prints the readable name on a failure
// in place of the raw bytes of the struct.
void PrintTo(const DEditCase& c, std::ostream* os) { *os << c.name; }

class LabelEditTest : public DeviceTreeTest, public testing::WithParamInterface<DEditCase> {};

// Walks from the area down one level per entry: {"North", "D1", "#0"} gives North, then its child
// D1, then that device's first channel. A step without a match ends the walk with null. The
// children are all looked at, so of two with the same name the last one is returned.
QTreeWidgetItem* ItemAt(CDeviceTree* tree, const QStringList& path) {
  QTreeWidgetItem* item = tree->FindArea(path.value(0));
  for (int i = 1; item && i < path.size(); ++i) {
    QTreeWidgetItem* parent = item;
    item = nullptr;
    for (int k = 0; k < parent->childCount(); ++k) {
      const bool byIndex = path[i].startsWith(QLatin1Char('#'));
      if (byIndex ? k == path[i].mid(1).toInt() : parent->child(k)->text(0) == path[i]) item = parent->child(k);
    }
  }
  return item;
}

// The warnings of Qt's item views ("edit: editing failed") written on standard error while it lives.
class WarningCapture {
 public:
  // Qt takes a plain function as message handler, so the lambda can capture nothing and the texts
  // live in a static list. That list outlasts the object and is cleared here for each new capture.
  // While the handler is installed, messages it does not collect are dropped and not passed on.
  WarningCapture() {
    captured().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("edit"))) captured() << text;
    });
  }
  ~WarningCapture() { qInstallMessageHandler(previous_); }
  static QStringList& captured() {
    static QStringList texts;
    return texts;
  }

 private:
  QtMessageHandler previous_;
};

// The names the database holds for the item's level (areas, the area's devices, the device's channels).
QStringList DatabaseNames(CReservoirAreaMgr* areas, QTreeWidgetItem* item) {
  QStringList names;
  // The number of parents gives the level. Only the parents' labels are used, never the item's
  // own, so the same call works before and after the item was renamed.
  if (!item->parent()) {
    areas->GetAreaNames(names);
  } else if (!item->parent()->parent()) {
    areas->GetDeviceNames(item->parent()->text(0), names);
  } else {
    areas->GetChannelNames(item->parent()->parent()->text(0), item->parent()->text(0), names);
  }
  return names;
}

// Each case drives the real editor from opening to closing, then compares five results: the
// message box, the label, the names in the database, the client notifications and Qt's own
// warnings. The administrator login keeps the rights check on areas out of the way.
TEST_P(LabelEditTest, EndOfEditingChecksTheNameAndRenamesInTheDatabaseFirst) {
  const DEditCase& c = GetParam();
  MakeSite();
  MakePane();
  Login(CUserManager::kUserAdmin);
  // The area's layout is opened before the area is marked as acquiring, so the rename meets an
  // open page that is busy.
  if (c.acquiring) {
    Areas()->OpenAreaLayout(QStringLiteral("North"));
    pages.acquiring << QStringLiteral("North");
  }
  // D1's channel 0 takes the name of D2's channel 0 in one case: name it here.
  const QString d2First = ChannelNames(QStringLiteral("North"), QStringLiteral("D2")).value(0);
  QString typed = QString::fromUtf8(c.typed);
  typed.replace(QStringLiteral("{D2CH}"), d2First);
  QTreeWidgetItem* item = ItemAt(tree(), c.path);
  ASSERT_TRUE(item) << c.name;
  const QString before = item->text(0);
  const QStringList namesBefore = DatabaseNames(Areas(), item);
  WarningCapture warnings;

  // Through the label editor: typed, then Enter.
  tree()->BeginLabelEdit(item);
  EXPECT_EQ(tree()->GetEditOriginalText(), before);
  // The view deletes its editor later, through the event loop. The guarded pointer turns null at
  // that moment, which is the sign waited for below; a plain pointer would be left dangling.
  QPointer<QLineEdit> edit = tree()->viewport()->findChild<QLineEdit*>();
  ASSERT_TRUE(edit);
  edit->setText(typed);
  QTest::keyClick(edit, Qt::Key_Return);
  // The editor commits queued and goes; a restart opens a new one after that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
  if (c.restarts) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree()->IsEditingLabel(); }, 5000)) << c.name;
  } else {
    // The editor should stay away here, and an absence cannot be waited for. The short wait gives
    // a wrongly queued restart the time to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(tree()->IsEditingLabel()) << c.name;
  }

  std::vector<QString> messages;
  if (*c.message) messages.push_back(QString::fromUtf8(c.message));
  EXPECT_EQ(prompt.Texts(), messages) << c.name;
  const QString renamed = QString::fromUtf8(c.renamedTo);
  EXPECT_EQ(item->text(0), renamed.isEmpty() ? before : renamed) << c.name;
  QStringList namesAfter = namesBefore;
  // The expected names are the old ones with a single exchange: East, Empty, North becomes East,
  // Empty, Nord. Both lists are sorted afterwards because a new name may stand at another place in
  // the database's order.
  if (!renamed.isEmpty()) namesAfter.replace(namesAfter.indexOf(before), renamed);
  QStringList stored = DatabaseNames(Areas(), item);
  namesAfter.sort();
  stored.sort();
  EXPECT_EQ(stored, namesAfter) << c.name;
  // A channel's old name is not known when the table is written, so {OLD} stands for the label
  // read before editing. A case without an event demands an empty list.
  EXPECT_EQ(notifier.events, *c.event ? QStringList{QString::fromUtf8(c.event).replace(QStringLiteral("{OLD}"), before)}
                                      : QStringList{})
      << c.name;
  EXPECT_EQ(WarningCapture::captured(), QStringList{}) << c.name;  // a refusal is the box alone
}

// Only a name already taken brings the editor back; the other refusals end it. Area names are
// compared with the other areas, with case counting, device names within their area, and channel
// names across the devices of the area. Blank text and text equal to the old name after trimming
// end quietly, with no message or event.
const DEditCase kEditCases[] = {
    {"area renamed", {"North"}, " Nord ", "", false, "Nord", "area renamed North>Nord"},
    {"area name taken", {"North"}, "East", "该名称已被占用", true, "", ""},
    {"area name in another case is a new name", {"North"}, "EAST", "", false, "EAST", "area renamed North>EAST"},
    {"area name that is no file name", {"North"}, "a/b", "修改失败!", false, "", ""},
    {"acquiring area", {"North"}, "Nord", "修改库区失败，请先停止采集!", false, "", "", true},
    {"blank text", {"North"}, "   ", "", false, "", ""},
    {"same text", {"North"}, " North", "", false, "", ""},
    {"device renamed", {"North", "D1"}, "D9", "", false, "D9", "device renamed North/D1>D9"},
    {"device name taken in the area", {"North", "D1"}, "D2", "该名称已被占用", true, "", ""},
    {"device name of another area", {"North", "D1"}, "E1", "", false, "E1", "device renamed North/D1>E1"},
    {"channel renamed", {"North", "D1", "#0"}, "Probe", "", false, "Probe", "channel renamed North/D1/{OLD}>Probe"},
    {"channel name used on another device of the area", {"North", "D1", "#0"}, "{D2CH}", "该名称已被占用", true, "", ""},
};

// The tests are named by their index because the readable names contain blanks, which GoogleTest
// does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, LabelEditTest, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<DEditCase>& info) { return std::to_string(info.index); });

TEST_F(DeviceTreeTest, LabelEditorHoldsThirtyCharactersAndEnterEndsIt) {
  MakeSite();
  MakePane();
  Login(CUserManager::kUserAdmin);
  QTreeWidgetItem* empty = tree()->FindArea(QStringLiteral("Empty"));
  tree()->setCurrentItem(empty);
  tree()->OnCommand(CDeviceTree::ID_RENAME);
  auto* edit = tree()->viewport()->findChild<QLineEdit*>();
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->maxLength(), 30);
  EXPECT_EQ(edit->text(), QStringLiteral("Empty"));
  // With the old text selected, typing replaces it. Without this the five letters of "Empty" would
  // use up part of the limit and only 25 of the typed characters would fit.
  edit->selectAll();
  QTest::keyClicks(edit, QString(40, QLatin1Char('x')));
  QTest::keyClick(edit, Qt::Key_Return);
  // The commit is queued by the editor, so the label and the database change only when the events
  // have been processed.
  QApplication::processEvents();
  const QString name(30, QLatin1Char('x'));
  EXPECT_EQ(empty->text(0), name);
  EXPECT_NE(Areas()->GetAreaId(name), -1);
  EXPECT_EQ(notifier.events, QStringList{QStringLiteral("area renamed Empty>") + name});
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(DeviceTreeTest, ADeviceWithoutChannelsCannotBeRenamedAsAChannel) {
  MakeSite();
  MakePane();
  QTreeWidgetItem* e1 = tree()->FindDevice(QStringLiteral("East"), QStringLiteral("E1"));
  while (e1->childCount() > 0) tree()->OnDeleteChannel(QStringLiteral("East"), QStringLiteral("E1"), e1->child(0)->text(0));
  // Removing the channels above was announced to the clients; those entries are dropped so that
  // the check below sees the rename attempt alone.
  notifier.events.clear();
  // Called directly, without an editor. E1 has lost its children and counts as a channel, but its
  // parent is an area and there is no device above it, so the rename must fail and leave the label
  // as it was.
  tree()->EndLabelEdit(e1, QStringLiteral("E7"));
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("修改失败!")});
  EXPECT_EQ(e1->text(0), QStringLiteral("E1"));
  EXPECT_TRUE(notifier.events.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Rights over areas

// Adding, renaming (by the command and by F2) and deleting an area are for an administrator only:
// nobody logged in and an operator get the rights message from each, and no dialog, editor or
// question opens. Devices and channels keep their in-place rename.
TEST_F(DeviceTreeTest, AreasAreAddedRenamedAndDeletedByAnAdministratorOnly) {
  MakeSite();
  MakePane();
  const QString rights = QStringLiteral("您没有该权限,请以管理员身份登录!");
  const struct {
    const char* who;
    int type;  // 0: nobody logged in
    bool allowed;
  } users[] = {{"nobody", 0, false}, {"operator", CUserManager::kUserOperator, false},
               {"administrator", CUserManager::kUserAdmin, true}};
  // Every add-area dialog that opens is counted and cancelled.
  int addDialogs = 0;
  // A repeating timer is used because the dialog may or may not open. For the administrator it
  // fires inside the dialog's own loop, counts and rejects it, and lets OnCommand return; for the
  // others it finds nothing and the count stays.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<CDialogAddReservoirArea*>(QApplication::activeModalWidget())) {
      ++addDialogs;
      dialog->reject();
    }
  });
  closer.start(10);
  WarningCapture warnings;
  auto editor = [&] { return tree()->viewport()->findChild<QLineEdit*>(); };
  // Escape gives up the edit without a rename. The result is also true when no editor was open, so
  // the same call serves the refused users, and the wait makes sure that a dying editor is not
  // taken for a new one in the next check.
  auto closeEditor = [&] {
    if (QLineEdit* edit = editor()) QTest::keyClick(edit, Qt::Key_Escape);
    return QTest::qWaitFor([&] { return editor() == nullptr; }, 5000);
  };
  for (const auto& u : users) {
    SCOPED_TRACE(u.who);
    if (u.type == 0) {
      korb::singleton<CUserManager>::Instance()->ClearLogin();
      prompt.Clear();
    } else {
      Login(u.type);
    }
    // The refused users get exactly one rights text from each command, the administrator none; the
    // list is therefore cleared after every step.
    const std::vector<QString> refused = u.allowed ? std::vector<QString>{} : std::vector<QString>{rights};
    QTreeWidgetItem* north = tree()->FindArea(QStringLiteral("North"));
    tree()->setCurrentItem(north);

    // 添加库区: the dialog opens (and is cancelled) only for the administrator.
    const int dialogsBefore = addDialogs;
    tree()->OnCommand(CDeviceTree::ID_ADD_AREA);
    EXPECT_EQ(addDialogs - dialogsBefore, u.allowed ? 1 : 0);
    EXPECT_EQ(prompt.Texts(), refused);
    prompt.Clear();

    // 重命名 from the menu, then F2 on the area.
    tree()->OnCommand(CDeviceTree::ID_RENAME);
    EXPECT_EQ(editor() != nullptr, u.allowed);
    EXPECT_EQ(prompt.Texts(), refused);
    ASSERT_TRUE(closeEditor());
    prompt.Clear();
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_F2);
    EXPECT_EQ(editor() != nullptr, u.allowed);
    EXPECT_EQ(prompt.Texts(), refused);
    ASSERT_TRUE(closeEditor());
    prompt.Clear();

    // 删除库区: the question comes (and is cancelled) only for the administrator.
    if (u.allowed) prompt.QueueAnswer(Prompt::kAnswerCancel);
    tree()->OnCommand(CDeviceTree::ID_DELETE_AREA);
    EXPECT_EQ(prompt.Texts(), u.allowed ? std::vector<QString>{QStringLiteral("是否删除库区: North")} : refused);
    prompt.Clear();

    // A device is still renamed in place by anyone.
    tree()->setCurrentItem(tree()->FindDevice(QStringLiteral("North"), QStringLiteral("D1")));
    tree()->OnCommand(CDeviceTree::ID_RENAME);
    EXPECT_TRUE(editor() != nullptr);
    ASSERT_TRUE(closeEditor());
    EXPECT_TRUE(prompt.Texts().empty());

    QStringList areas;
    Areas()->GetAreaNames(areas);
    areas.sort();
    // No step of any user may have changed the site. This also lets the next user start from the
    // same three areas.
    EXPECT_EQ(areas, (QStringList{QStringLiteral("East"), QStringLiteral("Empty"), QStringLiteral("North")}));
    EXPECT_TRUE(notifier.events.isEmpty());
    // A refused rename is told by its box, with nothing on standard error.
    EXPECT_EQ(WarningCapture::captured(), QStringList{});
  }
}

// ---------------------------------------------------------------------------------------------
// Deleting an area

TEST_F(DeviceTreeTest, DeletingAnAreaAsAnOperatorShowsTheRightsTextAndAsksNothing) {
  MakeSite();
  MakePane();
  Login(CUserManager::kUserOperator);
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("North")));
  tree()->OnCommand(CDeviceTree::ID_DELETE_AREA);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("您没有该权限,请以管理员身份登录!")});
  EXPECT_TRUE(tree()->FindArea(QStringLiteral("North")));
  EXPECT_NE(Areas()->GetAreaId(QStringLiteral("North")), -1);
  EXPECT_TRUE(pages.opened.isEmpty());
}

TEST_F(DeviceTreeTest, DeletingAnAreaAsksAndDeletesOnlyWhenTheAreaManagerDid) {
  MakeSite();
  MakePane();
  Login(CUserManager::kUserAdmin);
  tree()->setCurrentItem(tree()->FindArea(QStringLiteral("North")));

  // Cancel: nothing happens.
  prompt.QueueAnswer(Prompt::kAnswerCancel);
  tree()->OnCommand(CDeviceTree::ID_DELETE_AREA);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("是否删除库区: North")});
  EXPECT_EQ(prompt.Captions(), std::vector<QString>{QStringLiteral("删除库区")});
  // A page is not opened before the question is answered with OK.
  EXPECT_TRUE(pages.opened.isEmpty());

  // The page keeps a channel: the failure is shown and the area stays.
  prompt.Clear();
  // The user agrees this time, but the page refuses to delete its channels. The failure has to be
  // told, and tree, database and clients must all remain without a change.
  pages.channelsDeleted = false;
  prompt.QueueAnswer(Prompt::kAnswerOk);
  tree()->OnCommand(CDeviceTree::ID_DELETE_AREA);
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("是否删除库区: North"), QStringLiteral("删除失败!")}));
  EXPECT_TRUE(tree()->FindArea(QStringLiteral("North")));
  EXPECT_NE(Areas()->GetAreaId(QStringLiteral("North")), -1);
  EXPECT_TRUE(notifier.events.isEmpty());

  // Deleted: the rows, the item, and the clients are told.
  prompt.Clear();
  pages.channelsDeleted = true;
  prompt.QueueAnswer(Prompt::kAnswerOk);
  tree()->OnCommand(CDeviceTree::ID_DELETE_AREA);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("是否删除库区: North")});
  EXPECT_FALSE(tree()->FindArea(QStringLiteral("North")));
  EXPECT_EQ(Areas()->GetAreaId(QStringLiteral("North")), -1);
  EXPECT_EQ(notifier.events, QStringList{QStringLiteral("area deleted North")});
  EXPECT_FALSE(pages.open.contains(QStringLiteral("North")));
  EXPECT_EQ(tree()->topLevelItemCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST_F(DeviceTreeTest, MessagesKeepTheTreeInStepAndNotifyExactlyTheirChanges) {
  MakeSite();
  MakePane();
  const QString north = QStringLiteral("North");

  // A new device, stored as the page's command does, then announced.
  AddDevice(north, DEVICE_TYPE_QX530TH, QStringLiteral("8"), QStringLiteral("D8"));
  std::unique_ptr<CDevice> d8(
      Areas()->LoadDevice(CDevice::MakeDeviceKey(DEVICE_TYPE_QX530TH, QStringLiteral("8")), Areas()->GetAreaId(north)));
  ASSERT_TRUE(d8);
  std::vector<CChannel*> channels;
  d8->GetChannels(channels);
  tree()->OnAddDevice(north, d8.get());
  QTreeWidgetItem* area = tree()->FindArea(north);
  QTreeWidgetItem* item = tree()->FindDevice(north, QStringLiteral("D8"));
  ASSERT_TRUE(item);
  // A new device is appended and not sorted in; North then holds D1, D2 and D8 in this order.
  EXPECT_EQ(area->indexOfChild(item), area->childCount() - 1);
  EXPECT_TRUE(area->isExpanded());
  EXPECT_TRUE(item->isExpanded());
  ASSERT_EQ(item->childCount(), static_cast<int>(channels.size()));
  for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(item->child(int(i))->text(0), channels[i]->GetName());
  const QString ch = channels[0]->GetName();

  // Renames: the database first. A channel the database does not hold keeps its label.
  tree()->OnAddChannel(north, QStringLiteral("D8"), QStringLiteral("Ghost"));
  // Ghost was added to the tree only. The return value is 0 here just as for the successful rename
  // below, so it does not tell the two apart; the label and the notification do.
  EXPECT_EQ(tree()->OnRenameChannel(north, QStringLiteral("D8"), QStringLiteral("Ghost"), QStringLiteral("Spirit")), 0);
  EXPECT_TRUE(tree()->FindChannel(north, QStringLiteral("D8"), QStringLiteral("Ghost")));
  EXPECT_EQ(tree()->OnRenameChannel(north, QStringLiteral("D8"), ch, QStringLiteral("Probe")), 0);
  EXPECT_TRUE(tree()->FindChannel(north, QStringLiteral("D8"), QStringLiteral("Probe")));
  EXPECT_TRUE(ChannelNames(north, QStringLiteral("D8")).contains(QStringLiteral("Probe")));
  tree()->OnRenameDevice(north, QStringLiteral("Nobody"), QStringLiteral("X"));  // no such item
  tree()->OnRenameDevice(north, QStringLiteral("D8"), QStringLiteral("D9"));
  EXPECT_TRUE(tree()->FindDevice(north, QStringLiteral("D9")));
  // The device id is made from type and serial number and not from the name, so after the rename
  // the new name must still lead to the same id.
  EXPECT_EQ(Areas()->GetDeviceId(Areas()->GetAreaId(north), QStringLiteral("D9")), d8->GetDeviceId());

  // The property dialog's report: stored through the area manager, renamed, announced.
  d8->SetName(QStringLiteral("Hall"));
  d8->SetSerialPort(7);
  // The object already carries the new name, so the old one is passed separately to find the item.
  // The result is 1 when the item exists and the change was stored, and 0 for a name the tree does
  // not show.
  EXPECT_EQ(tree()->OnDeviceChanged(north, QStringLiteral("D9"), d8.get()), 1);
  EXPECT_TRUE(tree()->FindDevice(north, QStringLiteral("Hall")));
  std::unique_ptr<CDevice> stored(Areas()->LoadDevice(d8->GetDeviceId(), Areas()->GetAreaId(north)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetName(), QStringLiteral("Hall"));
  EXPECT_EQ(stored->GetSerialPort(), 7);
  d8->SetSerialPort(8);
  EXPECT_EQ(tree()->OnDeviceChanged(north, QStringLiteral("Hall"), d8.get()), 1);  // same name: no rename told
  EXPECT_EQ(tree()->OnDeviceChanged(north, QStringLiteral("Gone"), d8.get()), 0);

  // Deletions, and messages about items the tree does not show.
  tree()->OnDeleteChannel(north, QStringLiteral("Hall"), QStringLiteral("Probe"));
  tree()->OnDeleteChannel(north, QStringLiteral("Hall"), QStringLiteral("Nothing"));
  tree()->OnDeleteChannel(QStringLiteral("Nowhere"), QStringLiteral("Hall"), QStringLiteral("Ghost"));
  tree()->OnAddChannel(north, QStringLiteral("Nobody"), QStringLiteral("X"));
  tree()->OnAddDevice(QStringLiteral("Nowhere"), d8.get());
  tree()->OnDeleteDevice(north, QStringLiteral("Hall"));
  // The second deletion finds no item any more and must stay silent: the final list holds a single
  // entry for it.
  tree()->OnDeleteDevice(north, QStringLiteral("Hall"));
  EXPECT_FALSE(tree()->FindDevice(north, QStringLiteral("Hall")));

  // Areas: refused while acquiring, refused when unknown, else renamed with the file (by an
  // administrator: see the rights tests).
  Login(CUserManager::kUserAdmin);
  Areas()->OpenAreaLayout(north);
  pages.acquiring << north;
  EXPECT_EQ(tree()->OnRenameArea(north, QStringLiteral("Nord")), -1);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("修改库区失败，请先停止采集!")});
  EXPECT_TRUE(tree()->FindArea(north));
  pages.acquiring.clear();
  EXPECT_EQ(tree()->OnRenameArea(QStringLiteral("Nowhere"), QStringLiteral("Nord")), -1);
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("修改失败!"));  // a refusal is told, not only returned
  EXPECT_EQ(tree()->OnRenameArea(north, QStringLiteral("Nord")), 0);
  EXPECT_TRUE(tree()->FindArea(QStringLiteral("Nord")));
  EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(QStringLiteral("Nord"))).isFile());
  // The rename reached the open page too: SetPath replaced the entry North by Nord, the file name
  // of the new layout path.
  EXPECT_TRUE(pages.open.contains(QStringLiteral("Nord")));

  // The complete list in order. The calls for Ghost, Nobody, Nothing, Nowhere and Gone add no
  // entry, nor does the change of the serial port under an unchanged name, nor the two refused
  // renames of an area.
  EXPECT_EQ(notifier.events, (QStringList{
                                 QStringLiteral("channel renamed North/D8/%1>Probe").arg(ch),
                                 QStringLiteral("device renamed North/D8>D9"),
                                 QStringLiteral("device renamed North/D9>Hall"),
                                 QStringLiteral("channel deleted North/Hall/Probe"),
                                 QStringLiteral("device deleted North/Hall"),
                                 QStringLiteral("area renamed North>Nord"),
                             }));
}

}  // namespace
