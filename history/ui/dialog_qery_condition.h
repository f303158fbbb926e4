#pragma once
// The query-conditions dialog (356 "查询条件"), run before every readings query: vertical or
// horizontal layout and, for the horizontal one, the time grid, the fill rule and the values to
// show. Choices persist in profile section "QueryHisCondition"; the result members hold them for
// the query after OK.

#include "history/query_condition.h"
#include "ui/dialog_base.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

// The interval in seconds from the edit's text and the unit index (0 s, 1 min, 2 h); 0 when the
// text is not a whole number above 0 or the product exceeds an int, -1 when no unit is chosen.
int IntervalSeconds(const QString& text, int unitIndex);

class CDialogQeryCondition : public CDialogBase {
  Q_OBJECT

 public:
  enum : int {
    IDC_VERTICAL = 1154,
    IDC_HORIZONTAL = 1153,
    IDC_USE_INTERVAL = 1156,
    IDC_INTERVAL = 1120,
    IDC_UNIT = 1155,
    IDC_USE_FILL = 1157,
    IDC_FILL = 1110,
    IDC_SHOW_TEMPERATURE = 1145,
    IDC_SHOW_HUMIDITY = 1146,
  };
  static constexpr int kTemplate = 356;
  static constexpr const char* kSection = "QueryHisCondition";

  explicit CDialogQeryCondition(QWidget* parent = nullptr);
  QWidget* Control(int id) const;

  // Sets the temperature-only flag from the device's type (7 or 8); a name that names no device
  // (such as "所有设备") is not temperature-only.
  void SetDevice(const QString& areaName, const QString& deviceName);
  void SetTemperatureOnly(bool temperatureOnly) { m_temperatureOnly = temperatureOnly ? 1 : 0; }

  // Loads the controls from the profile and resets the results; runs on every show, or when called.
  void OnInitDialog();
  void UpdateControls();
  void OnUseInterval();
  void OnUseFill();
  void OnOK();

  // The results after OK, as the query takes them.
  DHistoryQueryCondition Result() const;

  int m_vertical = 0;
  int m_horizontal = 0;
  int m_interval = 0;
  QString m_fillText;
  int m_showTemperature = 0;
  int m_showHumidity = 0;
  int m_useInterval = 0;
  int m_useFill = 0;
  int m_fillPrevious = 0;
  int m_fillNext = 0;
  int m_temperatureOnly = 0;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool HorizontalEnabled() const;

  QRadioButton* m_radioVertical;
  QRadioButton* m_radioHorizontal;
  QCheckBox* m_checkInterval;
  QLineEdit* m_editInterval;
  QComboBox* m_comboUnit;
  QCheckBox* m_checkFill;
  QComboBox* m_comboFill;
  QCheckBox* m_checkTemperature;
  QCheckBox* m_checkHumidity;
};
