#pragma once
// A colour button: shows its colour and offers, in its menu, an automatic entry (a fixed colour
// under a text such as "默认...") and a custom entry that opens the colour dialog. Colours are
// 0x00BBGGRR values.

#include "core/model/gdi_objects.h"

#include <QToolButton>

class CColourButton : public QToolButton {
  Q_OBJECT

 public:
  explicit CColourButton(const QString& text, QWidget* parent = nullptr);

  void SetAutomatic(const QString& text, COLORREF colour);
  void SetCustomText(const QString& text);
  // Shows `colour`; the button is then no longer on its automatic entry.
  void SetColour(COLORREF colour);
  // The colour shown, or the automatic colour while the automatic entry is chosen.
  COLORREF GetColour() const;
  bool IsAutomatic() const { return m_automatic; }
  void ChooseAutomatic();

 signals:
  void ColourChanged();

 private:
  void Repaint();
  void ChooseCustom();

  COLORREF m_colour = 0;
  COLORREF m_automaticColour = 0;
  bool m_automatic = true;
  QAction* m_automaticAction;
  QAction* m_customAction;
};
