#pragma once
// CAdmission: every bound a peer of the client server meets, in one place. The server asks it
// before it takes a connection, serves a login, runs a request on a thread of its own or builds a
// reply; what it refuses is refused as the request's failure (see each bound).
//
// Connections waiting for their request ("pending"): counted per address, where every loopback
// address (127.0.0.0/8, ::1) is one address; at most kMaxPendingPerAddress from one address and
// kMaxPending in all, the last kReservedForLogins only for addresses that hold a login. New
// connections of one address are bounded in rate (kConnectionBurst at once, then
// kConnectionsPerSecond). When a bound is full, the oldest connection whose request has not come
// (no byte of it waits to be read) is closed to make room: complete requests go before idle
// connections. A connection refused is closed at once, without an answer.
//
// Logins: at most kMaxLoginsPerAddress logged-in connections from one address and kMaxLogins in
// all; a login past them gets the failed login's answer. Failed logins: after kFreeLoginFailures
// in a row from one address its next logins wait (kLoginDelayMs doubling up to kMaxLoginDelayMs),
// and failed logins of the whole port are bounded in rate (kPortLoginFailureBurst, then
// kPortLoginFailuresPerMinute): a login is checked only when the port may still fail one; it waits
// up to kMaxLoginWaitMs for that, then gets the failed answer unchecked. The first time the port's
// bound is reached (again after it recovered fully) the window is told which addresses failed and
// which user names they tried.
//
// Request threads (row streams, column queries, background pictures): at most kMaxRequestThreads,
// and kMaxRequestThreadsPerAddress for one address. A query that finds them all taken waits up to
// kRequestWaitMs; while it waits, an address that holds more than its share (the threads divided
// by the addresses that hold or want one) is asked to end its oldest row streams: they close at
// once, as a failed query closes. A stream whose client acknowledges nothing for the
// acknowledgement time-out ends too.
//
// Replies: one reply stays within kMaxReplyBytes; all the replies being built or sent share
// kReplyBudgetBytes. A reply that finds the budget spent waits up to kReplyWaitMs for bytes to be
// given back, then fails as a query past its bound fails; the oldest reply never waits (so the
// replies in flight hold at most kReplyBudgetBytes plus one reply).

#include "platform/net/tcp_socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QString>

class CAdmission {
 public:
  using Clock = std::chrono::steady_clock;
  using SocketPtr = std::shared_ptr<platform::TcpSocket>;

  static constexpr int kMaxPending = 256;
  static constexpr int kMaxPendingPerAddress = 8;
  static constexpr int kReservedForLogins = 32;
  static constexpr int kConnectionBurst = 100;
  static constexpr int kConnectionsPerSecond = 50;
  // A connection from an address without a login sends its first byte within this time.
  static constexpr int kFirstByteTimeoutMs = 2000;

  static constexpr int kMaxLogins = 256;
  static constexpr int kMaxLoginsPerAddress = 64;
  static constexpr int kFreeLoginFailures = 3;
  static constexpr int kLoginDelayMs = 1000;
  static constexpr int kMaxLoginDelayMs = 30000;
  static constexpr size_t kMaxLoginFailureAddresses = 4096;
  static constexpr int kPortLoginFailureBurst = 20;
  static constexpr int kPortLoginFailuresPerMinute = 60;
  static constexpr int kMaxLoginWaitMs = 30000;

  static constexpr int kMaxRequestThreads = 32;
  static constexpr int kMaxRequestThreadsPerAddress = 4;
  static constexpr int kRequestWaitMs = 10000;

  static constexpr size_t kMaxReplyBytes = 64 * 1024 * 1024;
  static constexpr size_t kReplyBudgetBytes = 256 * 1024 * 1024;
  static constexpr int kReplyWaitMs = 10000;

  // The address a peer is counted under for pending connections and their rate.
  static std::string PendingKey(const std::string& address);
  // The delay after `failures` failed logins in a row, the first delay being `firstMs`.
  static int LoginDelayAfter(int failures, int firstMs);
  // Whether one more login fits, with `logins` logged-in connections, `ofAddress` of them from its
  // address.
  static bool LoginFits(size_t logins, size_t ofAddress);

  CAdmission();
  ~CAdmission();

  // Ends every wait (shut-down): takers get their refusal, running streams their end.
  void Stop();

  // ----- Pending connections
  struct DPending {
    enum State { kIdle, kSpeaking, kComplete };
    std::string key;
    Clock::time_point since;
    SocketPtr socket;
    State state = kIdle;   // under the admission's lock
    bool evicted = false;  // its slot was taken for another connection
  };
  using PendingPtr = std::shared_ptr<DPending>;
  // A slot for a new connection of `address`, or null past the bounds (the socket is then the
  // caller's to close). An idle connection evicted for it is interrupted.
  PendingPtr AdmitConnection(const std::string& address, bool loggedIn, const SocketPtr& socket);
  // The connection's first byte came (it is no longer idle) / its request is complete.
  void MarkSpeaking(const PendingPtr& pending);
  void MarkComplete(const PendingPtr& pending);
  void Release(const PendingPtr& pending);
  int PendingCount() const;
  int PendingCount(const std::string& address) const;  // of the address's key
  void SetConnectionRate(int burst, int perSecond);

  // ----- Failed logins
  int GetLoginDelay(const std::string& address);
  void SetLoginDelay(int ms) { m_loginDelayMs.store(ms); }
  // Waits until the port may fail one more login and reserves it; false when `waitMs` passed (or
  // at shut-down): the login is then answered as failed without being checked.
  bool TakeLoginCheck(int waitMs);
  // Gives back a reservation whose login was not checked after all.
  void ReturnLoginCheck();
  // The outcome of a checked login (gives its reservation back when it was accepted). Returns the
  // failures in a row of the address.
  int NoteLogin(const std::string& address, const QString& user, bool accepted);
  // A login answered as failed without a check: counted for the notice only.
  void NoteUncheckedLogin(const std::string& address, const QString& user);
  void SetPortLoginFailureRate(int burst, int perMinute);

  // ----- Request threads
  struct DRun {
    std::string address;
    uint64_t order = 0;
    bool rowStream = false;
    SocketPtr socket;  // interrupted when the run is asked to end
    std::atomic<bool> end{false};  // the run is asked to end (its share, or shut-down)
  };
  using RunPtr = std::shared_ptr<DRun>;
  // A request thread for `address`, waiting up to `waitMs` when all are taken; null when refused.
  // A row stream asked to end has its socket interrupted.
  RunPtr TakeRequestThread(const std::string& address, const SocketPtr& socket, bool rowStream, int waitMs);
  void GiveRequestThread(const RunPtr& run);
  int RequestThreadCount() const;
  int RequestThreadCount(const std::string& address) const;

  // ----- Reply bytes
  // Bytes of the reply budget held by one reply; given back when it is destroyed.
  class DReplyBytes {
   public:
    explicit DReplyBytes(CAdmission& admission) : m_admission(admission) {}
    ~DReplyBytes();
    DReplyBytes(const DReplyBytes&) = delete;
    DReplyBytes& operator=(const DReplyBytes&) = delete;
    // Holds `total` bytes (more or fewer than now); false when the budget stays spent for the
    // reply wait (kReplyWaitMs) or at shut-down.
    // `waitMs` < 0: the reply wait.
    bool Hold(size_t total, int waitMs = -1);
    size_t Held() const { return m_held; }

   private:
    CAdmission& m_admission;
    size_t m_held = 0;
    uint64_t m_order = 0;
  };
  size_t ReplyBytesInUse() const;
  void SetReplyBudget(size_t bytes) { m_replyBudget.store(bytes); }
  void SetReplyWait(int ms) { m_replyWaitMs.store(ms); }

 private:
  void EvictLocked(const PendingPtr& pending);
  PendingPtr IdleVictimLocked(const std::string* key);
  bool TakeConnectionToken(const std::string& key, Clock::time_point now);
  void RefillPortLocked(Clock::time_point now);
  bool MayGrantLocked(const std::string& address) const;
  void AskOverShareLocked();
  void GrantLocked(const RunPtr& run);
  // `order`: the reply's place among the replies (0: none yet, given here).
  bool TakeReplyBytes(size_t bytes, uint64_t& order, int waitMs);
  // Gives bytes back; with `bytes` 0 and an order, the reply is through.
  void GiveReplyBytes(size_t bytes, uint64_t order);

  std::atomic<bool> m_stopped{false};

  mutable std::mutex m_pendingLock;
  std::list<PendingPtr> m_pending;         // oldest first
  std::map<std::string, int> m_pendingByKey;
  int m_pendingTotal = 0;
  struct DBucket {
    double tokens = 0;
    Clock::time_point at{};
  };
  std::map<std::string, DBucket> m_connectionBuckets;
  int m_connectionBurst = kConnectionBurst;
  int m_connectionsPerSecond = kConnectionsPerSecond;

  std::mutex m_loginLock;
  std::condition_variable m_loginWake;
  std::atomic<int> m_loginDelayMs{kLoginDelayMs};
  struct DLoginFailures {
    int count = 0;
    uint64_t last = 0;
  };
  std::map<std::string, DLoginFailures> m_loginFailures;
  uint64_t m_loginFailureOrder = 0;
  DBucket m_portBucket;
  bool m_portBucketStarted = false;
  int m_portBurst = kPortLoginFailureBurst;
  int m_portPerMinute = kPortLoginFailuresPerMinute;
  bool m_portToldOnce = false;  // the notice of the current episode was given
  std::set<std::string> m_episodeAddresses;
  std::set<QString> m_episodeUsers;

  mutable std::mutex m_runLock;
  std::condition_variable m_runWake;
  std::list<RunPtr> m_runs;  // oldest first
  std::map<std::string, int> m_runsByAddress;
  std::list<std::string> m_runWaiters;  // addresses waiting for a thread, in arrival order
  uint64_t m_runOrder = 0;

  mutable std::mutex m_replyLock;
  std::condition_variable m_replyWake;
  size_t m_replyInUse = 0;
  uint64_t m_replyOrder = 0;
  std::set<uint64_t> m_replyHolders;  // the orders of the replies that hold or wait
  std::atomic<size_t> m_replyBudget{kReplyBudgetBytes};
  std::atomic<int> m_replyWaitMs{kReplyWaitMs};
};
