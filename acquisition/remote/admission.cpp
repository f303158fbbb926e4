#include "acquisition/remote/admission.h"

#include "platform/prompt.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <poll.h>

namespace {

// Remembered at most: buckets of connection rates, addresses and user names of one notice.
constexpr size_t kMaxBuckets = 4096;
constexpr size_t kMaxNoticeAddresses = 4096;
constexpr size_t kMaxNoticeUsers = 64;
// User names shown in the notice.
constexpr int kShownUsers = 10;

// Refills a bucket of `burst` tokens that gains `perSecond` tokens a second.
void Refill(double& tokens, CAdmission::Clock::time_point& at, CAdmission::Clock::time_point now, int burst,
            double perSecond) {
  const double seconds = std::chrono::duration<double>(now - at).count();
  if (seconds > 0) tokens = std::min<double>(burst, tokens + seconds * perSecond);
  at = now;
}

// Whether the connection's first bytes wait to be read (a request on its way, not an idle
// connection); a connection the rules are tried without counts as one.
bool HasBytes(const CAdmission::SocketPtr& socket) {
  if (!socket) return true;
  pollfd readable{socket->Handle(), POLLIN, 0};
  return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

}  // namespace

CAdmission::CAdmission() = default;
CAdmission::~CAdmission() { Stop(); }

int CAdmission::LoginDelayAfter(int failures, int firstMs) {
  if (failures < kFreeLoginFailures) return 0;
  const int doublings = std::min(failures - kFreeLoginFailures, 20);
  return static_cast<int>(std::min<int64_t>(int64_t{firstMs} << doublings, kMaxLoginDelayMs));
}

void CAdmission::Stop() {
  m_stopped.store(true);
  {
    std::lock_guard lock(m_runLock);
    for (const RunPtr& run : m_runs) run->end.store(true);
  }
  m_runWake.notify_all();
  {
    std::lock_guard lock(m_replyLock);
  }
  m_replyWake.notify_all();
  std::list<DHeld> refused;
  {
    std::lock_guard lock(m_refusedLock);
    refused.swap(m_refused);
  }
}

void CAdmission::SetClock(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(m_clockLock);
  m_clock = std::move(clock);
}

CAdmission::Clock::time_point CAdmission::Now() const {
  std::lock_guard lock(m_clockLock);
  return m_clock ? m_clock() : Clock::now();
}

void CAdmission::LoadKnownAddresses(const QString& path) { m_known.Load(path); }

bool CAdmission::LoggedInBefore(const std::string& address) const { return m_known.Contains(address); }

// ---------------------------------------------------------------------------------------------
// Pending connections

bool CAdmission::TakeConnectionToken(const std::string& address, bool known, bool loggedIn, Clock::time_point now) {
  // The port's bucket first: an address refused by it keeps its own tokens.
  if (!m_portConnectionsStarted) {
    m_portConnections = DBucket{static_cast<double>(m_portConnectionBurst), now};
    m_portConnectionsStarted = true;
  }
  Refill(m_portConnections.tokens, m_portConnections.at, now, m_portConnectionBurst, m_portConnectionsPerSecond);
  if (m_portConnections.tokens < 1 + (known ? 0 : m_reservedConnectionTokens)) return false;
  // An address that holds a login is bounded by the port's figures only.
  if (loggedIn) {
    m_portConnections.tokens -= 1;
    return true;
  }
  auto it = m_connectionBuckets.find(address);
  if (it == m_connectionBuckets.end()) {
    if (m_connectionBuckets.size() >= kMaxBuckets) {
      // Buckets that filled up again are as good as new ones.
      for (auto b = m_connectionBuckets.begin(); b != m_connectionBuckets.end();) {
        Refill(b->second.tokens, b->second.at, now, m_connectionBurst, m_connectionsPerSecond);
        b = b->second.tokens >= m_connectionBurst ? m_connectionBuckets.erase(b) : std::next(b);
      }
    }
    it = m_connectionBuckets.emplace(address, DBucket{static_cast<double>(m_connectionBurst), now}).first;
  }
  DBucket& bucket = it->second;
  Refill(bucket.tokens, bucket.at, now, m_connectionBurst, m_connectionsPerSecond);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  m_portConnections.tokens -= 1;
  return true;
}

CAdmission::PendingPtr CAdmission::VictimOfLocked(const std::string& address, Clock::time_point now) {
  // Never one whose bytes wait to be read (or that hung up: its own thread closes it), never a
  // request that came whole and is being served. One poll looks at every candidate.
  std::vector<PendingPtr> candidates;
  std::vector<pollfd> polls;
  const auto grace = std::chrono::milliseconds(kEvictionGraceMs);
  // An address that holds a login keeps its connections that sent nothing while it is within its
  // share; its waiting logins meet the address's bounds like anyone's; its requests under way
  // (queries) are closed for nobody.
  const bool atShare = PendingOfLocked(address) >= kMaxPendingPerLoggedInAddress;
  for (const PendingPtr& pending : m_pending) {
    if (pending->address != address || pending->state == DPending::kComplete || now - pending->since < grace) {
      continue;
    }
    if (pending->loggedIn && pending->state != DPending::kWaiting && !(atShare && pending->state == DPending::kIdle)) {
      continue;
    }
    candidates.push_back(pending);
    polls.push_back(pollfd{pending->socket ? pending->socket->Handle() : -1, POLLIN, 0});
  }
  if (candidates.empty()) return nullptr;
  if (::poll(polls.data(), polls.size(), 0) < 0) return nullptr;
  PendingPtr best;
  const auto rank = [](DPending::State state) { return state == DPending::kIdle ? 0 : state == DPending::kWaiting ? 1 : 2; };
  for (size_t i = 0; i < candidates.size(); ++i) {
    // A waiting login's connection is readable only when its peer hung up or sent more.
    if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) continue;
    if (!best || rank(candidates[i]->state) < rank(best->state)) best = candidates[i];  // oldest of its rank
  }
  return best;
}

CAdmission::PendingPtr CAdmission::TotalVictimLocked(const std::string& address, bool known, Clock::time_point now) {
  // Addresses by what they hold, the most first; an address gives way only to one that holds at
  // least two fewer, so that peers of equal standing do not close each other's connections in
  // turn. A known newcomer first takes from addresses that are not known.
  auto held = [&](const std::string& a) {
    auto it = m_pendingByAddress.find(a);
    return it == m_pendingByAddress.end() ? 0 : it->second;
  };
  std::map<std::string, bool> knownOf;  // the addresses that hold pending connections
  for (const PendingPtr& pending : m_pending) knownOf[pending->address] = knownOf[pending->address] || pending->known;
  const int mine = held(address);
  for (int pass = known ? 0 : 1; pass < 2; ++pass) {
    std::vector<std::pair<int, std::string>> order;
    for (const auto& [a, isKnown] : knownOf) {
      if (a == address) continue;
      // Pass 0: addresses that are not known, whatever they hold; pass 1: anyone holding at least
      // two more than the newcomer (for a newcomer that is not known, only addresses not known).
      if (pass == 0 ? isKnown : (held(a) < mine + 2 || (!known && isKnown))) continue;
      order.emplace_back(held(a), a);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [count, a] : order) {
      if (PendingPtr victim = VictimOfLocked(a, now)) return victim;
    }
  }
  return nullptr;
}

void CAdmission::EvictLocked(const PendingPtr& which) {
  // A copy: `which` may be the list's own element, which the removal destroys.
  const PendingPtr pending = which;
  pending->evicted = true;
  m_pending.remove(pending);
  --m_pendingTotal;
  auto it = m_pendingByAddress.find(pending->address);
  if (it != m_pendingByAddress.end() && --it->second <= 0) m_pendingByAddress.erase(it);
  if (pending->socket) pending->socket->Interrupt();
}

int CAdmission::PendingOfLocked(const std::string& address) const {
  auto it = m_pendingByAddress.find(address);
  return it == m_pendingByAddress.end() ? 0 : it->second;
}

CAdmission::PendingPtr CAdmission::AdmitConnection(const std::string& address, bool known, bool loggedIn,
                                                   const SocketPtr& socket) {
  known = known || loggedIn;
  const Clock::time_point now = Now();
  std::lock_guard lock(m_pendingLock);
  if (m_stopped.load()) return nullptr;
  if (loggedIn) {
    // At its share only a connection whose request is on its way makes room from its own
    // connections (a client that leaks idle connections replaces none of them), and before it
    // takes a token: a client that reopens at once what is refused spends none of the port's.
    if (PendingOfLocked(address) >= kMaxPendingPerLoggedInAddress) {
      PendingPtr victim = HasBytes(socket) ? VictimOfLocked(address, now) : nullptr;
      if (!victim || !TakeConnectionToken(address, known, loggedIn, now)) return nullptr;
      EvictLocked(victim);
    } else if (!TakeConnectionToken(address, known, loggedIn, now)) {
      return nullptr;
    }
  } else {
    if (!TakeConnectionToken(address, known, loggedIn, now)) return nullptr;
    if (PendingOfLocked(address) >= kMaxPendingPerAddress) {
      PendingPtr victim = VictimOfLocked(address, now);
      if (!victim) return nullptr;
      EvictLocked(victim);
    }
  }
  // Connections of addresses that are not known count against the open part of the total.
  int open = 0;
  for (const PendingPtr& pending : m_pending) open += pending->known ? 0 : 1;
  if (m_pendingTotal >= kMaxPending || (!known && open >= kMaxPending - kReservedForLogins)) {
    PendingPtr victim = TotalVictimLocked(address, known, now);
    if (!victim) return nullptr;
    EvictLocked(victim);
  }
  auto pending = std::make_shared<DPending>();
  pending->address = address;
  pending->known = known;
  pending->loggedIn = loggedIn;
  pending->since = now;
  pending->socket = socket;
  m_pending.push_back(pending);
  ++m_pendingByAddress[address];
  ++m_pendingTotal;
  return pending;
}

void CAdmission::MarkSpeaking(const PendingPtr& pending) {
  std::lock_guard lock(m_pendingLock);
  if (pending->state == DPending::kIdle) pending->state = DPending::kSpeaking;
}

void CAdmission::MarkComplete(const PendingPtr& pending) {
  std::lock_guard lock(m_pendingLock);
  pending->state = DPending::kComplete;
}

void CAdmission::MarkWaiting(const PendingPtr& pending) {
  std::lock_guard lock(m_pendingLock);
  pending->state = DPending::kWaiting;
  if (!pending->loggedIn || pending->evicted) return;
  // The logins of an address that holds one meet the pending bound of an address without one:
  // past it its oldest waiting login goes (past the grace, with nothing more to read), so stale
  // logins leave its share to its queries.
  int waiting = 0;
  for (const PendingPtr& other : m_pending) waiting += other->address == pending->address && other->state == DPending::kWaiting;
  if (waiting <= kMaxPendingPerAddress) return;
  const Clock::time_point now = Now();
  for (const PendingPtr& other : m_pending) {
    if (other == pending || other->address != pending->address || other->state != DPending::kWaiting ||
        now - other->since < std::chrono::milliseconds(kEvictionGraceMs) || (other->socket && HasBytes(other->socket))) {
      continue;
    }
    EvictLocked(other);
    return;
  }
}

void CAdmission::Release(const PendingPtr& pending) {
  std::lock_guard lock(m_pendingLock);
  if (pending->evicted) return;
  pending->evicted = true;
  m_pending.remove(pending);
  --m_pendingTotal;
  auto it = m_pendingByAddress.find(pending->address);
  if (it != m_pendingByAddress.end() && --it->second <= 0) m_pendingByAddress.erase(it);
}

int CAdmission::PendingCount() const {
  std::lock_guard lock(m_pendingLock);
  return m_pendingTotal;
}

int CAdmission::PendingCount(const std::string& address) const {
  std::lock_guard lock(m_pendingLock);
  auto it = m_pendingByAddress.find(address);
  return it == m_pendingByAddress.end() ? 0 : it->second;
}

void CAdmission::SetConnectionRate(int burst, int perSecond) {
  std::lock_guard lock(m_pendingLock);
  m_connectionBurst = burst;
  m_connectionsPerSecond = perSecond;
  m_connectionBuckets.clear();
}

void CAdmission::SetPortConnectionRate(int burst, int perSecond, int reserved) {
  std::lock_guard lock(m_pendingLock);
  m_portConnectionBurst = burst;
  m_portConnectionsPerSecond = perSecond;
  m_reservedConnectionTokens = reserved;
  m_portConnectionsStarted = false;
}

bool CAdmission::Hold(const std::string& address, bool known, bool loggedIn, SocketPtr socket, int waitMs) {
  if (!socket) return false;
  known = known || loggedIn;
  SocketPtr closed;  // closed outside the lock
  std::lock_guard lock(m_refusedLock);
  if (m_stopped.load()) return false;
  if (m_refused.size() >= kMaxRefusedHeld) {
    // The oldest connection of an address that is not known makes room; a known one only for
    // another known one, its own address's oldest first (one address's overflow displaces its
    // own connections, never another client PC's).
    auto victim = std::find_if(m_refused.begin(), m_refused.end(), [](const DHeld& held) { return !held.known; });
    if (victim == m_refused.end()) {
      if (!known) return true;  // `socket` closes here
      // (One whose request came waits its turn.)
      victim = std::find_if(m_refused.begin(), m_refused.end(),
                            [&](const DHeld& held) { return held.address == address && !HasBytes(held.socket); });
      if (victim == m_refused.end()) {
        victim = std::find_if(m_refused.begin(), m_refused.end(), [&](const DHeld& held) { return held.address == address; });
      }
      if (victim == m_refused.end()) victim = m_refused.begin();
    }
    closed = std::move(victim->socket);
    m_refused.erase(victim);
  }
  DHeld held;
  held.address = address;
  held.known = known;
  held.loggedIn = loggedIn;
  held.socket = std::move(socket);
  held.due = Now() + std::chrono::milliseconds(known ? std::max(waitMs, kRefusedHoldMs) : kRefusedHoldMs);
  m_refused.push_back(std::move(held));
  return closed != nullptr;
}

bool CAdmission::HoldRefused(SocketPtr socket) { return Hold(std::string(), false, false, std::move(socket), 0); }


int CAdmission::RetryHeld(std::vector<DAdmitted>* admitted) {
  std::vector<SocketPtr> closed;
  int next = -1;
  {
    std::lock_guard lock(m_refusedLock);
    const Clock::time_point now = Now();
    for (auto it = m_refused.begin(); it != m_refused.end();) {
      if (it->due <= now || m_stopped.load()) {
        closed.push_back(std::move(it->socket));
        it = m_refused.erase(it);
        continue;
      }
      if (it->known && admitted) {
        // A known address's connection takes the first room that comes, in the order they came.
        if (PendingPtr pending = AdmitConnection(it->address, it->known, it->loggedIn, it->socket)) {
          admitted->push_back(DAdmitted{it->socket, pending, it->loggedIn, it->known});
          it = m_refused.erase(it);
          continue;
        }
      }
      int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count());
      if (it->known) left = std::min(left, kHeldRetryMs);
      next = next < 0 ? left : std::min(next, left);
      ++it;
    }
  }
  return next;
}

int CAdmission::CloseDueRefused() { return RetryHeld(nullptr); }

size_t CAdmission::RefusedHeld() const {
  std::lock_guard lock(m_refusedLock);
  return m_refused.size();
}

// ---------------------------------------------------------------------------------------------
// Logins

int CAdmission::GetLoginDelay(const std::string& address) {
  std::lock_guard lock(m_loginLock);
  auto it = m_loginFailures.find(address);
  return it == m_loginFailures.end() ? 0 : LoginDelayAfter(it->second.count, m_loginDelayMs.load());
}

void CAdmission::RefillPortLocked(Clock::time_point now) {
  if (!m_portBucketStarted) {
    m_portBucket = DBucket{static_cast<double>(m_portBurst), now};
    m_portBucketStarted = true;
  }
  Refill(m_portBucket.tokens, m_portBucket.at, now, m_portBurst, m_portPerMinute / 60.0);
  if (m_portBucket.tokens >= m_portBurst) {
    // Recovered fully: the next time the bound is reached is told again.
    m_portToldOnce = false;
    m_episodeAddresses.clear();
    m_episodeUsers.clear();
  }
}

int CAdmission::TakeLoginCheck(const std::string& address, bool known) {
  std::lock_guard lock(m_loginLock);
  const Clock::time_point now = Now();
  RefillPortLocked(now);
  const auto msUntil = [&](Clock::time_point at) {
    return std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count()));
  };
  auto it = m_loginFailures.find(address);
  if (it != m_loginFailures.end() && it->second.answered > now) return msUntil(it->second.answered);
  // The bucket may run below zero by the failures it owes (checks under way count as owed).
  const double owed = known ? 2.0 * kMaxOwedLoginFailures : kMaxOwedLoginFailures;
  if (m_portBucket.tokens - 1 < -owed) {
    if (m_portPerMinute <= 0) return kMaxLoginWaitMs;
    const double seconds = (1 - owed - m_portBucket.tokens) * 60.0 / m_portPerMinute;
    return msUntil(now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  }
  m_portBucket.tokens -= 1;
  return 0;
}

void CAdmission::ReturnLoginCheck() {
  std::lock_guard lock(m_loginLock);
  m_portBucket.tokens = std::min<double>(m_portBurst, m_portBucket.tokens + 1);
}

CAdmission::Clock::time_point CAdmission::NoteLogin(const std::string& address, const QString& user, bool accepted) {
  if (accepted) {
    m_known.Note(address);  // a failed save is told by the list, once
    std::lock_guard lock(m_loginLock);
    m_loginFailures.erase(address);
    m_portBucket.tokens = std::min<double>(m_portBurst, m_portBucket.tokens + 1);
    return Now();
  }
  int count = 0;
  Clock::time_point due;
  QString notice;
  // The name as the client sent it, control characters shown as '?' (one line a failure).
  QString shown = user;
  for (QChar& c : shown) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('?');
  }
  {
    std::lock_guard lock(m_loginLock);
    const Clock::time_point now = Now();
    RefillPortLocked(now);
    DLoginFailures& failures = m_loginFailures[address];
    // Answered when the port's bucket has earned this failure back (its check took the token
    // already), and no sooner than the delay the address's earlier failures earned.
    const double owed = std::max(0.0, -m_portBucket.tokens);
    due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                    m_portPerMinute > 0 ? owed * 60.0 / m_portPerMinute : kMaxLoginDelayMs / 1000.0));
    due = std::max(due, now + std::chrono::milliseconds(LoginDelayAfter(failures.count, m_loginDelayMs.load())));
    count = ++failures.count;
    failures.last = ++m_loginFailureOrder;
    failures.answered = due;
    if (m_loginFailures.size() > kMaxLoginFailureAddresses) {
      auto oldest = std::min_element(m_loginFailures.begin(), m_loginFailures.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      m_loginFailures.erase(oldest);
    }
    if (m_episodeAddresses.size() < kMaxNoticeAddresses) m_episodeAddresses.insert(address);
    if (m_episodeUsers.size() < kMaxNoticeUsers) m_episodeUsers.insert(shown.left(64));
    if (m_portBucket.tokens < 1 && !m_portToldOnce) {
      m_portToldOnce = true;
      QStringList users;
      for (const QString& name : m_episodeUsers) {
        if (users.size() == kShownUsers) {
          users << QStringLiteral("……");
          break;
        }
        users << QStringLiteral("“%1”").arg(name);
      }
      notice = QStringLiteral("客户端登录失败过于频繁：%1 个地址登录失败，尝试的用户名：%2。此后的客户端登录将被放慢。")
                   .arg(m_episodeAddresses.size())
                   .arg(users.join(QStringLiteral("、")));
    }
  }
  std::fprintf(stderr, "client server: login failed for user \"%s\" from %s (%d in a row)\n",
               shown.toUtf8().constData(), address.c_str(), count);
  if (!notice.isEmpty()) platform::Prompt::Notify(notice, platform::Prompt::kWarning, QStringLiteral("客户端服务"));
  return due;
}

void CAdmission::NoteLoginsFull(size_t logins) {
  {
    std::lock_guard lock(m_loginLock);
    if (m_loginsFullTold) return;
    m_loginsFullTold = true;
  }
  std::fprintf(stderr, "client server: %zu logins held, the bound; further logins are refused\n", logins);
  platform::Prompt::Status(QStringLiteral("客户端登录已达上限（%1 个），新的客户端登录被拒绝").arg(logins));
}

void CAdmission::NoteLoginFitted() {
  std::lock_guard lock(m_loginLock);
  m_loginsFullTold = false;
}

void CAdmission::SetPortLoginFailureRate(int burst, int perMinute) {
  std::lock_guard lock(m_loginLock);
  m_portBurst = burst;
  m_portPerMinute = perMinute;
  m_portBucketStarted = false;
}

// ---------------------------------------------------------------------------------------------
// Request threads

bool CAdmission::MayGrantLocked(const std::string& address) const {
  if (static_cast<int>(m_runs.size()) >= kMaxRequestThreads) return false;
  auto it = m_runsByAddress.find(address);
  return it == m_runsByAddress.end() || it->second < kMaxRequestThreadsPerAddress;
}

void CAdmission::GrantLocked(const RunPtr& run) {
  run->order = ++m_runOrder;
  m_runs.push_back(run);
  ++m_runsByAddress[run->address];
}

void CAdmission::AskOverShareLocked() {
  std::set<std::string> wanting;
  for (const auto& [address, count] : m_runsByAddress) wanting.insert(address);
  for (const std::string& address : m_runWaiters) wanting.insert(address);
  const int share = std::max<int>(1, kMaxRequestThreads / static_cast<int>(std::max<size_t>(1, wanting.size())));
  // As many threads as wait and find none free (runs that end already count as free); a waiter
  // whose own address holds its bound waits for one of its own.
  int waiting = 0;
  for (const std::string& address : m_runWaiters) {
    auto it = m_runsByAddress.find(address);
    waiting += it == m_runsByAddress.end() || it->second < kMaxRequestThreadsPerAddress ? 1 : 0;
  }
  int needed = waiting - (kMaxRequestThreads - static_cast<int>(m_runs.size()));
  std::map<std::string, int> live;
  for (const RunPtr& run : m_runs) {
    if (run->end.load()) {
      --needed;
    } else {
      ++live[run->address];
    }
  }
  while (needed > 0) {
    // The oldest row stream of the address that holds the most past its share.
    RunPtr chosen;
    int most = share;
    for (const RunPtr& run : m_runs) {
      if (!run->rowStream || run->end.load()) continue;
      const int count = live[run->address];
      if (count > most) {
        most = count;
        chosen = run;
      }
    }
    if (!chosen) return;
    chosen->end.store(true);
    if (chosen->socket) chosen->socket->Interrupt();
    --live[chosen->address];
    --needed;
  }
}

CAdmission::RunPtr CAdmission::TakeRequestThread(const std::string& address, const SocketPtr& socket, bool rowStream,
                                                 int waitMs) {
  auto run = std::make_shared<DRun>();
  run->address = address;
  run->socket = socket;
  run->rowStream = rowStream;
  std::unique_lock lock(m_runLock);
  if (m_stopped.load()) return nullptr;
  auto held = [&](const std::string& a) {
    auto it = m_runsByAddress.find(a);
    return it == m_runsByAddress.end() ? 0 : it->second;
  };
  if (m_runWaiters.empty() && MayGrantLocked(address)) {
    GrantLocked(run);
    return run;
  }
  if (waitMs <= 0) return nullptr;
  auto me = m_runWaiters.insert(m_runWaiters.end(), address);
  AskOverShareLocked();
  // The next free thread goes to the waiter whose address holds the fewest (the earliest of them).
  const auto myTurn = [&] {
    if (!MayGrantLocked(address)) return false;
    bool before = true;  // `it` came before me
    for (auto it = m_runWaiters.begin(); it != m_runWaiters.end(); ++it) {
      if (it == me) {
        before = false;
        continue;
      }
      const int theirs = held(*it), mine = held(address);
      if ((theirs < mine || (theirs == mine && before)) && MayGrantLocked(*it)) return false;
    }
    return true;
  };
  const bool granted = m_runWake.wait_for(lock, std::chrono::milliseconds(waitMs),
                                          [&] { return m_stopped.load() || myTurn(); }) &&
                       !m_stopped.load();
  m_runWaiters.erase(me);
  if (granted) GrantLocked(run);
  lock.unlock();
  m_runWake.notify_all();  // the next waiter may be due
  return granted ? run : nullptr;
}

void CAdmission::GiveRequestThread(const RunPtr& run) {
  if (!run) return;
  {
    std::lock_guard lock(m_runLock);
    auto it = std::find(m_runs.begin(), m_runs.end(), run);
    if (it == m_runs.end()) return;
    m_runs.erase(it);
    auto mine = m_runsByAddress.find(run->address);
    if (mine != m_runsByAddress.end() && --mine->second <= 0) m_runsByAddress.erase(mine);
  }
  m_runWake.notify_all();
}

int CAdmission::RequestThreadCount() const {
  std::lock_guard lock(m_runLock);
  return static_cast<int>(m_runs.size());
}

int CAdmission::RequestThreadCount(const std::string& address) const {
  std::lock_guard lock(m_runLock);
  auto it = m_runsByAddress.find(address);
  return it == m_runsByAddress.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Reply bytes

bool CAdmission::TakeReplyBytes(size_t bytes, uint64_t& order, Clock::time_point until, bool yieldable, bool* yielded) {
  std::unique_lock lock(m_replyLock);
  if (order == 0) order = ++m_replyOrder;
  DReplyHolder& me = m_replyHolders[order];
  me.yieldable = yieldable;
  // In the order the replies began: the oldest reply never waits (replies that each hold part of
  // the budget and wait for more cannot wait for one another for ever; it may take the reply
  // bound past the budget), and a newer one takes nothing while an older one waits.
  const auto fits = [&] {
    if (order == m_replyHolders.begin()->first) return true;
    if (!m_replyWaiters.empty() && *m_replyWaiters.begin() < order) return false;
    return m_replyInUse + bytes <= m_replyBudget.load();
  };
  // The newest replies still being built give their bytes back for an older one that waits (they
  // begin again once their turn comes).
  const auto askNewer = [&] {
    size_t freed = 0;
    for (auto it = m_replyHolders.rbegin(); it != m_replyHolders.rend() && it->first > order; ++it) {
      if (m_replyInUse - freed + bytes <= m_replyBudget.load()) break;
      DReplyHolder& newer = it->second;
      if (!newer.yieldable || newer.yield || newer.held == 0) continue;
      newer.yield = true;
      freed += std::min(newer.held, m_replyInUse - freed);
    }
    if (freed > 0) m_replyWake.notify_all();
  };
  m_replyWaiters.insert(order);
  bool granted = false;
  for (;;) {
    if (m_stopped.load() || me.yield) break;
    if (fits()) {
      granted = true;
      break;
    }
    askNewer();
    if (m_replyWake.wait_until(lock, until) == std::cv_status::timeout && !fits()) break;
  }
  m_replyWaiters.erase(order);
  if (granted) {
    m_replyInUse += bytes;
    me.held += bytes;
  } else if (yielded) {
    *yielded = me.yield && !m_stopped.load();
  }
  lock.unlock();
  // The next waiter's turn may have come (this one took its bytes or gave up its place).
  m_replyWake.notify_all();
  return granted;
}

void CAdmission::GiveReplyBytes(size_t bytes, uint64_t order, bool through) {
  {
    std::lock_guard lock(m_replyLock);
    m_replyInUse -= std::min(bytes, m_replyInUse);
    auto it = m_replyHolders.find(order);
    if (it != m_replyHolders.end()) {
      it->second.held -= std::min(bytes, it->second.held);
      if (through) m_replyHolders.erase(it);
    }
  }
  m_replyWake.notify_all();
}

size_t CAdmission::ReplyBytesInUse() const {
  std::lock_guard lock(m_replyLock);
  return m_replyInUse;
}

size_t CAdmission::ReplyWaiters() const {
  std::lock_guard lock(m_replyLock);
  return m_replyWaiters.size();
}

CAdmission::DReplyBytes::~DReplyBytes() { m_admission.GiveReplyBytes(m_held, m_order, true); }

bool CAdmission::DReplyBytes::Hold(size_t total, int waitMs) {
  if (total <= m_held) {
    m_admission.GiveReplyBytes(m_held - total, m_order, false);
    m_held = total;
    return true;
  }
  if (m_yielded) return false;
  const Clock::time_point now = Clock::now();
  if (m_order == 0) m_began = now;
  const Clock::time_point until = waitMs >= 0 ? now + std::chrono::milliseconds(waitMs)
                                              : m_began + std::chrono::milliseconds(m_admission.m_replyDeadlineMs.load());
  if (!m_admission.TakeReplyBytes(total - m_held, m_order, until, m_yieldable, &m_yielded)) return false;
  m_held = total;
  return true;
}

void CAdmission::DReplyBytes::StartAgain() {
  Hold(0);
  m_yielded = false;
  std::lock_guard lock(m_admission.m_replyLock);
  auto it = m_admission.m_replyHolders.find(m_order);
  if (it != m_admission.m_replyHolders.end()) it->second.yield = false;
}

void CAdmission::DReplyBytes::MarkSending() {
  m_yieldable = false;
  std::lock_guard lock(m_admission.m_replyLock);
  auto it = m_admission.m_replyHolders.find(m_order);
  if (it != m_admission.m_replyHolders.end()) it->second.yieldable = false;
}
