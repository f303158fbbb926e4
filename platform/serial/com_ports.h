#pragma once
// The machine's serial ports as they are now, each with its COM number, for the port lists of the
// dialogs. A list is made each time it is asked for: the numbered ports (1-255, through the
// resolver of serial_ports.h) that are present, then every serial device found in the device
// folder that no number reaches yet. Such a device gets the lowest free number, and the book
// (where the program keeps its numbers: the profile) records it, so the number stays with the
// device across restarts; a by-id name keeps it with the adapter across replugging too.
//
// Devices looked for, in this order: the names in <folder>/serial/by-id (the adapter's maker,
// model and serial number, stable across plugging), then <folder>/ttyUSB<n>, ttyACM<n> and ttyS<n>
// in numeric order that no by-id name leads to. A device counts as present when it opens as a
// terminal or another opener holds it (CSerial::CheckPath).

#include <string>
#include <vector>

namespace platform {

// The device folder: $ORVALIS_DEV_DIR when set and not empty (tests), else "/dev".
inline constexpr const char* kDeviceFolderVariable = "ORVALIS_DEV_DIR";
std::string SerialDeviceFolder();

// Where COM numbers given to found devices are kept. Reload is called at the start of every list,
// so lines another hand added since are seen; a number with a line is never given again.
class SerialPortBook {
 public:
  virtual ~SerialPortBook() = default;
  virtual void Reload() = 0;
  virtual bool HasLine(int port) const = 0;
  // Keeps `path` as port `port`; false when it could not be kept (the number is still used now).
  virtual bool Record(int port, const std::string& path) = 0;
};

// Installs the book (not owned; null: found devices get no number). Thread-safe.
void SetSerialPortBook(SerialPortBook* book);

// The serial devices present in the device folder, in the order above.
std::vector<std::string> FindSerialDevices();

struct DComPort {
  int number = 0;       // 1-255
  std::string path;     // the device path the number opens
  bool inUse = false;   // another opener holds it
  bool present = true;  // the device is there (opens as a terminal, or another opener holds it)
};

// The ports present now in increasing number, after giving numbers to devices that had none, and
// the numbers the book has a line for whose device is absent now (an adapter unplugged), marked
// as not present.
std::vector<DComPort> ListComPorts();

// Port `port` as it is now (its path through the resolver, whether it is there and held).
DComPort DescribeComPort(int port);

// The name a list shows for a device path: the by-id name of a link in <folder>/serial/by-id
// ("usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"), the name of a device in the device folder
// itself ("ttyUSB0"), else the whole path ("/dev/pts/3": its last element alone would say nothing).
std::string DeviceDisplayName(const std::string& path);

}  // namespace platform
