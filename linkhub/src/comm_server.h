#pragma once
// CCommServer: the base of the library's servers. It holds the listeners of one serial port or TCP
// endpoint and runs one worker thread that either polls the listeners in turn (request mode: sends
// a listener's request when it is due and hands it what arrives in reply) or hands pushed data to
// all of them (push mode). The first listener decides the mode. Subclasses supply the transport.

#include "linkhub/include/linkhub.h"
#include "linkhub/src/listener_mgr.h"
#include "linkhub/src/worker_queue.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class CCommServer {
 public:
  // A reply is what arrives within this time of its request, unless it has a fixed length.
  static constexpr std::chrono::milliseconds kReplyWindow{100};
  // Pushed data is delivered once the line has been quiet this long...
  static constexpr std::chrono::milliseconds kPushQuiet{50};
  // ... or, while data keeps arriving, this long after the first bytes.
  static constexpr std::chrono::milliseconds kPushBurstLimit{500};

  CCommServer();
  // Stops the worker and forgets the listeners.
  virtual ~CCommServer();
  CCommServer(const CCommServer&) = delete;
  CCommServer& operator=(const CCommServer&) = delete;

  // 1 added; 0 when the listener is held already, the transport could not be opened (first
  // listener) or its settings differ from the server's. The first listener opens the transport and
  // starts the worker; later ones are handed to a polling worker, which adds them between two
  // exchanges (the call waits for that).
  int AddListener(CListener* listener);
  // For a listener the server holds; a polling worker with other listeners removes it between two
  // exchanges (the call waits for that), dropping a reply it still awaits.
  void RemoveListener(CListener* listener);
  // Ends the worker and waits for it (a listener inside OnReceive returns first).
  void StopWorker();

  bool HasListener(CListener* listener) const;
  int GetListenerCount() const;
  bool IsRequestMode() const { return requestMode_; }

  // Whether the calling thread is the worker of a server: OnReceive runs there.
  static bool IsWorkerThread();

 protected:
  // The transport. OpenServer: true when the port or connection is ready for the first listener.
  virtual bool OpenServer(CListener* listener);
  // Sends the listener's request.
  virtual void SendTo(CListener* listener);
  // Appends the bytes received since the last call and forgets them.
  virtual void TakeData(std::vector<unsigned char>& data);
  // Where to post `message` whenever bytes arrive.
  virtual void SetNotifyThread(platform::SerialMessageTarget* thread, unsigned message);
  // Whether a further listener's settings match the open transport (reports the mismatch).
  virtual bool IsSameSettings(CListener* listener);

 private:
  using Clock = std::chrono::steady_clock;

  void PollWorker();
  void PushWorker();
  // Sends to the next due listener from `position` and returns it; none when no listener is due.
  CListener* SelectNextDue(CListenerMgr::Position& position);
  // Additions and removals that no worker will handle any more.
  void ApplyPending(const std::deque<platform::SerialMessage>& messages);

  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool requestMode_ = false;
  linkhub::WorkerQueue queue_;
  mutable std::mutex lock_;  // guards listeners_
  CListenerMgr listeners_;
};
