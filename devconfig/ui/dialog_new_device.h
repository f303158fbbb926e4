#pragma once
// The new-device dialog (342 "新建设备"): model, identifier and name of one device for the
// layout page's "新建设备" command, checked against the area's devices. It only collects the
// input; the caller creates and stores the device.

#include "ui/dialog_base.h"

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;

// What the new-device dialog takes, and its checks without a window.
struct DNewDeviceFields {
  int typeCode = 0;    // the factory's code of the chosen model text; 0 when none
  QString name;        // as typed
  QString identifier;  // as typed
};
struct DNewDevice {
  int typeCode = -1;
  QString name;        // trimmed
  QString identifier;  // upper-cased for QX530_G
  QString deviceKey;   // "%02d%s"
};
// The message of the first failing check, or empty with `out` filled.
QString CheckNewDevice(const DNewDeviceFields& input, const std::function<bool(const QString& key)>& keyTaken,
                       const std::function<bool(const QString& name)>& nameTaken, DNewDevice& out);

class CDialogNewDevice : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_MODEL = 1060, IDC_IDENTIFIER = 1001, IDC_NAME = 1000 };
  static constexpr int kTemplate = 342;
  static QStringList ModelNames();

  explicit CDialogNewDevice(const QString& areaName, QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  void OnOK();

  int m_typeCode = -1;
  QString m_name;
  QString m_identifier;
  QString m_areaName;

 private:
  QComboBox* m_model;
  QLineEdit* m_editIdentifier;
  QLineEdit* m_editName;
};
