// The program as a process: start, a second start, SIGTERM, and a start after an unclean end.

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

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("ORVALIS_HOME"), m_home.path());
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral(ORV_FONTCONFIG_FILE));
  }
  void TearDown() override {
    for (QProcess* p : {&m_first, &m_second}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  void StartProgram(QProcess& process) {
    process.setProcessEnvironment(m_env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(ORV_PROGRAM_PATH), {});
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  int Record(const char* key) const {
    QSettings record(m_home.path() + QStringLiteral("/PowerRecord"), QSettings::IniFormat);
    return record.value(QStringLiteral("ProgramShutdownRecord/%1").arg(QLatin1String(key)), -1).toInt();
  }

  static bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QThread::msleep(20);
    }
    return true;
  }

  void Terminate(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
  }

  QTemporaryDir m_home;
  QProcessEnvironment m_env;
  QProcess m_first;
  QProcess m_second;
};

}  // namespace

TEST_F(ProgramTest, StartsSecondStartEndsAndSigtermEndsCleanly) {
  StartProgram(m_first);
  ASSERT_TRUE(WaitFor([&] { return Record("LowerValue") == 1; }));
  EXPECT_TRUE(QFileInfo(m_home.path() + QStringLiteral("/Data/Data")).isFile());

  StartProgram(m_second);
  ASSERT_TRUE(m_second.waitForFinished(20000));
  EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(m_second.exitCode(), 0);
  EXPECT_EQ(Record("LowerValue"), 1);  // the second start touched nothing

  Terminate(m_first);
  EXPECT_EQ(Record("UpperValue"), 2);
}

TEST_F(ProgramTest, StartAfterAnUncleanEndRecoversTheLayouts) {
  StartProgram(m_first);
  ASSERT_TRUE(WaitFor([&] { return Record("LowerValue") == 1; }));
  m_first.kill();
  ASSERT_TRUE(m_first.waitForFinished(10000));
  EXPECT_EQ(Record("UpperValue"), -1);

  QDir().mkpath(m_home.path() + QStringLiteral("/Config/ConfigBackup"));
  for (const auto& [path, bytes] : {std::pair{"/Config/Area", "damaged"}, std::pair{"/Config/ConfigBackup/Area", "good"}}) {
    QFile file(m_home.path() + QLatin1String(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  StartProgram(m_second);
  ASSERT_TRUE(WaitFor([&] {
    QFile file(m_home.path() + QStringLiteral("/Config/Area"));
    return file.open(QIODevice::ReadOnly) && file.readAll() == "good";
  }));
  // No clean end was recorded, so the new run's mark is again one above it.
  Terminate(m_second);
  EXPECT_EQ(Record("LowerValue"), 1);
  EXPECT_EQ(Record("UpperValue"), 2);
}
