#pragma once
// The program's message boxes: every Prompt::Message becomes a modal message box titled with the
// program's name. A worker thread's message box is shown on the interface thread while the worker
// waits for the answer; once the program shuts down, waiting workers get the negative answer.

#include "platform/prompt.h"

#include <QString>

#include <atomic>

class CMessageBoxPrompt : public platform::Prompt {
 public:
  CMessageBoxPrompt();
  ~CMessageBoxPrompt() override;

  Answer Show(const QString& text, Icon icon, Buttons buttons, const QString& caption) override;
  // Releases workers waiting for an answer; later questions from workers get the negative answer.
  void Shutdown() { m_shutdown = true; }

  static Answer NegativeAnswer(Buttons buttons);

 private:
  Answer ShowHere(const QString& text, Icon icon, Buttons buttons, const QString& caption);
  std::atomic<bool> m_shutdown{false};
};
