/*
 * Wraps an eventfd counter: Signal adds one to it, and a single read in Reset zeroes it however
 * many signals came.
 */
#include "platform/net/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::Signal() {
  if (fd_ >= 0) (void)::eventfd_write(fd_, 1);
}

void WakeFd::Reset() {
  eventfd_t value = 0;
  if (fd_ >= 0) (void)::eventfd_read(fd_, &value);
}

}  // namespace platform
