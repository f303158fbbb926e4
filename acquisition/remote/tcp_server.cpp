#include "acquisition/remote/tcp_server.h"

#include "acquisition/remote/listen_failure.h"

#include "core/model/channel.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/paths.h"
#include "platform/prompt.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

CTcpServer::CTcpServer() = default;

// A server still running ends here; its owner ends it before (see Shutdown in the header).
CTcpServer::~CTcpServer() { Shutdown(); }

void CTcpServer::Shutdown() {
  // 1. No new connections: the accept thread ends.
  m_stop.store(true);
  m_admission.Stop();  // waits for a thread, a login check or reply bytes end
  m_listener.Interrupt();
  if (m_acceptThread.joinable()) m_acceptThread.join();
  m_watchWake.Signal();
  if (m_watchThread.joinable()) m_watchThread.join();
  // 2. Every wait on a socket ends at once; the receiving, row and picture threads end, then the
  // worker (which may have started one more such thread meanwhile), then those threads.
  {
    std::lock_guard lock(m_liveLock);
    for (auto& [raw, socket] : m_live) socket->Interrupt();
  }
  // A query still waiting for the database ends too.
  if (DataBaseManager::Exists()) DataBaseManager::Instance()->CancelReadOnlyQueries();
  JoinThreads();
  StopWorker();
  if (DataBaseManager::Exists()) DataBaseManager::Instance()->CancelReadOnlyQueries();
  JoinThreads();
  // 3. The clients' connections close.
  {
    std::lock_guard lock(m_clientLock);
    m_clients.clear();
  }
  std::lock_guard lock(m_liveLock);
  m_live.clear();
  m_listener.Close();
}

void CTcpServer::JoinThreads() {
  for (;;) {
    std::list<DTracked> threads;
    {
      std::lock_guard lock(m_threadLock);
      threads.swap(m_threads);
    }
    if (threads.empty()) return;
    for (DTracked& tracked : threads) tracked.thread.join();
  }
}

bool CTcpServer::Start(uint16_t port) {
  if (m_acceptThread.joinable()) return false;
  platform::TcpListener::Step failed = platform::TcpListener::Step::kNone;
  const int rc = m_listener.Listen(std::string(), port, kBacklog, &failed);
  if (rc != 0) {
    const char* format = failed == platform::TcpListener::Step::kCreate ? "create socket error : %1"
                         : failed == platform::TcpListener::Step::kBind ? "bind failed. error : %1"
                                                                         : "listen failed. error : %1";
    TellListenFailure(QString::fromLatin1(format).arg(rc), port, rc);
    return false;
  }
  // The connections the bounds allow (pending, held, logged in, and the rest of the program)
  // need more descriptors than a session's usual soft limit of 1,024: raised within the hard one.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kWantedDescriptors) {
    files.rlim_cur = std::min<rlim_t>(kWantedDescriptors, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // The addresses that logged in before keep their share from the start.
  m_admission.LoadKnownAddresses(platform::ProgramPath(QString::fromLatin1(CKnownAddresses::kFileName)));
  CThreadMessageAsync::Start();
  m_stop.store(false);
  m_acceptThread = std::thread([this] { AcceptProc(); });
  m_watchThread = std::thread([this] { WatchProc(); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Connections and threads

CTcpServer::SocketPtr CTcpServer::Register(std::unique_ptr<platform::TcpSocket> socket) {
  SocketPtr shared(socket.release());
  std::lock_guard lock(m_liveLock);
  m_live.emplace(shared.get(), shared);
  if (m_stop.load()) shared->Interrupt();  // shut-down passed the interrupt already
  return shared;
}

void CTcpServer::Close(const SocketPtr& socket) {
  if (!socket) return;
  socket->Interrupt();  // wakes any other waiter; the descriptor closes with the last owner
  std::lock_guard lock(m_liveLock);
  m_live.erase(socket.get());
}

void CTcpServer::ReapThreads() {
  std::list<DTracked> finished;
  {
    std::lock_guard lock(m_threadLock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (it->done->load()) {
        finished.splice(finished.end(), m_threads, it++);
      } else {
        ++it;
      }
    }
  }
  for (DTracked& tracked : finished) tracked.thread.join();
}

void CTcpServer::Spawn(std::function<void()> proc) {
  ReapThreads();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(m_threadLock);
  m_threads.push_back(DTracked{std::thread([proc = std::move(proc), done] {
                                 proc();
                                 done->store(true);
                               }),
                               done});
}

void CTcpServer::SpawnRun(const CAdmission::RunPtr& run, std::function<void()> proc) {
  Spawn([this, run, proc = std::move(proc)] {
    proc();
    m_admission.GiveRequestThread(run);
  });
}

int CTcpServer::GetRequestThreadCount(const std::string& address) { return m_admission.RequestThreadCount(address); }

size_t CTcpServer::GetRequestThreadCount() {
  ReapThreads();
  std::lock_guard lock(m_threadLock);
  return m_threads.size();
}

size_t CTcpServer::GetClientCount() const {
  std::lock_guard lock(m_clientLock);
  return m_clients.size();
}

std::vector<int> CTcpServer::GetClientHandles() const {
  std::lock_guard lock(m_clientLock);
  std::vector<int> handles;
  for (const auto& [handle, client] : m_clients) handles.push_back(handle);
  return handles;
}

// A connection whose peer hung up gives no login, even before the watch thread removed it.
bool CTcpServer::HasLogin(const std::string& address) const {
  std::lock_guard lock(m_clientLock);
  return std::any_of(m_clients.begin(), m_clients.end(), [&](const auto& entry) {
    return entry.second.address == address && !entry.second.socket->PeerClosed();
  });
}

bool CTcpServer::LoginFits(const std::string& address) {
  size_t logins = 0, ofAddress = 0;
  {
    std::lock_guard lock(m_clientLock);
    for (const auto& [handle, client] : m_clients) {
      if (client.socket->PeerClosed()) continue;
      ++logins;
      if (client.address == address) ++ofAddress;
    }
  }
  if (logins >= static_cast<size_t>(CAdmission::kMaxLogins)) {
    m_admission.NoteLoginsFull(logins);
    return false;
  }
  return ofAddress < static_cast<size_t>(CAdmission::kMaxLoginsPerAddress);
}

bool CTcpServer::HasLogin(const std::string& address, int userId) const {
  std::lock_guard lock(m_clientLock);
  return std::any_of(m_clients.begin(), m_clients.end(), [&](const auto& entry) {
    return entry.second.address == address && entry.second.userId == userId && !entry.second.socket->PeerClosed();
  });
}

void CTcpServer::DropClient(const SocketPtr& socket) {
  {
    std::lock_guard lock(m_clientLock);
    auto it = m_clients.find(socket->Handle());
    if (it != m_clients.end() && it->second.socket == socket) m_clients.erase(it);
  }
  Close(socket);
}

void CTcpServer::WatchProc() {
  // Only hang-ups are asked for: the acknowledgements of broadcasts are the worker's to read.
  std::vector<pollfd> polls;
  std::vector<SocketPtr> sockets;
  bool told = false;
  for (;;) {
    std::function<void()> hook;
    {
      std::lock_guard lock(m_hookLock);
      hook = m_watchResetHook;
    }
    if (hook) hook();
    // Made unreadable before the flag is read: a shut-down from now on wakes the poll below.
    m_watchWake.Reset();  // and before the list is taken: so does a login from now on
    if (m_stop.load()) return;
    polls.clear();
    sockets.clear();
    polls.push_back(pollfd{m_watchWake.Fd(), POLLIN, 0});
    {
      std::lock_guard lock(m_clientLock);
      for (const auto& [handle, client] : m_clients) {
        polls.push_back(pollfd{handle, POLLRDHUP, 0});
        sockets.push_back(client.socket);
      }
    }
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // (Out of memory for the poll.) Logins must still end with their connections: try again.
      if (!told) std::fprintf(stderr, "client server: watching the logins failed (%s); trying again\n", std::strerror(errno));
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    told = false;
    for (size_t k = 1; k < polls.size(); ++k) {
      if ((polls[k].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) DropClient(sockets[k - 1]);
    }
  }
}

void CTcpServer::AcceptProc() {
  std::vector<CAdmission::DAdmitted> admitted;
  while (!m_stop.load()) {
    auto accepted = std::make_unique<platform::TcpSocket>();
    // Held connections of known addresses take the room that came; the others are closed when
    // their time is up.
    admitted.clear();
    const int due = m_admission.RetryHeld(&admitted);
    for (CAdmission::DAdmitted& entry : admitted) {
      {
        std::lock_guard lock(m_liveLock);
        m_live.emplace(entry.socket.get(), entry.socket);
      }
      if (m_stop.load()) entry.socket->Interrupt();
      StartReceiving(entry.socket, entry.loggedIn, entry.known, entry.pending);
    }
    const int rc = m_listener.Accept(accepted.get(), due < 0 ? platform::TcpSocket::kInfinite : due);
    if (rc != 0) {
      if (m_stop.load() || m_listener.Interrupted()) return;
      if (rc == ETIMEDOUT) continue;
      if (rc == EMFILE || rc == ENFILE || rc == ENOBUFS || rc == ENOMEM) {
        // The connection waits in the backlog and the listener stays readable: trying again at
        // once would spin. Closing connections frees descriptors meanwhile.
        m_acceptFailures.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
        while (!m_stop.load() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      continue;  // or a connection that broke before it was taken
    }
    if (m_stop.load()) return;
    // Each request is read on a thread of its own, so a slow client holds up nobody else; beyond
    // the limits new connections are held unanswered a moment, then closed.
    const std::string address = accepted->PeerAddress();
    if (address.empty()) continue;
    const bool loggedIn = HasLogin(address);
    const bool known = loggedIn || m_admission.LoggedInBefore(address);
    SocketPtr socket = Register(std::move(accepted));
    CAdmission::PendingPtr pending = m_admission.AdmitConnection(address, known, loggedIn, socket);
    if (!pending) {
      {
        std::lock_guard lock(m_liveLock);
        m_live.erase(socket.get());
      }
      // A known address's connection waits its turn as long as its request may take to come.
      m_admission.Hold(address, known, loggedIn, std::move(socket), m_requestTimeoutMs.load());
      continue;
    }
    StartReceiving(socket, loggedIn, known, pending);
  }
}

void CTcpServer::StartReceiving(const SocketPtr& socket, bool loggedIn, bool known,
                                const CAdmission::PendingPtr& pending) {
  Spawn([this, socket, loggedIn, known, pending] {
    ReceiveProc(socket, loggedIn, known, pending);
    m_admission.Release(pending);
  });
}

int CTcpServer::GetReceivingCount(const std::string& address) { return m_admission.PendingCount(address); }

void CTcpServer::ReceiveProc(SocketPtr socket, bool loggedIn, bool known, const CAdmission::PendingPtr& pending) {
  DBufferFile* buffer = AcquireBuffer();
  const auto start = std::chrono::steady_clock::now();
  const int requestTimeout = m_requestTimeoutMs.load();
  // (An evicted connection was interrupted: its wait ends at once.)
  if (socket->WaitReadable(loggedIn ? requestTimeout : std::min(m_firstByteTimeoutMs.load(), requestTimeout)) != 0) {
    ReleaseBuffer(buffer);
    Close(socket);
    return;
  }
  m_admission.MarkSpeaking(pending);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const int left = std::max(0, requestTimeout - static_cast<int>(waited.count()));
  if (!ReceiveChunks(*socket, *buffer, m_stop, left) || m_stop.load()) {
    ReleaseBuffer(buffer);
    Close(socket);
    return;
  }
  m_admission.MarkComplete(pending);
  const std::string address = socket->PeerAddress();
  const int32_t code = RecordCodeOf(buffer);
  auto queued = std::make_unique<DPending>();
  queued->socket = socket;
  if (code == TCP_REQ_LOGIN) {
    ReceiveLogin(buffer, std::move(queued), address, known, pending);
    return;
  }
  // A query of a logged-in address waits here for its request thread.
  if ((code == TCP_REQ_SQL || code == TCP_REQ_COLUMNS) && HasLogin(address)) {
    queued->run = m_admission.TakeRequestThread(address, socket, code == TCP_REQ_SQL, CAdmission::kRequestWaitMs);
  }
  Post(TCP_REQUEST, reinterpret_cast<uintptr_t>(buffer), reinterpret_cast<intptr_t>(queued.release()), false);
}

void CTcpServer::ReceiveLogin(DBufferFile* buffer, std::unique_ptr<DPending> queued, const std::string& address,
                              bool known, const CAdmission::PendingPtr& pending) {
  const SocketPtr socket = queued->socket;
  // Waits for the check, pending like an idle connection: a closed connection, another that
  // needs the slot or shut-down ends the wait.
  const auto giveUp = [&] {
    ReleaseBuffer(buffer);
    Close(socket);
  };
  m_admission.MarkWaiting(pending);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CAdmission::kMaxLoginWaitMs);
  for (int wait; (wait = m_admission.TakeLoginCheck(address, known)) != 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !m_stop.load()) {
      // Waited its longest: told so with the failed login's answer (no failure counted), so the
      // client knows the port is busy, not dead.
      SendRecord([](platform::Archive& out) { out << TCP_LOGIN_FAILED << int32_t(-1); }, *socket, m_stop);
      giveUp();
      return;
    }
    if (m_stop.load() || socket->WaitReadable(std::min<int>(wait, left.count())) != ETIMEDOUT) {
      giveUp();
      return;
    }
  }
  m_admission.MarkComplete(pending);
  auto verdict = std::make_shared<DLoginVerdict>();
  queued->loginCheck = true;
  queued->verdict = verdict;
  Post(TCP_REQUEST, reinterpret_cast<uintptr_t>(buffer), reinterpret_cast<intptr_t>(queued.release()), false);
  // The worker checks it at once; a wrong password is answered here, when it is due.
  CAdmission::Clock::time_point answerAt;
  {
    std::unique_lock lock(verdict->lock);
    // (The worker settles every login it takes or drops; one that ended at shut-down takes none.)
    while (verdict->state == DLoginVerdict::kWaiting && !(m_stop.load() && !IsRunning())) {
      verdict->wake.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (verdict->state != DLoginVerdict::kFailed) return;
    answerAt = verdict->answerAt;
  }
  m_admission.MarkWaiting(pending);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(answerAt - m_admission.Now()).count();
  if (left <= 0 || socket->WaitReadable(static_cast<int>(left)) == ETIMEDOUT) {
    SendRecord([](platform::Archive& out) { out << TCP_LOGIN_FAILED << int32_t(-1); }, *socket, m_stop);
  }
  Close(socket);
}

void CTcpServer::DLoginVerdict::Settle(State to, CAdmission::Clock::time_point at) {
  {
    std::lock_guard guard(lock);
    if (state != kWaiting) return;
    state = to;
    answerAt = at;
  }
  wake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The worker

void CTcpServer::OnMessage(int code, uintptr_t wParam, intptr_t lParam) {
  switch (code) {
    case TCP_BROADCAST: {
      // This record and the ones queued right behind it go out as one run.
      std::vector<std::pair<uintptr_t, intptr_t>> following;
      TakeFollowing(TCP_BROADCAST, kMaxBroadcastRun - 1, following);
      std::vector<DBufferFile*> records{reinterpret_cast<DBufferFile*>(wParam)};
      for (const auto& [buffer, unused] : following) records.push_back(reinterpret_cast<DBufferFile*>(buffer));
      SendBroadcasts(records);  // may take more records
      for (DBufferFile* buffer : records) ReleaseBuffer(buffer);
      break;
    }
    case TCP_REQUEST: {
      std::unique_ptr<DPending> pending(reinterpret_cast<DPending*>(lParam));
      auto* buffer = reinterpret_cast<DBufferFile*>(wParam);
      ServeRequest(buffer, *pending);
      m_admission.GiveRequestThread(pending->run);  // when it was not used
      if (pending->loginCheck) m_admission.ReturnLoginCheck();
      if (pending->verdict) pending->verdict->Settle(DLoginVerdict::kServed);
      ReleaseBuffer(buffer);
      break;
    }
    case TCP_CLOSE_ALL:
      CloseAllNow();
      break;
    case TCP_CLOSE_USER:
      CloseUserNow(static_cast<int>(wParam));
      break;
    default:
      break;
  }
}

void CTcpServer::OnDiscard(int code, uintptr_t wParam, intptr_t lParam) {
  CTcpBasic::OnDiscard(code, wParam, lParam);
  if (code == TCP_REQUEST) {
    std::unique_ptr<DPending> pending(reinterpret_cast<DPending*>(lParam));
    m_admission.GiveRequestThread(pending->run);
    if (pending->loginCheck) m_admission.ReturnLoginCheck();
    if (pending->verdict) pending->verdict->Settle(DLoginVerdict::kServed);
    Close(pending->socket);
  }
}

void CTcpServer::SendBroadcasts(std::vector<DBufferFile*>& records) {
  // Each client runs through the records on its own: a chunk, its acknowledgement, the next chunk,
  // while one poll waits for the acknowledgements of all of them. A client that is through takes
  // the broadcasts queued meanwhile while a slow one is still awaited, so a slow client holds up
  // nobody else; one that stopped reading costs one acknowledgement time-out and is dropped.
  using Clock = std::chrono::steady_clock;
  struct DPeer {
    int handle;
    SocketPtr socket;
    size_t record = 0;  // next record to send
    size_t offset = 0;  // its next chunk
    bool waiting = false;
    bool failed = false;
    size_t ackHave = 0;
    char ack[kAckBytes] = {};
    Clock::time_point deadline{};
  };
  std::vector<DPeer> peers;
  // Logins are served by this thread too: the clients stay the same during the run.
  {
    std::lock_guard lock(m_clientLock);
    peers.reserve(m_clients.size());
    for (const auto& [handle, client] : m_clients) peers.push_back(DPeer{handle, client.socket});
  }
  if (peers.empty()) return;
  const auto skipEmpty = [&](DPeer& peer) {
    while (peer.record < records.size() && records[peer.record]->GetLength() == 0) ++peer.record;
  };
  std::vector<std::pair<uintptr_t, intptr_t>> following;
  const int ackTimeout = GetAckTimeout();
  char chunk[1 + kChunkPayload];
  std::vector<pollfd> polls;
  std::vector<size_t> polled;  // the peer of each poll entry
  polls.reserve(peers.size());
  polled.reserve(peers.size());
  for (;;) {
    if (m_stop.load()) return;
    // Every peer that is not waiting sends its next chunk.
    for (DPeer& peer : peers) {
      if (peer.failed || peer.waiting) continue;
      skipEmpty(peer);
      if (peer.record >= records.size()) continue;
      const DBufferFile* buffer = records[peer.record];
      const size_t length = buffer->GetLength();
      const bool last = peer.offset + kChunkPayload >= length;
      const size_t size = last ? length - peer.offset : kChunkPayload;
      chunk[0] = last ? 1 : 0;
      std::memcpy(chunk + 1, buffer->Data() + peer.offset, size);
      size_t sent = 0;
      if (peer.socket->Send(chunk, size + 1, &sent, ackTimeout) != 0 || sent != size + 1) {
        peer.failed = true;
        continue;
      }
      peer.waiting = true;
      peer.ackHave = 0;
      peer.deadline = Clock::now() + std::chrono::milliseconds(ackTimeout);
    }
    // A client that is through while others are still awaited takes what was queued meanwhile.
    const bool anyThrough = std::any_of(peers.begin(), peers.end(), [&](const DPeer& peer) {
      return !peer.failed && !peer.waiting && peer.record >= records.size();
    });
    const bool anyWaiting = std::any_of(peers.begin(), peers.end(), [](const DPeer& peer) {
      return !peer.failed && peer.waiting;
    });
    if (anyThrough && anyWaiting && records.size() < kMaxBroadcastRun) {
      following.clear();
      if (TakeFollowing(TCP_BROADCAST, kMaxBroadcastRun - records.size(), following) > 0) {
        for (const auto& [buffer, unused] : following) records.push_back(reinterpret_cast<DBufferFile*>(buffer));
        continue;
      }
    }
    // Waits for the acknowledgements.
    polls.clear();
    polled.clear();
    Clock::time_point nearest = Clock::time_point::max();
    for (size_t i = 0; i < peers.size(); ++i) {
      if (!peers[i].waiting || peers[i].failed) continue;
      polls.push_back(pollfd{peers[i].socket->Handle(), POLLIN, 0});
      polled.push_back(i);
      nearest = std::min(nearest, peers[i].deadline);
    }
    if (polls.empty()) break;  // every peer is through or failed
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    // A short cap so that shut-down is seen (it also wakes every socket).
    // While a client is through, broadcasts queued meanwhile are looked for every few milliseconds.
    const int waitMs = static_cast<int>(std::clamp<long long>(left + 1, 0, anyThrough ? 5 : 200));
    const int ready = ::poll(polls.data(), polls.size(), waitMs);
    if (ready < 0 && errno != EINTR) {
      for (size_t i : polled) peers[i].failed = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    for (size_t k = 0; k < polls.size(); ++k) {
      DPeer& peer = peers[polled[k]];
      if (ready > 0 && polls[k].revents != 0) {
        size_t received = 0;
        const int rc = peer.socket->Receive(peer.ack + peer.ackHave, kAckBytes - peer.ackHave, &received, 0);
        if (rc == ETIMEDOUT) continue;  // woken without bytes
        if (rc != 0 || received == 0) {
          peer.failed = true;
          continue;
        }
        peer.ackHave += received;
        if (peer.ackHave < kAckBytes) continue;
        if (static_cast<uint8_t>(peer.ack[0]) != kAckByte) {
          peer.failed = true;
          continue;
        }
        peer.waiting = false;
        peer.offset += kChunkPayload;
        if (peer.offset >= records[peer.record]->GetLength()) {
          ++peer.record;
          peer.offset = 0;
        }
      } else if (now >= peer.deadline) {
        peer.failed = true;
      }
    }
  }
  std::vector<SocketPtr> dropped;
  {
    std::lock_guard lock(m_clientLock);
    for (const DPeer& peer : peers) {
      if (!peer.failed) continue;
      auto it = m_clients.find(peer.handle);
      if (it != m_clients.end() && it->second.socket == peer.socket) m_clients.erase(it);
      dropped.push_back(peer.socket);
    }
  }
  for (const SocketPtr& socket : dropped) Close(socket);
}

void CTcpServer::CloseAllNow() {
  std::map<int, DClient> clients;
  {
    std::lock_guard lock(m_clientLock);
    clients.swap(m_clients);
  }
  for (auto& [handle, client] : clients) Close(client.socket);
}

void CTcpServer::CloseAllClients() { Post(TCP_CLOSE_ALL, 0, 0, false); }

void CTcpServer::CloseUserNow(int userId) {
  std::vector<SocketPtr> sockets;
  {
    std::lock_guard lock(m_clientLock);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      if (it->second.userId == userId) {
        sockets.push_back(it->second.socket);
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const SocketPtr& socket : sockets) Close(socket);
}

// On the worker, behind a login of the user that may be in progress.
void CTcpServer::CloseUserClients(int userId) { Post(TCP_CLOSE_USER, static_cast<uintptr_t>(userId), 0, false); }

// ---------------------------------------------------------------------------------------------
// Broadcasts

void CTcpServer::NotifyReading(int status, const QString& areaName, const QString& key, int channelNo, float value1,
                               float value2) {
  Broadcast([&](platform::Archive& ar) {
    ar << TCP_READING << areaName << key << int32_t(channelNo) << value1 << value2 << int32_t(status);
  });
}

void CTcpServer::NotifyAcquisitionStarted(const QString& areaName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_ACQ_STARTED << areaName; });
}

void CTcpServer::NotifyAcquisitionStopped(const QString& areaName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_ACQ_STOPPED << areaName; });
}

void CTcpServer::NotifyAreaRenamed(const QString& oldName, const QString& newName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_AREA_RENAMED << oldName << newName; });
}

void CTcpServer::NotifyAreaDeleted(const QString& areaName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_AREA_DELETED << areaName; });
}

void CTcpServer::NotifyAreaClosed(const QString& areaName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_AREA_CLOSED << areaName; });
}

void CTcpServer::NotifyDeviceRenamed(const QString& areaName, const QString& oldName, const QString& newName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_DEVICE_RENAMED << areaName << oldName << newName; });
}

void CTcpServer::NotifyDeviceDeleted(const QString& areaName, const QString& deviceName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_DEVICE_DELETED << areaName << deviceName; });
}

void CTcpServer::NotifyChannelRenamed(const QString& areaName, const QString& deviceName, const QString& oldName,
                                      const QString& newName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_CHANNEL_RENAMED << areaName << deviceName << oldName << newName; });
}

void CTcpServer::NotifyChannelDeleted(const QString& areaName, const QString& deviceName, const QString& channelName) {
  Broadcast([&](platform::Archive& ar) { ar << TCP_CHANNEL_DELETED << areaName << deviceName << channelName; });
}

void CTcpServer::NotifyChannelChanged(const QString& areaName, const QString& channelName, CChannel& channel) {
  Broadcast([&](platform::Archive& ar) {
    ar << TCP_CHANNEL_CHANGED << areaName << channelName;
    channel.Serialize(ar);
  });
}

void CTcpServer::BroadcastReading(int status, const QString& areaName, const QString& key, int channelNo, float value1,
                                  float value2) {
  NotifyReading(status, areaName, key, channelNo, value1, value2);
}

void CTcpServer::BroadcastAcquisitionStarted(const QString& areaName) { NotifyAcquisitionStarted(areaName); }

void CTcpServer::BroadcastAcquisitionStopped(const QString& areaName) { NotifyAcquisitionStopped(areaName); }
