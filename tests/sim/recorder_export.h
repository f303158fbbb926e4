#pragma once
// The export control of a QX310 recorder on a loopback TCP port, for the history download tests:
// Modbus-TCP holding registers 0x4000 (state), 0x4001-0x4002 (progress counter) and 2000 onward
// (the request text). Writing state 1 starts an export that finishes after a set number of state
// reads; a finished export writes the file the test gave into <folder>/HardDisk/data.csv. Every
// frame received is recorded; the request text frame is checked byte for byte against its
// quantity and byte count. Plain POSIX sockets, one connection at a time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class RecorderExport {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Listens on 127.0.0.1 at a free port; the exported file goes into `folder`/HardDisk.
  explicit RecorderExport(std::string folder);
  ~RecorderExport();
  RecorderExport(const RecorderExport&) = delete;
  RecorderExport& operator=(const RecorderExport&) = delete;

  int Port() const { return port_; }

  void SetState(int state);
  int State() const;
  // An export finishes at the n-th state read after it started (0: never).
  void SetReadsUntilFinished(int reads);
  // While set, the counter moves at every state read during an export.
  void SetCounterMoves(bool moves);
  // The file a finished export writes; empty: it writes none.
  void SetFileContent(std::string content);
  // Requests get no reply while set.
  void SetSilent(bool silent);

  std::vector<Bytes> Frames() const;
  std::string RequestText() const;
  bool RequestFrameValid() const;
  int StateReads() const;

 private:
  void Run();
  Bytes Answer(const Bytes& frame);

  std::string folder_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  int state_ = 0;
  std::uint32_t counter_ = 0;
  int readsUntilFinished_ = 2;
  int readsInExport_ = 0;
  bool counterMoves_ = false;
  bool silent_ = false;
  std::string content_;
  std::vector<Bytes> frames_;
  std::string requestText_;
  bool requestValid_ = false;
  int stateReads_ = 0;
};

}  // namespace sim
