/*
 * Builds the property dialog that fits a device's type code, copies the device's settings into the
 * dialog's record, runs it modally and copies the record back only after OK. On the way back the
 * device takes the settings first, then the host hears of the change, and last the area manager
 * stores the save settings. A cancelled dialog reaches none of these steps.
 */
#include "devconfig/ui/device_properties.h"

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/storage/reservoir_area_mgr.h"
#include "devconfig/ui/config_services.h"
#include "devconfig/ui/dialog_dev_prop_qx2450.h"
#include "devconfig/ui/dialog_dev_prop_qx310.h"
#include "devconfig/ui/dialog_dev_prop_qx520th.h"
#include "devconfig/ui/dialog_dev_prop_qx530_g.h"
#include "devconfig/ui/dialog_dev_prop_qx530_th.h"
#include "platform/prompt.h"

#include <QApplication>

namespace {
CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
}  // namespace

void PropertiesToDialog(CDevice& device, CDialogDeviceProprety& dialog) {
  const DDeviceSettings s = device.GetSettings();
  DDevicePropertyRecord& r = dialog.m_record;
  r.device = &device;
  r.areaId = device.GetAreaId();
  r.name = s.name;
  r.serialNum = device.GetSerialNum();
  r.deviceKey = device.GetDeviceId();
  r.typeCode = device.GetTypeCode();
  r.sampleInterval = s.sampleInterval;
  // The two flags are derived separately, so a mode that is neither network nor serial leaves both
  // at 0.
  r.netMode = s.communicateMode == CDevice::kCommNetwork ? 1 : 0;
  r.serialMode = s.communicateMode == CDevice::kCommSerial ? 1 : 0;
  r.netAddress = s.netAddress;
  r.netPort = s.netPort;
  r.serialPort = s.serialPort;
  r.baudRate = s.serialBaud;
  r.unifySave = s.unifySave;
  r.saveInterval = s.saveInterval;
}

void PropertiesFromDialog(CDevice& device, const CDialogDeviceProprety& dialog) {
  // Read before SetSettings replaces the name: the host needs the old one beside the device that
  // already carries the new one.
  const QString oldName = device.GetName();
  const DDevicePropertyRecord& r = dialog.m_record;
  // Starts from the current settings, so members the record does not carry keep their values.
  DDeviceSettings s = device.GetSettings();
  s.name = r.name;
  s.sampleInterval = r.sampleInterval;
  // Only netMode decides: 1 gives network, any other value serial, whatever serialMode holds.
  s.communicateMode = r.netMode == 1 ? CDevice::kCommNetwork : CDevice::kCommSerial;
  s.netAddress = r.netAddress;
  s.netPort = r.netPort;
  s.serialPort = r.serialPort;
  s.serialBaud = r.baudRate;
  s.unifySave = r.unifySave;
  s.saveInterval = r.saveInterval;
  device.SetSettings(s);
  DeviceConfigHost().DeviceChanged(Areas()->GetAreaName(device.GetAreaId()), oldName, &device);
  Areas()->UpdateDeviceSaveSettings(&device);
}

std::unique_ptr<CDialogDeviceProprety> CreateDevicePropertyDialog(int typeCode, QWidget* parent) {
  const QString model = korb::singleton<CDeviceFoctory>::Instance()->GetTypeName(typeCode);
  switch (typeCode) {
    case DEVICE_TYPE_QX520TH:
      return std::make_unique<CDialogDevPropQX520TH>(model, parent);
    case DEVICE_TYPE_QX530TH:
      return std::make_unique<CDialogDevPropQX530TH>(model, parent);
    case DEVICE_TYPE_QX530THC:
      return std::make_unique<CDialogDevPropQX530THC>(model, parent);
    case DEVICE_TYPE_QX530_G:
      return std::make_unique<CDialogDevPropQX530_G>(model, parent);
    // Both codes share this dialog class; the model name looked up above still follows the code
    // itself.
    case DEVICE_TYPE_QX530_TH:
    case DEVICE_TYPE_QX530_TH_N:
      return std::make_unique<CDialogDevPropQX530_TH>(model, parent);
    case DEVICE_TYPE_QX310:
      return std::make_unique<CDialogDevPropQX310>(model, parent);
    case DEVICE_TYPE_QX2450:
    case DEVICE_TYPE_QX2450W:
      return std::make_unique<CDialogDevPropQX2450>(model, parent);
    default:
      return nullptr;
  }
}

void RunDeviceProperties(CDevice& device, QWidget* parent) {
  std::unique_ptr<CDialogDeviceProprety> dialog = CreateDevicePropertyDialog(device.GetTypeCode(), parent);
  if (!dialog) {
    platform::Prompt::Message(QStringLiteral("该功能暂未提供!"));
    return;
  }
  PropertiesToDialog(device, *dialog);
  // exec() runs its own event loop and the device is used again after it, so the device must stay
  // alive until the dialog closes.
  if (dialog->exec() == QDialog::Accepted) PropertiesFromDialog(device, *dialog);
}

void InstallDevicePropertyDialogs() {
  // The active window is looked up each time the hook runs, not when it is installed, so the
  // dialog gets the window in use at that moment as its parent.
  CDevice::SetPropertiesDialogHook([](CDevice& device) { RunDeviceProperties(device, QApplication::activeWindow()); });
}
