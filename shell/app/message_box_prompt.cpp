#include "shell/app/message_box_prompt.h"

#include "platform/messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStatusBar>
#include <QThread>

#include <algorithm>
#include <memory>

using platform::Prompt;

namespace {

// Set on notice boxes.
constexpr const char* kNoticeProperty = "orvalisNotice";

// The program's main window; null while there is none (tests of the prompt alone).
QMainWindow* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
  }
  return nullptr;
}

// Title, text, icon and buttons of a box, with the buttons' Chinese texts.
void Configure(QMessageBox& box, const QString& text, Prompt::Icon icon, Prompt::Buttons buttons,
               const QString& caption) {
  box.setWindowTitle(caption.isEmpty() ? QStringLiteral("Orvalis") : caption);
  box.setText(text);
  switch (icon) {
    case Prompt::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case Prompt::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case Prompt::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case Prompt::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  QMessageBox::StandardButtons standard;
  switch (buttons) {
    case Prompt::kOk:
      standard = QMessageBox::Ok;
      break;
    case Prompt::kOkCancel:
      standard = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case Prompt::kYesNoCancel:
      standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case Prompt::kYesNo:
      standard = QMessageBox::Yes | QMessageBox::No;
      break;
  }
  box.setStandardButtons(standard);
  if (QAbstractButton* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("确定"));
  if (QAbstractButton* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("取消"));
  if (QAbstractButton* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("是(&Y)"));
  if (QAbstractButton* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("否(&N)"));
  CMessageBoxPrompt::KeepTitleWhole(box);
}

}  // namespace

CMessageBoxPrompt::CMessageBoxPrompt() = default;
CMessageBoxPrompt::~CMessageBoxPrompt() {
  m_shutdown = true;
  *m_alive = false;
  // Notice boxes still open go with the prompt (those of the main window have gone with it).
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    for (auto& [kind, notice] : m_notices) delete notice.box.data();
  }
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
        if (*alive && !m_quit) ShowNotice(text, icon, caption);
      });
}

void CMessageBoxPrompt::ReviseLater(const QString& previous, const QString& text, Icon icon, const QString& caption) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || m_quit) return;
  platform::PostCall(app, [this, alive = m_alive, previous, text, icon, caption] {
    if (*alive && !m_quit) ReviseNotice(previous, text, icon, caption);
  });
}

void CMessageBoxPrompt::ShowStatus(const QString& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || m_quit) return;
  platform::PostCall(app, [text] {
    if (QMainWindow* window = MainWindow()) window->statusBar()->showMessage(text);
  });
}

QString CMessageBoxPrompt::NoticeText(const QStringList& texts, int earlier) {
  QString text;
  if (earlier > 0) text = QStringLiteral("(另有 %1 条较早的同类通知)\n\n").arg(earlier);
  return text + texts.join(QStringLiteral("\n\n"));
}

std::vector<QMessageBox*> CMessageBoxPrompt::OpenNotices() const {
  std::vector<QMessageBox*> open;
  for (const auto& [kind, notice] : m_notices) {
    if (notice.box && notice.box->isVisible()) open.push_back(notice.box.data());
  }
  return open;
}

void CMessageBoxPrompt::ShowTexts(DNotice& notice) {
  const qsizetype shown = std::min<qsizetype>(notice.texts.size(), kNoticeTextsShown);
  notice.box->setText(NoticeText(notice.texts.mid(notice.texts.size() - shown),
                                 static_cast<int>(notice.texts.size() - shown) + notice.dropped));
}

void CMessageBoxPrompt::ReviseNotice(const QString& previous, const QString& text, Icon icon, const QString& caption) {
  auto it = m_notices.find({caption, static_cast<int>(icon)});
  if (it == m_notices.end() || !it->second.box || !it->second.box->isVisible()) return;
  DNotice& notice = it->second;
  const qsizetype at = notice.texts.indexOf(previous);
  if (at < 0 || previous == text) return;
  notice.texts.removeOne(text);  // the new text once, where the old one stood
  notice.texts[notice.texts.indexOf(previous)] = text;
  ShowTexts(notice);
}

void CMessageBoxPrompt::ShowNotice(const QString& text, Icon icon, const QString& caption) {
  DNotice& notice = m_notices[{caption, static_cast<int>(icon)}];
  if (notice.box && notice.box->isVisible()) {
    // The open box of this kind takes the notice: its text becomes the newest one.
    if (!notice.texts.isEmpty() && notice.texts.back() == text) return;
    notice.texts.removeOne(text);
    notice.texts.append(text);
    if (notice.texts.size() > kNoticeTextsKept) {
      notice.texts.removeFirst();
      ++notice.dropped;
    }
    ShowTexts(notice);
    return;
  }
  delete notice.box.data();  // hidden without being closed (never the case in the program)
  notice = DNotice{};
  notice.texts.append(text);
  // Shown and left: no event loop of its own, so it never holds the notices or boxes after it.
  auto* box = new QMessageBox(MainWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(true);
  box->setProperty(kNoticeProperty, true);
  Configure(*box, text, icon, kOk, caption);
  notice.box = box;
  box->show();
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
  // Never a child of a notice box: that one may be closed, and deleted, while this box waits.
  QWidget* parent = QApplication::activeWindow();
  if (parent && parent->property(kNoticeProperty).toBool()) parent = MainWindow();
  QMessageBox box(parent);
  Configure(box, text, icon, buttons, caption);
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
