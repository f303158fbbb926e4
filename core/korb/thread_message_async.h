#pragma once
// The base of classes that own one worker thread fed by a queue of small posted messages (the client
// server, the curve windows). Any thread posts without blocking; the worker hands each message, in
// order, to OnMessage. A coalescing queue merges a new message into a waiting one of the same code,
// so a burst of redraw requests costs one redraw. SendSync waits until the worker has handled a
// message.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CThreadMessageAsync {
 public:
  static constexpr int ASYNC_QUIT = 18;
  static constexpr int ASYNC_CURVE_RELOAD_LINES = 1531;
  static constexpr size_t kCoalesceWindow = 100;

  explicit CThreadMessageAsync(bool coalesce);
  virtual ~CThreadMessageAsync();
  CThreadMessageAsync(const CThreadMessageAsync&) = delete;
  CThreadMessageAsync& operator=(const CThreadMessageAsync&) = delete;

  // Starts the worker unless one runs.
  void Start();
  // Queues a message and returns at once.
  void Post(int code, uintptr_t wParam, intptr_t lParam, bool allowCoalescing = true);
  // Queues code 1531 and waits until the worker has handled it, or until the worker ends without
  // handling it. Returns at once when no worker runs. Never call it on the worker thread.
  void SendSync(uintptr_t wParam);
  // Posts ASYNC_QUIT and waits for the worker to end. Subclasses call it in their destructors, before
  // the parts that OnMessage uses are gone.
  void StopWorker();
  bool IsRunning() const;
  // Messages posted and not yet taken by the worker.
  size_t GetQueuedCount() const;
  // How long the worker waits for a message before OnIdle; unlimited at construction.
  void SetWaitTimeout(std::chrono::milliseconds timeout);
  // Takes up to `count` of the oldest posted messages not yet taken by the worker for which `match`
  // is true (called under the queue's lock) out of the queue and hands each to OnDiscard. Returns
  // how many were taken.
  size_t DiscardQueued(const std::function<bool(int code, uintptr_t wParam, intptr_t lParam)>& match, size_t count);

 protected:
  virtual void OnIdle() {}
  virtual void OnMessage(int code, uintptr_t wParam, intptr_t lParam) {}
  // A message dropped unhandled when the worker ends; the owner frees what it carries.
  virtual void OnDiscard(int code, uintptr_t wParam, intptr_t lParam) {}
  // Worker thread only (from OnMessage): takes up to `max` messages of `code` that come next in the
  // queue, in order, stopping at the first message of another code, and appends their parameters to
  // `out`. Returns how many were taken. The caller now owns what they carry.
  size_t TakeFollowing(int code, size_t max, std::vector<std::pair<uintptr_t, intptr_t>>& out);

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable signalled;
    bool done = false;
    void Signal() {
      std::lock_guard lock(mutex);
      done = true;
      signalled.notify_all();
    }
  };
  struct Message {
    int code;
    uintptr_t wParam;
    intptr_t lParam;
    std::shared_ptr<Done> done;
  };

  void Enqueue(Message message, bool allowCoalescing);
  void EnqueueLocked(Message message, bool allowCoalescing);
  void Run();

  const bool m_coalesce;
  mutable std::mutex m_queueLock;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_running = false;  // guarded by m_queueLock: the worker takes messages
  bool m_stop = false;     // read and written by the worker only
  std::deque<Message> m_incoming;
  std::deque<Message> m_working;
  std::mutex m_sendLock;
  std::thread m_thread;
  std::chrono::milliseconds m_waitTimeout = std::chrono::milliseconds::max();
};
