// The QX310 device dialog through its controls: the transport choice and its checks, the phone
// buttons against the recorder simulator on a pseudo-terminal and over loopback TCP, the readings
// import through the embedded import dialog, the history download against the export simulator
// and a real FTP server, and the whole road from the device's properties to stored rows on SQLite
// and MariaDB.

#include "core/model/channel.h"
#include "core/model/device.h"
#include "devconfig/device_exchange.h"
#include "devconfig/qx310_phones.h"
#include "devconfig/ui/device_properties.h"
#include "devconfig/ui/dialog_dev_prop_qx310.h"
#include "history/ui/dialog_import_history.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "tests/devconfig/ui/devconfig_fixture.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/qx310_net.h"
#include "tests/sim/recorder_export.h"
#include "tests/support/ftp_server.h"
#include "ui/file_dialog.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <chrono>
#include <functional>

namespace {

using devconfigtest::SiteTest;
using D = CDialogDevPropQX310;
using I = CDialogImportHistory;

// The control has to be some kind of button: check boxes pass the cast as push buttons do,
// anything else turns into a null pointer. A real mouse event is sent, so a disabled button stays
// unpressed, as it would for a user.
void Click(QWidget* control) { QTest::mouseClick(qobject_cast<QAbstractButton*>(control), Qt::LeftButton); }
// Tries line edit, label and push button in turn and takes whatever is left for a combo box, so a
// control of a fifth kind would end in a null pointer.
QString TextOf(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  return qobject_cast<QComboBox*>(control)->currentText();
}
// QLineEdit::setText does not ask a validator, which lets the tests put in text a user could not
// type. The combo box has to be editable, because setEditText has no effect on a fixed list.
void SetText(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->setText(text);
  qobject_cast<QComboBox*>(control)->setEditText(text);
}

// Runs the event loop until `done` holds or `ms` have passed; false means the time ran out. The
// dialogs get their timers and posted messages only while events are processed here, so a plain
// sleep would wait for something that cannot happen.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is asked before the clock, so one that already holds succeeds without a single
  // turn of the event loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// Finds a button by its role, not by its text. Gives the first match, or null if the box has none;
// the dialog itself must contain a button box.
QPushButton* DialogButton(QDialog& dialog, QDialogButtonBox::ButtonRole role) {
  auto* box = dialog.findChild<QDialogButtonBox*>();
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
  }
  return nullptr;
}

// Base of all the dialog tests: one recorder with two channels, reachable on a simulated serial
// line and through a TCP responder. Both simulators work on the same register store, so what is
// written over one transport can be checked through `line.Config()` whichever way it went.
class Qx310DialogTest : public SiteTest {
 protected:
  explicit Qx310DialogTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : SiteTest(engine) {}
  void SetUp() override {
    SiteTest::SetUp();
    // Short waits keep the tests of failing exchanges quick. They are set globally, which is why
    // TearDown puts a default-constructed set back.
    DExchangeWaits w;
    w.serialReplyMs = 60;
    w.connectMs = 1000;
    w.receiveMs = 300;
    SetExchangeWaits(w);
    SetAcquisitionProbe([] { return false; });
    recorder = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX310, QStringLiteral("9"), QStringLiteral("R"));
    ASSERT_TRUE(recorder);
    // Two channels match the test files, which carry two temperature and humidity pairs per line.
    KeepChannels(2);
    // The simulated recorder gets address 1, the first argument of each register check below, and
    // COM3 is made to lead to the simulator's pseudo-terminal, so Configure has to choose port 3.
    line.Config().AddDevice(1);
    line.Resolve(3);
    Configure(false, 0);
    Login(1);
  }
  // Undoes SetUp before the base class takes down its own part: the recorder goes first, then the
  // probe, the waits and the port mapping, which would otherwise reach into the next test.
  void TearDown() override {
    recorder.reset();
    SetAcquisitionProbe(nullptr);
    SetExchangeWaits(DExchangeWaits{});
    sim::ResetResolver();
    SiteTest::TearDown();
  }
  // Removes the channels numbered above `n`. The loop runs over a local list of pointers, so
  // taking channels away from the recorder does not disturb it.
  void KeepChannels(int n) {
    std::vector<CChannel*> channels;
    recorder->GetChannels(channels);
    for (CChannel* c : channels) {
      if (c->GetChannelNo() > n) recorder->RemoveChannel(c);
    }
    ASSERT_EQ(recorder->GetChannelCount(), n);
  }
  // Serial COM3 at 9600, or the network at 127.0.0.1:`netPort`.
  void Configure(bool network, int netPort) {
    // Starts from the present settings and changes only the transport fields and the interval.
    // Both transports are filled in whatever the mode, so a test can switch the boxes and find
    // usable values behind either.
    DDeviceSettings s = recorder->GetSettings();
    s.communicateMode = network ? CDevice::kCommNetwork : CDevice::kCommSerial;
    s.serialPort = 3;
    s.serialBaud = 9600;
    s.netAddress = QStringLiteral("127.0.0.1");
    // A `netPort` of 0 means the test does not care; 502 then stands in, so the port field holds a
    // value the dialog accepts.
    s.netPort = netPort ? netPort : 502;
    s.sampleInterval = 5;
    recorder->SetSettings(s);
  }
  // Builds the dialog the way the program does: the settings are copied in first, because
  // OnInitDialog fills the controls from them. The prompt is emptied last, so a test sees only
  // messages from its own steps. The dialog is not shown.
  std::unique_ptr<D> Open() {
    auto dialog = std::make_unique<D>(QStringLiteral("QX310"));
    PropertiesToDialog(*recorder, *dialog);
    dialog->OnInitDialog();
    prompt.Clear();
    return dialog;
  }
  // The result is indexed by column first: rows[0] holds the channel ids, rows[1] the times,
  // rows[2] the temperatures, rows[3] the humidities. Because of the ordering, entries 0 and 1 are
  // channels 1 and 2 of the earliest time, entries 2 and 3 those of the next.
  std::vector<QStringList> Rows() {
    std::vector<QStringList> rows;
    EXPECT_TRUE(env.db()->QueryRows(
        QStringLiteral("select channel_id, time, temp_value, humi_value from history order by time, channel_id"), rows, 4));
    return rows;
  }
  // Requests on both transports together, so a zero proves that neither one was touched.
  std::size_t Sent() { return line.RequestCount() + responder.Requests().size(); }

  // The order matters: the responder is built from the configuration inside `line`, so `line` must
  // be constructed before it and destroyed after it.
  sim::QX310Device line;
  sim::QX310NetResponder responder{line.Config()};
  std::unique_ptr<CDevice> recorder;
};

// ---------------------------------------------------------------------------------------------
// Transport and phones

TEST_F(Qx310DialogTest, OpensWithTheDeviceSettingsAndTheTwoBoxesActAsOneChoice) {
  auto dialog = Open();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("QX310设备属性"));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_SAMPLE_INTERVAL)), QStringLiteral("5"));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_IP_ADDRESS)), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_PORT)), ComPortItemText(3));  // "COM3 (<pty path>)"
  EXPECT_TRUE(TextOf(dialog->Control(D::IDC_PORT)).startsWith(QStringLiteral("COM3 (/")));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_STATUS)), QStringLiteral("已停止......"));
  // The period's dates read as everywhere in the program ("2026-12-17"), not in the locale's words.
  const QDate today = QDate::currentDate();
  // The default period is yesterday to today.
  EXPECT_EQ(qobject_cast<QDateEdit*>(dialog->Control(D::IDC_START_DATE))->text(), today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")));
  EXPECT_EQ(qobject_cast<QDateEdit*>(dialog->Control(D::IDC_END_DATE))->text(), today.toString(QStringLiteral("yyyy-MM-dd")));
  auto* network = qobject_cast<QCheckBox*>(dialog->Control(D::IDC_NETWORK));
  auto* serial = qobject_cast<QCheckBox*>(dialog->Control(D::IDC_SERIAL));
  EXPECT_TRUE(serial->isChecked());
  EXPECT_FALSE(network->isChecked());
  // Only the fields of the chosen transport can be edited; the clicks below check that they swap
  // along with the boxes.
  EXPECT_FALSE(dialog->Control(D::IDC_IP_ADDRESS)->isEnabled());
  EXPECT_TRUE(dialog->Control(D::IDC_BAUD)->isEnabled());
  Click(network);
  EXPECT_TRUE(network->isChecked());
  EXPECT_FALSE(serial->isChecked());
  EXPECT_TRUE(dialog->Control(D::IDC_NET_PORT)->isEnabled());
  EXPECT_FALSE(dialog->Control(D::IDC_PORT)->isEnabled());
  Click(network);  // a second click keeps the choice
  EXPECT_TRUE(network->isChecked());
  Click(serial);
  EXPECT_TRUE(serial->isChecked());
  EXPECT_FALSE(network->isChecked());
  EXPECT_FALSE(dialog->Control(D::IDC_IP_ADDRESS)->isEnabled());

  // While North is listed as acquiring, a newly opened dialog locks its settings, phone buttons,
  // import and download. It is opened again here because the first dialog was set up before the
  // listing.
  pages.acquiring << QStringLiteral("North");
  dialog = Open();
  for (int id : {D::IDC_READ_PHONE1, D::IDC_READ_PHONE2, D::IDC_READ_PHONE3, D::IDC_WRITE_PHONE1, D::IDC_WRITE_PHONE2,
                 D::IDC_WRITE_PHONE3, D::IDC_NETWORK_READ, D::IDC_IMPORT_FILE, D::IDC_SAMPLE_INTERVAL, D::IDC_NETWORK,
                 D::IDC_SERIAL, D::IDC_IP_ADDRESS, D::IDC_NET_PORT, D::IDC_PORT, D::IDC_BAUD}) {
    EXPECT_FALSE(dialog->Control(id)->isEnabled()) << id;
  }
}

TEST_F(Qx310DialogTest, PhoneButtonsOnTheSerialLineAndTheNetwork) {
  auto dialog = Open();
  SetText(dialog->Control(D::IDC_PHONE1), QStringLiteral("12345678901"));
  Click(dialog->Control(D::IDC_WRITE_PHONE1));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("写入成功!")});
  // The eleven digits are stored as two numbers, the first six and the last five, each in two
  // registers with the high word first. 123456 is 0x0001E240, giving 0x0001 and 0xE240; 78901 is
  // 0x00013435, giving 0x0001 and 0x3435.
  EXPECT_EQ(line.Config().Register(1, 436), 0x0001);
  EXPECT_EQ(line.Config().Register(1, 437), 0xE240);
  EXPECT_EQ(line.Config().Register(1, 438), 0x0001);
  EXPECT_EQ(line.Config().Register(1, 439), 0x3435);
  // Registers alone are not enough: each successful phone write is followed by one commit.
  EXPECT_EQ(line.Config().CommitCount(1), 1);

  // Phone 2 starts at 440, four registers after phone 1. Register 442 is left alone and has to
  // read as 0, so the second number is 1, which must come back padded to five digits: 123456 and
  // 00001.
  line.Config().SetRegister(1, 440, 0x0001);
  line.Config().SetRegister(1, 441, 0xE240);
  line.Config().SetRegister(1, 443, 0x0001);
  Login(2);  // reading is open to everyone
  Click(dialog->Control(D::IDC_READ_PHONE2));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_PHONE2)), QStringLiteral("12345600001"));
  // The write, its commit and the read make three requests.
  EXPECT_EQ(line.RequestCount(), 3u);

  // The network, with the address and port in the boxes (not the stored settings).
  Login(1);
  Click(dialog->Control(D::IDC_NETWORK));
  SetText(dialog->Control(D::IDC_NET_PORT), QString::number(responder.Port()));
  SetText(dialog->Control(D::IDC_PHONE3), QStringLiteral("13900000002"));
  Click(dialog->Control(D::IDC_WRITE_PHONE3));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("写入成功!")});
  EXPECT_EQ(line.Config().Register(1, 444), 2);      // 139000 = 0x00021EF8
  EXPECT_EQ(line.Config().Register(1, 445), 0x1EF8);
  // The last five digits, 00002, are the number 2, so only the low word in the fourth register is
  // set.
  EXPECT_EQ(line.Config().Register(1, 447), 2);
  // The box is emptied so that the number found in it afterwards can only have come from the
  // recorder.
  SetText(dialog->Control(D::IDC_PHONE3), QString());
  Click(dialog->Control(D::IDC_READ_PHONE3));
  EXPECT_EQ(TextOf(dialog->Control(D::IDC_PHONE3)), QStringLiteral("13900000002"));
  // The store is shared, so this counts one commit from the serial line and one from the network.
  EXPECT_EQ(line.Config().CommitCount(1), 2);
  // In order: the write, the commit and the read. The write is longer than the read because it
  // carries the four register values.
  ASSERT_EQ(responder.Requests().size(), 3u);
  EXPECT_EQ(responder.Requests()[0].size(), 23u);
  EXPECT_EQ(responder.Requests()[2].size(), 14u);
  EXPECT_EQ(line.RequestCount(), 3u);  // nothing more on the serial line

  // A write the recorder refuses, then a commit it ignores.
  prompt.Clear();
  // Register 440 is the first one of phone 2, so the refusal hits the number itself and not the
  // commit.
  line.Config().SetFailingRegister(440, sim::Fault::kException);
  SetText(dialog->Control(D::IDC_PHONE2), QStringLiteral("12345678901"));
  Click(dialog->Control(D::IDC_WRITE_PHONE2));
  line.Config().SetFailingRegister(kQx310CommitRegister, sim::Fault::kNone);
  Click(dialog->Control(D::IDC_WRITE_PHONE2));
  EXPECT_EQ(Texts(), QStringList(2, QStringLiteral("写入手机号码2失败!")));
}

TEST_F(Qx310DialogTest, RefusalsBeforeAnyByteIsSent) {
  auto dialog = Open();
  // Ten digits, twelve digits, then three texts of exactly eleven characters. A check of the
  // length alone would let those three pass, and number parsers commonly accept a sign.
  for (const char* text : {"1234567890", "123456789012", "+2345678901", "-2345678901", "12345 78901"}) {
    prompt.Clear();
    SetText(dialog->Control(D::IDC_PHONE1), QString::fromUtf8(text));
    Click(dialog->Control(D::IDC_WRITE_PHONE1));
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("手机号码输入有误!")}) << text;
  }
  // The phone box still holds the last bad text, so the same refusal is now asked of the network
  // path.
  Click(dialog->Control(D::IDC_NETWORK));
  SetText(dialog->Control(D::IDC_NET_PORT), QString::number(responder.Port()));
  prompt.Clear();
  Click(dialog->Control(D::IDC_WRITE_PHONE1));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("手机号码输入有误!")});

  // Network ports: 65535 and an empty box.
  for (const char* port : {"65535", ""}) {
    prompt.Clear();
    SetText(dialog->Control(D::IDC_NET_PORT), QString::fromUtf8(port));
    Click(dialog->Control(D::IDC_READ_PHONE1));
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("网络端口输入有误!")}) << port;
  }

  // Neither box ticked: every phone button says so.
  qobject_cast<QCheckBox*>(dialog->Control(D::IDC_NETWORK))->setChecked(false);
  prompt.Clear();
  // The phone text and the port are still bad at this point, yet each button reports the
  // transport: that check comes before the others.
  for (int id : {D::IDC_READ_PHONE1, D::IDC_READ_PHONE2, D::IDC_READ_PHONE3, D::IDC_WRITE_PHONE1, D::IDC_WRITE_PHONE2,
                 D::IDC_WRITE_PHONE3}) {
    Click(dialog->Control(id));
  }
  EXPECT_EQ(Texts(), QStringList(6, QStringLiteral("通讯设置有误!")));

  // Operators may read but not write.
  Click(dialog->Control(D::IDC_SERIAL));
  Login(2);
  SetText(dialog->Control(D::IDC_PHONE1), QStringLiteral("12345678901"));
  Click(dialog->Control(D::IDC_WRITE_PHONE1));
  EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(kNoRightText)});
  // Covers the whole test: none of the refusals above let a request out on either transport.
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(Qx310DialogTest, SavingChecksBothTransportsAndTakesTheParsedAddress) {
  auto dialog = Open();
  Click(dialog->Control(D::IDC_NETWORK));
  // The padded part must be read as decimal 10. Taken as octal, 010 would become 8 and the address
  // saved below would be 192.168.8.7.
  SetText(dialog->Control(D::IDC_IP_ADDRESS), QStringLiteral("192.168.010.7"));
  SetText(dialog->Control(D::IDC_NET_PORT), QStringLiteral("1502"));
  // Each case spoils one field of an otherwise valid dialog and names the message expected for it.
  struct Case {
    int id;
    const char* text;
    const char* message;
  } const cases[] = {
      {D::IDC_SAMPLE_INTERVAL, "0", "采集间隔输入有误!"},
      {D::IDC_SAMPLE_INTERVAL, "65535", "采集间隔输入有误!"},
      {D::IDC_NET_PORT, "65535", "网络端口输入有误!"},
      {D::IDC_PORT, "COM", "通讯串口输入有误!"},  // the network is chosen, the COM port still counts
      {D::IDC_BAUD, "12", "通讯波特率输入有误!"},
      {D::IDC_IP_ADDRESS, "192.168.1", "IP地址输入有误!"},
      {D::IDC_IP_ADDRESS, "192.168.1.256", "IP地址输入有误!"},
  };
  for (const Case& c : cases) {
    // The good text is put back at the end of the round, so each case has just one bad field and
    // the message can be tied to it.
    const QString before = TextOf(dialog->Control(c.id));
    SetText(dialog->Control(c.id), QString::fromUtf8(c.text));
    prompt.Clear();
    dialog->OnOK();
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)}) << c.text;
    // A refused save must leave the dialog open, not merely show the message.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    SetText(dialog->Control(c.id), before);
  }
  // 65534 is the largest interval accepted; the cases above refused its neighbour 65535, and 0 at
  // the lower end.
  SetText(dialog->Control(D::IDC_SAMPLE_INTERVAL), QStringLiteral("65534"));
  dialog->OnOK();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << Texts().join('|').toStdString();
  // The record keeps the two boxes as separate flags, and the serial port is saved even while the
  // network is chosen.
  EXPECT_EQ(dialog->m_record.netMode, 1);
  EXPECT_EQ(dialog->m_record.serialMode, 0);
  EXPECT_EQ(dialog->m_record.netAddress, QStringLiteral("192.168.10.7"));
  EXPECT_EQ(dialog->m_record.netPort, 1502);
  EXPECT_EQ(dialog->m_record.sampleInterval, 65534);
  EXPECT_EQ(dialog->m_record.serialPort, 3);
  // Copies the accepted record back to the device, where the two flags become one communication
  // mode.
  PropertiesFromDialog(*recorder, *dialog);
  EXPECT_EQ(recorder->GetSettings().communicateMode, CDevice::kCommNetwork);
}

// ---------------------------------------------------------------------------------------------
// The readings import

class Qx310ImportTest : public Qx310DialogTest {
 protected:
  // Each call makes a new file, numbered by `count`. The QFile is closed when it goes out of
  // scope, so the bytes are on disk before the caller uses the path.
  QString File(const QByteArray& bytes) {
    const QString path = folder.path() + QStringLiteral("/readings%1.csv").arg(++count);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  static QByteArray Lines(int n) {
    QByteArray bytes = "时间,序号,温度1,湿度1,温度2,湿度2\r\n";
    const QDateTime start(QDate(2015, 3, 1), QTime(0, 0, 0));
    for (int i = 0; i < n; ++i) {
      bytes += start.addSecs(60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() +
               QByteArray(",1,") + QByteArray::number(20 + i % 10) + ",50," + QByteArray::number(30 + i % 10) + ",60\r\n";
    }
    return bytes;
  }
  // Opens "从文件导入", picks `path` and presses the import button, then runs `then` in the open
  // import dialog.
  void ImportThroughTheDialog(D& dialog, const QString& path, const std::function<void(I&)>& then) {
    // The answer must be waiting before the browse button is pressed, since the chooser takes it
    // at once.
    files.QueueAnswer(path);
    bool ran = false;
    // Registered before the click below, which runs the modal dialog and does not return until it
    // has closed.
    WhenModalOpens([&](QWidget* widget) {
      auto* import = qobject_cast<I*>(widget);
      if (!import) return;
      EXPECT_EQ(import->windowTitle(), QStringLiteral("导入历史数据"));
      Click(import->Control(I::IDC_BROWSE));
      EXPECT_EQ(TextOf(import->Control(I::IDC_PATH)), path);
      Click(import->Control(I::IDC_ACTION));
      // A failed ASSERT inside `then` returns only from that lambda, so the closing step after it
      // still runs.
      then(*import);
      if (import->isVisible()) import->done(QDialog::Rejected);  // a failed step must not hang the test
      ran = true;
    });
    Click(dialog.Control(D::IDC_IMPORT_FILE));
    // Without this a test would pass even if the import dialog had never opened.
    EXPECT_TRUE(ran);
  }
  static QString Status(I& import) { return TextOf(import.Control(I::IDC_STATUS)); }
  // Until the import has reached one of its ends and the dialog has taken it in.
  bool WaitEnded(D& dialog, I& import, int ms = 10000) {
    return WaitFor(
        [&] {
          const QString status = Status(import);
          // Success and error texts both start with the same word; the cancel text does not and is
          // compared whole. The progress text starts differently again, so it cannot end the wait.
          return (status.startsWith(QStringLiteral("导入")) || status == QStringLiteral("已取消导入")) &&
                 !dialog.ImportRunning();
        },
        ms);
  }

  ui::ScriptedFileDialog files;
  QTemporaryDir folder;
  int count = 0;
};

TEST_F(Qx310ImportTest, AFileImportsThroughTheImportDialogAndASecondPressDoesNothing) {
  auto dialog = Open();
  const QString path = File(Lines(3));
  ImportThroughTheDialog(*dialog, path, [&](I& import) {
    // A second press while the import runs is ignored.
    platform::PostMessage(dialog.get(), platform::WM_IMPORT_START, I::kImportHistoryCsv);
    ASSERT_TRUE(WaitEnded(*dialog, import));
    // Three lines with two channels each.
    EXPECT_EQ(Status(import), QStringLiteral("导入成功, 已保存 6 条数据"));
    EXPECT_EQ(TextOf(import.Control(I::IDC_PERCENT)), QStringLiteral("100%"));
    EXPECT_EQ(TextOf(import.Control(I::IDC_CANCEL)), QStringLiteral("关闭"));
    EXPECT_FALSE(import.Control(I::IDC_ACTION)->isEnabled());
    EXPECT_TRUE(import.isVisible());  // stays open so the result can be read
    Click(import.Control(I::IDC_CANCEL));
    EXPECT_TRUE(WaitFor([&] { return !import.isVisible(); }));
  });
  EXPECT_EQ(files.Requests().size(), 1u);
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  const auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 6);
  EXPECT_EQ(rows[0], (QStringList{"1", "2", "1", "2", "1", "2"}));
  // Entry 1 is channel 2 at the first time, so it must hold the second pair of columns, 30 and 60.
  EXPECT_DOUBLE_EQ(rows[2][1].toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(rows[3][1].toDouble(), 60.0);

  // A damaged file: the error end keeps browse and import open for another try.
  ImportThroughTheDialog(*dialog, File("时间,序号,温度1,湿度1,温度2,湿度2\n2015-03-01 xx,1,2,3,4,5\n"), [&](I& import) {
    ASSERT_TRUE(WaitEnded(*dialog, import));
    EXPECT_EQ(Status(import), QStringLiteral("导入出错,通道数不匹配或数据解析失败"));
    EXPECT_TRUE(import.Control(I::IDC_ACTION)->isEnabled());
    EXPECT_TRUE(import.Control(I::IDC_BROWSE)->isEnabled());
    import.reject();
  });
  // The failed import neither added rows nor removed the six from before.
  EXPECT_EQ(Rows()[0].size(), 6);

  // Operators may not import.
  Login(2);
  // A plain click, without the helper, since the refusal comes before any import dialog opens.
  Click(dialog->Control(D::IDC_IMPORT_FILE));
  EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(kNoRightText)});
}

TEST_F(Qx310ImportTest, TheQuestionAboutStoredRowsAndACancelMidFile) {
  auto dialog = Open();
  const QString small = File(Lines(2));
  ImportThroughTheDialog(*dialog, small, [&](I& import) { ASSERT_TRUE(WaitEnded(*dialog, import)); });
  ASSERT_EQ(Rows()[0].size(), 4);

  // Yes replaces the rows of the period.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("update history set temp_value = 99")));
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  ImportThroughTheDialog(*dialog, small, [&](I& import) {
    ASSERT_TRUE(WaitEnded(*dialog, import));
    EXPECT_EQ(Status(import), QStringLiteral("导入成功, 已保存 4 条数据"));
  });
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("该段时间已存在历史数据,是否删除现有历史数据")});
  EXPECT_EQ(prompt.Captions(), std::vector<QString>{QStringLiteral("导入历史数据")});
  // Still four rows, so the old ones were deleted and not joined by the new; 20 in place of 99
  // shows they came from the file.
  auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 4);
  EXPECT_DOUBLE_EQ(rows[2][0].toDouble(), 20.0);

  // Cancel to the question: nothing changes and the import dialog closes.
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  ImportThroughTheDialog(*dialog, small, [&](I& import) {
    EXPECT_TRUE(WaitFor([&] { return !import.isVisible(); }));
  });
  EXPECT_EQ(Rows()[0].size(), 4);

  // A cancel in the middle of a long file keeps what was stored and closes the import dialog.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("delete from history")));
  // Long enough for the cancel to land before the end; at two rows a line a complete import would
  // store 200000.
  const int lines = 100000;
  const QString big = File(Lines(lines));
  ImportThroughTheDialog(*dialog, big, [&](I& import) {
    // Waits for the first report of stored rows. A cancel before that could leave nothing in the
    // table, and the lower bound below would fail.
    ASSERT_TRUE(WaitFor([&] { return Status(import).startsWith(QStringLiteral("已保存")); }, 60000));
    Click(import.Control(I::IDC_CANCEL));
    ASSERT_TRUE(WaitEnded(*dialog, import, 60000));
    EXPECT_TRUE(WaitFor([&] { return !import.isVisible(); }));
    EXPECT_EQ(Status(import), QStringLiteral("已取消导入"));
  });
  const qsizetype stored = Rows()[0].size();
  // Strictly between nothing and everything: the stored part was kept and the rest was never
  // written.
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, 2 * lines);
}

// ---------------------------------------------------------------------------------------------
// The history download

class Qx310DownloadTest : public Qx310DialogTest {
 protected:
  explicit Qx310DownloadTest(dbtest::Engine engine = dbtest::Engine::Sqlite) : Qx310DialogTest(engine) {}
  void SetUp() override {
    Qx310DialogTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked
    // about here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QDir(served.path()).mkpath(QStringLiteral("HardDisk")));
    ASSERT_TRUE(ftp.ready());
    // The test server has its own port, so the download is told through the profile where to
    // connect.
    ASSERT_TRUE(platform::Profile::App().WriteInt(QStringLiteral("Settings"), QStringLiteral("RecorderFtpPort"), ftp.port()));
    DQx310DownloadSettings settings;
    // No pauses between attempts and polls, and short limits, so that the failing downloads end
    // quickly too.
    settings.timing.tryPauseMs = 0;
    settings.timing.pollPauseMs = 0;
    settings.timing.receiveTimeoutMs = 500;
    settings.timing.ftpConnectTimeoutMs = 3000;
    settings.timing.ftpStallMs = 3000;
    settings.tempFolder = temp.path();
    SetQx310DownloadSettings(settings);
    // Three readings for two channels make six rows. The values differ from line to line, so a
    // mixed-up column or order would show.
    recorderSim.SetFileContent(
        "时间,序号,温度1,湿度1,温度2,湿度2\r\n"
        "2015-03-01 00:00:00,1,20.5,50,21.5,51\r\n"
        "2015-03-01 00:01:00,2,20.6,52,21.6,53\r\n"
        "2015-03-01 00:02:00,3,20.7,54,21.7,55\r\n");
    // Replaces the serial setting made by the base SetUp, so dialogs opened from now on start with
    // the network chosen.
    Configure(true, recorderSim.Port());
  }
  // The download settings are global as well and go back to their defaults before the base class
  // cleans up.
  void TearDown() override {
    SetQx310DownloadSettings(DQx310DownloadSettings{});
    Qx310DialogTest::TearDown();
  }
  static void SetPeriod(D& dialog, QDateTime start, QDateTime end) {
    qobject_cast<QDateEdit*>(dialog.Control(D::IDC_START_DATE))->setDate(start.date());
    qobject_cast<QTimeEdit*>(dialog.Control(D::IDC_START_TIME))->setTime(start.time());
    qobject_cast<QDateEdit*>(dialog.Control(D::IDC_END_DATE))->setDate(end.date());
    qobject_cast<QTimeEdit*>(dialog.Control(D::IDC_END_TIME))->setTime(end.time());
  }
  static void SetMarch(D& dialog) {
    SetPeriod(dialog, QDateTime(QDate(2015, 3, 1), QTime(0, 0)), QDateTime(QDate(2015, 3, 2), QTime(0, 0)));
  }
  // "网络读取", then waits until the download has ended.
  bool Download(D& dialog) {
    Click(dialog.Control(D::IDC_NETWORK_READ));
    return WaitFor([&] { return !dialog.DownloadRunning(); }, 20000);
  }
  static QString Status(D& dialog) { return TextOf(dialog.Control(D::IDC_STATUS)); }

  // `served` is declared first because both the simulator and the FTP server are built from its
  // path.
  QTemporaryDir served, temp;
  sim::RecorderExport recorderSim{served.path().toStdString()};
  testsupport::FtpServer ftp{served.path()};
};

TEST_F(Qx310DownloadTest, ExportsFetchesAndImportsThePeriod) {
  auto dialog = Open();
  SetMarch(*dialog);
  ASSERT_TRUE(Download(*dialog));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(Status(*dialog), QStringLiteral("导入成功, 已保存 6 条数据"));
  EXPECT_EQ(recorderSim.RequestText(), "MCGSSTR:2015-03-01 00:00:00,2015-03-02 00:00:00,data.csv");
  EXPECT_TRUE(recorderSim.RequestFrameValid());
  // State 0 is the only one in which the simulator takes a new export, so the download has to
  // leave it there.
  EXPECT_EQ(recorderSim.State(), 0);
  EXPECT_TRUE(QDir(temp.path()).isEmpty());  // the fetched copy is gone
  // A download imports through the same import dialog but keeps it hidden.
  EXPECT_FALSE(dialog->ImportDialog()->isVisible());
  EXPECT_FALSE(dialog->ImportRunning());
  EXPECT_TRUE(dialog->Control(D::IDC_NETWORK_READ)->isEnabled());
  EXPECT_TRUE(DialogButton(*dialog, QDialogButtonBox::AcceptRole)->isEnabled());
  const auto rows = Rows();
  ASSERT_EQ(rows[0].size(), 6);
  EXPECT_EQ(rows[0], (QStringList{"1", "2", "1", "2", "1", "2"}));
  // Entry 1 is channel 2 at 00:00, entry 5 is channel 2 at 00:02, the last line of the file.
  EXPECT_DOUBLE_EQ(rows[2][1].toDouble(), 21.5);
  EXPECT_DOUBLE_EQ(rows[3][5].toDouble(), 55.0);
}

TEST_F(Qx310DownloadTest, RefusalsAndFailures) {
  auto dialog = Open();
  SetMarch(*dialog);
  // Operators may not download; the network must be chosen; the period must run forward.
  Login(2);
  Click(dialog->Control(D::IDC_NETWORK_READ));
  EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(kNoRightText)});
  Login(1);
  Click(dialog->Control(D::IDC_SERIAL));
  Click(dialog->Control(D::IDC_NETWORK_READ));
  Click(dialog->Control(D::IDC_NETWORK));
  // Start and end are equal here: the start has to be strictly earlier, so an empty period is
  // refused too.
  SetPeriod(*dialog, QDateTime(QDate(2015, 3, 2), QTime(0, 0)), QDateTime(QDate(2015, 3, 2), QTime(0, 0)));
  Click(dialog->Control(D::IDC_NETWORK_READ));
  SetMarch(*dialog);
  SetText(dialog->Control(D::IDC_NET_PORT), QStringLiteral("65535"));
  Click(dialog->Control(D::IDC_NETWORK_READ));
  // One message for each of the three presses, in order; the frame check after it shows that the
  // recorder was not contacted.
  EXPECT_EQ(Texts(), (QStringList{QStringLiteral("请选择网口通讯!"), QStringLiteral("起始时间应小于结束时间！"),
                                  QStringLiteral("网络端口输入有误!")}));
  EXPECT_TRUE(recorderSim.Frames().empty());
  EXPECT_FALSE(dialog->DownloadRunning());

  // A recorder that is busy: nothing is written to it; the error is shown, the status stops.
  SetText(dialog->Control(D::IDC_NET_PORT), QString::number(recorderSim.Port()));
  recorderSim.SetState(1);
  prompt.Clear();
  ASSERT_TRUE(Download(*dialog));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("导出错误, 设备不在准备状态")});
  EXPECT_EQ(prompt.Captions(), std::vector<QString>{QStringLiteral("读历史数据")});
  EXPECT_EQ(Status(*dialog), QStringLiteral("已停止......"));
  EXPECT_TRUE(recorderSim.RequestText().empty());

  // No file on the recorder.
  recorderSim.SetState(0);
  // Empty content makes the simulator finish without a usable file, so the export works and the
  // fetch is what fails.
  recorderSim.SetFileContent("");
  prompt.Clear();
  ASSERT_TRUE(Download(*dialog));
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("导出错误, 读取文件失败")});
  EXPECT_TRUE(QDir(temp.path()).isEmpty());
  EXPECT_EQ(Rows()[0].size(), 0);

  // Nobody listening: the status tells, no box.
  SetText(dialog->Control(D::IDC_NET_PORT), QString::number(testsupport::FreeLoopbackPort()));
  prompt.Clear();
  ASSERT_TRUE(Download(*dialog));
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
  EXPECT_EQ(Status(*dialog), QStringLiteral("连接到127.0.0.1失败......"));
  EXPECT_TRUE(dialog->Control(D::IDC_NETWORK_READ)->isEnabled());
}

TEST_F(Qx310DownloadTest, CancelStopsTheWaitAndTheCloseBoxIsRefusedMeanwhile) {
  recorderSim.SetReadsUntilFinished(0);  // the export never finishes
  // This replaces the settings from SetUp as a whole, so the temporary folder has to be given
  // again. The 100 ms pause gives the cancel a real wait to interrupt.
  DQx310DownloadSettings settings;
  settings.timing.tryPauseMs = 0;
  settings.timing.pollPauseMs = 100;
  settings.tempFolder = temp.path();
  SetQx310DownloadSettings(settings);
  auto dialog = Open();
  // Shown because the checks on closing and visibility below mean nothing for a hidden dialog.
  dialog->show();
  SetMarch(*dialog);
  Click(dialog->Control(D::IDC_NETWORK_READ));
  // Acts only once the dialog is polling for the export, so the close and the cancel meet a
  // download in mid-wait.
  ASSERT_TRUE(WaitFor([&] { return Status(*dialog).startsWith(QStringLiteral("正在查询历史数据")); }));
  EXPECT_FALSE(dialog->Control(D::IDC_NETWORK_READ)->isEnabled());
  EXPECT_FALSE(DialogButton(*dialog, QDialogButtonBox::AcceptRole)->isEnabled());
  QPushButton* cancel = DialogButton(*dialog, QDialogButtonBox::RejectRole);
  EXPECT_TRUE(cancel->isEnabled());

  // QWidget::close returns false when the close event is refused.
  EXPECT_FALSE(dialog->close());
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("退出失败, 正在读取历史数据")});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->DownloadRunning());

  const auto before = std::chrono::steady_clock::now();
  Click(cancel);
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(dialog->DownloadRunning());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // The one text is the refused close from above; the cancel added none.
  EXPECT_EQ(Texts().size(), 1);  // a stop is no error
}

// From the device tree's properties operation to the rows in `history`.
class Qx310EndToEnd : public Qx310DownloadTest {
 protected:
  explicit Qx310EndToEnd(dbtest::Engine engine = dbtest::Engine::Sqlite) : Qx310DownloadTest(engine) {}
  // Shared by both database engines. The dialog is opened by the device itself, through the
  // installed hook, and not built by the test as elsewhere.
  void Run() {
    InstallDevicePropertyDialogs();
    ASSERT_TRUE(Areas()->UpdateDevice(recorder.get(), QStringLiteral("North"), recorder->GetName()));
    bool ran = false;
    // Registered before ShowProperties, which returns only after the dialog has closed; other
    // modal windows are passed over.
    WhenModalOpens([&](QWidget* widget) {
      auto* dialog = dynamic_cast<D*>(widget);
      if (!dialog) return;
      SetMarch(*dialog);
      EXPECT_TRUE(Download(*dialog));
      EXPECT_EQ(Status(*dialog), QStringLiteral("导入成功, 已保存 6 条数据"));
      // Leaving with cancel drops the edited properties only; the downloaded rows are already
      // stored and are checked below.
      dialog->reject();
      ran = true;
    });
    recorder->ShowProperties();
    // The hook is static and would outlive this test.
    CDevice::SetPropertiesDialogHook(nullptr);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Texts().isEmpty()) << Texts().join('|').toStdString();
    std::vector<QStringList> rows;
    ASSERT_TRUE(env.db()->QueryRows(QStringLiteral("select channel_id, count(*), min(temp_value), max(humi_value) "
                                                   "from history where device_id = ? group by channel_id order by channel_id"),
                                    rows, 4, {recorder->GetDeviceId()}));
    // Columns first again: channels 1 and 2, three readings each, the lowest temperature of
    // channel 1 and the highest humidity of channel 2.
    ASSERT_EQ(rows[0], (QStringList{"1", "2"}));
    EXPECT_EQ(rows[1], (QStringList{"3", "3"}));
    // Compared with a tolerance, because the two engines need not return a stored float in the
    // same form.
    EXPECT_NEAR(rows[2][0].toDouble(), 20.5, 1e-4);
    EXPECT_NEAR(rows[3][1].toDouble(), 55.0, 1e-4);
    EXPECT_EQ(recorderSim.State(), 0);
  }
};

TEST_F(Qx310EndToEnd, FromTheDevicePropertiesToStoredRowsOnSqlite) { Run(); }

class Qx310EndToEndMariaDb : public Qx310EndToEnd {
 protected:
  Qx310EndToEndMariaDb() : Qx310EndToEnd(dbtest::Engine::MySql) {}
  void SetUp() override {
    // Comes before the base SetUp, which already needs the database server.
    ORV_REQUIRE_MYSQL();
    Qx310EndToEnd::SetUp();
  }
};

TEST_F(Qx310EndToEndMariaDb, FromTheDevicePropertiesToStoredRows) { Run(); }

}  // namespace
