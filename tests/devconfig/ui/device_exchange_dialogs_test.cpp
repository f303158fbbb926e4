// The device tools of the dialogs through their buttons, against the simulators: the QX310
// channel sheet's limit registers (serial line and loopback network), the QX2450 sheet's range,
// the QX530_TH device dialog's parameters and clock, the stored-file download on SQLite and
// MariaDB, and the whole road from the device's properties to stored rows.

#include "acquisition/manager/drive_manager.h"
#include "core/model/channel.h"
#include "core/model/channel_models.h"
#include "devconfig/device_exchange.h"
#include "devconfig/logger_file_worker.h"
#include "devconfig/ui/channel_sheets.h"
#include "devconfig/ui/device_properties.h"
#include "devconfig/ui/dialog_chn_proprety_qx2450.h"
#include "devconfig/ui/dialog_chn_proprety_qx310.h"
#include "devconfig/ui/dialog_dev_prop_qx530_th.h"
#include "devconfig/ui/dialog_read_qx530_th_file.h"
#include "platform/profile.h"
#include "platform/serial/com_ports.h"
#include "platform/serial_port_book.h"
#include "tests/devconfig/ui/devconfig_fixture.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/qx310_net.h"
#include "ui/serial_fields.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using devconfigtest::SiteTest;

// Shortens the waits because the simulators answer at once. It starts from a default object, so a
// wait that is not named here keeps its default. ExchangeSiteTest puts all the defaults back in
// its TearDown.
void FastWaits() {
  DExchangeWaits w;
  w.serialReplyMs = 60;
  w.asciiReadMs = 60;
  w.asciiWriteMs = 60;
  w.loggerStepMs = 60;
  w.loggerClockMs = 60;
  // A header that is answered ends its wait when the reply is in; only a silent one waits this
  // long, each of its tries.
  w.headerWaitMs = 100;
  w.pollMs = 2;
  w.silenceMs = 300;
  w.connectMs = 1000;
  w.receiveMs = 300;
  SetExchangeWaits(w);
}

// Takes a line edit or an editable combo box. For any other control it records a failure, but FAIL
// leaves only this helper and the test goes on.
void SetText(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->setText(text);
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->setEditText(text);
  FAIL() << "no text control";
}
// Expects an edit, a label or a combo box. The combo box is the last resort and is not checked, so
// no other kind may be passed.
QString TextOf(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  return qobject_cast<QComboBox*>(control)->currentText();
}
// Goes through mouse events as a user's click does. The control must be a push button.
void Click(QWidget* control) { QTest::mouseClick(qobject_cast<QPushButton*>(control), Qt::LeftButton); }

// Waits, handling events, until `done` holds (false after `ms`).
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  // The condition is tested before the clock, so one that already holds returns true without any
  // event being handled. Events have to run in between because the dialogs change their controls
  // from this thread's event loop. The steady clock keeps the limit independent of changes to the
  // system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// Adds to the site what the device tools need: short waits, a probe for a running acquisition, the
// channel sheets and an administrator's login.
class ExchangeSiteTest : public SiteTest {
 protected:
  explicit ExchangeSiteTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : SiteTest(engine) {}
  void SetUp() override {
    SiteTest::SetUp();
    FastWaits();
    // The probe reads the member at each call, so a test can start or stop the acquisition between
    // opening a sheet and clicking in it. It captures this object, hence its removal in TearDown.
    SetAcquisitionProbe([this] { return acquiring; });
    InstallChannelPropertySheets();
    Login(1);
  }
  void TearDown() override {
    SetAcquisitionProbe(nullptr);
    SetExchangeWaits(DExchangeWaits{});
    // Undoes the Resolve calls of the simulators, so a COM number of this test does not lead the
    // next one to a simulator that is gone.
    sim::ResetResolver();
    SiteTest::TearDown();
  }
  // The device talks over COM `port`, or the network when `netPort` is set.
  void Configure(CDevice& device, int port, int netPort = 0) {
    DDeviceSettings s = device.GetSettings();
    // A network port other than 0 decides the mode. The serial settings are filled in either way
    // and simply go unused on the network.
    s.communicateMode = netPort ? CDevice::kCommNetwork : CDevice::kCommSerial;
    s.serialPort = port;
    s.serialBaud = 9600;
    s.netAddress = QStringLiteral("127.0.0.1");
    s.netPort = netPort;
    device.SetSettings(s);
    // The stored row is brought in line with the object. The name has not changed, so it also
    // serves as the old name, and the device has to belong to North.
    ASSERT_TRUE(Areas()->UpdateDevice(&device, QStringLiteral("North"), device.GetName()));
  }
  static CChannel* Channel(const CDevice& device, int no) { return device.FindChannel(no); }

  // Apart from `pages.acquiring`: this flag answers the probe for the program as a whole, while
  // the pages answer for a single area.
  bool acquiring = false;
};

// ---------------------------------------------------------------------------------------------
// QX310 channel sheet

class Qx310SheetTest : public ExchangeSiteTest {
 protected:
  void SetUp() override {
    ExchangeSiteTest::SetUp();
    recorder = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX310, QStringLiteral("7"), QStringLiteral("R"));
    Configure(*recorder, 3);
    // The simulator's address 7 has to equal the serial number given to the recorder, and the
    // number in Resolve has to equal the COM port given to Configure. Otherwise the requests of
    // the sheet find nobody.
    line.AddDevice(7);
    line.Config().AddDevice(7);
    line.Resolve(3);
  }
  void TearDown() override {
    // The device goes first, while the managers that the base class destroys are still there.
    recorder.reset();
    ExchangeSiteTest::TearDown();
  }
  // Opens the sheet for the channel and returns the shared sheet object, which the caller must not
  // delete. The prompts are emptied so that a test sees only what follows the opening.
  CDialogChnPropretyQX310* Open(int channelNo) {
    CChannel* channel = Channel(*recorder, channelNo);
    EXPECT_NE(channel, nullptr);
    ShowChannelProperties(*channel, nullptr);
    auto* sheet = dynamic_cast<CDialogChnPropretyQX310*>(GetChannelPropertySheet(DEVICE_TYPE_QX310));
    prompt.Clear();
    return sheet;
  }
  using S = CDialogChnPropretyQX310;

  sim::QX310Device line;
  std::unique_ptr<CDevice> recorder;
};

TEST_F(Qx310SheetTest, ReadFillsTheBoxesAndTheChannelChangesOnlyAtSave) {
  // The registers advance by two for each channel: channel 1 has its upper limits at 235
  // (temperature) and 236 (humidity) and channel 2 at 237 and 238, with the lower limits 100
  // higher. The value 65531 lies past the signed 16-bit range and shows that a reading is
  // displayed as unsigned.
  line.Config().SetRegister(7, 237, 65531);
  line.Config().SetRegister(7, 238, 80);
  line.Config().SetRegister(7, 337, 5);
  line.Config().SetRegister(7, 338, 20);
  S* sheet = Open(2);
  ASSERT_NE(sheet, nullptr);
  CChannel* channel = Channel(*recorder, 2);
  const float before = channel->GetTempUpperLimit();
  Click(sheet->Control(S::IDC_READ_LIMITS));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_TEMP_UPPER)), QStringLiteral("65531"));
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_HUMI_UPPER)), QStringLiteral("80"));
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_TEMP_LOWER)), QStringLiteral("5"));
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_HUMI_LOWER)), QStringLiteral("20"));
  EXPECT_EQ(channel->GetTempUpperLimit(), before);
  // The 65531 just read would lie above any sensible outer limit, so it is replaced before saving.
  // The lower temperature and both humidity limits remain as read and fit between the outer limits
  // typed here.
  SetText(sheet->Control(S::IDC_TEMP_UPPER), QStringLiteral("40"));
  SetText(sheet->Control(S::IDC_TEMP_UPPER_UPPER), QStringLiteral("50"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER_LOWER), QStringLiteral("-5"));
  SetText(sheet->Control(S::IDC_HUMI_UPPER_UPPER), QStringLiteral("95"));
  SetText(sheet->Control(S::IDC_HUMI_LOWER_LOWER), QStringLiteral("0"));
  Click(sheet->Control(S::IDC_SAVE));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(channel->GetTempUpperLimit(), 40.0f);
  // Was not typed: the 5 came from register 337 through the box, and reached the channel only with
  // Save.
  EXPECT_EQ(channel->GetTempLowerLimit(), 5.0f);
  EXPECT_EQ(channel->GetTempUpperUpperLimit(), 50.0f);
  EXPECT_EQ(channel->GetHumiLowerLowerLimit(), 0.0f);
}

TEST_F(Qx310SheetTest, WriteSendsUpperLowerAndCommit) {
  S* sheet = Open(1);
  ASSERT_NE(sheet, nullptr);
  const float stored = Channel(*recorder, 1)->GetTempUpperLimit();
  // The fractions test the conversion. They are cut off toward zero, so 25.9 is sent as 25 and
  // -5.7 as -5, where rounding would give 26 and -6. The other values keep the order the sheet
  // asks for, -10 < -5.7 < 25.9 < 30.
  SetText(sheet->Control(S::IDC_TEMP_UPPER), QStringLiteral("25.9"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER), QStringLiteral("-5.7"));
  SetText(sheet->Control(S::IDC_HUMI_UPPER), QStringLiteral("90"));
  SetText(sheet->Control(S::IDC_HUMI_LOWER), QStringLiteral("10"));
  SetText(sheet->Control(S::IDC_TEMP_UPPER_UPPER), QStringLiteral("30"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER_LOWER), QStringLiteral("-10"));
  SetText(sheet->Control(S::IDC_HUMI_UPPER_UPPER), QStringLiteral("95"));
  SetText(sheet->Control(S::IDC_HUMI_LOWER_LOWER), QStringLiteral("5"));
  Click(sheet->Control(S::IDC_WRITE_LIMITS));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("写入成功!")});
  EXPECT_EQ(line.Config().Register(7, 235), 25);
  // This is -5 as a 16-bit register: 65536 - 5 = 65531 = 0xFFFB.
  EXPECT_EQ(line.Config().Register(7, 335), 0xFFFB);
  EXPECT_EQ(line.Config().Register(7, 236), 90);
  EXPECT_EQ(line.Config().Register(7, 336), 10);
  EXPECT_EQ(line.Config().CommitCount(7), 1);
  EXPECT_EQ(Channel(*recorder, 1)->GetTempUpperLimit(), stored);  // writing leaves the channel alone

  // Each step's failure has its own text and stops the sequence.
  struct Case {
    int reg;
    sim::Fault how;
    const char* text;
  } const cases[] = {{235, sim::Fault::kNone, "写入设备上限失败!"},
                     {335, sim::Fault::kException, "写入设备下限失败!"},
                     {435, sim::Fault::kNone, "写入设备上下限失败!"}};
  for (const Case& c : cases) {
    // Naming a register takes the place of the one named before. With 235 still failing, the
    // second case would stop at the upper limits and show the first text again.
    line.Config().SetFailingRegister(c.reg, c.how);
    prompt.Clear();
    Click(sheet->Control(S::IDC_WRITE_LIMITS));
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.text)});
  }
  // Still the one commit of the successful write, so none of the three failing runs got that far.
  EXPECT_EQ(line.Config().CommitCount(7), 1);

  // A value that does not fit 16 bits is refused before anything is sent.
  line.Config().SetFailingRegister(-1, sim::Fault::kNone);
  // The three values fall in order, -60000 < -50000 < -40000, and stay below the outer upper limit
  // of 30. The order checks therefore pass, and only the 16-bit range, which ends at -32768, is
  // left to refuse them.
  SetText(sheet->Control(S::IDC_TEMP_UPPER), QStringLiteral("-40000"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER), QStringLiteral("-50000"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER_LOWER), QStringLiteral("-60000"));
  // Earlier writes in this test have already been counted, so the check compares with this number
  // and not with 0.
  const std::size_t sent = line.RequestCount();
  prompt.Clear();
  Click(sheet->Control(S::IDC_WRITE_LIMITS));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("温度上限输入有误!")});
  EXPECT_EQ(line.RequestCount(), sent);
}

TEST_F(Qx310SheetTest, RefusalsBeforeAnythingIsSent) {
  S* sheet = Open(1);
  ASSERT_NE(sheet, nullptr);
  // The outer limits are checked with the others.
  SetText(sheet->Control(S::IDC_TEMP_UPPER_UPPER), TextOf(sheet->Control(S::IDC_TEMP_UPPER)));
  Click(sheet->Control(S::IDC_WRITE_LIMITS));
  // The outer limit was set equal to the inner one, so equality is already refused: it has to be
  // truly greater.
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("温度上上限应该大于温度上限!")});
  EXPECT_EQ(line.RequestCount(), 0u);

  // Not an administrator: write and Save are refused.
  Login(2);
  // The outer limits are moved far out so that the values are valid again. What refuses the two
  // clicks below is then the login alone.
  SetText(sheet->Control(S::IDC_TEMP_UPPER_UPPER), QStringLiteral("1000"));
  SetText(sheet->Control(S::IDC_TEMP_LOWER_LOWER), QStringLiteral("-1000"));
  SetText(sheet->Control(S::IDC_HUMI_UPPER_UPPER), QStringLiteral("1000"));
  SetText(sheet->Control(S::IDC_HUMI_LOWER_LOWER), QStringLiteral("-1000"));
  Click(sheet->Control(S::IDC_WRITE_LIMITS));
  Click(sheet->Control(S::IDC_SAVE));
  // One text for each click. The extra parentheses keep the comma inside the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(Texts(), (QStringList{QString::fromUtf8(kNoRightText), QString::fromUtf8(kNoRightText)}));
  EXPECT_EQ(line.RequestCount(), 0u);

  // Acquisition: greyed out when opened, and refused at the click when it starts meanwhile.
  Login(1);
  acquiring = true;
  // The buttons take their state at opening, so the sheet is opened again after each change of the
  // flag.
  sheet = Open(1);
  EXPECT_FALSE(sheet->Control(S::IDC_READ_LIMITS)->isEnabled());
  EXPECT_FALSE(sheet->Control(S::IDC_WRITE_LIMITS)->isEnabled());
  acquiring = false;
  sheet = Open(1);
  EXPECT_TRUE(sheet->Control(S::IDC_READ_LIMITS)->isEnabled());
  // The button was enabled at opening and stays so. The refusal has to come from a second look at
  // the probe when it is clicked.
  acquiring = true;
  Click(sheet->Control(S::IDC_READ_LIMITS));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("请先停止采集!")});
  EXPECT_EQ(line.RequestCount(), 0u);
}

TEST_F(Qx310SheetTest, NetworkRecorder) {
  // The responder answers from the same registers as the serial simulator, so the values set
  // through line.Config() are the ones read over the network.
  sim::QX310NetResponder responder(line.Config());
  Configure(*recorder, 3, responder.Port());
  line.Config().SetRegister(7, 235, 12);
  line.Config().SetRegister(7, 335, 3);
  S* sheet = Open(1);
  ASSERT_NE(sheet, nullptr);
  Login(2);  // reading over the network asks for no rights
  Click(sheet->Control(S::IDC_READ_LIMITS));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_TEMP_UPPER)), QStringLiteral("12"));
  EXPECT_EQ(TextOf(sheet->Control(S::IDC_TEMP_LOWER)), QStringLiteral("3"));
  // Four limits take two requests, because the registers lie in two groups: 235 and 236 for the
  // upper limits, 335 and 336 for the lower ones.
  EXPECT_EQ(responder.Requests().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// QX2450 channel sheet

class Qx2450SheetTest : public ExchangeSiteTest {
 protected:
  void SetUp() override {
    ExchangeSiteTest::SetUp();
    collector = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX2450, QStringLiteral("5"), QStringLiteral("C"));
    Configure(*collector, 4);
    // Channel 3 of address 5 starts with the range code that the sheet shows as PT100. As with the
    // QX310, the address equals the serial number and Resolve names the configured COM port.
    line.SetRange(5, 3, "0D");
    line.Resolve(4);
  }
  void TearDown() override {
    collector.reset();
    ExchangeSiteTest::TearDown();
  }
  CDialogChnPropretyQX2450* Open(int channelNo) {
    ShowChannelProperties(*Channel(*collector, channelNo), nullptr);
    prompt.Clear();
    return GetQx2450PropertySheet();
  }
  using S = CDialogChnPropretyQX2450;
  sim::QX2450Device line;
  std::unique_ptr<CDevice> collector;
};

TEST_F(Qx2450SheetTest, ReadSelectsTheRangeAndWriteSetsTheSensorType) {
  S* sheet = Open(3);
  ASSERT_NE(sheet, nullptr);
  // Two separate boxes: the device range is what is read from and written to the collector, the
  // sensor type is what Save puts into the channel.
  auto* deviceRange = qobject_cast<QComboBox*>(sheet->Control(S::IDC_DEVICE_RANGE));
  auto* sensorType = qobject_cast<QComboBox*>(sheet->Control(S::IDC_SENSOR_TYPE));
  Click(sheet->Control(S::IDC_READ_RANGE));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(deviceRange->currentText(), QStringLiteral("PT100"));

  deviceRange->setCurrentIndex(deviceRange->findText(QStringLiteral("电流4-20mA")));
  Click(sheet->Control(S::IDC_WRITE_RANGE));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("写入成功!")});
  EXPECT_EQ(line.Range(5, 3), "06");
  // A successful write carries the chosen range over to the sensor type box, so that a following
  // Save stores what the device now uses.
  EXPECT_EQ(sensorType->currentText(), QStringLiteral("电流4-20mA"));
  auto* channel = dynamic_cast<CChannelQX2450*>(Channel(*collector, 3));
  EXPECT_NE(channel->GetInputRangeText(), QStringLiteral("电流4-20mA"));  // only Save changes the channel
  // Both sizes are out of range on purpose. Save does not refuse them but brings them to the
  // nearest bound: 20 becomes 50 and 3000 becomes 2000.
  SetText(sheet->Control(S::IDC_WIDTH), QStringLiteral("20"));
  SetText(sheet->Control(S::IDC_HEIGHT), QStringLiteral("3000"));
  Click(sheet->Control(S::IDC_SAVE));
  EXPECT_EQ(channel->GetInputRangeText(), QStringLiteral("电流4-20mA"));
  EXPECT_EQ(channel->GetWidth(), 50);
  EXPECT_EQ(channel->GetHeight(), 2000);
  // Save tells the client programs once. The filter picks this event out of the others that the
  // host may have recorded.
  EXPECT_TRUE(host.events.filter(QStringLiteral("record 52")).size() == 1) << host.events.join('|').toStdString();

  // A reply from another address is a failure.
  line.SetFault(sim::Fault::kWrongAddress);
  prompt.Clear();
  sheet = Open(3);
  Click(sheet->Control(S::IDC_WRITE_RANGE));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("写入失败!")});
}

TEST_F(Qx2450SheetTest, RefusedForOperatorsAndForSerialNumbersPastTwoDigits) {
  S* sheet = Open(3);
  // The login changes after the sheet was opened, so the rights have to be looked up at each
  // click.
  Login(2);
  Click(sheet->Control(S::IDC_SAVE));
  Click(sheet->Control(S::IDC_READ_RANGE));
  Click(sheet->Control(S::IDC_WRITE_RANGE));
  // Three clicks, three equal texts. Reading needs the administrator here as well, unlike in the
  // QX530_TH dialog, where an operator may read.
  EXPECT_EQ(Texts(), QStringList(3, QString::fromUtf8(kNoRightText)));
  EXPECT_EQ(line.RequestCount(), 0u);

  Login(1);
  auto other = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX2450, QStringLiteral("123"), QStringLiteral("C2"));
  Configure(*other, 4);
  // Shows the other collector in the same sheet object, so the pointer from Open stays valid and
  // now acts on the device with serial number 123.
  ShowChannelProperties(*Channel(*other, 1), nullptr);
  prompt.Clear();
  Click(sheet->Control(S::IDC_READ_RANGE));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("读取失败!")});
  // The three-digit number is turned down before a frame is built: the user sees a failed reading,
  // yet nothing went out on the line.
  EXPECT_EQ(line.RequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// QX530_TH device dialog and the download

class LoggerSiteTest : public ExchangeSiteTest {
 protected:
  explicit LoggerSiteTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : ExchangeSiteTest(engine) {}
  void SetUp() override {
    ExchangeSiteTest::SetUp();
    device = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), QStringLiteral("L"));
    Configure(*device, 5);
    // The logger's address equals the serial number of the device, and port 5 is the one set by
    // Configure.
    logger.AddLogger(1);
    logger.Resolve(5);
  }
  void TearDown() override {
    device.reset();
    ExchangeSiteTest::TearDown();
  }
  // Fills and initialises the dialog without showing it, so nothing blocks and the test owns it.
  std::unique_ptr<CDialogDevPropQX530_TH> OpenDialog() {
    auto dialog = std::make_unique<CDialogDevPropQX530_TH>(QStringLiteral("QX530_TH"));
    PropertiesToDialog(*device, *dialog);
    dialog->OnInitDialog();
    prompt.Clear();
    return dialog;
  }
  sim::QX530THDevice logger;
  std::unique_ptr<CDevice> device;
};

using D = CDialogDevPropQX530_TH;

TEST_F(LoggerSiteTest, ReadStopsAtTheFirstFailingRegisterAndWriteChecksFirst) {
  logger.SetRegister(1, kLoggerSaveRegister, 60);
  // The high byte carries the channel count, so 0x0304 shows as 3. The end-to-end test writes a
  // count of 2 and finds 0x0204.
  logger.SetRegister(1, kLoggerCountRegister, 0x0304);
  logger.SilenceRegister(kLoggerLowerRegister);
  auto dialog = OpenDialog();
  Login(2);  // reading asks for no rights
  Click(dialog->Control(D::IDC_READ));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("读取下限报警值失败!")});
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_LOGGER_SAVE_INTERVAL)), QStringLiteral("60"));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_CHANNEL_COUNT)), QStringLiteral("3"));
  // The upper limit was read before the silent lower register and stays on display, while the
  // lower field remains empty: a failed read keeps what it already has.
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_UPPER1)), QStringLiteral("0"));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_LOWER1)), QString());
  // The same number is expected after the operator's clicks and after the faulty writes below,
  // which shows that both are refused without a request.
  EXPECT_EQ(logger.RequestCount(), 4u);

  // Operators may not write, set the clock or download.
  prompt.Clear();
  Click(dialog->Control(D::IDC_WRITE));
  Click(dialog->Control(D::IDC_SET_CLOCK));
  Click(dialog->Control(D::IDC_DOWNLOAD));
  EXPECT_EQ(Texts(), QStringList(3, QString::fromUtf8(kNoRightText)));
  EXPECT_EQ(logger.RequestCount(), 4u);

  Login(1);
  struct Case {
    int id;
    const char* text;
    const char* message;
  } const cases[] = {{D::IDC_CHANNEL_COUNT, "0", "通道数输入有误!"},
                     {D::IDC_CHANNEL_COUNT, "4", "通道数输入有误!"},
                     {D::IDC_LOWER1, "30", "通道1下限应该小于上限"},
                     {D::IDC_LOGGER_SAVE_INTERVAL, "-1", "保存间隔入有误!"}};
  for (const Case& c : cases) {
    // All nine fields are put back to valid values before each case, so the one field changed next
    // is the only fault. The lower limit of 30 equals its upper limit, which shows that equality
    // is refused as well.
    const QStringList good = {"60", "2", "30", "10", "30", "10", "30", "10", "5"};
    const int ids[] = {D::IDC_LOGGER_SAVE_INTERVAL, D::IDC_CHANNEL_COUNT, D::IDC_UPPER1, D::IDC_LOWER1, D::IDC_UPPER2,
                       D::IDC_LOWER2, D::IDC_UPPER3, D::IDC_LOWER3, D::IDC_REPORT_TIME};
    for (int i = 0; i < 9; ++i) SetText(dialog->Control(ids[i]), good[i]);
    SetText(dialog->Control(c.id), QString::fromUtf8(c.text));
    prompt.Clear();
    Click(dialog->Control(D::IDC_WRITE));
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)}) << c.text;
  }
  EXPECT_EQ(logger.RequestCount(), 4u);
}

TEST_F(LoggerSiteTest, DisabledWhileTheAreaAcquires) {
  // The area is marked through the pages here, not through the probe, and before the dialog is
  // filled, since that is when the state is picked up.
  pages.acquiring << QStringLiteral("North");
  auto dialog = OpenDialog();
  for (int id : {D::IDC_READ, D::IDC_WRITE, D::IDC_SET_CLOCK, D::IDC_DOWNLOAD, D::IDC_SAMPLE_INTERVAL}) {
    EXPECT_FALSE(dialog->Control(id)->isEnabled()) << id;
  }
}

// The logger on a USB adapter: its by-id name, in a device folder of the test, is offered by the
// dialog's port list with the number the program gives it, the tools reach the logger through that
// number, and the next dialog, after a restart, offers it under the same number.
TEST_F(LoggerSiteTest, ThePortListOffersAFoundAdapterAndTheToolsReachTheLoggerThroughIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("dev/serial/by-id")));
  const QString name = QStringLiteral("usb-FTDI_FT232R_USB_UART_QX530TH01-if00-port0");
  ASSERT_TRUE(QFile::link(QString::fromStdString(logger.Path()), folder.filePath(QStringLiteral("dev/serial/by-id/")) + name));
  qputenv(platform::kDeviceFolderVariable, folder.filePath(QStringLiteral("dev")).toUtf8());
  const QString ini = folder.filePath(QStringLiteral("OrvalisServer.ini"));
  // A value to recognise the logger by: seeing 120 in the field proves that the answer came over
  // the linked port.
  logger.SetRegister(1, kLoggerSaveRegister, 120);
  int number = 0;
  for (const char* run : {"first start", "after a restart"}) {
    SCOPED_TRACE(run);
    // Each pass builds the profile and the port book anew on the same ini file, which is all that
    // survives a restart.
    platform::Profile profile(ini);
    platform::ProfileSerialPorts ports([&]() -> platform::Profile& { return profile; });
    ports.Install();
    auto dialog = OpenDialog();
    auto* list = qobject_cast<QComboBox*>(dialog->Control(D::IDC_PORT));
    int found = -1;
    for (int i = 0; i < list->count(); ++i) {
      // Found by its whole path, which the item's tool tip holds (its text is shortened).
      if (list->itemData(i, Qt::ToolTipRole).toString().endsWith(u'/' + name)) found = i;
    }
    ASSERT_GE(found, 0);
    list->setCurrentIndex(found);
    const int shown = GetComPortNumber(list);
    // 0 means that no number has been seen yet. The first pass takes over what the list shows, and
    // the second has to show the same.
    if (number == 0) number = shown;
    EXPECT_EQ(shown, number);
    // The number is kept in the profile as COMn with the by-id path as its value. That entry is
    // what lets the second pass find the same number again.
    EXPECT_EQ(profile.GetString(QStringLiteral("SerialPorts"), QStringLiteral("COM%1").arg(number)),
              folder.filePath(QStringLiteral("dev/serial/by-id/")) + name);
    Click(dialog->Control(D::IDC_READ));
    EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
    EXPECT_EQ(TextOf(dialog->Control(D::IDC_LOGGER_SAVE_INTERVAL)), QStringLiteral("120"));
    // The dialog goes before the port book is uninstalled, and the loop then starts over with
    // neither.
    dialog.reset();
    platform::ProfileSerialPorts::Uninstall();
  }
  qunsetenv(platform::kDeviceFolderVariable);
}

class DownloadTest : public LoggerSiteTest {
 protected:
  explicit DownloadTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : LoggerSiteTest(engine) {}
  void SetUp() override {
    LoggerSiteTest::SetUp();
    // Channels 1 and 2 only.
    device->RemoveChannel(device->FindChannel(3));
    start = QDateTime(QDate(2015, 6, 1), QTime(8, 0, 0));
    sim::Bytes records;
    for (int r = 0; r < 3; ++r) {
      // Values are in tenths, a temperature and a humidity for each channel: 300, 600 is 30.0 and
      // 60.0 for channel 1, and -100, 0 is -10.0 and 0.0 for channel 2. The temperature of channel
      // 1 grows by 0.1 per record, so the records can be told apart.
      const sim::Bytes one = sim::QX530THDevice::Record(static_cast<int16_t>(300 + r), 600, -100, 0, 0, 0);
      records.insert(records.end(), one.begin(), one.end());
    }
    logger.SetFile(1, 0, sim::QX530THDevice::MakeHeader(1, 60, 2015, 6, 1, 8, 0, 0, 3), records);
    // Files 1 to 5 each have one reason to count as empty: a first header value of 0, month 13,
    // February 31, hour 24, and a record count of 0. File 6 is sound but dated a year past the
    // period that OpenDownload sets, and file 7 does not answer at all.
    logger.SetFile(1, 1, sim::QX530THDevice::MakeHeader(0, 60, 2015, 6, 1, 8, 0, 0, 3), {});
    logger.SetFile(1, 2, sim::QX530THDevice::MakeHeader(1, 60, 2015, 13, 1, 8, 0, 0, 3), {});
    logger.SetFile(1, 3, sim::QX530THDevice::MakeHeader(1, 60, 2015, 2, 31, 8, 0, 0, 3), {});
    logger.SetFile(1, 4, sim::QX530THDevice::MakeHeader(1, 60, 2015, 6, 1, 24, 0, 0, 3), {});
    logger.SetFile(1, 5, sim::QX530THDevice::MakeHeader(1, 60, 2015, 6, 1, 8, 0, 0, 0), {});
    logger.SetFile(1, 6, sim::QX530THDevice::MakeHeader(1, 60, 2016, 6, 1, 8, 0, 0, 3), {});
    logger.SilenceFileHeader(7);
  }
  std::unique_ptr<CDialogReadQx530_THFile> OpenDownload() {
    // Port and baud rate repeat those of Configure. The dialog is given a plain pointer to the
    // device, which the fixture keeps until TearDown. The period of May 1 to July 1, 2015 takes in
    // the files of June 1.
    auto dialog = std::make_unique<CDialogReadQx530_THFile>(device.get(), 5, 9600);
    qobject_cast<QDateEdit*>(dialog->Control(CDialogReadQx530_THFile::IDC_START_DATE))->setDate(QDate(2015, 5, 1));
    qobject_cast<QDateEdit*>(dialog->Control(CDialogReadQx530_THFile::IDC_END_DATE))->setDate(QDate(2015, 7, 1));
    return dialog;
  }
  bool ListFiles(CDialogReadQx530_THFile& dialog) {
    // The button is disabled while the worker runs, so its coming back is the sign that the pass
    // has ended. A false result means that it was not ready, that nothing started, or that the
    // pass outlasted the five seconds of WaitFor.
    QWidget* readList = dialog.Control(CDialogReadQx530_THFile::IDC_READ_LIST);
    if (!readList->isEnabled()) return false;
    Click(readList);
    if (readList->isEnabled()) return false;  // refused at once (its dates), or the click was lost
    return WaitFor([&] { return readList->isEnabled(); });
  }
  // Downloads `file` and waits until the dialog takes commands again; false when its button did
  // not take the click (not enabled) or the download did not end.
  bool Download(CDialogReadQx530_THFile& dialog, int file) {
    // The ids of the file buttons follow one another, so the file number is simply added to the
    // first. The end of the download is seen on the list button, as in ListFiles.
    QWidget* button = dialog.Control(CDialogReadQx530_THFile::IDC_FILE_BUTTON_FIRST + file);
    QWidget* readList = dialog.Control(CDialogReadQx530_THFile::IDC_READ_LIST);
    if (!button->isEnabled() || !readList->isEnabled()) {
      ADD_FAILURE() << "file " << file << "'s button is not enabled";
      return false;
    }
    Click(button);
    if (readList->isEnabled()) {
      ADD_FAILURE() << "the click started nothing";
      return false;
    }
    return WaitFor([&] { return readList->isEnabled(); });
  }
  std::vector<QStringList> Rows() {
    std::vector<QStringList> rows;
    // The result is arranged by column: rows[0] holds the channel ids, rows[1] the times, rows[2]
    // the temperatures and rows[3] the humidities. rows[0].size() is therefore the number of rows
    // stored. With three records for two channels, the entries 0 to 2 belong to channel 1 and 3 to
    // 5 to channel 2.
    EXPECT_TRUE(env.db()->QueryRows(
        QStringLiteral("select channel_id, time, temp_value, humi_value from history order by channel_id, time"), rows, 4));
    return rows;
  }
  QDateTime start;
};

TEST_F(DownloadTest, ListShowsEachHeaderAndStoresTheFile) {
  auto dialog = OpenDownload();
  // The filter's dates read as everywhere in the program, not in the locale's words.
  EXPECT_EQ(qobject_cast<QDateEdit*>(dialog->Control(CDialogReadQx530_THFile::IDC_START_DATE))->text(), QStringLiteral("2015-05-01"));
  ASSERT_TRUE(ListFiles(*dialog));
  auto text = [&](int file) { return TextOf(dialog->Control(CDialogReadQx530_THFile::IDC_FILE_TEXT_FIRST + file)); };
  auto button = [&](int file) { return dialog->Control(CDialogReadQx530_THFile::IDC_FILE_BUTTON_FIRST + file); };
  // The end shown is the start plus count times interval, 3 x 60 s, which gives 08:03, although
  // the last record itself is of 08:02.
  EXPECT_EQ(text(0), QStringLiteral("起始时间:2015-06-01 08:00:00  结束时间:2015-06-01 08:03:00"));
  EXPECT_TRUE(button(0)->isEnabled());
  for (int file : {1, 2, 3, 4, 5}) {
    EXPECT_EQ(text(file), QStringLiteral("该文件无数据")) << file;
    EXPECT_FALSE(button(file)->isEnabled());
  }
  EXPECT_EQ(text(6), QString());  // outside the period
  EXPECT_EQ(text(7), QStringLiteral("文件读取失败"));
  // SetUp gave the simulator no file 8, and such a file is listed as empty and not as a failed
  // reading.
  EXPECT_EQ(text(8), QStringLiteral("该文件无数据"));
  std::size_t header7 = 0;
  // Counts the 8-byte read requests whose low address byte is 0x46, which are those for the silent
  // file 7. Each match adds 1.
  for (const auto& r : logger.Requests()) header7 += r.size() == 8 && r[1] == 0x03 && r[3] == 0x46;
  // At the 100 ms set by FastWaits, 22 tries take about 2.2 s, which fits the 5 s that ListFiles
  // waits. A longer header wait would have to be weighed against that limit.
  EXPECT_EQ(header7, 22u);

  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  // Counts rows and not records: 3 records for each of 2 channels make 6.
  EXPECT_EQ(TextOf(dialog->Control(CDialogReadQx530_THFile::IDC_STATUS)), QStringLiteral("已停止,共保存 6 条数据......"));
  const auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 6);
  EXPECT_EQ(rows[1][0], QStringLiteral("2015-06-01 08:00:00"));
  EXPECT_EQ(rows[1][1], QStringLiteral("2015-06-01 08:01:00"));
  EXPECT_EQ(rows[1][2], QStringLiteral("2015-06-01 08:02:00"));
  EXPECT_DOUBLE_EQ(rows[2][0].toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(rows[3][0].toDouble(), 60.0);
  // Entry 3 is the first row of channel 2, whose stored -100 tenths become -10.0.
  EXPECT_DOUBLE_EQ(rows[2][3].toDouble(), -10.0);
  EXPECT_EQ(rows[0][3], QStringLiteral("2"));
}

TEST_F(DownloadTest, OverwriteAnswers) {
  auto dialog = OpenDownload();
  ASSERT_TRUE(ListFiles(*dialog));
  ASSERT_TRUE(Download(*dialog, 0));
  ASSERT_EQ(Rows()[0].size(), 6);
  auto status = [&] { return TextOf(dialog->Control(CDialogReadQx530_THFile::IDC_STATUS)); };

  // Cancel: nothing stored, 0 reported.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("delete from history where channel_id = 2")));
  // Answers are queued ahead because the question comes up in the middle of the download, while
  // the test is waiting for its end.
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_EQ(status(), QStringLiteral("已停止,共保存 0 条数据......"));
  // Only the rows of channel 1 are left after the deletion. Cancel has to leave it at that,
  // without filling in the missing ones of channel 2.
  EXPECT_EQ(Rows()[0].size(), 3);
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("该段时间已存在历史数据,是否覆盖现有历史数据")});

  // No: the missing rows only.
  prompt.QueueAnswer(platform::Prompt::kAnswerNo);
  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_EQ(status(), QStringLiteral("已停止,共保存 3 条数据......"));
  // The 3 rows of channel 2 are back and those of channel 1 were not stored twice.
  EXPECT_EQ(Rows()[0].size(), 6);

  // Yes: replaced.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("update history set temp_value = 99")));
  // The 99 written to all rows makes the replacement visible: afterwards the first temperature has
  // to be 30.0 again, with the number of rows still 6.
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_EQ(status(), QStringLiteral("已停止,共保存 6 条数据......"));
  const auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 6);
  EXPECT_DOUBLE_EQ(rows[2][0].toDouble(), 30.0);
}

TEST_F(DownloadTest, AReplyLongerThanItsHeaderStoresTheAnnouncedRecords) {
  // The logger recorded a third record after its header (2 records) was read.
  sim::Bytes records;
  for (int r = 0; r < 3; ++r) {
    const sim::Bytes one = sim::QX530THDevice::Record(static_cast<int16_t>(300 + r), 600, -100, 0, 0, 0);
    records.insert(records.end(), one.begin(), one.end());
  }
  // Takes the place of file 0 from SetUp: the header announces 2 records while the data holds 3.
  logger.SetFile(1, 0, sim::QX530THDevice::MakeHeader(1, 60, 2015, 6, 1, 8, 0, 0, 2), records);
  auto dialog = OpenDownload();
  ASSERT_TRUE(ListFiles(*dialog));
  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  // 2 announced records for 2 channels make 4 rows. The surplus record must neither be stored nor
  // cause an error.
  EXPECT_EQ(TextOf(dialog->Control(CDialogReadQx530_THFile::IDC_STATUS)), QStringLiteral("已停止,共保存 4 条数据......"));
  const auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 4);
  EXPECT_EQ(rows[1][1], QStringLiteral("2015-06-01 08:01:00"));
  // The second record of channel 1, 301 tenths, which shows that the surplus bytes did not shift
  // the values.
  EXPECT_DOUBLE_EQ(rows[2][1].toDouble(), 30.1);
}

TEST_F(DownloadTest, ADamagedFileStoresNothing) {
  auto dialog = OpenDownload();
  ASSERT_TRUE(ListFiles(*dialog));
  // Set only after the list was read, so the headers arrive intact and the damage meets the file's
  // data alone.
  logger.SetFault(sim::Fault::kBadCrc);
  ASSERT_TRUE(Download(*dialog, 0));
  // The reply of 3 records (56 bytes) is judged when the line falls silent.
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("读取数据失败! 已收到文件应有的 56 字节, 校验不符")});
  // The whole reply is judged before a row is written, so a bad one leaves no partial file in the
  // history.
  EXPECT_EQ(Rows()[0].size(), 0);
}

TEST_F(DownloadTest, ClosingDuringAHeaderPassEndsTheWorkerQuickly) {
  // Starts from the waits in force, so only the header wait changes. It is made as long as the
  // limit checked below: a close that had to sit out a full wait would fail.
  DExchangeWaits w = ExchangeWaits();
  w.headerWaitMs = 500;
  SetExchangeWaits(w);
  logger.SetSilent(true);
  auto dialog = OpenDownload();
  Click(dialog->Control(CDialogReadQx530_THFile::IDC_READ_LIST));
  // Makes sure that the worker has sent a header request and is waiting for the answer when the
  // dialog is closed. Without this the close could come before the worker has begun.
  ASSERT_TRUE(logger.WaitForRequests(1, std::chrono::milliseconds(2000)));
  const auto before = std::chrono::steady_clock::now();
  dialog->OnCancel();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  // The worker can still be asked after the close, and its stop flag shows that it was told to end
  // and did not merely run out.
  EXPECT_TRUE(dialog->Worker()->StopFlag());
}

TEST_F(DownloadTest, AStartNotBeforeTheEndIsRefused) {
  auto dialog = OpenDownload();
  // The end becomes midnight of the very day on which the period starts, so the start cannot lie
  // before it.
  qobject_cast<QDateEdit*>(dialog->Control(CDialogReadQx530_THFile::IDC_END_DATE))->setDate(QDate(2015, 5, 1));
  qobject_cast<QTimeEdit*>(dialog->Control(CDialogReadQx530_THFile::IDC_END_TIME))->setTime(QTime(0, 0, 0));
  Click(dialog->Control(CDialogReadQx530_THFile::IDC_READ_LIST));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("起始时间应小于结束时间！")});
  EXPECT_EQ(logger.RequestCount(), 0u);
}

// The same rows on MariaDB, where the storing connection is a second client connection.
class DownloadMariaDbTest : public DownloadTest {
 protected:
  DownloadMariaDbTest() : DownloadTest(dbtest::Engine::MySql) {}
  void SetUp() override {
    // Stands before the base SetUp, so that the requirement is checked before the fixture turns to
    // the server.
    ORV_REQUIRE_MYSQL();
    DownloadTest::SetUp();
  }
};

TEST_F(DownloadMariaDbTest, StoresTheFileAndNoAddsOnlyTheMissingRows) {
  auto dialog = OpenDownload();
  ASSERT_TRUE(ListFiles(*dialog));
  ASSERT_TRUE(Download(*dialog, 0));
  auto status = [&] { return TextOf(dialog->Control(CDialogReadQx530_THFile::IDC_STATUS)); };
  EXPECT_EQ(status(), QStringLiteral("已停止,共保存 6 条数据......"));
  auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 6);
  // Compares the beginning only, since the text of a time may go on after the seconds here.
  EXPECT_TRUE(rows[1][2].startsWith(QStringLiteral("2015-06-01 08:02:00")));
  EXPECT_DOUBLE_EQ(rows[2][0].toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(rows[2][3].toDouble(), -10.0);

  // This time channel 1 is emptied, so the answer No has to add its 3 rows and leave those of
  // channel 2 alone.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("delete from history where channel_id = 1")));
  prompt.QueueAnswer(platform::Prompt::kAnswerNo);
  ASSERT_TRUE(Download(*dialog, 0));
  EXPECT_EQ(status(), QStringLiteral("已停止,共保存 3 条数据......"));
  EXPECT_EQ(Rows()[0].size(), 6);
}

// From the device's properties: read, write, clock, list, download file 1 and keep the rows.
TEST_F(DownloadTest, EndToEndFromTheDeviceProperties) {
  InstallDevicePropertyDialogs();
  logger.SetRegister(1, kLoggerSaveRegister, 30);
  bool ran = false;
  WhenModalOpens([&](QWidget* widget) {
    auto* dialog = dynamic_cast<CDialogDevPropQX530_TH*>(widget);
    if (!dialog) return;
    Click(dialog->Control(D::IDC_READ));
    EXPECT_EQ(TextOf(dialog->Control(D::IDC_LOGGER_SAVE_INTERVAL)), QStringLiteral("30"));
    SetText(dialog->Control(D::IDC_LOGGER_SAVE_INTERVAL), QStringLiteral("120"));
    SetText(dialog->Control(D::IDC_CHANNEL_COUNT), QStringLiteral("2"));
    // The upper limits are raised because a lower limit has to lie below its upper one, and an
    // upper register that was never set reads as 0. Written back as read, the limits would be
    // refused.
    SetText(dialog->Control(D::IDC_UPPER1), QStringLiteral("40"));
    SetText(dialog->Control(D::IDC_UPPER2), QStringLiteral("40"));
    SetText(dialog->Control(D::IDC_UPPER3), QStringLiteral("40"));
    Click(dialog->Control(D::IDC_WRITE));
    Click(dialog->Control(D::IDC_SET_CLOCK));
    // Armed before the click on the download button, which does not return until the inner dialog
    // has closed. The step then runs in the event loop of that inner dialog.
    WhenModalOpens([&](QWidget* inner) {
      auto* download = dynamic_cast<CDialogReadQx530_THFile*>(inner);
      if (!download) return;
      qobject_cast<QDateEdit*>(download->Control(CDialogReadQx530_THFile::IDC_START_DATE))->setDate(QDate(2015, 5, 1));
      qobject_cast<QDateEdit*>(download->Control(CDialogReadQx530_THFile::IDC_END_DATE))->setDate(QDate(2015, 7, 1));
      EXPECT_TRUE(ListFiles(*download));
      // The history is still empty, so the overwrite question does not come up. The list of texts
      // at the end confirms it, with just the messages for the write and the clock.
      prompt.QueueAnswer(platform::Prompt::kAnswerYes);
      EXPECT_TRUE(Download(*download, 0));
      download->OnCancel();
      ran = true;
    });
    Click(dialog->Control(D::IDC_DOWNLOAD));
    // Closes without accepting. What was written to the logger and the downloaded rows stay, since
    // the tools act at once and do not wait for OK.
    dialog->reject();
  });
  device->ShowProperties();
  // The hook is static and is not reset by TearDown, so the test has to take it out itself.
  CDevice::SetPropertiesDialogHook(nullptr);
  // The steps run in callbacks that simply return when another dialog turns up. The flag proves
  // that they were carried through to the end.
  EXPECT_TRUE(ran);
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("写入参数成功!"), QStringLiteral("时间已校准为系统时间!")}));
  EXPECT_EQ(logger.Register(1, kLoggerSaveRegister), 120);
  EXPECT_EQ(logger.Register(1, kLoggerCountRegister), 0x0204);
  // Compares the year alone, which the clock register holds, so the seconds that pass during the
  // test do not matter.
  EXPECT_EQ(logger.Register(1, kLoggerClockRegister), QDate::currentDate().year());
  EXPECT_EQ(Rows()[0].size(), 6);
}

}  // namespace
