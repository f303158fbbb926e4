#include "shell/app/message_box_prompt.h"

#include "platform/messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>

#include <memory>

using platform::Prompt;

CMessageBoxPrompt::CMessageBoxPrompt() = default;
CMessageBoxPrompt::~CMessageBoxPrompt() {
  m_shutdown = true;
  *m_alive = false;
}

Prompt::Answer CMessageBoxPrompt::NegativeAnswer(Buttons buttons) {
  switch (buttons) {
    case kOk:
      return kAnswerOk;
    case kOkCancel:
    case kYesNoCancel:
      return kAnswerCancel;
    case kYesNo:
      return kAnswerNo;
  }
  return kAnswerCancel;
}

Prompt::Answer CMessageBoxPrompt::Show(const QString& text, Icon icon, Buttons buttons, const QString& caption) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || m_quit) return NegativeAnswer(buttons);
  if (QThread::currentThread() == app->thread()) return ShowHere(text, icon, buttons, caption);
  if (m_shutdown) return NegativeAnswer(buttons);
  // A worker: the box is shown by the interface thread; the answer outlives a worker that gave up.
  auto answer = std::make_shared<std::atomic<int>>(NegativeAnswer(buttons));
  constexpr int kDay = 24 * 3600 * 1000;
  platform::UiCall(
      app, [this, answer, text, icon, buttons, caption] { answer->store(ShowHere(text, icon, buttons, caption)); }, kDay,
      &m_shutdown);
  return static_cast<Answer>(answer->load());
}

void CMessageBoxPrompt::ShowLater(const QString& text, Icon icon, const QString& caption) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || m_quit) return;
  platform::PostCall(
      app,
      [this, alive = m_alive, text, icon, caption] {
        if (*alive && !m_quit) ShowHere(text, icon, kOk, caption);
      });
}

int CMessageBoxPrompt::TitleWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);  // title bars draw their text bold at most
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarReserve;
}

void CMessageBoxPrompt::KeepTitleWhole(QMessageBox& box) {
  // A message box is as wide as its text and buttons; the window manager then elides a longer
  // title ("导…据"). An empty row as wide as the title keeps it whole.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(TitleWidth(box.windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

Prompt::Answer CMessageBoxPrompt::ShowHere(const QString& text, Icon icon, Buttons buttons, const QString& caption) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(caption.isEmpty() ? QStringLiteral("Orvalis") : caption);
  box.setText(text);
  switch (icon) {
    case kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  QMessageBox::StandardButtons standard;
  switch (buttons) {
    case kOk:
      standard = QMessageBox::Ok;
      break;
    case kOkCancel:
      standard = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case kYesNoCancel:
      standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case kYesNo:
      standard = QMessageBox::Yes | QMessageBox::No;
      break;
  }
  box.setStandardButtons(standard);
  if (QAbstractButton* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("确定"));
  if (QAbstractButton* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("取消"));
  if (QAbstractButton* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("是(&Y)"));
  if (QAbstractButton* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("否(&N)"));
  KeepTitleWhole(box);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return kAnswerOk;
    case QMessageBox::Yes:
      return kAnswerYes;
    case QMessageBox::No:
      return kAnswerNo;
    case QMessageBox::Cancel:
      return kAnswerCancel;
    default:
      return NegativeAnswer(buttons);
  }
}
