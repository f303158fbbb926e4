#pragma once
// Message boxes. Code that must tell the user something calls Prompt::Message; the desktop
// program installs a prompt that shows a message box on the interface thread, tests install one
// that records the texts and answers from a script. Without one, texts go to standard error and
// questions are answered with the negative choice.
//
// Notices (Prompt::Notify) are what background threads tell: the caller never waits, and the
// desktop program never opens a notice's box inside another box. At most one box of a kind (its
// caption and icon) is open; a notice of that kind that comes while it is open is added to that
// box. Prompt::Status puts a line in the main window's status bar from any thread.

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
  // the user something and carry on. `caption` is the notice's kind and the box's title (the
  // subsystem that tells: "QX310", "短信报警", "客户端服务" ...): only notices of one caption and
  // icon share a box, so every notice names its own.
  static void Notify(const QString& text, Icon icon, const QString& caption);
  // Changes the text `previous` of an open notice box of that kind into `text` in place (a count
  // that grows while one outage lasts); nothing when no open box holds `previous`: a notice closed
  // by the user stays closed.
  static void Revise(const QString& previous, const QString& text, Icon icon, const QString& caption);
  // A line for the status bar, from any thread; without a prompt it goes nowhere (what needs a
  // record is logged by its caller).
  static void Status(const QString& text);

 protected:
  // Shows the notice later; the default shows it at once with Show.
  virtual void ShowLater(const QString& text, Icon icon, const QString& caption) { Show(text, icon, kOk, caption); }
  // Revises an open notice later; the default has no open notices to revise.
  virtual void ReviseLater(const QString& /*previous*/, const QString& /*text*/, Icon /*icon*/,
                           const QString& /*caption*/) {}
  // Shows a status-bar line; the default drops it.
  virtual void ShowStatus(const QString& /*text*/) {}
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
  // The status-bar lines, in order.
  std::vector<QString> Statuses() const;
  // The revisions of notices, each as its new text, in order.
  std::vector<QString> Revisions() const;
  void Clear();

 protected:
  void ShowStatus(const QString& text) override;
  void ReviseLater(const QString& previous, const QString& text, Icon icon, const QString& caption) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<QString> m_texts;
  std::vector<QString> m_captions;
  std::vector<QString> m_statuses;
  std::vector<QString> m_revisions;
  std::deque<Answer> m_answers;
};

}  // namespace platform
