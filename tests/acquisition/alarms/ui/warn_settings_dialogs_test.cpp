// The alarm and repair-report settings dialogs: their checks as tables, what OK writes into the
// profile (and that the warning manager reads it back), the user check, the SMS enabling rule, the
// port list and the wave-file choice.

#include "acquisition/alarms/ui/warn_settings_dialogs.h"
#include "acquisition/alarms/warn_control.h"
#include "acquisition/alarms/warn_msg_manager.h"
#include "core/korb/singleton.h"
#include "core/users/user_manager.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "platform/serial/serial.h"
#include "platform/codepage.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "tests/sim/gsm_modem.h"
#include "tests/sim/http_recorder.h"
#include "tests/sim/pty_device.h"
#include "ui/file_dialog.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

const QString kWarn = QStringLiteral("ConnectSetWarn");
const QString kRepair = QStringLiteral("DeviceRepairSetting");
const QString kRights = QStringLiteral("您没有该权限,请以管理员身份登录!");

// A set of fields that passes the checks, with phone 1 as the one ticked number. Each case changes
// a copy of it, so a refusal can come from that change alone.
DWarnSetFields ValidFields() {
  DWarnSetFields f;
  f.port = QStringLiteral("COM3");
  f.baud = QStringLiteral("9600");
  f.sms = true;
  f.phoneOn[0] = true;
  f.phones[0] = QStringLiteral("13800138000");
  f.noteTime = QStringLiteral("200");
  f.msgWarnDelay = QStringLiteral("60");
  return f;
}

TEST(WarnSetChecks, RefusalsInOrderAndNormalisedFields) {
  struct Case {
    const char* name;
    std::function<void(DWarnSetFields&)> change;
    QString text;  // empty: accepted
  };
  // The phone arrays count from 0 and the texts from 1: phones[2] is reported as number 3,
  // phones[15] as number 16. The second case breaks two fields and expects the port's text, which
  // fixes the order of the checks. For the delays 0 is still valid, while -1 and "5s" are not.
  const Case cases[] = {
      {"valid", [](DWarnSetFields&) {}, QString()},
      {"bad port before bad phone",
       [](DWarnSetFields& f) { f.port = "COM0", f.phones[0] = "1"; }, QStringLiteral("通讯串口输入有误!")},
      {"bad baud", [](DWarnSetFields& f) { f.baud = "9601"; }, QStringLiteral("通讯波特率输入有误!")},
      {"ticked phone 3 with 10 digits",
       [](DWarnSetFields& f) { f.phoneOn[2] = true, f.phones[2] = "1380013800"; }, QStringLiteral("手机号码3输入有误!")},
      {"ticked phone 16 with a letter",
       [](DWarnSetFields& f) { f.phoneOn[15] = true, f.phones[15] = "1380013800a"; }, QStringLiteral("手机号码16输入有误!")},
      {"delays of 0", [](DWarnSetFields& f) { f.noteTime = "0", f.msgWarnDelay = "0"; }, QString()},
      {"repeat interval -1", [](DWarnSetFields& f) { f.noteTime = "-1"; }, QStringLiteral("短信发送时间间隔有误!")},
      {"first delay not a number", [](DWarnSetFields& f) { f.msgWarnDelay = "5s"; }, QStringLiteral("短信报警延时时间有误!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWarnSetFields f = ValidFields();
    c.change(f);
    const DWarnSetCheck check = CheckWarnSettings(f);
    EXPECT_EQ(check.text, c.text);
    // The caption is compared just for the phone and SMS refusals; those of the port and the baud
    // rate leave it open here.
    if (c.text.startsWith(QStringLiteral("手机")) || c.text.startsWith(QStringLiteral("短信"))) {
      EXPECT_EQ(check.caption, QStringLiteral("串口设置"));
    }
  }

  // An unticked phone with an invalid number is emptied and passes; no ticked phone switches SMS off.
  DWarnSetFields f = ValidFields();
  f.phones[2] = QStringLiteral("1380013800");
  // The check also normalises: it takes the fields by reference and changes them, so the
  // expectations below look at `f` itself.
  EXPECT_TRUE(CheckWarnSettings(f).text.isEmpty());
  EXPECT_TRUE(f.phones[2].isEmpty());
  EXPECT_TRUE(f.sms);
  // `f` goes on from the check before. Phone 1 was its one ticked number, so none is left now and
  // SMS goes off without a refusal.
  f.phoneOn[0] = false;
  EXPECT_TRUE(CheckWarnSettings(f).text.isEmpty());
  EXPECT_FALSE(f.sms);
  EXPECT_EQ(f.phones[0], QStringLiteral("13800138000"));  // a valid number stays when unticked
}

// With both fields wrong the address is reported first. The minutes are tested on both sides of
// their limits: 0 and 10081 are refused, 1 and 10080 pass.
TEST(RepairSetChecks, UrlThenMinutes) {
  EXPECT_EQ(CheckRepairSettings(QString(), QStringLiteral("0")), QStringLiteral("请输入上报地址!"));
  EXPECT_EQ(CheckRepairSettings(QStringLiteral("http://127.0.0.1/r"), QStringLiteral("0")),
            QStringLiteral("触发上报时间输入有误!"));
  EXPECT_EQ(CheckRepairSettings(QStringLiteral("http://127.0.0.1/r"), QStringLiteral("x")),
            QStringLiteral("触发上报时间输入有误!"));
  EXPECT_TRUE(CheckRepairSettings(QStringLiteral("http://127.0.0.1/r"), QStringLiteral("1")).isEmpty());
  EXPECT_TRUE(CheckRepairSettings(QStringLiteral("http://127.0.0.1/r"), QStringLiteral("10080")).isEmpty());
  EXPECT_EQ(CheckRepairSettings(QStringLiteral("http://127.0.0.1/r"), QStringLiteral("10081")),
            QStringLiteral("触发上报时间输入有误!"));
}

// A port that never answers: only its presence matters here.
class SilentPort : public sim::PtyDevice {
 public:
  // Started in the constructor, so Path() can be given to the port resolver right after the
  // declaration.
  SilentPort() { Start(); }
  // Stopped here and not left to the base class: once this destructor has ended, a call of
  // Answer() would no longer reach this override.
  ~SilentPort() override { Stop(); }
  sim::Bytes Answer(const sim::Bytes&) override { return {}; }
};

// Runs the dialogs against a database of its own and records the message boxes instead of showing
// them, so a test can compare their texts. Tests log in as administrator or operator first where
// the dialog checks the user.
class WarnSetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.Start()); }
  void TearDown() override {
    // The managers are singletons and would carry settings and login into the next test. They go
    // here, while the database fixture, a member, still exists.
    korb::singleton<CWarnMsgManager>::Destroy();
    korb::singleton<CUserManager>::Destroy();
  }
  static CUserManager* Users() { return korb::singleton<CUserManager>::Instance(); }
  void LoginAdmin() {
    Users()->ClearLogin();
    // Login() takes the password first and the name third, the other way round from AddUser().
    ASSERT_TRUE(Users()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1));
  }
  void LoginOperator() {
    Users()->ClearLogin();
    // The operator is added at the first call; a further call in the same test finds the user and
    // just logs in.
    if (!Users()->UserExists(QStringLiteral("op"))) ASSERT_TRUE(Users()->AddUser(QStringLiteral("op"), QStringLiteral("pw"), 2));
    ASSERT_TRUE(Users()->Login(QStringLiteral("pw"), 2, QStringLiteral("op"), 1));
    // Drops what the login itself may have shown, so the test compares the dialog's texts alone.
    prompt.Clear();
  }
  static platform::Profile& Profile() { return platform::Profile::App(); }
  template <typename T>
  static T* Find(const CDialogWarnSet& dialog, int id) {
    // The cast gives null when the control is of another class, so T has to match the id.
    return qobject_cast<T*>(dialog.Control(id));
  }

  dbtest::ManagerFixture db{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
};

TEST_F(WarnSetDialogTest, AdministratorsOkWritesEveryKeyAndTheManagerReadsThem) {
  SilentPort modem;
  // COM7 leads to the pseudo-terminal through this mapping. It does not end with the test's
  // objects, so ResetResolver() has to undo it at the end.
  sim::ResolvePorts({{7, modem.Path()}});
  LoginAdmin();
  Profile().WriteString(kWarn, QStringLiteral("StringPhoneNum3"), QStringLiteral("12345"));  // invalid, unticked
  {
    CDialogWarnSet dialog(false, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("报警设置"));
    Find<QComboBox>(dialog, CDialogWarnSet::IDC_PORT)->setCurrentText(QStringLiteral("COM7"));
    Find<QComboBox>(dialog, CDialogWarnSet::IDC_BAUD)->setCurrentText(QStringLiteral("115200"));
    // click() emits clicked() as a user's click does, which setChecked() does not, and it has no
    // effect on a disabled box. SMS therefore comes first: the phone boxes are disabled until it
    // is on.
    Find<QCheckBox>(dialog, CDialogWarnSet::IDC_SMS)->click();
    Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[1])->click();
    Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[1])->setText(QStringLiteral("13900139000"));
    Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[15])->click();
    Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[15])->setText(QStringLiteral("13700137000"));
    Find<QLineEdit>(dialog, CDialogWarnSet::IDC_NOTE_TIME)->setText(QStringLiteral("0"));
    Find<QLineEdit>(dialog, CDialogWarnSet::IDC_MSG_DELAY)->setText(QStringLiteral("30"));
    Find<QCheckBox>(dialog, CDialogWarnSet::IDC_RELAY)->setChecked(true);
    // Index 6 is the seventh day, stored as "WeekWarn7"; the ids count from 0 and the profile keys
    // from 1.
    Find<QCheckBox>(dialog, CDialogWarnSet::kWeekdayIds[6])->setChecked(false);
    dialog.OnOK();
    // The streamed front() is evaluated just when the check fails, which means that the list holds
    // a text.
    EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  // The default of -1 tells a key that was not written from one written as 0, which matters for
  // the unticked boxes below.
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("Com"), -1), 7);
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("Baud"), -1), 115200);
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("MsgWarn"), -1), 1);
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("EablePhoneNum2"), -1), 1);
  EXPECT_EQ(Profile().GetString(kWarn, QStringLiteral("StringPhoneNum2")), QStringLiteral("13900139000"));
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("EablePhoneNum16"), -1), 1);
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("EablePhoneNum3"), -1), 0);
  // The default "?" would come back if the key were missing. An empty string therefore proves that
  // OK overwrote the stored "12345" of the unticked phone.
  EXPECT_EQ(Profile().GetString(kWarn, QStringLiteral("StringPhoneNum3"), QStringLiteral("?")), QString());
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("WeekWarn7"), -1), 0);
  EXPECT_EQ(Profile().GetInt(kWarn, QStringLiteral("WeekWarn1"), -1), 1);
  // No sound was chosen, so the presence of the key is checked and not its value.
  EXPECT_TRUE(Profile().Contains(kWarn, QStringLiteral("AlarmSoundLevel2")));

  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  // Loads from the profile, so the values below have gone the whole way from the dialog's controls
  // through the stored keys to the manager.
  manager->LoadWarnSettings();
  const DWarnSettings s = manager->GetSettings();
  EXPECT_EQ(s.port, 7);
  EXPECT_EQ(s.baud, 115200);
  EXPECT_EQ(s.smsOn, 1);
  EXPECT_EQ(s.phoneNumbers[1], QStringLiteral("13900139000"));
  EXPECT_EQ(s.phoneOn[15], 1);
  EXPECT_EQ(s.noteTime, 0);
  EXPECT_EQ(s.msgWarnDelay, 30);
  EXPECT_EQ(s.relayOn, 1);
  EXPECT_EQ(s.weekdays[6], 0);
  sim::ResetResolver();
}

TEST_F(WarnSetDialogTest, RefusalsShowTheirBoxAndWriteNothing) {
  LoginOperator();
  {
    CDialogWarnSet dialog(false, nullptr);
    dialog.OnOK();
    // Exactly one box: the missing right ends OK, and no second message follows.
    EXPECT_EQ(prompt.Texts(), std::vector<QString>{kRights});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  // "Com" stands for the other keys here: OK writes it for an administrator, as the test above
  // shows, so its absence means that the operator's values were not stored.
  EXPECT_FALSE(Profile().Contains(kWarn, QStringLiteral("Com")));

  LoginAdmin();
  prompt.Clear();
  CDialogWarnSet dialog(false, nullptr);
  Find<QComboBox>(dialog, CDialogWarnSet::IDC_PORT)->setCurrentText(QStringLiteral("COM3"));
  // setChecked() also works on a disabled box, so the order of these settings does not matter for
  // the check.
  Find<QCheckBox>(dialog, CDialogWarnSet::IDC_SMS)->setChecked(true);
  Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[2])->setChecked(true);
  // Ten digits in a ticked phone, where a valid number such as 13800138000 has eleven.
  Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[2])->setText(QStringLiteral("1380013800"));
  dialog.OnOK();
  ASSERT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("手机号码3输入有误!")});
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("串口设置"));
  // The port COM3 is valid by itself, yet it is not stored: the phone's refusal comes before the
  // port is written.
  EXPECT_FALSE(Profile().Contains(kWarn, QStringLiteral("Com")));
}

TEST_F(WarnSetDialogTest, SmsRuleAcquiringLockAndAvailablePortsOnly) {
  SilentPort free, busy;
  sim::ResolvePorts({{12, busy.Path()}, {4, free.Path()}});
  CSerial holder;
  // Keeps COM12 open for the rest of the test, so the port list has to treat it as in use.
  ASSERT_EQ(holder.Open(12, false), 0);
  // Ticks phone 5 in the profile before the dialog loads it, so one phone has its box ticked and
  // the others do not once SMS goes on.
  Profile().WriteInt(kWarn, QStringLiteral("EablePhoneNum5"), 1);
  {
    CDialogWarnSet dialog(false, nullptr);
    auto* ports = Find<QComboBox>(dialog, CDialogWarnSet::IDC_PORT);
    // The held port is not offered; the field's own port (the default of "Com", absent) is, as
    // the field shows it.
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), ComPortItemText(1));  // "COM1 (未连接)" where /dev/ttyS0 is absent
    // COM4 follows directly after COM1; COM12, which the test holds open, has no item.
    EXPECT_EQ(ParseComPortText(ports->itemText(1)), 4);  // "COM4 (<pty path>)"
    // Each item's tool tip holds the whole path of its device, and the closed field's the chosen one's.
    EXPECT_EQ(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("COM4: ") + QString::fromStdString(free.Path()));
    // The closed field shows item 0, so its tool tip has to be that item's and not the one of
    // COM4.
    EXPECT_EQ(ports->toolTip(), ports->itemData(0, Qt::ToolTipRole).toString());
    EXPECT_EQ(ports->currentText(), ports->itemText(0));
    EXPECT_TRUE(ports->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog, CDialogWarnSet::IDC_PERIOD)->isEnabled());

    // SMS off (the default): the call box, phones and delays are off.
    auto* sms = Find<QCheckBox>(dialog, CDialogWarnSet::IDC_SMS);
    EXPECT_FALSE(Find<QCheckBox>(dialog, CDialogWarnSet::IDC_CALLS)->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[4])->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(dialog, CDialogWarnSet::IDC_MSG_DELAY)->isEnabled());
    sms->click();
    EXPECT_TRUE(Find<QCheckBox>(dialog, CDialogWarnSet::IDC_CALLS)->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[4])->isEnabled());  // its box is ticked
    // A phone's edit needs both SMS on and its own box ticked. Phone 1 has SMS but no tick yet, so
    // its edit stays off until the click below.
    EXPECT_FALSE(Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[0])->isEnabled());
    Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[0])->click();
    EXPECT_TRUE(Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[0])->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>(dialog, CDialogWarnSet::IDC_NOTE_TIME)->isEnabled());

    // "浏览" puts the chosen wave file into its edit; a cancel leaves it.
    ui::ScriptedFileDialog files;
    // One answer for two clicks: the first click takes it, and the second finds none left, which
    // counts as a cancel.
    files.QueueAnswer(QStringLiteral("/srv/alarm.wav"));
    Find<QPushButton>(dialog, CDialogWarnSet::IDC_BROWSE2)->click();
    EXPECT_EQ(Find<QLineEdit>(dialog, CDialogWarnSet::IDC_WAVE2)->text(), QStringLiteral("/srv/alarm.wav"));
    Find<QPushButton>(dialog, CDialogWarnSet::IDC_BROWSE2)->click();
    EXPECT_EQ(Find<QLineEdit>(dialog, CDialogWarnSet::IDC_WAVE2)->text(), QStringLiteral("/srv/alarm.wav"));
    // Both clicks asked for a file, so the unchanged text after the second one comes from the
    // cancel and not from a button that did nothing.
    ASSERT_EQ(files.Requests().size(), 2u);
    EXPECT_EQ(files.Requests()[0].filter, QStringLiteral("*.wav"));
  }
  // The first argument says that an area acquires. Port and baud rate are then locked, as the
  // modem may be in use with them.
  CDialogWarnSet acquiring(true, nullptr);
  EXPECT_FALSE(Find<QComboBox>(acquiring, CDialogWarnSet::IDC_PORT)->isEnabled());
  EXPECT_FALSE(Find<QComboBox>(acquiring, CDialogWarnSet::IDC_BAUD)->isEnabled());
  holder.Close();
  sim::ResetResolver();
}

// SMS switched on in "报警设置" while an area acquires (the modem's port closed, since nothing
// needed it): OK opens the port at once and an SMS queued then reaches the modem; switched off
// again, OK closes the port.
TEST_F(WarnSetDialogTest, SmsSwitchedOnWhileAcquiringReachesTheModemAtOnce) {
  sim::GsmModem modem;
  modem.Resolve(7);
  LoginAdmin();
  // The state an area starts with here: a port is set, but SMS, calls and relay are off, so
  // nothing needs the modem.
  const std::pair<const char*, int> keys[] = {{"Com", 7}, {"Baud", 9600}, {"MsgWarn", 0}, {"PhoneWarn", 0}, {"RelayWarn", 0}};
  for (const auto& [key, value] : keys) Profile().WriteInt(kWarn, QString::fromLatin1(key), value);
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  DWarnTiming timing = manager->GetTiming();
  timing.relayPauseMs = 0;
  manager->SetTiming(timing);
  // What an area start does.
  CWarnControl control;
  control.LoadSettingsAndOpenModem();
  // The worker thread does the opening, so its state says something only after it has become idle.
  ASSERT_TRUE(manager->WaitUntilIdle(10s));
  ASSERT_TRUE(manager->IsWorkerRunning());
  EXPECT_FALSE(manager->IsModemOpen());
  // With SMS off the text is not queued, and the 0 tells the caller so.
  EXPECT_EQ(manager->QueueSms({QStringLiteral("t")}), 0);

  // Runs the whole dialog once for each switch: a new one loads the stored settings, is changed
  // and confirmed with OK. The `true` stands for an acquiring area, so the port stays as the
  // profile has it.
  auto setSms = [&](bool on) {
    CDialogWarnSet dialog(true, nullptr);
    // A click toggles, so it is made just when the box differs from the wanted state; otherwise it
    // would switch SMS the wrong way.
    if (Find<QCheckBox>(dialog, CDialogWarnSet::IDC_SMS)->isChecked() != on) Find<QCheckBox>(dialog, CDialogWarnSet::IDC_SMS)->click();
    if (on) {
      // SMS needs a ticked phone with a valid number, because the check switches SMS off again
      // when no phone is ticked.
      Find<QCheckBox>(dialog, CDialogWarnSet::kPhoneBoxIds[0])->setChecked(true);
      Find<QLineEdit>(dialog, CDialogWarnSet::kPhoneEditIds[0])->setText(QStringLiteral("13800138000"));
    }
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // OK leaves opening or closing the port to the worker. Waiting here lets the caller test
    // IsModemOpen() directly afterwards.
    EXPECT_TRUE(manager->WaitUntilIdle(10s));
  };
  setSms(true);
  EXPECT_TRUE(manager->IsModemOpen());
  const QString text = QStringLiteral("1号库 温度超上限");
  // One text and one ticked number: one entry is accepted, against 0 for the same call while SMS
  // was off.
  EXPECT_EQ(manager->QueueSms({text}), 1);
  ASSERT_TRUE(manager->WaitUntilIdle(10s));
  const std::vector<std::string> sent = modem.Messages();
  // Ctrl+Z (0x1A) ends the text of an SMS after AT+CMGS, so the modem receives it as the last byte
  // behind the GBK text.
  const QByteArray body = platform::codepage::FromUnicode(text, "GBK") + '\x1a';
  const std::vector<std::string> expected = {"AT+CMGF=1\r\n", "AT+CMGS=\"13800138000\"\r\n", body.toStdString()};
  // The search leaves out the first expected message: the number's command and the text have to
  // follow each other directly, while other messages may stand between them and AT+CMGF=1. That
  // command is checked next as the very first message.
  EXPECT_NE(std::search(sent.begin(), sent.end(), expected.begin() + 1, expected.end()), sent.end());
  EXPECT_EQ(sent.front(), expected.front());
  EXPECT_TRUE(prompt.Texts().empty());

  setSms(false);
  EXPECT_FALSE(manager->IsModemOpen());
  // Switching SMS off closes the port but leaves the worker running, so a later OK can open the
  // port again without a new area start.
  EXPECT_TRUE(manager->IsWorkerRunning());
  EXPECT_EQ(manager->QueueSms({text}), 0);
  control.StopAndCloseModem();
  sim::ResetResolver();
}

TEST_F(WarnSetDialogTest, RepairSettingsSaveForAnyoneAndReachTheManagerInSeconds) {
  // Nobody is logged in, and the saving below still succeeds: this dialog has no user check,
  // unlike the alarm settings.
  Users()->ClearLogin();
  CDialogDeviceRepairSetting dialog;
  auto* url = qobject_cast<QLineEdit*>(dialog.Control(CDialogDeviceRepairSetting::IDC_URL));
  auto* minutes = qobject_cast<QLineEdit*>(dialog.Control(CDialogDeviceRepairSetting::IDC_MINUTES));
  EXPECT_EQ(url->text(), CWarnMsgManager::DefaultRepairUrl());  // empty until an address is set
  EXPECT_EQ(minutes->text(), QStringLiteral("5"));
  url->clear();
  minutes->setText(QStringLiteral("0"));
  // The address is empty and the minutes are 0; the address is reported. With the address filled
  // in, the next OK reports the minutes, so the two texts come in this order.
  dialog.OnOK();
  url->setText(QStringLiteral("http://127.0.0.1:8080/RepairOutLine"));
  dialog.OnOK();
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("请输入上报地址!"), QStringLiteral("触发上报时间输入有误!")}));
  // The second refusal came with a valid address in the field, and still the interval was not
  // stored.
  EXPECT_FALSE(Profile().Contains(kRepair, QStringLiteral("RepairInterval")));
  minutes->setText(QStringLiteral("1"));
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // OK hands the values to the warning manager itself.
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  // One minute in the dialog is 60 in the manager, which counts the interval in seconds.
  EXPECT_EQ(manager->GetRepairInterval(), 60);
  EXPECT_EQ(manager->GetSettings().repairUrl, QStringLiteral("http://127.0.0.1:8080/RepairOutLine"));
}

// "报修设置" changed while an area acquires: the next report goes to the new address, also one that
// was queued behind a report the old server keeps waiting, and the alarm passes get the new
// interval; the alarm settings stay as they were.
TEST_F(WarnSetDialogTest, RepairSettingsChangedWhileAcquiringHoldForTheNextReport) {
  sim::HttpRecorder before;
  sim::HttpRecorder after;
  Users()->ClearLogin();
  // SMS and relay are off, so the modem plays no part and the worker has just the reports to send.
  Profile().WriteInt(kWarn, QStringLiteral("MsgWarn"), 0);
  Profile().WriteInt(kWarn, QStringLiteral("RelayWarn"), 0);
  Profile().WriteInt(kWarn, QStringLiteral("NoteTime"), 77);
  Profile().WriteString(kRepair, QStringLiteral("URL"), QString::fromStdString(before.Url("/RepairOutLine")));
  Profile().WriteInt(kRepair, QStringLiteral("RepairInterval"), 5);
  CWarnMsgManager* manager = korb::singleton<CWarnMsgManager>::Instance();
  DWarnTiming timing = manager->GetTiming();
  // Bounds the wait for the silent server: the worker gives up the first report after about 2 s,
  // well within the 10 s allowed below for the next two.
  timing.httpReceiveTimeoutMs = 2000;
  manager->SetTiming(timing);
  CWarnControl control;
  control.LoadSettingsAndOpenModem();  // what an area start does
  ASSERT_TRUE(manager->WaitUntilIdle(10s));
  ASSERT_TRUE(manager->IsWorkerRunning());
  EXPECT_EQ(manager->GetRepairInterval(), 300);

  const QString first = QStringLiteral("{ \"deviceno\":\"RN-1\",\"devicevalue\":\"1\" }");
  const QString second = QStringLiteral("{ \"deviceno\":\"RN-2\",\"devicevalue\":\"1\" }");
  const QString third = QStringLiteral("{ \"deviceno\":\"RN-3\",\"devicevalue\":\"1\" }");
  // Set before the reports are queued, so that the first one is already held up.
  before.SetSilent(true);  // the old server takes the first report and never answers
  EXPECT_EQ(manager->QueueRepairReports({first, second}), 2);
  // The first report has reached the old server now and holds the worker, so the second is still
  // in the queue when the address changes.
  ASSERT_TRUE(before.WaitForRequests(1, 5s));

  // The manager loaded 77 at the start. If the repair dialog made it load all settings again,
  // GetNoteTime() would give 999 below.
  Profile().WriteInt(kWarn, QStringLiteral("NoteTime"), 999);  // not the repair dialog's key
  CDialogDeviceRepairSetting dialog;
  qobject_cast<QLineEdit*>(dialog.Control(CDialogDeviceRepairSetting::IDC_URL))
      ->setText(QString::fromStdString(after.Url("/RepairOutLine")));
  qobject_cast<QLineEdit*>(dialog.Control(CDialogDeviceRepairSetting::IDC_MINUTES))->setText(QStringLiteral("2"));
  dialog.OnOK();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  // 2 minutes are 120 seconds, in place of the 300 from the 5 minutes loaded at the start.
  EXPECT_EQ(manager->GetRepairInterval(), 120);
  EXPECT_EQ(manager->GetNoteTime(), 77);
  EXPECT_EQ(manager->QueueRepairReports({third}), 1);
  // Two requests are expected at the new server: the report that was waiting and the one queued
  // after the change.
  ASSERT_TRUE(after.WaitForRequests(2, 10s));
  ASSERT_TRUE(manager->WaitUntilIdle(10s));
  const std::vector<sim::HttpRequest> sent = after.Requests();
  ASSERT_EQ(sent.size(), 2u);
  // The second report was queued under the old address and still arrives here, so the address is
  // taken when a report is sent and not when it is queued. The third follows in queue order.
  EXPECT_EQ(sent[0].body, second.toStdString());
  EXPECT_EQ(sent[1].body, third.toStdString());
  // The unanswered first report is not repeated: the old server has it once, and the two requests
  // at the new one are the second and the third.
  EXPECT_EQ(before.Requests().size(), 1u);
  control.StopAndCloseModem();
}

}  // namespace
