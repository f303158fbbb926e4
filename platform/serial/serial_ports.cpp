/*
 * Turns a port number into a device path through one process-wide resolver kept under a mutex;
 * with none installed, the environment or the ttyS name decides.
 */
#include "platform/serial/serial_ports.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex& ResolverLock() {
  static std::mutex lock;
  return lock;
}

SerialPortResolver& Resolver() {
  static SerialPortResolver resolver;
  return resolver;
}

}  // namespace

void SetSerialPortResolver(SerialPortResolver resolver) {
  std::lock_guard<std::mutex> guard(ResolverLock());
  Resolver() = std::move(resolver);
}

std::string DefaultSerialPortPath(int port) {
  if (port < kFirstSerialPort || port > kLastSerialPort) return std::string();
  const std::string name = "LINKHUB_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::string SerialPortPath(int port) {
  if (port < kFirstSerialPort || port > kLastSerialPort) return std::string();
  SerialPortResolver resolver;
  {
    std::lock_guard<std::mutex> guard(ResolverLock());
    // The copy is called after the lock is released, so a resolver may itself call
    // SetSerialPortResolver and a slow one holds up no other thread.
    resolver = Resolver();
  }
  return resolver ? resolver(port) : DefaultSerialPortPath(port);
}

}  // namespace platform
