// Reads arbitrary bytes as the program's profile (OrvalisServer.ini), then reads the settings the
// program takes from it: the warning and repair settings, both curve parameter sections, and the
// numbers, texts and binary values of other sections. Every input must give settings within their
// bounds, never crash or read out of bounds.

#include "acquisition/alarms/warn_msg_manager.h"
#include "platform/profile.h"
#include "shell/curves/kel_curve_param.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: among the exit handlers its clean-up would run after Qt's own globals are
  // gone (a crash at exit once painting has filled Qt's caches).
  static auto* app = new QApplication(*argc, *argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The profile object is made again when the program folder changes: two folders in turn, so
  // every input is read from its own file.
  static QTemporaryDir folders[2];
  static int turn = 0;
  turn ^= 1;
  const QString folder = folders[turn].path();
  {
    QFile file(folder + QStringLiteral("/") + QString::fromLatin1(platform::Profile::kFileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  qputenv("ORVALIS_HOME", folder.toLocal8Bit());

  CWarnMsgManager manager;
  manager.LoadWarnSettings();
  const int repair = manager.GetRepairInterval();
  if (repair < 60 || repair > CWarnMsgManager::kMaxRepairMinutes * 60) std::abort();
  if (manager.GetNoteTime() < 0 || manager.GetMsgWarnDelay() < 0) std::abort();

  CKelCurveParamExt live(QStringLiteral("CurveParam"));
  CKelCurveParamExt history(QStringLiteral("CurveParamHistory"));

  platform::Profile& profile = platform::Profile::App();
  static const char* const kKeys[][2] = {
      {"UpLoadSet", "IsEnableUpLoad"},    {"UpLoadSet", "UpLoadIp"},
      {"UpLoadSet", "UpLoadPort"},        {"UpLoadSet", "UpLoadInterval"},
      {"UpLoadSet", "UpLoadPassword"},    {"Settings", "CodePage"},
      {"Settings", "RelayServerAddress"}, {"Settings", "RepairReportAddress"},
      {"ConnectSet", "IsEnableBackup"},   {"AREA_CYCLE_SETTING", "CYCLE_TIME"},
      {"SerialPorts", "COM1"},            {"Workspace", "Layout"}};
  for (const auto& [section, key] : kKeys) {
    (void)profile.GetInt(QString::fromLatin1(section), QString::fromLatin1(key), 0);
    (void)profile.GetString(QString::fromLatin1(section), QString::fromLatin1(key), QString());
    (void)profile.GetBinary(QString::fromLatin1(section), QString::fromLatin1(key));
  }
  return 0;
}
