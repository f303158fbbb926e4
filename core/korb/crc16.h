#pragma once
// CRC-16 of Modbus serial frames (initial 0xFFFF, reflected polynomial 0xA001). Frames carry it
// in their last two bytes, low byte first. Free of Qt, so every protocol layer can use it.

#include <cstddef>
#include <cstdint>

// The CRC after one more byte (start with 0xFFFF).
inline uint16_t UpdateCrc16(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  return crc;
}

inline uint16_t CalcCrc16(size_t length, const uint8_t* bytes) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) crc = UpdateCrc16(crc, bytes[i]);
  return crc;
}

// True when the frame (at least three bytes) ends with the CRC of the bytes before it.
inline bool CheckCrc16(size_t length, const uint8_t* frame) {
  if (length < 3) return false;
  const uint16_t crc = CalcCrc16(length - 2, frame);
  return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}
