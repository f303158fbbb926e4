#pragma once
// One FTP download through libcurl, for the recorders that serve their exported history: an
// anonymous log-on, active mode (the server connects back), binary transfer into a local file.
// The server is given as a parsed IPv4 address, never as raw user text. A connect time-out, a
// stall limit and a cancel flag bound every wait. The local file is written only by a transfer
// that ends well; otherwise it is removed.

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <string>

namespace platform {

// The largest file a download takes, in bytes (256 MiB): past it the transfer ends and the local
// file is removed.
inline constexpr long long kMaxFtpDownloadBytes = 256LL << 20;

struct FtpDownloadRequest {
  QHostAddress server;  // IPv4
  int port = 21;
  QString remotePath;  // relative to the log-on folder, e.g. "HardDisk/data.csv"
  QString localPath;
  int connectTimeoutMs = 10000;  // connection and log-on
  int stallTimeoutMs = 30000;    // no byte and no answer for this long ends the transfer
  const std::atomic<bool>* cancel = nullptr;
  long long maxBytes = kMaxFtpDownloadBytes;  // a larger file ends as kTooLarge
};

struct FtpDownloadResult {
  enum Status { kOk, kFailed, kCancelled, kTooLarge };
  Status status = kFailed;
  long long bytes = 0;
  std::string error;  // why it failed (libcurl's text); never shown as it stands
};

FtpDownloadResult FtpDownload(const FtpDownloadRequest& request);

}  // namespace platform
