// Start-up and shut-down of the application object: the clean-exit record, the recovery of the
// layout files, the database failure and its texts, a program folder that cannot be written, one
// instance at a time, a signal while a box is open.

#include "app_fixture.h"

#include "acquisition/alarms/alarm_outage.h"
#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "acquisition/manager/drive_manager.h"
#include "acquisition/remote/listen_failure.h"
#include "acquisition/manager/storage_monitor.h"

#include "core/storage/database_manager.h"
#include "core/storage/mysql_db.h"
#include "tests/core/storage/db_test_env.h"
#include "tests/support/file_modes.h"
#include "tests/support/test_support.h"
#include "platform/profile.h"
#include "ui/dialog_base.h"
#include "shell/app/client_service.h"
#include "shell/app/message_box_prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/tree/device_pane.h"
#include "shell/tree/device_tree.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QTranslator>

#include <sys/stat.h>
#include <unistd.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <thread>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void SetMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// A visible message box, or null.
QMessageBox* OpenBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

}  // namespace

TEST_F(AppFixture, StartAndCleanExitCountTheRunInPowerRecord) {
  Start();
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(Record("UpperValue"), -1);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Orvalis Server-[登录用户:]"));
  Exit();
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(Record("UpperValue"), 2);
  // The next run: 3 at start, 4 at the clean end.
  Start();
  EXPECT_EQ(Record("LowerValue"), 3);
  Exit();
  EXPECT_EQ(Record("UpperValue"), 4);
  EXPECT_FALSE(DataBaseManager::Exists());
  EXPECT_FALSE(korb::singleton<CUserManager>::Exists());
}

// What the storage thread tells reaches the main frame's status bar from that thread.
TEST_F(AppFixture, TheStorageThreadsStatusReachesTheStatusBar) {
  Start();
  IStorageReport* report = CDriveManager::GetStorageReport();
  ASSERT_NE(report, nullptr);
  const QString text = StorageFailingText(QStringLiteral("The table 'history' is full"), 1206, 0);
  std::thread([&] { report->ShowStorageStatus(text); }).join();
  EXPECT_TRUE(WaitFor([&] { return frame->statusBar()->currentMessage() == text; }))
      << frame->statusBar()->currentMessage().toStdString();
}

TEST_F(AppFixture, StoredThemeIsReplacedByTheBlackOneAtStart) {
  QDir::setCurrent(folder.path());
  platform::Profile::App().WriteInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"), 205);
  Start();
  EXPECT_EQ(frame->GetTheme(), 216);
  EXPECT_EQ(platform::Profile::App().GetInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"), 0), 216);
  EXPECT_EQ(CDialogBase::GetBackColor(), MakeRgb(83, 83, 83));
  EXPECT_EQ(CDialogBase::GetTextColor(), MakeRgb(255, 255, 255));
}

// A layout file with content, as the program writes it.
QByteArray GoodLayout() {
  QFile f(QStringLiteral(ORV_LAYOUT_FIXTURE));
  return f.open(QIODevice::ReadOnly) ? testsupport::Hex(f.readAll().toStdString()) : QByteArray();
}

TEST_F(AppFixture, UncleanExitCopiesOnlyPlainReadableBackupFilesOverTheLayouts) {
  // A first run makes the database (a new SQLite database starts with an empty Config folder).
  Start();
  Exit();
  const QByteArray good = GoodLayout();
  ASSERT_FALSE(good.isEmpty());
  const QString config = folder.file(QStringLiteral("Config"));
  WriteFile(config + "/Area1", "current");
  WriteFile(config + "/Area2", "keep");
  WriteFile(config + "/ConfigBackup/Area1", good);
  WriteFile(config + "/ConfigBackup/Area3", good);
  WriteFile(config + "/ConfigBackup/.hidden", good);
  WriteFile(config + "/ConfigBackup/sub/Area4", good);
  // A damaged, a cut and an empty copy never replace the layout beside them.
  WriteFile(config + "/Area5", "live5");
  WriteFile(config + "/ConfigBackup/Area5", "damaged");
  WriteFile(config + "/Area6", "live6");
  WriteFile(config + "/ConfigBackup/Area6", good.left(good.size() / 2));
  WriteFile(config + "/Area7", "live7");
  WriteFile(config + "/ConfigBackup/Area7", QByteArray());
  WriteFile(folder.file("outside"), good);
  ASSERT_TRUE(QFile::link(folder.file("outside"), config + "/ConfigBackup/Link"));
  // Other sizes than the record the last run wrote: the settings cache of the process notices a
  // rewrite by its time stamp and size, and a time stamp may not move within a few milliseconds.
  WriteFile(folder.file("PowerRecord"), "[ProgramShutdownRecord]\nLowerValue=15\nUpperValue=14\n");

  Start();
  EXPECT_EQ(ReadFile(config + "/Area1"), good);
  EXPECT_EQ(ReadFile(config + "/Area2"), "keep");
  EXPECT_EQ(ReadFile(config + "/Area3"), good);
  EXPECT_EQ(ReadFile(config + "/Area5"), "live5");
  EXPECT_EQ(ReadFile(config + "/Area6"), "live6");
  EXPECT_EQ(ReadFile(config + "/Area7"), "live7");
  EXPECT_FALSE(QFileInfo::exists(config + "/.hidden"));
  EXPECT_FALSE(QFileInfo::exists(config + "/sub"));
  EXPECT_FALSE(QFileInfo(config + "/Link").exists() || QFileInfo(config + "/Link").isSymLink());
  EXPECT_EQ(Record("LowerValue"), 15);
}

TEST_F(AppFixture, CleanLastRunLeavesTheLayoutsAlone) {
  Start();
  Exit();
  const QString config = folder.file(QStringLiteral("Config"));
  WriteFile(config + "/Area1", "current");
  WriteFile(config + "/ConfigBackup/Area1", "backup");
  WriteFile(folder.file("PowerRecord"), "[ProgramShutdownRecord]\nLowerValue=14\nUpperValue=15\n");  // see above
  Start();
  EXPECT_EQ(ReadFile(config + "/Area1"), "current");
  EXPECT_EQ(Record("LowerValue"), 16);
}

TEST_F(AppFixture, DatabaseFailureShowsTheManagersTextAndLeavesPowerRecord) {
  WriteFile(folder.file("database.ini"), "NOSUCHENGINE\nwhatever\n");
  {
    COrvalisApp app(false);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.GetMainFrame(), nullptr);
    app.ExitInstance();
    EXPECT_NE(app.ExitCode(), 0);
  }
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("未知的数据库类型"));
  EXPECT_FALSE(QFileInfo::exists(folder.file("PowerRecord")));
}

// The database texts of the start: the program's own texts stand, a library's text becomes a
// short one naming the file or the server and the reason (never the password).
TEST(AppTexts, StartupDatabaseText) {
  const QString file = QStringLiteral("/opt/orvalis/Data/Data");
  const struct {
    DbEngineKind kind;
    const char* error;
    const char* connection;
    const char* expected;
  } cases[] = {
      {DbEngineKind::Sqlite, "", "", "连接数据库失败, 未知错误!"},
      {DbEngineKind::Unknown, "未知的数据库类型", "", "未知的数据库类型"},
      {DbEngineKind::MySql, "MYSQL数据库连接参数个数有误", "a;b", "MYSQL数据库连接参数个数有误"},
      {DbEngineKind::MySql, "创建表 history 失败", "127.0.0.1;u;secret;d;3307", "创建表 history 失败"},
      {DbEngineKind::SqlServer, "连接数据库失败[FreeTDS][SQL Server]Unable to connect to data source", "",
       "连接数据库失败[FreeTDS][SQL Server]Unable to connect to data source"},
      {DbEngineKind::Sqlite, "file is not a database", "", "打开数据库文件 /opt/orvalis/Data/Data 失败: 文件不是数据库或已损坏"},
      {DbEngineKind::Sqlite, "database disk image is malformed", "",
       "打开数据库文件 /opt/orvalis/Data/Data 失败: 数据库文件已损坏"},
      {DbEngineKind::MySql, "Access denied for user 'u'@'localhost' (using password: YES)", "127.0.0.1;u;secret;d;3307",
       "连接数据库服务器 127.0.0.1:3307 失败: 用户名或密码错误"},
      {DbEngineKind::MySql, "Can't connect to server on '127.0.0.1' (111)", "127.0.0.1;u;secret;d;",
       "连接数据库服务器 127.0.0.1:3306 失败: 服务器拒绝连接"},
      {DbEngineKind::MySql, "Lost connection to server at 'handshake: reading initial communication packet', system error: 110",
       "127.0.0.1;u;secret;d;3307", "连接数据库服务器 127.0.0.1:3307 失败: 服务器没有响应"},
      {DbEngineKind::MySql, "Unknown database 'nosuch'", ";u;secret;nosuch;3307",
       "连接数据库服务器 localhost:3307 失败: 数据库不存在"},
      {DbEngineKind::MySql, "Access denied for user 'u'@'%' to database 'nosuch'", "127.0.0.1;u;secret;nosuch;3307",
       "连接数据库服务器 127.0.0.1:3307 失败: 数据库不存在或没有访问权限"},
      {DbEngineKind::MySql, "Can't connect to server on '127.0.0.1' (115)", "127.0.0.1;u;secret;d;3307",
       "连接数据库服务器 127.0.0.1:3307 失败: 无法连接服务器"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(COrvalisApp::StartupDatabaseText(c.kind, QString::fromUtf8(c.error), file, c.connection),
              QString::fromUtf8(c.expected));
  }
}

TEST(AppTexts, DatabaseFailureText) {
  EXPECT_EQ(COrvalisApp::DatabaseFailureText(QString()), QStringLiteral("连接数据库失败, 未知错误!"));
  EXPECT_EQ(COrvalisApp::DatabaseFailureText(QStringLiteral("no such file")), QStringLiteral("no such file"));
}

TEST_F(AppFixture, SecondInstanceActivatesTheFirstAndEnds) {
  Start();
  {
    COrvalisApp second(false);
    EXPECT_TRUE(second.CheckSingleInstance());
    second.ExitInstance();
    EXPECT_EQ(second.ExitCode(), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return frame->GetActivationCount() == 1; }));
  EXPECT_TRUE(DataBaseManager::Exists());  // the second one released nothing of the first
  Exit();
  COrvalisApp third(false);
  EXPECT_FALSE(third.CheckSingleInstance());
}

TEST_F(AppFixture, FirstAreaPageOpensAfterStart) {
  Start();
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("库区一")));
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("库区二")));
  // The device tree in the device dock answers the posted request with its first area; it shows
  // the areas inserted here once filled again.
  auto* pane = qobject_cast<CDevicePane*>(frame->GetDevicePane()->widget());
  ASSERT_TRUE(pane);
  ASSERT_EQ(pane->GetTree(), CDeviceTree::Instance());
  EXPECT_EQ(pane->GetTree()->topLevelItemCount(), 0);
  pane->GetTree()->Fill();
  ASSERT_TRUE(WaitFor([&] { return !frame->GetPages().empty(); }));
  ASSERT_EQ(frame->GetPages().size(), 1u);
  // The first name in the database's order (names are stored in the narrow code page).
  QStringList names;
  Areas()->GetAreaNames(names);
  ASSERT_EQ(names.size(), 2);
  EXPECT_EQ(frame->GetPages()[0]->GetDocument()->GetAreaName(), names[0]);
  EXPECT_TRUE(frame->IsOpen(names[0]));
  EXPECT_FALSE(frame->IsOpen(names[1]));
  EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("Config/") + names[0])));
}

TEST(MessageBoxPromptTest, WorkersGetTheNegativeAnswerOnceTheProgramEnds) {
  CMessageBoxPrompt prompt;
  prompt.Shutdown();
  platform::Prompt::Answer answers[2] = {};
  std::thread worker([&] {
    answers[0] = prompt.Show(QStringLiteral("?"), platform::Prompt::kWarning, platform::Prompt::kOkCancel, QString());
    answers[1] = prompt.Show(QStringLiteral("?"), platform::Prompt::kWarning, platform::Prompt::kYesNo, QString());
  });
  worker.join();
  EXPECT_EQ(answers[0], platform::Prompt::kAnswerCancel);
  EXPECT_EQ(answers[1], platform::Prompt::kAnswerNo);
}

// A box with a short text is still wide enough for its whole title (it was cut to "导…据").
TEST(MessageBoxPromptTest, TheBoxIsWideEnoughForItsTitle) {
  CMessageBoxPrompt prompt;
  int width = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->text() == QStringLiteral("完成")) {
      width = box->width();
      box->button(QMessageBox::Ok)->click();
    }
  });
  closer.start(10);
  prompt.Show(QStringLiteral("完成"), platform::Prompt::kInformation, platform::Prompt::kOk,
              QStringLiteral("导出历史数据"));
  closer.stop();
  EXPECT_GE(width, CMessageBoxPrompt::TitleWidth(QStringLiteral("导出历史数据")));
  EXPECT_GT(CMessageBoxPrompt::TitleWidth(QStringLiteral("导出历史数据")),
            CMessageBoxPrompt::kTitleBarReserve + QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("导出")));
}

TEST(MessageBoxPromptTest, AWorkersBoxIsShownByTheInterfaceThread) {
  CMessageBoxPrompt prompt;
  std::atomic<bool> done{false};
  platform::Prompt::Answer answer = platform::Prompt::kAnswerNo;
  std::thread worker([&] {
    answer = prompt.Show(QStringLiteral("来自线程"), platform::Prompt::kQuestion, platform::Prompt::kYesNo, QString());
    done = true;
  });
  // The box opens on this thread, in its own event loop; a timer answers it with its "是" button.
  bool clicked = false;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->text() == QStringLiteral("来自线程")) {
      clicked = true;
      box->button(QMessageBox::Yes)->click();
    }
  });
  clicker.start(10);
  ASSERT_TRUE(AppFixture::WaitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(answer, platform::Prompt::kAnswerYes);
}

TEST(MessageBoxPromptTest, AWorkersNoticeIsShownLaterWithoutTheWorkerWaiting) {
  CMessageBoxPrompt prompt;
  platform::Prompt::Install(&prompt);
  std::thread worker([] {
    platform::Prompt::Notify(QStringLiteral("连接失败"), platform::Prompt::kError, QStringLiteral("设备连接"));
  });
  worker.join();  // returns although no event has been handled yet
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->text() == QStringLiteral("连接失败")) {
      title = box->windowTitle();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    }
  });
  closer.start(10);
  EXPECT_TRUE(AppFixture::WaitFor([&] { return !title.isEmpty(); }));
  platform::Prompt::Install(nullptr);
  EXPECT_EQ(title, QStringLiteral("设备连接"));
  EXPECT_EQ(icon, QMessageBox::Critical);
}

// A hundred notices of one outage, posted by a worker while a question box waits in its own event
// loop, open one box and no event loop: the box lists the newest texts and counts the older ones.
// Another kind opens its own box; once a box is closed, the next notice of its kind opens a new one.
TEST(MessageBoxPromptTest, NoticesOfOneKindShareOneBoxAndNeverOpenAnEventLoop) {
  CMessageBoxPrompt prompt;
  platform::Prompt::Install(&prompt);
  const QString kind = QStringLiteral("保存数据");
  auto storageBoxes = [&] {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && box->windowTitle() == kind && box->icon() == QMessageBox::Warning) ++open;
    }
    return open;
  };
  std::thread worker;
  std::atomic<bool> posted{false};
  int deepestLoop = 0;
  int boxesDuringQuestion = -1;
  QString shown;
  size_t noticeBoxes = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    deepestLoop = std::max(deepestLoop, QThread::currentThread()->loopLevel());
    if (!worker.joinable()) {
      worker = std::thread([&] {
        for (int i = 0; i < 100; ++i) {
          // Seven different texts of the storage kind, and one notice of another kind.
          platform::Prompt::Notify(QStringLiteral("历史数据无法保存 (%1)").arg(i % 7), platform::Prompt::kWarning, kind);
          if (i == 50) platform::Prompt::Notify(QStringLiteral("备份失败"), platform::Prompt::kError, kind);
        }
        posted = true;
      });
      return;
    }
    if (!posted || boxesDuringQuestion >= 0) return;
    QCoreApplication::processEvents();  // every posted notice has been handled
    boxesDuringQuestion = storageBoxes();
    noticeBoxes = prompt.OpenNotices().size();
    for (QMessageBox* box : prompt.OpenNotices()) {
      if (box->icon() == QMessageBox::Warning) shown = box->text();
    }
    for (QMessageBox* box : prompt.OpenNotices()) box->button(QMessageBox::Ok)->click();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && box->text() == QStringLiteral("继续?")) box->button(QMessageBox::Yes)->click();
    }
  });
  driver.start(10);
  const auto answer = platform::Prompt::Message(QStringLiteral("继续?"), platform::Prompt::kQuestion,
                                                platform::Prompt::kYesNo, QString());
  driver.stop();
  worker.join();
  EXPECT_EQ(answer, platform::Prompt::kAnswerYes);
  EXPECT_EQ(deepestLoop, 1);  // the question's own loop: no notice opened one inside it
  EXPECT_EQ(boxesDuringQuestion, 1);
  EXPECT_EQ(noticeBoxes, 2u);  // the storage warning and the error kind
  // The seven texts in the order they came last (the notices 93 to 99), the newest five shown.
  EXPECT_EQ(shown, CMessageBoxPrompt::NoticeText({QStringLiteral("历史数据无法保存 (4)"), QStringLiteral("历史数据无法保存 (5)"),
                                                  QStringLiteral("历史数据无法保存 (6)"), QStringLiteral("历史数据无法保存 (0)"),
                                                  QStringLiteral("历史数据无法保存 (1)")},
                                                 2));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("(另有 2 条较早的同类通知)")));
  EXPECT_TRUE(AppFixture::WaitFor([&] { return storageBoxes() == 0; }));

  // The box was closed: the next notice of the kind opens a new one with its own text.
  platform::Prompt::Notify(QStringLiteral("历史数据无法保存 (0)"), platform::Prompt::kWarning, kind);
  EXPECT_TRUE(AppFixture::WaitFor([&] { return storageBoxes() == 1; }));
  ASSERT_EQ(prompt.OpenNotices().size(), 1u);
  EXPECT_EQ(prompt.OpenNotices()[0]->text(), QStringLiteral("历史数据无法保存 (0)"));
  platform::Prompt::Install(nullptr);
}

// A revised notice changes its text in the open box in place, beside the kind's other texts; once
// the box is closed a revision opens nothing.
TEST(MessageBoxPromptTest, ARevisionChangesTheOpenBoxInPlaceAndOpensNone) {
  CMessageBoxPrompt prompt;
  platform::Prompt::Install(&prompt);
  const QString kind = QStringLiteral("保存数据");
  const QString expected = CMessageBoxPrompt::NoticeText({QStringLiteral("拒绝 (9 条)"), QStringLiteral("备份失败")}, 0);
  platform::Prompt::Notify(QStringLiteral("拒绝 (1 条)"), platform::Prompt::kWarning, kind);
  platform::Prompt::Notify(QStringLiteral("备份失败"), platform::Prompt::kWarning, kind);
  std::thread worker([&] {
    platform::Prompt::Revise(QStringLiteral("拒绝 (1 条)"), QStringLiteral("拒绝 (2 条)"), platform::Prompt::kWarning, kind);
    platform::Prompt::Revise(QStringLiteral("拒绝 (2 条)"), QStringLiteral("拒绝 (9 条)"), platform::Prompt::kWarning, kind);
    // No box of another kind holds that text: nothing changes, nothing opens.
    platform::Prompt::Revise(QStringLiteral("拒绝 (9 条)"), QStringLiteral("拒绝 (10 条)"), platform::Prompt::kWarning,
                             QStringLiteral("短信报警"));
  });
  worker.join();
  EXPECT_TRUE(AppFixture::WaitFor([&] {
    return prompt.OpenNotices().size() == 1 && prompt.OpenNotices()[0]->text() == expected;
  }));
  ASSERT_EQ(prompt.OpenNotices().size(), 1u);
  EXPECT_EQ(prompt.OpenNotices()[0]->text(), expected);
  prompt.OpenNotices()[0]->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(AppFixture::WaitFor([&] { return prompt.OpenNotices().empty(); }));
  platform::Prompt::Revise(QStringLiteral("拒绝 (9 条)"), QStringLiteral("拒绝 (11 条)"), platform::Prompt::kWarning, kind);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompt.OpenNotices().empty());
  platform::Prompt::Install(nullptr);
}

// The notices of four subsystems, told by their own code while the first one's box is open,
// open four boxes, each titled with its subsystem; none is counted as an earlier notice of another.
TEST(MessageBoxPromptTest, NoticesOfFourSubsystemsOpenFourBoxes) {
  CMessageBoxPrompt prompt;
  platform::Prompt::Install(&prompt);
  CDriveNetworkReqQX310 qx310;
  CDriveNetworkPstQX530_G qx530g;
  qx310.ConnectFailed();
  EXPECT_TRUE(AppFixture::WaitFor([&] { return prompt.OpenNotices().size() == 1; }));
  // While it is open: the recorder's server, the SMS modem and the client port taken.
  std::thread worker([&] {
    qx530g.ConnectFailed();
    CAlarmOutage sms(QString::fromUtf8(alarmtexts::kSmsCaption));
    sms.Failed(alarmtexts::SmsFailing(4, QStringLiteral("无应答")), alarmtexts::SmsNotice(4, QStringLiteral("无应答")));
    TellListenFailure(QStringLiteral("client server: port 9027 taken"), 9027, EADDRINUSE);
    qx310.ConnectFailed();  // a second QX310 notice: into the open QX310 box
  });
  worker.join();
  EXPECT_TRUE(AppFixture::WaitFor([&] { return prompt.OpenNotices().size() == 4; }));
  QCoreApplication::processEvents();
  std::map<QString, QString> boxes;  // title: text
  for (QMessageBox* box : prompt.OpenNotices()) boxes[box->windowTitle()] = box->text();
  EXPECT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[QStringLiteral("短信报警")], alarmtexts::SmsNotice(4, QStringLiteral("无应答")));
  EXPECT_EQ(boxes[QStringLiteral("QX310")], CDriveNetworkReqQX310::ConnectFailedText());
  EXPECT_EQ(boxes[CDriveNetworkPstQX530_G::ConnectFailedCaption()], CDriveNetworkPstQX530_G::ConnectFailedText());
  EXPECT_EQ(boxes[QStringLiteral("客户端服务")], ListenFailureText(9027, EADDRINUSE));
  for (const auto& [title, text] : boxes) EXPECT_FALSE(text.contains(QStringLiteral("另有"))) << title.toStdString();
  for (QMessageBox* box : prompt.OpenNotices()) box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(AppFixture::WaitFor([&] { return prompt.OpenNotices().empty(); }));
  platform::Prompt::Install(nullptr);
}

// A start whose database cannot be opened says which file or server and why, on the real engines.
TEST_F(AppFixture, DatabaseThatCannotBeOpenedIsNamedWithTheReason) {
  const QString dataFile = folder.file(QStringLiteral("Data/Data"));
  const struct {
    const char* name;
    std::function<void()> prepare;
    QString expected;
  } cases[] = {
      {"not a database",
       [&] { WriteFile(dataFile, QByteArray(4096, 'x')); },
       QStringLiteral("打开数据库文件 %1 失败: 文件不是数据库或已损坏").arg(dataFile)},
      {"a folder in the way",
       [&] { QDir().mkpath(dataFile); },
       QStringLiteral("打开数据库文件 %1 失败: 同名的文件夹占用了文件名").arg(dataFile)},
      {"folder without write permission",
       [&] {
         QDir().mkpath(folder.file(QStringLiteral("Data")));
         SetMode(folder.file(QStringLiteral("Data")), 0555);
       },
       QStringLiteral("打开数据库文件 %1 失败: 没有写入权限").arg(dataFile)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    prompt.Clear();
    {
      testsupport::FileModesApply asUser;
      COrvalisApp app(false);
      EXPECT_FALSE(app.InitInstance());
      app.ExitInstance();
      EXPECT_EQ(app.ExitCode(), 1);
    }
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], c.expected);
    SetMode(folder.file(QStringLiteral("Data")), 0755);
    QDir(folder.file(QStringLiteral("Data"))).removeRecursively();
  }
}

TEST_F(AppFixture, MySqlServerThatRefusesIsNamedWithTheReason) {
  // A loopback port where nothing listens.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 closedPort = probe.serverPort();
  probe.close();
  struct Case {
    std::string name;
    std::string connection;
    QString expected;
  };
  std::vector<Case> cases = {{"nothing listens", "127.0.0.1;orvalis;secret;orvalis;" + std::to_string(closedPort),
                              QStringLiteral("连接数据库服务器 127.0.0.1:%1 失败: 无法连接服务器").arg(closedPort)}};
  if (const auto server = dbtest::MySqlConnection()) {
    MySqlSettings s;
    ASSERT_TRUE(ParseMySqlConnection(*server, s));
    const QString address = QStringLiteral("%1:%2").arg(QString::fromStdString(s.host)).arg(s.port ? s.port : 3306);
    const std::string port = std::to_string(s.port);
    cases.push_back({"wrong password", s.host + ";" + s.user + ";" + s.password + "-wrong;" + s.database + ";" + port,
                     QStringLiteral("连接数据库服务器 %1 失败: 用户名或密码错误").arg(address)});
    cases.push_back({"no such database", s.host + ";" + s.user + ";" + s.password + ";orvalis_no_such_db;" + port,
                     QStringLiteral("连接数据库服务器 %1 失败: 数据库不存在或没有访问权限").arg(address)});
  } else if (dbtest::MySqlRequired()) {
    FAIL() << "ORVALIS_TEST_MYSQL is not set and CI=true";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder.file(QStringLiteral("database.ini")), QByteArray("MYSQL\n") + c.connection.c_str() + "\n");
    prompt.Clear();
    {
      COrvalisApp app(false);
      EXPECT_FALSE(app.InitInstance());
      app.ExitInstance();
      EXPECT_EQ(app.ExitCode(), 1);
    }
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], c.expected);
    EXPECT_FALSE(prompt.Texts()[0].contains(QStringLiteral("secret")));
  }
}

// A program folder that cannot be written is told once at start; the program still runs.
TEST_F(AppFixture, FolderThatCannotBeWrittenIsToldOnceAtStart) {
  Start();
  Exit();
  for (const char* relative : {"", "Config", "Backup"}) {
    const QString path = *relative ? folder.file(QString::fromLatin1(relative)) : folder.path();
    SCOPED_TRACE(path.toStdString());
    prompt.Clear();
    {
      testsupport::FileModesApply asUser;
      SetMode(path, 0555);
      Start();
      EXPECT_NE(frame, nullptr);
      // Told as a notice the start does not wait for: the client server was started all the same.
      EXPECT_NE(clientservice::Server(), nullptr);
      Exit();
      SetMode(path, 0755);
    }
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], QStringLiteral("无法写入文件夹 %1: 没有写入权限。\n布局、设置和运行记录的修改都将无法保存!").arg(path));
    EXPECT_EQ(prompt.Captions()[0], QString::fromUtf8(COrvalisApp::kFolderNoticeKind));
  }
  // Writable again: nothing to tell.
  prompt.Clear();
  Start();
  Exit();
  EXPECT_TRUE(prompt.Texts().empty());
}

// The running instance is found however the second start reaches the program folder: by its own
// path, through a link, with another runtime folder; the second touches nothing and activates it.
TEST_F(AppFixture, SecondInstanceFindsTheFirstThroughALinkAndAnotherRuntimeFolder) {
  QTemporaryDir links;
  QTemporaryDir runtime;
  ASSERT_TRUE(links.isValid() && runtime.isValid());
  const QString link = links.filePath(QStringLiteral("home"));
  ASSERT_TRUE(QFile::link(folder.path(), link));
  const QByteArray oldHome = qgetenv("ORVALIS_HOME");
  const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
  Start();
  const struct {
    const char* name;
    QString home;
    QString runtimeDir;
  } cases[] = {
      {"same path", folder.path(), QString::fromLocal8Bit(oldRuntime)},
      {"through a link", link, QString::fromLocal8Bit(oldRuntime)},
      {"through a link, other runtime folder", link, runtime.path()},
      {"with \"..\", other runtime folder", link + QStringLiteral("/../home/."), runtime.path()},
  };
  int activations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("ORVALIS_HOME", QFile::encodeName(c.home));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtimeDir));
    {
      COrvalisApp second(false);
      EXPECT_TRUE(second.CheckSingleInstance());
      second.ExitInstance();
      EXPECT_EQ(second.ExitCode(), 0);
    }
    ++activations;
    EXPECT_TRUE(WaitFor([&] { return frame->GetActivationCount() == activations; }));
  }
  qputenv("ORVALIS_HOME", oldHome);
  if (oldRuntime.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
  }
  EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("OrvalisServer.lock"))));
  Exit();
  EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("OrvalisServer.lock"))));
}

// A signal while a question is open: the box ends as if cancelled, the caller of the box carries
// on with everything it uses still in place, and the normal exit releases the pages afterwards.
TEST_F(AppFixture, SignalWhileAQuestionIsOpenEndsThroughTheNormalExit) {
  Start();
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("库区")));
  Exit();
  const struct {
    const char* name;
    std::function<void(CMainFrame*, CDrawFrame*)> close;
  } cases[] = {
      {"the page's close", [](CMainFrame*, CDrawFrame* page) { page->close(); }},
      {"the program's close", [](CMainFrame* main, CDrawFrame*) { main->close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program's own message boxes, as the desktop program has them.
    m_app = std::make_unique<COrvalisApp>(true);
    QString asked;
    bool closeReturned = false;
    bool pageAliveAfterClose = false;
    bool pageDestroyed = false;
    bool pageDestroyedUnderABox = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      CMainFrame* main = m_app->GetMainFrame();
      if (closeReturned || !main || main->GetPages().empty()) return;
      CDrawFrame* page = main->GetPages()[0];
      QObject::connect(page, &QObject::destroyed, [&] {
        pageDestroyed = true;
        pageDestroyedUnderABox = OpenBox() != nullptr;
      });
      // An administrator's change: the page is modified.
      Users()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1);
      page->GetDocument()->SetModifiedFlag(true);
      // Asks whether to save, in a real box with its own event loop.
      c.close(main, page);
      closeReturned = true;
      pageAliveAfterClose = !pageDestroyed;
    });
    QTimer signaller;
    QObject::connect(&signaller, &QTimer::timeout, [&] {
      QMessageBox* box = OpenBox();
      if (!box || !asked.isEmpty()) return;
      asked = box->text();
      ::raise(SIGTERM);
    });
    driver.start(10);
    signaller.start(10);
    const int code = m_app->Run();
    driver.stop();
    signaller.stop();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(asked, QStringLiteral("是否保存对 库区 的更改?"));
    EXPECT_TRUE(closeReturned);
    EXPECT_TRUE(pageAliveAfterClose);
    EXPECT_TRUE(pageDestroyed);
    EXPECT_FALSE(pageDestroyedUnderABox);
    EXPECT_EQ(OpenBox(), nullptr);
    EXPECT_EQ(m_app->GetMainFrame(), nullptr);
    EXPECT_FALSE(DataBaseManager::Exists());
    EXPECT_EQ(Record("UpperValue"), Record("LowerValue") + 1);  // a clean end
    m_app.reset();
  }
}

// Qt's own texts are loaded from Debian's qt6-translations-l10n as main does at start: a standard
// button reads as the program's own buttons do.
TEST(QtTranslation, StandardButtonsReadInSimplifiedChinese) {
  QDialogButtonBox before(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_FALSE(before.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("取消")));
  QTranslator* translator = COrvalisApp::InstallQtTranslation();
  ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
  QDialogButtonBox after(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(after.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_EQ(after.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
  QCoreApplication::removeTranslator(translator);
  delete translator;
}
