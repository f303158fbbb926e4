#pragma once
// A started program in a private program folder, with scripted message boxes.

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/app/main_frame.h"
#include "shell/app/orvalis_app.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override { m_cwd = QDir::currentPath(); }
  void TearDown() override {
    CMainFrame::SetLoginDialog({});
    m_app.reset();
    QDir::setCurrent(m_cwd);
  }

  // Starts the program; the posted first-area request is handled when events are processed.
  void Start() {
    // The client server takes a free port: tests run side by side.
    platform::Profile::App().WriteInt(QStringLiteral("Settings"), QStringLiteral("ClientServerPort"), 0);
    m_app = std::make_unique<COrvalisApp>(false);
    ASSERT_TRUE(m_app->InitInstance());
    frame = m_app->GetMainFrame();
  }
  void Exit() {
    m_app->ExitInstance();
    frame = nullptr;
  }

  int Record(const char* key) const {
    QSettings record(folder.file(QStringLiteral("PowerRecord")), QSettings::IniFormat);
    return record.value(QStringLiteral("ProgramShutdownRecord/%1").arg(QLatin1String(key)), -1).toInt();
  }


 public:
  // Runs the event loop until `done` holds; false after `ms`.
  static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

 protected:
  static CUserManager* Users() { return korb::singleton<CUserManager>::Instance(); }
  static CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

  void LoginAdmin() {
    Users()->ClearLogin();
    ASSERT_TRUE(Users()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1));
  }
  void LoginOperator() {
    Users()->ClearLogin();
    if (!Users()->UserExists(QStringLiteral("op"))) {
      ASSERT_TRUE(Users()->AddUser(QStringLiteral("op"), QStringLiteral("pw"), 2));
    }
    ASSERT_TRUE(Users()->Login(QStringLiteral("pw"), 2, QStringLiteral("op"), 1));
  }

  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
  std::unique_ptr<COrvalisApp> m_app;
  CMainFrame* frame = nullptr;
  QString m_cwd;
};
