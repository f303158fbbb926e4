#include "tests/sim/polled_devices.h"

#include "core/korb/crc16.h"

#include <cstdio>
#include <cstring>

namespace sim {

void AppendCrc(Bytes* frame) {
  const uint16_t crc = CalcCrc16(frame->size(), frame->data());
  frame->push_back(static_cast<uint8_t>(crc & 0xFF));
  frame->push_back(static_cast<uint8_t>(crc >> 8));
}

void AppendFloat(Bytes* bytes, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<uint8_t>(bits >> shift));
}

// ---------------------------------------------------------------------------------------------
// QX2450

QX2450Device::QX2450Device() { Start(); }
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

Bytes QX2450Device::Answer(const Bytes& request) {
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
  if (!ReadRegisters(address, first, count, &data)) return {};
  Bytes reply;
  reply.reserve(data.size() + 5);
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
  r[static_cast<std::size_t>(2 * (channel - 1))] = static_cast<uint16_t>(temperatureTenths);
  r[static_cast<std::size_t>(2 * (channel - 1) + 1)] = humidityTenths;
}

void QX530THDevice::SetStatus(int address, bool flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& last = registers_[address][10];
  last = static_cast<uint16_t>(flag ? (last | 0x0080) : (last & ~0x0080));
}

bool QX530THDevice::ReadRegisters(int address, int first, int count, Bytes* data) {
  const auto it = registers_.find(address);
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

bool QX310Device::ReadRegisters(int address, int first, int count, Bytes* data) {
  const auto it = devices_.find(address);
  if (it == devices_.end() || count <= 0 || count > 125) return false;
  // Two registers per float, channel c at registers 4(c - 1) to 4(c - 1) + 3.
  Bytes all;
  for (float v : it->second) AppendFloat(&all, v);
  for (int r = first; r < first + count; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * 2;
    data->push_back(at < all.size() ? all[at] : 0);
    data->push_back(at + 1 < all.size() ? all[at + 1] : 0);
  }
  return true;
}

}  // namespace sim
