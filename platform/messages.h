#pragma once
// User-defined window messages between windows and threads, as Qt events.
//
// A posted window message is a MessageEvent posted to the receiving QObject (delivered on that
// object's thread). A send on the interface thread is a direct call. A worker that needs the
// interface thread to do something and wait for it uses UiCall, which gives up after a time-out
// or when the caller is told to stop; a worker never touches a widget itself. A thread message
// goes into the ThreadQueue of the worker that owns it. kMessageRoutes says which form each
// message of the enum takes.

#include "platform/sync_annotations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;

inline constexpr int WM_USER = 1024;

// The message numbers are fixed: other classes, peers and the communication library compare them.
enum MessageId : int {
  WM_SHOW_CURVE_PANE = 1037,
  WM_QUERY_HISTORY = 1038,
  WM_EXPORT_HISTORY = 1040,
  WM_EXPORT_START = 1041,
  WM_EXPORT_CANCEL = 1043,
  WM_SET_CURVE_CHANNELS = 1048,
  WM_REFRESH_CURVE = 1052,
  WM_SHOW_HISTORY_CURVE = 1056,
  WM_READING_ARRIVED = 1067,
  WM_SET_LOGIN_TITLE = 1068,
  WM_SERIAL_DATA = 1075,
  WM_EXPORT_FILE_DONE = 1076,
  WM_PRINT_HISTORY = 1079,
  WM_PRINT_PREVIEW_CLOSED = 1080,
  WM_IMPORT_START = 1081,
  WM_IMPORT_CANCEL = 1082,
  WM_SET_STATUS_TEXT = 1090,
  WM_TREE_ADD_DEVICE = 1091,
  WM_TREE_DELETE_DEVICE = 1092,
  WM_TREE_ADD_CHANNEL = 1093,
  WM_TREE_DELETE_CHANNEL = 1094,
  WM_TREE_RENAME_CHANNEL = 1095,
  WM_TREE_RENAME_DEVICE = 1096,
  WM_TREE_RENAME_AREA = 1097,
  WM_QUERY_CLOSE_LAYOUT = 1098,
  WM_INVALIDATE_OBJECT = 1099,
  WM_TREE_DEVICE_CHANGED = 1100,
  WM_OPEN_FIRST_AREA = 1101,
  WM_FIND_AREA_VIEW = 1102,
  WM_WRITE_LAYOUT = 1103,
  WM_WRITE_BACKGROUND = 1104,
  WM_MODEM_DATA = 1125,
  WM_IMPORT_DOWNLOADED_FILE = 1213,
  WM_COMM_DATA_ARRIVED = 1524,
  WM_READ_DEVICE_FILE = 3024,
  WM_READ_FILE_LIST = 3025,
  WM_ENABLE_FILE_BUTTONS = 3029,
  WM_SHOW_FILE_LIST = 3030,
};

// How a message travels between its sender and its handler:
//   kPosted       a MessageEvent posted to the handler's QObject (PostMessage); the sender goes on;
//   kDirectCall   a send on the interface thread: the sender calls the handler's function;
//   kUiCall       a send from a worker thread to the interface thread: UiCall with the time-out;
//   kThreadQueue  a thread message into the receiving worker's ThreadQueue.
enum class MessageForm { kPosted, kDirectCall, kUiCall, kThreadQueue };

struct MessageRoute {
  int message;
  MessageForm form;
  int timeoutMs;  // the sender's time-out for kUiCall; 0 where the sender waits until it is cancelled
};

inline constexpr MessageRoute kMessageRoutes[] = {
    {WM_SHOW_CURVE_PANE, MessageForm::kPosted, 0},
    {WM_QUERY_HISTORY, MessageForm::kPosted, 0},
    {WM_EXPORT_HISTORY, MessageForm::kPosted, 0},
    {WM_EXPORT_START, MessageForm::kPosted, 0},
    {WM_EXPORT_CANCEL, MessageForm::kPosted, 0},
    {WM_SET_CURVE_CHANNELS, MessageForm::kDirectCall, 0},  // the pane reloads its lines before the call returns
    {WM_REFRESH_CURVE, MessageForm::kPosted, 0},
    {WM_SHOW_HISTORY_CURVE, MessageForm::kPosted, 0},
    {WM_READING_ARRIVED, MessageForm::kPosted, 0},  // from the transport threads
    {WM_SET_LOGIN_TITLE, MessageForm::kDirectCall, 0},
    {WM_SERIAL_DATA, MessageForm::kPosted, 0},  // from the serial library's thread to the download dialog
    {WM_EXPORT_FILE_DONE, MessageForm::kPosted, 0},
    {WM_PRINT_HISTORY, MessageForm::kPosted, 0},
    {WM_PRINT_PREVIEW_CLOSED, MessageForm::kPosted, 0},
    {WM_IMPORT_START, MessageForm::kPosted, 0},
    {WM_IMPORT_CANCEL, MessageForm::kPosted, 0},
    {WM_SET_STATUS_TEXT, MessageForm::kUiCall, 50},  // the download dialogs' workers (50 ms or 5 ms)
    {WM_TREE_ADD_DEVICE, MessageForm::kDirectCall, 0},
    {WM_TREE_DELETE_DEVICE, MessageForm::kDirectCall, 0},
    {WM_TREE_ADD_CHANNEL, MessageForm::kDirectCall, 0},
    {WM_TREE_DELETE_CHANNEL, MessageForm::kDirectCall, 0},
    {WM_TREE_RENAME_CHANNEL, MessageForm::kDirectCall, 0},
    {WM_TREE_RENAME_DEVICE, MessageForm::kDirectCall, 0},
    {WM_TREE_RENAME_AREA, MessageForm::kDirectCall, 0},
    {WM_QUERY_CLOSE_LAYOUT, MessageForm::kDirectCall, 0},
    {WM_INVALIDATE_OBJECT, MessageForm::kPosted, 0},  // carries a copy of the rectangle
    {WM_TREE_DEVICE_CHANGED, MessageForm::kDirectCall, 0},
    {WM_OPEN_FIRST_AREA, MessageForm::kPosted, 0},
    {WM_FIND_AREA_VIEW, MessageForm::kUiCall, 3000},  // from the client server's threads
    {WM_WRITE_LAYOUT, MessageForm::kUiCall, 0},
    {WM_WRITE_BACKGROUND, MessageForm::kUiCall, 0},
    {WM_MODEM_DATA, MessageForm::kThreadQueue, 0},
    {WM_IMPORT_DOWNLOADED_FILE, MessageForm::kPosted, 0},
    {WM_COMM_DATA_ARRIVED, MessageForm::kThreadQueue, 0},
    {WM_READ_DEVICE_FILE, MessageForm::kThreadQueue, 0},
    {WM_READ_FILE_LIST, MessageForm::kThreadQueue, 0},
    {WM_ENABLE_FILE_BUTTONS, MessageForm::kUiCall, 50},
    {WM_SHOW_FILE_LIST, MessageForm::kUiCall, 50},
};

// The route of a message of the enum; null for any other number.
constexpr const MessageRoute* FindMessageRoute(int message) {
  for (const MessageRoute& route : kMessageRoutes) {
    if (route.message == message) return &route;
  }
  return nullptr;
}

// A window message. `payload` carries a copy of anything the receiver needs after the sender has
// moved on (a rectangle, a text), so no pointer into the sender's objects outlives the post.
// The event is handed from its sender's thread to its receiver's through Qt's event queue; it
// tells ThreadSanitizer of that hand-over (platform/sync_annotations.h).
class MessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();

  MessageEvent(int message, WPARAM wParam, LPARAM lParam, std::any payload = {})
      : QEvent(EventType()), message_(message), wParam_(wParam), lParam_(lParam), payload_(std::move(payload)) {
    HandOverRelease(this);
  }
  ~MessageEvent() override;

  int message() const { return HandOverAcquire(this), message_; }
  WPARAM wParam() const { return HandOverAcquire(this), wParam_; }
  LPARAM lParam() const { return HandOverAcquire(this), lParam_; }
  const std::any& payload() const { return HandOverAcquire(this), payload_; }

 private:
  int message_;
  WPARAM wParam_;
  LPARAM lParam_;
  std::any payload_;
};

// Held around a post into the event list of `target`'s thread from another thread. Qt guards the
// list with a lock that ThreadSanitizer does not see: threads that post to the same thread take
// this turn in order, as they take Qt's lock (the list grows on either). PostMessage, UiCall,
// PostCall and EmitFromWorker hold it.
// The receiving thread changes the same list inside Qt as well (its own posts, Qt's posts such as
// a settings object's update request, and the list's compaction after delivery), where nothing of
// the program can mark it: the poster's accesses while it holds the turn are therefore left out
// of the sanitizer's checks. What is handed over is built before the turn is taken, and the turn
// is handed on before the post, so it comes before the event's delivery (the receiving thread
// takes the turn before every delivery); only Qt's list work happens inside.
#ifdef ORV_THREAD_SANITIZER
// Makes every thread take its event list's turn before it delivers an event (once per process).
void WatchDeliveries();
#endif

class PostTurn {
 public:
  explicit PostTurn(const QObject* target) : queue_(target->thread()) {
#ifdef ORV_THREAD_SANITIZER
    WatchDeliveries();
#endif
    HandOverAcquire(queue_);
    // Released before the post as well: the receiver may take the event before this turn ends.
    HandOverRelease(queue_);
    IgnoreAccessesBegin();
  }
  ~PostTurn() {
    IgnoreAccessesEnd();
    HandOverRelease(queue_);
  }
  PostTurn(const PostTurn&) = delete;
  PostTurn& operator=(const PostTurn&) = delete;

 private:
  const void* queue_;
};

// A queued call as Qt keeps it until it runs (or is dropped unrun): it tells ThreadSanitizer of its
// hand-over at its own address, so what it captured is seen built before it is used or destroyed
// on the receiving thread.
template <class F>
class HandedOverCall {
 public:
  explicit HandedOverCall(F&& call) : call_(std::move(call)) { HandOverRelease(this); }
  HandedOverCall(HandedOverCall&& other) noexcept : call_(std::move(other.call_)) { HandOverRelease(this); }
  HandedOverCall(const HandedOverCall&) = delete;
  HandedOverCall& operator=(const HandedOverCall&) = delete;
  HandedOverCall& operator=(HandedOverCall&&) = delete;
  ~HandedOverCall() { HandOverAcquire(this); }
  void operator()() {
    HandOverAcquire(this);
    call_();
  }

 private:
  F call_;
};

// Queues `call` to run on the thread of `context` (Qt's queued call), holding the turn of that
// thread's event list. Any thread may post; the call is dropped when `context` is destroyed first.
template <class F>
void PostCall(QObject* context, F&& call) {
  std::decay_t<F> own(std::forward<F>(call));
  PostTurn turn(context);
  QMetaObject::invokeMethod(context, HandedOverCall<std::decay_t<F>>(std::move(own)), Qt::QueuedConnection);
}

// Emits a signal of `sender` from a worker thread (`emitSignal` holds the emit): Qt queues the calls
// of receivers on `sender`'s thread into that thread's event list, so the emit holds its turn.
template <class F>
void EmitFromWorker(const QObject* sender, F&& emitSignal) {
  PostTurn turn(sender);
  std::forward<F>(emitSignal)();
}

// Queues the message for the target's thread; false when there is no target. Any thread may post.
bool PostMessage(QObject* target, int message, WPARAM wParam = 0, LPARAM lParam = 0, std::any payload = {});

// Runs `call` on the thread of `context` and waits for it to finish. Returns false, without
// waiting longer, when `timeoutMs` passes or `*cancel` becomes true (checked every few
// milliseconds); the call may still run later, so it must only capture what outlives it (use
// shared state). On the context's own thread the call runs at once.
bool UiCall(QObject* context, std::function<void()> call, int timeoutMs, const std::atomic<bool>* cancel = nullptr);

// A thread message as a worker takes it from its queue.
struct ThreadMessage {
  int message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::any payload;
};

// The message queue of one worker thread. Any thread posts; the worker waits for the next message
// with a time-out. Stop wakes every waiter for good: later waits return kStopped at once, later
// posts are refused and what was still queued is dropped. No Qt is needed, so threads that run
// without an event loop (serial ports, the modem) use it too.
class ThreadQueue {
 public:
  enum WaitResult { kMessage, kTimeout, kStopped };

  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // False once the queue is stopped.
  bool Post(int message, WPARAM wParam = 0, LPARAM lParam = 0, std::any payload = {});
  // Takes the oldest message. A negative time-out waits until a message comes or the queue stops.
  WaitResult Wait(ThreadMessage& out, int timeoutMs);
  // Takes the oldest message without waiting; false when there is none or the queue is stopped.
  bool TryGet(ThreadMessage& out);
  void Stop();
  bool IsStopped() const;
  size_t Size() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<ThreadMessage> m_messages;
  bool m_stopped = false;
};

}  // namespace platform
