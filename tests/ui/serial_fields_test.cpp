// The shared serial-port fields: the port and baud check as one table, the port list over
// pseudo-terminals (free and held), and the texts read back from the combos.

#include "platform/prompt.h"
#include "platform/serial/serial.h"
#include "tests/sim/pty_device.h"
#include "ui/serial_fields.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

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

// A port that never answers: only its presence matters here.
class SilentPort : public sim::PtyDevice {
 public:
  SilentPort() { Start(); }
  ~SilentPort() override { Stop(); }
  sim::Bytes Answer(const sim::Bytes&) override { return {}; }
};

TEST(SerialFields, PortListHoldsFreeAndBusyPortsInOrder) {
  SilentPort free, busy;
  sim::ResolvePorts({{12, busy.Path()}, {4, free.Path()}});
  CSerial holder;
  ASSERT_EQ(holder.Open(12, false), 0);
  ASSERT_EQ(CSerial::CheckPort(12), CSerial::kPortInUse);

  QComboBox combo;
  FillComPortList(&combo);
  QStringList texts;
  for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
  EXPECT_EQ(texts, (QStringList{QStringLiteral("COM4"), QStringLiteral("COM12")}));
  holder.Close();
  sim::ResetResolver();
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
