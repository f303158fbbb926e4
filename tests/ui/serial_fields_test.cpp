// The shared serial-port fields: the port and baud check as one table, the port list over
// pseudo-terminals (free and held; devices found in a device folder and numbered in a profile),
// and the texts read back from the combos.

#include "platform/profile.h"
#include "platform/prompt.h"
#include "platform/serial/com_ports.h"
#include "platform/serial_port_book.h"
#include "platform/serial/serial.h"
#include "tests/sim/pty_device.h"
#include "ui/serial_fields.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

const QString kBadPort = QStringLiteral("通讯串口输入有误!");
const QString kBadBaud = QStringLiteral("通讯波特率输入有误!");

struct SerialCase {
  const char* port;
  const char* baud;
  QString expected;  // empty: accepted
  int portNumber;    // GetComPortNumber of an accepted port text
};

TEST(SerialFields, ChecksThePortFirstThenTheBaudRate) {
  const SerialCase cases[] = {
      {"com3", "9600", QString(), 3},
      {"COM255", "128000", QString(), 255},
      {"COM1", "75", QString(), 1},
      {"COM0", "9600", kBadPort, 0},
      {"COM256", "9600", kBadPort, 0},
      {"COM", "9600", kBadPort, 0},
      {"COMx", "9600", kBadPort, 0},
      {"TTY3", "9600", kBadPort, 0},
      {"COM-1", "9600", kBadPort, 0},
      {"COM3", "9601", kBadBaud, 0},
      {"COM3", "7201", kBadBaud, 0},
      {"COM3", "", kBadBaud, 0},
      {"COM3", "96OO", kBadBaud, 0},
      {"COM0", "9601", kBadPort, 0},  // both wrong: the port is reported
      {"COM12 (ttyUSB0)", "9600", QString(), 12},  // a list item
      {"COM10 (usb-FTDI_FT232R_A1-if00-port0)", "9600", QString(), 10},
      {"COM12 (ttyUSB0", "9600", kBadPort, 0},
      {"COM12 x", "9600", kBadPort, 0},
      {"COM (ttyUSB0)", "9600", kBadPort, 0},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.baud);
    const QString port = QString::fromUtf8(c.port), baud = QString::fromUtf8(c.baud);
    EXPECT_EQ(CheckSerialSettings(QString(), port, baud), c.expected);

    // The same through the dialog form, which shows the box with its caption.
    platform::RecordingPrompt prompt;
    QDialog owner;
    QComboBox portCombo(&owner), baudCombo(&owner);
    portCombo.setEditable(true);
    baudCombo.setEditable(true);
    portCombo.setEditText(port);
    baudCombo.setEditText(baud);
    EXPECT_EQ(ValidateSerialSettings(QString(), &owner, &portCombo, &baudCombo), c.expected.isEmpty() ? 1 : 0);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(prompt.Texts().empty());
      EXPECT_EQ(GetComPortNumber(&portCombo), c.portNumber);
      EXPECT_EQ(GetWindowTextInt(&baudCombo), TextToInt(baud));
    } else {
      ASSERT_EQ(prompt.Texts().size(), 1u);
      EXPECT_EQ(prompt.Texts()[0], c.expected);
      EXPECT_EQ(prompt.Captions()[0], QStringLiteral("参数设置"));
    }
  }
}

TEST(SerialFields, ThePrefixLeadsTheMessage) {
  EXPECT_EQ(CheckSerialSettings(QStringLiteral("报警器"), QStringLiteral("COM0"), QStringLiteral("9600")),
            QStringLiteral("报警器通讯串口输入有误!"));
  EXPECT_EQ(CheckSerialSettings(QStringLiteral("报警器"), QStringLiteral("COM2"), QStringLiteral("1")),
            QStringLiteral("报警器通讯波特率输入有误!"));
}

TEST(SerialFields, BaudComboOffersTheSeventeenRatesInOrder) {
  QComboBox combo;
  FillBaudRateCombo(&combo);
  QStringList texts;
  for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
  EXPECT_EQ(texts.join(u' '), QStringLiteral("75 110 134 150 300 600 1200 2400 4800 7200 9600 14400 19200 38400 "
                                             "57600 115200 128000"));
}

// What a port list shows of a device's name: of a by-id name the maker, model and serial number,
// within kPortNameShownChars, shortened in the middle so that both ends stay.
TEST(SerialFields, PortListsShowWhatTellsAdaptersApartShortenedInTheMiddle) {
  const std::pair<const char*, const char*> cases[] = {
      // Three adapters of one maker and model: their serial numbers stay.
      {"usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "FTDI_FT…_UART_A10K3XYZ"},
      {"usb-FTDI_FT232R_USB_UART_A10K3XZ1-if00-port0", "FTDI_FT…_UART_A10K3XZ1"},
      {"usb-FTDI_FT232R_USB_UART_B20M9Q0P-if00-port0", "FTDI_FT…_UART_B20M9Q0P"},
      // Short enough: whole, without the bus and the one-port adapter's numbers.
      {"usb-FTDI_FT232R_A1", "FTDI_FT232R_A1"},
      {"usb-1a86_USB_Serial-if00-port0", "1a86_USB_Serial"},
      {"usb-Silabs_CP2102_0001-if00-port0", "Silabs_CP2102_0001"},
      {"pci-MOXA_CP118U_A1-if00", "MOXA_CP118U_A1"},
      // A multi-port adapter: the interface or port that tells its ports apart stays.
      {"usb-FTDI_Quad_RS232-HS-if01-port0", "FTDI_Qu…_RS232-HS-if01"},
      {"usb-FTDI_Quad_RS232-HS-if02-port0", "FTDI_Qu…_RS232-HS-if02"},
      {"usb-MCS_7840_Q1-if00-port3", "MCS_7840_Q1-if00-port3"},
      // A long serial number keeps its end.
      {"usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_a8d6e4c0f1e2eb11b5a8e1f1b7b4c2e9-if00-port0",
       "Silicon…a8e1f1b7b4c2e9"},
      // Names that are no by-id name stay as they are, a long path shortened in the middle too.
      {"ttyUSB0", "ttyUSB0"},
      {"ttyS12", "ttyS12"},
      {"/dev/pts/3", "/dev/pts/3"},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "/dev/se…-0:2:1.0-port0"},
      {"usb-", "usb-"},
      {"usb--if00-port0", "-if00"},
  };
  QStringList shown;
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const QString text = ShownDeviceName(QString::fromUtf8(name));
    EXPECT_EQ(text, QString::fromUtf8(expected));
    EXPECT_LE(text.size(), kPortNameShownChars);
    // The item still reads as its port.
    EXPECT_EQ(ParseComPortText(QStringLiteral("COM12 (%1)").arg(text)), 12);
    shown << text;
  }
  // No two of the names above look alike.
  EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size());
}

// A port that never answers: only its presence matters here.
class SilentPort : public sim::PtyDevice {
 public:
  SilentPort() { Start(); }
  ~SilentPort() override { Stop(); }
  sim::Bytes Answer(const sim::Bytes&) override { return {}; }
};

QStringList Items(const QComboBox& combo) {
  QStringList texts;
  for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
  return texts;
}

TEST(SerialFields, PortListHoldsFreeAndBusyPortsInOrder) {
  SilentPort free, busy;
  sim::ResolvePorts({{12, busy.Path()}, {4, free.Path()}});
  CSerial holder;
  ASSERT_EQ(holder.Open(12, false), 0);
  ASSERT_EQ(CSerial::CheckPort(12), CSerial::kPortInUse);

  QComboBox combo;
  FillComPortList(&combo);
  const auto item = [](int port, const SilentPort& device) {
    return QStringLiteral("COM%1 (%2)").arg(port).arg(QString::fromStdString(platform::DeviceDisplayName(device.Path())));
  };
  EXPECT_EQ(Items(combo), (QStringList{item(4, free), item(12, busy)}));
  // Without the held port when only free ones are asked for.
  QComboBox freeOnly;
  FillComPortList(&freeOnly, true);
  EXPECT_EQ(Items(freeOnly), QStringList{item(4, free)});
  holder.Close();
  sim::ResetResolver();
}

// The port lists are made from the serial devices present when they open, in a device folder of
// the test ($ORVALIS_DEV_DIR) with by-id links and tty names leading to pseudo-terminals, and the
// numbers kept in a profile of the test as the program keeps them.
class ComPortListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("dev/serial/by-id")));
    qputenv(platform::kDeviceFolderVariable, Dev().toUtf8());
    // Numbers 1-9 belong to adapters that are not plugged in now; COM5 is a device named by hand.
    std::ofstream ini(ProfilePath().toStdString());
    ini << "[SerialPorts]\n";
    for (int n = 1; n <= 9; ++n) ini << "COM" << n << "=/nonexistent/adapter" << n << "\n";
    ini.close();
    Start();
    ASSERT_TRUE(profile->WriteString(QStringLiteral("SerialPorts"), QStringLiteral("COM5"), Q(handNamed.Path())));
  }
  void TearDown() override {
    Stop();
    qunsetenv(platform::kDeviceFolderVariable);
  }
  // A start and an end of the program: its profile and its numbering.
  void Start() {
    profile = std::make_unique<platform::Profile>(ProfilePath());
    ports = std::make_unique<platform::ProfileSerialPorts>([this]() -> platform::Profile& { return *profile; });
    ports->Install();
  }
  void Stop() {
    platform::ProfileSerialPorts::Uninstall();
    ports.reset();
    profile.reset();
  }
  QString Dev() const { return folder.filePath(QStringLiteral("dev")); }
  QString ProfilePath() const { return folder.filePath(QStringLiteral("OrvalisServer.ini")); }
  static QString Q(const std::string& text) { return QString::fromStdString(text); }
  // Makes (or moves) the link `name` of the device folder to the device.
  void Link(const QString& name, const SilentPort& device) {
    const QString path = Dev() + u'/' + name;
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(Q(device.Path()), path)) << path.toStdString();
  }
  // The list as a port combo shows it when its dialog opens.
  QStringList Open() {
    QComboBox combo;
    FillComPortList(&combo);
    return Items(combo);
  }
  static QString Item(int port, const QString& name) { return QStringLiteral("COM%1 (%2)").arg(port).arg(name); }
  // The items of ports `from` to `to` whose adapters are not plugged in (their lines stay).
  static QStringList Absent(int from, int to) {
    QStringList items;
    for (int port = from; port <= to; ++port) items << Item(port, QStringLiteral("未连接"));
    return items;
  }
  QString Line(int port) { return profile->GetString(QStringLiteral("SerialPorts"), QStringLiteral("COM%1").arg(port)); }

  QTemporaryDir folder;
  SilentPort handNamed, adapterA, adapterB, acm, replugged;
  std::unique_ptr<platform::Profile> profile;
  std::unique_ptr<platform::ProfileSerialPorts> ports;
};

TEST_F(ComPortListTest, DevicesGetTheNextFreeNumberAndKeepItAcrossRestartsAndReplugging) {
  const QString hand = Q(handNamed.Path());  // no by-id name: its own path
  // An adapter with a by-id name (also reached as ttyUSB0), a modem on ttyACM0, and names that
  // are no serial device now.
  Link(QStringLiteral("serial/by-id/usb-FTDI_FT232R_A1"), adapterA);
  Link(QStringLiteral("ttyUSB0"), adapterA);
  Link(QStringLiteral("ttyACM0"), acm);
  ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/tty"), Dev() + QStringLiteral("/ttyUSB1")));
  { QFile plain(Dev() + QStringLiteral("/ttyS0")); ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); }
  const QStringList first = Absent(1, 4) + QStringList{Item(5, hand)} + Absent(6, 9) +
                            QStringList{Item(10, QStringLiteral("FTDI_FT232R_A1")), Item(11, QStringLiteral("ttyACM0"))};
  EXPECT_EQ(Open(), first);
  EXPECT_EQ(Line(10), Dev() + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_A1"));
  EXPECT_EQ(Line(11), Dev() + QStringLiteral("/ttyACM0"));
  EXPECT_EQ(Open(), first);  // nothing new: the same numbers
  // The number opens the device.
  {
    CSerial port;
    EXPECT_EQ(port.Open(10, false), 0);
  }

  // An adapter plugged in while the program runs is offered at the next opening.
  Link(QStringLiteral("serial/by-id/usb-Prolific_PL2303_B2"), adapterB);
  const QStringList second = first + QStringList{Item(12, QStringLiteral("Prolific_PL2303_B2"))};
  EXPECT_EQ(Open(), second);

  // A restart keeps every number; adapter A comes back on another tty after replugging and keeps
  // COM10 by its by-id name; while B is unplugged its number is not given to a new device.
  Stop();
  Start();
  EXPECT_EQ(Open(), second);
  Link(QStringLiteral("serial/by-id/usb-FTDI_FT232R_A1"), replugged);
  QFile::remove(Dev() + QStringLiteral("/ttyUSB0"));
  Link(QStringLiteral("ttyUSB3"), replugged);
  QFile::remove(Dev() + QStringLiteral("/serial/by-id/usb-Prolific_PL2303_B2"));
  Link(QStringLiteral("serial/by-id/usb-Silabs_CP2102_C3"), adapterB);
  const QStringList afterReplug = Absent(1, 4) + QStringList{Item(5, hand)} + Absent(6, 9) +
                                QStringList{Item(10, QStringLiteral("FTDI_FT232R_A1")), Item(11, QStringLiteral("ttyACM0")),
                                            Item(12, QStringLiteral("未连接")), Item(13, QStringLiteral("Silabs_CP2102_C3"))};
  EXPECT_EQ(Open(), afterReplug);
  EXPECT_EQ(Line(12), Dev() + QStringLiteral("/serial/by-id/usb-Prolific_PL2303_B2"));
}

// The profile's own lines win, also lines written by hand while the program runs: they are read
// at the next opening, and a device they name gets no second number.
TEST_F(ComPortListTest, LinesWrittenByHandWhileRunningWinAtTheNextOpening) {
  Link(QStringLiteral("ttyUSB0"), adapterA);
  const QString hand = Q(handNamed.Path());
  const QStringList before = Absent(1, 4) + QStringList{Item(5, hand)} + Absent(6, 9) + QStringList{Item(10, QStringLiteral("ttyUSB0"))};
  EXPECT_EQ(Open(), before);
  // By hand, in the file: ttyUSB0 is COM3 now (its line 10 goes), and the ACM modem is COM20.
  Link(QStringLiteral("ttyACM0"), acm);
  {
    QFile file(ProfilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(QStringLiteral("COM3=/nonexistent/adapter3"), QStringLiteral("COM3=") + Dev() + QStringLiteral("/ttyUSB0"));
    text.remove(QRegularExpression(QStringLiteral("COM10=[^\\n]*\\n")));
    text.replace(QStringLiteral("[SerialPorts]\n"), QStringLiteral("[SerialPorts]\nCOM20=") + Dev() + QStringLiteral("/ttyACM0\n"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
  const QStringList after = Absent(1, 2) + QStringList{Item(3, QStringLiteral("ttyUSB0"))} + Absent(4, 4) +
                        QStringList{Item(5, hand)} + Absent(6, 9) + QStringList{Item(20, QStringLiteral("ttyACM0"))};
  EXPECT_EQ(Open(), after);
  EXPECT_TRUE(Line(10).isEmpty());
}

// A port field shows its port as its list does: a present adapter by its by-id name, an adapter
// unplugged (its by-id link left dangling) as "未连接" in every list and in the field, a device
// named by hand by its own path, a port the list lacks with its item put in order; and the text
// still reads as the port's number.
TEST_F(ComPortListTest, ClosedFieldsShowTheirListTextAndAbsentPortsSaySo) {
  Link(QStringLiteral("serial/by-id/usb-FTDI_FT232R_A1"), adapterA);
  Link(QStringLiteral("serial/by-id/usb-Prolific_PL2303_B2"), adapterB);
  const QStringList plugged{Item(10, QStringLiteral("FTDI_FT232R_A1")), Item(11, QStringLiteral("Prolific_PL2303_B2"))};
  ASSERT_EQ(Open().mid(9), plugged);
  // B is unplugged: its link dangles.
  const QString linkB = Dev() + QStringLiteral("/serial/by-id/usb-Prolific_PL2303_B2");
  QFile::remove(linkB);
  ASSERT_TRUE(QFile::link(Dev() + QStringLiteral("/ttyUSB7"), linkB));
  const QString absentB = Item(11, QStringLiteral("未连接"));
  const QStringList afterUnplug{Item(10, QStringLiteral("FTDI_FT232R_A1")), absentB};
  EXPECT_EQ(Open().mid(9), afterUnplug);

  CSerial holder;  // another opener holds A: a list of free ports leaves it out
  ASSERT_EQ(holder.Open(10, false), 0);
  struct Case {
    int port;
    bool freeOnly;
    QString shown;
  };
  const Case cases[] = {
      {10, false, Item(10, QStringLiteral("FTDI_FT232R_A1"))},
      {10, true, Item(10, QStringLiteral("FTDI_FT232R_A1"))},  // held, not in the list: put in
      {11, false, absentB},
      {11, true, absentB},
      {5, false, Item(5, Q(handNamed.Path()))},
      {3, false, Item(3, QStringLiteral("未连接"))},
      {30, false, Item(30, QStringLiteral("未连接"))},  // no line, its default device is absent
      {0, false, QStringLiteral("COM0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    SCOPED_TRACE(c.freeOnly);
    QComboBox field;
    field.setEditable(true);
    FillComPortList(&field, c.freeOnly);
    const QStringList listed = Items(field);
    SetComPortField(&field, c.port);
    EXPECT_EQ(field.currentText(), c.shown);
    EXPECT_EQ(GetComPortNumber(&field), c.port);
    if (c.port == 0) continue;
    EXPECT_EQ(ParseComPortText(field.currentText()), c.port);
    EXPECT_EQ(field.itemText(field.currentIndex()), c.shown);  // the same text when the list opens
    EXPECT_EQ(ComPortItemNumber(&field, field.currentIndex()), c.port);
    const QStringList now = Items(field);
    EXPECT_EQ(now.size(), listed.size() + (listed.contains(c.shown) ? 0 : 1));
    for (int i = 1; i < field.count(); ++i) EXPECT_LT(ComPortItemNumber(&field, i - 1), ComPortItemNumber(&field, i));
  }
  holder.Close();
}

// Three adapters of one maker and model in one list: told apart by their serial numbers, each
// item's tool tip (and the closed field's, for the chosen one) the whole path of its device.
TEST_F(ComPortListTest, AdaptersOfOneMakerAreToldApartAndTheirToolTipsHoldTheWholeName) {
  const QString names[] = {QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"),
                           QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K3XZ1-if00-port0"),
                           QStringLiteral("usb-FTDI_FT232R_USB_UART_B20M9Q0P-if00-port0")};
  Link(QStringLiteral("serial/by-id/") + names[0], adapterA);
  Link(QStringLiteral("serial/by-id/") + names[1], adapterB);
  Link(QStringLiteral("serial/by-id/") + names[2], acm);
  QComboBox field;
  field.setEditable(true);
  FillComPortList(&field);
  const QString shown[] = {QStringLiteral("FTDI_FT…_UART_A10K3XYZ"), QStringLiteral("FTDI_FT…_UART_A10K3XZ1"),
                           QStringLiteral("FTDI_FT…_UART_B20M9Q0P")};
  ASSERT_EQ(Items(field).mid(9), (QStringList{Item(10, shown[0]), Item(11, shown[1]), Item(12, shown[2])}));
  for (int i = 0; i < 3; ++i) {
    const int index = 9 + i;
    const QString whole = QStringLiteral("COM%1: %2/serial/by-id/%3").arg(10 + i).arg(Dev(), names[i]);
    EXPECT_EQ(field.itemData(index, Qt::ToolTipRole).toString(), whole);
    EXPECT_EQ(ComPortItemToolTip(10 + i), whole);
    field.setCurrentIndex(index);
    EXPECT_EQ(field.toolTip(), whole);
    EXPECT_EQ(GetComPortNumber(&field), 10 + i);
  }
  // A field set to its port shows that port's whole name as well, also a port put in by hand.
  SetComPortField(&field, 10);
  EXPECT_TRUE(field.toolTip().endsWith(u'/' + names[0]));
  SetComPortField(&field, 30);
  EXPECT_EQ(field.currentText(), Item(30, QStringLiteral("未连接")));
  EXPECT_EQ(field.toolTip(), QStringLiteral("COM30: /dev/ttyS29"));
}

TEST(SerialFields, WindowTextsReadAsIntegersTheWayAtoiDoes) {
  QLineEdit edit;
  const std::pair<const char*, int> cases[] = {{"42", 42}, {" 7s", 7}, {"-3", -3}, {"x", 0}, {"", 0}};
  for (const auto& [text, value] : cases) {
    edit.setText(QString::fromUtf8(text));
    EXPECT_EQ(GetWindowTextInt(&edit), value) << text;
  }
  edit.setText(QStringLiteral("COM17"));
  EXPECT_EQ(GetComPortNumber(&edit), 17);
}

}  // namespace
