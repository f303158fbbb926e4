// The desktop program.

#include "shell/app/orvalis_app.h"

#include "platform/profile.h"
#include "platform/serial/serial_ports.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvalis"));
  // Numbers written as text (SQL, files, the profile) use the C locale.
  std::setlocale(LC_NUMERIC, "C");
  // COM port n is the device path of profile key [SerialPorts] COM<n>, by default /dev/ttyS<n-1>.
  platform::SetSerialPortResolver([](int port) {
    const QString path = platform::Profile::App().GetString(QStringLiteral("SerialPorts"),
                                                            QStringLiteral("COM%1").arg(port));
    return path.isEmpty() ? platform::DefaultSerialPortPath(port) : path.toStdString();
  });
  COrvalisApp app;
  return app.Run();
}
