#pragma once
// Serial transport drivers: one COM port and one worker thread shared by every device of a model
// on that port. CDriveSerial reads what the port holds and hands it to the model's parser;
// CDriveSerialReq polls each device address in turn (request, reply wait, parse: the wait ends
// early once the model recognises a whole reply); CDriveSerialPst waits for the port's data
// notification and parses what the devices pushed.
//
// Start and stop run on the interface thread; the worker alone reads the port and parses. Every
// wait of a worker ends at once when the driver is told to stop (a wait for reply bytes within
// 20 ms).
//
// A port lost while the driver runs (the adapter unplugged: the line hangs up, or its path is gone
// or names another device) is told in the status bar at once and closed; the worker looks for its
// path every kReopenWaitMs and opens it again by that path once it can, without a box, and the
// status bar tells the return. The latest values stay meanwhile, so storage and the offline alarm
// treat the devices as silent.

#include "acquisition/drivers/drive_ext.h"
#include "platform/serial/serial_wnd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class ThreadQueue;
}

class CDriveSerial : public CDriveExt {
 public:
  // Queue sizes the drivers open their ports with.
  static constexpr unsigned long kQueueSize = 10240;
  // Waiting bytes up to this many are read into a buffer on the stack.
  static constexpr std::size_t kStackBufferSize = 10240;

  // The open failure texts ("%1" the port number).
  static QString PortInUseText(int port);
  static QString PortInvalidText(int port);
  static QString UnknownErrorText();

  bool StartNetwork(const QString& address, int port, int intervalSeconds) override { return false; }
  void StopNetwork() override {}

  // Reads exactly the bytes the port reports waiting and parses them against `request` (null for
  // pushed data). 0 when the port is closed, nothing waits or the port cannot be asked.
  virtual int ReadPort(const DPollRequest* request);
  // Non-zero when at least one reading was taken.
  virtual int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) = 0;

  bool IsPortOpen() const { return m_port.IsOpen(); }

  // A lost port is looked for this often and opened again once its path can be opened.
  static constexpr int kReopenWaitMs = 1000;
  // While the worker waits (no data, the pause between polling cycles) it looks at the port this
  // often, so a lost port is told at once.
  static constexpr int kLineCheckMs = 500;
  // Status-bar texts of a lost port ("%1" the port number, "%2" the system's reason) and of its
  // return.
  static QString PortLostText(int port, const QString& reason);
  static QString PortBackText(int port);
  // Whether the port was lost and is not open again yet.
  bool IsLineDown() const { return m_lineDown.load(); }
  // The wait between two looks for a lost port, for tests and tools (from the next wait on).
  void SetReopenWait(int milliseconds) { m_reopenWait.store(milliseconds); }

 protected:
  // Opens the port with the drivers' queue sizes and sets the line to `baud`, 8N1, and keeps both
  // for opening it again. On failure tells the user why (in use, invalid port, or any other error,
  // a refused rate among them) unless `quiet`, closes the port and returns false.
  bool OpenPort(int port, int baud, bool quiet = false);
  void ClosePort();
  // Whether the open port is lost: hung up, or its path gone or naming another device; `reason`
  // gets the system's words for it.
  bool LineLost(QString* reason);
  // Closes the lost port and tells it (status bar and one line on standard error).
  void MarkLineDown(const QString& reason);
  // Tells the return of a lost port, once it is open again.
  void MarkLineUp();
  // A stopped driver has no lost port to look for.
  void ForgetLineDown();
  int ReopenWait() const { return m_reopenWait.load(); }
  int PortNumber() const { return m_portNumber; }
  int PortBaud() const { return m_baud; }

  CSerialWnd m_port;

 private:
  int m_portNumber = 0;  // as last opened; the worker's while it runs
  int m_baud = 0;
  std::atomic<bool> m_lineDown{false};
  std::atomic<int> m_reopenWait{kReopenWaitMs};
};

// A polled model: one request per device address and channel range, a reply wait, and the
// parse of whatever arrived during it. The wait ends as soon as the bytes received since the
// request are a complete, valid reply to it (IsCompleteReply); the model's reply wait stays the
// longest wait, and the next request goes out no sooner than 3.5 character times after the reply.
class CDriveSerialReq : public CDriveSerial {
 public:
  // Shortest pause between two polling cycles.
  static constexpr int kMinimumCyclePauseMs = 200;
  // Bits a character takes on the line when the silence after a reply is counted (start, 8 data
  // bits, parity or a second stop bit, stop).
  static constexpr int kCharacterBits = 11;

  ~CDriveSerialReq() override;

  // Registers the device unless another device with the same address byte is registered: then
  // tells the user which two devices clash and returns 0.
  int AddDevice(const DDeviceInfo& info) override;
  // The text of that message ("%1" the registered identifier, "%2" the refused one, "%3" the
  // address).
  static QString AddressTakenText(const QString& registered, const QString& refused, int address);

  // Opens the port and starts the polling thread. False when the port cannot be opened (the user
  // was told why) or the driver already runs.
  bool StartSerial(int port, int baud, int intervalSeconds) override;
  // Stops the polling thread (cutting its current wait short), closes the port and clears the
  // latest values.
  void StopSerial() override;
  bool IsRunning() const;

  // Deletes the latest-value records.
  virtual void ClearRecords() = 0;
  // Milliseconds the model's devices need to answer a request.
  virtual int GetReplyWait() const = 0;
  // Empties both port queues and writes the request; true when the write succeeded.
  virtual bool SendRequest(CSerialWnd& port, const DPollRequest& request) = 0;
  // Whether `bytes`, everything received since `request` went out, are already a complete reply
  // to it that Parse accepts: the reply wait then ends. By default never: every wait is waited out.
  virtual bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const;

  // Waits of the polling thread, for tests and tools: the reply wait (negative: the model's own)
  // and the shortest cycle pause. Take effect from the next wait on.
  void SetReplyWait(int milliseconds) { m_replyWaitOverride.store(milliseconds); }
  void SetMinimumCyclePause(int milliseconds) { m_minimumPause.store(milliseconds); }
  int EffectiveReplyWait() const;

  // The pause after a cycle whose reply waits took `elapsedMs`: the rest of the sample interval,
  // at least `minimumMs`.
  static int CyclePauseMs(int intervalSeconds, long long elapsedMs, int minimumMs);
  // Microseconds of silence kept between a reply and the next request at `baud`: 3.5 characters.
  static long long ReplySilenceUs(int baud);
  // Waits until `until` and not much later: a timed sleep up to shortly before, then a spin. A timed
  // wait alone ends up to about a tenth of a millisecond late, as long again as the whole silence at
  // high rates. Meant for the silences (a few milliseconds at most).
  static void WaitSilence(std::chrono::steady_clock::time_point until);

 protected:
  // Opens the port for polling at `baud` (see OpenPort), queues emptied. StartSerial uses it, and
  // the polling thread (quietly) to open a lost port again.
  bool OpenForPolling(int port, int baud, bool quiet = false);
  // One polling cycle: each request in turn, its reply wait and the parse of what arrived; a lost
  // port ends the cycle (it is closed and told). False when the driver was told to stop.
  bool PollCycle(const std::vector<DPollRequest>& requests);
  // One round trip of the cycle: the request, its reply wait and the parse of what arrived. The
  // silence before the request is the cycle's. False when the driver was told to stop.
  bool PollRequest(const DPollRequest& request);
  // Writes `bytes` after emptying both queues (time-out 2 x length + 100 ms); false when the
  // port is closed or the write fails.
  bool WriteRequest(CSerialWnd& port, const uint8_t* bytes, std::size_t size);
  // Ends the polling thread and closes the port; every concrete transport calls it from its own
  // destructor, before its parser goes away.
  void StopWorker();

 private:
  void SerialPollThread();
  // Waits on the stop event; true when the driver is stopping.
  bool WaitStop(int milliseconds);
  // The pause between two cycles, looking at the port meanwhile (a lost one ends the pause); true
  // when the driver is stopping.
  bool PauseCycle(int milliseconds);
  bool WaitStopUntil(std::chrono::steady_clock::time_point until);
  // Collects into m_reply what arrives for `request` until it is a complete reply or `waitMs` have
  // passed. False when the driver is stopping.
  bool AwaitReply(const DPollRequest& request, int waitMs);

  std::atomic<bool> m_stop{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopEvent;
  bool m_stopSignalled = false;  // the stop event (manual reset), under m_stopMutex
  std::thread m_worker;
  std::atomic<int> m_replyWaitOverride{-1};
  std::atomic<int> m_minimumPause{kMinimumCyclePauseMs};
  // The polling thread's alone.
  std::vector<uint8_t> m_reply;
  long long m_silenceUs = 0;
  std::chrono::steady_clock::time_point m_quietUntil{};  // no request before this
};

// A pushing model: the worker sleeps until the port announces received bytes, then parses them.
class CDriveSerialPst : public CDriveSerial {
 public:
  CDriveSerialPst();
  ~CDriveSerialPst() override;

  // Opens the port, runs OnOpened and starts the worker, which the port wakes with
  // WM_COMM_DATA_ARRIVED. False when the port cannot be opened or the driver already runs.
  bool StartSerial(int port, int baud, int intervalSeconds) override;
  // Ends the worker, closes the port and runs OnClosed.
  void StopSerial() override;
  bool IsRunning() const;

  // Once the port is open and purged.
  virtual void OnOpened(CSerialWnd& port) {}
  // At the end of every StopSerial.
  virtual void OnClosed() {}

 protected:
  // For models whose frames carry the device's address: registers the device unless another one
  // with the same address listens (then tells the user which two clash, as the polled models do,
  // and returns 0).
  int AddDeviceByAddress(const DDeviceInfo& info);
  void StopWorker();
  // True while StopSerial ends the worker: a parser drops what it holds and posts nothing.
  bool IsStopping() const { return m_stop.load(); }

 private:
  class QueueTarget;

  void WorkerThread(platform::ThreadQueue* queue);
  // Opens a lost port again (quietly) and hands its notifications to the worker; false while it
  // cannot be opened or the driver stops.
  bool ReopenPort();

  std::atomic<bool> m_stop{false};
  std::mutex m_lineMutex;  // orders the worker's reopening against a stop
  std::thread m_worker;
  std::unique_ptr<platform::ThreadQueue> m_queue;
  std::unique_ptr<QueueTarget> m_target;
};
