#pragma once
// CListenerMgr: the listeners of one server in the order they were added, with the time each was
// last sent its request; and the rules that decide when a polled listener is due.

#include "linkhub/include/linkhub.h"
#include "linkhub/src/ms_time.h"

#include <atomic>
#include <list>
#include <unordered_map>

class CListenerMgr {
 public:
  // A place in the turn order; End() is the empty position. A position stays valid while other
  // listeners are added or removed.
  using Position = std::list<CListener*>::const_iterator;

  int GetCount() const { return static_cast<int>(listeners_.size()); }
  // Appends the listener unless it is listed; its send time becomes "never" in any case.
  void Add(CListener* listener);
  void Remove(CListener* listener);
  void RemoveAll();
  bool Contains(CListener* listener) const;
  // The listener at `index`, null outside the list.
  CListener* GetAt(int index) const;

  Position GetHeadPosition() const { return listeners_.begin(); }
  Position End() const { return listeners_.end(); }
  // The listener at the position; null at End().
  CListener* GetAt(Position position) const;
  // The listener at the position, which then moves to the next one; null at End().
  CListener* GetNext(Position& position) const;

  void SetTime(CListener* listener, CMSTime time);
  // Never (0) for a listener without a time.
  CMSTime GetTime(CListener* listener) const;

  // From `position` on (the head when it is End()), the first listener due at `now`, the position
  // advancing past every listener examined. None when the end of the list is reached (the position
  // is End() then) or `stop` is set.
  CListener* FindNextDue(Position& position, CMSTime now, const std::atomic<bool>& stop) const;
  // Milliseconds until the next listener is due (0 when one is due now, the allowance not counted);
  // -1 without listeners.
  long long GetNextDueDelay(CMSTime now) const;

 private:
  std::list<CListener*> listeners_;
  std::unordered_map<CListener*, CMSTime> times_;
};

namespace linkhub {

// A listener is due this many milliseconds before its interval has fully passed.
inline constexpr long long kDueAllowanceMs = 5;

// Whether a listener last sent at `last` (never: due) with `intervalMs` is due at `now`: its
// interval has passed, or no more than the allowance of it is left.
bool IsDue(CMSTime last, unsigned long intervalMs, CMSTime now);
// Milliseconds until it is due: 0 when never sent or the interval has passed.
long long DueDelay(CMSTime last, unsigned long intervalMs, CMSTime now);

}  // namespace linkhub
