#pragma once
// The properties operation of the per-model devices: CDevice::ShowProperties of a model class runs
// the hook installed by InstallDevicePropertyDialogs, which builds the model's dialog, fills it
// (PropertiesToDialog), runs it modally and after OK applies it (PropertiesFromDialog). A model
// without a dialog here answers "该功能暂未提供!".

#include <QString>

#include <memory>

class CDevice;
class CDialogDeviceProprety;
class QWidget;

// Fills the dialog's settings record from the device.
void PropertiesToDialog(CDevice& device, CDialogDeviceProprety& dialog);
// After OK: copies the record back into the device (identity untouched), tells the device tree
// (WM_TREE_DEVICE_CHANGED, with the area name and the old name) and stores the unified-save flag
// and the save interval in the device's row.
void PropertiesFromDialog(CDevice& device, const CDialogDeviceProprety& dialog);

// The dialog of the device's model, or null for a model without one here.
std::unique_ptr<CDialogDeviceProprety> CreateDevicePropertyDialog(int typeCode, QWidget* parent = nullptr);

// The whole operation for one device: model name, dialog, fill, run, apply on OK.
void RunDeviceProperties(CDevice& device, QWidget* parent = nullptr);

// Installs RunDeviceProperties as the devices' properties hook (null parent: the active window).
void InstallDevicePropertyDialogs();
