#pragma once
// The curve dialogs: the parameter dialog of the live and history curves ("历史曲线参数设置") and
// the picture export dialog ("导出曲线"). Their checks are plain functions; the dialogs wire them
// to controls. A refused input shows its message box and keeps the dialog open.

#include "shell/curves/kel_curve_param.h"
#include "ui/dialog_base.h"

#include <functional>

class CColourButton;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The texts and choices of the parameter dialog.
struct DCurveSettingsInput {
  COLORREF background = 0, bigGrid = 0, smallGrid = 0, scale = 0;
  bool backgroundAuto = false, bigGridAuto = false, smallGridAuto = false, scaleAuto = false;
  QString xBig, xSmall, yBig, ySmall, upper, lower;
  bool longTime = true;
  bool showUpper = false;
  QString upperValue;
  COLORREF upperColour = 0;
  bool upperColourAuto = false;
  bool showLower = false;
  QString lowerValue;
  COLORREF lowerColour = 0;
  bool lowerColourAuto = false;
  bool baseOnChannel = false;
};

// Checks the input and stores it into `settings` (which keeps the values of an unchecked warning
// line). Answers the message of the first refused field, or an empty text.
QString CheckCurveSettings(const DCurveSettingsInput& input, CurveSettings& settings);
// A division text as stored: its leading integer, 1 when that is 0 or less (or there is none).
int DivisionCount(const QString& text);

class CDialogHisCurveSet : public CDialogBase {
  Q_OBJECT

 public:
  explicit CDialogHisCurveSet(const QString& caption, QWidget* parent = nullptr);

  void SetSettings(const CurveSettings& settings);
  const CurveSettings& GetSettings() const { return m_settings; }
  DCurveSettingsInput GetInput() const;

  // "恢复默认值".
  void RestoreDefaults();
  // OK: checks, stores and accepts, or shows the message and stays open.
  void OnOk();

  CColourButton* m_background;
  CColourButton* m_bigGrid;
  CColourButton* m_smallGrid;
  CColourButton* m_scale;
  QLineEdit* m_xBig;
  QLineEdit* m_xSmall;
  QLineEdit* m_yBig;
  QLineEdit* m_ySmall;
  QLineEdit* m_upper;
  QLineEdit* m_lower;
  QComboBox* m_timeFormat;
  QCheckBox* m_showUpper;
  QLineEdit* m_upperValue;
  CColourButton* m_upperColour;
  QCheckBox* m_showLower;
  QLineEdit* m_lowerValue;
  CColourButton* m_lowerColour;
  QCheckBox* m_baseOnChannel;

 private:
  void UpdateWarnControls();
  CurveSettings m_settings;
};

// What the export dialog gives.
struct DExportCurve {
  int width = 0;
  int height = 0;
  QString path;
  QString extension;  // "bmp", "jpg" or "png"
  QString title;
};
QString CheckExportCurve(const QString& width, const QString& height, const QString& path, const QString& title,
                         DExportCurve& out);

class CDialogExportCurve : public CDialogBase {
  Q_OBJECT

 public:
  explicit CDialogExportCurve(QWidget* parent = nullptr);
  const DExportCurve& GetResult() const { return m_result; }
  // "浏览": a save dialog; its answer (empty when cancelled) replaces the path, with the chosen
  // type's extension when the name typed has none.
  void Browse();
  void OnOk();

  QLineEdit* m_width;
  QLineEdit* m_height;
  QLineEdit* m_path;
  QLineEdit* m_title;

 private:
  DExportCurve m_result;
};

// The save dialog of a picture or file name with a "*.a|*.a|..." filter; a new name is accepted.
// Empty when the user cancels. `selectedFilter`, when given, receives the filter the user chose.
QString BrowseFile(QWidget* parent, const QString& filter, QString* selectedFilter = nullptr);
// `path` with the extension of the chosen filter ("*.png (*.png)" or "*.png") added when its name
// has none, as the history export does; any other path as it is.
QString WithFilterSuffix(const QString& path, const QString& selectedFilter);

// How the curve dialogs run: modally by default; tests install a runner that fills the controls
// and presses a button. Null restores the default.
using CurveDialogRunner = std::function<int(QDialog&)>;
void SetCurveDialogRunner(CurveDialogRunner runner);
int RunCurveDialog(QDialog& dialog);
