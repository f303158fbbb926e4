#pragma once
// The property sheet of a channel tile: name, alarm switch, offline delay, tile size and
// transparency, shown values, curve colours, units, averaging, save intervals, report number and
// the four first-level limits. It is modeless; one instance per channel class is reused for
// whichever channel of that class the user opens (channel_sheets.h). Save (and Enter) checks
// everything first (OnSave) and only then writes the channel, its row, the tree, the client
// programs and the curve pane; Cancel and the close box only hide it.
//
// Controls carry their dialog ids as object names ("1120"), so Control(id) finds them.

#include "core/model/gdi_objects.h"
#include "ui/dialog_base.h"

#include <QString>

#include <cstdint>
#include <functional>

class CChannel;
class CColourButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CDialogChnProprety : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_DEVICE_ID = 1062,
    IDC_CHANNEL_NO = 1068,
    IDC_NAME = 1120,
    IDC_OFFLINE_DELAY = 1065,
    IDC_ALARM_SWITCH = 1064,
    IDC_TRANSPARENT = 1074,
    IDC_WIDTH = 1160,
    IDC_HEIGHT = 1121,
    IDC_SHOW_TEMP = 1066,
    IDC_SHOW_HUMI = 1067,
    IDC_TEMP_COLOUR = 1086,
    IDC_HUMI_COLOUR = 1044,
    IDC_TEMP_UNIT = 1170,
    IDC_HUMI_UNIT = 1112,
    IDC_SHOW_AVERAGE = 1110,
    IDC_SAVE_INTERVAL = 1223,
    IDC_AVERAGE_COUNT = 1125,
    IDC_ALARM_SAVE_ON = 1144,
    IDC_ALARM_SAVE_INTERVAL = 1079,
    IDC_REPORT_NUMBER = 1165,
    IDC_TEMP_UPPER = 1069,
    IDC_TEMP_LOWER = 1070,
    IDC_HUMI_UPPER = 1071,
    IDC_HUMI_LOWER = 1072,
    IDC_SAVE = 1,
    IDC_CANCEL = 2,
  };
  static constexpr int kTemplate = 312;
  static constexpr COLORREF kDefaultTempColour = 65280;     // green
  static constexpr COLORREF kDefaultHumiColour = 0xFF0000;  // blue

  explicit CDialogChnProprety(QWidget* parent = nullptr);

  QWidget* Control(int id) const;
  CChannel* GetChannel() const { return m_channel; }

  // Fills the lists, the colour buttons and the unit combos; subclasses then set their caption.
  virtual void OnInitDialog();
  // Remembers the channel, copies its settings into the fields and shows them.
  virtual void LoadChannel(CChannel* channel);
  // The first-level limits and the average count; a failure shows its box.
  virtual bool ValidateFields();
  virtual void UpdateControls();
  // Checks everything in order (the first failure shows its box and keeps the sheet open); then
  // ApplyToChannel and hide.
  virtual void OnSave();
  virtual void ApplyToChannel();
  // Cancel: hides; nothing is applied.
  void OnCancel() { hide(); }
  // The channel is going away: the sheet hides itself and forgets it.
  void ForgetChannel(CChannel* channel);

  // The fields, as the controls last gave them (or as loaded).
  QString m_deviceId;
  int16_t m_channelNo = 0;
  QString m_name;
  int m_alarmSwitch = 0;
  int m_offlineDelay = 0;
  int m_showTemp = 0;
  int m_showHumi = 0;
  float m_tempUpper = 0, m_tempLower = 0, m_humiUpper = 0, m_humiLower = 0;
  float m_tempUpperUpper = 0, m_tempLowerLower = 0, m_humiUpperUpper = 0, m_humiLowerLower = 0;
  int m_transparent = 0;
  int m_saveInterval = 0;
  COLORREF m_tempColour = 0, m_humiColour = 0;
  int m_alarmSaveInterval = 0;
  int m_alarmSaveIntervalOn = 0;
  QString m_reportNumber;
  int m_width = 0, m_height = 0;
  int m_showAverage = 0;
  int m_averageCount = 0;
  QString m_tempUnit, m_humiUnit;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override { OnCancel(); }

  CChannel* m_channel = nullptr;
  QLineEdit* m_editDeviceId;
  QLineEdit* m_editChannelNo;
  QLineEdit* m_editName;
  QLineEdit* m_editOfflineDelay;
  QComboBox* m_listAlarm;
  QComboBox* m_listTransparent;
  QLineEdit* m_editWidth;
  QLineEdit* m_editHeight;
  QComboBox* m_listShowTemp;
  QComboBox* m_listShowHumi;
  CColourButton* m_buttonTempColour;
  CColourButton* m_buttonHumiColour;
  QComboBox* m_comboTempUnit;
  QComboBox* m_comboHumiUnit;
  QComboBox* m_listShowAverage;
  QLineEdit* m_editSaveInterval;
  QLineEdit* m_editAverageCount;
  QCheckBox* m_checkAlarmSave;
  QLineEdit* m_editAlarmSaveInterval;
  QLineEdit* m_editReportNumber;
  QLineEdit* m_editTempUpper;
  QLineEdit* m_editTempLower;
  QLineEdit* m_editHumiUpper;
  QLineEdit* m_editHumiLower;
  QPushButton* m_buttonSave;
  QPushButton* m_buttonCancel;
};

// The checks of the sheet that need no window: each returns the message of a failure, or an
// empty text. `nameTaken` is asked only when the trimmed name differs from `currentName`.
QString CheckChannelName(const QString& text, const QString& currentName,
                         const std::function<bool(const QString&)>& nameTaken);
// A limit text: a decimal number of at most 60000 (no lower bound).
bool IsValidLimitText(const QString& text);
// The stored tile size and offline delay of typed texts (non-numbers read as 0).
int ClampTileWidth(const QString& text);
int ClampTileHeight(const QString& text);
int ClampOfflineDelay(int seconds);

// The 23 unit texts of the unit combos, in order.
QStringList UnitTexts();
