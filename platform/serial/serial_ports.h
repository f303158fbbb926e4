#pragma once
// COM port numbers (1-255) and the device paths they open. The path comes from a resolver function
// that the program installs (the program reads its profile); the default resolver reads the
// environment variable LINKHUB_COM<n> and falls back to /dev/ttyS<n-1>.

#include <functional>
#include <string>

namespace platform {

inline constexpr int kFirstSerialPort = 1;
inline constexpr int kLastSerialPort = 255;

using SerialPortResolver = std::function<std::string(int port)>;

// Installs the resolver used by every later Open and CheckPort; an empty function restores the
// default. Thread-safe.
void SetSerialPortResolver(SerialPortResolver resolver);

// The device path of port `port` through the installed resolver; empty for a number outside 1-255.
std::string SerialPortPath(int port);

// The default resolver: $LINKHUB_COM<n> when set and not empty, else /dev/ttyS<n-1>.
std::string DefaultSerialPortPath(int port);

}  // namespace platform
