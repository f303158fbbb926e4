#pragma once
// The storage thread's schedule on the clock: each pass stands for one whole second of the clock
// and is due when that second begins, whatever the pass before it took. A pass that overran is
// followed at once by the seconds it overran, so that every second gets its pass and every channel
// due in it a row stamped with it; save intervals longer than a second keep their phase.

#include <cstdint>

class CStorageSchedule {
 public:
  // A pass that overran by more seconds than this (the clock was set forward, the machine slept)
  // does not catch up: the schedule starts again at the current second.
  static constexpr int64_t kCatchUpSeconds = 60;

  // The first pass is due at the second after `nowMs` (milliseconds since 1970).
  explicit CStorageSchedule(int64_t nowMs);

  // The second the pass to run now stands for when the clock reads `nowMs`, or -1 while the next
  // second has not begun. A clock set back starts the schedule again at the current second.
  int64_t Due(int64_t nowMs);
  // Milliseconds from `nowMs` until the next pass is due (0 when due).
  int64_t MsUntilDue(int64_t nowMs) const;
  // The second the next pass will stand for.
  int64_t Next() const { return m_next; }
  // Seconds given up because a pass overran by more than kCatchUpSeconds, since the start.
  int64_t Skipped() const { return m_skipped; }

  static int64_t SecondOf(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

 private:
  int64_t m_next;
  int64_t m_skipped = 0;
};
