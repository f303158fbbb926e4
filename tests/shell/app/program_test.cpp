// The program as a process: start, a second start (also through a link to the program folder and
// from another session's runtime folder), SIGTERM (also while a start-up error is shown), and a
// start after an unclean end.

#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Runs the built program as a child process against a temporary home folder and judges it from
// outside, by its exit status and the files it leaves there. SetUp prepares the home and the
// environment, StartProgram launches a process with them, and WaitFor polls until the program's
// files show that it has got far enough. A test then ends the process with Terminate or a kill and
// reads the records again. Both processes get the same home unless a test passes another
// environment, which is what makes the second start meet the first.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("ORVALIS_HOME"), m_home.path());
    // The client server takes a free port: tests run side by side.
    QSettings profile(m_home.path() + QStringLiteral("/OrvalisServer.ini"), QSettings::IniFormat);
    profile.setValue(QStringLiteral("Settings/ClientServerPort"), 0);
    profile.sync();
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral(ORV_FONTCONFIG_FILE));
  }
  // A failed ASSERT can leave a test early with a process still running, so what is left is killed
  // here, before the members and the home folder go.
  void TearDown() override {
    for (QProcess* p : {&m_first, &m_second}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  void StartProgram(QProcess& process) { StartProgram(process, m_env); }
  // The environment is copied into the process before the start, so later changes to m_env do not
  // reach it. A failed ASSERT here leaves only this helper, not the calling test.
  void StartProgram(QProcess& process, const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(ORV_PROGRAM_PATH), {});
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Opens the file anew on each call, so polling sees what the other process has written since. A
  // missing file or key gives -1.
  int Record(const char* key) const {
    QSettings record(m_home.path() + QStringLiteral("/PowerRecord"), QSettings::IniFormat);
    return record.value(QStringLiteral("ProgramShutdownRecord/%1").arg(QLatin1String(key)), -1).toInt();
  }

  // The condition is tested before the time, so it runs at least once, and a slow condition can
  // outlast the limit.
  static bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QThread::msleep(20);
    }
    return true;
  }

  // The process must be running: processId() is 0 otherwise, and kill would then signal the test's
  // own process group. Unhandled, SIGTERM would give CrashExit, so NormalExit with code 0 shows
  // that the program handled it.
  void Terminate(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
  }

  void WriteFile(const QString& relative, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(m_home.path() + QLatin1Char('/') + relative).path());
    QFile file(m_home.path() + QLatin1Char('/') + relative);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray ReadFile(const QString& relative) const {
    QFile file(m_home.path() + QLatin1Char('/') + relative);
    // The marker keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // Declared before the processes and so destroyed after them: the folder is removed last.
  QTemporaryDir m_home;
  QProcessEnvironment m_env;
  QProcess m_first;
  QProcess m_second;
};

}  // namespace

TEST_F(ProgramTest, StartsSecondStartEndsAndSigtermEndsCleanly) {
  StartProgram(m_first);
  // The home is new, so Record gives -1 until the program writes its mark of 1.
  ASSERT_TRUE(WaitFor([&] { return Record("LowerValue") == 1; }));
  EXPECT_TRUE(QFileInfo(m_home.path() + QStringLiteral("/Data/Data")).isFile());

  StartProgram(m_second);
  ASSERT_TRUE(m_second.waitForFinished(20000));
  EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_second.exitCode(), 0);
  EXPECT_EQ(Record("LowerValue"), 1);  // the second start touched nothing

  Terminate(m_first);
  // The clean end writes 2, one above the start mark of 1.
  EXPECT_EQ(Record("UpperValue"), 2);
}

TEST_F(ProgramTest, StartAfterAnUncleanEndRecoversTheLayouts) {
  StartProgram(m_first);
  ASSERT_TRUE(WaitFor([&] { return Record("LowerValue") == 1; }));
  m_first.kill();
  ASSERT_TRUE(m_first.waitForFinished(10000));
  // kill() sends SIGKILL, which cannot be handled, so the end mark was never written and reads -1.
  EXPECT_EQ(Record("UpperValue"), -1);

  QDir().mkpath(m_home.path() + QStringLiteral("/Config/ConfigBackup"));
  QFile fixture(QStringLiteral(ORV_LAYOUT_FIXTURE));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray good = testsupport::Hex(fixture.readAll().toStdString());
  // The two contents differ, so the live file can equal the good bytes only after the backup has
  // been restored over it.
  for (const auto& [path, bytes] : {std::pair{"/Config/Area", QByteArray("damaged")}, std::pair{"/Config/ConfigBackup/Area", good}}) {
    QFile file(m_home.path() + QLatin1String(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  StartProgram(m_second);
  // LowerValue is still 1 from the killed run and cannot show that this start is done, so the
  // restored file is awaited instead. A failed open or a half-written file just means another try.
  ASSERT_TRUE(WaitFor([&] {
    QFile file(m_home.path() + QStringLiteral("/Config/Area"));
    return file.open(QIODevice::ReadOnly) && file.readAll() == good;
  }));
  // No clean end was recorded, so the new run's mark is again one above it.
  Terminate(m_second);
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(Record("UpperValue"), 2);
}

// Home path and runtime folder both differ between the two starts, so neither can be what reveals
// the running program; only the folder behind the link is the same.
TEST_F(ProgramTest, SecondStartThroughALinkFromAnotherSessionTouchesNothing) {
  QTemporaryDir firstRuntime, secondRuntime, links;
  ASSERT_TRUE(firstRuntime.isValid() && secondRuntime.isValid() && links.isValid());
  const QString link = links.filePath(QStringLiteral("home"));
  ASSERT_TRUE(QFile::link(m_home.path(), link));
  m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), firstRuntime.path());
  StartProgram(m_first);
  ASSERT_TRUE(WaitFor([&] { return Record("LowerValue") == 1; }));
  // While the first runs its record says "not ended": a second program that ran would restore the
  // backup copies over the live layout files.
  WriteFile(QStringLiteral("Config/Area"), "live");
  WriteFile(QStringLiteral("Config/ConfigBackup/Area"), "backup");

  QProcessEnvironment other = m_env;
  other.insert(QStringLiteral("ORVALIS_HOME"), link);
  other.insert(QStringLiteral("XDG_RUNTIME_DIR"), secondRuntime.path());
  StartProgram(m_second, other);
  ASSERT_TRUE(m_second.waitForFinished(20000));
  EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_second.exitCode(), 0);
  // A restore would have left "backup" here.
  EXPECT_EQ(ReadFile(QStringLiteral("Config/Area")), "live");
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(m_first.state(), QProcess::Running);
  Terminate(m_first);
  EXPECT_EQ(Record("UpperValue"), 2);
}

TEST_F(ProgramTest, SigtermWhileAStartupErrorIsShownEndsWithAFailure) {
  WriteFile(QStringLiteral("database.ini"), "NOSUCHENGINE\n");
  StartProgram(m_first);
  // The lock file is made after the signal handlers are in place; the error box follows at once.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(m_home.path() + QStringLiteral("/OrvalisServer.lock")); }));
  // Gives the error box time to appear; a program that quit on the error by itself would be caught
  // by the next check.
  QThread::msleep(300);
  EXPECT_EQ(m_first.state(), QProcess::Running);  // waiting for a click
  ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
  ASSERT_TRUE(m_first.waitForFinished(5000));
  EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
  // The exit is orderly but not a success, unlike the 0 that Terminate expects after a good start.
  EXPECT_NE(m_first.exitCode(), 0);
  // The failed start left no start mark, so the next start will not find an unclean end recorded.
  EXPECT_FALSE(QFileInfo::exists(m_home.path() + QStringLiteral("/PowerRecord")));
  EXPECT_FALSE(QFileInfo::exists(m_home.path() + QStringLiteral("/OrvalisServer.lock")));
}
