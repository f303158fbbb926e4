#pragma once
// The application object: one running instance per user and program folder, the start-up steps
// (database, layout page support, recovery of the layout files after an unclean exit, the main
// frame, the user manager, the first area's page) and the shut-down steps (the managers destroyed
// in a fixed order, the clean-exit mark). The clean-exit record is the INI file "PowerRecord" in the
// working directory (the program folder): [ProgramShutdownRecord] LowerValue grows at every start,
// UpperValue at every clean end, so LowerValue > UpperValue at a start means the last run ended
// without its shut-down.
//
// One instance: a lock file in the program folder, found by its canonical path (a folder reached
// through a link is the same folder), held from before anything of the folder is touched until the
// end; a program folder that takes no file is locked itself (flock on the folder). A later start
// asks the running one, through a local socket named after that canonical path, to come to the
// front and ends.
//
// SIGTERM and SIGINT only ask to quit: the questions and boxes open at that moment end as if
// cancelled, every event loop ends, and the normal shut-down runs once from the bottom of Run.

#include <QObject>
#include <QString>

#include <memory>
#include <string>

enum class DbEngineKind;
class CMainFrame;
class CMessageBoxPrompt;
class QLocalServer;
class QLockFile;
class QSocketNotifier;
class QTranslator;

class COrvalisApp : public QObject {
  Q_OBJECT

 public:
  static inline constexpr const char* kAppId = "BEXHAL.OrvalisServer.Version[5.0.9]";
  static inline constexpr const char* kInstanceName = "OrvalisServer 2014-04-23 13:50:55";
  static inline constexpr const char* kPowerRecordFile = "PowerRecord";
  static inline constexpr const char* kPowerRecordSection = "ProgramShutdownRecord";
  static inline constexpr const char* kUnknownDbError = "连接数据库失败, 未知错误!";
  static inline constexpr const char* kLockFileName = "OrvalisServer.lock";

  // With `installPrompt` the program's message boxes are installed as the prompt at start-up, and
  // its login dialog as the frame's; tests leave their own prompt and login answers in place.
  explicit COrvalisApp(bool installPrompt = true);
  ~COrvalisApp() override;

  // True when another instance runs (it was asked to come to the front).
  bool CheckSingleInstance();
  // The start-up steps; false ends the program before the event loop (ExitCode() tells how).
  bool InitInstance();
  // The shut-down steps; returns the exit code.
  int ExitInstance();
  // InitInstance, the event loop, ExitInstance.
  int Run();
  int ExitCode() const { return m_exitCode; }

  CMainFrame* GetMainFrame() const { return m_frame.get(); }
  bool IsStarted() const { return m_started; }

  // The text shown when the database cannot be connected.
  static QString DatabaseFailureText(const QString& managerError);
  // The start-up's text for a database that cannot be opened: the database manager's and the
  // engines' own texts as they are; a library's text becomes a short text naming the database
  // file (SQLite) or the server (MySQL) with the reason. `connection` is the connection text of
  // database.ini; it is read for the server's address only.
  static QString StartupDatabaseText(DbEngineKind kind, const QString& engineError, const QString& dataFile,
                                     const std::string& connection);
  // Whether a new file can be made in `folder`: empty when it can, else the reason.
  static QString FolderWriteProblem(const QString& folder);
  // The text shown once at start when a folder of the program cannot be written (empty when all
  // can): the program folder, Data, Config, Config/ConfigBackup and Backup are tried in turn.
  static QString ReadOnlyFolderText();
  // The clean-exit record in the working directory.
  static void ReadPowerRecord(int& lower, int& upper);
  static void WritePowerRecord(const QString& key, int value);
  // Copies every regular, visible file of Config/ConfigBackup over its namesake in Config, each
  // atomically (a temporary file renamed into place); links, folders and hidden files are skipped.
  // Returns the number of files copied.
  static int RecoverLayouts();

  // The program's login dialog (CDialogLogin over the frame) behind the frame's log-in, log-out and
  // guarded close. InitInstance installs it when the program shows its own message boxes.
  static void InstallLoginDialog();
  // COM port n opens the device path of profile key [SerialPorts] COM<n>, by default
  // /dev/ttyS<n-1>; serial devices found without a number get their line there when a port list
  // is made (platform/serial_port_book.h). Installed by main before the program starts.
  static void InstallSerialPortResolver();
  // Loads Qt's own Simplified Chinese texts (standard buttons, file and print dialogs) from Qt's
  // translations folder (Debian's qt6-translations-l10n) into the application. The translator,
  // owned by the application, or null when the catalogue is missing (the dialogs stay in English).
  static QTranslator* InstallQtTranslation();
  static inline constexpr const char* kQtCatalogue = "qt_zh_CN";
  // The kind (caption) of the notice about a program folder that cannot be written.
  static inline constexpr const char* kFolderNoticeKind = "程序文件夹";

  // SIGTERM and SIGINT end the program through the normal shut-down.
  void InstallSignalHandlers();
  // What a signal does: ask to quit (any event loop, any box).
  void RequestQuit();
  bool IsQuitRequested() const { return m_quitRequested; }

 private:
  void StartInstanceServer();
  void OnSignal();
  void InstallServices();
  void ReleaseInstanceLock();
  // Shows a start-up error and ends the start with a failure.
  bool FailStart(const QString& text);

  std::unique_ptr<QLockFile> m_lock;
  int m_folderLockFd = -1;
  QString m_lockError;
  QLocalServer* m_server = nullptr;
  QSocketNotifier* m_signalNotifier = nullptr;
  std::unique_ptr<CMessageBoxPrompt> m_prompt;
  std::unique_ptr<CMainFrame> m_frame;
  QString m_socketName;
  bool m_installPrompt = true;
  bool m_dbOpened = false;
  bool m_started = false;
  bool m_exited = false;
  bool m_quitRequested = false;
  int m_exitCode = 0;
};
