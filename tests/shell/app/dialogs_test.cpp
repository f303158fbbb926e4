// The dialog base's colours and the checks of the three canvas dialogs.

#include "app_fixture.h"

#include "acquisition/alarms/ui/warn_settings_dialogs.h"
#include "acquisition/alarms/warn_msg_manager.h"
#include "platform/profile.h"
#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "devconfig/ui/dialog_bacth_new_eqm.h"
#include "devconfig/ui/dialog_new_channel.h"
#include "devconfig/ui/dialog_new_device.h"
#include "history/ui/dialog_export_history.h"
#include "shell/app/canvas_dialogs.h"
#include "ui/dialog_base.h"
#include "ui/file_dialog.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/tree/device_tree.h"
#include "core/storage/reservoir_area_mgr.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QMdiArea>
#include <QTest>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Both steps run before each test body, so the tests of this suite find the program started and
// its main frame open to commands. The two tests at the end use the base fixture directly and
// therefore call Start() themselves.
class DialogsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Start();
  }
};

}  // namespace

TEST_F(DialogsTest, AreaPropertiesChecksInOrder) {
  LoginAdmin();  // the name is checked only where it may be changed
  // The taken-name row needs a second area in the store. "A1" is the name the dialog is built
  // with, so once its blanks are cut off it counts as unchanged and is not looked up.
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("Other")));
  const struct {
    const char* name;
    const char* width;
    const char* height;
    const char* message;  // null: accepted
  } cases[] = {
      {"  A1  ", "800", "600", nullptr},  // own name with blanks: no name check
      {"   ", "800", "600", "请输入库区名称!"},
      {"Other", "800", "600", "该名称已被占用"},
      {"A1", "+800", "600", nullptr},
      {"A1", "20000", "0", nullptr},
      {"A1", "20001", "600", "页面宽度输入有误!"},
      {"A1", "-1", "600", "页面宽度输入有误!"},
      {"A1", "", "600", "页面宽度输入有误!"},
      {"A1", "8x", "600", "页面宽度输入有误!"},
      {"A1", "800", "20001", "页面高度输入有误!"},
      {"A1", "800", "", "页面高度输入有误!"},
  };
  // Each row gets a fresh dialog, and accept() is called without showing it. Each refused row
  // breaks one field only, so the single message belongs to that field. Sizes from 0 to 20000
  // pass, both ends included: 20000 and 0 are taken, 20001 and -1 are refused, and so are a blank
  // field and "8x".
  for (const auto& c : cases) {
    prompt.Clear();
    CDialogViewProprety dialog(QStringLiteral("A1"), 100, 200);
    EXPECT_EQ(dialog.WidthEdit()->text(), QStringLiteral("100"));
    dialog.NameEdit()->setText(QString::fromUtf8(c.name));
    dialog.WidthEdit()->setText(QString::fromUtf8(c.width));
    dialog.HeightEdit()->setText(QString::fromUtf8(c.height));
    dialog.accept();
    if (c.message) {
      // This has to be an ASSERT: with no message the next line would index an empty vector.
      ASSERT_EQ(prompt.Texts().size(), 1u) << c.name << c.width << c.height;
      EXPECT_EQ(prompt.Texts()[0], QString::fromUtf8(c.message));
      // A QDialog that has not finished reports Rejected, so a refused accept() shows up as a
      // result that never became Accepted.
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(prompt.Texts().empty()) << c.name << c.width;
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.GetAreaName(), QStringLiteral("A1"));
      // toInt() takes a leading plus sign, so "+800" must come back from the dialog as 800.
      EXPECT_EQ(dialog.GetPageWidth(), QString::fromUtf8(c.width).toInt());
    }
  }
}

// Ctrl+P on an open page: everyone may change the page size, only an administrator the name;
// the tree's rename, which the dialog's name goes through, refuses anyone else as well.
TEST_F(DialogsTest, OnlyAnAdministratorRenamesAnAreaThroughItsProperties) {
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("A1")));
  CDeviceTree::Instance()->Fill();  // the tree was filled before the area existed
  Areas()->OpenAreaLayout(QStringLiteral("A1"));
  ASSERT_TRUE(WaitFor([&] { return frame->FindPage(QStringLiteral("A1")) != nullptr; }));
  // The shortcut further down is sent to the frame as a key press, which depends on the window
  // being active. Where activation fails, the loop triggers the action directly.
  frame->activateWindow();
  // The administrator comes last because only that pass changes the area's name. The widths differ
  // so that a size left over from the pass before cannot be mistaken for the new one.
  const struct {
    const char* user;
    bool admin;
    int width;
  } users[] = {{"operator", false, 3100}, {"nobody", false, 3200}, {"administrator", true, 3300}};
  // Holds the name the area has at the moment: "A1" through the first two passes, "Nord" after the
  // administrator's.
  QString current = QStringLiteral("A1");
  for (const auto& u : users) {
    SCOPED_TRACE(u.user);
    if (u.admin) {
      LoginAdmin();
    } else if (std::string(u.user) == "operator") {
      LoginOperator();
    } else {
      Users()->ClearLogin();
    }
    CDrawFrame* page = frame->FindPage(current);
    ASSERT_NE(page, nullptr);
    // The command works on the active page, so the page is activated first, and the enabled states
    // are then refreshed before the action's state is read.
    frame->GetMdiArea()->setActiveSubWindow(page);
    frame->UpdateCommandUI();
    QAction* properties = frame->GetAction(CDrawView::kAreaProperties);
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->isEnabled());  // the page size is open to everyone
    prompt.Clear();
    bool shown = false;
    bool nameReadOnly = false;
    const QString typed = QStringLiteral("Nord");
    // The dialog is modal and blocks the call that opens it. The timer must therefore be queued
    // beforehand; it fires inside the dialog's own event loop, fills the fields and closes it.
    // Capturing by reference works because these locals outlive that blocking call.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<CDialogViewProprety*>(QApplication::activeModalWidget());
      if (!dialog) return;
      shown = true;
      nameReadOnly = dialog->NameEdit()->isReadOnly();
      // Typed as a user types: a read-only field takes none of it.
      dialog->NameEdit()->selectAll();
      // setText() would write even into a read-only field, so the name goes in as key strokes.
      // Selecting the old text first makes them replace it instead of adding to it.
      QTest::keyClicks(dialog->NameEdit(), typed);
      dialog->WidthEdit()->setText(QString::number(u.width));
      dialog->accept();
    });
    QTest::keyClick(frame, Qt::Key_P, Qt::ControlModifier);
    // The flag is set only while the dialog is being handled, so the command is not run a second
    // time when the shortcut has already opened it.
    if (!shown) properties->trigger();  // a window without the keyboard focus
    ASSERT_TRUE(shown);
    EXPECT_EQ(nameReadOnly, !u.admin);
    // The page size is applied for everyone without a refusal; what a user may not change (the
    // name) was read-only in the dialog.
    EXPECT_EQ(prompt.Texts(), std::vector<QString>{});
    // The name is then looked up in the area store, the tree and the layout file on disk, since a
    // rename has to reach all three. For the administrator the old name must also be gone from the
    // store.
    const QString expected = u.admin ? typed : current;
    EXPECT_NE(Areas()->GetAreaId(expected), -1);
    EXPECT_NE(CDeviceTree::Instance()->FindArea(expected), nullptr);
    EXPECT_TRUE(QFileInfo(CReservoirAreaMgr::LayoutPath(expected)).isFile());
    if (u.admin) EXPECT_EQ(Areas()->GetAreaId(current), -1);
    page = frame->FindPage(expected);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetDocument()->GetPageSize().width(), u.width);
    current = expected;
  }
  // The rename itself, reached another way, needs an administrator too.
  LoginOperator();
  prompt.Clear();
  // The area is called "Nord" by now. The refusal must give -1 and one message, and leave both
  // sides untouched: no area under the new name, and the old one still in the tree.
  EXPECT_EQ(CDeviceTree::Instance()->OnRenameArea(current, QStringLiteral("南区")), -1);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("您没有该权限,请以管理员身份登录!")});
  EXPECT_EQ(Areas()->GetAreaId(QStringLiteral("南区")), -1);
  EXPECT_NE(CDeviceTree::Instance()->FindArea(current), nullptr);
}

// Sizes from 0 to 10000 pass, both ends included. Unlike the area dialog, a blank field has a
// message of its own, asking for the value, while text, negative numbers and 10001 get the message
// for a wrong value.
TEST_F(DialogsTest, PictureSizeChecks) {
  const struct {
    const char* width;
    const char* height;
    const char* message;
  } cases[] = {
      {"0", "0", nullptr},         {"10000", "10000", nullptr}, {"", "5", "请输入宽度!"},
      {"10001", "5", "宽度输入有误!"}, {"-3", "5", "宽度输入有误!"},   {"5", "", "请输入高度!"},
      {"5", "x", "高度输入有误!"},    {"5", "10001", "高度输入有误!"},
  };
  for (const auto& c : cases) {
    prompt.Clear();
    CDialogPictureSet dialog(640, 480);
    EXPECT_EQ(dialog.HeightEdit()->text(), QStringLiteral("480"));
    dialog.WidthEdit()->setText(QString::fromUtf8(c.width));
    dialog.HeightEdit()->setText(QString::fromUtf8(c.height));
    dialog.accept();
    if (c.message) {
      ASSERT_EQ(prompt.Texts().size(), 1u) << c.width << "/" << c.height;
      EXPECT_EQ(prompt.Texts()[0], QString::fromUtf8(c.message));
    } else {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.GetWidth(), QString::fromUtf8(c.width).toInt());
      EXPECT_EQ(dialog.GetHeight(), QString::fromUtf8(c.height).toInt());
    }
  }
}

TEST_F(DialogsTest, AreaCycleSettingStoresDigitsOnly) {
  // The default of -1 tells a missing entry from a stored 0, which the last check depends on.
  auto stored = [] {
    return platform::Profile::App().GetInt(QStringLiteral("AREA_CYCLE_SETTING"), QStringLiteral("CYCLE_TIME"), -1);
  };
  {
    CDialogAreaCycleSetting dialog;
    EXPECT_EQ(dialog.TimeEdit()->text(), QStringLiteral("1"));
    // The value is stored as a number, so "05" becomes 5, and the next dialog shows "5" without
    // the zero.
    dialog.TimeEdit()->setText(QStringLiteral("05"));
    dialog.accept();
    EXPECT_EQ(stored(), 5);
  }
  {
    CDialogAreaCycleSetting dialog;
    EXPECT_EQ(dialog.TimeEdit()->text(), QStringLiteral("5"));
    // This check is stricter than a plain toInt(), which would take both " 5" and "+5". A refusal
    // leaves the dialog usable, so one object serves all four inputs, and the stored 5 must
    // survive them.
    for (const char* bad : {"5s", "-5", " 5", "+5"}) {
      prompt.Clear();
      dialog.TimeEdit()->setText(QString::fromUtf8(bad));
      dialog.accept();
      ASSERT_EQ(prompt.Texts().size(), 1u) << bad;
      EXPECT_EQ(prompt.Texts()[0], QStringLiteral("时间值输入有误!"));
    }
    EXPECT_EQ(stored(), 5);
    // A blank field is not an error here: it is accepted and written as 0.
    dialog.TimeEdit()->setText(QString());
    dialog.accept();
    EXPECT_EQ(stored(), 0);
  }
}

TEST_F(DialogsTest, DialogBaseFollowsTheThemeColours) {
  CDialogBase dialog;
  // The dialog owns both controls as their parent, so they are not deleted here.
  auto* label = new QLabel(QStringLiteral("text"), &dialog);
  auto* button = new QPushButton(QStringLiteral("ok"), &dialog);
  dialog.resize(300, 200);
  // The controls stay near the top left, so that the pixel sampled at (290, 190) of the 300 by 200
  // dialog shows bare background.
  button->move(10, 10);
  label->move(10, 60);
  dialog.ApplyColors();  // theme 216 at start
  EXPECT_EQ(button->palette().color(QPalette::Button), QColor(83, 83, 83));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  const QImage image = dialog.grab().toImage();
  EXPECT_EQ(image.pixelColor(290, 190), QColor(83, 83, 83));
  LoginAdmin();
  // This command changes the colours ApplyColors() works with. After the second call the same
  // controls go from a dark button with white label text to a light blue button with black text.
  frame->OnCommand(208);
  dialog.ApplyColors();
  EXPECT_EQ(button->palette().color(QPalette::Button), QColor(204, 230, 255));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

// The program gives the pages' commands their dialogs; the history export before a channel is
// deleted runs its dialog, and closing it without an export answers cancelled.
TEST_F(DialogsTest, PageCommandsGetTheProgramsDialogs) {
  // Must be called before the command that opens the dialog, since that command returns only when
  // the dialog has closed. Each call serves one dialog. The function is captured by value because
  // the argument no longer exists when the timer fires.
  const auto answer = [](const std::function<void(QWidget*)>& fill) {
    QTimer::singleShot(0, [fill] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      fill(modal);
    });
  };
  LoginAdmin();  // an area is renamed by an administrator
  QString name = QStringLiteral("A1");
  // Name and sizes go in as the dialog's starting values and come back changed. The height is not
  // edited, so it must return as 800.
  int width = 1000, height = 800;
  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogViewProprety*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->WidthEdit()->text(), QStringLiteral("1000"));
    dialog->NameEdit()->setText(QStringLiteral("北区"));
    dialog->WidthEdit()->setText(QStringLiteral("1500"));
    dialog->accept();
  });
  EXPECT_EQ(LayoutDialogs().AreaProperties(nullptr, name, width, height), LayoutDialogResult::kOk);
  EXPECT_EQ(name, QStringLiteral("北区"));
  EXPECT_EQ(width, 1500);
  EXPECT_EQ(height, 800);

  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogPictureSet*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->HeightEdit()->setText(QStringLiteral("90"));
    dialog->accept();
  });
  int pictureWidth = 120, pictureHeight = 60;
  EXPECT_EQ(LayoutDialogs().PictureSize(nullptr, pictureWidth, pictureHeight), LayoutDialogResult::kOk);
  EXPECT_EQ(pictureWidth, 120);
  EXPECT_EQ(pictureHeight, 90);

  // Closing the window without accepting counts as a cancel.
  answer([](QWidget* w) { w->close(); });
  EXPECT_EQ(LayoutDialogs().PictureSize(nullptr, pictureWidth, pictureHeight), LayoutDialogResult::kCancel);

  // The picture file: an existing file through the file dialog; no choice is a cancel.
  {
    ui::ScriptedFileDialog files;
    // One answer is queued for two calls: the first takes the path, and the second finds nothing
    // left and counts as no choice. Both are still recorded as requests.
    files.QueueAnswer(QStringLiteral("/tmp/plan.png"));
    QString picture;
    EXPECT_EQ(LayoutDialogs().ChoosePicture(nullptr, picture), LayoutDialogResult::kOk);
    EXPECT_EQ(picture, QStringLiteral("/tmp/plan.png"));
    EXPECT_EQ(LayoutDialogs().ChoosePicture(nullptr, picture), LayoutDialogResult::kCancel);
    ASSERT_EQ(files.Requests().size(), 2u);
    EXPECT_EQ(files.Requests()[0].kind, ui::FileDialog::kOpen);
    EXPECT_EQ(files.Requests()[0].filter, QStringLiteral("*.*;;*.bmp;;*.jpg;;*.png"));
  }

  // The input dialogs of new devices and channels hand their checked fields to the page.
  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogNewDevice*>(w);
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QComboBox*>(dialog->Control(CDialogNewDevice::IDC_MODEL))->setCurrentText(QStringLiteral("QX530_G"));
    // The dialog tidies what was typed before handing it over: "ab12" arrives as "AB12", and the
    // name loses the blanks around it.
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewDevice::IDC_IDENTIFIER))->setText(QStringLiteral("ab12"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewDevice::IDC_NAME))->setText(QStringLiteral(" 中继1 "));
    dialog->OnOK();
  });
  DNewDeviceInput device;
  EXPECT_EQ(LayoutDialogs().NewDevice(nullptr, name, device), LayoutDialogResult::kOk);
  EXPECT_EQ(device.typeCode, 3);
  EXPECT_EQ(device.serialNum, QStringLiteral("AB12"));
  EXPECT_EQ(device.name, QStringLiteral("中继1"));
  answer([](QWidget* w) { w->close(); });
  EXPECT_EQ(LayoutDialogs().NewDevice(nullptr, name, device), LayoutDialogResult::kCancel);

  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogBacthNewEqm*>(w);
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QComboBox*>(dialog->Control(CDialogBacthNewEqm::IDC_MODEL))->setCurrentText(QStringLiteral("QX530TH"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogBacthNewEqm::IDC_FIRST))->setText(QStringLiteral("5"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogBacthNewEqm::IDC_LAST))->setText(QStringLiteral("7"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogBacthNewEqm::IDC_PREFIX))->setText(QStringLiteral("库房"));
    dialog->OnOK();
  });
  DBatchAddInput batch;
  EXPECT_EQ(LayoutDialogs().BatchAdd(nullptr, name, batch), LayoutDialogResult::kOk);
  // The batch input carries the model as its name, where the single-device input carries a type
  // code.
  EXPECT_EQ(batch.typeName, QStringLiteral("QX530TH"));
  EXPECT_EQ(batch.first, 5);
  EXPECT_EQ(batch.last, 7);
  EXPECT_EQ(batch.prefix, QStringLiteral("库房"));

  // The test keeps ownership, and the dialog is given only a plain pointer through the list, so
  // the device has to live until NewChannel() has returned.
  std::unique_ptr<CDevice> owner(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("TH1"), platform::Rect(0, 80, 150, 0), 2, QStringLiteral("1"), name, nullptr));
  ASSERT_NE(owner, nullptr);
  // A new device comes with its default channels: the last probe is taken, so the dialog refuses
  // it and stays open until the user gives up.
  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogNewChannel*>(w);
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QComboBox*>(dialog->Control(CDialogNewChannel::IDC_DEVICE))->setCurrentText(QStringLiteral("TH1"));
    auto* channels = qobject_cast<QComboBox*>(dialog->Control(CDialogNewChannel::IDC_CHANNEL));
    EXPECT_EQ(channels->count(), 3);
    channels->setCurrentIndex(channels->count() - 1);
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewChannel::IDC_NAME))->setText(QStringLiteral("门口"));
    dialog->OnOK();
    // A refused OnOK() leaves the dialog open, and NewChannel() would then never return, so it is
    // rejected here. Had the channel been accepted, the dialog would already be closed and the
    // kCancel check below would fail.
    if (dialog->isVisible()) dialog->reject();
  });
  prompt.Clear();
  DNewChannelInput channel;
  std::vector<CDevice*> devices{owner.get()};
  EXPECT_EQ(LayoutDialogs().NewChannel(nullptr, devices, channel), LayoutDialogResult::kCancel);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("该通道已被占用!"));

  answer([](QWidget* w) {
    auto* dialog = qobject_cast<CDialogExportHistory*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("导出历史数据"));
    w->close();
  });
  prompt.Clear();
  // Closing the export dialog asks whether to cancel, so the answer has to be queued before the
  // dialog opens. Yes lets it close.
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  EXPECT_EQ(LayoutDialogs().ExportChannelHistory(nullptr, name, name, name), LayoutExportResult::kCancelled);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("警告：是否取消导出!")});
}

// "报警设置" from the main frame: the administrator's new port and phones reach the warning
// manager as soon as the dialog closes.
TEST_F(AppFixture, AlarmSettingsFromTheMainFrameReachTheWarningManager) {
  Start();
  LoginAdmin();
  prompt.Clear();
  // Queued before the command, which blocks until the dialog has closed.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<CDialogWarnSet*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QComboBox*>(dialog->Control(CDialogWarnSet::IDC_PORT))->setCurrentText(QStringLiteral("COM9"));
    // click() toggles, so the expected 1 for this box and the phone box below also relies on both
    // starting unchecked.
    qobject_cast<QCheckBox*>(dialog->Control(CDialogWarnSet::IDC_SMS))->click();
    qobject_cast<QCheckBox*>(dialog->Control(CDialogWarnSet::kPhoneBoxIds[0]))->click();
    qobject_cast<QLineEdit*>(dialog->Control(CDialogWarnSet::kPhoneEditIds[0]))->setText(QStringLiteral("13800138000"));
    dialog->OnOK();
  });
  frame->OnCommand(CMainFrame::ID_ALARM_SETTINGS);
  EXPECT_TRUE(prompt.Texts().empty());
  const DWarnSettings s = korb::singleton<CWarnMsgManager>::Instance()->GetSettings();
  // The port is kept as a number: choosing "COM9" gives 9.
  EXPECT_EQ(s.port, 9);
  EXPECT_EQ(s.smsOn, 1);
  EXPECT_EQ(s.phoneOn[0], 1);
  EXPECT_EQ(s.phoneNumbers[0], QStringLiteral("13800138000"));
}

// "报修设置" from the main frame: the new address and interval reach the warning manager as soon
// as the dialog closes, so the next report goes there.
TEST_F(AppFixture, RepairSettingsFromTheMainFrameReachTheWarningManager) {
  Start();
  LoginAdmin();
  prompt.Clear();
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<CDialogDeviceRepairSetting*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceRepairSetting::IDC_URL))
        ->setText(QStringLiteral("http://127.0.0.1:8081/RepairOutLine"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceRepairSetting::IDC_MINUTES))->setText(QStringLiteral("3"));
    dialog->OnOK();
  });
  frame->OnCommand(CMainFrame::ID_REPAIR_SETTINGS);
  EXPECT_TRUE(prompt.Texts().empty());
  // Read straight after the command returns, without waiting, so the settings must have been
  // handed over by then.
  const DWarnSettings s = korb::singleton<CWarnMsgManager>::Instance()->GetSettings();
  EXPECT_EQ(s.repairUrl, QStringLiteral("http://127.0.0.1:8081/RepairOutLine"));
  // The field takes minutes and the manager keeps seconds: 3 * 60 = 180.
  EXPECT_EQ(s.repairInterval, 180);
}
