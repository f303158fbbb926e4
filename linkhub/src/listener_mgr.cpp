/*
 * Keeps the polled listeners in turn order in a list, with the time of each one's last request in
 * a map beside it. FindNextDue picks whose turn it is, and GetNextDueDelay tells how long nothing
 * needs sending. Neither records a send: until SetTime is called, the listener stays due. Nothing
 * here locks, so callers must guard the object themselves.
 */
#include "linkhub/src/listener_mgr.h"

#include <algorithm>

namespace linkhub {

namespace {

// A last time later than `now` counts as no time passed.
long long Elapsed(CMSTime last, CMSTime now) { return std::max(0LL, now - last); }

}  // namespace

bool IsDue(CMSTime last, unsigned long intervalMs, CMSTime now) {
  if (last.IsNever()) return true;
  // With last 5000 and interval 1000, a listener is due from 5995 on: 995 + 5 >= 1000.
  return Elapsed(last, now) + kDueAllowanceMs >= static_cast<long long>(intervalMs);
}

long long DueDelay(CMSTime last, unsigned long intervalMs, CMSTime now) {
  if (last.IsNever()) return 0;
  return std::max(0LL, static_cast<long long>(intervalMs) - Elapsed(last, now));
}

}  // namespace linkhub

void CListenerMgr::Add(CListener* listener) {
  if (!Contains(listener)) listeners_.push_back(listener);
  // Adding a listed listener again keeps its place but makes it due at once.
  times_[listener] = CMSTime();
}

void CListenerMgr::Remove(CListener* listener) {
  listeners_.remove(listener);
  times_.erase(listener);
}

void CListenerMgr::RemoveAll() {
  listeners_.clear();
  times_.clear();
}

bool CListenerMgr::Contains(CListener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

CListener* CListenerMgr::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return *std::next(listeners_.begin(), index);
}

CListener* CListenerMgr::GetAt(Position position) const { return position == End() ? nullptr : *position; }

CListener* CListenerMgr::GetNext(Position& position) const {
  if (position == End()) return nullptr;
  // The position moves on before the listener is returned, so removing that listener leaves the
  // position valid.
  return *position++;
}

void CListenerMgr::SetTime(CListener* listener, CMSTime time) { times_[listener] = time; }

CMSTime CListenerMgr::GetTime(CListener* listener) const {
  const auto it = times_.find(listener);
  return it == times_.end() ? CMSTime() : it->second;
}

CListener* CListenerMgr::FindNextDue(Position& position, CMSTime now, const std::atomic<bool>& stop) const {
  // Only a call that starts at End() wraps to the head, so a pass that finds nothing ends with
  // null instead of circling.
  if (position == End()) position = GetHeadPosition();
  while (position != End()) {
    if (stop.load()) return nullptr;
    CListener* listener = GetNext(position);
    if (linkhub::IsDue(GetTime(listener), listener->GetPollInterval(), now)) return listener;
  }
  return nullptr;
}

long long CListenerMgr::GetNextDueDelay(CMSTime now) const {
  // -1 means no delay seen yet; real delays are never negative.
  long long best = -1;
  for (CListener* listener : listeners_) {
    const long long delay = linkhub::DueDelay(GetTime(listener), listener->GetPollInterval(), now);
    if (best < 0 || delay < best) best = delay;
  }
  return best;
}
