#pragma once
// The channel sheets of the models: each only sets its caption on the common sheet. The QX310
// sheet is for now the common sheet under its own caption and template.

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

class CDialogChnPropretyQX310 : public CDialogChnProprety {
 public:
  static constexpr int kTemplate = 339;
  using CDialogChnProprety::CDialogChnProprety;
  void OnInitDialog() override {
    CDialogChnProprety::OnInitDialog();
    setWindowTitle(QStringLiteral("QX310通道属性"));
  }
};
