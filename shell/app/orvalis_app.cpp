#include "shell/app/orvalis_app.h"

#include "acquisition/alarms/warn_control.h"
#include "acquisition/upload/upload_thread.h"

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
#include "core/storage/mysql_db.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/ui/user_commands.h"
#include "core/users/user_manager.h"
#include "devconfig/ui/channel_sheets.h"
#include "devconfig/ui/config_services.h"
#include "devconfig/ui/device_properties.h"
#include "history/back_history.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/serial_port_book.h"
#include "platform/serial/serial_ports.h"
#include "shell/app/client_service.h"
#include "shell/app/layout_dialogs.h"
#include "shell/app/main_frame.h"
#include "shell/app/message_box_prompt.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/layout/layout_file.h"
#include "shell/layout/layout_hooks.h"
#include "shell/tree/device_tree.h"
#include "shell/tree/tree_services.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QStatusBar>

#include <cstdio>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void SignalHandler(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_signalFds[0] >= 0) [[maybe_unused]] auto n = ::write(g_signalFds[0], &byte, 1);
  errno = saved;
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

// The storage thread's status text (readings that cannot be stored, stored again, a backup file
// that cannot be written), shown in the main frame's status bar.
class CStatusBarStorageReport : public IStorageReport {
 public:
  void ShowStorageStatus(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    platform::PostCall(app, [text] {
      if (CMainFrame* frame = CMainFrame::Instance()) frame->statusBar()->showMessage(text);
    });
  }
};
CStatusBarStorageReport g_storageReport;

// What the pages' commands change, told to the device tree of the device pane.
class CLayoutTreeBridge : public ILayoutTree {
 public:
  void AddDevice(const QString& areaName, CDevice* device) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnAddDevice(areaName, device);
  }
  void DeleteDevice(const QString& areaName, const QString& deviceName) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnDeleteDevice(areaName, deviceName);
  }
  void AddChannel(const QString& areaName, const QString& deviceName, const QString& channelName,
                  CChannel* /*channel*/) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnAddChannel(areaName, deviceName, channelName);
  }
  void DeleteChannel(const QString& areaName, const QString& deviceName, const QString& channelName) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnDeleteChannel(areaName, deviceName, channelName);
  }
  int RenameArea(const QString& oldName, const QString& newName) override {
    CDeviceTree* tree = CDeviceTree::Instance();
    return tree ? tree->OnRenameArea(oldName, newName) : -1;
  }
};

CLayoutTreeBridge g_layoutTree;

// The live-curve pane of the main frame, as the pages reach it.
class CLayoutCurvePaneBridge : public ILayoutCurvePane {
 public:
  QObject* GetWindow() const override { return CCurvePane::Instance(); }
  void SetCurveChannels(const CurveLineMap* lines) override {
    if (CCurvePane* pane = CCurvePane::Instance()) pane->SetCurveChannels(lines);
  }
};
CLayoutCurvePaneBridge g_layoutCurvePane;
CLayoutDialogs g_layoutDialogs;

// What the device and channel dialogs reach above them: the device tree and the live-curve pane.
// Record 52 goes to the client programs once the client server exists.
class CDeviceConfigHost : public IDeviceConfigHost {
 public:
  void DeviceChanged(const QString& areaName, const QString& oldName, CDevice* device) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnDeviceChanged(areaName, oldName, device);
  }
  void RenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                     const QString& newName) override {
    if (CDeviceTree* tree = CDeviceTree::Instance()) tree->OnRenameChannel(areaName, deviceName, oldName, newName);
  }
  void BroadcastChannel(const QString& areaName, const QString& channelName, CChannel& channel) override {
    clientservice::NotifyChannelChanged(areaName, channelName, channel);
  }
  void RefreshCurves() override { platform::PostMessage(LayoutCurvePane().GetWindow(), platform::WM_REFRESH_CURVE); }
};
CDeviceConfigHost g_deviceConfigHost;

// The device tree's "device properties": the model's own dialog.
class CTreeDeviceProperties : public IDevicePropertiesDialog {
 public:
  void Show(CDevice& device) override { device.ShowProperties(); }
};
CTreeDeviceProperties g_treeDeviceProperties;

// The program folder by its canonical path: the same folder reached through a link, or written
// with "..", has one name. A folder that does not exist keeps its clean path.
QString CanonicalProgramFolder() {
  const QString folder = platform::ProgramFolder();
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// The name of the local socket of the instance that runs from this folder for this user. It lives
// in the abstract namespace, so it does not depend on the runtime folder of the session.
QString InstanceSocketName() {
  const QByteArray key = QByteArray(COrvalisApp::kInstanceName) + '\n' + CanonicalProgramFolder().toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(24);
  return QStringLiteral("orvalis-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

// True when the peer of a local socket runs as this user.
bool PeerIsThisUser(QLocalSocket* socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  const auto fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// The reason of a failed file operation, for the user.
QString ErrnoText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("没有写入权限");
    case EROFS:
      return QStringLiteral("文件系统是只读的");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘空间不足");
    case ENOENT:
      return QStringLiteral("文件夹不存在");
    case ENOTDIR:
      return QStringLiteral("路径不是文件夹");
    default:
      return QStringLiteral("系统错误: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}

// True when the text is one of the program's own (they are Chinese); a library's text is not.
bool IsOwnText(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) return true;
    if (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF) return true;
  }
  return false;
}

// The reason behind an SQLite message about the database file.
QString SqliteReason(const QString& error, const QString& dataFile) {
  static const struct {
    const char* message;
    const char* reason;
  } kReasons[] = {
      {"file is not a database", "文件不是数据库或已损坏"},
      {"database disk image is malformed", "数据库文件已损坏"},
      {"attempt to write a readonly database", "文件是只读的"},
      {"database is locked", "文件正被其他程序使用"},
      {"disk I/O error", "磁盘读写错误"},
      {"database or disk is full", "磁盘空间不足"},
  };
  for (const auto& entry : kReasons) {
    if (error.contains(QLatin1String(entry.message), Qt::CaseInsensitive)) return QString::fromUtf8(entry.reason);
  }
  // "unable to open database file" and the like: the folder or the file says why.
  const QFileInfo info(dataFile);
  if (info.isDir()) return QStringLiteral("同名的文件夹占用了文件名");
  const QString folderProblem = COrvalisApp::FolderWriteProblem(info.absolutePath());
  if (!folderProblem.isEmpty()) return folderProblem;
  if (info.exists() && !QFile(dataFile).open(QIODevice::ReadWrite)) return QStringLiteral("无法读写文件");
  return error.isEmpty() ? QStringLiteral("无法打开文件") : error;
}

// The reason behind a MySQL client message.
QString MySqlReason(const QString& error) {
  static const struct {
    const char* message;
    const char* reason;
  } kReasons[] = {
      {"to database", "数据库不存在或没有访问权限"},
      {"access denied", "用户名或密码错误"},
      {"unknown database", "数据库不存在"},
      {"unknown server host", "找不到服务器"},
      {"unknown mysql server host", "找不到服务器"},
      {"(111)", "服务器拒绝连接"},
      {"connection refused", "服务器拒绝连接"},
      {"timed out", "服务器没有响应"},
      {"timeout", "服务器没有响应"},
      {"(110)", "服务器没有响应"},
      {"lost connection", "服务器没有响应"},
      {"gone away", "服务器没有响应"},
      {"(113)", "无法到达服务器"},
      {"(101)", "无法到达服务器"},
      {"can't connect", "无法连接服务器"},
  };
  for (const auto& entry : kReasons) {
    if (error.contains(QLatin1String(entry.message), Qt::CaseInsensitive)) return QString::fromUtf8(entry.reason);
  }
  return error;
}

}  // namespace

COrvalisApp::COrvalisApp(bool installPrompt) : m_installPrompt(installPrompt) { setObjectName(QString::fromLatin1(kAppId)); }

COrvalisApp::~COrvalisApp() {
  if (!m_exited) ExitInstance();
  if (m_signalNotifier) {
    // Signals end the process as usual once the program object is gone.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
  }
}

// ---------------------------------------------------------------------------------------------
// Single instance

bool COrvalisApp::CheckSingleInstance() {
  const QString folder = CanonicalProgramFolder();
  m_socketName = InstanceSocketName();
  m_lockError.clear();
  m_lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + QString::fromLatin1(kLockFileName));
  m_lock->setStaleLockTime(0);  // only a lock whose process is gone counts as stale
  bool another = false;
  if (m_lock->tryLock(0)) return false;
  if (m_lock->error() == QLockFile::LockFailedError) {
    another = true;
  } else {
    // No file can be made in the folder (read-only): the folder itself is locked instead.
    m_lock.reset();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_folderLockFd = fd;
      return false;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (error != EWOULDBLOCK) {
      m_lockError = QStringLiteral("无法锁定程序文件夹 %1: %2").arg(QDir::toNativeSeparators(folder), ErrnoText(error));
      return false;
    }
    another = true;
  }
  m_lock.reset();
  // Another instance runs: ask it to come to the front; whether it answers or not, this one ends.
  if (another) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_socketName);
    if (socket.waitForConnected(1000)) {
      socket.write("activate\n");
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
    }
  }
  return true;
}

void COrvalisApp::ReleaseInstanceLock() {
  if (m_lock) {
    m_lock->unlock();
    m_lock.reset();
  }
  if (m_folderLockFd >= 0) {
    ::close(m_folderLockFd);
    m_folderLockFd = -1;
  }
}

void COrvalisApp::StartInstanceServer() {
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  if (!m_server->listen(m_socketName)) return;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Anyone may reach a name in the abstract namespace: only this user's programs are heard.
      if (!PeerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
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
    // A copy that is empty or damaged would replace a layout that may well be sound: it stays
    // behind, and the page decides between the two copies when it opens.
    if (!LayoutFileReads(entry.absoluteFilePath())) continue;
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

QString COrvalisApp::StartupDatabaseText(DbEngineKind kind, const QString& engineError, const QString& dataFile,
                                         const std::string& connection) {
  // Empty: the fixed text for an unknown failure; the program's own texts stand as they are.
  // (The ODBC engines' texts are their own text followed by the driver's.)
  if (engineError.isEmpty() || IsOwnText(engineError)) {
    return DatabaseFailureText(engineError);
  }
  switch (kind) {
    case DbEngineKind::Sqlite:
      return QStringLiteral("打开数据库文件 %1 失败: %2")
          .arg(QDir::toNativeSeparators(dataFile), SqliteReason(engineError, dataFile));
    case DbEngineKind::MySql: {
      MySqlSettings settings;
      ParseMySqlConnection(connection, settings);
      const QString server = QStringLiteral("%1:%2")
                                 .arg(QString::fromStdString(settings.host).isEmpty()
                                          ? QStringLiteral("localhost")
                                          : QString::fromStdString(settings.host))
                                 .arg(settings.port ? settings.port : 3306u);
      return QStringLiteral("连接数据库服务器 %1 失败: %2").arg(server, MySqlReason(engineError));
    }
    default:
      return QStringLiteral("连接数据库失败: %1").arg(engineError);
  }
}

QString COrvalisApp::FolderWriteProblem(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.exists()) return ErrnoText(ENOENT);
  if (!info.isDir()) return ErrnoText(ENOTDIR);
  // Only a real file tells: the permission bits say nothing of read-only mounts and of root.
  static std::atomic<int> counter{0};
  const QByteArray probe = QFile::encodeName(folder) +
                           QStringLiteral("/.orvalis-write-test-%1-%2").arg(::getpid()).arg(counter++).toLocal8Bit();
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoText(errno);
  ::close(fd);
  ::unlink(probe.constData());
  return {};
}

QString COrvalisApp::ReadOnlyFolderText() {
  const QString folder = platform::ProgramFolder();
  for (const QString& relative : {QString(), QStringLiteral("Data"), QStringLiteral("Config"),
                                  QStringLiteral("Config/ConfigBackup"), QStringLiteral("Backup")}) {
    const QString path = relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
    const QString problem = FolderWriteProblem(path);
    if (!problem.isEmpty()) {
      return QStringLiteral("无法写入文件夹 %1: %2。\n布局、设置和运行记录的修改都将无法保存!")
          .arg(QDir::toNativeSeparators(path), problem);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Start-up

void COrvalisApp::InstallServices() {
  // The archive classes of the layout file, the drivers behind the device factory, the area ids.
  RegisterModelClasses();
  InstallDriveCreator();
  CDeviceFoctory::SetAreaIdResolver(
      [](const QString& areaName) { return korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaId(areaName); });
  CDriveManager::SetStorageConnectionFactory([] { return DataBaseManager::Instance()->TryOpenSecondConnection(); });
  // The daily backup: one writer per run of the storage thread, with the settings of that moment.
  CDriveManager::SetBackupFactory([] { return std::make_unique<CBackHistory>(); });
  CDriveManager::SetStorageReport(&g_storageReport);
  // The upload of readings to a remote MySQL database, started and stopped with acquisition.
  InstallUploadControl(true);

  // The warning manager: opened and stopped by the driver manager, fed by the pages' alarm passes.
  InstallWarningServices();

  // The client server is installed where it is told of changes when it starts (step 13).

  // The login dialog of the log-in and log-out commands and of the guarded close. Tests that run
  // the program without message boxes script their own answers instead.
  if (m_installPrompt) InstallLoginDialog();

  // The device property dialogs and the channel property sheets, and what they tell the tree, the
  // client programs and the live-curve pane.
  InstallDevicePropertyDialogs();
  InstallChannelPropertySheets();
  SetDevicePropertiesDialog(&g_treeDeviceProperties);
  SetDeviceConfigHost(&g_deviceConfigHost);

  CAcquisitionController::SetUserTypeSource([] { return g_layoutServices.GetCurrentUserType(); });
  DLayoutHooks hooks;
  hooks.users = &g_layoutServices;
  hooks.database = &g_layoutServices;
  hooks.acquisition = &g_layoutServices;
  hooks.dialogs = &g_layoutDialogs;
  hooks.tree = &g_layoutTree;
  hooks.curvePane = &g_layoutCurvePane;
  hooks.clientServer = clientservice::LayoutHook();
  SetLayoutHooks(hooks);
}

void COrvalisApp::InstallLoginDialog() {
  CMainFrame::SetLoginDialog([](bool confirmMode) {
    return confirmMode ? usercommands::ConfirmLogin(CMainFrame::Instance()) : usercommands::LogIn(CMainFrame::Instance());
  });
}

void COrvalisApp::InstallSerialPortResolver() {
  static platform::ProfileSerialPorts ports;
  ports.Install();
}

QTranslator* COrvalisApp::InstallQtTranslation() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QString::fromLatin1(kQtCatalogue), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

bool COrvalisApp::FailStart(const QString& text) {
  platform::Prompt::Message(text, platform::Prompt::kWarning);
  m_exitCode = 1;
  return false;
}

bool COrvalisApp::InitInstance() {
  if (m_installPrompt) {
    m_prompt = std::make_unique<CMessageBoxPrompt>();
    platform::Prompt::Install(m_prompt.get());
  }
  // The program folder is the working directory: database.ini and PowerRecord are found there.
  const QString folder = platform::ProgramFolder();
  if (!QDir().mkpath(folder) || !QDir::setCurrent(folder)) {
    const int error = errno;
    return FailStart(
        QStringLiteral("无法进入程序文件夹 %1: %2").arg(QDir::toNativeSeparators(folder), ErrnoText(error)));
  }

  // 1. One instance. Nothing of the folder is touched before the lock is held.
  if (CheckSingleInstance()) {
    m_exitCode = 0;
    return false;
  }
  if (!m_lockError.isEmpty()) return FailStart(m_lockError);
  // 2-4. Nothing to bring up: the widget library, sockets and images need no start.
  // 5. The database.
  CDataBaseManager* db = DataBaseManager::Instance();
  m_dbOpened = true;
  if (!db->Open()) {
    const DatabaseIni ini = ReadDatabaseIni(QStringLiteral("database.ini"));
    return FailStart(StartupDatabaseText(EngineKindOf(ini.engine), db->GetLastError(),
                                         platform::ProgramPath(QStringLiteral("Data/Data")), ini.connection));
  }
  // 6-8. The profile, the layout pages and the services they call.
  platform::Profile::App();
  QDir().mkpath(GetConfigPath() + QStringLiteral("/ConfigBackup"));
  QDir().mkpath(GetBackupPath());
  // The data folder: the SQLite engine makes it when it opens its file, on any other engine it
  // would be missing on a fresh folder and be told as unwritable.
  QDir().mkpath(platform::ProgramPath(QStringLiteral("Data")));
  // A folder that cannot be written is told once, in a notice the start does not wait for: an
  // unattended PC serves its client programs and starts acquiring while the box stays open. The
  // program runs, but nothing can be saved.
  const QString readOnly = ReadOnlyFolderText();
  if (!readOnly.isEmpty()) platform::Prompt::Notify(readOnly, platform::Prompt::kWarning, QString::fromUtf8(kFolderNoticeKind));
  InstallServices();
  // 9. Recovery after an unclean exit.
  int lower = 0, upper = 0;
  ReadPowerRecord(lower, upper);
  if (lower > upper) RecoverLayouts();
  // 10-12. The main frame, maximised.
  m_frame = std::make_unique<CMainFrame>();
  m_frame->showMaximized();
  // Client statements guarded by the text rules alone: said once, in the status bar.
  const QString advice = db->ClientReadAdvice();
  if (!advice.isEmpty()) {
    m_frame->statusBar()->showMessage(advice);
    std::fprintf(stderr, "%s\n", advice.toLocal8Bit().constData());
  }
  // 13. The client server; the program goes on without it when it cannot listen.
  clientservice::Start();
  // 14. The user manager (it makes the default administrator) and the title.
  m_frame->SetLoginTitle(korb::singleton<CUserManager>::Instance()->GetUserName());
  // 15. A later start finds this instance.
  StartInstanceServer();
  // 16. The first area's page.
  platform::PostMessage(CDeviceTree::Instance(), platform::WM_OPEN_FIRST_AREA);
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
  // Workers waiting for an answer from a box get the negative one: nobody shows boxes for them
  // any more, and their threads are joined below.
  if (m_prompt) m_prompt->Shutdown();
  // The client server goes first: its threads wait on pages and managers that go below.
  clientservice::Stop();
  // Acquisition stops before the pages go (the frame's guarded close did it already when it ran).
  if (m_started && korb::singleton<CDriveManager>::Exists()) korb::singleton<CDriveManager>::Instance()->Shutdown();
  // The frame goes first: its pages stop their acquisition while the managers still exist.
  if (m_frame) {
    m_frame->CloseAllPagesNow();
    m_frame.reset();
  }
  if (m_started) {
    // The managers in their fixed order (the client server, first of them, has gone above).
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
  if (m_started) {
    int lower = 0, upper = 0;
    ReadPowerRecord(lower, upper);
    WritePowerRecord(QStringLiteral("UpperValue"), lower + 1);
  }
  // The lock goes last: a new start may find everything of this run finished.
  ReleaseInstanceLock();
  if (m_prompt) platform::Prompt::Install(nullptr);
  return m_exitCode;
}

// ---------------------------------------------------------------------------------------------
// Signals and the run

void COrvalisApp::InstallSignalHandlers() {
  if (g_signalFds[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) {
    g_signalFds[0] = g_signalFds[1] = -1;
    return;
  }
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
  char bytes[16];
  while (::read(g_signalFds[1], bytes, sizeof bytes) > 0) {
  }
  RequestQuit();
}

void COrvalisApp::RequestQuit() {
  // Nothing is closed or deleted here: this may run inside a box's event loop, with pages and
  // drivers still in use further up the stack. Boxes end as if cancelled, every event loop ends,
  // and Run's shut-down releases everything once.
  m_quitRequested = true;
  if (m_prompt) m_prompt->Quit();
  QCoreApplication::exit(0);
}

int COrvalisApp::Run() {
  InstallSignalHandlers();
  if (!InitInstance()) {
    ExitInstance();
    return m_exitCode;
  }
  // The frame's close ends the program.
  QApplication::setQuitOnLastWindowClosed(true);
  // A quit asked for during the start (in a box of its own) has ended its loops already.
  if (!m_quitRequested) m_exitCode = QApplication::exec();
  return ExitInstance();
}
