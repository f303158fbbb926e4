#pragma once
// The serial-port fields that several dialogs share: a port combo ("COM<n>") and a baud combo.
// The checks are plain functions (CheckSerialSettings) that tests call without a window; the
// dialog forms wrap them with their message box.

#include <QString>

#include <array>

class QComboBox;
class QWidget;

// The baud rates a port combo offers and a check accepts, in increasing order.
inline constexpr std::array<int, 17> kBaudRates = {75,   110,   134,   150,   300,    600,    1200,   2400,  4800,
                                                   7200, 9600,  14400, 19200, 38400, 57600, 115200, 128000};

// The integer at the start of a text, as C's atoi reads it: blanks, an optional sign, digits; 0
// when there are none.
int TextToInt(const QString& text);

// The port number of a port text ("com3" is 3), or 0 when it is not "COM" followed by an integer
// from 1 to 255 (case ignored). The text of a list item ("COM3 (ttyUSB0)": the number, a blank and
// the device's name in brackets) reads as its number.
int ParseComPortText(const QString& text);

// Empty when the port and baud texts are valid; otherwise the message to show, the port tested
// first: "<prefix>通讯串口输入有误!" or "<prefix>通讯波特率输入有误!".
QString CheckSerialSettings(const QString& prefix, const QString& portText, const QString& baudText);

// What a port field says of a port whose device is absent, in place of the device's name.
inline constexpr const char* kAbsentPortName = "未连接";

// The most characters of a device's name that a port list shows: with "COM<n> ()" the item fits
// the narrowest port field (the QX520TH dialog's) whole, so the list itself never has to cut it.
inline constexpr int kPortNameShownChars = 22;
// What a port list shows of a device's name (platform::DeviceDisplayName): of a by-id name what
// tells adapters apart, the maker, model and serial number ("usb-FTDI_FT232R_USB_UART_A10K3XYZ-
// if00-port0" shows "FTDI_FT232R_USB_UART_A10K3XYZ"): without its bus ("usb-", "pci-") and without
// the first interface and port of a one-port adapter ("-if00", "-port0"; "-if01" or "-port1" of a
// multi-port adapter stay). A name longer than `limit` characters is shortened in the middle
// ("FTDI_FT…_UART_A10K3XYZ"): its start keeps the maker, its longer end the serial number. The item's
// tool tip holds the whole path.
QString ShownDeviceName(const QString& name, int limit = kPortNameShownChars);

// The serial ports present now (platform/serial/com_ports.h: devices found without a number get
// one), free or in use, in increasing number, each as "COM<n> (<device name>)" (ShownDeviceName),
// and the ports the profile keeps for devices that are absent now, as "COM<n> (未连接)". `freeOnly`
// leaves out ports that another opener holds. Each item holds its port number (ComPortItemNumber)
// and, as its tool tip, the whole path of its device; the closed field's tool tip is the chosen
// item's.
void FillComPortList(QComboBox* combo, bool freeOnly = false);
// The text a port list shows for port `port` as it is now: "COM<n> (<device name>)", or
// "COM<n> (未连接)" when its device is absent.
QString ComPortItemText(int port);
// The tool tip of that item: the whole path of the port's device ("COM<n>: <path>").
QString ComPortItemToolTip(int port);
// The port number an item of a port list holds; 0 for another item.
int ComPortItemNumber(const QComboBox* combo, int index);
// Shows port `port` in the field the way its list shows it: its item is chosen, and a port the
// list lacks (held by another opener in a list of free ports, or absent without a line in the
// profile) gets its item first, in order. A number outside 1-255 shows as "COM<n>".
void SetComPortField(QComboBox* combo, int port);
// Adds the 17 baud rates.
void FillBaudRateCombo(QComboBox* combo);

// CheckSerialSettings on the two combos' texts; a failure shows its box (caption "参数设置",
// warning icon). 1 valid, 0 not.
int ValidateSerialSettings(const QString& prefix, QWidget* owner, QComboBox* portCombo, QComboBox* baudCombo);

// The window text without its first three characters, as an integer ("COM7" gives 7).
int GetComPortNumber(const QWidget* window);
// The window text as an integer.
int GetWindowTextInt(const QWidget* window);
// The text of an edit, a combo box (its current text) or any other widget's window title.
QString GetWindowText(const QWidget* window);
