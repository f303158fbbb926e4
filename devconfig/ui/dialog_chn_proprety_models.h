#pragma once
// The channel sheets of the models: each only sets its caption on the common sheet; the QX310
// sheet adds the outer limits and the device's limit registers (dialog_chn_proprety_qx310.h).

#include "devconfig/ui/dialog_chn_proprety.h"

#define ORV_CHANNEL_SHEET_CLASS(cls, caption)                          \
  class cls : public CDialogChnProprety {                              \
   public:                                                             \
    using CDialogChnProprety::CDialogChnProprety;                      \
    void OnInitDialog() override {                                     \
      CDialogChnProprety::OnInitDialog();                              \
      setWindowTitle(QStringLiteral(caption));                         \
    }                                                                  \
  };
ORV_CHANNEL_SHEET_CLASS(CDialogChnPropretyQX520TH, "QX520TH通道属性")
ORV_CHANNEL_SHEET_CLASS(CDialogChnPropretyQX530TH, "QX530TH通道属性")
ORV_CHANNEL_SHEET_CLASS(CDialogChnPropretyQX530THC, "QX530THC通道属性")
ORV_CHANNEL_SHEET_CLASS(CDialogChnPropretyQX530_G, "QX530_G通道属性")
ORV_CHANNEL_SHEET_CLASS(CDialogChnPropretyQX530_TH, "QX530_TH通道属性")
#undef ORV_CHANNEL_SHEET_CLASS

#include "devconfig/ui/dialog_chn_proprety_qx310.h"
