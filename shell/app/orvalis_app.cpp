#include "shell/app/orvalis_app.h"

#include "acquisition/alarms/warn_control.h"

#include "acquisition/alarms/warn_msg_manager.h"
#include "acquisition/control/acquisition_controller.h"
#include "acquisition/drivers/drive_models.h"
#include "acquisition/drivers/messagge_manager.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "shell/app/layout_dialogs.h"
#include "shell/app/main_frame.h"
#include "shell/app/message_box_prompt.h"
#include "shell/layout/layout_hooks.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void SignalHandler(int) {
  const char byte = 1;
  if (g_signalFds[0] >= 0) [[maybe_unused]] auto n = ::write(g_signalFds[0], &byte, 1);
}

// The layout pages' view of the rest of the program.
class CLayoutServices : public ILayoutUsers, public ILayoutDatabase, public ILayoutAcquisition {
 public:
  int GetCurrentUserType() const override {
    if (!korb::singleton<CUserManager>::Exists()) return kUserNobody;
    return korb::singleton<CUserManager>::Instance()->GetUserType();
  }
  bool LoadAreaDevices(const QString& areaName, CDeviceList& devices) override {
    if (!DataBaseManager::Exists() || !DataBaseManager::Instance()->IsOpen()) return false;
    auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
    const int areaId = areas->GetAreaId(areaName);
    if (areaId == -1) return false;
    areas->LoadAreaDevices(areaId, devices);
    return true;
  }
  bool IsAnyAreaAcquiring() const override {
    CMainFrame* frame = CMainFrame::Instance();
    return frame && frame->IsAnyAreaAcquiring();
  }
};

CLayoutServices g_layoutServices;
CLayoutDialogs g_layoutDialogs;

// The single-instance names of this user and program folder.
QString InstanceBaseName() {
  const QByteArray key = QByteArray(COrvalisApp::kInstanceName) + '\n' + platform::ProgramFolder().toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("orvalis-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

QString InstanceFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder;
}

}  // namespace

COrvalisApp::COrvalisApp(bool installPrompt) : m_installPrompt(installPrompt) { setObjectName(QString::fromLatin1(kAppId)); }

COrvalisApp::~COrvalisApp() {
  if (!m_exited) ExitInstance();
}

// ---------------------------------------------------------------------------------------------
// Single instance

bool COrvalisApp::CheckSingleInstance() {
  const QString base = InstanceFolder() + QLatin1Char('/') + InstanceBaseName();
  m_socketName = base + QStringLiteral(".socket");
  m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
  m_lock->setStaleLockTime(0);  // only a lock whose process is gone counts as stale
  if (m_lock->tryLock(0)) return false;
  m_lock.reset();
  // Another instance runs: ask it to come to the front; whether it answers or not, this one ends.
  QLocalSocket socket;
  socket.connectToServer(m_socketName);
  if (socket.waitForConnected(1000)) {
    socket.write("activate\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
  }
  return true;
}

void COrvalisApp::StartInstanceServer() {
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(m_socketName);
  if (!m_server->listen(m_socketName)) return;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      auto handle = [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray line = socket->readLine().trimmed();
        if (line == "activate" && m_frame) m_frame->ActivateFromOtherInstance();
      };
      connect(socket, &QLocalSocket::readyRead, this, handle);
      handle();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Clean-exit record and recovery

void COrvalisApp::ReadPowerRecord(int& lower, int& upper) {
  QSettings record(QString::fromLatin1(kPowerRecordFile), QSettings::IniFormat);
  const QString section = QString::fromLatin1(kPowerRecordSection);
  bool ok = false;
  lower = record.value(section + QStringLiteral("/LowerValue")).toString().toInt(&ok);
  if (!ok) lower = 0;
  upper = record.value(section + QStringLiteral("/UpperValue")).toString().toInt(&ok);
  if (!ok) upper = 0;
}

void COrvalisApp::WritePowerRecord(const QString& key, int value) {
  QSettings record(QString::fromLatin1(kPowerRecordFile), QSettings::IniFormat);
  record.setValue(QString::fromLatin1(kPowerRecordSection) + QLatin1Char('/') + key, QString::number(value));
  record.sync();
}

int COrvalisApp::RecoverLayouts() {
  const QString config = GetConfigPath();
  const QDir backup(config + QStringLiteral("/ConfigBackup"));
  int copied = 0;
  // Only plain files: no folders, no links, no hidden files (QDir leaves those out without Hidden).
  const QFileInfoList entries = backup.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink() || !entry.isFile() || entry.isHidden()) continue;
    QFile source(entry.absoluteFilePath());
    if (!source.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) continue;
    QSaveFile target(config + QLatin1Char('/') + entry.fileName());
    if (!target.open(QIODevice::WriteOnly)) continue;
    if (target.write(bytes) != bytes.size()) {
      target.cancelWriting();
      continue;
    }
    if (target.commit()) ++copied;
  }
  return copied;
}

QString COrvalisApp::DatabaseFailureText(const QString& managerError) {
  return managerError.isEmpty() ? QString::fromUtf8(kUnknownDbError) : managerError;
}

// ---------------------------------------------------------------------------------------------
// Start-up

void COrvalisApp::InstallServices() {
  // The archive classes of the layout file, the drivers behind the device factory, the area ids.
  RegisterModelClasses();
  InstallDriveCreator();
  CDeviceFoctory::SetAreaIdResolver(
      [](const QString& areaName) { return korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaId(areaName); });
  CDriveManager::SetStorageConnectionFactory([] { return DataBaseManager::Instance()->OpenSecondConnection(); });
  // The daily backup writer (CDriveManager::SetBackupFactory) and the upload control are installed
  // here once they exist.

  // The warning manager: opened and stopped by the driver manager, fed by the pages' alarm passes.
  InstallWarningServices();

  // The client server (CTcpServer) and its broadcaster are installed here once they exist.

  CAcquisitionController::SetUserTypeSource([] { return g_layoutServices.GetCurrentUserType(); });
  DLayoutHooks hooks;
  hooks.users = &g_layoutServices;
  hooks.database = &g_layoutServices;
  hooks.acquisition = &g_layoutServices;
  hooks.dialogs = &g_layoutDialogs;
  SetLayoutHooks(hooks);
}

bool COrvalisApp::InitInstance() {
  // The program folder is the working directory: database.ini and PowerRecord are found there.
  const QString folder = platform::ProgramFolder();
  QDir().mkpath(folder);
  QDir::setCurrent(folder);
  if (m_installPrompt) {
    m_prompt = std::make_unique<CMessageBoxPrompt>();
    platform::Prompt::Install(m_prompt.get());
  }

  // 1. One instance.
  if (CheckSingleInstance()) {
    m_exitCode = 0;
    return false;
  }
  // 2-4. Nothing to bring up: the widget library, sockets and images need no start.
  // 5. The database.
  CDataBaseManager* db = DataBaseManager::Instance();
  m_dbOpened = true;
  if (!db->Open()) {
    platform::Prompt::Message(DatabaseFailureText(db->GetLastError()), platform::Prompt::kWarning);
    m_exitCode = 1;
    return false;
  }
  // 6-8. The profile, the layout pages and the services they call.
  platform::Profile::App();
  QDir().mkpath(GetConfigPath() + QStringLiteral("/ConfigBackup"));
  QDir().mkpath(GetBackupPath());
  InstallServices();
  // 9. Recovery after an unclean exit.
  int lower = 0, upper = 0;
  ReadPowerRecord(lower, upper);
  if (lower > upper) RecoverLayouts();
  // 10-12. The main frame, maximised.
  m_frame = std::make_unique<CMainFrame>();
  m_frame->showMaximized();
  // 13. The client server starts here once it exists.
  // 14. The user manager (it makes the default administrator) and the title.
  m_frame->SetLoginTitle(korb::singleton<CUserManager>::Instance()->GetUserName());
  // 15. A later start finds this instance.
  StartInstanceServer();
  // 16. The first area's page.
  platform::PostMessage(m_frame.get(), platform::WM_OPEN_FIRST_AREA);
  // 17. The run has started.
  WritePowerRecord(QStringLiteral("LowerValue"), upper + 1);
  m_started = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Shut-down

int COrvalisApp::ExitInstance() {
  if (m_exited) return m_exitCode;
  m_exited = true;
  // The frame goes first: its pages stop their acquisition while the managers still exist.
  if (m_frame) {
    m_frame->CloseAllPagesNow();
    m_frame.reset();
  }
  if (m_started) {
    // The managers in their fixed order (the client server, first of them, arrives later).
    korb::singleton<CUserManager>::Destroy();
    korb::singleton<CDriveManager>::Destroy();
    DataBaseManager::Destroy();
    korb::singleton<CMessaggeManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
    korb::singleton<CWarnMsgManager>::Destroy();
    korb::singleton<CDeviceFoctory>::Destroy();
  } else if (m_dbOpened) {
    // A start that failed still releases what it created.
    DataBaseManager::Destroy();
  }
  SetLayoutHooks(DLayoutHooks{});
  CAcquisitionController::SetUserTypeSource({});
  if (m_server) {
    m_server->close();
    delete m_server;
    m_server = nullptr;
  }
  if (m_lock) {
    m_lock->unlock();
    m_lock.reset();
  }
  if (m_started) {
    int lower = 0, upper = 0;
    ReadPowerRecord(lower, upper);
    WritePowerRecord(QStringLiteral("UpperValue"), lower + 1);
  }
  if (m_prompt) {
    m_prompt->Shutdown();
    platform::Prompt::Install(nullptr);
  }
  return m_exitCode;
}

// ---------------------------------------------------------------------------------------------
// Signals and the run

void COrvalisApp::InstallSignalHandlers() {
  if (g_signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
  m_signalNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(m_signalNotifier, &QSocketNotifier::activated, this, &COrvalisApp::OnSignal);
  struct sigaction action {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void COrvalisApp::OnSignal() {
  char byte = 0;
  [[maybe_unused]] auto n = ::read(g_signalFds[1], &byte, 1);
  // Nobody is there to answer questions: acquisition stops, the pages close as they are.
  if (korb::singleton<CDriveManager>::Exists()) korb::singleton<CDriveManager>::Instance()->Shutdown();
  if (m_frame) m_frame->CloseAllPagesNow();
  QCoreApplication::quit();
}

int COrvalisApp::Run() {
  InstallSignalHandlers();
  if (!InitInstance()) {
    ExitInstance();
    return m_exitCode;
  }
  // The frame's close ends the program.
  QApplication::setQuitOnLastWindowClosed(true);
  m_exitCode = QApplication::exec();
  return ExitInstance();
}
