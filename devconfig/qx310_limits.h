#pragma once
// Reading and writing the four first-level limits of a QX310 channel in the recorder, over the
// serial line or the network as the device is configured. Each returns an empty text on success,
// else the one message for the user; the port or socket is released before it returns.

#include <QString>

#include <cstdint>

// Where a device is reached, from the device's stored communication settings.
struct DDeviceTransport {
  bool serial = true;
  int port = 0;  // COM port
  int baud = 0;
  QString address;  // network
  int netPort = 0;
};
// False when the settings cannot be read ("请设置设备通讯端口号!").
bool GetDeviceTransport(const QString& deviceKey, int areaId, DDeviceTransport* transport);

// Temperature upper, temperature lower, humidity upper, humidity lower as the registers hold them.
struct DQx310Limits {
  std::uint16_t tempUpper = 0, tempLower = 0, humiUpper = 0, humiLower = 0;
};

// `readUpper`/`readLower` tell which pairs arrived (a failed read may have read the upper pair).
QString ReadQx310Limits(const DDeviceTransport& transport, int unit, int channel, DQx310Limits* limits, bool* readUpper,
                        bool* readLower);
// Writes upper, lower and the commit, stopping at the first failure.
QString WriteQx310Limits(const DDeviceTransport& transport, int unit, int channel, const DQx310Limits& limits);
