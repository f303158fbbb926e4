// Alarm evaluation of a channel: condition flags from the limits and the online state, and the two
// alarm timers (repair report, messages) that decide when a condition is announced, announced
// again, and when its recovery is announced.

#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "core/curves/kel_line_th.h"

#include <cmath>

using korb::lock_space::scoped_lock;

namespace {

constexpr int kTemperatureBits = ALARM_TEMP_UPPER | ALARM_TEMP_UPPER_UPPER | ALARM_TEMP_LOWER | ALARM_TEMP_LOWER_LOWER;
constexpr int kHumidityBits = ALARM_HUMI_UPPER | ALARM_HUMI_UPPER_UPPER | ALARM_HUMI_LOWER | ALARM_HUMI_LOWER_LOWER;
// The loops over conditions double a bit from 1 up to this one, so it has to be the highest
// condition flag; a higher one would get no timers and no announcement.
constexpr int kLastBit = ALARM_HUMI_LOWER_LOWER;

// A reading equal to the limit already counts as reached. A NaN reading reaches no limit, and a
// NaN limit is reached by no reading, because comparisons with NaN are false.
bool AtOrAbove(float v, float limit) { return !std::isnan(v) && v >= limit; }
bool AtOrBelow(float v, float limit) { return !std::isnan(v) && v <= limit; }

}  // namespace

// Stores the values and evaluates the limits under one lock. The timers get their start and clear
// times here, but nothing is announced until EvaluateAlarms runs.
bool CChannel::SetReading(int64_t time, float temperature, float humidity, DAlarmChange& change,
                          DFetchAhead* touched) {
  scoped_lock guard(m_lock);
  // The averaging rings and the curve line lie elsewhere in memory: their fetches are started
  // together here, so on a page of thousands of channels they overlap instead of following one
  // another.
  m_history1.PrefetchNext();
  m_history2.PrefetchNext();
  if (m_line) m_line->PrefetchForAdd();
  SetValues(time, temperature, humidity);
  const bool changed = EvaluateLimits(time, temperature, humidity, change);
  if (touched) {
    const char* begin = reinterpret_cast<const char*>(this);
    touched->Add(begin, static_cast<size_t>(reinterpret_cast<const char*>(&m_history2 + 1) - begin));
    touched->Add(m_history1.NextAddress(), sizeof(float));
    touched->Add(m_history2.NextAddress(), sizeof(float));
    if (m_line) m_line->AddAppendAddresses(*touched);
  }
  return changed;
}

// The caller fills firstDelay and repeatDelay of both notices beforehand: UpdateAlarmStates reads
// them and does not set them. EvaluateLimits has to run first, because it writes the start and
// clear times that the announcements are timed from.
bool CChannel::EvaluateAlarms(DAlarmChange& change, DAlarmNotice& message, DAlarmNotice& repair) {
  scoped_lock guard(m_lock);
  CheckOnline();
  UpdateAlarmFlag();
  const int64_t now = GetNow();
  const bool changed = EvaluateLimits(now, m_value1, m_value2, change);
  // The notices go in the opposite order to this method's own parameters; both have the same type,
  // so the compiler would accept a swap.
  UpdateAlarmStates(now, repair, message);
  return changed;
}

bool CChannel::EvaluateLimits(int64_t time, float temperature, float humidity, DAlarmChange& change) {
  const int old = m_conditionFlags;
  int flags = 0;
  change.channel = this;
  change.time = time;
  change.temperature = temperature;
  change.humidity = humidity;
  change.newlySet = 0;
  change.newlyCleared = 0;
  if (!IsOnline()) flags |= ALARM_OFFLINE;
  // The flags are rebuilt from zero, so switching alarms off counts as clearing the limit
  // conditions. Inner and outer limits are tested independently: with upper limits 30 and 35, a
  // reading of 36 sets both upper flags, 32 just the first.
  if (HasValue() && IsAlarmEnabled()) {
    if (AtOrAbove(temperature, m_tempUpper)) flags |= ALARM_TEMP_UPPER;
    if (AtOrAbove(temperature, m_tempUpperUpper)) flags |= ALARM_TEMP_UPPER_UPPER;
    if (AtOrBelow(temperature, m_tempLower)) flags |= ALARM_TEMP_LOWER;
    if (AtOrBelow(temperature, m_tempLowerLower)) flags |= ALARM_TEMP_LOWER_LOWER;
    if (HasSecondValue()) {
      if (AtOrAbove(humidity, m_humiUpper)) flags |= ALARM_HUMI_UPPER;
      if (AtOrAbove(humidity, m_humiUpperUpper)) flags |= ALARM_HUMI_UPPER_UPPER;
      if (AtOrBelow(humidity, m_humiLower)) flags |= ALARM_HUMI_LOWER;
      if (AtOrBelow(humidity, m_humiLowerLower)) flags |= ALARM_HUMI_LOWER_LOWER;
    }
  }
  m_conditionFlags = flags;
  change.newlySet = flags & ~old;
  change.newlyCleared = old & ~flags;
  for (int bit = 1; bit <= kLastBit; bit <<= 1) {
    if (!(change.newlyCleared & bit)) continue;
    for (DAlarmTimer* timer : {&m_repairTimer, &m_messageTimer}) {
      // reportedAt is kept here, because IsRestoreDue needs it to tell whether the condition was
      // announced. Erasing startedAt stops further raises.
      timer->clearedAt[bit] = time;
      timer->startedAt.erase(bit);
    }
  }
  for (int bit = 1; bit <= kLastBit; bit <<= 1) {
    if (change.newlySet & bit) StartCondition(bit, time);
  }
  return flags != old;
}

// Dropping reportedAt makes a returning condition wait for the first delay again instead of the
// repeat delay. Dropping clearedAt cancels a recovery that was still waiting.
void CChannel::StartCondition(int bit, int64_t time) {
  for (DAlarmTimer* timer : {&m_repairTimer, &m_messageTimer}) {
    timer->startedAt[bit] = time;
    timer->reportedAt.erase(bit);
    timer->clearedAt.erase(bit);
  }
}

void CChannel::ForgetTemperatureClears() {
  for (DAlarmTimer* timer : {&m_repairTimer, &m_messageTimer}) {
    for (int bit : {ALARM_TEMP_UPPER, ALARM_TEMP_UPPER_UPPER, ALARM_TEMP_LOWER, ALARM_TEMP_LOWER_LOWER}) {
      timer->clearedAt.erase(bit);
    }
  }
}

void CChannel::ForgetHumidityClears() {
  for (DAlarmTimer* timer : {&m_repairTimer, &m_messageTimer}) {
    for (int bit : {ALARM_HUMI_UPPER, ALARM_HUMI_UPPER_UPPER, ALARM_HUMI_LOWER, ALARM_HUMI_LOWER_LOWER}) {
      timer->clearedAt.erase(bit);
    }
  }
}

// With delays 5 and 30, a condition is first due once its start is older than 5, then again
// whenever the last announcement is older than 30. The caller records the announcement in
// reportedAt.
bool CChannel::IsRaiseDue(DAlarmTimer& timer, int bit, int64_t time, int firstDelay, int repeatDelay) {
  const auto started = timer.startedAt.find(bit);
  if (started == timer.startedAt.end() || !IsOlderThan(started->second, time, firstDelay)) return false;
  const auto reported = timer.reportedAt.find(bit);
  return reported == timer.reportedAt.end() || IsOlderThan(reported->second, time, repeatDelay);
}

bool CChannel::IsRestoreDue(DAlarmTimer& timer, int bit, int64_t time, int delay) {
  if (timer.reportedAt.find(bit) == timer.reportedAt.end()) {
    timer.clearedAt.erase(bit);  // never announced: no recovery either
    return false;
  }
  const auto cleared = timer.clearedAt.find(bit);
  return cleared != timer.clearedAt.end() && IsOlderThan(cleared->second, time, delay);
}

void CChannel::UpdateAlarmStates(int64_t time, DAlarmNotice& repair, DAlarmNotice& message) {
  for (DAlarmNotice* notice : {&repair, &message}) {
    notice->channel = this;
    notice->time = time;
    notice->temperature = m_value1;
    notice->humidity = m_value2;
    notice->raiseMask = 0;
    notice->restoreMask = 0;
  }
  // While one temperature condition holds, waiting recoveries of the others are dropped, not
  // postponed. With upper limits 30 and 35, a fall from 36 to 32 therefore announces no recovery
  // of the outer limit. Humidity is handled the same way, and separately.
  if (m_conditionFlags & kTemperatureBits) ForgetTemperatureClears();
  if (m_conditionFlags & kHumidityBits) ForgetHumidityClears();

  struct Pass {
    DAlarmTimer* timer;
    DAlarmNotice* notice;
  };
  const Pass passes[] = {{&m_repairTimer, &repair}, {&m_messageTimer, &message}};
  for (int bit = 1; bit <= kLastBit; bit <<= 1) {
    for (const Pass& p : passes) {
      if (IsRaiseDue(*p.timer, bit, time, p.notice->firstDelay, p.notice->repeatDelay)) {
        p.notice->raiseMask |= bit;
        // This time starts the repeat delay and also marks the condition as announced, without
        // which no recovery would follow.
        p.timer->reportedAt[bit] = time;
      }
    }
  }
  for (int bit = 1; bit <= kLastBit; bit <<= 1) {
    for (const Pass& p : passes) {
      if (IsRestoreDue(*p.timer, bit, time, p.notice->firstDelay)) {
        p.notice->restoreMask |= bit;
        // Erasing the clear time makes the recovery go out once; reportedAt stays until the
        // condition starts again.
        p.timer->clearedAt.erase(bit);
      }
    }
  }
}

// Judges any pair of values against the present limits and leaves the condition flags and timers
// alone.
DReadingAlarm CChannel::JudgeReading(float value1, float value2) const {
  scoped_lock guard(m_lock);
  DReadingAlarm alarm;
  if (!m_online || !m_alarmEnabled) return alarm;
  const bool temp = AtOrBelow(value1, m_tempLower) || AtOrAbove(value1, m_tempUpper);
  const bool humi = HasSecondValue() && (AtOrBelow(value2, m_humiLower) || AtOrAbove(value2, m_humiUpper));
  alarm.alarming = temp || humi;
  if (!alarm.alarming) return alarm;
  // The outer limits are looked at after an inner one was reached, so an outer limit reached on
  // its own does not make the reading alarming.
  alarm.tempOuter = AtOrBelow(value1, m_tempLowerLower) || AtOrAbove(value1, m_tempUpperUpper);
  alarm.humiOuter =
      HasSecondValue() && (AtOrBelow(value2, m_humiLowerLower) || AtOrAbove(value2, m_humiUpperUpper));
  // The texts as the channel words them, for these values.
  QString text1, text2;
  AlarmTextsOf(value1, value2, text1, text2);
  alarm.text = !text1.isEmpty() && !text2.isEmpty() ? text1 + QLatin1Char(',') + text2 : (text1.isEmpty() ? text2 : text1);
  return alarm;
}
