#include "acquisition/remote/admission.h"

#include "platform/prompt.h"

#include <QStringList>

#include <algorithm>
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

}  // namespace

CAdmission::CAdmission() = default;
CAdmission::~CAdmission() { Stop(); }

std::string CAdmission::PendingKey(const std::string& address) {
  if (address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0) return "loopback";
  return address;
}

int CAdmission::LoginDelayAfter(int failures, int firstMs) {
  if (failures < kFreeLoginFailures) return 0;
  const int doublings = std::min(failures - kFreeLoginFailures, 20);
  return static_cast<int>(std::min<int64_t>(int64_t{firstMs} << doublings, kMaxLoginDelayMs));
}

bool CAdmission::LoginFits(size_t logins, size_t ofAddress) {
  return logins < static_cast<size_t>(kMaxLogins) && ofAddress < static_cast<size_t>(kMaxLoginsPerAddress);
}

void CAdmission::Stop() {
  m_stopped.store(true);
  {
    std::lock_guard lock(m_loginLock);
  }
  m_loginWake.notify_all();
  {
    std::lock_guard lock(m_runLock);
    for (const RunPtr& run : m_runs) run->end.store(true);
  }
  m_runWake.notify_all();
  {
    std::lock_guard lock(m_replyLock);
  }
  m_replyWake.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Pending connections

bool CAdmission::TakeConnectionToken(const std::string& key, Clock::time_point now) {
  auto it = m_connectionBuckets.find(key);
  if (it == m_connectionBuckets.end()) {
    if (m_connectionBuckets.size() >= kMaxBuckets) {
      // Buckets that filled up again are as good as new ones.
      for (auto b = m_connectionBuckets.begin(); b != m_connectionBuckets.end();) {
        Refill(b->second.tokens, b->second.at, now, m_connectionBurst, m_connectionsPerSecond);
        b = b->second.tokens >= m_connectionBurst ? m_connectionBuckets.erase(b) : std::next(b);
      }
    }
    it = m_connectionBuckets.emplace(key, DBucket{static_cast<double>(m_connectionBurst), now}).first;
  }
  DBucket& bucket = it->second;
  Refill(bucket.tokens, bucket.at, now, m_connectionBurst, m_connectionsPerSecond);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

CAdmission::PendingPtr CAdmission::IdleVictimLocked(const std::string* key) {
  // The oldest connection that sent nothing, else the oldest whose request is incomplete; never
  // one whose bytes wait to be read (or that hung up). A request that arrived whole is never
  // closed for another. One poll looks at every candidate.
  std::vector<PendingPtr> candidates;
  std::vector<pollfd> polls;
  for (const PendingPtr& pending : m_pending) {
    if ((key && pending->key != *key) || pending->state == DPending::kComplete) continue;
    candidates.push_back(pending);
    polls.push_back(pollfd{pending->socket ? pending->socket->Handle() : -1, POLLIN, 0});
  }
  if (candidates.empty()) return nullptr;
  if (::poll(polls.data(), polls.size(), 0) < 0) return nullptr;
  PendingPtr partial;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) continue;
    if (candidates[i]->state == DPending::kIdle) return candidates[i];
    if (!partial) partial = candidates[i];
  }
  return partial;
}

void CAdmission::EvictLocked(const PendingPtr& pending) {
  pending->evicted = true;
  m_pending.remove(pending);
  --m_pendingTotal;
  auto it = m_pendingByKey.find(pending->key);
  if (it != m_pendingByKey.end() && --it->second <= 0) m_pendingByKey.erase(it);
  if (pending->socket) pending->socket->Interrupt();
}

CAdmission::PendingPtr CAdmission::AdmitConnection(const std::string& address, bool loggedIn,
                                                   const SocketPtr& socket) {
  const std::string key = PendingKey(address);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(m_pendingLock);
  if (m_stopped.load() || !TakeConnectionToken(key, now)) return nullptr;
  auto mine = m_pendingByKey.find(key);
  if (mine != m_pendingByKey.end() && mine->second >= kMaxPendingPerAddress) {
    PendingPtr victim = IdleVictimLocked(&key);
    if (!victim) return nullptr;
    EvictLocked(victim);
  }
  const int limit = loggedIn ? kMaxPending : kMaxPending - kReservedForLogins;
  if (m_pendingTotal >= limit) {
    PendingPtr victim = IdleVictimLocked(nullptr);
    if (!victim) return nullptr;
    EvictLocked(victim);
  }
  auto pending = std::make_shared<DPending>();
  pending->key = key;
  pending->since = now;
  pending->socket = socket;
  m_pending.push_back(pending);
  ++m_pendingByKey[key];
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

void CAdmission::Release(const PendingPtr& pending) {
  std::lock_guard lock(m_pendingLock);
  if (pending->evicted) return;
  pending->evicted = true;
  m_pending.remove(pending);
  --m_pendingTotal;
  auto it = m_pendingByKey.find(pending->key);
  if (it != m_pendingByKey.end() && --it->second <= 0) m_pendingByKey.erase(it);
}

int CAdmission::PendingCount() const {
  std::lock_guard lock(m_pendingLock);
  return m_pendingTotal;
}

int CAdmission::PendingCount(const std::string& address) const {
  std::lock_guard lock(m_pendingLock);
  auto it = m_pendingByKey.find(PendingKey(address));
  return it == m_pendingByKey.end() ? 0 : it->second;
}

void CAdmission::SetConnectionRate(int burst, int perSecond) {
  std::lock_guard lock(m_pendingLock);
  m_connectionBurst = burst;
  m_connectionsPerSecond = perSecond;
  m_connectionBuckets.clear();
}

// ---------------------------------------------------------------------------------------------
// Failed logins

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

bool CAdmission::TakeLoginCheck(int waitMs) {
  std::unique_lock lock(m_loginLock);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (m_stopped.load()) return false;
    const Clock::time_point now = Clock::now();
    RefillPortLocked(now);
    if (m_portBucket.tokens >= 1) {
      m_portBucket.tokens -= 1;
      return true;
    }
    if (now >= deadline || m_portPerMinute <= 0) return false;
    const auto next = now + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>((1 - m_portBucket.tokens) * 60.0 / m_portPerMinute));
    m_loginWake.wait_until(lock, std::min(deadline, next));
  }
}

void CAdmission::ReturnLoginCheck() {
  {
    std::lock_guard lock(m_loginLock);
    m_portBucket.tokens = std::min<double>(m_portBurst, m_portBucket.tokens + 1);
  }
  m_loginWake.notify_one();
}

int CAdmission::NoteLogin(const std::string& address, const QString& user, bool accepted) {
  if (accepted) {
    {
      std::lock_guard lock(m_loginLock);
      m_loginFailures.erase(address);
    }
    ReturnLoginCheck();
    return 0;
  }
  int count = 0;
  {
    std::lock_guard lock(m_loginLock);
    DLoginFailures& failures = m_loginFailures[address];
    count = ++failures.count;
    failures.last = ++m_loginFailureOrder;
    if (m_loginFailures.size() > kMaxLoginFailureAddresses) {
      auto oldest = std::min_element(m_loginFailures.begin(), m_loginFailures.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      m_loginFailures.erase(oldest);
    }
  }
  // The name as the client sent it, control characters shown as '?' (one line a failure).
  QString shown = user;
  for (QChar& c : shown) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('?');
  }
  std::fprintf(stderr, "client server: login failed for user \"%s\" from %s (%d in a row)\n",
               shown.toUtf8().constData(), address.c_str(), count);
  NoteUncheckedLogin(address, shown);
  return count;
}

void CAdmission::NoteUncheckedLogin(const std::string& address, const QString& user) {
  QString notice;
  {
    std::lock_guard lock(m_loginLock);
    RefillPortLocked(Clock::now());
    if (m_episodeAddresses.size() < kMaxNoticeAddresses) m_episodeAddresses.insert(address);
    if (m_episodeUsers.size() < kMaxNoticeUsers) m_episodeUsers.insert(user.left(64));
    if (m_portBucket.tokens >= 1 || m_portToldOnce) return;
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
  platform::Prompt::Notify(notice, platform::Prompt::kWarning, QStringLiteral("客户端服务"));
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
  // As many threads as wait and find none free (runs that end already count as free).
  int needed = static_cast<int>(m_runWaiters.size()) - (kMaxRequestThreads - static_cast<int>(m_runs.size()));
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
  if (held(address) >= kMaxRequestThreadsPerAddress) return nullptr;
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

bool CAdmission::TakeReplyBytes(size_t bytes, uint64_t& order, int waitMs) {
  std::unique_lock lock(m_replyLock);
  if (order == 0) {
    order = ++m_replyOrder;
    m_replyHolders.insert(order);
  }
  // The oldest reply never waits: replies that each hold part of the budget and wait for more
  // cannot wait for one another for ever. It may take the reply bound past the budget.
  const auto fits = [&] { return order == *m_replyHolders.begin() || m_replyInUse + bytes <= m_replyBudget.load(); };
  if (!m_replyWake.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? m_replyWaitMs.load() : waitMs),
                            [&] { return m_stopped.load() || fits(); }) ||
      m_stopped.load()) {
    return false;
  }
  m_replyInUse += bytes;
  return true;
}

void CAdmission::GiveReplyBytes(size_t bytes, uint64_t order) {
  {
    std::lock_guard lock(m_replyLock);
    m_replyInUse -= std::min(bytes, m_replyInUse);
    if (order != 0 && bytes == 0) m_replyHolders.erase(order);
  }
  m_replyWake.notify_all();
}

size_t CAdmission::ReplyBytesInUse() const {
  std::lock_guard lock(m_replyLock);
  return m_replyInUse;
}

CAdmission::DReplyBytes::~DReplyBytes() {
  m_admission.GiveReplyBytes(m_held, 0);
  if (m_order != 0) m_admission.GiveReplyBytes(0, m_order);
}

bool CAdmission::DReplyBytes::Hold(size_t total, int waitMs) {
  if (total <= m_held) {
    m_admission.GiveReplyBytes(m_held - total, 0);
    m_held = total;
    return true;
  }
  if (!m_admission.TakeReplyBytes(total - m_held, m_order, waitMs)) return false;
  m_held = total;
  return true;
}
