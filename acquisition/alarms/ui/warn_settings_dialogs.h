#pragma once
// The two settings dialogs of the warning manager: "报警设置" (modem port and rate, SMS and call
// numbers, delays, sounds, relay, weekdays; profile section "ConnectSetWarn") and "设备保修设置"
// (repair-report address and interval; section "DeviceRepairSetting"). Their checks are plain
// functions that tests call without a window.

#include "ui/dialog_base.h"

#include <QString>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// What the alarm dialog's OK checks and writes, as the controls give it.
struct DWarnSetFields {
  static constexpr int kPhones = 16;
  QString port, baud;
  bool sms = false, calls = false;
  std::array<bool, kPhones> phoneOn{};
  std::array<QString, kPhones> phones;
  QString noteTime, msgWarnDelay;
  bool sound = false, relay = false, lostPower = false;
  std::array<bool, 7> weekdays{};
  QString wave1, wave2;
};

struct DWarnSetCheck {
  QString text;     // empty: passed
  QString caption;  // the box's caption
};

// The checks of OK after the user check, in order; the first failure is returned. On success the
// fields are normalised as they are to be written: unticked phones with an invalid number are
// emptied, and SMS is switched off when no phone is ticked.
DWarnSetCheck CheckWarnSettings(DWarnSetFields& fields);
// Writes every key of "ConnectSetWarn" in the dialog's order.
void WriteWarnSettings(const DWarnSetFields& fields);

class CDialogWarnSet : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_PORT = 1105,
    IDC_BAUD = 1110,
    IDC_SMS = 1049,
    IDC_CALLS = 1050,
    IDC_NOTE_TIME = 1111,
    IDC_MSG_DELAY = 1112,
    IDC_SOUND = 1210,
    IDC_RELAY = 1218,
    IDC_LOST_POWER = 1144,
    IDC_PERIOD = 1176,
    IDC_WAVE1 = 1120,
    IDC_WAVE2 = 1121,
    IDC_BROWSE1 = 1077,
    IDC_BROWSE2 = 1078,
  };
  static constexpr int kTemplate = 334;
  static constexpr std::array<int, 16> kPhoneBoxIds = {1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207,
                                                       1208, 1209, 1211, 1224, 1226, 1227, 1230, 1232};
  static constexpr std::array<int, 16> kPhoneEditIds = {1212, 1213, 1214, 1215, 1216, 1217, 1219, 1220,
                                                        1221, 1222, 1223, 1225, 1228, 1229, 1231, 1233};
  static constexpr std::array<int, 7> kWeekdayIds = {1169, 1170, 1171, 1172, 1173, 1174, 1175};

  // `acquiring`: some area acquires, so the modem's port and rate stay as they are.
  explicit CDialogWarnSet(bool acquiring, QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  // Checks the user, then the fields; writes the section, hands it to the warning manager
  // (ApplyWarnSettings) and accepts, or shows the first failure.
  void OnOK();
  // The port combo: "COM<n> (<device name>)" for each port present now that no other opener holds.
  static void FillAvailablePorts(QComboBox* combo);

 private:
  void ApplySmsRule();
  void Browse(QLineEdit* edit);
  DWarnSetFields Fields() const;

  QComboBox* m_port;
  QComboBox* m_baud;
  QCheckBox* m_sms;
  QCheckBox* m_calls;
  std::array<QCheckBox*, 16> m_phoneOn{};
  std::array<QLineEdit*, 16> m_phone{};
  QLineEdit* m_noteTime;
  QLineEdit* m_msgDelay;
  QCheckBox* m_sound;
  QCheckBox* m_relay;
  QCheckBox* m_lostPower;
  QCheckBox* m_period;
  std::array<QCheckBox*, 7> m_weekdays{};
  QLineEdit* m_wave1;
  QLineEdit* m_wave2;
};

// The repair dialog's check: empty when the URL and minutes pass, else the message.
QString CheckRepairSettings(const QString& url, const QString& minutes);

class CDialogDeviceRepairSetting : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_URL = 1119, IDC_MINUTES = 1180 };
  static constexpr int kTemplate = 396;

  explicit CDialogDeviceRepairSetting(QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  // Checks the fields; writes the section, hands it to the warning manager (ApplyRepairSettings)
  // and accepts, or shows the first failure.
  void OnOK();

 private:
  QLineEdit* m_url;
  QLineEdit* m_minutes;
};
