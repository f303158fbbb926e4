#include "platform/messages.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

#ifdef ORV_THREAD_SANITIZER
namespace {
// Qt calls this before it delivers any event, on the receiver's thread: the receiver's first look
// at a posted event (its type) comes after the hand-over. An event nobody marked is not affected.
// The thread's event list is taken as Qt takes its lock: what a poster built before its turn
// (PostTurn) comes before every delivery after it.
bool AcquireDeliveredEvent(void** data) {
  HandOverAcquire(QThread::currentThread());
  HandOverAcquire(data[1]);  // receiver, event, result
  return false;              // deliver as usual
}
}  // namespace

void WatchDeliveries() {
  static const bool registered = QInternal::registerCallback(QInternal::EventNotifyCallback, AcquireDeliveredEvent);
  (void)registered;
}

namespace {
// Registered while the program loads: Qt's table of hooks is read on every delivery and guarded by
// nothing, so it must not grow once threads deliver and post.
[[maybe_unused]] const bool g_deliveriesWatched = (WatchDeliveries(), true);
}  // namespace
#endif

QEvent::Type MessageEvent::EventType() {
  static const QEvent::Type type = [] {
#ifdef ORV_THREAD_SANITIZER
    WatchDeliveries();
#endif
    return static_cast<QEvent::Type>(QEvent::registerEventType());
  }();
  return type;
}

// Qt deletes the event on the receiver's thread, also one that was never delivered.
MessageEvent::~MessageEvent() { HandOverAcquire(this); }

bool PostMessage(QObject* target, int message, WPARAM wParam, LPARAM lParam, std::any payload) {
  if (!target) return false;
  auto* event = new MessageEvent(message, wParam, lParam, std::move(payload));
  PostTurn turn(target);
  QCoreApplication::postEvent(target, event);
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
  // What Qt queues for the context's thread. It is built (moved into Qt's slot object) on this
  // thread and called and destroyed on that one; it tells ThreadSanitizer of the hand-over at its
  // own address, the one Qt calls it at (platform/sync_annotations.h).
  struct Task {
    std::shared_ptr<State> state;
    std::function<void()> call;
    Task(std::shared_ptr<State> s, std::function<void()> c) : state(std::move(s)), call(std::move(c)) {
      HandOverRelease(this);
    }
    Task(Task&& other) noexcept : state(std::move(other.state)), call(std::move(other.call)) { HandOverRelease(this); }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task& operator=(Task&&) = delete;
    ~Task() { HandOverAcquire(this); }
    void operator()() {
      HandOverAcquire(this);
      call();
      std::lock_guard lock(state->mutex);
      state->finished = true;
      state->done.notify_all();
    }
  };
  {
    PostTurn turn(context);
    QMetaObject::invokeMethod(context, Task(state, std::move(call)), Qt::QueuedConnection);
  }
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

// ---------------------------------------------------------------------------------------------
// ThreadQueue

bool ThreadQueue::Post(int message, WPARAM wParam, LPARAM lParam, std::any payload) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;
    m_messages.push_back(ThreadMessage{message, wParam, lParam, std::move(payload)});
  }
  m_arrived.notify_one();
  return true;
}

ThreadQueue::WaitResult ThreadQueue::Wait(ThreadMessage& out, int timeoutMs) {
  std::unique_lock lock(m_mutex);
  const auto ready = [this] { return m_stopped || !m_messages.empty(); };
  if (timeoutMs < 0) {
    m_arrived.wait(lock, ready);
  } else if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kTimeout;
  }
  if (m_stopped) return kStopped;
  out = std::move(m_messages.front());
  m_messages.pop_front();
  return kMessage;
}

bool ThreadQueue::TryGet(ThreadMessage& out) {
  std::lock_guard lock(m_mutex);
  if (m_stopped || m_messages.empty()) return false;
  out = std::move(m_messages.front());
  m_messages.pop_front();
  return true;
}

void ThreadQueue::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_messages.clear();
  }
  m_arrived.notify_all();
}

bool ThreadQueue::IsStopped() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}

size_t ThreadQueue::Size() const {
  std::lock_guard lock(m_mutex);
  return m_messages.size();
}

}  // namespace platform
