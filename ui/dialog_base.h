#pragma once
// The common base of the program's dialogs: it paints the dialog, its buttons and its static texts
// in the two program-wide dialog colours that the current theme sets. The colours are read anew at
// every repaint, so a theme change reaches open dialogs the next time they are drawn.

#include "core/model/gdi_objects.h"

#include <QDialog>

#include <functional>

class QDialogButtonBox;

class CDialogBase : public QDialog {
  Q_OBJECT

 public:
  static constexpr COLORREF kDefaultBackColor = MakeRgb(240, 240, 240);
  static constexpr COLORREF kDefaultTextColor = MakeRgb(0, 0, 0);

  // The program-wide dialog colours (0x00BBGGRR), set by the main frame's theme.
  static COLORREF GetBackColor();
  static COLORREF GetTextColor();
  static void SetColors(COLORREF back, COLORREF text);

  explicit CDialogBase(QWidget* parent = nullptr);

  // Applies the current colours to the dialog, its buttons (background) and its labels (text).
  void ApplyColors();

 protected:
  // The dialog's "确定" and "取消" buttons: OK runs `onOk` (which accepts once its checks pass),
  // Cancel rejects. The caller places the box.
  QDialogButtonBox* MakeOkCancelButtons(std::function<void()> onOk);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// 0x00BBGGRR to QColor.
QColor ToQColor(COLORREF color);
