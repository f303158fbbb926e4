#pragma once
// File modes that hold for the test even when it runs as root: root's capabilities to read and
// write past the modes (DAC override, DAC read-search, owner override) are taken from the calling thread's
// effective set for the lifetime of the object and given back afterwards. Writes of the code
// under test happen on the same thread, so a folder of mode 0555 is read-only for them.

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

class FileModesApply {
 public:
  FileModesApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~FileModesApply() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Sets the modes of the paths, and puts the previous ones back on destruction.
class ScopedModes {
 public:
  ScopedModes(const std::vector<QString>& paths, QFile::Permissions modes) {
    for (const QString& path : paths) {
      previous_.push_back({path, QFile::permissions(path)});
      QFile::setPermissions(path, modes);
    }
  }
  ~ScopedModes() {
    for (const auto& [path, modes] : previous_) QFile::setPermissions(path, modes);
  }
  ScopedModes(const ScopedModes&) = delete;
  ScopedModes& operator=(const ScopedModes&) = delete;

 private:
  std::vector<std::pair<QString, QFile::Permissions>> previous_;
};

// A folder that can be read and entered but not written.
inline constexpr QFile::Permissions kReadOnlyFolder = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

}  // namespace testsupport
