/*
 * Passes messages to whichever prompt is installed, through one atomic pointer. Message hands back
 * the answer of Show, while Notify, Revise and Status use the hooks that return nothing.
 * RecordingPrompt installs itself when constructed and keeps what it receives in lists under one
 * mutex.
 */
#include "platform/prompt.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<Prompt*> g_prompt{nullptr};
}

void Prompt::Install(Prompt* prompt) { g_prompt.store(prompt); }

Prompt::Answer Prompt::Message(const QString& text, Icon icon, Buttons buttons, const QString& caption) {
  // The pointer is loaded once, so the test and the call see the same prompt even if Install runs
  // in between. Install does not wait for calls under way, so a prompt must outlive them.
  if (Prompt* p = g_prompt.load()) return p->Show(text, icon, buttons, caption);
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  // Both kYesNo and kYesNoCancel give kAnswerNo here; only kOkCancel gives kAnswerCancel.
  return buttons == kOk ? kAnswerOk : (buttons == kOkCancel ? kAnswerCancel : kAnswerNo);
}

void Prompt::Notify(const QString& text, Icon icon, const QString& caption) {
  if (Prompt* p = g_prompt.load()) {
    p->ShowLater(text, icon, caption);
    return;
  }
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void Prompt::Revise(const QString& previous, const QString& text, Icon icon, const QString& caption) {
  if (Prompt* p = g_prompt.load()) p->ReviseLater(previous, text, icon, caption);
}

void Prompt::Status(const QString& text) {
  if (Prompt* p = g_prompt.load()) p->ShowStatus(text);
}

// Notices arrive here too, since ShowLater is not overridden, and each uses up a queued answer.
// Texts and captions are added in pairs, so equal indexes belong together.
Prompt::Answer RecordingPrompt::Show(const QString& text, Icon, Buttons buttons, const QString& caption) {
  std::lock_guard lock(m_mutex);
  m_texts.push_back(text);
  m_captions.push_back(caption);
  if (!m_answers.empty()) {
    const Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
  }
  return buttons == kOk ? kAnswerOk : (buttons == kOkCancel ? kAnswerCancel : kAnswerNo);
}

void RecordingPrompt::QueueAnswer(Answer answer) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(answer);
}

std::vector<QString> RecordingPrompt::Texts() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy made under the lock, so other threads may go on recording while the caller
  // reads it.
  return m_texts;
}

std::vector<QString> RecordingPrompt::Captions() const {
  std::lock_guard lock(m_mutex);
  return m_captions;
}

void RecordingPrompt::ReviseLater(const QString&, const QString& text, Icon, const QString&) {
  std::lock_guard lock(m_mutex);
  m_revisions.push_back(text);
}

std::vector<QString> RecordingPrompt::Revisions() const {
  std::lock_guard lock(m_mutex);
  return m_revisions;
}

std::vector<QString> RecordingPrompt::Statuses() const {
  std::lock_guard lock(m_mutex);
  return m_statuses;
}

void RecordingPrompt::ShowStatus(const QString& text) {
  std::lock_guard lock(m_mutex);
  m_statuses.push_back(text);
}

// Queued answers are kept; only the records are emptied.
void RecordingPrompt::Clear() {
  std::lock_guard lock(m_mutex);
  m_texts.clear();
  m_captions.clear();
  m_statuses.clear();
  m_revisions.clear();
}

}  // namespace platform
