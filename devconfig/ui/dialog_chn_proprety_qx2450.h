#pragma once
// The channel sheet of the QX2450 collector (and the QX2450W): one value per channel, its curve
// colour and unit, the first-level limits, the sensor type with its correction and scale range,
// and a tool that reads the channel's input range from the collector and writes it, over the
// device's serial port. Modeless, one instance for both models, reloaded for whichever channel the
// user opens; every value goes straight between the controls and the channel. The device buttons
// and their range list are enabled only while no acquisition driver runs (checked again at the
// click).

#include "ui/dialog_base.h"

#include <QString>

class CChannel;
class CChannelQX2450;
class CColourButton;
class QComboBox;
class QLineEdit;
class QPushButton;

class CDialogChnPropretyQX2450 : public CDialogBase {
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
    IDC_COLOUR = 1086,
    IDC_UNIT = 1111,
    IDC_SENSOR_TYPE = 13003,
    IDC_CORRECTION = 13004,
    IDC_RANGE_LOW = 13005,
    IDC_RANGE_HIGH = 13006,
    IDC_UPPER = 1069,
    IDC_LOWER = 1070,
    IDC_SHOW_AVERAGE = 1110,
    IDC_AVERAGE_COUNT = 1125,
    IDC_DEVICE_RANGE = 13000,
    IDC_READ_RANGE = 13001,
    IDC_WRITE_RANGE = 13002,
    IDC_SAVE = 1,
    IDC_CANCEL = 2,
  };
  static constexpr int kTemplate = 377;

  explicit CDialogChnPropretyQX2450(QWidget* parent = nullptr);

  QWidget* Control(int id) const;
  CChannel* GetChannel() const { return m_channel; }

  void OnInitDialog();
  void LoadChannel(CChannel* channel);
  bool ValidateFields();
  void ApplyToChannel();
  void OnSave();
  void OnCancel() { hide(); }
  void OnReadRange();
  void OnWriteRange();
  void ForgetChannel(CChannel* channel);

 protected:
  void reject() override { OnCancel(); }

 private:
  CChannelQX2450* Channel() const;

  CChannel* m_channel = nullptr;
  QLineEdit* m_deviceId;
  QLineEdit* m_channelNo;
  QLineEdit* m_name;
  QLineEdit* m_offlineDelay;
  QComboBox* m_alarm;
  QComboBox* m_transparent;
  QLineEdit* m_width;
  QLineEdit* m_height;
  CColourButton* m_colour;
  QComboBox* m_unit;
  QComboBox* m_sensorType;
  QLineEdit* m_correction;
  QLineEdit* m_rangeLow;
  QLineEdit* m_rangeHigh;
  QLineEdit* m_upper;
  QLineEdit* m_lower;
  QComboBox* m_showAverage;
  QLineEdit* m_averageCount;
  QComboBox* m_deviceRange;
  QPushButton* m_read;
  QPushButton* m_write;
};

// The 16 input-range texts in list order.
QStringList InputRangeTexts();
// The stored tile size of a typed text: 50..2000 (non-numbers read as 0).
int ClampQx2450TileSize(const QString& text);
