#pragma once
// CSerial: one COM port of the device family's serial library, on a Linux tty. Ports are numbered
// 1-255; port n opens the device path that serial_ports.h resolves. Every operation returns a
// Windows error number (serial_errors.h), 0 for success, and keeps it as the last error.
//
// The port is exclusive: a second opener, in this process or another, gets 5 (in use); the claim
// is an flock on the device, which binds root too. Time-outs are in milliseconds; kInfinite waits
// until the operation completes or the port is closed. Every wait ends promptly when another
// thread closes the port (result 995). The object may be used from several threads at once.
//
// Received bytes go to the port's input queue: the system's queue, and while a listener runs
// (serial_ex.h) also the object's own queue that the listener fills, which holds at least 64 KiB.
// GetInputCount reports both; Read takes from both, oldest bytes first.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CSerial {
 public:
  // Time-out that waits until the operation completes or the port is closed.
  static constexpr unsigned long kInfinite = 0xFFFFFFFFul;
  // Queue sizes that Open asks for.
  static constexpr unsigned long kDefaultQueueSize = 20480;

  // Port events (the event mask and the event word).
  enum EEvent : unsigned long {
    kEventNone = 0x0000,
    kEventRecv = 0x0001,     // bytes received
    kEventRcvEv = 0x0002,    // the event character received
    kEventSend = 0x0004,     // output queue empty
    kEventCTS = 0x0008,
    kEventDSR = 0x0010,
    kEventRLSD = 0x0020,
    kEventBreak = 0x0040,    // break received
    kEventError = 0x0080,    // line error (frame, overrun, parity, input queue full)
    kEventRing = 0x0100,
  };

  // Line errors reported with an event.
  enum ELineError : unsigned long {
    kLineErrorRxOver = 0x0001,    // input queue full, bytes lost
    kLineErrorOverrun = 0x0002,
    kLineErrorRxParity = 0x0004,
    kLineErrorFrame = 0x0008,
    kLineErrorBreak = 0x0010,
  };

  // CheckPort results.
  enum EPort : long {
    kPortAvailable = 0,
    kPortNotAvailable = 1,   // no such port
    kPortInUse = 2,          // present but held by another opener
    kPortUnknownError = 3,
  };

  enum EParity : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
  enum EStopBits : int { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };
  enum EHandshake : int { kHandshakeOff = 0, kHandshakeHardware = 1, kHandshakeSoftware = 2 };
  enum EReadTimeout : int { kReadTimeoutNonblocking = 0, kReadTimeoutBlocking = 1 };

  CSerial();
  virtual ~CSerial();
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;

  // Whether port `port` could be opened now: opens it briefly without changing its settings.
  static long CheckPort(int port);
  // The same for a device path.
  static long CheckPath(const std::string& path);

  // Opens the port exclusively: 1247 when this object is already open (it stays open), 2 when the
  // number is outside 1-255 or its path is missing or no tty, 5 when another opener holds it. Then
  // the queue sizes of SetupComm (20480, 20480), the event mask 0xC1 (received bytes, break, line
  // error), non-blocking reads and the system's default line (raw 9600 baud, 8N1, no flow control).
  // `overlapped` is kept for the callers; waits and time-outs work the same in both modes.
  virtual long Open(int port, bool overlapped);
  // Opens as above, sets the queue sizes and the line to `baud` with 8N1; any failure closes the
  // port again. 0 means the port is ready.
  long Open(int port, unsigned long baud, unsigned long inQueue, unsigned long outQueue);
  // Ends every wait on the port, waits for the operations in progress and closes it. Always 0.
  virtual long Close();

  // Rate and character format: data bits 5-8, parity EParity, stop bits EStopBits; parity checking
  // is on exactly when parity is not 0. 87 for values outside these and for a rate the port refuses.
  virtual long Setup(unsigned long baud, int dataBits, int parity, int stopBits);
  // Sets the event character; `adjustMask` also adds kEventRcvEv to the event mask.
  virtual long SetEventChar(unsigned char eventChar, bool adjustMask);
  // Sets the events that are reported (kept as given).
  virtual long SetMask(unsigned long mask);
  // Queue sizes in bytes. The input queue holds at least 64 KiB whatever is asked; the output
  // queue is the system's.
  virtual long SetupComm(unsigned long inQueue, unsigned long outQueue);
  // Waits up to `timeout` for a port event into the event word (GetEventType): received bytes when
  // the mask asks for kEventRecv or kEventRcvEv. 1460 on time-out, 87 while a listener waits for the
  // port's events itself.
  virtual long WaitEvent(unsigned long timeout);
  // EHandshake: off, hardware (RTS/CTS) or software (XON/XOFF both ways); 87 for other kinds.
  virtual long SetupHandshaking(int kind);
  // EReadTimeout: non-blocking reads return at once with what the input queue holds; blocking
  // reads wait for the whole count (up to the time-out). 87 for other kinds.
  virtual long SetupReadTimeouts(int kind);

  // Line state: -1 on error (also on a closed port, with last error 6).
  virtual long GetBaudrate();
  virtual long GetDataBits();
  virtual long GetParity();      // 0 while parity checking is off
  virtual long GetStopBits();
  virtual long GetHandshaking();
  // Kept values; 0 on a closed port.
  virtual unsigned long GetEventMask();
  virtual unsigned char GetEventChar();

  // Writes the text without its terminating zero.
  virtual long Write(const char* text, unsigned long* written, unsigned long timeout);
  // Writes `size` bytes to the output queue. `written` (may be null) is set to 0 first and then to
  // the bytes handed to the system. On time-out the unsent rest is cancelled and the output queue
  // emptied (1460).
  virtual long Write(const void* data, std::size_t size, unsigned long* written, unsigned long timeout);
  // Reads up to `size` bytes (see SetupReadTimeouts). `read` (may be null) is set to the bytes
  // stored in `buffer`, also when the read ends with 1460 (time-out), 995 (closed) or 1167 (the
  // line hung up) after a part arrived.
  virtual long Read(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout);
  // Waits up to `timeout` for the first byte, whatever the read mode, and then takes what the input
  // queue holds, up to `size` bytes, without waiting for more: 0 with `read` > 0, 1460 when nothing
  // came, 995 or 1167 as Read. A caller that collects a reply of unknown length wakes once per
  // arrival instead of once per byte.
  long ReadSome(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout);

  // Empties both queues, or the input queue only. Operations of other threads are not aborted.
  long Purge();
  long PurgeRead();

  // Bytes waiting in the input queue: what callers read next.
  long GetInputCount(unsigned long* count);

  // The event word of the last WaitEvent, cleared by reading it.
  unsigned long GetEventType();

  // The port's system handle: -1 while closed.
  int GetCommHandle() const;
  bool IsOpen() const { return GetCommHandle() >= 0; }
  bool IsOverlapped() const { return overlapped_.load(); }
  long GetLastError() const { return lastError_.load(); }
  // The system's error number behind the last result: the errno of the failing call, or for a
  // result the class decides itself the nearest one (ETIMEDOUT for 1460, EBUSY for 5, EIO for a
  // hung-up line); 0 after success.
  int GetLastSystemError() const { return lastSystemError_.load(); }
  // The last result in the system's own words (strerror), for texts the user reads.
  std::string GetLastErrorText() const { return SystemErrorText(GetLastSystemError()); }
  static std::string SystemErrorText(int error);

  // The device path the open port was opened by; empty while closed.
  std::string GetPath() const;
  // Whether the line has hung up (device removed, far side closed): nothing more arrives and
  // writes fail. Cleared by the next Open.
  bool IsHungUp() const { return hungUp_.load(); }
  // The same, asking the system without reading or writing: a hang-up that no operation has met
  // yet (a port nobody reads now) is seen too, and kept.
  bool CheckHungUp();
  // A hang-up in the system's words: the error that met it, or that of a hung-up line (EIO).
  std::string GetHangUpText() const;
  // Whether the path the port was opened by still names the open device: false once the path is
  // gone or names another device (an adapter unplugged, or plugged back as a new device behind the
  // same link). False while closed.
  bool IsPathCurrent() const;

 protected:
  // What one pass of PumpInput found.
  struct PumpResult {
    std::size_t bytes = 0;       // bytes taken from the system
    bool eventChar = false;      // the event character was among them
    bool overflow = false;       // some bytes were lost because the input queue was full
    bool hangup = false;         // the line hung up or failed; nothing more will arrive
  };

  // Keeps `error` as the last result; `systemError` is the errno behind it (0: the nearest one).
  long SetError(long error, int systemError = 0);

  // For the listener of serial_ex.h: the open port's handle and wake handle (readable once Close
  // has begun), or false when closed.
  bool GetHandles(int* fd, int* wakeFd) const;
  // Moves what the system holds into the object's input queue. Listener thread only.
  PumpResult PumpInput(int fd);
  // Line errors since the last call (counters of the driver and input-queue overflow), clearing
  // them; adds kEventBreak or kEventError to `events` when there were any.
  unsigned long TakeLineErrors(int fd, unsigned long* events);
  // While a listener feeds the input queue, reads wait for it instead of the system handle.
  void SetFeeding(bool feeding);
  void SetHungUp();
  int PortNumber() const { return portNumber_.load(); }
  unsigned long EventMaskValue() const { return eventMask_.load(); }

 private:
  class IoRef;

  long OpenLine(int port, bool overlapped);
  long ReadQueue(void* buffer, std::size_t size, unsigned long* read, unsigned long timeout, bool some);
  long GetLineValue(int field);  // 0 rate, 1 data bits, 2 parity, 3 stop bits, 4 handshaking
  std::size_t TakeQueued(unsigned char* out, std::size_t size);  // needs queueMutex_

  // Lifetime of the handle: operations in progress hold an IoRef; Close waits for them to end.
  mutable std::mutex stateMutex_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> closing_{false};

  std::atomic<long> lastError_{0};
  std::atomic<int> lastSystemError_{0};
  // The path of the open port and the identity of the device it named (under stateMutex_).
  std::string path_;
  unsigned long long pathDevice_ = 0;
  unsigned long long pathInode_ = 0;
  std::atomic<bool> overlapped_{false};
  std::atomic<int> portNumber_{0};
  std::atomic<unsigned long> eventWord_{0};
  std::atomic<unsigned long> eventMask_{0};
  std::atomic<unsigned char> eventChar_{0};
  std::atomic<int> readMode_{kReadTimeoutNonblocking};
  std::atomic<bool> hungUp_{false};

  // The object's input queue, filled by the listener.
  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<unsigned char> queue_;
  std::size_t queueCapacity_ = 0;
  bool feeding_ = false;
  unsigned long pendingErrors_ = 0;
  bool haveCounts_ = false;
  std::uint32_t counts_[5] = {};

  std::mutex writeMutex_;  // one writer at a time, so frames never interleave
};
