#pragma once
// The sampler's schedule on the clock: each sample stands for one whole second of the clock and is
// due when that second begins. A sampler that wakes a second or two late takes the seconds it
// missed at once (the readings it takes are those of a moment ago); a second missed by more than
// that (the machine slept, the process was stopped, the clock was set forward) gets no sample: a
// gap, counted here. Save intervals longer than a second keep their phase.

#include <cstdint>

class CStorageSchedule {
 public:
  // A wake-up later than this many seconds past the next due second does not catch up: the
  // seconds between are a gap and the schedule goes on at the current second.
  static constexpr int64_t kCatchUpSeconds = 2;

  // The first sample is due at the second after `nowMs` (milliseconds since 1970).
  explicit CStorageSchedule(int64_t nowMs);

  // The second the sample to take now stands for when the clock reads `nowMs`, or -1 while the next
  // second has not begun. A clock set back starts the schedule again at the current second.
  int64_t Due(int64_t nowMs);
  // Milliseconds from `nowMs` until the next sample is due (0 when due).
  int64_t MsUntilDue(int64_t nowMs) const;
  // The second the next sample will stand for.
  int64_t Next() const { return m_next; }
  // Seconds given up (gaps) since the start.
  int64_t Skipped() const { return m_skipped; }
  // Times the clock was found set back, and by how many seconds the last time.
  int64_t SetBacks() const { return m_setBacks; }
  int64_t LastSetBackSeconds() const { return m_lastSetBack; }

  static int64_t SecondOf(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

 private:
  int64_t m_next;
  int64_t m_skipped = 0;
  int64_t m_setBacks = 0;
  int64_t m_lastSetBack = 0;
};
