/*
 * Converts between port numbers and the texts combos show, checks typed port and baud texts, and
 * keeps port combos filled, wide enough and tool-tipped. Listing and selection both build items
 * through AddPortItem, which stores the number as item data, so selection searches by number and
 * never parses item text. Checks and readers go the other way: GetWindowText fetches what the
 * field shows, and ParseComPortText or TextToInt turns it into a number. A combo is normally
 * filled first and then given its port, because SetComPortField inserts a port the list lacks.
 */
#include "ui/serial_fields.h"

#include "core/korb/helpers.h"
#include "platform/prompt.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_ports.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

int TextToInt(const QString& text) {
  int i = 0;
  const int n = static_cast<int>(text.size());
  while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Capping at every digit keeps the next multiplication by ten within 64 bits however long the
    // text is. "99999999999" stops at 2147483648, which the final clamp turns into 2147483647, or
    // into -2147483648 after a minus sign.
    if (value > 0x80000000LL) value = 0x80000000LL;  // saturate; the fields check ranges anyway
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int ParseComPortText(const QString& text) {
  QString upper = text.toUpper();
  // A list item: the device's name in brackets after the number.
  const qsizetype named = upper.indexOf(QStringLiteral(" ("));
  // The cut is at the first " (", so a device name that itself contains brackets still leaves just
  // "COM3".
  if (named > 0 && upper.endsWith(u')')) upper.truncate(named);
  if (!upper.startsWith(QStringLiteral("COM"))) return 0;
  const QString rest = upper.mid(3);
  if (!IsNumber(rest)) return 0;
  const int port = TextToInt(rest);
  return port >= platform::kFirstSerialPort && port <= platform::kLastSerialPort ? port : 0;
}

QString CheckSerialSettings(const QString& prefix, const QString& portText, const QString& baudText) {
  if (ParseComPortText(portText) == 0) return prefix + QStringLiteral("通讯串口输入有误!");
  // TextToInt stops at the first character that is no digit and would read "9600x" as 9600, so the
  // whole text is tested first.
  if (!IsNumber(baudText) ||
      std::find(kBaudRates.begin(), kBaudRates.end(), TextToInt(baudText)) == kBaudRates.end()) {
    return prefix + QStringLiteral("通讯波特率输入有误!");
  }
  return QString();
}

QString ShownDeviceName(const QString& name, int limit) {
  QString shown = name;
  // A by-id name (no folder in it): the bus and a one-port adapter's numbers say nothing.
  if (!shown.contains(u'/')) {
    for (const char* bus : {"usb-", "pci-"}) {
      const QString prefix = QString::fromLatin1(bus);
      // The size test keeps a name that consists of the prefix alone from becoming empty.
      if (shown.startsWith(prefix) && shown.size() > prefix.size()) {
        shown.remove(0, prefix.size());
        break;
      }
    }
    // The order matters: a name ends in "-if00-port0", so "-if00" reaches the end only once
    // "-port0" is gone.
    for (const char* first : {"-port0", "-if00"}) {
      const QString suffix = QString::fromLatin1(first);
      if (shown.endsWith(suffix) && shown.size() > suffix.size()) shown.chop(suffix.size());
    }
  }
  // Below 3 there is no room for a character on each side of the ellipsis, so the name stays
  // whole.
  if (limit < 3 || shown.size() <= limit) return shown;
  // The start keeps the maker; the longer end the serial number.
  const int head = limit / 3;
  // One character is left for the ellipsis. With limit 22, a name of 29 characters keeps 7 at the
  // start and 14 at the end.
  const int tail = limit - 1 - head;
  return shown.left(head) + QChar(0x2026) + shown.right(tail);
}

namespace {

// Marks a combo whose tool tip follows its chosen item.
constexpr const char* kToolTipFollowsProperty = "orvPortToolTipFollows";

QString PortText(const platform::DComPort& port) {
  const QString name = port.present ? ShownDeviceName(QString::fromStdString(platform::DeviceDisplayName(port.path)))
                                    : QString::fromUtf8(kAbsentPortName);
  // Both values go in through one arg call, so a "%1" inside a device name is not replaced.
  return QStringLiteral("COM%1 (%2)").arg(QString::number(port.number), name);
}

QString PortToolTip(const platform::DComPort& port) {
  return QStringLiteral("COM%1: %2").arg(QString::number(port.number), QString::fromStdString(port.path));
}

// The closed field shows the whole path of the chosen port as its tool tip.
void FollowItemToolTips(QComboBox* combo) {
  // The property guards against a second connection when the same combo is filled again or gets
  // another item.
  if (!combo->property(kToolTipFollowsProperty).toBool()) {
    combo->setProperty(kToolTipFollowsProperty, true);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int index) {
      combo->setToolTip(index >= 0 ? combo->itemData(index, Qt::ToolTipRole).toString() : QString());
    });
  }
  // An item chosen before the connection was made sends no signal, so its tool tip is set here.
  const int index = combo->currentIndex();
  combo->setToolTip(index >= 0 ? combo->itemData(index, Qt::ToolTipRole).toString() : QString());
}

// The dialogs fill their port lists when they show, after their size was set: the field is made
// at least as wide as its widest item, so the end of a name (the serial number) is never cut off
// in the closed field (the dialog grows if it must).
void FitToItems(QComboBox* combo) {
  const QFontMetrics metrics = combo->fontMetrics();
  int text = 0;
  for (int i = 0; i < combo->count(); ++i) text = std::max(text, metrics.horizontalAdvance(combo->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  // The edit field's own margins and its cursor.
  constexpr int kEditMargins = 8;
  const QSize size = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                      QSize(text + kEditMargins, metrics.height()), combo);
  // The minimum width only grows; a wider one set earlier stays.
  if (size.width() > combo->minimumWidth()) combo->setMinimumWidth(size.width());
}

void AddPortItem(QComboBox* combo, int at, const platform::DComPort& port) {
  combo->insertItem(at, PortText(port), port.number);
  combo->setItemData(at, PortToolTip(port), Qt::ToolTipRole);
}

}  // namespace

// Appends to what the combo already holds; a caller that refills a list must clear it first.
void FillComPortList(QComboBox* combo, bool freeOnly) {
  for (const platform::DComPort& port : platform::ListComPorts()) {
    if (freeOnly && port.inUse) continue;
    AddPortItem(combo, combo->count(), port);
  }
  FollowItemToolTips(combo);
  FitToItems(combo);
}

QString ComPortItemText(int port) { return PortText(platform::DescribeComPort(port)); }

QString ComPortItemToolTip(int port) { return PortToolTip(platform::DescribeComPort(port)); }

// An item without a number, or an index of -1, gives 0, which is no valid port.
int ComPortItemNumber(const QComboBox* combo, int index) {
  bool ok = false;
  const int number = combo->itemData(index).toInt(&ok);
  return ok ? number : 0;
}

void SetComPortField(QComboBox* combo, int port) {
  if (port < platform::kFirstSerialPort || port > platform::kLastSerialPort) {
    combo->setEditText(QStringLiteral("COM%1").arg(port));
    return;
  }
  // Relies on items in increasing order. With ports 1, 3 and 7 listed, port 5 stops at index 2 and
  // goes in before 7; an item without a number counts as 0 and is passed over.
  int at = 0;
  for (; at < combo->count(); ++at) {
    const int number = ComPortItemNumber(combo, at);
    if (number == port) {
      combo->setCurrentIndex(at);
      return;
    }
    if (number > port) break;
  }
  AddPortItem(combo, at, platform::DescribeComPort(port));
  combo->setCurrentIndex(at);
  // The new item may be wider than the rest, and the combo may never have been through
  // FillComPortList, so tool tip and width are both brought up to date.
  FollowItemToolTips(combo);
  FitToItems(combo);
}

void FillBaudRateCombo(QComboBox* combo) {
  for (int rate : kBaudRates) combo->addItem(QString::number(rate));
}

int ValidateSerialSettings(const QString& prefix, QWidget* owner, QComboBox* portCombo, QComboBox* baudCombo) {
  const QString error = CheckSerialSettings(prefix, GetWindowText(portCombo), GetWindowText(baudCombo));
  if (error.isEmpty()) return 1;
  platform::Prompt::Message(error, platform::Prompt::kWarning, platform::Prompt::kOk, QStringLiteral("参数设置"));
  return 0;
}

QString GetWindowText(const QWidget* window) {
  if (!window) return QString();
  if (const auto* edit = qobject_cast<const QLineEdit*>(window)) return edit->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(window)) return combo->currentText();
  if (const auto* button = qobject_cast<const QAbstractButton*>(window)) return button->text();
  return window->windowTitle();
}

// The first three characters are dropped unchecked and the range is not tested, unlike in
// ParseComPortText. "COM3 (ttyUSB0)" gives 3 because reading stops at the blank; a null window or
// a shorter text gives 0.
int GetComPortNumber(const QWidget* window) { return TextToInt(GetWindowText(window).mid(3)); }

int GetWindowTextInt(const QWidget* window) { return TextToInt(GetWindowText(window)); }
