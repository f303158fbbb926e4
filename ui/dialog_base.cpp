/*
 * Holds two process-wide colours and pushes them into the palettes of a dialog and its child
 * widgets. SetColors only stores them; a dialog fetches them through ApplyColors when it is
 * polished, shown or painted, so no dialog has to register for colour changes.
 */
#include "ui/dialog_base.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>

#include <atomic>

namespace {
std::atomic<COLORREF> g_backColor{CDialogBase::kDefaultBackColor};
std::atomic<COLORREF> g_textColor{CDialogBase::kDefaultTextColor};
}  // namespace

// Red sits in the lowest byte: 0x000000FF gives QColor(255, 0, 0).
QColor ToQColor(COLORREF color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

COLORREF CDialogBase::GetBackColor() { return g_backColor.load(); }
COLORREF CDialogBase::GetTextColor() { return g_textColor.load(); }

void CDialogBase::SetColors(COLORREF back, COLORREF text) {
  g_backColor = back;
  g_textColor = text;
}

CDialogBase::CDialogBase(QWidget* parent) : QDialog(parent) { setAutoFillBackground(true); }

void CDialogBase::ApplyColors() {
  const QColor back = ToQColor(GetBackColor());
  const QColor text = ToQColor(GetTextColor());
  QPalette own = palette();
  // Setting a palette schedules another repaint, and paintEvent calls this method. Comparing first
  // lets the next pass find nothing to change, so painting settles instead of repeating.
  if (own.color(QPalette::Window) != back) {
    own.setColor(QPalette::Window, back);
    setPalette(own);
  }
  // The search is recursive, so buttons inside nested containers, such as the OK/Cancel box, are
  // coloured too.
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
    QPalette palette = button->palette();
    if (palette.color(QPalette::Button) != back) {
      palette.setColor(QPalette::Button, back);
      palette.setColor(QPalette::Window, back);
      button->setPalette(palette);
    }
  }
  for (QLabel* label : findChildren<QLabel*>()) {
    QPalette palette = label->palette();
    if (palette.color(QPalette::WindowText) != text) {
      palette.setColor(QPalette::WindowText, text);
      label->setPalette(palette);
    }
    label->setAutoFillBackground(false);  // drawn over the dialog's background
  }
}

bool CDialogBase::event(QEvent* event) {
  // Gives the children their colours before the first paint.
  if (event->type() == QEvent::Polish || event->type() == QEvent::Show) ApplyColors();
  return QDialog::event(event);
}

void CDialogBase::paintEvent(QPaintEvent* event) {
  ApplyColors();
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(GetBackColor()));
  QDialog::paintEvent(event);
}

QDialogButtonBox* CDialogBase::MakeOkCancelButtons(std::function<void()> onOk) {
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  // OK reaches only onOk, so the dialog stays open until that function closes it.
  connect(buttons, &QDialogButtonBox::accepted, this, std::move(onOk));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  return buttons;
}
