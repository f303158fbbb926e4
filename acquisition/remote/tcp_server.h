#pragma once
// CTcpServer: the client server. Client programs of the family connect on TCP port 9027 (profile
// [Settings] "ClientServerPort" may name another), send one request each and read the answer on
// the same connection. A client that logged in keeps its connection and receives the broadcast
// records: readings, acquisition start and stop, renamed and deleted areas, devices and channels,
// and a channel's changed settings.
//
// Threads: the accept thread hands each new connection that CAdmission admits to a receiving thread
// of its own, which reads the request within the request time-out and queues it to the worker; the
// worker checks logins (a wrong password is answered by its receiving thread when its answer is
// due) and sends every broadcast; a layout thread serves the layout requests: the page writes its
// layout part once for all the requests waiting when it is written (one reply head of channels
// for each user asking), and their replies go out side by side, started in the order the
// requests came; SQL row streams, column queries and
// background pictures go out on request threads of their own, as CAdmission allows. All of them are
// tracked and ended at shut-down, which wakes every socket wait and cancels the queries in progress.
// Every bound a peer meets is in admission.h.
//
// Access: a request that reads data (6, 8, 9, 33) is served only when the peer's address holds a
// live logged-in connection (for 8, one of the request's user); otherwise, as for an unknown code
// or a malformed request, the connection is closed without an answer. A login lasts as long as its
// connection: a watch thread sees a logged-in connection hang up and removes the login at once.
// Deleting a user or changing its password closes that user's connections. SQL from
// clients runs read-only, on a database connection of its own, within the database's read-only
// time limit; its rows are read one by one as the client takes them.

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/remote/admission.h"
#include "acquisition/remote/tcp_basic.h"
#include "core/korb/singleton.h"
#include "core/users/client_sessions.h"
#include "platform/net/tcp_listener.h"
#include "platform/net/wake_fd.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CChannel;

// The layout pages as the client server reaches them (the main frame and its views, on the
// interface thread). Each call gives up when `cancel` becomes true.
class IRemoteAreaViews {
 public:
  virtual ~IRemoteAreaViews() = default;
  // Whether the area has an open page (the frame answers within 3000 ms).
  virtual bool HasAreaView(const QString& areaName, const std::atomic<bool>* cancel) = 0;
  // The page's layout part (layout, acquiring flag, background flag); false when the page is gone
  // or does not answer in time.
  virtual bool WriteLayout(const QString& areaName, QByteArray& bytes, const std::atomic<bool>* cancel) = 0;
  // The page's background picture record.
  virtual bool WriteBackground(const QString& areaName, QByteArray& bytes, const std::atomic<bool>* cancel) = 0;
};

// A client's request record decoded: its code (int32), then by code: login (7) the user name and
// the password; SQL (6) and background (9) a text (the SQL, the area name); layout (8) the area name
// and the user id; columns (33) the SQL and the column count. Other codes carry nothing we read.
struct DClientRequest {
  int32_t code = 0;
  QString text;
  QString password;
  int32_t number = 0;
};

class CTcpServer : public CTcpBasic, public IClientBroadcaster, public IClientSessions {
 public:
  static constexpr uint16_t kDefaultPort = 9027;
  // Connections the system completes before the accept thread takes them: room for the site's
  // client PCs while a peer reopens connections as fast as they are closed (a queue of 20 drops
  // their connection attempts, each retried by the system only after a second or more).
  static constexpr int kBacklog = 256;
  // At most this many queued broadcast records go out as one run.
  static constexpr size_t kMaxBroadcastRun = 4096;
  // What a peer may hold (connections, logins, request threads, reply bytes) and how failed
  // logins are slowed: see admission.h.
  static constexpr int kMaxColumns = 256;
  // Layout requests waiting for their reply, at most; past it a request is closed without an
  // answer.
  static constexpr size_t kMaxWaitingLayoutReplies = 1024;
  // Threads that send the replies of one layout write side by side.
  static constexpr size_t kLayoutSenders = 8;
  // When accepting fails for lack of descriptors or memory, the accept thread waits this long
  // before it tries again.
  static constexpr int kAcceptBackoffMs = 100;
  // The open descriptors the program asks for at start (within the system's hard limit).
  static constexpr unsigned kWantedDescriptors = 4096;

  // Request codes.
  static constexpr int32_t TCP_REQ_SQL = 6;
  static constexpr int32_t TCP_REQ_LOGIN = 7;
  static constexpr int32_t TCP_REQ_LAYOUT = 8;
  static constexpr int32_t TCP_REQ_BACKGROUND = 9;
  static constexpr int32_t TCP_REQ_COLUMNS = 33;
  // Login answers.
  static constexpr int32_t TCP_LOGIN_FAILED = 22;
  static constexpr int32_t TCP_LOGIN_OK = 23;
  // Broadcast records.
  static constexpr int32_t TCP_READING = 16;
  static constexpr int32_t TCP_ACQ_STARTED = 24;
  static constexpr int32_t TCP_ACQ_STOPPED = 25;
  static constexpr int32_t TCP_AREA_RENAMED = 37;
  static constexpr int32_t TCP_AREA_DELETED = 38;
  static constexpr int32_t TCP_AREA_CLOSED = 39;
  static constexpr int32_t TCP_DEVICE_RENAMED = 41;
  static constexpr int32_t TCP_DEVICE_DELETED = 48;
  static constexpr int32_t TCP_CHANNEL_RENAMED = 50;
  static constexpr int32_t TCP_CHANNEL_DELETED = 51;
  static constexpr int32_t TCP_CHANNEL_CHANGED = 52;

  // Decodes a request record; throws platform::ArchiveException when it is cut or malformed.
  static DClientRequest DecodeRequest(const QByteArray& bytes);

  CTcpServer();
  ~CTcpServer() override;

  // Listens on `port` (0: a free one) and starts the worker and the accept thread. A failure is
  // logged ("create socket error : %d", "bind failed. error : %d", "listen failed. error : %d"),
  // told in the window (listen_failure.h) and the program goes on without client service. False also when the server runs already.
  bool Start(uint16_t port = kDefaultPort);
  // Ends every thread of the server and closes every connection and the listening socket. Call it
  // before the server is destroyed (TcpServer::Destroy): the destructor calls it too, but by then
  // the worker's virtual handlers race with the destructors' change of the object's dynamic type.
  // A second call does nothing.
  void Shutdown();
  uint16_t GetPort() const { return m_listener.Port(); }

  // The pages, for layout and background requests (not owned; null: such requests are closed).
  void SetAreaViews(IRemoteAreaViews* views) { m_views.store(views); }
  // How long a new connection may take to send its request (10 s unless set; tests shorten it).
  void SetRequestTimeout(int ms) { m_requestTimeoutMs.store(ms); }
  // The first-byte time-out of connections from addresses without a login (tests change it).
  void SetFirstByteTimeout(int ms) { m_firstByteTimeoutMs.store(ms); }
  // The first delay after failed logins (CAdmission::kLoginDelayMs unless set; tests shorten it).
  void SetLoginDelay(int ms) { m_admission.SetLoginDelay(ms); }
  // How long the next wrong password from `address` waits before it is answered, past the port's
  // own bound (0: none).
  int GetLoginDelay(const std::string& address) { return m_admission.GetLoginDelay(address); }
  // The bounds, for tests that change their figures.
  CAdmission& Admission() { return m_admission; }
  // Called by the watch thread right before it makes its wake descriptor unreadable (tests hold it
  // there).
  void SetWatchResetHook(std::function<void()> hook) {
    std::lock_guard lock(m_hookLock);
    m_watchResetHook = std::move(hook);
  }

  // Broadcasts (each builds its record and returns at once).
  void NotifyReading(int status, const QString& areaName, const QString& key, int channelNo, float value1,
                     float value2);
  void NotifyAcquisitionStarted(const QString& areaName);
  void NotifyAcquisitionStopped(const QString& areaName);
  void NotifyAreaRenamed(const QString& oldName, const QString& newName);
  void NotifyAreaDeleted(const QString& areaName);
  void NotifyAreaClosed(const QString& areaName);
  void NotifyDeviceRenamed(const QString& areaName, const QString& oldName, const QString& newName);
  void NotifyDeviceDeleted(const QString& areaName, const QString& deviceName);
  void NotifyChannelRenamed(const QString& areaName, const QString& deviceName, const QString& oldName,
                            const QString& newName);
  void NotifyChannelDeleted(const QString& areaName, const QString& deviceName, const QString& channelName);
  // Record 52: the area, the channel's name and the channel's own record.
  void NotifyChannelChanged(const QString& areaName, const QString& channelName, CChannel& channel);

  // IClientBroadcaster (the acquisition of the pages).
  void BroadcastReading(int status, const QString& areaName, const QString& key, int channelNo, float value1,
                        float value2) override;
  void BroadcastAcquisitionStarted(const QString& areaName) override;
  void BroadcastAcquisitionStopped(const QString& areaName) override;
  // IClientSessions: queues the close of every client connection, or of those of one user.
  void CloseAllClients() override;
  void CloseUserClients(int userId) override;

  // For tests and diagnostics.
  size_t GetClientCount() const;
  int GetReceivingCount() const { return m_admission.PendingCount(); }
  // Connections of one peer address that wait for their request.
  int GetReceivingCount(const std::string& address);
  size_t GetRequestThreadCount();
  // Request threads serving one peer address now.
  int GetRequestThreadCount(const std::string& address);
  // Accepts that failed for lack of descriptors or memory.
  uint64_t GetAcceptFailures() const { return m_acceptFailures.load(); }
  // How many times a page was asked to write its layout part for clients.
  uint64_t GetLayoutWrites() const { return m_layoutWrites.load(); }
  // Layout requests queued for the next write.
  size_t GetWaitingLayoutRequests();
  // The bound of waiting layout requests (kMaxWaitingLayoutReplies unless set; tests lower it).
  void SetMaxWaitingLayoutRequests(size_t count) { m_maxLayoutAsks.store(count); }
  // The descriptors of the logged-in connections, in broadcast order (benchmarks compare a bare
  // send on the same connections).
  std::vector<int> GetClientHandles() const;

 protected:
  void OnMessage(int code, uintptr_t wParam, intptr_t lParam) override;
  void OnDiscard(int code, uintptr_t wParam, intptr_t lParam) override;

 private:
  using SocketPtr = std::shared_ptr<platform::TcpSocket>;
  struct DClient {
    SocketPtr socket;
    std::string address;
    int userId = 0;
  };
  // A received request: its connection (the buffer travels as wParam), the request thread taken
  // for a query, whether a login may be checked.
  // What the worker made of a login: served (answered and closed, or logged in) or a wrong
  // password, whose answer is due at `answerAt`.
  struct DLoginVerdict {
    enum State { kWaiting, kServed, kFailed };
    void Settle(State to, CAdmission::Clock::time_point at = {});
    std::mutex lock;
    std::condition_variable wake;
    State state = kWaiting;
    CAdmission::Clock::time_point answerAt{};
  };
  struct DPending {
    SocketPtr socket;
    CAdmission::RunPtr run;
    bool loginCheck = false;
    std::shared_ptr<DLoginVerdict> verdict;  // a login's
  };

  void AcceptProc();
  // Reads an admitted connection's request on a thread of its own.
  void StartReceiving(const SocketPtr& socket, bool loggedIn, bool known, const CAdmission::PendingPtr& pending);
  void ReceiveProc(SocketPtr socket, bool loggedIn, bool known, const CAdmission::PendingPtr& pending);
  // A login's request came: waits for its check, hands it to the worker, answers a wrong one.
  void ReceiveLogin(DBufferFile* buffer, std::unique_ptr<DPending> queued, const std::string& address, bool known,
                    const CAdmission::PendingPtr& pending);
  void ServeRequest(DBufferFile* buffer, DPending& pending);
  void ServeLogin(const DClientRequest& request, const SocketPtr& socket, bool check, DLoginVerdict* verdict);
  // Queues a layout request for the layout thread (started when none runs).
  void ServeLayout(const DClientRequest& request, const SocketPtr& socket);
  struct DLayoutAsk {
    SocketPtr socket;
    QString area;
    int32_t userId = 0;
  };
  struct DLayoutOut {
    SocketPtr socket;
    const QByteArray* head;  // the user's channels
    const QByteArray* body;  // the page's layout part, shared
    size_t offset = 0;
    bool waiting = false;
    bool done = false;
    bool failed = false;
    size_t ackHave = 0;
    char ack[kAckBytes] = {};
    std::chrono::steady_clock::time_point deadline{};
  };
  // The layout thread: serves the waiting layout requests, area by area, until none waits.
  void LayoutProc();
  void ServeLayouts(const QString& area, std::vector<DLayoutAsk>& asks);
  void SendLayouts(std::vector<DLayoutOut>& outs);
  void ServeBackground(const DClientRequest& request, const SocketPtr& socket);
  void ServeColumns(const DClientRequest& request, const SocketPtr& socket, const CAdmission::RunPtr& run);
  void SqlProc(SocketPtr socket, QString sql, const CAdmission::RunPtr& run);
  // Sends records to every logged-in client, in order, and drops the clients that fail. While a slow
  // client is awaited it appends the broadcasts queued behind to `records` (the caller releases them
  // all).
  void SendBroadcasts(std::vector<DBufferFile*>& records);
  void CloseAllNow();
  void CloseUserNow(int userId);
  // Watches the logged-in connections and removes each one whose peer hung up.
  void WatchProc();
  // Removes the login of this connection (when it is still the one of its handle) and closes it.
  void DropClient(const SocketPtr& socket);

  bool HasLogin(const std::string& address) const;
  bool HasLogin(const std::string& address, int userId) const;
  // Whether the logged-in connections leave room for one more login from `address` (the window
  // is told when the whole bound is reached).
  bool LoginFits(const std::string& address);
  // Sockets in use are registered so that shut-down can wake every wait on them.
  SocketPtr Register(std::unique_ptr<platform::TcpSocket> socket);
  void Close(const SocketPtr& socket);
  // Runs `proc` on a tracked thread.
  void Spawn(std::function<void()> proc);
  // Runs `proc` on a tracked thread that gives `run` back when it is through.
  void SpawnRun(const CAdmission::RunPtr& run, std::function<void()> proc);
  // Sends the failed answer of a refused request.
  void RefuseRequest(const DClientRequest& request, const SocketPtr& socket);
  void ReapThreads();
  void JoinThreads();

  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;
  std::thread m_watchThread;
  platform::WakeFd m_watchWake;  // a login came or shut-down began: the watch list is made again
  platform::TcpListener m_listener;
  mutable std::mutex m_clientLock;
  std::map<int, DClient> m_clients;  // by socket handle: the ascending order of the sockets

  std::mutex m_liveLock;
  std::map<platform::TcpSocket*, SocketPtr> m_live;

  struct DTracked {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_threadLock;
  std::list<DTracked> m_threads;
  CAdmission m_admission;
  std::mutex m_hookLock;
  std::function<void()> m_watchResetHook;
  std::atomic<uint64_t> m_acceptFailures{0};

  std::mutex m_layoutLock;
  std::vector<DLayoutAsk> m_layoutAsks;  // in the order they came
  bool m_layoutBuilding = false;         // the layout thread runs
  std::atomic<size_t> m_maxLayoutAsks{kMaxWaitingLayoutReplies};
  std::atomic<uint64_t> m_layoutWrites{0};

  std::atomic<IRemoteAreaViews*> m_views{nullptr};
  std::atomic<int> m_requestTimeoutMs{10000};
  std::atomic<int> m_firstByteTimeoutMs{CAdmission::kFirstByteTimeoutMs};
};

using TcpServer = korb::singleton<CTcpServer>;
