#pragma once
// The program's message boxes: every Prompt::Message becomes a modal message box titled with the
// program's name. A worker thread's message box is shown on the interface thread while the worker
// waits for the answer; once the program shuts down, waiting workers get the negative answer. Once
// the program is asked to quit (a signal), no box is shown any more: every question gets the
// negative answer at once, as a box closed without a choice does.

#include "platform/prompt.h"

#include <QString>

#include <atomic>
#include <memory>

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

 protected:
  // Posted to the interface thread; the caller goes on at once.
  void ShowLater(const QString& text, Icon icon, const QString& caption) override;

 private:
  Answer ShowHere(const QString& text, Icon icon, Buttons buttons, const QString& caption);
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_quit{false};
  // False once the object is gone: notices still queued for the interface thread are dropped.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
