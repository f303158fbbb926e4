// The backup settings dialog: who may save, the checks, what it writes, and its controls while an
// area acquires.

#include "history/ui/dialog_backup_set.h"

#include "core/users/user_manager.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "ui/file_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace {

// Each test has its own ini file in a temporary folder, so a key is present only if the test's
// dialog wrote it. The recording prompt collects the messages for the checks.
class BackupSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = std::make_unique<platform::Profile>(dir.filePath(QStringLiteral("OrvalisServer.ini")));
  }
  // The user type comes from a replaceable function, so no login is needed. The lambda holds its
  // own copy of the value and stays valid after Make returns.
  std::unique_ptr<CDialogBackupSet> Make(bool acquiring, int userType) {
    auto d = std::make_unique<CDialogBackupSet>(*profile, dir.filePath(QStringLiteral("Backup")), acquiring);
    d->m_userType = [userType] { return userType; };
    return d;
  }
  QString Get(const char* key) const {
    return profile->GetString(QStringLiteral("ConnectSet"), QString::fromLatin1(key), QStringLiteral("<none>"));
  }
  // The cast is unchecked, so the id has to be IDC_START or IDC_END.
  static QTimeEdit* Time(CDialogBackupSet& d, int id) { return static_cast<QTimeEdit*>(d.Control(id)); }

  // Declared before the profile, so it is destroyed after it and the folder outlives the profile
  // that uses its ini file.
  QTemporaryDir dir;
  std::unique_ptr<platform::Profile> profile;
  platform::RecordingPrompt prompt;
};

TEST_F(BackupSetTest, TheChecksInOrder) {
  struct Case {
    int user;
    bool enabled;
    const char* path;
    int start;
    int end;
    const char* message;
    const char* caption;
  };
  // Times are seconds since midnight, 8 * 3600 being 08:00. The user's right is checked even with
  // backup off, as the second row shows. A path of spaces counts as empty, and equal times are
  // refused like reversed ones. With backup off, an administrator passes with no path and with 9
  // before 8.
  const Case cases[] = {
      {CUserManager::kUserOperator, true, "/b", 0, 10, "您没有该权限,请以管理员身份登录!", ""},
      {CUserManager::kUserNone, false, "", 0, 0, "您没有该权限,请以管理员身份登录!", ""},
      {CUserManager::kUserAdmin, true, "  ", 0, 10, "备份路径!", "参数设置"},
      {CUserManager::kUserAdmin, true, "/b", 8 * 3600, 8 * 3600, "起始时间应小于结束时间!", "参数设置"},
      {CUserManager::kUserAdmin, true, "/b", 9 * 3600, 8 * 3600, "起始时间应小于结束时间!", "参数设置"},
      {CUserManager::kUserAdmin, false, "", 9, 8, "", ""},
      {CUserManager::kUserAdmin, true, "/b", 8, 9, "", ""},
  };
  for (const Case& c : cases) {
    QString caption;
    EXPECT_EQ(CheckBackupSet(c.user, c.enabled, QString::fromUtf8(c.path), c.start, c.end, &caption),
              QString::fromUtf8(c.message));
    EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.message;
  }
}

TEST_F(BackupSetTest, AnOperatorSavesNothing) {
  auto d = Make(false, CUserManager::kUserOperator);
  d->OnOK();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("您没有该权限,请以管理员身份登录!"));
  EXPECT_EQ(Get("IsEnableBackup"), QStringLiteral("<none>"));
  // Zero is the value of a dialog that has not been accepted.
  EXPECT_EQ(d->result(), 0);
}

TEST_F(BackupSetTest, StartEqualToEndIsRefusedAndTheDialogStays) {
  auto d = Make(false, CUserManager::kUserAdmin);
  // The switch is left alone: with an empty profile the dialog comes up with backup on, and
  // without that the times would not be checked.
  Time(*d, CDialogBackupSet::IDC_START)->setTime(QTime(8, 0, 0));
  Time(*d, CDialogBackupSet::IDC_END)->setTime(QTime(8, 0, 0));
  d->OnOK();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("起始时间应小于结束时间!"));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("参数设置"));
  // The checks come before the first write, so a refused OK leaves no half-saved settings.
  EXPECT_EQ(Get("BackupStartTime"), QStringLiteral("<none>"));
}

TEST_F(BackupSetTest, AnAdministratorSavesTheFolderAndTimesWithoutLeadingZeros) {
  ui::ScriptedFileDialog files;
  // The answer must be queued before OnBrowse, which asks for the folder and takes the reply at
  // once.
  files.QueueAnswer(dir.filePath(QStringLiteral("Elsewhere")));
  auto d = Make(false, CUserManager::kUserAdmin);
  // With no saved path, the box shows the folder given to the constructor.
  EXPECT_EQ(static_cast<QLineEdit*>(d->Control(CDialogBackupSet::IDC_PATH))->text(), dir.filePath(QStringLiteral("Backup")));
  d->OnBrowse();
  ASSERT_EQ(files.Requests().size(), 1u);
  EXPECT_EQ(files.Requests()[0].kind, ui::FileDialog::kFolder);
  EXPECT_EQ(files.Requests()[0].title, QStringLiteral("选择保存夹路径"));
  Time(*d, CDialogBackupSet::IDC_START)->setTime(QTime(8, 5, 0));
  Time(*d, CDialogBackupSet::IDC_END)->setTime(QTime(18, 0, 9));
  d->OnOK();
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(Get("BackupPath"), dir.filePath(QStringLiteral("Elsewhere")));
  // Hour, minute and second are written as plain numbers: 08:05:00 becomes "8:5:0" and 18:00:09
  // becomes "18:0:9". The reading side has to accept this form, which the second dialog below
  // confirms.
  EXPECT_EQ(Get("BackupStartTime"), QStringLiteral("8:5:0"));
  EXPECT_EQ(Get("BackupEndTime"), QStringLiteral("18:0:9"));
  EXPECT_EQ(Get("IsEnableBackup"), QStringLiteral("1"));

  // Read back by a new dialog; switched off, only the switch is written.
  auto again = Make(false, CUserManager::kUserAdmin);
  EXPECT_EQ(Time(*again, CDialogBackupSet::IDC_START)->time(), QTime(8, 5, 0));
  auto* box = static_cast<QCheckBox*>(again->Control(CDialogBackupSet::IDC_ENABLE));
  EXPECT_TRUE(box->isChecked());
  box->setChecked(false);
  // setChecked does not emit clicked, so the handler is called by hand to update the other
  // controls.
  again->OnEnableClicked();
  EXPECT_FALSE(again->Control(CDialogBackupSet::IDC_PATH)->isEnabled());
  EXPECT_FALSE(again->Control(CDialogBackupSet::IDC_START)->isEnabled());
  EXPECT_FALSE(again->Control(CDialogBackupSet::IDC_BROWSE)->isEnabled());
  again->OnOK();
  EXPECT_EQ(Get("IsEnableBackup"), QStringLiteral("0"));
  // Switching backup off keeps the saved times, ready for when it is switched on again.
  EXPECT_EQ(Get("BackupStartTime"), QStringLiteral("8:5:0"));
}

TEST_F(BackupSetTest, WhileAcquiringNothingCanBeChanged) {
  // An administrator is used so that the disabled controls can only be due to the acquiring flag.
  auto d = Make(true, CUserManager::kUserAdmin);
  for (int id : {CDialogBackupSet::IDC_ENABLE, CDialogBackupSet::IDC_START, CDialogBackupSet::IDC_END,
                 CDialogBackupSet::IDC_BROWSE})
    EXPECT_FALSE(d->Control(id)->isEnabled()) << id;
  // The same controls are enabled when nothing is acquired, so the flag is what makes the
  // difference.
  auto idle = Make(false, CUserManager::kUserAdmin);
  for (int id : {CDialogBackupSet::IDC_ENABLE, CDialogBackupSet::IDC_START, CDialogBackupSet::IDC_END,
                 CDialogBackupSet::IDC_BROWSE})
    EXPECT_TRUE(idle->Control(id)->isEnabled()) << id;
}

}  // namespace
