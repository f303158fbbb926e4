/*
 * Runs a server's worker thread, which takes messages from queue_ and passes received bytes to the
 * listeners. The first AddListener opens the server and starts PollWorker or PushWorker, as that
 * listener asks; later listeners must match its settings. PollWorker queries one due listener at a
 * time and collects its reply, while PushWorker gathers a burst of bytes and gives it to every
 * listener. lock_ guards listeners_, which both the worker and the calling threads use. In request
 * mode most list changes travel as messages whose sender waits on a Completion, so the worker can
 * keep its own pointers in step.
 */
#include "linkhub/src/comm_server.h"

#include <optional>
#include <system_error>

using linkhub::Completion;

namespace {

// One flag per thread, so it is true on the worker of any server, not just this one. A worker that
// waited on a Completion of its own queue would wait forever, since only it could set it.
thread_local bool tlsWorker = false;

// Marks the running thread as a server's worker.
class WorkerScope {
 public:
  WorkerScope() { tlsWorker = true; }
  ~WorkerScope() { tlsWorker = false; }
};

CListener* ListenerOf(const platform::SerialMessage& message) {
  return reinterpret_cast<CListener*>(message.wParam);
}

// Points into the stack frame of the waiting caller; it is valid only until Set() lets that caller
// go on.
Completion* CompletionOf(const platform::SerialMessage& message) {
  return reinterpret_cast<Completion*>(message.lParam);
}

}  // namespace

CCommServer::CCommServer() = default;

// The worker uses listeners_ and queue_, so it is stopped before they go; destroying a std::thread
// that is still joinable would also end the program.
CCommServer::~CCommServer() {
  StopWorker();
  std::lock_guard<std::mutex> lock(lock_);
  listeners_.RemoveAll();
}

bool CCommServer::IsWorkerThread() { return tlsWorker; }

// No transport here: this OpenServer refuses, so AddListener returns 0 before any thread starts.
bool CCommServer::OpenServer(CListener*) { return false; }
void CCommServer::SendTo(CListener*) {}
void CCommServer::TakeData(std::vector<unsigned char>&) {}
void CCommServer::SetNotifyThread(platform::SerialMessageTarget*, unsigned) {}
bool CCommServer::IsSameSettings(CListener*) { return false; }

bool CCommServer::HasListener(CListener* listener) const {
  std::lock_guard<std::mutex> lock(lock_);
  return listeners_.Contains(listener);
}

int CCommServer::GetListenerCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return listeners_.GetCount();
}

int CCommServer::AddListener(CListener* listener) {
  if (listener == nullptr || HasListener(listener)) return 0;
  // Not joinable means that no worker runs, either before the first listener or after StopWorker.
  if (!worker_.joinable()) {
    if (!OpenServer(listener)) return 0;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Added before the thread starts, so the worker's first search can find it; taken out again
      // if the thread cannot be created.
      listeners_.Add(listener);
    }
    requestMode_ = listener->IsRequestMode();
    try {
      worker_ = std::thread(requestMode_ ? &CCommServer::PollWorker : &CCommServer::PushWorker, this);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(lock_);
      listeners_.Remove(listener);
      return 0;
    }
    SetNotifyThread(&queue_, linkhub::kCommDataArrived);
    return 1;
  }
  if (!IsSameSettings(listener)) return 0;
  if (requestMode_) {
    Completion done;
    queue_.Post({linkhub::kCommAddListener, reinterpret_cast<std::uintptr_t>(listener),
                 reinterpret_cast<std::intptr_t>(&done)});
    done.Wait();
  } else {
    // PushWorker holds this lock for a whole round of OnReceive calls, so the addition waits until
    // the round ends.
    std::lock_guard<std::mutex> lock(lock_);
    listeners_.Add(listener);
  }
  return 1;
}

void CCommServer::RemoveListener(CListener* listener) {
  // With other listeners left, the worker does the removal itself, between deliveries, because it
  // may hold this listener as its position or as the one whose reply it awaits. Otherwise the
  // entry is removed directly under the lock.
  if (requestMode_ && worker_.joinable() && GetListenerCount() > 1) {
    Completion done;
    queue_.Post({linkhub::kCommRemoveListener, reinterpret_cast<std::uintptr_t>(listener),
                 reinterpret_cast<std::intptr_t>(&done)});
    done.Wait();
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  listeners_.Remove(listener);
}

void CCommServer::StopWorker() {
  if (!worker_.joinable()) return;
  // stop_ is handed to the search in SelectNextDue, while the queue's stop state and kQuit end a
  // wait in the worker loop.
  stop_.store(true);
  queue_.SetStop();
  queue_.Post({linkhub::kQuit, 0, 0});
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the worker itself ends the server (the program exits from OnReceive)
  } else {
    worker_.join();
  }
  // Completes requests posted after the worker last emptied its queue; their callers would
  // otherwise wait forever. The resets that follow let a later AddListener start a new worker.
  ApplyPending(queue_.TakeAll());
  queue_.ResetStop();
  stop_.store(false);
}

void CCommServer::ApplyPending(const std::deque<platform::SerialMessage>& messages) {
  for (const platform::SerialMessage& message : messages) {
    if (message.message != linkhub::kCommAddListener && message.message != linkhub::kCommRemoveListener) continue;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (message.message == linkhub::kCommAddListener) {
        listeners_.Add(ListenerOf(message));
      } else {
        listeners_.Remove(ListenerOf(message));
      }
    }
    // Set after the lock is released and as the last use of the message, since the Completion may
    // vanish as soon as its caller wakes.
    CompletionOf(message)->Set();
  }
}

CListener* CCommServer::SelectNextDue(CListenerMgr::Position& position) {
  CListener* chosen = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const CMSTime now = CMSTime::Now();
    chosen = listeners_.FindNextDue(position, now, stop_);
    // Stamped before sending, so the poll interval runs from request to request and not from the
    // reply. SendTo runs outside the lock, so a slow send does not block callers that need the
    // list.
    if (chosen) listeners_.SetTime(chosen, now);
  }
  if (chosen) SendTo(chosen);
  return chosen;
}

void CCommServer::PollWorker() {
  WorkerScope scope;
  // The listener whose reply is awaited, null when none is. The deadline below ends its reply
  // window or, with no listener current, marks when the next one is due; without a deadline only a
  // message wakes the loop.
  CListener* current = nullptr;
  std::vector<unsigned char> data;
  CListenerMgr::Position position;
  {
    std::lock_guard<std::mutex> lock(lock_);
    position = listeners_.End();
  }
  // The deadline is absolute: bytes that arrive meanwhile do not postpone it.
  std::optional<Clock::time_point> deadline = Clock::now() + kReplyWindow;

  // Hands the collected bytes to the current listener while it is still held; forgets them.
  const auto deliver = [&] {
    std::vector<unsigned char> bytes;
    // Emptied before the call, so bytes do not reach the next listener if OnReceive throws.
    bytes.swap(data);
    // Checked again because RemoveListener takes a sole listener out directly, without clearing
    // current.
    if (current != nullptr && !bytes.empty() && HasListener(current)) {
      current->OnReceive(bytes.data(), static_cast<int>(bytes.size()));
    }
  };
  const auto chooseNext = [&] {
    current = nullptr;
    deadline.reset();
    current = SelectNextDue(position);
    if (current != nullptr) {
      deadline = Clock::now() + kReplyWindow;
      return;
    }
    long long delay;
    {
      std::lock_guard<std::mutex> lock(lock_);
      delay = listeners_.GetNextDueDelay(CMSTime::Now());
    }
    // If the next listener is due in 250 ms, the loop sleeps that long with none current; a
    // negative delay leaves it waiting for a message.
    if (delay >= 0) deadline = Clock::now() + std::chrono::milliseconds(delay);
  };

  for (;;) {
    platform::SerialMessage message;
    const linkhub::WorkerQueue::Wake wake = queue_.Wait(deadline, &message);
    if (wake == linkhub::WorkerQueue::Wake::kStop) break;
    if (wake == linkhub::WorkerQueue::Wake::kMessage && message.message == linkhub::kQuit) break;
    if (wake == linkhub::WorkerQueue::Wake::kMessage &&
        (message.message == linkhub::kCommAddListener || message.message == linkhub::kCommRemoveListener)) {
      // The caller waits for these: they complete whatever happens.
      CListener* listener = ListenerOf(message);
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (message.message == linkhub::kCommAddListener) {
          listeners_.Add(listener);
        } else {
          // Moves the position past the listener before its entry is removed, so the next search
          // does not start from an entry that is gone.
          if (position != listeners_.End() && *position == listener) ++position;
          listeners_.Remove(listener);
        }
      }
      CompletionOf(message)->Set();
      if (message.message == linkhub::kCommRemoveListener) {
        if (current == listener) current = nullptr;  // its reply, still awaited, is dropped
        continue;
      }
      // While a reply is awaited the new listener waits its turn. When idle, the next one is
      // chosen at once, because the present deadline may be far off or not set.
      if (current != nullptr) continue;
    }
    // A listener that throws does not end the worker (nor the program): the exception stays here.
    try {
      if (wake == linkhub::WorkerQueue::Wake::kTimeout) {
        deliver();
        chooseNext();
      } else if (message.message == linkhub::kCommAddListener) {
        data.clear();  // nobody awaits these bytes
        chooseNext();
      } else if (message.message == linkhub::kCommDataArrived) {
        TakeData(data);
        // With a fixed length of 8, 5 bytes keep the loop waiting and 3 more complete the reply,
        // so the next request need not wait for the window to end. Without a fixed length the
        // timeout delivers.
        if (current != nullptr && current->IsReplyLengthFixed() && data.size() >= current->GetReplyLength()) {
          deliver();
          chooseNext();
        }
      }
    } catch (...) {
      // chooseNext clears the deadline first; if it then throws, this one makes the loop try again
      // instead of sleeping until a message comes.
      if (!deadline) deadline = Clock::now() + kReplyWindow;
    }
  }
  ApplyPending(queue_.TakeAll());
}

void CCommServer::PushWorker() {
  WorkerScope scope;
  std::vector<unsigned char> data;
  std::optional<Clock::time_point> deadline;
  Clock::time_point burstStart;
  for (;;) {
    platform::SerialMessage message;
    const linkhub::WorkerQueue::Wake wake = queue_.Wait(deadline, &message);
    if (wake == linkhub::WorkerQueue::Wake::kStop) break;
    if (wake == linkhub::WorkerQueue::Wake::kTimeout) {
      deadline.reset();
      std::vector<unsigned char> bytes;
      bytes.swap(data);
      if (bytes.empty()) continue;
      // Held for the whole round, so once RemoveListener has returned in push mode, OnReceive is
      // no longer running for that listener.
      std::lock_guard<std::mutex> lock(lock_);
      for (auto position = listeners_.GetHeadPosition(); position != listeners_.End();) {
        CListener* listener = listeners_.GetNext(position);
        try {
          listener->OnReceive(bytes.data(), static_cast<int>(bytes.size()));
        } catch (...) {
          // A listener that throws does not keep the others from their data.
        }
      }
      continue;
    }
    if (message.message == linkhub::kQuit) break;
    if (message.message == linkhub::kCommDataArrived) {
      try {
        TakeData(data);
      } catch (...) {
      }
      const Clock::time_point now = Clock::now();
      if (!deadline) burstStart = now;
      // Each arrival moves the deadline to kPushQuiet from now, but never beyond kPushBurstLimit
      // after the burst began, so a steady stream is still delivered in pieces.
      deadline = std::min(now + kPushQuiet, burstStart + kPushBurstLimit);
    } else if (message.message == linkhub::kCommAddListener || message.message == linkhub::kCommRemoveListener) {
      ApplyPending({message});
    }
  }
  ApplyPending(queue_.TakeAll());
}
