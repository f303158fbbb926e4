/*
 * Converts hex fixtures to bytes and back, and points ORVALIS_HOME at a temporary folder until the
 * ProgramFolder object goes, then puts the environment back.
 */
#include "tests/support/test_support.h"

#include <cstdlib>

namespace testsupport {

QByteArray Hex(const std::string& hex) {
  std::string compact;
  for (char c : hex) {
    if (c != ' ' && c != '\n') compact += c;
  }
  return QByteArray::fromHex(QByteArray::fromStdString(compact));
}

std::string ToHex(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

ProgramFolder::ProgramFolder() {
  const char* old = std::getenv("ORVALIS_HOME");
  // Tells a variable set to empty text from an unset one; the destructor unsets only the latter.
  hadPrevious_ = old != nullptr;
  if (old) previous_ = old;
  setenv("ORVALIS_HOME", QFile::encodeName(dir_.path()).constData(), 1);
}

ProgramFolder::~ProgramFolder() {
  if (hadPrevious_) {
    setenv("ORVALIS_HOME", previous_.constData(), 1);
  } else {
    unsetenv("ORVALIS_HOME");
  }
}

}  // namespace testsupport
