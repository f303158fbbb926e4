#pragma once
// The QX310 recorder's three alarm phone numbers. Phone k (1-3) occupies the four holding
// registers from 436 + 4(k - 1): the first 6 digits of the 11-digit number as a 32-bit number,
// then the last 5 digits as a 32-bit number, high word first; a write is followed by the commit
// (1 into register 435). The unit address is always 1. On the network the frames carry the
// header 00 01 00 00 00 06 and a CRC tail over everything; replies come without CRC.
//
// A phone number is personal data: nothing here logs or returns it beyond the caller's box.

#include "devconfig/device_exchange.h"
#include "devconfig/qx310_limits.h"

#include <QString>

#include <cstdint>

inline constexpr int kQx310PhoneUnit = 1;
inline constexpr int kQx310Phones = 3;
// The first register of phone k (1-3).
inline int Qx310PhoneRegister(int phone) { return 432 + 4 * phone; }

// The two parts of a phone box's text: exactly 11 decimal digits (no sign, no blank), split after
// the sixth. False for anything else.
bool SplitPhoneText(const QString& text, std::uint32_t* first, std::uint32_t* second);
// The box text of the two parts: "%06d%05d", the 11 digits the recorder holds.
QString PhoneText(std::uint32_t first, std::uint32_t second);

// Requests (with CRC) and reply checks of either transport.
Bytes Qx310PhoneReadFrame(bool network, int reg);
Bytes Qx310PhoneWriteFrame(bool network, int reg, std::uint32_t first, std::uint32_t second);
Bytes Qx310PhoneCommitFrame(bool network);
// Network: exactly 17 bytes beginning 00 01 00 00 00 0B 01 03 08. Serial: exactly 13 bytes,
// 01 03 08, the data, a correct CRC.
bool CheckQx310PhoneRead(bool network, const Bytes& reply, std::uint32_t* first, std::uint32_t* second);
// Network: exactly 12 bytes beginning 00 01 00 00 00 06 01 10. Serial: 01 10, the register,
// quantity 4, a correct CRC.
bool CheckQx310PhoneWrite(bool network, const Bytes& reply, int reg);
// Network: exactly 00 01 00 00 00 06 01 10 01 B3 00 01. Serial: 01 10 01 B3 00 01, a correct CRC.
bool CheckQx310PhoneCommit(bool network, const Bytes& reply);
inline constexpr std::size_t kQx310PhoneNetReadReplySize = 17;
inline constexpr std::size_t kQx310PhoneSerialReadReplySize = 13;

// Reads phone k over the transport into `text`; writes the box text `text` to phone k and commits
// it. Each returns an empty text on success, else the one message for the user; the port or
// socket is released before it returns. A text that is not 11 digits is refused before any port
// is opened.
QString ReadQx310Phone(const DDeviceTransport& transport, int phone, QString* text);
QString WriteQx310Phone(const DDeviceTransport& transport, int phone, const QString& text);
