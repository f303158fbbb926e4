/*
 * Finds serial devices and ties them to port numbers. ListComPorts first probes the path of every
 * number, then gives each device from FindSerialDevices that was not reached that way the lowest
 * free number and records it in the book. Resolved paths show when two names lead to the same
 * device. The book is borrowed, not owned, and BookLock is held for the whole listing, so a book's
 * methods must not call ListComPorts or SetSerialPortBook.
 */
#include "platform/serial/com_ports.h"

#include "platform/serial/serial.h"
#include "platform/serial/serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::mutex& BookLock() {
  static std::mutex lock;
  return lock;
}

SerialPortBook*& Book() {
  static SerialPortBook* book = nullptr;
  return book;
}

// A port in use still exists; any other state from CheckPath counts as absent.
bool Present(long state) { return state == CSerial::kPortAvailable || state == CSerial::kPortInUse; }

// The path with every link resolved, or the path itself when it does not resolve.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that is missing or cannot be read counts as empty. The names come in no particular
  // order, so callers sort them.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The number after `prefix` when the rest of `name` is all digits, else -1.
long NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  // Six digits at most keep strtol within the range of long. With prefix "ttyUSB", "ttyUSB12"
  // gives 12 and "ttyUSB1a" gives -1.
  if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::string SerialDeviceFolder() {
  const char* value = std::getenv(kDeviceFolderVariable);
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != '\0' ? std::string(value) : std::string("/dev");
}

void SetSerialPortBook(SerialPortBook* book) {
  std::lock_guard<std::mutex> guard(BookLock());
  Book() = book;
}

std::vector<std::string> FindSerialDevices() {
  const std::string folder = SerialDeviceFolder();
  std::vector<std::string> found;
  std::set<std::string> reached;  // canonical paths already found
  // The first name that reaches a device wins, and later names for it are dropped. A path that is
  // not present is not marked as reached.
  auto take = [&](const std::string& path) {
    const std::string canonical = Canonical(path);
    if (reached.count(canonical) != 0 || !Present(CSerial::CheckPath(path))) return;
    reached.insert(canonical);
    found.push_back(path);
  };
  // These names are links to the device nodes and are taken first, so a device listed here is
  // found under this name and its ttyUSB or ttyACM entry is skipped below.
  const std::string byId = folder + "/serial/by-id";
  std::vector<std::string> names = FolderEntries(byId);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) take(byId + "/" + name);

  const std::vector<std::string> entries = FolderEntries(folder);
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::vector<std::pair<long, std::string>> numbered;
    for (const std::string& name : entries) {
      const long n = NumberAfter(name, prefix);
      if (n >= 0) numbered.emplace_back(n, name);
    }
    // Sorting by number puts ttyUSB2 before ttyUSB10, which sorting by name would not.
    std::sort(numbered.begin(), numbered.end());
    for (const auto& entry : numbered) take(folder + "/" + entry.second);
  }
  return found;
}

std::vector<DComPort> ListComPorts() {
  std::lock_guard<std::mutex> guard(BookLock());
  SerialPortBook* book = Book();
  if (book != nullptr) book->Reload();

  std::vector<DComPort> ports;
  std::set<std::string> reached;
  // Indexed directly by port number, hence one slot more than the last number.
  std::vector<bool> taken(kLastSerialPort + 1, false);
  for (int port = kFirstSerialPort; port <= kLastSerialPort; ++port) {
    const std::string path = SerialPortPath(port);
    const long state = CSerial::CheckPath(path);
    if (!Present(state)) {
      // A number the book keeps for a device that is not plugged in now.
      if (book != nullptr && book->HasLine(port)) {
        ports.push_back(DComPort{port, path, false, false});
        // Keeps the second pass from giving this number to another device.
        taken[static_cast<std::size_t>(port)] = true;
      }
      continue;
    }
    ports.push_back(DComPort{port, path, state == CSerial::kPortInUse});
    reached.insert(Canonical(path));
    taken[static_cast<std::size_t>(port)] = true;
  }
  // Without a book there is nowhere to record a new number, so devices without one are left out.
  if (book == nullptr) return ports;

  // Never moves back, as every number below it is taken or has a line in the book. If 1 and 2 are
  // occupied and 3 is free, the first new device gets 3 and the search goes on from there.
  int next = kFirstSerialPort;
  for (const std::string& device : FindSerialDevices()) {
    if (reached.count(Canonical(device)) != 0) continue;
    while (next <= kLastSerialPort && (taken[static_cast<std::size_t>(next)] || book->HasLine(next))) ++next;
    // The numbers have run out; the remaining devices stay unlisted.
    if (next > kLastSerialPort) break;
    book->Record(next, device);
    ports.push_back(DComPort{next, device, CSerial::CheckPath(device) == CSerial::kPortInUse});
    reached.insert(Canonical(device));
    taken[static_cast<std::size_t>(next)] = true;
  }
  // The second pass may have filled gaps below numbers added by the first.
  std::sort(ports.begin(), ports.end(), [](const DComPort& a, const DComPort& b) { return a.number < b.number; });
  return ports;
}

// Probes a single number. Unlike ListComPorts it takes no lock, does not reload the book and
// assigns nothing.
DComPort DescribeComPort(int port) {
  DComPort described{port, SerialPortPath(port)};
  const long state = CSerial::CheckPath(described.path);
  described.present = Present(state);
  described.inUse = state == CSerial::kPortInUse;
  return described;
}

std::string DeviceDisplayName(const std::string& path) {
  // The name after `folder` when `path` is an entry of that folder itself, else empty.
  const auto entryOf = [&path](const std::string& folder) {
    const std::string prefix = folder + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::string();
    const std::string name = path.substr(prefix.size());
    // Only direct entries count: with folder "/dev", "/dev/ttyUSB0" gives "ttyUSB0", but
    // "/dev/pts/3" leaves "pts/3", which is refused, so the full path is shown.
    return name.find('/') == std::string::npos ? name : std::string();
  };
  const std::string folder = SerialDeviceFolder();
  if (std::string name = entryOf(folder + "/serial/by-id"); !name.empty()) return name;
  if (std::string name = entryOf(folder); !name.empty()) return name;
  return path;
}

}  // namespace platform
