#pragma once
// Simulators of the serially polled models on pseudo-terminals. Each plays a bus of devices: it
// answers the requests addressed to the devices it was given and stays silent for other addresses.
// Values are settable at any time; replies can be spoiled (SetFault) and, through PtyDevice,
// delayed, withheld or split in two.
//
//   QX2450Device    "#0" + address character + CR  ->  '>' eight numbers "%+06.1f" CR
//                   range commands "$AA8Cc" CR -> "!AACcRrr" CR and "$AA7CcRrr" CR -> "!AA" CR
//   QX530THDevice   Modbus RTU read of 11 registers from 0  ->  27 bytes, tenths as 16-bit numbers;
//                   the logger's parameter and clock registers (reads and writes), its 20 file
//                   headers (256 + 10n) and files (function 0x13)
//   QX530THNDevice  the same request  ->  27 bytes, big-endian floats
//   QX310Device     Modbus RTU read of 4 registers per channel  ->  8n + 5 bytes, big-endian floats;
//                   the limit registers 235-434, the commit register 435 and the phone numbers
//                   436-447 (reads of 2 or 4 registers, and writes),
//                   kept in a QX310ConfigRegisters that the network responder may share

#include "tests/sim/pty_device.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sim {

// How the next replies are spoiled.
enum class Fault {
  kNone,
  kBadCrc,         // Modbus: the last CRC byte is wrong
  kShort,          // the last byte is missing
  kWrongFunction,  // Modbus: function 0x04 (CRC recomputed); QX2450: no '>' at the start
  kWrongAddress,   // Modbus: the next address answers (CRC recomputed)
  kMissingValue,   // QX2450: seven numbers instead of eight
  kException,      // Modbus: an exception reply (function | 0x80, code 2; CRC right)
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
  // Range commands: the device with serial number `aa` (0-99) answers them from now on; its
  // channels' codes start as "0F". kWrongAddress answers with aa + 1.
  void SetRange(int aa, int channel, const std::string& code);
  std::string Range(int aa, int channel);
  // The reply a device with these values gives.
  static Bytes Reply(const Values& values, Fault fault = Fault::kNone);

 protected:
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

 private:
  std::mutex mutex_;
  std::map<int, Values> devices_;
  std::map<int, std::map<int, std::string>> ranges_;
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
  Fault fault_ = Fault::kNone;  // under mutex_
};

class QX530THDevice : public ModbusDevice {
 public:
  using Header = std::array<uint16_t, 10>;
  QX530THDevice();
  ~QX530THDevice() override;
  // Channel 1-3: temperature and humidity in tenths; the device answers from now on.
  void SetChannel(int address, int channel, int16_t temperatureTenths, uint16_t humidityTenths);
  void SetStatus(int address, bool flag);  // bit 7 of the last data byte

  // The logger: parameter registers 0x1B-0x31 (the clock 0x2D-0x30) and 20 stored files. A logger
  // answers once AddLogger ran; its headers start empty (flag 0).
  void AddLogger(int address);
  void SetRegister(int address, int reg, uint16_t value);
  uint16_t Register(int address, int reg);
  // A header's registers: flag, interval, year, day x 256 + month, minute x 256 + hour,
  // weekday x 256 + second, 0, 0, count low, count high.
  static Header MakeHeader(int flag, int interval, int year, int month, int day, int hour, int minute, int second,
                           uint32_t count);
  void SetFile(int address, int file, const Header& header, const Bytes& records);
  // A file's reply: address, 13, four head bytes, the records, CRC.
  static Bytes FileReply(int address, const Bytes& records);
  // A record: three pairs of temperature and humidity in tenths, low byte first, 4 unused bytes.
  static Bytes Record(int16_t t1, uint16_t h1, int16_t t2, uint16_t h2, int16_t t3, uint16_t h3);
  // Requests touching this register (or file header) go unanswered; -1 for none.
  void SilenceRegister(int reg);
  void SilenceFileHeader(int file);
  void SilenceFile(int file);

 protected:
  bool ReadRegisters(int address, int first, int count, Bytes* data) override;
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

 private:
  struct Logger {
    std::map<int, uint16_t> registers;
    std::array<Header, 20> headers{};
    std::array<Bytes, 20> records;
  };
  Bytes AnswerLogger(const Bytes& request);

  std::map<int, std::array<uint16_t, 11>> registers_;
  std::map<int, Logger> loggers_;
  int silentRegister_ = -1;
  int silentHeader_ = -1;
  int silentFile_ = -1;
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

// The QX310's configuration registers (limits 235-434, commit 435, phone numbers 436-447) of the
// devices it serves, shared by the serial simulator and the network responder; thread-safe. Answers Modbus bodies
// (unit, function, ...) without CRC; the transports add their own framing.
class QX310ConfigRegisters {
 public:
  void AddDevice(int unit);
  void SetRegister(int unit, int reg, uint16_t value);
  uint16_t Register(int unit, int reg);
  int CommitCount(int unit);
  // Requests to this register go unanswered (-1: none); an exception reply instead (kException).
  void SetFailingRegister(int reg, Fault how);
  // The reply body to a request body (unit, function, ...), or empty to stay silent. False in
  // `handled` when the request is not a configuration request.
  Bytes AnswerBody(const Bytes& body, bool* handled);

 private:
  std::mutex mutex_;
  std::map<int, std::map<int, uint16_t>> units_;
  std::map<int, int> commits_;
  int failingRegister_ = -1;
  Fault failing_ = Fault::kNone;
};

class QX310Device : public ModbusDevice {
 public:
  static constexpr int kChannels = 128;
  QX310Device();
  ~QX310Device() override;
  void AddDevice(int address);  // all channels 0
  void SetChannel(int address, int channel, float value1, float value2);
  // The configuration registers the serial line serves.
  QX310ConfigRegisters& Config() { return config_; }

 protected:
  bool ReadRegisters(int address, int first, int count, Bytes* data) override;
  std::size_t FrameLength(const Bytes& pending, bool quiet) override;
  Bytes Answer(const Bytes& request) override;

 private:
  std::map<int, std::array<float, 2 * kChannels>> devices_;
  QX310ConfigRegisters config_;
};

// The big-endian bytes of a float.
void AppendFloat(Bytes* bytes, float value);

}  // namespace sim
