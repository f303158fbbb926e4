// First use of the program, in its real main window and event loop, as a person at the desk does
// it: log in as the default administrator through the login dialog, add an area from the device
// tree's context menu, add a device on COM1 with the page's new-device command, start acquisition,
// see the reading on the tile and in the history table, then close the window while acquiring
// (confirm the login, answer the question). The program ends through its own shut-down.
//
// The serial port reaches a simulated device through the program's own port mapping (the profile's
// [SerialPorts] COM1). Only the new-device input comes from a scripted stand-in (its dialog is not
// there yet); message boxes are scripted; every other window is the program's own, driven with
// keys and clicks.

#include "app_fixture.h"

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/lock_space.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/model/device_list.h"
#include "core/model/type_codes.h"
#include "core/storage/database_manager.h"
#include "core/users/ui/dialog_login.h"
#include "platform/profile.h"
#include "platform/serial_port_book.h"
#include "platform/serial/serial_ports.h"
#include "shell/app/layout_dialogs.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/tree/device_tree.h"
#include "shell/tree/dialog_add_reservoir_area.h"
#include "tests/sim/polled_devices.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <deque>

namespace {

const QString kArea = QStringLiteral("一号库房");
const QString kDeviceName = QStringLiteral("TH1");
constexpr int kAddress = 1;
// Generous: the whole suite runs beside this test.
constexpr int kWaitMs = 20000;

// What a person does in the popups and modal dialogs that open while a command runs. Each step
// waits for its window (the active popup menu, else the active modal widget) and then acts in it
// from the event loop, so that a dialog the action opens is handled by the next step. A step whose
// window does not come in time, or a window that no step expects, is recorded and closed: the test
// fails instead of hanging.
class ScriptedUser : public QObject {
 public:
  using Match = std::function<bool(QWidget*)>;
  using Act = std::function<void(QWidget*)>;

  ScriptedUser() {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start();
    m_clock.start();
  }

  void Then(const QString& what, Match match, Act act) {
    if (m_steps.empty()) m_clock.restart();
    m_steps.push_back({what, std::move(match), std::move(act)});
  }
  bool AllDone() const { return m_steps.empty() && m_running == 0; }
  QStringList Problems() const { return m_problems; }

 private:
  struct DStep {
    QString what;
    Match match;
    Act act;
  };

  static QWidget* Shown() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    return QApplication::activeModalWidget();
  }

  void Poll() {
    QWidget* shown = Shown();
    if (shown && shown->isVisible() && !m_steps.empty() && m_steps.front().match(shown)) {
      DStep step = std::move(m_steps.front());
      m_steps.pop_front();
      m_clock.restart();
      ++m_running;
      // Acting may open a nested loop (a menu command opening a dialog): it runs from the event
      // loop, so the polling goes on meanwhile.
      QTimer::singleShot(0, this, [this, act = std::move(step.act), target = QPointer<QWidget>(shown)] {
        if (target) act(target);
        --m_running;
      });
      return;
    }
    if (m_clock.elapsed() < kWaitMs) return;
    if (!m_steps.empty()) {
      m_problems << QStringLiteral("not shown in time: %1").arg(m_steps.front().what);
      m_steps.clear();
    } else if (shown) {
      m_problems << QStringLiteral("not expected: %1 \"%2\"")
                        .arg(QLatin1String(shown->metaObject()->className()), shown->windowTitle());
    } else {
      m_clock.restart();
      return;
    }
    if (shown) shown->close();
    m_clock.restart();
  }

  QTimer m_timer;
  QElapsedTimer m_clock;
  std::deque<DStep> m_steps;
  QStringList m_problems;
  int m_running = 0;
};

// Types text as an input method commits it (the way Chinese text arrives in a field).
void TypeText(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(edit, &event);
}

void ClickButton(QWidget* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString() << " in " << dialog->metaObject()->className();
}

void ChooseMenuItem(QWidget* shown, const QString& text) {
  auto* menu = qobject_cast<QMenu*>(shown);
  for (QAction* action : menu->actions()) {
    if (action->text() == text) {
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      return;
    }
  }
  ADD_FAILURE() << "no menu item " << text.toStdString();
  menu->close();
}

bool IsLoginDialog(QWidget* shown, int mode) {
  const auto* dialog = qobject_cast<CDialogLogin*>(shown);
  return dialog && dialog->GetMode() == mode;
}

// The administrator's name and password typed into the login dialog, then "确定".
void FillLogin(QWidget* shown) {
  auto* dialog = qobject_cast<CDialogLogin*>(shown);
  EXPECT_EQ(dialog->TypeBox()->currentText(), QStringLiteral("管理员"));
  EXPECT_EQ(dialog->PasswordEdit()->echoMode(), QLineEdit::Password);
  QTest::keyClicks(dialog->NameEdit(), QString::fromLatin1(CUserManager::kDefaultAdminName));
  QTest::keyClicks(dialog->PasswordEdit(), QString::fromLatin1(CUserManager::kDefaultPasswordValue));
  ClickButton(dialog, QStringLiteral("确定"));
}

// The new-device dialog as a user fills it: a QX530_TH with address 1, on the page it was asked
// from. Every other dialog is the program's own.
class ScriptedNewDevice : public CLayoutDialogs {
 public:
  LayoutDialogResult NewDevice(QWidget* parent, const QString& areaName, DNewDeviceInput& input) override {
    ++asked;
    parentOk = qobject_cast<CDrawView*>(parent) != nullptr;
    askedArea = areaName;
    input.typeCode = DEVICE_TYPE_QX530_TH;
    input.serialNum = QString::number(kAddress);
    input.name = kDeviceName;
    return LayoutDialogResult::kOk;
  }
  int asked = 0;
  bool parentOk = false;
  QString askedArea;
};

class FirstUseTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    bus.SetChannel(kAddress, 1, 215, 553);
    bus.SetChannel(kAddress, 2, 220, 560);
    bus.SetChannel(kAddress, 3, -35, 610);
    // The program's own mapping of COM ports, with COM1 set to the simulator in its profile.
    COrvalisApp::InstallSerialPortResolver();
    ASSERT_TRUE(platform::Profile::App().WriteString(QStringLiteral("SerialPorts"), QStringLiteral("COM1"),
                                                     QString::fromStdString(bus.Path())));
    COrvalisApp::InstallLoginDialog();
    m_quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
  }
  void TearDown() override {
    m_app.reset();
    bus.Stop();
    platform::ProfileSerialPorts::Uninstall();
    QApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    AppFixture::TearDown();
  }

  // Everything the person does while the program runs; returns with the window closed, or with a
  // failure recorded.
  void UseProgram();

  static CDeviceTree* Tree() { return CDeviceTree::Instance(); }

  // Runs `command` (which may open windows) and waits until the scripted steps are done.
  void Do(const std::function<void()>& command) {
    command();
    EXPECT_TRUE(WaitFor([&] { return user.AllDone(); }, kWaitMs)) << user.Problems().join(QLatin1Char('\n')).toStdString();
  }

  void TriggerFrameCommand(int id) {
    QAction* action = frame->GetAction(id);
    ASSERT_NE(action, nullptr) << id;
    // As before a menu opens: the enabled state is brought up to date.
    ASSERT_TRUE(WaitFor([&] {
      frame->UpdateCommandUI();
      return action->isEnabled();
    })) << action->text().toStdString();
    action->trigger();
  }

  sim::QX530THDevice bus;
  ScriptedUser user;
  ScriptedNewDevice newDevice;
  bool m_quitOnLastWindowClosed = false;
  bool m_closed = false;
};

void FirstUseTest::UseProgram() {
  frame = m_app->GetMainFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(Tree(), nullptr);
  // A new program folder: no area, so no page opens, and nobody is logged in.
  ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
  EXPECT_EQ(Tree()->topLevelItemCount(), 0);
  EXPECT_TRUE(frame->GetPages().empty());
  EXPECT_EQ(Users()->GetUserType(), CUserManager::kUserNone);

  // The new-device dialog's stand-in; the rest of the program's page services as installed.
  DLayoutHooks hooks;
  hooks.users = &LayoutUsers();
  hooks.database = &LayoutDatabase();
  hooks.acquisition = &LayoutAcquisition();
  hooks.clientServer = &LayoutClientServer();
  hooks.curvePane = &LayoutCurvePane();
  hooks.tree = &LayoutTree();
  hooks.dialogs = &newDevice;
  SetLayoutHooks(hooks);

  // 1. "登陆" as the default administrator.
  user.Then(QStringLiteral("login dialog"), [](QWidget* w) { return IsLoginDialog(w, CDialogLogin::kLogIn); },
            FillLogin);
  Do([&] { TriggerFrameCommand(CMainFrame::ID_LOGIN); });
  ASSERT_EQ(Users()->GetUserType(), CUserManager::kUserAdmin) << prompt.Texts().size();
  EXPECT_EQ(Users()->GetUserName(), QStringLiteral("admin"));
  EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("admin"))) << frame->windowTitle().toStdString();

  // 2. The tree's context menu beside the items: "添加库区", then the area's name in its dialog.
  ASSERT_TRUE(frame->GetDevicePane()->isVisible());
  user.Then(QStringLiteral("tree popup"), [](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; },
            [](QWidget* w) {
              EXPECT_EQ(w->objectName(), QStringLiteral("popup%1").arg(CDeviceTree::kPopupNoItem));
              ChooseMenuItem(w, QStringLiteral("添加库区"));
            });
  user.Then(QStringLiteral("add-area dialog"),
            [](QWidget* w) { return qobject_cast<CDialogAddReservoirArea*>(w) != nullptr; },
            [](QWidget* w) {
              auto* dialog = qobject_cast<CDialogAddReservoirArea*>(w);
              TypeText(dialog->NameEdit(), kArea);
              QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
            });
  Do([&] {
    QWidget* viewport = Tree()->viewport();
    const QPoint pos(20, viewport->height() - 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
  });
  ASSERT_NE(Tree()->FindArea(kArea), nullptr);
  ASSERT_GE(Areas()->GetAreaId(kArea), 0);
  // The new area's page opens and is the active one.
  ASSERT_TRUE(WaitFor([&] { return frame->IsOpen(kArea); }));
  CDrawFrame* page = frame->FindPage(kArea);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitFor([&] { return frame->GetMdiArea()->activeSubWindow() == page; }));

  // 3. "新建设备": a QX530_TH at address 1; it is placed on the page, stored and shown in the tree.
  Do([&] { TriggerFrameCommand(CDrawView::kNewDevice); });
  ASSERT_EQ(newDevice.asked, 1);
  EXPECT_TRUE(newDevice.parentOk);
  EXPECT_EQ(newDevice.askedArea, kArea);
  std::vector<CDevice*> devices;
  page->GetDocument()->GetDeviceList().GetDevices(devices);
  ASSERT_EQ(devices.size(), 1u) << (prompt.Texts().empty() ? "" : prompt.Texts().back().toStdString());
  CDevice* device = devices[0];
  EXPECT_EQ(device->GetName(), kDeviceName);
  EXPECT_EQ(device->GetSerialPort(), 1);  // COM1, the default of a new device
  // The status bar names the port and where it is changed.
  EXPECT_EQ(frame->statusBar()->currentMessage(), CDrawView::NewDeviceStatusText(*device));
  EXPECT_EQ(frame->statusBar()->currentMessage(),
            QStringLiteral("已添加设备“%1”，使用串口 COM1；在设备树中右击该设备，选“设备属性”修改串口。").arg(kDeviceName));
  std::vector<CChannel*> channels;
  device->GetChannels(channels);
  ASSERT_EQ(channels.size(), 3u);
  const QTreeWidgetItem* deviceItem = Tree()->FindDevice(kArea, kDeviceName);
  ASSERT_NE(deviceItem, nullptr);
  EXPECT_EQ(deviceItem->childCount(), 3);

  // 4. "开始采集" from the frame: the tile shows the device's reading and history rows are stored.
  Do([&] { TriggerFrameCommand(CAcquisitionController::ID_START_ACQUISITION); });
  ASSERT_TRUE(page->GetActiveView()->IsAcquiring())
      << (prompt.Texts().empty() ? "" : prompt.Texts().back().toStdString());
  EXPECT_TRUE(frame->IsAnyAreaAcquiring());
  CChannel* first = channels[0];
  const auto reading = [&] {
    korb::lock_space::scoped_lock guard(first->GetLock());
    return std::make_pair(first->GetDisplayTemp(), first->GetDisplayHumi());
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        korb::lock_space::scoped_lock guard(first->GetLock());
        return first->HasValue() && first->IsOnline() && first->GetReadingTime() != 0;
      },
      kWaitMs));
  EXPECT_FLOAT_EQ(reading().first, 21.5f);
  EXPECT_FLOAT_EQ(reading().second, 55.3f);
  // The tile lies on the visible page.
  const platform::Rect tile = page->GetActiveView()->DocToClient(first->GetRect());
  const platform::Rect client = page->GetActiveView()->GetClientRect();
  EXPECT_TRUE(std::min(tile.left, tile.right) >= client.left && std::max(tile.left, tile.right) <= client.right &&
              std::min(tile.top, tile.bottom) >= client.top && std::max(tile.top, tile.bottom) <= client.bottom)
      << tile.left << "," << tile.top << "," << tile.right << "," << tile.bottom;

  // Column by column: rows[column][row].
  std::vector<QStringList> columns;
  const QString query = QStringLiteral(
      "select reservoir_id, device_id, temp_value, humi_value from history where channel_id = 1");
  EXPECT_TRUE(WaitFor(
      [&] {
        columns.clear();
        return DataBaseManager::Instance()->QueryRows(query, columns, 4) && !columns[0].isEmpty();
      },
      kWaitMs));
  ASSERT_EQ(columns.size(), 4u);
  ASSERT_FALSE(columns[0].isEmpty());
  EXPECT_EQ(columns[0][0].toInt(), Areas()->GetAreaId(kArea));
  EXPECT_EQ(columns[1][0], device->GetDeviceId());
  EXPECT_NEAR(columns[2][0].toDouble(), 21.5, 1e-4);
  EXPECT_NEAR(columns[3][0].toDouble(), 55.3, 1e-4);

  // 5. The window's close while acquiring: the login confirmed, then the question answered.
  user.Then(QStringLiteral("confirm-login dialog"), [](QWidget* w) { return IsLoginDialog(w, CDialogLogin::kLogOut); },
            FillLogin);
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  Do([&] { m_closed = frame->close(); });
  EXPECT_TRUE(m_closed);
  const std::vector<QString> texts = prompt.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], QStringLiteral("正在采集是否退出?"));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("退出程序"));
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
}

}  // namespace

TEST_F(FirstUseTest, AdministratorBuildsASiteAcquiresAndClosesWhileAcquiring) {
  m_app = std::make_unique<COrvalisApp>(false);
  // What the person does starts once the program's event loop runs.
  QTimer start;
  start.setSingleShot(true);
  bool used = false;
  QObject::connect(&start, &QTimer::timeout, [&] {
    UseProgram();
    used = true;
    // A failure leaves the window open: the loop is ended here and the program shuts down.
    if (!m_closed) QApplication::exit(2);
  });
  start.start(0);
  const int code = m_app->Run();
  ASSERT_TRUE(used);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(user.Problems().isEmpty()) << user.Problems().join(QLatin1Char('\n')).toStdString();
  // The program's shut-down ran: the run is recorded as ended cleanly (a next start finds
  // LowerValue not above UpperValue and recovers nothing).
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(Record("UpperValue"), 2);
}
