#pragma once
// CAdmission: every bound a peer of the client server meets, in one place. The server asks it
// before it takes a connection, serves a login, runs a request on a thread of its own or builds a
// reply; what it refuses is refused as the request's failure (see each bound).
//
// Addresses: every peer counts under its own address, loopback addresses too (127.0.0.1 and
// 127.77.0.1 are two peers). An address is "known" while it holds a login and once it has logged
// in, before this start too (CKnownAddresses keeps them in a file of the program folder); known
// addresses keep a share of the port's totals that the others cannot take. An address that holds a
// login is not bounded by its own connection rate, and its pending bound is a share of its own,
// kMaxPendingPerLoggedInAddress (a NAT of client programs): below it, its connections that sent
// nothing are closed for nobody; at it, they may be closed to make room like anyone's (for its own
// new connection only when that one's request is on its way: an idle newcomer is held). Its logins
// waiting for their check or their answer may always be closed like anyone's: only its queries
// are exempt from the address's bounds: past kMaxPendingPerAddress waiting logins its oldest
// waiting login is closed.
//
// Connections waiting for their request ("pending"): at most kMaxPendingPerAddress from one
// address and kMaxPending in all, the last kReservedForLogins only for known addresses. A login
// that waits for its turn or for its failed answer stays pending. When a bound is full a pending
// connection may be closed to make room, never one younger than kEvictionGraceMs and never one
// whose request came whole and is being served: the address's own oldest connection that sent
// nothing (else the oldest waiting login, else the oldest partial request) when the address is at
// its own bound; when the total is full, such a connection of the address that holds the most,
// provided it holds at least two more than the newcomer's address (a known newcomer takes first
// from addresses that are not known). New connections are bounded in rate per address
// (kConnectionBurst at once, then kConnectionsPerSecond) and for the whole port
// (kPortConnectionBurst, then kPortConnectionsPerSecond), the last kReservedConnectionTokens of
// the port's only for known addresses. A connection refused is held unanswered (at most
// kMaxRefusedHeld at once, the oldest of an address that is not known closed first, then the
// oldest idle one of the newcomer's own address): one of a
// known address waits its turn, tried again every kHeldRetryMs, for as long as a request may take
// to come (the server's request time-out); any other is closed after kRefusedHoldMs, so that a peer
// that reopens at once what was closed does not make the program spin.
//
// Logins: at most kMaxLoginsPerAddress logged-in connections from one address and kMaxLogins in
// all; a login past them gets the failed login's answer (the first time the whole bound is
// reached the status bar says so, with the count). Every login is checked when it comes; what is
// slowed is the answer of a wrong one. The port's failed logins form one bucket
// (kPortLoginFailureBurst, then kPortLoginFailuresPerMinute): a wrong password is answered when
// the bucket has earned it back, and, after kFreeLoginFailures in a row from one address, no
// sooner than kLoginDelayMs (doubling up to kMaxLoginDelayMs) after it came; the address's further
// logins wait for that answer. Logins of addresses that are not known wait while
// kMaxOwedLoginFailures failures are owed to the bucket (known ones while twice as many are), at
// most kMaxLoginWaitMs, after which they get the failed login's answer (not counted as a failure,
// so a client can tell a busy port from a dead one). The first time the
// port's bound is reached (again after it recovered fully) the window is told which addresses
// failed and which user names they tried.
//
// Request threads (row streams, column queries, background pictures): at most kMaxRequestThreads,
// and kMaxRequestThreadsPerAddress for one address. A query that finds them all taken, or its
// address's all taken, waits up to kRequestWaitMs for its turn; while it waits, an address that holds more than its share (the threads divided
// by the addresses that hold or want one) is asked to end its oldest row streams: they close at
// once, as a failed query closes. A stream whose client acknowledges nothing for the
// acknowledgement time-out ends too.
//
// Replies: one reply stays within kMaxReplyBytes; all the replies being built or sent share
// kReplyBudgetBytes. A reply that finds the budget spent waits for bytes to be given back, in the
// order the replies began: a newer reply takes nothing while an older one waits, the newest
// replies still being built (column queries) give their bytes back and begin again at their turn
// so that the older ones finish, and the oldest reply never waits (so the replies in flight hold
// at most kReplyBudgetBytes plus one reply, and each reply's turn comes). A reply fails only at
// its own deadline, kReplyDeadlineMs after it began (as long as a client's query may run), as a
// query past its bound fails.

#include "acquisition/remote/known_addresses.h"
#include "platform/net/tcp_socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
  // The pending share of an address that holds a login: enough for the client programs of a site
  // behind one NAT address, well below kMaxPending.
  static constexpr int kMaxPendingPerLoggedInAddress = 64;
  static constexpr int kReservedForLogins = 32;
  // A pending connection is never closed for another before this age: long enough for a client's
  // first bytes on a loaded machine.
  static constexpr int kEvictionGraceMs = 400;
  static constexpr int kConnectionBurst = 100;
  static constexpr int kConnectionsPerSecond = 50;
  static constexpr int kPortConnectionBurst = 400;
  static constexpr int kPortConnectionsPerSecond = 200;
  static constexpr int kReservedConnectionTokens = 100;
  static constexpr int kRefusedHoldMs = 1000;
  // Enough to hold, besides its share, the idle connections of a client program that leaks a few
  // hundred and reopens whatever is closed, without closing them in turn.
  static constexpr size_t kMaxRefusedHeld = 512;
  static constexpr int kHeldRetryMs = 20;
  static constexpr size_t kMaxKnownAddresses = CKnownAddresses::kMaxAddresses;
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
  static constexpr int kMaxOwedLoginFailures = 64;
  static constexpr int kMaxLoginWaitMs = 30000;

  static constexpr int kMaxRequestThreads = 32;
  static constexpr int kMaxRequestThreadsPerAddress = 4;
  static constexpr int kRequestWaitMs = 10000;

  static constexpr size_t kMaxReplyBytes = 64 * 1024 * 1024;
  static constexpr size_t kReplyBudgetBytes = 256 * 1024 * 1024;
  static constexpr int kReplyDeadlineMs = 120000;

  // The delay after `failures` failed logins in a row, the first delay being `firstMs`.
  static int LoginDelayAfter(int failures, int firstMs);

  CAdmission();
  ~CAdmission();

  // Ends every wait (shut-down): takers get their refusal, running streams their end; the refused
  // connections held are closed.
  void Stop();
  // The clock of the connection and login buckets and of the grace (tests hold it; null: the
  // steady clock).
  void SetClock(std::function<Clock::time_point()> clock);
  Clock::time_point Now() const;

  // ----- Addresses
  // Reads the addresses that logged in before and keeps them in the file at `path` from now on
  // (empty: in memory only).
  void LoadKnownAddresses(const QString& path);
  // Whether the address has logged in (the server adds the addresses that hold a login).
  bool LoggedInBefore(const std::string& address) const;

  // ----- Pending connections
  struct DPending {
    enum State { kIdle, kSpeaking, kWaiting, kComplete };
    std::string address;
    bool known = false;
    bool loggedIn = false;  // its address held a login when it came
    Clock::time_point since;
    SocketPtr socket;
    State state = kIdle;   // under the admission's lock
    bool evicted = false;  // its slot was taken for another connection
  };
  using PendingPtr = std::shared_ptr<DPending>;
  // A slot for a new connection of `address` (`known`: it logged in before; `loggedIn`: it holds a
  // login now), or null past the bounds (the socket is then the caller's to Hold). A connection
  // closed for it is interrupted.
  PendingPtr AdmitConnection(const std::string& address, bool known, bool loggedIn, const SocketPtr& socket);
  PendingPtr AdmitConnection(const std::string& address, bool known, const SocketPtr& socket) {
    return AdmitConnection(address, known, false, socket);
  }
  // The connection's first byte came (it is no longer idle) / its request is complete / it is a
  // login that waits (its turn or its answer) and may be closed like an idle one.
  void MarkSpeaking(const PendingPtr& pending);
  void MarkComplete(const PendingPtr& pending);
  void MarkWaiting(const PendingPtr& pending);
  void Release(const PendingPtr& pending);
  int PendingCount() const;
  int PendingCount(const std::string& address) const;
  // The address's bucket, then the port's (tests change them; the buckets start full).
  void SetConnectionRate(int burst, int perSecond);
  void SetPortConnectionRate(int burst, int perSecond, int reserved);

  // Keeps a refused connection open, unanswered: one of a known address (or one that holds a
  // login) waits up to `waitMs` for its turn, any other kRefusedHoldMs.
  // True when a connection was closed to keep the bound (another held one, or this one).
  bool Hold(const std::string& address, bool known, bool loggedIn, SocketPtr socket, int waitMs);
  bool HoldRefused(SocketPtr socket);
  // A held connection that found its slot.
  struct DAdmitted {
    SocketPtr socket;
    PendingPtr pending;
    bool loggedIn = false;
    bool known = false;
  };
  // Admits the held connections of known addresses that fit now (into `admitted`) and closes the
  // held connections whose time is up; the milliseconds until it is to be called again (-1: none
  // held).
  int RetryHeld(std::vector<DAdmitted>* admitted);
  int CloseDueRefused();
  size_t RefusedHeld() const;

  // ----- Logins
  // The delay a further failed login of the address is answered after (0: none).
  int GetLoginDelay(const std::string& address);
  void SetLoginDelay(int ms) { m_loginDelayMs.store(ms); }
  // Takes a check for a login of `address` now (0), or tells how many milliseconds to wait before
  // asking again: the address's last wrong answer is not due yet, or the port owes too many
  // failures. A check taken is given back by NoteLogin or ReturnLoginCheck.
  int TakeLoginCheck(const std::string& address, bool known);
  // Gives back a check whose login was not checked after all.
  void ReturnLoginCheck();
  // The outcome of a checked login. Returns when its answer is due: now for a login accepted,
  // later for a wrong one.
  Clock::time_point NoteLogin(const std::string& address, const QString& user, bool accepted);
  void SetPortLoginFailureRate(int burst, int perMinute);
  // The logged-in bound was reached with `logins` held: tells the status bar once (again after a
  // login past it fitted).
  void NoteLoginsFull(size_t logins);
  void NoteLoginFitted();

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
    // `yieldable`: a reply still being built that may give its bytes back for an older one and
    // begin again (until MarkSending).
    explicit DReplyBytes(CAdmission& admission, bool yieldable = false)
        : m_admission(admission), m_yieldable(yieldable) {}
    ~DReplyBytes();
    DReplyBytes(const DReplyBytes&) = delete;
    DReplyBytes& operator=(const DReplyBytes&) = delete;
    // Holds `total` bytes (more or fewer than now), waiting its turn; false when the budget stays
    // spent until the reply's deadline (kReplyDeadlineMs after its first Hold), at shut-down, or
    // when the reply is asked to give way (Yielded).
    // `waitMs` >= 0: waits at most that long instead (0: not at all).
    bool Hold(size_t total, int waitMs = -1);
    size_t Held() const { return m_held; }
    // The reply was asked to give its bytes back for an older one: the caller drops what it built
    // and calls StartAgain, which gives them back; its next Hold waits for its turn (it keeps its
    // place and its deadline).
    bool Yielded() const { return m_yielded; }
    void StartAgain();
    // The reply is built and being sent: it no longer gives way.
    void MarkSending();

   private:
    CAdmission& m_admission;
    size_t m_held = 0;
    uint64_t m_order = 0;
    Clock::time_point m_began{};
    bool m_yieldable = false;
    bool m_yielded = false;
  };
  size_t ReplyBytesInUse() const;
  // Replies waiting for their turn.
  size_t ReplyWaiters() const;
  void SetReplyBudget(size_t bytes) { m_replyBudget.store(bytes); }
  // The time a reply has from its first bytes (kReplyDeadlineMs unless set; tests shorten it).
  void SetReplyDeadline(int ms) { m_replyDeadlineMs.store(ms); }

 private:
  void EvictLocked(const PendingPtr& pending);
  // The oldest connection of `address` that may be closed for another (idle, then waiting
  // logins, then partial requests; past the grace and with no bytes waiting), or null. Of an
  // address that holds a login: only waiting logins, and idle ones once it is at its share.
  PendingPtr VictimOfLocked(const std::string& address, Clock::time_point now);
  int PendingOfLocked(const std::string& address) const;
  // The connection to close for a newcomer when the total is full, or null.
  PendingPtr TotalVictimLocked(const std::string& address, bool known, Clock::time_point now);
  bool TakeConnectionToken(const std::string& address, bool known, bool loggedIn, Clock::time_point now);
  void RefillPortLocked(Clock::time_point now);
  bool MayGrantLocked(const std::string& address) const;
  void AskOverShareLocked();
  void GrantLocked(const RunPtr& run);
  // `order`: the reply's place among the replies (0: none yet, given here). Waits until `until`;
  // `yielded` tells a refusal because the reply was asked to give way.
  bool TakeReplyBytes(size_t bytes, uint64_t& order, std::chrono::steady_clock::time_point until, bool yieldable,
                      bool* yielded);
  // Gives bytes of the reply back; `through`: the reply is destroyed.
  void GiveReplyBytes(size_t bytes, uint64_t order, bool through);

  std::atomic<bool> m_stopped{false};
  mutable std::mutex m_clockLock;
  std::function<Clock::time_point()> m_clock;

  CKnownAddresses m_known;

  mutable std::mutex m_pendingLock;
  std::list<PendingPtr> m_pending;  // oldest first
  std::map<std::string, int> m_pendingByAddress;
  int m_pendingTotal = 0;
  struct DBucket {
    double tokens = 0;
    Clock::time_point at{};
  };
  std::map<std::string, DBucket> m_connectionBuckets;
  int m_connectionBurst = kConnectionBurst;
  int m_connectionsPerSecond = kConnectionsPerSecond;
  DBucket m_portConnections;
  bool m_portConnectionsStarted = false;
  int m_portConnectionBurst = kPortConnectionBurst;
  int m_portConnectionsPerSecond = kPortConnectionsPerSecond;
  int m_reservedConnectionTokens = kReservedConnectionTokens;

  struct DHeld {
    std::string address;
    bool known = false;
    bool loggedIn = false;
    SocketPtr socket;
    Clock::time_point due;
  };
  mutable std::mutex m_refusedLock;  // taken before m_pendingLock
  std::list<DHeld> m_refused;  // oldest first

  std::mutex m_loginLock;
  std::atomic<int> m_loginDelayMs{kLoginDelayMs};
  struct DLoginFailures {
    int count = 0;
    uint64_t last = 0;
    Clock::time_point answered{};  // when its last wrong answer is due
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
  bool m_loginsFullTold = false;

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
  struct DReplyHolder {
    size_t held = 0;
    bool yieldable = false;
    bool yield = false;  // asked to give way
  };
  std::map<uint64_t, DReplyHolder> m_replyHolders;  // by order: the replies that hold or wait
  std::set<uint64_t> m_replyWaiters;  // the orders of the replies that wait
  std::atomic<size_t> m_replyBudget{kReplyBudgetBytes};
  std::atomic<int> m_replyDeadlineMs{kReplyDeadlineMs};
};
