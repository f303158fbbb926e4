// Start-up and shut-down of the application object: the clean-exit record, the recovery of the
// layout files, the database failure, one instance at a time.

#include "app_fixture.h"

#include "core/storage/database_manager.h"
#include "platform/profile.h"
#include "shell/app/dialog_base.h"
#include "shell/app/message_box_prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/tree/device_pane.h"
#include "shell/tree/device_tree.h"

#include <QFile>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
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

TEST_F(AppFixture, StoredThemeIsReplacedByTheBlackOneAtStart) {
  QDir::setCurrent(folder.path());
  platform::Profile::App().WriteInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"), 205);
  Start();
  EXPECT_EQ(frame->GetTheme(), 216);
  EXPECT_EQ(platform::Profile::App().GetInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"), 0), 216);
  EXPECT_EQ(CDialogBase::GetBackColor(), MakeRgb(83, 83, 83));
  EXPECT_EQ(CDialogBase::GetTextColor(), MakeRgb(255, 255, 255));
}

TEST_F(AppFixture, UncleanExitCopiesOnlyPlainBackupFilesOverTheLayouts) {
  // A first run makes the database (a new SQLite database starts with an empty Config folder).
  Start();
  Exit();
  const QString config = folder.file(QStringLiteral("Config"));
  WriteFile(config + "/Area1", "current");
  WriteFile(config + "/Area2", "keep");
  WriteFile(config + "/ConfigBackup/Area1", "backup");
  WriteFile(config + "/ConfigBackup/Area3", "new");
  WriteFile(config + "/ConfigBackup/.hidden", "hidden");
  WriteFile(config + "/ConfigBackup/sub/Area4", "nested");
  WriteFile(folder.file("outside"), "outside");
  ASSERT_TRUE(QFile::link(folder.file("outside"), config + "/ConfigBackup/Link"));
  WriteFile(folder.file("PowerRecord"), "[ProgramShutdownRecord]\nLowerValue=5\nUpperValue=4\n");

  Start();
  EXPECT_EQ(ReadFile(config + "/Area1"), "backup");
  EXPECT_EQ(ReadFile(config + "/Area2"), "keep");
  EXPECT_EQ(ReadFile(config + "/Area3"), "new");
  EXPECT_FALSE(QFileInfo::exists(config + "/.hidden"));
  EXPECT_FALSE(QFileInfo::exists(config + "/sub"));
  EXPECT_FALSE(QFileInfo(config + "/Link").exists() || QFileInfo(config + "/Link").isSymLink());
  EXPECT_EQ(Record("LowerValue"), 5);
}

TEST_F(AppFixture, CleanLastRunLeavesTheLayoutsAlone) {
  Start();
  Exit();
  const QString config = folder.file(QStringLiteral("Config"));
  WriteFile(config + "/Area1", "current");
  WriteFile(config + "/ConfigBackup/Area1", "backup");
  WriteFile(folder.file("PowerRecord"), "[ProgramShutdownRecord]\nLowerValue=4\nUpperValue=5\n");
  Start();
  EXPECT_EQ(ReadFile(config + "/Area1"), "current");
  EXPECT_EQ(Record("LowerValue"), 6);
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
