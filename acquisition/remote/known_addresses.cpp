#include "acquisition/remote/known_addresses.h"

#include "platform/prompt.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsAddress(const std::string& text) {
  in_addr parsed{};
  return text.size() <= 15 && ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void CKnownAddresses::Load(const QString& path) {
  std::lock_guard lock(m_lock);
  m_path = path;
  m_order.clear();
  m_next = 0;
  if (path.isEmpty()) return;
  std::ifstream in(QFile::encodeName(path).constData());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (IsAddress(line)) lines.push_back(line);
  }
  // The most recent last: the last kMaxAddresses of the file are kept.
  const size_t first = lines.size() > kMaxAddresses ? lines.size() - kMaxAddresses : 0;
  for (size_t i = first; i < lines.size(); ++i) m_order[lines[i]] = ++m_next;
}

bool CKnownAddresses::Contains(const std::string& address) const {
  std::lock_guard lock(m_lock);
  return m_order.count(address) != 0;
}

size_t CKnownAddresses::Size() const {
  std::lock_guard lock(m_lock);
  return m_order.size();
}

bool CKnownAddresses::Note(const std::string& address) {
  if (!IsAddress(address)) return true;
  std::lock_guard lock(m_lock);
  auto it = m_order.find(address);
  if (it != m_order.end()) {
    // Known already: its place moves up in memory, and in the file at the next save.
    it->second = ++m_next;
    return true;
  }
  if (m_order.size() >= kMaxAddresses) {
    m_order.erase(std::min_element(m_order.begin(), m_order.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  m_order.emplace(address, ++m_next);
  return SaveLocked();
}

bool CKnownAddresses::SaveLocked() {
  if (m_path.isEmpty()) return true;
  std::vector<std::pair<uint64_t, const std::string*>> sorted;
  sorted.reserve(m_order.size());
  for (const auto& [address, order] : m_order) sorted.emplace_back(order, &address);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  text.reserve(sorted.size() * 16);
  for (const auto& [order, address] : sorted) text.append(*address).push_back('\n');
  const QByteArray target = QFile::encodeName(m_path);
  // A temporary name made anew in the same folder (mkstemp: created, never opened through a name
  // that was there, so a link planted there is never followed), then renamed over the file.
  QByteArray temporary = target + ".XXXXXX";
  bool ok = false;
  int error = 0;
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
      ok = false;
      error = errno;
    }
    if (!ok) ::unlink(temporary.constData());
  }
  if (!ok && !m_saveFailedTold) {
    // Told once until a save succeeds again: on standard error and in the status bar.
    m_saveFailedTold = true;
    std::fprintf(stderr, "client server: the addresses that logged in could not be saved to %s (%s)\n",
                 target.constData(), std::strerror(error));
    platform::Prompt::Status(QStringLiteral("无法保存已登录客户端的地址到 %1: %2，程序重启后这些客户端将按新地址对待")
                                 .arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
  }
  if (ok) m_saveFailedTold = false;
  return ok;
}
