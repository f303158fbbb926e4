/*
 * Finds the program folder, from the environment at each call or else from the kernel's link to
 * the running executable, and builds paths in it.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

namespace platform {

QString ExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length must be passed.
  return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

QString ProgramFolder() {
  const char* home = std::getenv("ORVALIS_HOME");
  if (home && *home) return QDir::cleanPath(QString::fromLocal8Bit(home));
  return QFileInfo(ExecutablePath()).absolutePath();
}

QString ProgramPath(const QString& relative) { return ProgramFolder() + QLatin1Char('/') + relative; }

}  // namespace platform
