/*
 * Answers the requests of a polled line from tables that the tests fill. FrameLength cuts the
 * bytes into requests and Answer builds the reply, an empty one meaning no answer. The Modbus
 * devices share ModbusDevice::Answer, which checks the request, has the device's ReadRegisters
 * supply the data while mutex_ is held, and applies the chosen fault; the QX310 and QX530_TH put
 * their own handling of further requests in front of it. QX310ConfigRegisters has a lock of its
 * own and works on requests without their CRC, which the caller takes off and puts on.
 */
#include "tests/sim/polled_devices.h"

#include "core/korb/crc16.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace sim {

// Works over the bytes present, so it must come when the frame is otherwise complete. The low byte
// of the CRC goes first, unlike the registers, whose high byte leads.
void AppendCrc(Bytes* frame) {
  const uint16_t crc = CalcCrc16(frame->size(), frame->data());
  frame->push_back(static_cast<uint8_t>(crc & 0xFF));
  frame->push_back(static_cast<uint8_t>(crc >> 8));
}

// Copies the bit pattern and appends the highest byte first: 1.0 becomes 3F 80 00 00.
void AppendFloat(Bytes* bytes, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<uint8_t>(bits >> shift));
}

// ---------------------------------------------------------------------------------------------
// QX2450

QX2450Device::QX2450Device() { Start(); }
// Stop comes while this class's overrides and members still exist; when the base destructor runs
// they are gone. The other devices here do the same.
QX2450Device::~QX2450Device() { Stop(); }

void QX2450Device::SetValues(int address, const Values& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[address] = values;
}

void QX2450Device::RemoveDevice(int address) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(address);
}

void QX2450Device::SetFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

Bytes QX2450Device::Reply(const Values& values, Fault fault) {
  std::string text = fault == Fault::kWrongFunction ? "<" : ">";
  const std::size_t count = fault == Fault::kMissingValue ? values.size() - 1 : values.size();
  char number[32];
  for (std::size_t i = 0; i < count; ++i) {
    // Sign, leading zeros and one decimal in at least six characters: 25.3 gives +025.3 and -5
    // gives -005.0. A larger value such as 1234.5 takes seven.
    std::snprintf(number, sizeof number, "%+06.1f", values[i]);
    text += number;
  }
  if (fault != Fault::kShort) text += '\r';
  return Bytes(text.begin(), text.end());
}

std::size_t QX2450Device::FrameLength(const Bytes& pending, bool quiet) {
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] == '\r') return i + 1;
  }
  return quiet ? pending.size() : 0;  // a request that never ends is dropped at the next silence
}

void QX2450Device::SetRange(int aa, int channel, const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the module when it is new, and with that its answers to requests that begin with $.
  // The modules are kept apart from devices_, which serves the # requests.
  ranges_[aa][channel] = code;
}

std::string QX2450Device::Range(int aa, int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks up with find because ranges_[aa] would create the module and make it answer. "0F" stands
  // for a channel without a code, as in Answer.
  const auto it = ranges_.find(aa);
  if (it == ranges_.end()) return {};
  const auto ch = it->second.find(channel);
  return ch == it->second.end() ? "0F" : ch->second;
}

Bytes QX2450Device::Answer(const Bytes& request) {
  if (!request.empty() && request[0] == '$') {
    // "$AA8Cc\r" or "$AA7CcRrr\r"
    const std::string text(request.begin(), request.end());
    if (text.size() < 7 || text.back() != '\r' || !std::isdigit(static_cast<unsigned char>(text[1])) ||
        !std::isdigit(static_cast<unsigned char>(text[2])) || text[4] != 'C') {
      return {};
    }
    const int aa = (text[1] - '0') * 10 + (text[2] - '0');
    const int channel = text[5] - '0';
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ranges_.find(aa);
    if (it == ranges_.end()) return {};
    char answerAa[8];
    // Just the answer carries the wrong address: module 3 is looked up and set as usual but
    // answers as 04.
    std::snprintf(answerAa, sizeof answerAa, "%02d", fault_ == Fault::kWrongAddress ? aa + 1 : aa);
    std::string reply;
    if (text[3] == '8' && text.size() == 7) {
      // For "$038C2\r" module 3 and channel 2 are read; without a code the answer is "!03C2R0F\r".
      const auto ch = it->second.find(channel);
      const std::string code = ch == it->second.end() ? "0F" : ch->second;
      reply = std::string("!") + answerAa + "C" + text[5] + "R" + code + "\r";
    } else if (text[3] == '7' && text.size() == 10 && text[6] == 'R') {
      // "$037C2R08\r" stores "08", the two characters after the R, and is answered with "!03\r".
      it->second[channel] = text.substr(7, 2);
      reply = std::string("!") + answerAa + "\r";
    } else {
      return {};
    }
    if (fault_ == Fault::kShort) reply.pop_back();
    return Bytes(reply.begin(), reply.end());
  }
  // Four characters with a fixed 0 leave one digit for the address: "#03\r" asks device 3.
  if (request.size() != 4 || request[0] != '#' || request[1] != '0' || request[3] != '\r') return {};
  const int address = request[2] - '0';
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = devices_.find(address);
  if (it == devices_.end()) return {};
  return Reply(it->second, fault_);
}

// ---------------------------------------------------------------------------------------------
// Modbus

void ModbusDevice::SetFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

std::size_t ModbusDevice::FrameLength(const Bytes& pending, bool quiet) {
  // A read request has 8 bytes: address, function, first register and number of registers in two
  // bytes each, and the CRC. A shorter rest is taken at the next silence and gets no reply, so it
  // does not shift the requests that follow.
  if (pending.size() >= 8) return 8;
  return quiet ? pending.size() : 0;
}

Bytes ModbusDevice::Answer(const Bytes& request) {
  if (request.size() != 8 || request[1] != 0x03 || !CheckCrc16(request.size(), request.data())) return {};
  const int address = request[0];
  const int first = (request[2] << 8) | request[3];
  const int count = (request[4] << 8) | request[5];
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes data;
  // Runs with mutex_ held, so an implementation must not lock it. It decides which ranges exist;
  // false means silence.
  if (!ReadRegisters(address, first, count, &data)) return {};
  Bytes reply;
  reply.reserve(data.size() + 5);
  // Wrong address and wrong function go in before the CRC, so the reply is well formed and differs
  // in that one byte. The bad CRC and the missing last byte are made afterwards.
  reply.push_back(static_cast<uint8_t>(fault_ == Fault::kWrongAddress ? address + 1 : address));
  reply.push_back(fault_ == Fault::kWrongFunction ? 0x04 : 0x03);
  reply.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  for (uint8_t b : data) reply.push_back(b);
  AppendCrc(&reply);
  if (fault_ == Fault::kBadCrc) reply.back() ^= 0x5A;
  if (fault_ == Fault::kShort) reply.pop_back();
  return reply;
}

// ---------------------------------------------------------------------------------------------
// QX530_TH

QX530THDevice::QX530THDevice() { Start(); }
QX530THDevice::~QX530THDevice() { Stop(); }

void QX530THDevice::SetChannel(int address, int channel, int16_t temperatureTenths, uint16_t humidityTenths) {
  if (channel < 1 || channel > 3) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& r = registers_[address];
  // Channel 2 goes to registers 2 and 3. A negative temperature becomes two's complement: -55 is
  // kept as 0xFFC9.
  r[static_cast<std::size_t>(2 * (channel - 1))] = static_cast<uint16_t>(temperatureTenths);
  r[static_cast<std::size_t>(2 * (channel - 1) + 1)] = humidityTenths;
}

void QX530THDevice::SetStatus(int address, bool flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& last = registers_[address][10];
  // Bit 7 of register 10 is the flag; the other bits stay as they are.
  last = static_cast<uint16_t>(flag ? (last | 0x0080) : (last & ~0x0080));
}

void QX530THDevice::AddLogger(int address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Being in loggers_ is what makes Answer hand requests to AnswerLogger.
  loggers_[address];
}

void QX530THDevice::SetRegister(int address, int reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  loggers_[address].registers[reg] = value;
}

uint16_t QX530THDevice::Register(int address, int reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The look-up creates a logger at an address that has none, and the address then answers as one.
  return loggers_[address].registers[reg];
}

QX530THDevice::Header QX530THDevice::MakeHeader(int flag, int interval, int year, int month, int day, int hour,
                                                int minute, int second, uint32_t count) {
  // Where two values share a register, day and minute take the high byte: day 5 and month 3 give
  // 1283, or 0x0503. The count is split low word first: 70000 gives 4464 and 1.
  return {static_cast<uint16_t>(flag),
          static_cast<uint16_t>(interval),
          static_cast<uint16_t>(year),
          static_cast<uint16_t>(day * 256 + month),
          static_cast<uint16_t>(minute * 256 + hour),
          static_cast<uint16_t>(second),
          0,
          0,
          static_cast<uint16_t>(count & 0xFFFF),
          static_cast<uint16_t>(count >> 16)};
}

void QX530THDevice::SetFile(int address, int file, const Header& header, const Bytes& records) {
  if (file < 0 || file >= 20) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Logger& logger = loggers_[address];
  logger.headers[static_cast<std::size_t>(file)] = header;
  logger.records[static_cast<std::size_t>(file)] = records;
}

Bytes QX530THDevice::FileReply(int address, const Bytes& records) {
  // Six bytes lead, then the records as they are, then the CRC: two records of 16 bytes give 6 +
  // 32 + 2 = 40.
  Bytes reply{static_cast<uint8_t>(address), 0x13, 0x00, 0x00, 0x00, 0x00};
  reply.insert(reply.end(), records.begin(), records.end());
  AppendCrc(&reply);
  return reply;
}

Bytes QX530THDevice::Record(int16_t t1, uint16_t h1, int16_t t2, uint16_t h2, int16_t t3, uint16_t h3) {
  Bytes record;
  for (uint16_t v : {static_cast<uint16_t>(t1), h1, static_cast<uint16_t>(t2), h2, static_cast<uint16_t>(t3), h3}) {
    // Low byte first here, unlike the register replies. With the four zero bytes at the end a
    // record has 16 bytes.
    record.push_back(static_cast<uint8_t>(v & 0xFF));
    record.push_back(static_cast<uint8_t>(v >> 8));
  }
  record.insert(record.end(), 4, 0);
  return record;
}

void QX530THDevice::SilenceRegister(int reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared with the first register of a request: with 12 silenced, a read of four registers from
  // 10 is still answered. Writes are covered too.
  silentRegister_ = reg;
}

void QX530THDevice::SilenceFileHeader(int file) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentHeader_ = file;
}

void QX530THDevice::SilenceFile(int file) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentFile_ = file;
}

std::size_t QX530THDevice::FrameLength(const Bytes& pending, bool quiet) {
  if (pending.size() >= 7 && pending[1] == 0x10) {
    // A write has 7 bytes up to its byte count, then the data and 2 for the CRC: with two
    // registers 9 + 4 = 13. Once 7 bytes are there it is handled here, so the base, which cuts at
    // 8, does not split it.
    const std::size_t length = 9u + pending[6];
    return pending.size() >= length ? length : (quiet ? pending.size() : 0);
  }
  return ModbusDevice::FrameLength(pending, quiet);
}

Bytes QX530THDevice::Answer(const Bytes& request) {
  if (request.size() < 8 || !CheckCrc16(request.size(), request.data())) return {};
  const int address = request[0];
  const int function = request[1];
  const int first = (request[2] << 8) | request[3];
  bool logger = false;
  {
    // Released before the calls below, as both ways of answering lock mutex_ again.
    std::lock_guard<std::mutex> lock(mutex_);
    logger = loggers_.count(address) != 0;
  }
  // Readings (11 registers from 0) as the acquisition driver asks for them.
  if (!logger || (function == 0x03 && first == 0)) return function == 0x03 ? ModbusDevice::Answer(request) : Bytes{};
  // What is left is a logger's request other than a read from register 0; such a read goes to the
  // readings even when the logger has a register there.
  return AnswerLogger(request);
}

Bytes QX530THDevice::AnswerLogger(const Bytes& request) {
  const int address = request[0];
  const int function = request[1];
  const int first = (request[2] << 8) | request[3];
  std::lock_guard<std::mutex> lock(mutex_);
  Logger& logger = loggers_[address];
  Bytes reply{static_cast<uint8_t>(fault_ == Fault::kWrongAddress ? address + 1 : address), static_cast<uint8_t>(function)};
  if (function == 0x13) {
    const int file = request[3];
    if (file >= 20 || file == silentFile_) return {};
    // Replaces the reply begun above, so the address is the right one; of the faults kBadCrc alone
    // acts on file replies.
    reply = FileReply(address, logger.records[static_cast<std::size_t>(file)]);
    if (fault_ == Fault::kBadCrc) reply.back() ^= 0x5A;
    return reply;
  }
  const int count = (request[4] << 8) | request[5];
  if (first == silentRegister_) return {};
  if (fault_ == Fault::kException) {
    // An exception sets the top bit of the function, 0x03 giving 0x83, and carries one code byte.
    reply[1] = static_cast<uint8_t>(function | 0x80);
    reply.push_back(0x02);
  } else if (function == 0x03 && first >= 256 && first < 456 && (first - 256) % 10 == 0 && count == 10) {
    // File n has its ten header registers from 256 + 10n: register 276 is file 2, and the last,
    // file 19, ends at 455. A read that does not fit this pattern exactly is treated as one of
    // plain registers.
    const int file = (first - 256) / 10;
    if (file == silentHeader_) return {};
    reply.push_back(20);
    for (uint16_t r : logger.headers[static_cast<std::size_t>(file)]) {
      reply.push_back(static_cast<uint8_t>(r >> 8));
      reply.push_back(static_cast<uint8_t>(r & 0xFF));
    }
  } else if (function == 0x03) {
    if (count < 1 || count > 16) return {};
    reply.push_back(static_cast<uint8_t>(2 * count));
    for (int r = first; r < first + count; ++r) {
      const uint16_t v = logger.registers[r];
      reply.push_back(static_cast<uint8_t>(v >> 8));
      reply.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  } else if (function == 0x10) {
    // The length must agree with the byte count, and that with the number of registers, before the
    // loop reads from byte 7 on.
    if (request.size() != 9u + request[6] || request[6] != 2 * count) return {};
    for (int i = 0; i < count; ++i) {
      logger.registers[first + i] = static_cast<uint16_t>((request[7 + 2 * i] << 8) | request[8 + 2 * i]);
    }
    reply.insert(reply.end(), request.begin() + 2, request.begin() + 6);
  } else {
    return {};
  }
  AppendCrc(&reply);
  if (fault_ == Fault::kBadCrc) reply.back() ^= 0x5A;
  if (fault_ == Fault::kShort) reply.pop_back();
  return reply;
}

bool QX530THDevice::ReadRegisters(int address, int first, int count, Bytes* data) {
  const auto it = registers_.find(address);
  // Served as one block: a read of a part of it gets no answer.
  if (it == registers_.end() || first != 0 || count != 11) return false;
  for (uint16_t r : it->second) {
    data->push_back(static_cast<uint8_t>(r >> 8));
    data->push_back(static_cast<uint8_t>(r & 0xFF));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// QX530_TH_N

QX530THNDevice::QX530THNDevice() { Start(); }
QX530THNDevice::~QX530THNDevice() { Stop(); }

void QX530THNDevice::SetValues(int address, const Values& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[address] = values;
}

bool QX530THNDevice::ReadRegisters(int address, int first, int count, Bytes* data) {
  const auto it = devices_.find(address);
  if (it == devices_.end() || first != 0 || count != 11) return false;
  // Five floats fill ten registers; the eleventh holds the upper half of the sixth, so 1.0 is sent
  // there as 3F 80. The data come to 22 bytes.
  for (int i = 0; i < 5; ++i) AppendFloat(data, it->second[static_cast<std::size_t>(i)]);
  Bytes last;
  AppendFloat(&last, it->second[5]);
  data->push_back(last[0]);
  data->push_back(last[1]);
  return true;
}

// ---------------------------------------------------------------------------------------------
// QX310

QX310Device::QX310Device() { Start(); }
QX310Device::~QX310Device() { Stop(); }

void QX310Device::AddDevice(int address) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[address];
}

void QX310Device::SetChannel(int address, int channel, float value1, float value2) {
  if (channel < 1 || channel > kChannels) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& values = devices_[address];
  values[static_cast<std::size_t>(2 * (channel - 1))] = value1;
  values[static_cast<std::size_t>(2 * (channel - 1) + 1)] = value2;
}

std::size_t QX310Device::FrameLength(const Bytes& pending, bool quiet) {
  if (pending.size() >= 7 && pending[1] == 0x10) {
    const std::size_t length = 9u + pending[6];
    return pending.size() >= length ? length : (quiet ? pending.size() : 0);
  }
  return ModbusDevice::FrameLength(pending, quiet);
}

Bytes QX310Device::Answer(const Bytes& request) {
  if (request.size() >= 8 && CheckCrc16(request.size(), request.data())) {
    bool handled = false;
    // The configuration registers are tried first. Handled with an empty reply means silence, and
    // the request must then not go on to ModbusDevice::Answer, which could answer it with channel
    // values.
    Bytes reply = config_.AnswerBody(Bytes(request.begin(), request.end() - 2), &handled);
    if (handled) {
      if (reply.empty()) return reply;
      Fault fault;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fault = fault_;
      }
      if (fault == Fault::kWrongAddress) reply[0] = static_cast<uint8_t>(reply[0] + 1);
      AppendCrc(&reply);
      if (fault == Fault::kBadCrc) reply.back() ^= 0x5A;
      if (fault == Fault::kShort) reply.pop_back();
      return reply;
    }
  }
  return ModbusDevice::Answer(request);
}

bool QX310Device::ReadRegisters(int address, int first, int count, Bytes* data) {
  const auto it = devices_.find(address);
  if (it == devices_.end() || count <= 0 || count > 125) return false;
  // Two registers per float, channel c at registers 4(c - 1) to 4(c - 1) + 3.
  Bytes all;
  for (float v : it->second) AppendFloat(&all, v);
  for (int r = first; r < first + count; ++r) {
    // Register 4 starts at byte 8, the first value of channel 2. Registers past the last channel
    // read as 0.
    const std::size_t at = static_cast<std::size_t>(r) * 2;
    data->push_back(at < all.size() ? all[at] : 0);
    data->push_back(at + 1 < all.size() ? all[at + 1] : 0);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// QX310 configuration registers

namespace {
// Limits 235-434, the commit 435 and the three phone numbers 436-447.
bool IsConfigRegister(int reg) { return reg >= 235 && reg <= 447; }
}  // namespace

void QX310ConfigRegisters::AddDevice(int unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_[unit];
}

void QX310ConfigRegisters::SetRegister(int unit, int reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_[unit][reg] = value;
}

uint16_t QX310ConfigRegisters::Register(int unit, int reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return units_[unit][reg];
}

int QX310ConfigRegisters::CommitCount(int unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  return commits_[unit];
}

void QX310ConfigRegisters::SetFailingRegister(int reg, Fault how) {
  std::lock_guard<std::mutex> lock(mutex_);
  failingRegister_ = reg;
  failing_ = how;
}

Bytes QX310ConfigRegisters::AnswerBody(const Bytes& body, bool* handled) {
  *handled = false;
  if (body.size() < 6) return {};
  const int unit = body[0];
  const int function = body[1];
  const int first = (body[2] << 8) | body[3];
  const int count = (body[4] << 8) | body[5];
  if ((function != 0x03 && function != 0x10) || !IsConfigRegister(first)) return {};
  if (function == 0x03 && count != 2 && count != 4) return {};  // a limit pair or a phone number
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = units_.find(unit);
  // Four registers from a phone number's first are a phone read only for a unit served here; for
  // any other they stay a read of one channel's values.
  const bool phone = first >= 436 && (first - 436) % 4 == 0;
  // Left unhandled, so the caller goes on to the channel values: four registers from 436 are also
  // those of channel 110, as 4 * 109 = 436.
  if (function == 0x03 && count == 4 && (!phone || it == units_.end())) return {};
  *handled = true;
  if (it == units_.end()) return {};
  Bytes reply{static_cast<uint8_t>(unit), static_cast<uint8_t>(function)};
  if (first == failingRegister_) {
    // kException gives code 2, another fault silence. Either way the request ends here, so a
    // failing write stores nothing.
    if (failing_ != Fault::kException) return {};
    reply[1] = static_cast<uint8_t>(function | 0x80);
    reply.push_back(0x02);
    return reply;
  }
  if (function == 0x03) {
    reply.push_back(static_cast<uint8_t>(2 * count));
    for (int r = first; r < first + count; ++r) {
      const uint16_t v = it->second[r];
      reply.push_back(static_cast<uint8_t>(v >> 8));
      reply.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return reply;
  }
  // The CRC is off, so a write of two registers has 7 + 4 = 11 bytes.
  if (body.size() != 7u + 2 * count || body[6] != 2 * count) return {};
  for (int i = 0; i < count; ++i) {
    it->second[first + i] = static_cast<uint16_t>((body[7 + 2 * i] << 8) | body[8 + 2 * i]);
  }
  // Counts writes that start at 435; one that starts lower and runs over it is stored but not
  // counted.
  if (first == 435) ++commits_[unit];
  reply.insert(reply.end(), body.begin() + 2, body.begin() + 6);
  return reply;
}

}  // namespace sim
