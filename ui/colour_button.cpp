/*
 * Keeps a chosen colour and an automatic one, with a flag for which of them counts; GetColour
 * reads the flag, and the icon swatch is redrawn from it after a change. Both menu entries end in
 * ColourChanged, while SetColour and SetAutomatic change the button without a signal.
 */
#include "ui/colour_button.h"

#include "ui/dialog_base.h"

#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

CColourButton::CColourButton(const QString& text, QWidget* parent) : QToolButton(parent) {
  setText(text);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(this);
  m_automaticAction = menu->addAction(QStringLiteral("默认..."), this, [this] { ChooseAutomatic(); });
  m_customAction = menu->addAction(QStringLiteral("自定义..."), this, [this] { ChooseCustom(); });
  setMenu(menu);
  Repaint();
}

void CColourButton::SetAutomatic(const QString& text, COLORREF colour) {
  m_automaticAction->setText(text);
  // Visible at once only while the automatic entry is chosen; otherwise the swatch keeps showing
  // m_colour.
  m_automaticColour = colour;
  Repaint();
}

void CColourButton::SetCustomText(const QString& text) { m_customAction->setText(text); }

void CColourButton::SetColour(COLORREF colour) {
  m_colour = colour;
  m_automatic = false;
  Repaint();
}

COLORREF CColourButton::GetColour() const { return m_automatic ? m_automaticColour : m_colour; }

void CColourButton::ChooseAutomatic() {
  m_automatic = true;
  Repaint();
  emit ColourChanged();
}

void CColourButton::ChooseCustom() {
  const QColor chosen = QColorDialog::getColor(ToQColor(GetColour()), this);
  // A cancelled dialog returns an invalid colour: flag, colour and swatch stay, and no signal goes
  // out.
  if (!chosen.isValid()) return;
  SetColour(MakeRgb(chosen.red(), chosen.green(), chosen.blue()));
  emit ColourChanged();
}

void CColourButton::Repaint() {
  QPixmap swatch(16, 16);
  swatch.fill(ToQColor(GetColour()));
  setIcon(QIcon(swatch));
}
