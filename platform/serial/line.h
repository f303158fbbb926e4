#pragma once
// The tty line under the serial-port classes: raw mode, rate and character format through the
// termios2 interface (any rate, such as 7200, 14400 or 128000 baud), flow control, queue counts and
// the driver's line-error counters. Parity and stop-bit codes are those of the port classes
// (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two).
// Every function returns 0 or an errno value.

#include <cstdint>

namespace platform::serial_line {

struct Format {
  unsigned long baud = 0;
  int dataBits = 0;
  int parity = 0;    // 0 while parity checking is off
  int stopBits = 0;
  int handshake = 0; // 1 RTS/CTS, 2 XON/XOFF both ways, else 0
};

struct ErrorCounts {
  std::uint32_t frame = 0;
  std::uint32_t overrun = 0;
  std::uint32_t parity = 0;
  std::uint32_t brk = 0;
  std::uint32_t bufferOverrun = 0;
};

// Raw 8N1 at 9600 baud, no flow control, receiver on, modem-control lines not required, reads
// wake on the first byte, breaks ignored in the data.
int MakeRaw(int fd);

// Sets rate and character format; parity checking is enabled exactly when parity is not 0.
// EINVAL for values outside the codes above or a rate of 0; ERANGE when the driver runs the line at
// a rate more than 3% away from the one asked (the previous settings are restored then). A
// pseudo-terminal keeps 8 data bits and no parity whatever is asked; that is not an error.
int SetFormat(int fd, unsigned long baud, int dataBits, int parity, int stopBits);
int GetFormat(int fd, Format* format);

// 0 no flow control, 1 RTS/CTS, 2 XON/XOFF both ways; EINVAL for other kinds.
int SetHandshake(int fd, int kind);

int InputCount(int fd, int* count);
int Flush(int fd, bool input, bool output);

// Line-error counters of the driver; ENOTTY or EINVAL where the driver has none (a pseudo-terminal).
int GetErrorCounts(int fd, ErrorCounts* counts);

}  // namespace platform::serial_line
