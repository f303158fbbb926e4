#pragma once
// The program's COM numbers in its profile: section "SerialPorts", key "COM<n>", value the device
// path. Port n opens the path of its line, else the default of serial_ports.h (/dev/ttyS<n-1>).
// The same object is the book of com_ports.h: a serial device found without a number gets its line
// here, and lines written by hand while the program runs are read again at every port list.

#include "platform/serial/com_ports.h"

#include <QString>

#include <functional>
#include <string>

namespace platform {

class Profile;

class ProfileSerialPorts : public SerialPortBook {
 public:
  static inline constexpr const char* kSection = "SerialPorts";
  static QString Key(int port) { return QStringLiteral("COM%1").arg(port); }

  // `profile` gives the profile to use each time (Profile::App by default).
  explicit ProfileSerialPorts(std::function<Profile&()> profile = {});

  // Installs this object as the serial-port resolver and the book; Uninstall restores both defaults.
  void Install();
  static void Uninstall();

  std::string Path(int port) const;
  void Reload() override;
  bool HasLine(int port) const override;
  bool Record(int port, const std::string& path) override;

 private:
  Profile& Get() const;
  std::function<Profile&()> m_profile;
};

}  // namespace platform
