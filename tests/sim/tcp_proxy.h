#pragma once
// A loopback TCP proxy between a client under test and a real server (the test MariaDB server): it
// forwards both ways until told to hold, and then keeps what either side sends, unanswered, as a
// server that stopped answering would, without stopping the server itself (other tests use it).
// Told to forward again, it passes on what it kept. It can also cut the connection whose client
// sends a given text, before that text reaches the server, or begin holding just after passing such
// a text on (the server acts on it, its answer is kept).

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class TcpProxy {
 public:
  TcpProxy(std::string targetHost, int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  // Listens on 127.0.0.1 at a port the system chooses; false when that fails.
  bool Start();
  void Stop();
  int port() const { return m_port; }

  // Stops forwarding: connections are still accepted and what both sides send is kept.
  void Hold();
  // Forwards again, what was kept first.
  void Forward();
  // The next time a client sends `text`, it is passed on and then forwarding stops, as Hold does:
  // the server acts on it, its answer is kept.
  void HoldAfterClientSends(const std::string& text);
  bool IsHolding() const { return m_hold; }
  // The next connection whose client sends `text` is closed on both sides, the text not passed on.
  void CutWhenClientSends(const std::string& text);
  // Whether a connection has been cut that way since the last call of CutWhenClientSends.
  bool HasCut() const { return m_cut; }
  // Bytes that clients sent while forwarding was held.
  size_t HeldFromClients() const { return m_heldFromClients; }

 private:
  void Run();
  void Wake();

  std::string m_host;
  int m_targetPort;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_hold{false};
  std::atomic<bool> m_cut{false};
  std::atomic<size_t> m_heldFromClients{0};
  std::mutex m_mutex;
  std::string m_cutText;   // guarded by m_mutex
  std::string m_holdText;  // guarded by m_mutex
};

}  // namespace sim
