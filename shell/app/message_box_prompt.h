#pragma once
// The program's message boxes: every Prompt::Message becomes a modal message box titled with the
// program's name. A worker thread's message box is shown on the interface thread while the worker
// waits for the answer; once the program shuts down, waiting workers get the negative answer. Once
// the program is asked to quit (a signal), no box is shown any more: every question gets the
// negative answer at once, as a box closed without a choice does.
//
// Notices (Prompt::Notify) open no event loop of their own: each is a modal box that is shown and
// left, so it never opens inside another box. One box of a kind (caption and icon) is open at a
// time; a notice of that kind that comes while it is open is added to it (its text, if new, goes
// below the ones it shows; the box keeps the newest kNoticeTextsShown and counts the older ones).
// A notice that comes after the box was closed opens a new one. A revision changes one text of an
// open box in place and opens none. Status lines go to the status bar
// of the main window.

#include "platform/prompt.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QMessageBox;

class CMessageBoxPrompt : public platform::Prompt {
 public:
  CMessageBoxPrompt();
  ~CMessageBoxPrompt() override;

  Answer Show(const QString& text, Icon icon, Buttons buttons, const QString& caption) override;
  // Releases workers waiting for an answer; later questions from workers get the negative answer.
  void Shutdown() { m_shutdown = true; }
  // Nobody is there to answer: later questions of every thread get the negative answer without a
  // box. Boxes open now end with their event loops (QCoreApplication::exit) as if cancelled.
  void Quit() {
    m_quit = true;
    m_shutdown = true;
  }
  bool IsQuitting() const { return m_quit; }

  static Answer NegativeAnswer(Buttons buttons);

  // Room a title bar takes besides its text: the window icon, the margins and the three window
  // buttons, in pixels.
  static constexpr int kTitleBarReserve = 160;
  // The least width of a box whose title is `title`: its text in the application font, bold, and
  // the reserve.
  static int TitleWidth(const QString& title);
  // Makes `box` at least TitleWidth wide (a box is otherwise as narrow as its text and buttons).
  static void KeepTitleWhole(QMessageBox& box);

  // The texts a notice box shows at most; older ones of its kind are counted in a line above them.
  static constexpr int kNoticeTextsShown = 5;
  // The different texts a notice box remembers, so that a text it took once is not counted again.
  static constexpr int kNoticeTextsKept = 1000;
  // The text of a notice box: `earlier` older notices counted, then `texts` in order.
  static QString NoticeText(const QStringList& texts, int earlier);
  // The notice boxes open now (interface thread).
  std::vector<QMessageBox*> OpenNotices() const;

 protected:
  // Posted to the interface thread; the caller goes on at once.
  void ShowLater(const QString& text, Icon icon, const QString& caption) override;
  // Posted to the interface thread.
  void ShowStatus(const QString& text) override;
  // Posted to the interface thread.
  void ReviseLater(const QString& previous, const QString& text, Icon icon, const QString& caption) override;

 private:
  // A notice box and what it shows; used on the interface thread only.
  struct DNotice {
    QPointer<QMessageBox> box;
    QStringList texts;  // the different texts it took, the newest last
    int dropped = 0;    // texts beyond kNoticeTextsKept
  };

  Answer ShowHere(const QString& text, Icon icon, Buttons buttons, const QString& caption);
  void ShowNotice(const QString& text, Icon icon, const QString& caption);
  void ReviseNotice(const QString& previous, const QString& text, Icon icon, const QString& caption);
  // Sets the box's text from the texts it took.
  static void ShowTexts(DNotice& notice);
  std::map<std::pair<QString, int>, DNotice> m_notices;
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_quit{false};
  // False once the object is gone: notices still queued for the interface thread are dropped.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
