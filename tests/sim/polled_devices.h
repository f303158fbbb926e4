#pragma once
// Simulators of the serially polled models on pseudo-terminals. Each plays a bus of devices: it
// answers the requests addressed to the devices it was given and stays silent for other addresses.
// Values are settable at any time; replies can be spoiled (SetFault) and, through PtyDevice,
// delayed, withheld or split in two.
//
//   QX2450Device    "#0" + address character + CR  ->  '>' eight numbers "%+06.1f" CR
//   QX530THDevice   Modbus RTU read of 11 registers from 0  ->  27 bytes, tenths as 16-bit numbers
//   QX530THNDevice  the same request  ->  27 bytes, big-endian floats
//   QX310Device     Modbus RTU read of 4 registers per channel  ->  8n + 5 bytes, big-endian floats

#include "tests/sim/pty_device.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace sim {

// How the next replies are spoiled.
enum class Fault {
  kNone,
  kBadCrc,         // Modbus: the last CRC byte is wrong
  kShort,          // the last byte is missing
  kWrongFunction,  // Modbus: function 0x04 (CRC recomputed); QX2450: no '>' at the start
  kWrongAddress,   // Modbus: the next address answers (CRC recomputed)
  kMissingValue,   // QX2450: seven numbers instead of eight
};

// Modbus RTU CRC appended low byte first.
void AppendCrc(Bytes* frame);

class QX2450Device : public PtyDevice {
 public:
  using Values = std::array<double, 8>;

  QX2450Device();
  ~QX2450Device() override;

  void SetValues(int address, const Values& values);  // the device answers from now on
  void RemoveDevice(int address);
  void SetFault(Fault fault);
  // The reply a device with these values gives.
  static Bytes Reply(const Values& values, Fault fault = Fault::kNone);

 protected:
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

 private:
  std::mutex mutex_;
  std::map<int, Values> devices_;
  Fault fault_ = Fault::kNone;
};

// What the three Modbus simulators share: 8-byte requests checked for address, function and CRC.
class ModbusDevice : public PtyDevice {
 public:
  void SetFault(Fault fault);

 protected:
  // The data bytes for a read of `count` registers from `first` of a served device; false to stay
  // silent. Called with the simulator's lock held.
  virtual bool ReadRegisters(int address, int first, int count, Bytes* data) = 0;
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

  std::mutex mutex_;

 private:
  Fault fault_ = Fault::kNone;
};

class QX530THDevice : public ModbusDevice {
 public:
  QX530THDevice();
  ~QX530THDevice() override;
  // Channel 1-3: temperature and humidity in tenths; the device answers from now on.
  void SetChannel(int address, int channel, int16_t temperatureTenths, uint16_t humidityTenths);
  void SetStatus(int address, bool flag);  // bit 7 of the last data byte

 protected:
  bool ReadRegisters(int address, int first, int count, Bytes* data) override;

 private:
  std::map<int, std::array<uint16_t, 11>> registers_;
};

class QX530THNDevice : public ModbusDevice {
 public:
  using Values = std::array<float, 6>;  // channel 1 value 1, value 2, channel 2 ..., channel 3 ...
  QX530THNDevice();
  ~QX530THNDevice() override;
  // Channel 3 value 2 goes out as the high half of its float.
  void SetValues(int address, const Values& values);

 protected:
  bool ReadRegisters(int address, int first, int count, Bytes* data) override;

 private:
  std::map<int, Values> devices_;
};

class QX310Device : public ModbusDevice {
 public:
  static constexpr int kChannels = 128;
  QX310Device();
  ~QX310Device() override;
  void AddDevice(int address);  // all channels 0
  void SetChannel(int address, int channel, float value1, float value2);

 protected:
  bool ReadRegisters(int address, int first, int count, Bytes* data) override;

 private:
  std::map<int, std::array<float, 2 * kChannels>> devices_;
};

// The big-endian bytes of a float.
void AppendFloat(Bytes* bytes, float value);

}  // namespace sim
