#pragma once
// The upload settings dialog "上传数据": whether readings go to the remote MySQL database, its
// address and port, and the interval in seconds. The account keys are not edited here. While
// acquisition runs every field is disabled. The checks are plain functions.

#include "ui/dialog_base.h"

#include <QString>

class QCheckBox;
class QLineEdit;

// The values the dialog writes, or the error text that keeps it open.
struct DUploadInput {
  bool enabled = false;
  QString host;
  int port = 0;
  int interval = 0;
};
// Empty when the input may be written; otherwise "端口号输入有误!" or "上传间隔输入有误!". Only a
// ticked box checks the fields; an interval below 3 becomes 3.
QString CheckUploadInput(bool enabled, const QString& host, const QString& port, const QString& interval,
                         DUploadInput& out);
// Writes the input to profile section "UpLoadSet"; unticked, only "IsEnableUpLoad".
void WriteUploadInput(const DUploadInput& input);

class CDialogUpLoad : public CDialogBase {
  Q_OBJECT

 public:
  static constexpr int IDD = 353;

  // `acquiring`: acquisition runs, so nothing may be changed.
  explicit CDialogUpLoad(bool acquiring, QWidget* parent = nullptr);

  QCheckBox* enableBox() const { return m_enable; }
  QLineEdit* hostEdit() const { return m_host; }
  QLineEdit* portEdit() const { return m_port; }
  QLineEdit* intervalEdit() const { return m_interval; }
  void OnOK();

 private:
  void UpdateFields();

  bool m_acquiring;
  QCheckBox* m_enable = nullptr;
  QLineEdit* m_host = nullptr;
  QLineEdit* m_port = nullptr;
  QLineEdit* m_interval = nullptr;
};
