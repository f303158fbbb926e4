#include "shell/app/layout_dialogs.h"

#include "shell/app/canvas_dialogs.h"

#include <QFileDialog>

LayoutDialogResult CLayoutDialogs::NewDevice(QWidget*, const QString&, DNewDeviceInput&) {
  return LayoutDialogResult::kUnavailable;
}

LayoutDialogResult CLayoutDialogs::BatchAdd(QWidget*, const QString&, DBatchAddInput&) {
  return LayoutDialogResult::kUnavailable;
}

LayoutDialogResult CLayoutDialogs::NewChannel(QWidget*, const std::vector<CDevice*>&, DNewChannelInput&) {
  return LayoutDialogResult::kUnavailable;
}

LayoutExportResult CLayoutDialogs::ExportChannelHistory(QWidget*, const QString&, const QString&, const QString&) {
  return LayoutExportResult::kUnavailable;
}

LayoutDialogResult CLayoutDialogs::ChoosePicture(QWidget* parent, QString& path) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QString::fromLatin1(kPictureFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return LayoutDialogResult::kCancel;
  path = dialog.selectedFiles().constFirst();
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::PictureSize(QWidget* parent, int& width, int& height) {
  CDialogPictureSet dialog(width, height, parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  width = dialog.GetWidth();
  height = dialog.GetHeight();
  return LayoutDialogResult::kOk;
}

LayoutDialogResult CLayoutDialogs::AreaProperties(QWidget* parent, QString& areaName, int& width, int& height) {
  CDialogViewProprety dialog(areaName, width, height, parent);
  if (dialog.exec() != QDialog::Accepted) return LayoutDialogResult::kCancel;
  areaName = dialog.GetAreaName();
  width = dialog.GetPageWidth();
  height = dialog.GetPageHeight();
  return LayoutDialogResult::kOk;
}
