#pragma once
// The channel property sheets: one modeless instance per channel class (QX530_TH_N channels have a
// second instance of the QX530_TH sheet), its window created on first show and kept, reused and
// reloaded for whichever channel of the class the user opens.
//
// Entry point for the layout page (the tile's double click, "通道属性"): CChannel::ShowProperties
// (channel, view), which runs ShowChannelProperties once InstallChannelPropertySheets has run at
// start-up; it may also be called directly. QX2450 channels answer "该功能暂未提供!" until their
// sheet exists.

class CChannel;
class CDialogChnProprety;
class CDialogChnPropretyQX2450;
class QObject;

// Loads the channel into its class's sheet (creating the window with the parent's window as its
// parent on first use) and shows it.
void ShowChannelProperties(CChannel& channel, QObject* parent);

// The sheet of a channel type code as it stands (null before its first show or when the model has
// none here).
CDialogChnProprety* GetChannelPropertySheet(int typeCode);
// The QX2450 sheet as it stands (null before its first show).
CDialogChnPropretyQX2450* GetQx2450PropertySheet();

// Installs ShowChannelProperties as the channels' property hook, and lets a sheet drop a channel
// as it is destroyed (its page closed or the channel deleted).
void InstallChannelPropertySheets();
