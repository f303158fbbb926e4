#pragma once
// The driver interface: what the driver manager and the storage thread see of a device model's
// protocol. Transport drivers (CDriveExt and below) own a port or socket, a worker thread, the
// listeners and the latest values; model drivers (CDriveBase and below) forward to the transport
// they started.

#include <QObject>
#include <QString>

#include <cstdint>

// One device registered with one driver on behalf of one layout view.
struct DDeviceInfo {
  QString areaName;
  QString deviceId;  // the device's serial number (not the device key); its number is the address
  QObject* window = nullptr;  // receives WM_READING_ARRIVED
  uint16_t lowestChannel = 65535;
  uint16_t highestChannel = 0;
};

// The latest value of one channel as a driver serves it.
struct DValuePair {
  int64_t time = 0;  // set by the caller
  float value1 = 0;
  float value2 = 0;
};

// One reading as a transport hands it on: the reading key ("%02d" type code + device identifier),
// the 1-based channel number and the two values.
struct DReading {
  QString key;
  int channelNo = 0;
  float value1 = 0;
  float value2 = 0;
};

class CDrive {
 public:
  virtual ~CDrive() = default;

  virtual int GetTypeCode() const = 0;
  // True when the driver holds a value for the channel; fills value 1 and value 2 only.
  virtual bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) = 0;
  virtual bool StartSerial(int port, int baud, int intervalSeconds) = 0;
  virtual void StopSerial() = 0;
  virtual bool StartNetwork(const QString& address, int port, int intervalSeconds) = 0;
  virtual void StopNetwork() = 0;
  virtual void Stop() {
    StopSerial();
    StopNetwork();
  }
  virtual int AddDevice(const DDeviceInfo& info) = 0;
  virtual void RemoveDevice(const QString& areaName, const QString& deviceId) = 0;
  // Number of device identifiers with at least one listener.
  virtual int GetDeviceCount() = 0;
};
