// The device property dialogs on SQLite: the order of the checks of OK, the enabling of the
// QX2450 fields, the transfers between device and dialog with the tree call and the stored row,
// and the properties operation of a model device through the installed hook.

#include "devconfig/ui/device_properties.h"
#include "devconfig/ui/dialog_dev_prop_qx2450.h"
#include "devconfig/ui/dialog_dev_prop_qx310.h"
#include "devconfig/ui/dialog_dev_prop_qx520th.h"
#include "devconfig/ui/dialog_dev_prop_qx530_g.h"
#include "tests/devconfig/ui/devconfig_fixture.h"
#include "platform/profile.h"
#include "platform/serial/com_ports.h"
#include "platform/serial_port_book.h"
#include "tests/sim/pty_device.h"
#include "ui/serial_fields.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>

namespace {

using devconfigtest::SiteTest;

// D1 and Other share the area North while Collector lies in East, so a name can be tried both
// against a neighbour and against a device of another area. The tests find d1 under the key 041
// and d2 under 052.
class DeviceDialogTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    d1 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D1"));
    d2 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX520TH, QStringLiteral("2"), QStringLiteral("Other"));
    e1 = AddDevice(QStringLiteral("East"), DEVICE_TYPE_QX2450, QStringLiteral("3"), QStringLiteral("Collector"));
  }
  // The three helpers give null when the id belongs to another kind of control, and the tests use
  // the result unchecked, so the id must fit the helper.
  static QLineEdit* Edit(const CDialogDeviceProprety& d, int id) { return qobject_cast<QLineEdit*>(d.Control(id)); }
  static QComboBox* Combo(const CDialogDeviceProprety& d, int id) { return qobject_cast<QComboBox*>(d.Control(id)); }
  static QCheckBox* Check(const CDialogDeviceProprety& d, int id) { return qobject_cast<QCheckBox*>(d.Control(id)); }

  std::unique_ptr<CDevice> d1, d2, e1;
};

// One press of OK: who is logged in, what the fields hold, and the one message that must appear.
struct OkCase {
  const char* what;
  int user;  // 0 nobody, 1 administrator, 2 operator
  const char* name;
  const char* interval;
  bool unify;
  const char* port;
  const char* message;  // empty: accepted
};

TEST_F(DeviceDialogTest, OkChecksRightsNameIntervalAndModelFieldsInThatOrder) {
  // Refused rows often carry faults in the later fields too, which is what proves the order. The
  // row "nobody" has an empty name, interval 0 and COM0 as well, yet only the rights message may
  // appear. "interval 0, box off" shows that the interval is judged even while the check box has
  // its field disabled, and before the port.
  const OkCase cases[] = {
      {"operator", 2, "D1", "60", true, "COM2", "您没有该权限,请以管理员身份登录!"},
      {"nobody", 0, "", "0", true, "COM0", "您没有该权限,请以管理员身份登录!"},
      {"empty name", 1, "   ", "0", true, "COM0", "请输入设备名称!"},
      {"taken name", 1, "Other", "0", true, "COM0", "该名称已被占用"},
      {"name of another area", 1, "Collector", "60", true, "COM2", ""},
      {"own name kept", 1, " D1 ", "60", true, "COM2", ""},
      {"interval 0, box off", 1, "D1", "0", false, "COM0", "保存间隔输入有误!"},
      {"interval not a number", 1, "D1", "1x", true, "COM2", "保存间隔输入有误!"},
      {"interval empty", 1, "D1", "", true, "COM2", "保存间隔输入有误!"},
      {"model fields last", 1, "D1", "60", true, "COM0", "通讯串口输入有误!"},
      {"all valid", 1, "New name", "45", false, "com7", ""},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Also empties the recorded prompts, so the texts compared below belong to this case alone.
    Login(c.user);
    // A new dialog for each row, so that neither the result nor the record of the row before can
    // leak into this one.
    CDialogDevPropQX530TH dialog(QStringLiteral("QX530TH"));
    PropertiesToDialog(*d1, dialog);
    dialog.OnInitDialog();
    Edit(dialog, CDialogDeviceProprety::IDC_NAME)->setText(QString::fromUtf8(c.name));
    Check(dialog, CDialogDeviceProprety::IDC_UNIFY_SAVE)->setChecked(c.unify);
    Edit(dialog, CDialogDeviceProprety::IDC_SAVE_INTERVAL)->setText(QString::fromUtf8(c.interval));
    // Sets typed text instead of choosing an item, so a port such as COM0 or a lower-case com7 can
    // be entered whether or not the list offers it. The control ids of the QX520TH dialog hold for
    // the QX530TH dialog too.
    Combo(dialog, CDialogDevPropQX520TH::IDC_PORT)->setEditText(QString::fromUtf8(c.port));
    Combo(dialog, CDialogDevPropQX520TH::IDC_BAUD)->setEditText(QStringLiteral("19200"));
    dialog.OnOK();
    const QString message = QString::fromUtf8(c.message);
    if (message.isEmpty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
      // The name is trimmed before it is stored: " D1 " arrives as "D1". That is also the device's
      // own name, which does not count as taken.
      EXPECT_EQ(dialog.m_record.name, QString::fromUtf8(c.name).trimmed());
      EXPECT_EQ(dialog.m_record.saveInterval, QString::fromUtf8(c.interval).toInt());
      EXPECT_EQ(dialog.m_record.unifySave, c.unify ? 1 : 0);
      // mid(3) drops the three letters before the number, so "COM2" gives 2 and "com7" gives 7.
      EXPECT_EQ(dialog.m_record.serialPort, QString::fromUtf8(c.port).mid(3).toInt());
      EXPECT_EQ(dialog.m_record.baudRate, 19200);
    } else {
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(Texts(), QStringList{message});
      // Nothing reached the record.
      EXPECT_EQ(dialog.m_record.name, QStringLiteral("D1"));
      // d1 serves as the reference because the dialog works on its own record: the device changes
      // only when PropertiesFromDialog is called.
      EXPECT_EQ(dialog.m_record.saveInterval, d1->GetSaveInterval());
    }
  }
  EXPECT_TRUE(host.events.isEmpty());  // the dialog itself tells nobody
}

TEST_F(DeviceDialogTest, OpeningShowsTheSettingsAndFollowsTheCheckBox) {
  // Starts from the present settings and changes four of them, so the identity and the other
  // values of d1 stay as AddDevice made them.
  DDeviceSettings s = d1->GetSettings();
  s.unifySave = 0;
  s.saveInterval = 77;
  s.serialPort = 5;
  s.serialBaud = 4800;
  d1->SetSettings(s);
  CDialogDevPropQX530TH dialog(QStringLiteral("QX530TH"));
  PropertiesToDialog(*d1, dialog);
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("QX530TH属性"));
  // The key and the serial number are separate fields: serial number 1 belongs to the key 041.
  EXPECT_EQ(Edit(dialog, CDialogDeviceProprety::IDC_DEVICE_KEY)->text(), QStringLiteral("041"));
  EXPECT_EQ(Edit(dialog, CDialogDeviceProprety::IDC_SERIAL_NUM)->text(), QStringLiteral("1"));
  EXPECT_EQ(Edit(dialog, CDialogDeviceProprety::IDC_MODEL)->text(), QStringLiteral("QX530TH"));
  EXPECT_EQ(Edit(dialog, CDialogDeviceProprety::IDC_SAVE_INTERVAL)->text(), QStringLiteral("77"));
  // As its list shows port 5: "COM5 (未连接)" where /dev/ttyS4 is absent.
  EXPECT_EQ(Combo(dialog, CDialogDevPropQX520TH::IDC_PORT)->currentText(), ComPortItemText(5));
  EXPECT_EQ(Combo(dialog, CDialogDevPropQX520TH::IDC_BAUD)->currentText(), QStringLiteral("4800"));
  QCheckBox* box = Check(dialog, CDialogDeviceProprety::IDC_UNIFY_SAVE);
  QLineEdit* interval = Edit(dialog, CDialogDeviceProprety::IDC_SAVE_INTERVAL);
  // The stored 0 must show twice, as a cleared box and as a disabled interval field that still
  // displays its 77.
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(interval->isEnabled());
  // click() sends the box's signals as a user's click does, so this tests the live connection to
  // the interval field and not just the state set at opening. The second click proves that it
  // works in both directions.
  box->click();
  EXPECT_TRUE(interval->isEnabled());
  box->click();
  EXPECT_FALSE(interval->isEnabled());
}

TEST_F(DeviceDialogTest, Qx2450FieldsAreDisabledWhileItsAreaAcquiresAndTheUnifiedBoxAlways) {
  for (const bool acquiring : {false, true}) {
    SCOPED_TRACE(acquiring ? "acquiring" : "idle");
    // Set before the dialog is filled and opened, because the acquiring state has to reach
    // m_record and the controls by then.
    pages.acquiring = acquiring ? QStringList{QStringLiteral("East")} : QStringList{};
    CDialogDevPropQX2450 dialog(QStringLiteral("QX2450"));
    PropertiesToDialog(*e1, dialog);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_record.areaAcquiring, acquiring ? 1 : 0);
    // Expected in both passes: for this model the unified box stays disabled even when the area is
    // idle.
    EXPECT_FALSE(Check(dialog, CDialogDeviceProprety::IDC_UNIFY_SAVE)->isEnabled());
    // The casts to int are needed because the ids come from enums of two classes, and a braced
    // list in a range-for must have a single element type.
    for (int id : {int(CDialogDevPropQX520TH::IDC_PORT), int(CDialogDevPropQX520TH::IDC_BAUD),
                   int(CDialogDevPropQX2450::IDC_SAMPLE_INTERVAL)}) {
      EXPECT_EQ(dialog.Control(id)->isEnabled(), !acquiring) << id;
    }
  }
}

TEST_F(DeviceDialogTest, Qx2450ChecksItsAcquisitionIntervalBeforeThePort) {
  Login(1);
  // The port is COM0, and so wrong, in all four cases. The first three intervals (empty, zero and
  // a fraction) must be reported before it, and only the valid 12 lets the check get as far as the
  // port.
  const std::pair<const char*, const char*> cases[] = {
      {"", "采集间隔输入有误!"}, {"0", "采集间隔输入有误!"}, {"2.5", "采集间隔输入有误!"}, {"12", "通讯串口输入有误!"}};
  for (const auto& [interval, message] : cases) {
    // Login runs once, before the loop, so the prompts have to be emptied here for each case.
    prompt.Clear();
    CDialogDevPropQX2450 dialog(QStringLiteral("QX2450"));
    PropertiesToDialog(*e1, dialog);
    dialog.OnInitDialog();
    Edit(dialog, CDialogDevPropQX2450::IDC_SAMPLE_INTERVAL)->setText(QString::fromUtf8(interval));
    Combo(dialog, CDialogDevPropQX520TH::IDC_PORT)->setEditText(QStringLiteral("COM0"));
    dialog.OnOK();
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(message)}) << interval;
  }
}

TEST_F(DeviceDialogTest, NetworkModelShowsItsAddressAndHasNoFieldsToCheck) {
  Login(1);
  // The serial number has letters in it, unlike the numeric ones of the other devices here.
  auto g = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530_G, QStringLiteral("AB12"), QStringLiteral("Relay"));
  g->SetNetAddress(QStringLiteral("relay.example.test"));
  CDialogDevPropQX530_G dialog(QStringLiteral("QX530_G"));
  PropertiesToDialog(*g, dialog);
  dialog.OnInitDialog();
  EXPECT_EQ(Edit(dialog, CDialogDevPropQX530_G::IDC_DOMAIN)->text(), QStringLiteral("relay.example.test"));
  EXPECT_TRUE(Edit(dialog, CDialogDevPropQX530_G::IDC_DOMAIN)->isReadOnly());
  // No port or baud rate is set first: for this model OK has to pass with the name and interval
  // the device brought along.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(Texts().isEmpty());
}

TEST_F(DeviceDialogTest, PropertiesFromDialogKeepsTheIdentityTellsTheTreeAndStoresTheRow) {
  Login(1);
  CDialogDevPropQX530TH dialog(QStringLiteral("QX530TH"));
  PropertiesToDialog(*d1, dialog);
  dialog.OnInitDialog();
  Edit(dialog, CDialogDeviceProprety::IDC_NAME)->setText(QStringLiteral("Renamed"));
  Check(dialog, CDialogDeviceProprety::IDC_UNIFY_SAVE)->setChecked(false);
  Edit(dialog, CDialogDeviceProprety::IDC_SAVE_INTERVAL)->setText(QStringLiteral("33"));
  Combo(dialog, CDialogDevPropQX520TH::IDC_PORT)->setEditText(QStringLiteral("COM9"));
  dialog.OnOK();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  // Both identity fields are spoiled after OK, so the checks below fail if PropertiesFromDialog
  // copies the whole record back instead of just the editable values.
  dialog.m_record.deviceKey = QStringLiteral("99X");  // the dialog never changes the identity
  dialog.m_record.areaId = 12345;
  PropertiesFromDialog(*d1, dialog);

  EXPECT_EQ(d1->GetDeviceId(), QStringLiteral("041"));
  EXPECT_EQ(d1->GetName(), QStringLiteral("Renamed"));
  EXPECT_EQ(d1->GetSerialPort(), 9);
  // The old name comes first, taken before the rename. The fixture's host passes it to
  // UpdateDevice, since the device itself already answers with the new name.
  EXPECT_EQ(host.events, QStringList{QStringLiteral("device changed North/D1>Renamed")});
  const int north = Areas()->GetAreaId(QStringLiteral("North"));
  // Loads a second object under the unchanged key and area, so the values below come from the
  // stored row and not from d1 in memory.
  std::unique_ptr<CDevice> stored(Areas()->LoadDevice(QStringLiteral("041"), north));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetName(), QStringLiteral("Renamed"));
  EXPECT_EQ(stored->GetUnifySave(), 0);
  EXPECT_EQ(stored->GetSaveInterval(), 33);
  EXPECT_EQ(stored->GetSerialPort(), 9);
}

TEST_F(DeviceDialogTest, ModelDeviceShowsItsDialogThroughTheInstalledHook) {
  // The hook is what leads ShowProperties on a device to the matching dialog. It is static, so it
  // would outlive this test, and it is taken out again at the end.
  InstallDevicePropertyDialogs();
  Login(1);
  const int north = Areas()->GetAreaId(QStringLiteral("North"));
  std::unique_ptr<CDevice> loaded(Areas()->LoadDevice(QStringLiteral("052"), north));
  ASSERT_TRUE(loaded);
  QString caption;
  // Has to be armed before ShowProperties, which returns only once the dialog has closed. The
  // captured caption is a local of the test body and is still alive when the step runs.
  WhenModalOpens([&caption](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogDeviceProprety*>(widget);
    ASSERT_TRUE(dialog);
    caption = dialog->windowTitle();
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceProprety::IDC_SAVE_INTERVAL))->setText(QStringLiteral("900"));
    qobject_cast<QCheckBox*>(dialog->Control(CDialogDeviceProprety::IDC_UNIFY_SAVE))->setChecked(true);
    // Ends the modal loop. ShowProperties then carries the accepted record into the device, which
    // is why the row can be checked without a call to PropertiesFromDialog here.
    dialog->OnOK();
  });
  loaded->ShowProperties();
  EXPECT_EQ(caption, QStringLiteral("QX520TH属性"));
  std::unique_ptr<CDevice> stored(Areas()->LoadDevice(QStringLiteral("052"), north));
  EXPECT_EQ(stored->GetSaveInterval(), 900);
  EXPECT_EQ(stored->GetUnifySave(), 1);

  // A plain device (from a layout file) shows nothing; the QX310 has its own dialog.
  CDevice plain;
  // No step is waiting at this point, so a dialog that did open would hold the test on this line.
  plain.ShowProperties();
  CDeviceQX310 qx310(DEVICE_TYPE_QX310, QStringLiteral("4"), QStringLiteral("Q"), north);
  caption.clear();
  WhenModalOpens([&caption](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogDevPropQX310*>(widget);
    ASSERT_TRUE(dialog);
    caption = dialog->windowTitle();
    // Leaves without accepting, since this part is only about which dialog class opens and what
    // its caption says.
    dialog->reject();
  });
  qx310.ShowProperties();
  EXPECT_EQ(caption, QStringLiteral("QX310设备属性"));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  // A type without a dialog gives null, which a caller has to expect.
  EXPECT_EQ(CreateDevicePropertyDialog(DEVICE_TYPE_UNKNOWN), nullptr);
  CDevice::SetPropertiesDialogHook(nullptr);
}

// A port that never answers: only its presence and its name matter here.
class SilentPort : public sim::PtyDevice {
 public:
  // Start and Stop are called in this class because Answer is its override: by the time a base
  // destructor runs, that override is gone.
  SilentPort() { Start(); }
  ~SilentPort() override { Stop(); }
  sim::Bytes Answer(const sim::Bytes&) override { return {}; }
};

// Three USB adapters of one maker and model, in the narrowest port field (the QX520TH dialog's,
// shown at its own size) and in the QX310 dialog: each is told apart by its serial number within
// the field's width (its whole item text fits the closed field and the opened list), and its tool
// tip holds its whole by-id name.
TEST_F(DeviceDialogTest, PortFieldsTellAdaptersOfOneMakerApartWithinTheirWidth) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("dev/serial/by-id")));
  SilentPort adapters[3];
  // The first two serial numbers share their first six characters (A10K3X) and part only in the
  // last two, so a text cut off at the end would show them alike.
  const QString names[] = {QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"),
                           QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K3XZ1-if00-port0"),
                           QStringLiteral("usb-FTDI_FT232R_USB_UART_B20M9Q0P-if00-port0")};
  for (int i = 0; i < 3; ++i) {
    // Each by-id name is a link to the terminal of a running simulator, so the entries lead to
    // ports that really exist.
    ASSERT_TRUE(QFile::link(QString::fromStdString(adapters[i].Path()),
                            folder.filePath(QStringLiteral("dev/serial/by-id/")) + names[i]));
  }
  // Set before the port book is installed and the dialogs fill their lists, so that they look in
  // the temporary folder and not in the machine's own.
  qputenv(platform::kDeviceFolderVariable, folder.filePath(QStringLiteral("dev")).toUtf8());
  platform::Profile profile(folder.filePath(QStringLiteral("OrvalisServer.ini")));
  // The port book reaches the profile through this function by reference, so the profile is
  // declared first and outlives it.
  platform::ProfileSerialPorts ports([&]() -> platform::Profile& { return profile; });
  ports.Install();
  std::unique_ptr<CDevice> recorder = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX310, QStringLiteral("4"),
                                                QStringLiteral("Recorder"));

  // Opened as the program opens them: the lists are filled when the dialog shows.
  const auto check = [&](CDialogDeviceProprety& dialog, int portId) {
    dialog.show();
    // Its layout grows it to the filled fields.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* field = Combo(dialog, portId);
    ASSERT_NE(field, nullptr);
    // Measures with the font of the field itself, so the widths compared below are in the same
    // pixels.
    const QFontMetrics metrics(field->font());
    QSet<QString> shown;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i].toStdString());
      int index = -1;
      for (int item = 0; item < field->count(); ++item) {
        // The slash in front makes the whole last part of the path match, and not merely the end
        // of a longer name.
        if (field->itemData(item, Qt::ToolTipRole).toString().endsWith(u'/' + names[i])) index = item;
      }
      ASSERT_GE(index, 0);
      const QString text = field->itemText(index);
      // A set, so two adapters with the same shown text would leave fewer than three entries for
      // the check after the loop.
      shown.insert(text);
      field->setCurrentIndex(index);
      EXPECT_TRUE(field->toolTip().endsWith(u'/' + names[i])) << field->toolTip().toStdString();
      // The closed field shows the whole text: the serial number at its end is not cut off.
      EXPECT_LE(metrics.horizontalAdvance(text), field->lineEdit()->width())
          << text.toStdString() << " in " << field->lineEdit()->width() << " px";
      // And so does the opened list.
      field->showPopup();
      // The row is measured while the popup is open, when the list has its real width.
      QAbstractItemView* list = field->view();
      const QRect row = list->visualRect(list->model()->index(index, 0));
      EXPECT_LE(metrics.horizontalAdvance(text), row.width()) << text.toStdString() << " in " << row.width() << " px";
      field->hidePopup();
    }
    EXPECT_EQ(shown.size(), 3);
  };
  {
    SCOPED_TRACE("QX520TH");
    CDialogDevPropQX520TH dialog(QStringLiteral("QX520TH"));
    PropertiesToDialog(*d2, dialog);
    // The dialog ends with this block, while the port book it took its list from is still
    // installed.
    check(dialog, CDialogDevPropQX520TH::IDC_PORT);
  }
  {
    SCOPED_TRACE("QX310");
    CDialogDevPropQX310 dialog(QStringLiteral("QX310"));
    PropertiesToDialog(*recorder, dialog);
    check(dialog, CDialogDevPropQX310::IDC_PORT);
  }
  // The port book and the variable hold for the whole process, so both are taken back before the
  // temporary folder disappears. Later tests would otherwise look for ports in a folder that is
  // gone.
  platform::ProfileSerialPorts::Uninstall();
  qunsetenv(platform::kDeviceFolderVariable);
}

}  // namespace
