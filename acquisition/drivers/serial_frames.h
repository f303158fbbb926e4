#pragma once
// Byte helpers shared by the serial request protocols: Modbus RTU read requests and the checks of
// their replies, and the big-endian numbers the replies carry.

#include "core/korb/crc16.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace serial_frames {

// Read holding registers: address, 0x03, first register, register count (big-endian), CRC low
// byte first.
inline std::array<uint8_t, 8> ReadRequest(uint8_t address, uint16_t firstRegister, uint16_t count) {
  std::array<uint8_t, 8> frame = {address,
                                  0x03,
                                  static_cast<uint8_t>(firstRegister >> 8),
                                  static_cast<uint8_t>(firstRegister & 0xFF),
                                  static_cast<uint8_t>(count >> 8),
                                  static_cast<uint8_t>(count & 0xFF),
                                  0,
                                  0};
  const uint16_t crc = CalcCrc16(6, frame.data());
  frame[6] = static_cast<uint8_t>(crc & 0xFF);
  frame[7] = static_cast<uint8_t>(crc >> 8);
  return frame;
}

// A read reply of exactly `length` bytes from `address` with function 0x03 and a good CRC. The byte
// count field (byte 2) is not examined.
inline bool IsReadReply(const uint8_t* bytes, std::size_t count, std::size_t length, uint8_t address) {
  return count == length && length >= 5 && bytes[0] == address && bytes[1] == 0x03 && CheckCrc16(count, bytes);
}

inline int16_t Int16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline uint16_t UInt16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline float Float32(const uint8_t* p) {
  return FloatFromBits((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// A float of which only the high half is sent: two bytes, big-endian, low half zero.
inline float HighHalfFloat(const uint8_t* p) { return FloatFromBits(static_cast<uint32_t>(UInt16(p)) << 16); }

}  // namespace serial_frames
