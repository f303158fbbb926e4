#pragma once
// The user manager over the program's database (SQLite in a private program folder, or the MariaDB
// test server), with scripted message boxes, for the user dialogs.

#include "core/users/user_manager.h"
#include "platform/codepage.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <gtest/gtest.h>

class UsersUiFixture : public ::testing::TestWithParam<dbtest::Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == dbtest::Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(platform::codepage::SetCodePage("GBK"));
    ASSERT_TRUE(env.Start()) << env.db()->GetLastError().toStdString();
    users();  // makes the default administrator
    prompt.Clear();
  }
  void TearDown() override { UserManager::Destroy(); }

  static CUserManager* users() { return UserManager::Instance(); }
  CDataBaseManager* db() { return env.db(); }
  void Exec(const QString& sql, const DbParams& params = {}) {
    ASSERT_TRUE(db()->Execute(sql, params)) << sql.toStdString() << ": " << db()->GetLastError().toStdString();
  }
  int Count(const QString& sql, const DbParams& params = {}) { return dbtest::Count(db(), sql, params); }

  dbtest::ManagerFixture env{GetParam()};
  platform::RecordingPrompt prompt;
};

inline std::string EngineParamName(const ::testing::TestParamInfo<dbtest::Engine>& info) {
  return dbtest::EngineName(info.param);
}
