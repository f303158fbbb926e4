/*
 * Looks up the device path of a COM number in the profile at each call, so nothing is cached here
 * between a Record or Reload and the next Path.
 */
#include "platform/serial_port_book.h"

#include "platform/profile.h"
#include "platform/serial/serial_ports.h"

namespace platform {

ProfileSerialPorts::ProfileSerialPorts(std::function<Profile&()> profile) : m_profile(std::move(profile)) {}

Profile& ProfileSerialPorts::Get() const { return m_profile ? m_profile() : Profile::App(); }

void ProfileSerialPorts::Install() {
  // The resolver captures this and the book is a bare pointer, so the object must outlive its
  // installation.
  SetSerialPortResolver([this](int port) { return Path(port); });
  SetSerialPortBook(this);
}

void ProfileSerialPorts::Uninstall() {
  SetSerialPortBook(nullptr);
  SetSerialPortResolver(nullptr);
}

std::string ProfileSerialPorts::Path(int port) const {
  const QString path = Get().GetString(QString::fromLatin1(kSection), Key(port));
  // An empty value counts as no line, as in HasLine.
  return path.isEmpty() ? DefaultSerialPortPath(port) : path.toStdString();
}

void ProfileSerialPorts::Reload() { Get().Reload(); }

bool ProfileSerialPorts::HasLine(int port) const {
  return !Get().GetString(QString::fromLatin1(kSection), Key(port)).isEmpty();
}

bool ProfileSerialPorts::Record(int port, const std::string& path) {
  return Get().WriteString(QString::fromLatin1(kSection), Key(port), QString::fromStdString(path));
}

}  // namespace platform
