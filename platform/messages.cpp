#include "platform/messages.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

QEvent::Type MessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

bool PostMessage(QObject* target, int message, WPARAM wParam, LPARAM lParam, std::any payload) {
  if (!target) return false;
  QCoreApplication::postEvent(target, new MessageEvent(message, wParam, lParam, std::move(payload)));
  return true;
}

bool UiCall(QObject* context, std::function<void()> call, int timeoutMs, const std::atomic<bool>* cancel) {
  if (!context) return false;
  if (QThread::currentThread() == context->thread()) {
    call();
    return true;
  }
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  QMetaObject::invokeMethod(
      context,
      [state, call = std::move(call)] {
        call();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
      },
      Qt::QueuedConnection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(state->mutex);
  while (!state->finished) {
    if (cancel && cancel->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    state->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
  }
  return true;
}

}  // namespace platform
