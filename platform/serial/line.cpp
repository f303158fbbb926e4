// termios2 lives in <asm/termbits.h>, which clashes with <termios.h>; this file uses only the former.
#include "platform/serial/line.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>

namespace platform::serial_line {

namespace {

int Get(int fd, termios2* tio) { return ::ioctl(fd, TCGETS2, tio) == 0 ? 0 : errno; }
int Set(int fd, const termios2& tio) { return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno; }

// BOTHER tells the driver to take the rate from the two speed fields instead of a fixed rate code,
// so the old code bits have to be cleared before it is set.
void SetRate(termios2* tio, unsigned long baud) {
  tio->c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // input rate follows the output rate
  tio->c_cflag |= BOTHER;
  tio->c_ispeed = static_cast<speed_t>(baud);
  tio->c_ospeed = static_cast<speed_t>(baud);
}

}  // namespace

int MakeRaw(int fd) {
  termios2 tio{};
  if (int rc = Get(fd, &tio)) return rc;
  tio.c_iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  tio.c_iflag |= IGNBRK;
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  // With VMIN at 0 a read on an idle line could return 0, which the port class takes for a
  // hang-up; with 1, a non-blocking read fails with EAGAIN instead.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  SetRate(&tio, 9600);
  return Set(fd, tio);
}

int SetFormat(int fd, unsigned long baud, int dataBits, int parity, int stopBits) {
  // The upper bound keeps the casts in SetRate from cutting the rate. One and a half stop bits are
  // accepted with 5 data bits only.
  if (baud == 0 || baud > 0xFFFFFFFFul || dataBits < 5 || dataBits > 8 || parity < 0 || parity > 4 ||
      stopBits < 0 || stopBits > 2 || (stopBits == 1 && dataBits != 5)) {
    return EINVAL;
  }
  termios2 old{};
  if (int rc = Get(fd, &old)) return rc;
  termios2 tio = old;
  SetRate(&tio, baud);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // CRTSCTS and the XON/XOFF flags are left out here, so a flow control chosen earlier survives a
  // change of format.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= kSizes[dataBits - 5];
  switch (parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant: PARODD then selects mark, and its absence space.
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (parity != 0) {
    tio.c_iflag |= INPCK;
  } else {
    tio.c_iflag &= ~INPCK;
  }
  if (stopBits != 0) tio.c_cflag |= CSTOPB;
  if (int rc = Set(fd, tio)) return rc;

  // The driver may settle on another rate than the one asked, so the settings are read back. At
  // 115200 baud a difference of 3456 still passes (345600 is not above 345600), while 3457
  // restores the old settings.
  termios2 now{};
  if (int rc = Get(fd, &now)) return rc;
  const long long diff = static_cast<long long>(now.c_ospeed) - static_cast<long long>(baud);
  if (static_cast<unsigned long long>(std::llabs(diff)) * 100 > static_cast<unsigned long long>(baud) * 3) {
    Set(fd, old);
    return ERANGE;
  }
  return 0;
}

int GetFormat(int fd, Format* format) {
  termios2 tio{};
  if (int rc = Get(fd, &tio)) return rc;
  format->baud = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5: format->dataBits = 5; break;
    case CS6: format->dataBits = 6; break;
    case CS7: format->dataBits = 7; break;
    default: format->dataBits = 8; break;
  }
  format->parity = 0;
  // Both flags must be set: INPCK alone can remain on a line that refused PARENB, and such a line
  // reports no parity.
  if ((tio.c_iflag & INPCK) && (tio.c_cflag & PARENB)) {
    const bool odd = tio.c_cflag & PARODD;
    if (tio.c_cflag & CMSPAR) {
      format->parity = odd ? 3 : 4;
    } else {
      format->parity = odd ? 1 : 2;
    }
  }
  // One CSTOPB flag stands for both longer forms; with 5 data bits it reads back as code 1,
  // otherwise as 2.
  format->stopBits = (tio.c_cflag & CSTOPB) ? (format->dataBits == 5 ? 1 : 2) : 0;
  if (tio.c_cflag & CRTSCTS) {
    format->handshake = 1;
  } else if ((tio.c_iflag & IXON) && (tio.c_iflag & IXOFF)) {
    format->handshake = 2;
  } else {
    format->handshake = 0;
  }
  return 0;
}

int SetHandshake(int fd, int kind) {
  if (kind < 0 || kind > 2) return EINVAL;
  termios2 tio{};
  if (int rc = Get(fd, &tio)) return rc;
  // Both kinds are cleared first, so choosing one switches the other off.
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (kind == 1) tio.c_cflag |= CRTSCTS;
  if (kind == 2) tio.c_iflag |= IXON | IXOFF;
  return Set(fd, tio);
}

int InputCount(int fd, int* count) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return errno;
  *count = n;
  return 0;
}

int Flush(int fd, bool input, bool output) {
  if (!input && !output) return 0;
  const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return ::ioctl(fd, TCFLSH, which) == 0 ? 0 : errno;
}

// The driver's counters are running totals; callers find new errors by comparing with an earlier
// reading. On failure `counts` is left untouched.
int GetErrorCounts(int fd, ErrorCounts* counts) {
  serial_icounter_struct ic{};
  if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return errno;
  counts->frame = static_cast<std::uint32_t>(ic.frame);
  counts->overrun = static_cast<std::uint32_t>(ic.overrun);
  counts->parity = static_cast<std::uint32_t>(ic.parity);
  counts->brk = static_cast<std::uint32_t>(ic.brk);
  counts->bufferOverrun = static_cast<std::uint32_t>(ic.buf_overrun);
  return 0;
}

}  // namespace platform::serial_line
