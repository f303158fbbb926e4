#pragma once
// Message boxes. Code that must tell the user something calls Prompt::Message; the desktop
// program installs a prompt that shows a message box on the interface thread, tests install one
// that records the texts and answers from a script. Without one, texts go to standard error and
// questions are answered with the negative choice.

#include <QString>

#include <deque>
#include <mutex>
#include <vector>

namespace platform {

class Prompt {
 public:
  enum Icon { kInformation, kWarning, kError, kQuestion };
  enum Buttons { kOk = 0, kOkCancel = 1, kYesNoCancel = 3, kYesNo = 4 };
  enum Answer { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

  virtual ~Prompt() = default;
  // `caption` is the box's title; empty gives the program's name.
  virtual Answer Show(const QString& text, Icon icon, Buttons buttons, const QString& caption) = 0;

  // The installed prompt (not owned); null restores the default.
  static void Install(Prompt* prompt);
  static Answer Message(const QString& text, Icon icon = kWarning, Buttons buttons = kOk,
                        const QString& caption = QString());
  // A notice with an OK button that the caller does not wait for: a worker thread that must tell
  // the user something and carry on.
  static void Notify(const QString& text, Icon icon = kWarning, const QString& caption = QString());

 protected:
  // Shows the notice later; the default shows it at once with Show.
  virtual void ShowLater(const QString& text, Icon icon, const QString& caption) { Show(text, icon, kOk, caption); }
};

// Records every text; answers from a queue (kAnswerOk / kAnswerNo by default when it is empty).
class RecordingPrompt : public Prompt {
 public:
  RecordingPrompt() { Install(this); }
  ~RecordingPrompt() override { Install(nullptr); }
  Answer Show(const QString& text, Icon icon, Buttons buttons, const QString& caption) override;
  void QueueAnswer(Answer answer);
  std::vector<QString> Texts() const;
  std::vector<QString> Captions() const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<QString> m_texts;
  std::vector<QString> m_captions;
  std::deque<Answer> m_answers;
};

}  // namespace platform
