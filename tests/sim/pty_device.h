#pragma once
// Base of the device simulators: a device on a pseudo-terminal. The simulator owns the master side;
// the code under test opens the slave path (Path()) like a serial port, normally through the serial
// port resolver (Resolve(), ResolvePorts()). A reader thread collects the bytes the code sends, cuts
// them into requests (FrameLength) and lets the subclass answer each (Answer). Replies can be
// delayed, withheld or split in two pieces; the device can also send on its own (Send).
//
// A subclass overrides Answer (and FrameLength when its requests have a known length), calls
// Start() at the end of its constructor and Stop() at the start of its destructor, so that the
// reader thread only ever calls into a whole object. Answer and FrameLength run on the reader
// thread: state that the test changes while it runs needs the subclass's own lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// "01 03 0a" (blanks ignored) to bytes.
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

// Installs a serial port resolver (platform/serial/serial_ports.h) that maps each port number of
// `paths` to its path and every other number to a path that does not exist.
void ResolvePorts(const std::map<int, std::string>& paths);
// Restores the default resolver.
void ResetResolver();

// A device's stable name, as /dev/serial/by-id gives one: a symbolic link in a temporary folder of
// its own, configured as the port's path. A device unplugged and plugged back is a new device put
// behind the same name (PointTo).
class PortLink {
 public:
  explicit PortLink(const std::string& target);
  // Removes the link and its folder.
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& Path() const { return path_; }
  // Puts `target` behind the name, in one step (a new link renamed over the old one).
  void PointTo(const std::string& target);
  // The name is gone.
  void Remove();

 private:
  std::string folder_;
  std::string path_;
};

class PtyDevice {
 public:
  using Ms = std::chrono::milliseconds;

  // Opens the pseudo-terminal (raw, 8N1). Throws std::runtime_error when the system has no
  // pseudo-terminals.
  PtyDevice();
  virtual ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // The slave device path that the code under test opens.
  const std::string& Path() const { return path_; }
  // ResolvePorts with this device as port `port` alone.
  void Resolve(int port) const;

  // Starts the reader thread. Idempotent.
  void Start();
  // Ends the reader thread (a reply in progress is abandoned); it cannot be started again.
  // Idempotent.
  void Stop();
  // Closes the master side: the code under test sees the line hang up.
  void HangUp();

  // Behaviour, changeable at any time.
  void SetReplyDelay(Ms delay);
  void SetSilent(bool silent);                  // requests are recorded but never answered
  void SetSplitReply(std::size_t firstPart, Ms gap);  // 0: replies go out in one piece
  void SetRequestGap(Ms gap);                    // silence that ends a request of unknown length (default 5 ms)

  // Writes bytes to the code under test on the device's own account, optionally in pieces with a
  // gap between them. False when they could not be written within a second.
  bool Send(const Bytes& bytes);
  bool SendPieces(const std::vector<Bytes>& pieces, Ms gap);

  // Requests received so far, in order.
  std::vector<Bytes> Requests() const;
  std::size_t RequestCount() const;
  // Waits until at least `count` requests have been received.
  bool WaitForRequests(std::size_t count, Ms timeout) const;
  // Bytes received but not yet taken as a request.
  std::size_t PendingBytes() const { return pendingBytes_.load(); }

  int MasterFd() const { return master_; }

 protected:
  // Length of the first complete request at the front of `pending`, 0 while it is incomplete.
  // `quiet` tells that the line has been silent for the request gap since the last byte. The
  // default takes everything received before a silence as one request.
  virtual std::size_t FrameLength(const Bytes& pending, bool quiet);
  // The reply to one request; empty for none.
  virtual Bytes Answer(const Bytes& request) = 0;

 private:
  void ReaderMain();
  void HandleRequests(Bytes* pending, bool quiet);
  bool WriteAll(const std::uint8_t* data, std::size_t size);
  bool Pause(Ms duration);  // false when stopping

  std::string path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the line stays up between the opens of the code under test
  int stopFd_ = -1;
  std::thread reader_;
  std::atomic<std::size_t> pendingBytes_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<Bytes> requests_;
  Ms replyDelay_{0};
  bool silent_ = false;
  std::size_t splitFirst_ = 0;
  Ms splitGap_{0};
  Ms requestGap_{5};

  std::mutex writeMutex_;  // whole replies and pushes never interleave
};

}  // namespace sim
