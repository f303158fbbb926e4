#pragma once
// The dialogs that the layout pages' commands open: new device, batch add, new channel, the
// background picture's file and size, the area properties, and the export of a channel's history
// before the channel is deleted (done only when the file was written completely).

#include "shell/layout/layout_hooks.h"

class CLayoutDialogs : public ILayoutDialogs {
 public:
  // The filter of the picture file dialog.
  static inline constexpr const char* kPictureFilter = "*.*;;*.bmp;;*.jpg;;*.png";

  LayoutDialogResult NewDevice(QWidget* parent, const QString& areaName, DNewDeviceInput& input) override;
  LayoutDialogResult BatchAdd(QWidget* parent, const QString& areaName, DBatchAddInput& input) override;
  LayoutDialogResult NewChannel(QWidget* parent, const std::vector<CDevice*>& devices,
                                DNewChannelInput& input) override;
  LayoutExportResult ExportChannelHistory(QWidget* parent, const QString& areaName, const QString& deviceName,
                                          const QString& channelName) override;
  LayoutDialogResult ChoosePicture(QWidget* parent, QString& path) override;
  LayoutDialogResult PictureSize(QWidget* parent, int& width, int& height) override;
  LayoutDialogResult AreaProperties(QWidget* parent, QString& areaName, int& width, int& height) override;
};
