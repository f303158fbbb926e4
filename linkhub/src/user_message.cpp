/*
 * Writes each message as one line to standard error, continuing after partial writes and
 * interrupting signals and silently giving up on other failures.
 */
#include "linkhub/src/user_message.h"

#include <unistd.h>

#include <cerrno>

namespace linkhub {

void ShowMessage(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace linkhub
