/*
 * Posting threads append to m_incoming under m_queueLock, while the worker swaps that whole queue
 * into m_working and handles the batch without the lock. m_woken links the two sides: the first
 * post sets it and the worker clears it on finding nothing waiting, so a burst needs one
 * notification. Stopping is itself a message, so what was posted before it is still handled; the
 * rest goes to OnDiscard and a blocked SendSync caller is released.
 */
#include "core/korb/thread_message_async.h"

CThreadMessageAsync::CThreadMessageAsync(bool coalesce) : m_coalesce(coalesce) {}

CThreadMessageAsync::~CThreadMessageAsync() { StopWorker(); }

bool CThreadMessageAsync::IsRunning() const {
  std::lock_guard lock(m_queueLock);
  return m_running;
}

size_t CThreadMessageAsync::GetQueuedCount() const {
  std::lock_guard lock(m_queueLock);
  return m_incoming.size();
}

void CThreadMessageAsync::SetWaitTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(m_queueLock);
  m_waitTimeout = timeout;
}

size_t CThreadMessageAsync::DiscardQueued(const std::function<bool(int, uintptr_t, intptr_t)>& match, size_t count) {
  std::deque<Message> taken;
  {
    std::lock_guard lock(m_queueLock);
    for (auto it = m_incoming.begin(); it != m_incoming.end() && taken.size() < count;) {
      // A message with a waiter stays queued, since taking it out would leave SendSync blocked.
      // OnDiscard runs after the lock is released, so it may post again, whereas `match` must not
      // call into the queue.
      if (!it->done && match(it->code, it->wParam, it->lParam)) {
        taken.push_back(std::move(*it));
        it = m_incoming.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Message& message : taken) OnDiscard(message.code, message.wParam, message.lParam);
  return taken.size();
}

size_t CThreadMessageAsync::TakeFollowing(int code, size_t max, std::vector<std::pair<uintptr_t, intptr_t>>& out) {
  size_t taken = 0;
  const auto takeFrom = [&](std::deque<Message>& queue) {
    while (taken < max && !queue.empty() && queue.front().code == code && !queue.front().done) {
      out.emplace_back(queue.front().wParam, queue.front().lParam);
      queue.pop_front();
      ++taken;
    }
  };
  takeFrom(m_working);  // the worker's own batch needs no lock
  // m_incoming is newer than m_working, so it is touched just when the batch is used up: with 5,
  // 5, 7 left and code 5, two are taken and 7 blocks the rest.
  if (taken < max && m_working.empty()) {
    std::lock_guard lock(m_queueLock);
    takeFrom(m_incoming);
  }
  return taken;
}

void CThreadMessageAsync::Start() {
  std::lock_guard lock(m_queueLock);
  if (m_running) return;
  if (m_thread.joinable()) m_thread.join();  // a worker that ended on its own
  m_running = true;
  m_thread = std::thread([this] { Run(); });
}

void CThreadMessageAsync::Post(int code, uintptr_t wParam, intptr_t lParam, bool allowCoalescing) {
  Enqueue(Message{code, wParam, lParam, nullptr}, allowCoalescing);
}

void CThreadMessageAsync::Enqueue(Message message, bool allowCoalescing) {
  std::lock_guard lock(m_queueLock);
  EnqueueLocked(std::move(message), allowCoalescing);
}

// Needs m_queueLock held. The search runs from the newest message back; a hit keeps its place and
// gets the new parameters, so posting 7 to a queue of 7, 9, 7 changes the last one, and the old
// parameters do not reach OnDiscard.
void CThreadMessageAsync::EnqueueLocked(Message message, bool allowCoalescing) {
  bool merged = false;
  if (m_coalesce && allowCoalescing && !message.done && !m_incoming.empty()) {
    size_t looked = 0;
    for (auto it = m_incoming.rbegin(); it != m_incoming.rend() && looked < kCoalesceWindow; ++it, ++looked) {
      if (it->code == message.code) {
        it->wParam = message.wParam;
        it->lParam = message.lParam;
        merged = true;
        break;
      }
    }
  }
  if (!merged) m_incoming.push_back(std::move(message));
  if (!m_woken) {
    m_woken = true;
    m_wake.notify_one();
  }
}

void CThreadMessageAsync::SendSync(uintptr_t wParam) {
  // Held through the wait, so at most one message with a waiter is pending at a time; Run relies
  // on this when it keeps a single replacedWaiter.
  std::lock_guard sendLock(m_sendLock);
  auto done = std::make_shared<Done>();
  {
    // Only a running worker is sure to handle or discard the message, and so to release the wait;
    // the check and the queuing happen under one lock, so the worker cannot end in between.
    std::lock_guard lock(m_queueLock);
    if (!m_running) return;
    EnqueueLocked(Message{ASYNC_CURVE_RELOAD_LINES, wParam, 0, done}, false);
  }
  std::unique_lock lock(done->mutex);
  done->signalled.wait(lock, [&] { return done->done; });
}

void CThreadMessageAsync::StopWorker() {
  bool running;
  {
    std::lock_guard lock(m_queueLock);
    running = m_running;
  }
  if (running) Post(ASYNC_QUIT, 0, 0, false);
  // A thread cannot join itself: called on the worker, this merely queues the quit, and a later
  // call from another thread does the join.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CThreadMessageAsync::Run() {
  m_stop = false;
  while (!m_stop) {
    while (!m_working.empty() && !m_stop) {
      Message message = std::move(m_working.front());
      m_working.pop_front();
      // A synchronous message replaced by a later one of its code is handled through that one: its
      // waiter is released once the later message has been handled.
      std::shared_ptr<Done> replacedWaiter;
      if (m_coalesce) {
        while (!m_working.empty() && m_working.front().code == message.code) {
          if (message.done) replacedWaiter = std::move(message.done);
          message = std::move(m_working.front());
          m_working.pop_front();
        }
      }
      if (message.code == ASYNC_QUIT) {
        m_stop = true;
      } else {
        OnMessage(message.code, message.wParam, message.lParam);
      }
      if (message.done) message.done->Signal();
      if (replacedWaiter) replacedWaiter->Signal();
    }
    if (m_stop) break;
    std::unique_lock lock(m_queueLock);
    if (m_incoming.empty()) {
      m_woken = false;
      // wait_for adds the timeout to the current time, which would overflow with the maximum
      // value, so unlimited waiting takes its own branch.
      const bool woken = m_waitTimeout == std::chrono::milliseconds::max()
                             ? (m_wake.wait(lock, [this] { return m_woken; }), true)
                             : m_wake.wait_for(lock, m_waitTimeout, [this] { return m_woken; });
      if (!woken) {
        lock.unlock();
        OnIdle();
        lock.lock();
      }
    }
    m_incoming.swap(m_working);
  }
  // Ending: everything left is given back unhandled, and every waiter is released.
  std::deque<Message> left;
  {
    std::lock_guard lock(m_queueLock);
    // Cleared in the same locked step that empties m_incoming, so a SendSync either sees no worker
    // or has its message in `left` and is released.
    m_running = false;
    left.swap(m_incoming);
  }
  for (auto* queue : {&left, &m_working}) {
    for (Message& message : *queue) {
      OnDiscard(message.code, message.wParam, message.lParam);
      if (message.done) message.done->Signal();
    }
    queue->clear();
  }
}
