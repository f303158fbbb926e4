#pragma once
// The base of the device property dialogs: it shows and checks the settings every model has
// (name, serial number, device key, model, unified save and save interval) and leaves the model's
// own fields to two hooks. The device fills the settings record before the dialog runs
// (PropertiesToDialog) and takes it back after OK (PropertiesFromDialog). Anyone may open and
// read the dialog; OK requires a logged-in administrator, since it changes the configuration.
//
// Controls carry their dialog ids as object names ("1063"), so Control(id) finds them.

#include "ui/dialog_base.h"

#include <QString>

#include <functional>

class CDevice;
class QCheckBox;
class QGridLayout;
class QLineEdit;

// The settings record of the dialog.
struct DDevicePropertyRecord {
  CDevice* device = nullptr;  // the device being edited (not owned)
  int areaId = -1;
  QString name;
  QString serialNum;
  QString deviceKey;   // "%02d%s"
  int typeCode = -1;
  int sampleInterval = -1;  // seconds; edited by the QX2450 only
  int netMode = -1;         // 1: the device talks over the network
  int serialMode = -1;      // 1: the device talks over a serial port
  QString netAddress;
  int netPort = -1;
  int serialPort = -1;
  int baudRate = -1;
  int unifySave = 0;
  int saveInterval = 60;  // seconds
  QString modelName;
  int areaAcquiring = 0;  // set on opening
};

class CDialogDeviceProprety : public CDialogBase {
  Q_OBJECT

 public:
  // Control ids of the base.
  enum : int {
    IDC_NAME = 1063,
    IDC_SERIAL_NUM = 1221,
    IDC_DEVICE_KEY = 1062,
    IDC_MODEL = 1121,
    IDC_UNIFY_SAVE = 1167,
    IDC_SAVE_INTERVAL = 1223,
  };

  CDialogDeviceProprety(int templateId, const QString& modelName, QWidget* parent = nullptr);

  DDevicePropertyRecord m_record;

  int GetTemplateId() const { return m_templateId; }
  QWidget* Control(int id) const;

  // Opening: caption, the area's acquiring state, the fields and their enabling. Runs once, on
  // the first show, unless called before.
  virtual void OnInitDialog();
  // The checks in order; on success the values go into the record and the dialog closes with OK.
  virtual void OnOK();

 protected:
  // Non-zero when the model's own fields are valid (the model shows its message); base: 0.
  virtual int ValidateModelFields();
  // Copies the model's own fields into the record; base: nothing.
  virtual void SaveModelFields();

  // The grid below the common fields where a model places its own (label column 0, field 1).
  QGridLayout* ModelGrid() const { return m_modelGrid; }
  void showEvent(QShowEvent* event) override;

  QLineEdit* m_name;
  QLineEdit* m_serialNum;
  QLineEdit* m_deviceKey;
  QLineEdit* m_model;
  QCheckBox* m_unifySave;
  QLineEdit* m_saveInterval;

 private:
  int m_templateId;
  QGridLayout* m_modelGrid;
  bool m_initialised = false;
};

// The checks of OK that need no window; each returns the message of the first failure or an empty
// text. `nameTaken` is asked only when the trimmed name differs from `openedName`.
QString CheckDeviceName(const QString& nameText, const QString& openedName, const std::function<bool(const QString&)>& nameTaken);
QString CheckSaveIntervalText(const QString& text);
// Whether the logged-in user may change the configuration (an administrator).
bool IsAdministratorLoggedIn();

inline constexpr const char* kNoRightText = "您没有该权限,请以管理员身份登录!";
