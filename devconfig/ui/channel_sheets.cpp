/*
 * Shows the property sheet that belongs to a channel's device type and keeps it for reuse. A sheet
 * is built on first use, initialized once and then loaded with each channel shown. The QX2450
 * types go to a sheet held apart, the others to a map keyed by type code.
 * InstallChannelPropertySheets connects this to CChannel through two hooks, one to show a sheet
 * and one to make the sheets drop a destroyed channel.
 */
#include "devconfig/ui/channel_sheets.h"

#include "core/model/channel.h"
#include "core/model/type_codes.h"
#include "devconfig/ui/dialog_chn_proprety_models.h"
#include "devconfig/ui/dialog_chn_proprety_qx2450.h"
#include "platform/prompt.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace {

// One sheet per type code; the window lives as long as its parent window (or the program).
std::map<int, QPointer<CDialogChnProprety>>& Sheets() {
  // QPointer turns null when Qt destroys the window along with its parent, so the next request
  // builds a new sheet and does not use a dead pointer.
  static std::map<int, QPointer<CDialogChnProprety>> sheets;
  return sheets;
}

// The QX2450 and QX2450W share one sheet of their own.
QPointer<CDialogChnPropretyQX2450>& Qx2450Sheet() {
  static QPointer<CDialogChnPropretyQX2450> sheet;
  return sheet;
}

bool IsQx2450(int typeCode) { return typeCode == DEVICE_TYPE_QX2450 || typeCode == DEVICE_TYPE_QX2450W; }

// An open sheet may lie behind other windows; show alone would leave it there.
void ShowSheet(QDialog* sheet) {
  sheet->show();
  sheet->raise();
  sheet->activateWindow();
}

// Returns null for a type without a sheet. The two QX530_TH codes use the same class but still get
// a sheet each, since the map is keyed by code.
CDialogChnProprety* NewSheet(int typeCode, QWidget* parent) {
  switch (typeCode) {
    case DEVICE_TYPE_QX310:
      return new CDialogChnPropretyQX310(parent);
    case DEVICE_TYPE_QX530_TH:
    case DEVICE_TYPE_QX530_TH_N:
      return new CDialogChnPropretyQX530_TH(parent);
    case DEVICE_TYPE_QX530_G:
      return new CDialogChnPropretyQX530_G(parent);
    case DEVICE_TYPE_QX530TH:
      return new CDialogChnPropretyQX530TH(parent);
    case DEVICE_TYPE_QX520TH:
      return new CDialogChnPropretyQX520TH(parent);
    case DEVICE_TYPE_QX530THC:
      return new CDialogChnPropretyQX530THC(parent);
    default:
      return nullptr;
  }
}

}  // namespace

void ShowChannelProperties(CChannel& channel, QObject* parent) {
  const int typeCode = channel.GetTypeCode();
  if (IsQx2450(typeCode)) {
    QPointer<CDialogChnPropretyQX2450>& sheet = Qx2450Sheet();
    if (!sheet) {
      auto* parentWidget = qobject_cast<QWidget*>(parent);
      // The sheet belongs to the top-level window, so it outlives the inner widget that asked for
      // it. A parent that is null or no widget gives a sheet without a parent.
      sheet = new CDialogChnPropretyQX2450(parentWidget ? parentWidget->window() : nullptr);
      sheet->OnInitDialog();
    }
    sheet->LoadChannel(&channel);
    return ShowSheet(sheet);
  }
  // operator[] adds an empty entry for a new type code.
  QPointer<CDialogChnProprety>& sheet = Sheets()[typeCode];
  if (!sheet) {
    auto* parentWidget = qobject_cast<QWidget*>(parent);
    sheet = NewSheet(typeCode, parentWidget ? parentWidget->window() : nullptr);
    if (!sheet) {
      // Removes the entry just added, so unsupported types leave nothing in the map. `sheet`
      // refers into that entry and must not be used after this.
      Sheets().erase(typeCode);
      platform::Prompt::Message(QStringLiteral("该功能暂未提供!"));
      return;
    }
    // Set before the sheet is shown, because changing window flags hides a visible widget.
    sheet->setWindowFlag(Qt::Window);
    sheet->OnInitDialog();
  }
  sheet->LoadChannel(&channel);
  ShowSheet(sheet);
}

CDialogChnPropretyQX2450* GetQx2450PropertySheet() { return Qx2450Sheet().data(); }

// Looks up with find, so asking for a type adds no entry. The result is also null once the window
// is gone.
CDialogChnProprety* GetChannelPropertySheet(int typeCode) {
  auto it = Sheets().find(typeCode);
  return it == Sheets().end() ? nullptr : it->second.data();
}

void InstallChannelPropertySheets() {
  CChannel::SetPropertySheetHook([](CChannel& channel, QObject* parent) { ShowChannelProperties(channel, parent); });
  // LoadChannel hands the sheets a bare pointer to the channel, so each sheet still alive is told
  // when a channel goes away.
  CChannel::SetDestroyedHook([](CChannel* channel) {
    for (auto& [code, sheet] : Sheets()) {
      // An entry stays in the map after its window is destroyed, hence the test.
      if (sheet) sheet->ForgetChannel(channel);
    }
    if (Qx2450Sheet()) Qx2450Sheet()->ForgetChannel(channel);
  });
}
