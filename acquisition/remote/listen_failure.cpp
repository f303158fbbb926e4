/*
 * Turns the errno of a failed listen step into a Chinese sentence for the status bar and a warning
 * box, while the caller's technical line goes to standard error alone.
 */
#include "acquisition/remote/listen_failure.h"

#include "platform/prompt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString Reason(int error) {
  switch (error) {
    case EADDRINUSE:
      return QStringLiteral("端口已被其他程序占用");
    case EACCES:
      return QStringLiteral("没有使用该端口的权限");
    case EADDRNOTAVAIL:
      return QStringLiteral("地址不可用");
    default:
      // Other errors show their number and the system's own text, converted from the local 8-bit
      // encoding.
      return QStringLiteral("系统错误 %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}

}  // namespace

QString ListenFailureText(uint16_t port, int error) {
  return QStringLiteral("客户端服务无法在端口 %1 上监听: %2。客户端程序无法连接!").arg(port).arg(Reason(error));
}

void TellListenFailure(const QString& line, uint16_t port, int error) {
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  const QString text = ListenFailureText(port, error);
  platform::Prompt::Status(text);
  platform::Prompt::Notify(text, platform::Prompt::kWarning, QStringLiteral("客户端服务"));
}
