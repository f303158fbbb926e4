#pragma once
// CKnownAddresses: the peer addresses that logged in, remembered across starts in a file of the
// program folder (kFileName: one dotted IPv4 address a line, the most recent login last), so that
// the site's own client PCs keep their share of the port's bounds from the first minute after a
// start. At most kMaxAddresses are kept: past them the address whose last login is the oldest is
// forgotten. The file is made readable by its owner only (mode 0600) and saved atomically (a
// temporary file of a name made anew in the same folder, never one that was there, then rename)
// whenever an address is added; a save that fails is told once in the status bar and on standard
// error (again after a save succeeded). A line that is not an address is skipped when the file is
// read.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CKnownAddresses {
 public:
  static constexpr size_t kMaxAddresses = 4096;
  static constexpr const char* kFileName = "ClientAddresses.txt";

  // Reads the file at `path` (a missing file is an empty list) and saves there from now on; an
  // empty path keeps the list in memory only.
  void Load(const QString& path);
  bool Contains(const std::string& address) const;
  // A login of `address` was accepted; a new address is saved at once. False when the save failed.
  bool Note(const std::string& address);
  size_t Size() const;

 private:
  bool SaveLocked();

  mutable std::mutex m_lock;
  QString m_path;
  std::map<std::string, uint64_t> m_order;  // address -> its last login's order
  uint64_t m_next = 0;
  bool m_saveFailedTold = false;
};
