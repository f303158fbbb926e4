// The desktop program.

#include "shell/app/orvalis_app.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvalis"));
  // Numbers written as text (SQL, files, the profile) use the C locale.
  std::setlocale(LC_NUMERIC, "C");
  COrvalisApp::InstallSerialPortResolver();
  // Qt's own dialogs (file, print, standard buttons) speak the program's language.
  COrvalisApp::InstallQtTranslation();
  COrvalisApp app;
  return app.Run();
}
