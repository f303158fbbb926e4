#pragma once
// The dialogs that the layout pages' commands open: new device, batch add, new channel, the
// background picture's file and size and the area properties. The history export before a
// channel is deleted is not there yet: it answers kUnavailable, and the page says so.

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
