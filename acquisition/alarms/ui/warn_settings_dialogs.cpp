/*
 * Two settings dialogs, for the alarms and for the repair reports, with the functions that check
 * and store their fields. Each dialog fills its controls from the profile when it is built. On OK
 * the texts are checked, then written to the profile, then the running alarm code is told to take
 * them over, and only then does the dialog close. A check or a detected write failure shows a
 * message and leaves the dialog open. The alarm fields travel in a DWarnSetFields, which the check
 * may change before they are stored.
 */
#include "acquisition/alarms/ui/warn_settings_dialogs.h"

#include "acquisition/alarms/warn_control.h"
#include "acquisition/alarms/warn_msg_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/users/user_manager.h"
#include "platform/number_format.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "platform/serial/serial.h"
#include "platform/serial/serial_ports.h"
#include "ui/file_dialog.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using platform::Prompt;

namespace {

constexpr const char* kRightsText = "您没有该权限,请以管理员身份登录!";
constexpr const char* kSaveFailedText = "设置保存失败,请检查程序目录是否可写!";

QString WarnSection() { return QString::fromLatin1(CWarnMsgManager::kWarnSection); }
QString RepairSection() { return QString::fromLatin1(CWarnMsgManager::kRepairSection); }

template <typename W>
W* Named(W* widget, int id) {
  // The number becomes the object name, which is how Control finds a widget by its id. Two widgets
  // of one dialog must not share an id, or Control would find just one of them.
  widget->setObjectName(QString::number(id));
  return widget;
}

QCheckBox* NewCheck(const QString& text, int id, QWidget* parent) { return Named(new QCheckBox(text, parent), id); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checks

DWarnSetCheck CheckWarnSettings(DWarnSetFields& f) {
  // Stops at the first fault and returns its text and caption; an empty text means that the fields
  // can be stored. The fields are changed on the way, so the caller has to go on with the changed
  // ones, even after a fault.
  const QString serialCaption = QStringLiteral("串口设置");
  if (QString text = CheckSerialSettings(QString(), f.port, f.baud); !text.isEmpty()) {
    return {text, QStringLiteral("参数设置")};
  }
  for (int n = 0; n < DWarnSetFields::kPhones; ++n) {
    const bool valid = IsNumber(f.phones[n]) && f.phones[n].size() == 11;
    if (valid) continue;
    // A bad number is an error only if its box is ticked. An unticked one is emptied without a
    // message, so a half-typed number is not stored. When number 3 fails, numbers 1 and 2 may
    // already have been emptied.
    if (f.phoneOn[n]) return {QStringLiteral("手机号码%1输入有误!").arg(n + 1), serialCaption};
    f.phones[n].clear();
  }
  bool anyPhone = false;
  for (bool on : f.phoneOn) anyPhone = anyPhone || on;
  // SMS without any ticked number has nobody to go to, so it is switched off without a message.
  // The setting for calls is left as it was.
  if (!anyPhone) f.sms = false;
  if (!IsNumber(f.noteTime) || TextToInt(f.noteTime) < 0) return {QStringLiteral("短信发送时间间隔有误!"), serialCaption};
  if (!IsNumber(f.msgWarnDelay) || TextToInt(f.msgWarnDelay) < 0) {
    return {QStringLiteral("短信报警延时时间有误!"), serialCaption};
  }
  return {};
}

void WriteWarnSettings(const DWarnSetFields& f) {
  // Expects fields that passed CheckWarnSettings, since the texts are turned into numbers here
  // without another check. The results of the writes are not looked at; OnOK reads a value back
  // instead.
  platform::Profile& profile = platform::Profile::App();
  const QString s = WarnSection();
  profile.WriteInt(s, QStringLiteral("Com"), ParseComPortText(f.port));
  profile.WriteInt(s, QStringLiteral("Baud"), TextToInt(f.baud));
  profile.WriteInt(s, QStringLiteral("MsgWarn"), f.sms ? 1 : 0);
  profile.WriteInt(s, QStringLiteral("PhoneWarn"), f.calls ? 1 : 0);
  // The keys count from 1 and the arrays from 0, so EablePhoneNum1 belongs to phoneOn[0]. The key
  // is spelled the same way where the dialog reads it; changing one place alone would lose the
  // stored setting.
  for (int n = 1; n <= DWarnSetFields::kPhones; ++n) {
    profile.WriteInt(s, platform::QFormat("EablePhoneNum%d", n), f.phoneOn[n - 1] ? 1 : 0);
    profile.WriteString(s, platform::QFormat("StringPhoneNum%d", n), f.phones[n - 1]);
  }
  profile.WriteInt(s, QStringLiteral("NoteTime"), TextToInt(f.noteTime));
  profile.WriteInt(s, QStringLiteral("MsgWarnDelay"), TextToInt(f.msgWarnDelay));
  profile.WriteInt(s, QStringLiteral("VoiceWarn"), f.sound ? 1 : 0);
  profile.WriteInt(s, QStringLiteral("RelayWarn"), f.relay ? 1 : 0);
  profile.WriteInt(s, QStringLiteral("LostPowerWarn"), f.lostPower ? 1 : 0);
  profile.WriteString(s, QStringLiteral("AlarmSoundLevel1"), f.wave1);
  profile.WriteString(s, QStringLiteral("AlarmSoundLevel2"), f.wave2);
  // WeekWarn1 is Monday and WeekWarn7 Sunday, in the order of the boxes in the dialog.
  for (int day = 1; day <= 7; ++day) profile.WriteInt(s, platform::QFormat("WeekWarn%d", day), f.weekdays[day - 1] ? 1 : 0);
}

QString CheckRepairSettings(const QString& url, const QString& minutes) {
  // Only an empty address is refused here; its form is not checked.
  if (url.isEmpty()) return QStringLiteral("请输入上报地址!");
  // More than a week is refused too: the warning manager would not take it.
  if (!IsNumber(minutes) || TextToInt(minutes) <= 0 || TextToInt(minutes) > CWarnMsgManager::kMaxRepairMinutes) {
    return QStringLiteral("触发上报时间输入有误!");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// 报警设置

void CDialogWarnSet::FillAvailablePorts(QComboBox* combo) { FillComPortList(combo, true); }

// Builds the controls, connects them, and then loads the profile. The greying rule is applied
// after loading because it depends on the ticks that were just set.
CDialogWarnSet::CDialogWarnSet(bool acquiring, QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("报警设置"));
  auto* top = new QVBoxLayout(this);

  auto* portBox = new QGroupBox(QStringLiteral("端口设置"), this);
  auto* portLayout = new QHBoxLayout(portBox);
  m_port = Named(new QComboBox(portBox), IDC_PORT);
  // Editable, so that a port missing from the list can be typed; the text is checked on OK.
  m_port->setEditable(true);
  m_baud = Named(new QComboBox(portBox), IDC_BAUD);
  m_baud->setEditable(true);
  portLayout->addWidget(new QLabel(QStringLiteral("串口："), portBox));
  portLayout->addWidget(m_port);
  portLayout->addWidget(new QLabel(QStringLiteral("波特率："), portBox));
  portLayout->addWidget(m_baud);
  top->addWidget(portBox);

  auto* alarmRow = new QHBoxLayout;
  m_sms = NewCheck(QStringLiteral("短信报警"), IDC_SMS, this);
  m_calls = NewCheck(QStringLiteral("电话报警"), IDC_CALLS, this);
  alarmRow->addWidget(m_sms);
  alarmRow->addWidget(m_calls);
  alarmRow->addStretch();
  top->addLayout(alarmRow);

  auto* phoneGrid = new QGridLayout;
  for (int n = 0; n < 16; ++n) {
    m_phoneOn[n] = NewCheck(QStringLiteral("手机号码%1：").arg(n + 1), kPhoneBoxIds[n], this);
    m_phone[n] = Named(new QLineEdit(this), kPhoneEditIds[n]);
    // Fills two blocks of eight rows, each with a box and a field: n = 9 goes to row 1, with its
    // box in column 2 and its field in column 3.
    const int row = n % 8, column = (n / 8) * 2;
    phoneGrid->addWidget(m_phoneOn[n], row, column);
    phoneGrid->addWidget(m_phone[n], row, column + 1);
  }
  top->addLayout(phoneGrid);

  auto* delays = new QGridLayout;
  m_noteTime = Named(new QLineEdit(this), IDC_NOTE_TIME);
  m_msgDelay = Named(new QLineEdit(this), IDC_MSG_DELAY);
  delays->addWidget(new QLabel(QStringLiteral("短信发送时间间隔："), this), 0, 0);
  delays->addWidget(m_noteTime, 0, 1);
  delays->addWidget(new QLabel(QStringLiteral("秒"), this), 0, 2);
  delays->addWidget(new QLabel(QStringLiteral("短信报警延时："), this), 1, 0);
  delays->addWidget(m_msgDelay, 1, 1);
  delays->addWidget(new QLabel(QStringLiteral("秒"), this), 1, 2);
  top->addLayout(delays);

  auto* switches = new QHBoxLayout;
  m_sound = NewCheck(QStringLiteral("播放报警声音"), IDC_SOUND, this);
  m_relay = NewCheck(QStringLiteral("继电器报警"), IDC_RELAY, this);
  m_lostPower = NewCheck(QStringLiteral("设备掉电短信报警"), IDC_LOST_POWER, this);
  switches->addWidget(m_sound);
  switches->addWidget(m_relay);
  switches->addWidget(m_lostPower);
  switches->addStretch();
  top->addLayout(switches);

  auto* days = new QHBoxLayout;
  // The order must stay Monday to Sunday, because the position of a box decides which WeekWarn key
  // it loads and stores.
  const char* dayNames[7] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  for (int d = 0; d < 7; ++d) {
    m_weekdays[d] = NewCheck(QString::fromUtf8(dayNames[d]), kWeekdayIds[d], this);
    days->addWidget(m_weekdays[d]);
  }
  m_period = NewCheck(QStringLiteral("时间段"), IDC_PERIOD, this);
  days->addWidget(m_period);
  days->addStretch();
  top->addLayout(days);

  auto* waves = new QGridLayout;
  m_wave1 = Named(new QLineEdit(this), IDC_WAVE1);
  m_wave2 = Named(new QLineEdit(this), IDC_WAVE2);
  auto* browse1 = Named(new QPushButton(QStringLiteral("浏览"), this), IDC_BROWSE1);
  auto* browse2 = Named(new QPushButton(QStringLiteral("浏览"), this), IDC_BROWSE2);
  waves->addWidget(new QLabel(QStringLiteral("上下限报警声音："), this), 0, 0);
  waves->addWidget(m_wave1, 0, 1);
  waves->addWidget(browse1, 0, 2);
  waves->addWidget(new QLabel(QStringLiteral("上上下下限报警声音："), this), 1, 0);
  waves->addWidget(m_wave2, 1, 1);
  waves->addWidget(browse2, 1, 2);
  top->addLayout(waves);
  top->addWidget(MakeOkCancelButtons([this] { OnOK(); }));

  connect(browse1, &QPushButton::clicked, this, [this] { Browse(m_wave1); });
  connect(browse2, &QPushButton::clicked, this, [this] { Browse(m_wave2); });
  // clicked comes from the user's clicks and not from setChecked. Code that sets these boxes
  // therefore has to call ApplySmsRule itself, as the constructor does after loading.
  connect(m_sms, &QCheckBox::clicked, this, [this] { ApplySmsRule(); });
  for (QCheckBox* box : m_phoneOn) connect(box, &QCheckBox::clicked, this, [this] { ApplySmsRule(); });

  // The settings as the warning manager reads them.
  const platform::Profile& profile = platform::Profile::App();
  const QString s = WarnSection();
  FillAvailablePorts(m_port);
  SetComPortField(m_port, profile.GetInt(s, QStringLiteral("Com"), 1));
  FillBaudRateCombo(m_baud);
  m_baud->setCurrentText(QString::number(profile.GetInt(s, QStringLiteral("Baud"), 9600)));
  m_sms->setChecked(profile.GetInt(s, QStringLiteral("MsgWarn"), 0) != 0);
  // Defaults stand in for settings that are not stored yet. Calls, the power loss SMS and all
  // weekdays start switched on; SMS, sound, relay and the phone numbers start switched off.
  m_calls->setChecked(profile.GetInt(s, QStringLiteral("PhoneWarn"), 1) != 0);
  for (int n = 1; n <= 16; ++n) {
    m_phoneOn[n - 1]->setChecked(profile.GetInt(s, platform::QFormat("EablePhoneNum%d", n), 0) != 0);
    m_phone[n - 1]->setText(profile.GetString(s, platform::QFormat("StringPhoneNum%d", n)));
  }
  // The default of 200 is in seconds, like the label beside the field; the same holds for the
  // delay below.
  m_noteTime->setText(QString::number(profile.GetInt(s, QStringLiteral("NoteTime"), 200)));
  m_msgDelay->setText(QString::number(profile.GetInt(s, QStringLiteral("MsgWarnDelay"), 200)));
  m_sound->setChecked(profile.GetInt(s, QStringLiteral("VoiceWarn"), 0) != 0);
  m_relay->setChecked(profile.GetInt(s, QStringLiteral("RelayWarn"), 0) != 0);
  m_lostPower->setChecked(profile.GetInt(s, QStringLiteral("LostPowerWarn"), 1) != 0);
  m_wave1->setText(profile.GetString(s, QStringLiteral("AlarmSoundLevel1")));
  m_wave2->setText(profile.GetString(s, QStringLiteral("AlarmSoundLevel2")));
  for (int d = 1; d <= 7; ++d) m_weekdays[d - 1]->setChecked(profile.GetInt(s, platform::QFormat("WeekWarn%d", d), 1) != 0);
  ApplySmsRule();
  m_period->setEnabled(false);
  // The port and rate cannot be edited while acquisition runs. Disabled boxes keep their texts, so
  // OK still checks them and writes them back.
  if (acquiring) {
    m_port->setEnabled(false);
    m_baud->setEnabled(false);
  }
}

// Searches nested children as well, so controls inside the port box are found too. The result is
// null for an id that no control carries.
QWidget* CDialogWarnSet::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Greys out what has no effect without SMS, and leaves ticks and texts as they are, so switching
// SMS back on brings them back.
void CDialogWarnSet::ApplySmsRule() {
  const bool sms = m_sms->isChecked();
  m_calls->setEnabled(sms);
  for (int n = 0; n < 16; ++n) {
    m_phoneOn[n]->setEnabled(sms);
    // A number can be edited only when SMS and its own box are both ticked.
    m_phone[n]->setEnabled(sms && m_phoneOn[n]->isChecked());
  }
  m_noteTime->setEnabled(sms);
  m_msgDelay->setEnabled(sms);
}

void CDialogWarnSet::Browse(QLineEdit* edit) {
  const QString path = ui::FileDialog::Open(this, QString(), edit->text(), QStringLiteral("*.wav"));
  // An empty path means that no file was chosen; the old text then stays.
  if (!path.isEmpty()) edit->setText(path);
}

// Reads the controls as they stand, greyed ones included, and checks nothing. The loops over 16
// numbers and 7 days must match the array sizes in DWarnSetFields.
DWarnSetFields CDialogWarnSet::Fields() const {
  DWarnSetFields f;
  f.port = m_port->currentText();
  f.baud = m_baud->currentText();
  f.sms = m_sms->isChecked();
  f.calls = m_calls->isChecked();
  for (int n = 0; n < 16; ++n) {
    f.phoneOn[n] = m_phoneOn[n]->isChecked();
    f.phones[n] = m_phone[n]->text();
  }
  f.noteTime = m_noteTime->text();
  f.msgWarnDelay = m_msgDelay->text();
  f.sound = m_sound->isChecked();
  f.relay = m_relay->isChecked();
  f.lostPower = m_lostPower->isChecked();
  for (int d = 0; d < 7; ++d) f.weekdays[d] = m_weekdays[d]->isChecked();
  f.wave1 = m_wave1->text();
  f.wave2 = m_wave2->text();
  return f;
}

void CDialogWarnSet::OnOK() {
  CUserManager* users = korb::singleton<CUserManager>::Instance();
  // The rights are checked on OK and not when the dialog opens, so another user can look at the
  // settings but cannot store them. The dialog stays open, and nothing typed is lost.
  if (!users->IsLoggedIn() || users->GetUserType() != CUserManager::kUserAdmin) {
    Prompt::Message(QString::fromUtf8(kRightsText));
    return;
  }
  // A copy that the check may change: it can empty phone numbers and switch SMS off. From here on
  // the copy counts, not the controls.
  DWarnSetFields fields = Fields();
  const DWarnSetCheck check = CheckWarnSettings(fields);
  // The normalised fields go back into the controls, as the user will see them next time.
  for (int n = 0; n < 16; ++n) m_phone[n]->setText(fields.phones[n]);
  m_sms->setChecked(fields.sms);
  if (!check.text.isEmpty()) {
    Prompt::Message(check.text, Prompt::kWarning, Prompt::kOk, check.caption);
    return;
  }
  WriteWarnSettings(fields);
  // One value is read back to tell whether the settings were stored. The default of -1 covers a
  // missing key, which then differs from the number of a real port.
  if (platform::Profile::App().GetInt(WarnSection(), QStringLiteral("Com"), -1) != ParseComPortText(fields.port)) {
    Prompt::Message(QString::fromUtf8(kSaveFailedText), Prompt::kError);
    return;
  }
  // The new numbers, delays and switches hold at once, and the modem's port follows SMS and the
  // relay while acquisition runs; a new port or rate at the next opening.
  ApplyWarnSettings();
  accept();
}

// ---------------------------------------------------------------------------------------------
// 设备保修设置

CDialogDeviceRepairSetting::CDialogDeviceRepairSetting(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("设备保修设置"));
  auto* grid = new QGridLayout(this);
  m_url = Named(new QLineEdit(this), IDC_URL);
  m_minutes = Named(new QLineEdit(this), IDC_MINUTES);
  grid->addWidget(new QLabel(QStringLiteral("上报地址："), this), 0, 0);
  grid->addWidget(m_url, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("报警触发时间："), this), 1, 0);
  grid->addWidget(m_minutes, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("分钟"), this), 1, 2);
  // The buttons span all three columns under the fields.
  grid->addWidget(MakeOkCancelButtons([this] { OnOK(); }), 2, 0, 1, 3);
  const platform::Profile& profile = platform::Profile::App();
  m_url->setText(profile.GetString(RepairSection(), QStringLiteral("URL"), CWarnMsgManager::DefaultRepairUrl()));
  m_minutes->setText(QString::number(profile.GetInt(RepairSection(), QStringLiteral("RepairInterval"), 5)));
}

QWidget* CDialogDeviceRepairSetting::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogDeviceRepairSetting::OnOK() {
  // Returns an empty text when both fields can be stored; otherwise the text is shown and nothing
  // is written.
  const QString text = CheckRepairSettings(m_url->text(), m_minutes->text());
  if (!text.isEmpty()) {
    Prompt::Message(text);
    return;
  }
  platform::Profile& profile = platform::Profile::App();
  // The interval is written only if the address was. A failure of the second write leaves the new
  // address in the profile beside the old interval, and the running code is not told of either.
  const bool written = profile.WriteString(RepairSection(), QStringLiteral("URL"), m_url->text()) &&
                       profile.WriteInt(RepairSection(), QStringLiteral("RepairInterval"), TextToInt(m_minutes->text()));
  if (!written) {
    Prompt::Message(QString::fromUtf8(kSaveFailedText), Prompt::kError);
    return;
  }
  // The next report goes to the new address, after the new interval.
  ApplyRepairSettings();
  accept();
}
