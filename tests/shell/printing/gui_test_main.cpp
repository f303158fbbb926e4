// The entry of the printing tests: pinned fonts, the offscreen platform, a widget application, and
// the CUPS server of the tests (private_cups.h) named before any call into CUPS: the system's
// printers never take part.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "tests/shell/printing/private_cups.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Stops the tests' CUPS server once every test has run, while the application still exists.
class CupsEnvironment : public testing::Environment {
 public:
  void TearDown() override { printingtest::StopSharedCups(); }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("FONTCONFIG_FILE", ORV_FONTCONFIG_FILE);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir cups(QDir::tempPath() + QStringLiteral("/orv-cups-XXXXXX"));
  qputenv("CUPS_SERVER", (cups.path() + QStringLiteral("/cups.sock")).toLocal8Bit());
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new CupsEnvironment);
  return RUN_ALL_TESTS();
}
