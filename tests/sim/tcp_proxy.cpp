/*
 * Relays bytes between loopback clients and one target server on a single background thread that
 * Start launches and Stop joins. The thread polls a wake pipe, the listening socket and both
 * sockets of each connection, moving data through two strings per connection, one for each
 * direction. The control methods run on the caller's thread: they set atomic flags, or trigger
 * texts under the mutex, and then write to the pipe so that the poll takes notice. Holding only
 * stops the writes; reading goes on, so the strings grow until forwarding resumes.
 */
#include "tests/sim/tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <vector>

namespace sim {

namespace {

// Returns a connected descriptor that the caller must close, or -1. Only the first IPv4 address
// found is tried, and the address list is freed after connect because connect reads from it.
int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    freeaddrinfo(found);
    return -1;
  }
  freeaddrinfo(found);
  return fd;
}

// One client connection and its connection to the server, with what waits to go each way.
struct Pair {
  int client = -1;
  int server = -1;
  std::string toServer;
  std::string toClient;
  // Marks the pair for removal at the end of the polling round; until then entries of that round
  // may still point to it.
  bool dead = false;
  void Close() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    client = server = -1;
    dead = true;
  }
};

}  // namespace

TcpProxy::TcpProxy(std::string targetHost, int targetPort) : m_host(std::move(targetHost)), m_targetPort(targetPort) {}

TcpProxy::~TcpProxy() { Stop(); }

bool TcpProxy::Start() {
  // Non-blocking, so that Run can drain the pipe until read fails, and Wake never blocks on a full
  // pipe.
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  const int yes = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Port 0 lets the system choose; getsockname then overwrites addr with the port actually bound.
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // Descriptors opened so far stay in the members until Stop closes them.
    return false;
  }
  m_port = ntohs(addr.sin_port);
  m_thread = std::thread([this] { Run(); });
  return true;
}

void TcpProxy::Stop() {
  if (m_thread.joinable()) {
    m_stop = true;
    Wake();
    m_thread.join();
  }
  // Closed only after the join, since Run polls these descriptors. Setting them to -1 makes a
  // second Stop harmless.
  for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void TcpProxy::Wake() {
  const char byte = 1;
  // A failed write to a full pipe loses nothing: the bytes already there wake the poll.
  [[maybe_unused]] const ssize_t n = write(m_wake[1], &byte, 1);
}

void TcpProxy::Hold() {
  // Reset before the flag is set, so the count covers this hold only.
  m_heldFromClients = 0;
  m_hold = true;
  Wake();
}

void TcpProxy::Forward() {
  m_hold = false;
  Wake();
}

void TcpProxy::HoldAfterClientSends(const std::string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_holdText = text;
  }
  Wake();
}

void TcpProxy::CutWhenClientSends(const std::string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_cutText = text;
  }
  m_cut = false;
  Wake();
}

void TcpProxy::Run() {
  std::list<Pair> pairs;
  std::vector<pollfd> fds;
  std::vector<std::pair<Pair*, bool>> owners;  // per pollfd after the first two: pair, client side
  char buffer[65536];
  while (!m_stop) {
    const bool hold = m_hold;
    fds.clear();
    owners.clear();
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_listen, POLLIN, 0});
    for (Pair& p : pairs) {
      // Write readiness is asked for only when there is something to send and no hold; otherwise
      // an idle writable socket would make poll return at once, over and over.
      const short clientEvents = POLLIN | (!hold && !p.toClient.empty() ? POLLOUT : 0);
      const short serverEvents = POLLIN | (!hold && !p.toServer.empty() ? POLLOUT : 0);
      fds.push_back({p.client, clientEvents, 0});
      owners.emplace_back(&p, true);
      fds.push_back({p.server, serverEvents, 0});
      owners.emplace_back(&p, false);
    }
    if (poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents & POLLIN) {
      while (read(m_wake[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectTo(m_host, m_targetPort);
        if (server < 0) {
          close(client);
        } else {
          // A list keeps the addresses of its elements, so the pointers in owners survive this.
          // The new pair is first polled in the next round.
          pairs.push_back(Pair{client, server});
        }
      }
    }
    // The first pair has its client at index 2 and its server at 3, matching owners 0 and 1.
    for (size_t i = 2; i < fds.size(); ++i) {
      auto [pair, clientSide] = owners[i - 2];
      // The pair may have been closed through its other socket earlier in this round, leaving this
      // descriptor number stale.
      if (pair->dead || !fds[i].revents) continue;
      const int fd = fds[i].fd;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          pair->Close();
          continue;
        }
        std::string data(buffer, static_cast<size_t>(n));
        if (clientSide) {
          std::string cut, holdAfter;
          {
            std::lock_guard lock(m_mutex);
            cut = m_cutText;
            holdAfter = m_holdText;
          }
          // Checked before the data joins toServer, so nothing from this read reaches the server.
          // Clearing the text makes the cut happen once.
          if (!cut.empty() && data.find(cut) != std::string::npos) {
            {
              std::lock_guard lock(m_mutex);
              m_cutText.clear();
            }
            pair->Close();
            // Set after the close, so whoever sees HasCut true finds both sockets already closed.
            m_cut = true;
            continue;
          }
          if (m_hold) m_heldFromClients += data.size();  // as of now, not of the poll
          pair->toServer += data;
          if (!m_hold && !holdAfter.empty() && data.find(holdAfter) != std::string::npos) {
            {
              std::lock_guard lock(m_mutex);
              m_holdText.clear();
            }
            // Passed on whole before the hold begins (a few bytes: the socket takes them at once).
            while (!pair->toServer.empty()) {
              const ssize_t n = send(pair->server, pair->toServer.data(), pair->toServer.size(), MSG_NOSIGNAL);
              if (n <= 0) break;
              pair->toServer.erase(0, static_cast<size_t>(n));
            }
            m_heldFromClients = 0;
            m_hold = true;
            continue;
          }
        } else {
          pair->toClient += data;
        }
      }
      if (!m_hold && (fds[i].revents & POLLOUT)) {
        // A writable client takes what the server sent, and the other way round. A partial send
        // leaves the rest at the front for the next round.
        std::string& out = clientSide ? pair->toClient : pair->toServer;
        const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0) {
          pair->Close();
          continue;
        }
        out.erase(0, static_cast<size_t>(n));
      }
    }
    pairs.remove_if([](const Pair& p) { return p.dead; });
  }
  // Pair has no destructor that closes its sockets, so those still open are closed here.
  for (Pair& p : pairs) p.Close();
}

}  // namespace sim
