#pragma once
// Debian's pyftpdlib serving a folder read-only to anonymous users on a free loopback port (active
// mode included), started by a test and killed when the object goes.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

inline int FreeLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// pyftpdlib serving `root` read-only to anonymous users.
class FtpServer {
 public:
  explicit FtpServer(const QString& root) {
    port_ = FreeLoopbackPort();
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments({QStringLiteral("-m"), QStringLiteral("pyftpdlib"), QStringLiteral("-i"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_),
                           QStringLiteral("-d"), root});
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start();
    process_.waitForStarted(5000);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port_);
      if (socket.waitForConnected(200)) {
        ready_ = true;
        break;
      }
      QThread::msleep(50);
    }
  }
  ~FtpServer() {
    process_.kill();
    process_.waitForFinished(3000);
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  QProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace testsupport
