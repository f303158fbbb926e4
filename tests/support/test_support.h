#pragma once
// Small helpers shared by the tests: hex fixtures and a private program folder.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace testsupport {

// Hex text (blanks ignored) to bytes, and bytes to lower-case hex.
QByteArray Hex(const std::string& hex);
std::string ToHex(const QByteArray& bytes);

// A temporary program folder: sets ORVALIS_HOME for its lifetime.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  QString path() const { return dir_.path(); }
  QString file(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  bool hadPrevious_;
};

}  // namespace testsupport
