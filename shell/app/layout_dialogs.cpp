/*
 * Runs the modal dialogs behind the layout pages' commands and translates their outcome into the
 * result codes and input records the pages work with. Methods with output arguments write them
 * after the dialog was accepted or a file was chosen, so a cancel leaves the caller's values as
 * they were. The history export has no outputs and reports how the export ended instead.
 */
#include "shell/app/layout_dialogs.h"

#include "devconfig/ui/dialog_bacth_new_eqm.h"
#include "devconfig/ui/dialog_new_channel.h"
#include "devconfig/ui/dialog_new_device.h"
#include "history/ui/dialog_export_history.h"
#include "shell/app/canvas_dialogs.h"
#include "ui/file_dialog.h"

LayoutDialogResult CLayoutDialogs::NewDevice(QWidget* parent, const QString& areaName, DNewDeviceInput& input) {
  CDialogNewDevice dialog(areaName, parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  input.typeCode = dialog.m_typeCode;
  input.serialNum = dialog.m_identifier;
  input.name = dialog.m_name;
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::BatchAdd(QWidget* parent, const QString& /*areaName*/, DBatchAddInput& input) {
  CDialogBacthNewEqm dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  input.typeName = dialog.m_modelName;
  input.first = dialog.m_first;
  input.last = dialog.m_last;
  input.prefix = dialog.m_prefix;
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::NewChannel(QWidget* parent, const std::vector<CDevice*>& devices,
                                              DNewChannelInput& input) {
  CDialogNewChannel dialog(parent);
  // The devices must be handed over before exec, since the dialog runs to its end inside that
  // call.
  dialog.m_devices = devices;
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  input.deviceName = dialog.m_deviceName;
  input.channelNo = dialog.m_channelNo;
  input.name = dialog.m_channelName;
  return LayoutDialogResult::kOk;
}

LayoutExportResult CLayoutDialogs::ExportChannelHistory(QWidget* parent, const QString& areaName,
                                                        const QString& deviceName, const QString& channelName) {
  CDialogExportHistory dialog(areaName, deviceName, channelName, parent);
  dialog.exec();
  // The return value of exec is not used, because closing the dialog does not tell whether the
  // file was written. An end that is neither done nor failed counts as cancelled.
  switch (dialog.Result()) {
    case CDialogExportHistory::End::kDone:
      return LayoutExportResult::kDone;
    case CDialogExportHistory::End::kFailed:
      return LayoutExportResult::kFailed;
    default:
      return LayoutExportResult::kCancelled;
  }
}

LayoutDialogResult CLayoutDialogs::ChoosePicture(QWidget* parent, QString& path) {
  const QString chosen = ui::FileDialog::Open(parent, QString(), QString(), QString::fromLatin1(kPictureFilter), nullptr,
                                              ui::FileDialog::kBackgroundFolder);
  // An empty path means that no file was chosen, and path is left alone.
  if (chosen.isEmpty()) return LayoutDialogResult::kCancel;
  path = chosen;
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::PictureSize(QWidget* parent, int& width, int& height) {
  // width and height work both ways: they go into the dialog as its starting values and take the
  // new size after OK.
  CDialogPictureSet dialog(width, height, parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  width = dialog.GetWidth();
  height = dialog.GetHeight();
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::AreaProperties(QWidget* parent, QString& areaName, int& width, int& height) {
  // The name and the size are starting values here too, and all three are replaced together after
  // OK.
  CDialogViewProprety dialog(areaName, width, height, parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  areaName = dialog.GetAreaName();
  width = dialog.GetPageWidth();
  height = dialog.GetPageHeight();
  return LayoutDialogResult::kOk;
}
