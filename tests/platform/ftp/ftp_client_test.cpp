// FTP downloads against Debian's pyftpdlib serving a private folder on a loopback port (anonymous,
// active mode), and against a listener that never answers (time-out and cancel).

#include "platform/ftp/ftp_client.h"
#include "tests/support/ftp_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// A loopback listener that takes connections (through its backlog) and never says a word.
class SilentListener {
 public:
  // Binding with sin_port left at 0 lets the kernel pick a free port, so getsockname must come
  // after bind to learn it. The kernel completes connections into the backlog without accept, so a
  // client connects and then waits for a greeting that never comes.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A file that cannot be opened reads as empty, so a missing download fails a comparison with
// non-empty bytes instead of passing unnoticed.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

platform::FtpDownloadRequest Request(int port, const QString& remote, const QString& local) {
  platform::FtpDownloadRequest request;
  request.server = QHostAddress(QStringLiteral("127.0.0.1"));
  request.port = port;
  request.remotePath = remote;
  request.localPath = local;
  // Bounds on how long a stuck transfer holds up the tests; the size bound and the cancel flag
  // keep their defaults unless a test sets them.
  request.connectTimeoutMs = 3000;
  request.stallTimeoutMs = 3000;
  return request;
}

TEST(FtpClient, DownloadsBinaryFromAFolderAndReportsMissingFiles) {
  QTemporaryDir served, local;
  ASSERT_TRUE(QDir(served.path()).mkpath(QStringLiteral("HardDisk")));
  // CR LF, a lone LF, GBK bytes and a NUL survive as they are.
  static const char kHead[] = "\xc7\xf8\xd3\xf2,2015-03-01 08:00:00,25.5\r\nx\n\0end";
  // The explicit length keeps the NUL inside and drops the literal's own terminator: 37 bytes,
  // 300037 with the z's, more than one IP packet holds.
  QByteArray bytes(kHead, sizeof kHead - 1);
  bytes += QByteArray(300000, 'z');
  {
    // The block closes the file, which flushes it, before the server starts to serve it.
    QFile file(served.path() + QStringLiteral("/HardDisk/data.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  testsupport::FtpServer server(served.path());
  ASSERT_TRUE(server.ready());
  const QString target = local.path() + QStringLiteral("/fetched.csv");

  platform::FtpDownloadResult result =
      platform::FtpDownload(Request(server.port(), QStringLiteral("HardDisk/data.csv"), target));
  ASSERT_EQ(result.status, platform::FtpDownloadResult::kOk) << result.error;
  EXPECT_EQ(result.bytes, bytes.size());
  EXPECT_EQ(ReadAll(target), bytes);

  // The size bound: a file of exactly the bound comes, one byte more is refused and leaves no file.
  auto bounded = Request(server.port(), QStringLiteral("HardDisk/data.csv"), target);
  bounded.maxBytes = bytes.size();
  result = platform::FtpDownload(bounded);
  ASSERT_EQ(result.status, platform::FtpDownloadResult::kOk) << result.error;
  EXPECT_EQ(ReadAll(target), bytes);
  // The target still holds the last download, so its absence afterwards shows that a refused
  // transfer leaves no older file either.
  bounded.maxBytes = bytes.size() - 1;
  result = platform::FtpDownload(bounded);
  EXPECT_EQ(result.status, platform::FtpDownloadResult::kTooLarge) << result.error;
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_LE(result.bytes, bounded.maxBytes);

  result = platform::FtpDownload(Request(server.port(), QStringLiteral("HardDisk/none.csv"), target));
  EXPECT_EQ(result.status, platform::FtpDownloadResult::kFailed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(QFile::exists(target));  // a failed transfer leaves no file behind
}

TEST(FtpClient, RefusesWhatIsNotAnIpv4AddressOrAPort) {
  QTemporaryDir local;
  auto request = Request(21, QStringLiteral("HardDisk/data.csv"), local.path() + QStringLiteral("/f"));
  request.server = QHostAddress(QStringLiteral("::1"));
  EXPECT_EQ(platform::FtpDownload(request).status, platform::FtpDownloadResult::kFailed);
  request.server = QHostAddress();
  EXPECT_EQ(platform::FtpDownload(request).status, platform::FtpDownloadResult::kFailed);
  // A good address again, so that the port is the one thing wrong: 65536 is one past the 16-bit
  // range and would wrap to 0.
  request.server = QHostAddress(QStringLiteral("127.0.0.1"));
  request.port = 65536;
  EXPECT_EQ(platform::FtpDownload(request).status, platform::FtpDownloadResult::kFailed);
  EXPECT_FALSE(QFile::exists(request.localPath));
}

TEST(FtpClient, ASilentServerTimesOutAndACancelEndsTheWait) {
  QTemporaryDir local;
  SilentListener silent;
  auto request = Request(silent.port(), QStringLiteral("HardDisk/data.csv"), local.path() + QStringLiteral("/f"));
  request.connectTimeoutMs = 1000;
  request.stallTimeoutMs = 1000;
  QElapsedTimer timer;
  timer.start();
  platform::FtpDownloadResult result = platform::FtpDownload(request);
  EXPECT_EQ(result.status, platform::FtpDownloadResult::kFailed);
  // A wide margin over the two one-second limits, so a slow machine does not fail the test.
  EXPECT_LT(timer.elapsed(), 8000);

  std::atomic<bool> cancel{false};
  // A minute each, so a return within the five seconds checked below comes from the cancel and not
  // from a time-out.
  request.connectTimeoutMs = 60000;
  request.stallTimeoutMs = 60000;
  request.cancel = &cancel;
  std::thread canceller([&cancel] {
    // Gives the download time to be waiting when the flag changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  timer.restart();
  result = platform::FtpDownload(request);
  // Joined before cancel goes out of scope, as the thread writes it by reference; destroying a
  // joinable std::thread would end the program.
  canceller.join();
  EXPECT_EQ(result.status, platform::FtpDownloadResult::kCancelled);
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(QFile::exists(request.localPath));
}

}  // namespace
