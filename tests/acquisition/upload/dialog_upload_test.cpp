// The upload dialog: its checks as a table, and the dialog writing the profile (offscreen).

#include "acquisition/upload/ui/dialog_upload.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Exercises the upload settings at two levels: a table runs the input check on plain strings, then
// a fixture drives a real dialog against a seeded profile. In the dialog tests data flows from the
// profile into the edits, through OnOK, and back to the profile, where the assertions read it;
// refusals show up in the recording prompt. The program's own main supplies the QApplication that
// the widgets need.
const QString kSection = QStringLiteral("UpLoadSet");

TEST(UploadInput, Checks) {
  // An empty error means the row is accepted. Port 70000 lies above the 16-bit limit of 65535, and
  // 99999999999 does not fit a 32-bit int. The writtenInterval of a refused or unticked row is a
  // filler that is never compared.
  const struct {
    bool enabled;
    const char* port;
    const char* interval;
    const char* error;
    int writtenInterval;
  } cases[] = {
      {true, "3306", "5", "", 5},
      {true, " 3307 ", "2", "", 3},  // below 3 becomes 3
      {true, "0", "5", "端口号输入有误!", 0},
      {true, "-1", "5", "端口号输入有误!", 0},
      {true, "33o6", "5", "端口号输入有误!", 0},
      {true, "", "5", "端口号输入有误!", 0},
      {true, "70000", "5", "端口号输入有误!", 0},
      {true, "3306", "0", "上传间隔输入有误!", 0},
      {true, "3306", "x", "上传间隔输入有误!", 0},
      {true, "3306", "99999999999", "上传间隔输入有误!", 0},
      {false, "bad", "bad", "", 0},  // an unticked box checks nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " / " + c.interval);
    DUploadInput input;
    const QString error = CheckUploadInput(c.enabled, QStringLiteral("10.0.0.5"), QString::fromUtf8(c.port),
                                           QString::fromUtf8(c.interval), input);
    EXPECT_EQ(error, QString::fromUtf8(c.error));
    if (error.isEmpty() && c.enabled) EXPECT_EQ(input.interval, c.writtenInterval);
  }
}

// GoogleTest builds a new fixture for each test and constructs its members before SetUp runs, so
// the folder and the prompt already exist when the four settings are written.
class DialogUpLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Profile& p = platform::Profile::App();
    p.WriteInt(kSection, QStringLiteral("IsEnableUpLoad"), 1);
    p.WriteString(kSection, QStringLiteral("UpLoadIp"), QStringLiteral("10.1.2.3"));
    p.WriteInt(kSection, QStringLiteral("UpLoadPort"), 3310);
    p.WriteInt(kSection, QStringLiteral("UpLoadInterval"), 9);
  }
  platform::Profile& profile() { return platform::Profile::App(); }
  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
};

TEST_F(DialogUpLoadTest, OpensWithTheSettingsAndWritesTheIntervalAtLeastThree) {
  CDialogUpLoad dialog(false);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("上传数据"));
  EXPECT_TRUE(dialog.enableBox()->isChecked());
  EXPECT_EQ(dialog.hostEdit()->text(), QStringLiteral("10.1.2.3"));
  EXPECT_EQ(dialog.portEdit()->text(), QStringLiteral("3310"));
  EXPECT_EQ(dialog.intervalEdit()->text(), QStringLiteral("9"));
  dialog.intervalEdit()->setText(QStringLiteral("2"));
  // OnOK is called directly, so no event loop is needed. The typed 2 is accepted without a prompt
  // and stored as 3.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("UpLoadInterval"), 0), 3);
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(DialogUpLoadTest, UntickedWritesOnlyTheSwitch) {
  CDialogUpLoad dialog(false);
  dialog.enableBox()->setChecked(false);
  EXPECT_FALSE(dialog.portEdit()->isEnabled());
  EXPECT_FALSE(dialog.hostEdit()->isEnabled());
  // setText works on a disabled edit too, so the 1 would reach the profile if OnOK saved the port
  // regardless of the box; 3310 must survive.
  dialog.portEdit()->setText(QStringLiteral("1"));
  dialog.OnOK();
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("IsEnableUpLoad"), -1), 0);
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("UpLoadPort"), 0), 3310);
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("UpLoadInterval"), 0), 9);
  EXPECT_EQ(profile().GetString(kSection, QStringLiteral("UpLoadIp"), QString()), QStringLiteral("10.1.2.3"));
}

TEST_F(DialogUpLoadTest, BadPortOrIntervalIsRefusedAndNothingWritten) {
  CDialogUpLoad dialog(false);
  dialog.portEdit()->setText(QStringLiteral("abc"));
  dialog.intervalEdit()->setText(QStringLiteral("4"));
  dialog.OnOK();
  // The same dialog goes on after the refusal. The port is now good and the interval bad, so the
  // stored port staying 3310, not 3311, shows that one bad field holds back the other.
  dialog.portEdit()->setText(QStringLiteral("3311"));
  dialog.intervalEdit()->setText(QStringLiteral("0"));
  dialog.OnOK();
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("端口号输入有误!"), QStringLiteral("上传间隔输入有误!")}));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("UpLoadPort"), 0), 3310);
  EXPECT_EQ(profile().GetInt(kSection, QStringLiteral("UpLoadInterval"), 0), 9);
}

TEST_F(DialogUpLoadTest, DefaultsAndAcquisitionDisablesEverything) {
  profile().WriteInt(kSection, QStringLiteral("IsEnableUpLoad"), 0);
  testsupport::ProgramFolder empty;  // no settings at all
  CDialogUpLoad fresh(false);
  EXPECT_FALSE(fresh.enableBox()->isChecked());
  EXPECT_EQ(fresh.hostEdit()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(fresh.portEdit()->text(), QStringLiteral("3306"));
  EXPECT_EQ(fresh.intervalEdit()->text(), QStringLiteral("5"));
  CDialogUpLoad acquiring(true);
  EXPECT_FALSE(acquiring.enableBox()->isEnabled());
  EXPECT_FALSE(acquiring.portEdit()->isEnabled());
  EXPECT_FALSE(acquiring.intervalEdit()->isEnabled());
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
  // value already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // On Unix QApplication adopts the environment's locale, so the numeric part is reset only after
  // it exists; earlier, the call would be overridden.
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
