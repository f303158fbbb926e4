#pragma once
// The backup settings dialog (329 "备份设置"): daily backup on or off, its folder and its daily
// window, kept in profile section "ConnectSet". Only administrators save; while an area acquires
// the settings are shown but cannot be changed (the storage thread has read them already).

#include "ui/dialog_base.h"

#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace platform {
class Profile;
}

// The first failing check of the OK button, or empty; `caption` receives the box's caption.
// Times are seconds of the day.
QString CheckBackupSet(int userType, bool enabled, const QString& path, int start, int end, QString* caption);

class CDialogBackupSet : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_ENABLE = 1101, IDC_START = 1091, IDC_END = 1092, IDC_PATH = 1090, IDC_BROWSE = 1192 };
  static constexpr int kTemplate = 329;

  // `acquiring`: some area runs, so nothing may be changed. `defaultFolder`: shown when no folder
  // is stored.
  CDialogBackupSet(platform::Profile& profile, const QString& defaultFolder, bool acquiring,
                   QWidget* parent = nullptr);
  QWidget* Control(int id) const;

  void OnEnableClicked();
  void OnBrowse();
  void OnOK();

  // The logged-in user's type; the user manager's by default.
  std::function<int()> m_userType;

 private:
  void UpdateEnabled();

  platform::Profile& m_profile;
  bool m_acquiring;
  QCheckBox* m_enable;
  QTimeEdit* m_start;
  QTimeEdit* m_end;
  QLineEdit* m_path;
  QPushButton* m_browse;
};
