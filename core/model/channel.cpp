/*
 * Readings enter through SetValues and AddPoint, which update the latest values, two averaging
 * rings and the curve line under one lock; the limit, alarm text, display and save methods then
 * work from that state. ResetForAcquisition empties it and sets m_acquiring, which CheckOnline
 * needs before it will judge silence. Setters that concern the curve pass the change to m_line as
 * well, which may be null. The lock has to be re-entrant because these methods call each other
 * while holding it.
 */
#include "core/model/channel.h"

#include "core/korb/helpers.h"
#include "core/model/device.h"
#include "core/curves/kel_line_th.h"

#include <algorithm>
#include <cmath>
#include <mutex>

ORV_IMPLEMENT_SERIAL(CChannel, CDrawObj, 0)

using korb::lock_space::scoped_lock;

// ---------------------------------------------------------------------------------------------
// DValueHistory

void DValueHistory::Linearize() {
  // With 5, 6, 3, 4 and m_first 2 this gives 3, 4, 5, 6. SetCapacity needs that order: it drops
  // from the front, and Add appends at the end once there is room again.
  std::rotate(m_values.begin(), m_values.begin() + static_cast<std::ptrdiff_t>(m_first), m_values.end());
  m_first = 0;
}

void DValueHistory::SetCapacity(size_t capacity) {
  // A capacity of 0 would send Add to its overwrite branch with an empty vector, so the least is
  // 1.
  m_capacity = std::max<size_t>(capacity, 1);
  Linearize();
  if (m_values.size() > m_capacity) {
    m_values.erase(m_values.begin(), m_values.end() - static_cast<std::ptrdiff_t>(m_capacity));
  }
  // The ring's block is taken now, next to its channel in memory, not piecewise while the first
  // readings arrive (when the blocks of thousands of channels would land far from their channels,
  // each reading then touching another memory page). A huge averaging count still grows as used.
  constexpr size_t kReservedAtMost = 1024;
  m_values.reserve(std::min(m_capacity, kReservedAtMost));
}

void DValueHistory::Add(float value) {
  if (m_values.size() < m_capacity) {
    m_values.push_back(value);
  } else {
    // The ring is full and the new value replaces the oldest. With capacity 3 and 1, 2, 3 stored,
    // adding 4 gives 4, 2, 3 and m_first moves to 1, where 2 is now the oldest.
    m_values[m_first] = value;
    m_first = m_first + 1 == m_values.size() ? 0 : m_first + 1;
  }
  m_sumSinceClear += value;
  ++m_countSinceClear;
}

void DValueHistory::Clear() {
  m_values.clear();
  m_first = 0;
  m_sumSinceClear = 0;
  m_countSinceClear = 0;
}

float DValueHistory::MeanOfLast(size_t n, float fallback) const {
  const size_t size = m_values.size();
  const size_t count = std::min(n, size);
  if (count == 0) return fallback;
  double sum = 0;
  // Counts from the oldest value and wraps: with 4 stored, m_first 2 and n 2, i runs over 2 and 3
  // and reads places 0 and 1, the two newest. Before the ring is full m_first is 0 and i is the
  // place itself.
  for (size_t i = size - count; i < size; ++i) sum += m_values[(m_first + i) % size];
  return static_cast<float>(sum / static_cast<double>(count));
}

float DValueHistory::MeanSinceClear(float fallback) const {
  if (m_countSinceClear == 0) return fallback;
  return static_cast<float>(m_sumSinceClear / static_cast<long double>(m_countSinceClear));
}

// ---------------------------------------------------------------------------------------------
// Hooks of the shell

namespace {

// All channels share these hooks. Callers copy a hook under the mutex and run it after release, so
// a hook may install another one without blocking on itself.
std::mutex g_hookMutex;
CChannel::FontFitter g_fontFitter;
CChannel::PropertySheetHook g_propertySheetHook;
CChannel::DestroyedHook g_destroyedHook;

}  // namespace

void CChannel::SetFontFitter(FontFitter fitter) {
  std::lock_guard lock(g_hookMutex);
  g_fontFitter = std::move(fitter);
}

void CChannel::SetDestroyedHook(DestroyedHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_destroyedHook = std::move(hook);
}

void CChannel::SetPropertySheetHook(PropertySheetHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_propertySheetHook = std::move(hook);
}

bool CChannel::HasPropertySheetHook() {
  std::lock_guard lock(g_hookMutex);
  return static_cast<bool>(g_propertySheetHook);
}

// ---------------------------------------------------------------------------------------------
// Construction and record

CChannel::CChannel() {
  m_history1.SetCapacity(static_cast<size_t>(m_averageCount));
  m_history2.SetCapacity(static_cast<size_t>(m_averageCount));
}

CChannel::CChannel(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device)
    : CChannel() {
  m_name = name;
  m_rect = rect;
  m_channelNo = channelNo;
  m_device = device;
  if (device) {
    m_areaId = device->GetAreaId();
    m_deviceId = device->GetDeviceId();
    m_serialNum = device->GetSerialNum();
  }
}

CChannel::~CChannel() {
  DestroyedHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_destroyedHook;
  }
  // The hook runs before m_line is deleted, so the line is still there for it, but the subclass
  // part is gone and virtual calls reach CChannel's versions.
  if (hook) hook(this);
  delete m_line;
}

void CChannel::CreateLine(const QString& lineName, bool withSeries) {
  // Pointers handed out earlier by GetLine or CollectLines die here. The order of the series below
  // is fixed, since other methods address value 1 as series 0 and value 2 as series 1.
  delete m_line;
  m_line = new CKelLineTH(lineName);
  if (withSeries) {
    const int selected = IsSelected() ? 1 : 0;
    m_line->AddSeries(QString::fromUtf16(CKelLineTH::kSeries1Name), QStringLiteral("℃"), MakeRgb(0, 255, 0), selected);
    m_line->AddSeries(QString::fromUtf16(CKelLineTH::kSeries2Name), QStringLiteral("％"), MakeRgb(0, 0, 255), selected);
  }
}

void CChannel::Serialize(platform::Archive& ar) {
  scoped_lock guard(m_lock);
  // Both directions call m_line->Serialize, so a line must exist first. Loading has to read the
  // same fields, in the same order and types, as storing writes them, with the four outer limits
  // after the line.
  if (!m_line) CreateLine(QStringLiteral("通道01"), false);
  if (ar.IsStoring()) {
    CDrawObj::Serialize(ar);
    ar << m_fillBrush.style << m_fillBrush.colour << m_fillBrush.hatch << m_spareColour << m_dragOffset.x
       << m_dragOffset.y << m_decimals << m_name << m_unit1 << m_unit2 << m_alarmEnabled << m_tempUpper << m_tempLower
       << m_humiUpper << m_humiLower << m_offlineTimeout << m_showTemp << m_showHumi << m_transparent << m_areaId
       << m_saveInterval << m_deviceId << m_channelNo << m_serialNum << m_alarmSaveInterval << m_alarmSaveIntervalOn
       << m_reportNumber << m_showAverage << m_averageCount;
    m_valueFont.Serialize(ar);
    m_unitFont.Serialize(ar);
    m_nameFont.Serialize(ar);
    m_timeFont.Serialize(ar);
    m_line->Serialize(ar);
    ar << m_tempUpperUpper << m_tempLowerLower << m_humiUpperUpper << m_humiLowerLower;
    return;
  }
  CDrawObj::Serialize(ar);
  ar >> m_fillBrush.style >> m_fillBrush.colour >> m_fillBrush.hatch >> m_spareColour >> m_dragOffset.x >>
      m_dragOffset.y >> m_decimals >> m_name >> m_unit1 >> m_unit2 >> m_alarmEnabled >> m_tempUpper >> m_tempLower >>
      m_humiUpper >> m_humiLower >> m_offlineTimeout >> m_showTemp >> m_showHumi >> m_transparent >> m_areaId >>
      m_saveInterval >> m_deviceId >> m_channelNo >> m_serialNum >> m_alarmSaveInterval >> m_alarmSaveIntervalOn >>
      m_reportNumber >> m_showAverage >> m_averageCount;
  m_valueFont.Serialize(ar);
  m_unitFont.Serialize(ar);
  m_nameFont.Serialize(ar);
  m_timeFont.Serialize(ar);
  m_line->Serialize(ar);
  ar >> m_tempUpperUpper >> m_tempLowerLower >> m_humiUpperUpper >> m_humiLowerLower;
  // After loading: the line follows the channel's averaging, the series follow the selection,
  // and the tile gets the current fill colour.
  m_history1.SetCapacity(static_cast<size_t>(std::max(m_averageCount, 0)));
  // A negative loaded count is raised to 0, and SetCapacity makes that 1; cast directly, -1 would
  // become the largest size_t.
  m_history2.SetCapacity(static_cast<size_t>(std::max(m_averageCount, 0)));
  m_line->SetAveraging(m_showAverage);
  m_line->SetAverageCount(m_averageCount);
  Select(m_selected);
  m_fillBrush.colour = kLoadedFillColour;
}

// ---------------------------------------------------------------------------------------------
// Drawable object

int CChannel::Select(int flag) {
  {
    scoped_lock guard(m_lock);
    if (m_line) m_line->ShowSeries(flag && m_showTemp ? 1 : 0, flag && m_showHumi ? 1 : 0);
  }
  return CDrawObj::Select(flag);
}

void CChannel::Resize(int width, int height) {
  // Runs while m_rect still has the old size, and again at the end with the new one. The fitter
  // too is called before m_rect changes, so it must go by the width and height it is given.
  Invalidate();
  FontFitter fitter;
  {
    std::lock_guard lock(g_hookMutex);
    fitter = g_fontFitter;
  }
  if (fitter) fitter(*this, width, height);
  m_rect.right = m_rect.left + width;
  // y points upwards here: top 500 and height 80 give bottom 420.
  m_rect.bottom = m_rect.top - height;
  Invalidate();
}

void CChannel::MarkDocumentModified() {
  if (m_document) m_document->SetModifiedFlag(true);
}

void CChannel::SetBackColor(COLORREF colour) {
  m_fillBrush.colour = colour;
  Invalidate();
  MarkDocumentModified();
}

COLORREF CChannel::GetBackColor() const { return m_fillBrush.colour; }
int CChannel::IsTransparent() const { return m_transparent; }
void CChannel::SetTransparent(int flag) { m_transparent = flag; }

void CChannel::ShowProperties(QObject* parent) {
  PropertySheetHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_propertySheetHook;
  }
  if (hook) hook(*this, parent);
}

void CChannel::CollectLines(std::set<CKelLine*>& lines) const {
  if (m_line) lines.insert(m_line);
}

// ---------------------------------------------------------------------------------------------
// Values

void CChannel::SetValues(int64_t time, float value1, float value2) {
  scoped_lock guard(m_lock);
  m_value1 = value1;
  m_value2 = value2;
  m_readingTime = time;
  // CheckOnline subtracts this from GetNow(), so `time` must come from the same clock. m_alarm is
  // left alone here; UpdateAlarmFlag judges the new values.
  m_lastReceiveTime = time;
  m_online = 1;
  m_hasValue = 1;
  AddPoint(time, value1, value2);
}

void CChannel::AddPoint(int64_t time, float value1, float value2) {
  // A reading with a zero or negative time reaches neither the averages nor the curve, though
  // SetValues has already stored it as the latest.
  if (time <= 0) return;
  scoped_lock guard(m_lock);
  m_history1.Add(value1);
  m_history2.Add(value2);
  if (m_line) m_line->AddPoint(time, value1, value2);
}

void CChannel::ResetForAcquisition(int acquiring) {
  scoped_lock guard(m_lock);
  m_value1 = 0;
  m_value2 = 0;
  m_readingTime = 0;
  m_lastReceiveTime = 0;
  // The channel counts as online before its first reading; the zero m_lastReceiveTime makes
  // CheckOnline start the timeout at its first call. The zero m_lastSaveTime likewise makes the
  // first reading due for saving at once.
  m_online = 1;
  m_hasValue = 0;
  m_alarm = 0;
  m_lastSaveTime = 0;
  m_conditionFlags = 0;
  m_repairTimer.Clear();
  m_messageTimer.Clear();
  m_acquiring = acquiring;
  if (m_line) m_line->Clear();
  m_history1.Clear();
  m_history2.Clear();
}

int CChannel::CheckOnline() {
  scoped_lock guard(m_lock);
  if (!m_acquiring) return m_online;
  if (m_lastReceiveTime == 0) {
    m_lastReceiveTime = GetNow();
    return m_online;
  }
  // The limit itself still passes: with a timeout of 900 and a last reading at 10000, 10900 is
  // online and 10901 is offline. The alarm is then set whatever the limits say. This method does
  // not set m_online back to 1; SetValues and ResetForAcquisition do.
  if (GetNow() - m_lastReceiveTime > m_offlineTimeout) {
    m_online = 0;
    m_alarm = 1;
    return 0;
  }
  return m_online;
}

namespace {

// Boundaries count as outside; a value that is not a number never is.
bool AtOrAbove(float v, float limit) { return !std::isnan(v) && v >= limit; }
bool AtOrBelow(float v, float limit) { return !std::isnan(v) && v <= limit; }

}  // namespace

int CChannel::IsTempOutOfLimits() const {
  scoped_lock guard(m_lock);
  // After a reset m_value1 is 0, which equals the default lower limit and would count as an alarm
  // before any reading came.
  if (!m_hasValue || !m_alarmEnabled) return 0;
  return AtOrBelow(m_value1, m_tempLower) || AtOrAbove(m_value1, m_tempUpper);
}

int CChannel::IsHumiOutOfLimits() const {
  scoped_lock guard(m_lock);
  if (!m_hasValue || !m_alarmEnabled || !HasSecondValue()) return 0;
  return AtOrBelow(m_value2, m_humiLower) || AtOrAbove(m_value2, m_humiUpper);
}

int CChannel::IsTempOutOfOuterLimits() const {
  scoped_lock guard(m_lock);
  if (!m_hasValue || !m_alarmEnabled) return 0;
  return AtOrBelow(m_value1, m_tempLowerLower) || AtOrAbove(m_value1, m_tempUpperUpper);
}

int CChannel::IsHumiOutOfOuterLimits() const {
  scoped_lock guard(m_lock);
  if (!m_hasValue || !m_alarmEnabled || !HasSecondValue()) return 0;
  return AtOrBelow(m_value2, m_humiLowerLower) || AtOrAbove(m_value2, m_humiUpperUpper);
}

// With the default limits 105 gives 1 (at or above 100, below 120), while 125 gives 0 because the
// outer limit is passed as well.
int CChannel::IsTempFirstLevelOnly() const { return IsTempOutOfLimits() && !IsTempOutOfOuterLimits(); }
int CChannel::IsHumiFirstLevelOnly() const { return IsHumiOutOfLimits() && !IsHumiOutOfOuterLimits(); }

int CChannel::UpdateAlarmFlag() {
  scoped_lock guard(m_lock);
  // Overwrites whatever CheckOnline set, from the limits alone; with alarms disabled both checks
  // give 0.
  m_alarm = (IsTempOutOfLimits() || IsHumiOutOfLimits()) ? 1 : 0;
  return m_alarm;
}

int CChannel::IsAlarming() const {
  scoped_lock guard(m_lock);
  // m_alarm can be set while alarms are disabled, as CheckOnline does not look at m_alarmEnabled,
  // hence the second test.
  return m_alarm && m_alarmEnabled;
}

int CChannel::IsSaveDue(int64_t now) {
  // Asking changes state: an answer of 1 records `now` as the last save, so the caller must store
  // the reading and not ask twice for one save.
  scoped_lock guard(m_lock);
  if (!m_online || !m_hasValue) return 0;
  // A last save time ahead of `now` (the clock was set back) counts as due, or nothing would be
  // stored until the clock caught up with it.
  const int64_t elapsed = now - m_lastSaveTime;
  int64_t interval;
  // Entering and leaving the alarm state each store at once; m_savedInAlarm tells which state the
  // last save belonged to. With intervals 300 and 120 and a save at 1000, an alarm seen at 1040
  // saves at 1040 and 1160; its end seen at 1200 saves at 1200 and then at 1500.
  if (IsAlarming() && m_alarmSaveIntervalOn) {
    if (!m_savedInAlarm) {
      if (elapsed == 0) return 0;
      m_savedInAlarm = 1;
      m_lastSaveTime = now;
      return 1;
    }
    interval = m_alarmSaveInterval;
  } else {
    if (m_savedInAlarm) {
      if (elapsed == 0) return 0;
      m_savedInAlarm = 0;
      m_lastSaveTime = now;
      return 1;
    }
    interval = m_saveInterval;
  }
  if (elapsed >= 0 && elapsed < interval) return 0;
  m_lastSaveTime = now;
  return 1;
}

float CChannel::Average(const DValueHistory& history, float fallback) const {
  scoped_lock guard(m_lock);
  if (!m_showAverage || !m_hasValue || m_averageCount == 0) return fallback;
  // A negative count becomes 0 and so gives the fallback too. With a count of 60 and 10 readings
  // kept, the mean covers the 10.
  return history.MeanOfLast(static_cast<size_t>(std::max(m_averageCount, 0)), fallback);
}

float CChannel::GetDisplayTemp() const {
  scoped_lock guard(m_lock);
  return Average(m_history1, m_value1);
}

float CChannel::GetDisplayHumi() const {
  scoped_lock guard(m_lock);
  return Average(m_history2, m_value2);
}

void CChannel::AlarmTextsOf(float value1, float value2, QString& text1, QString& text2) const {
  // The outer limit is tested before the inner one, because a value beyond a wider outer limit
  // passes the inner too and would get the milder text: with the defaults 125 gives the outer text
  // and 105 the inner. Values within the limits leave the strings untouched, so callers pass in
  // empty ones.
  if (AtOrAbove(value1, m_tempUpperUpper)) text1 = QStringLiteral("温度超过上上限");
  else if (AtOrAbove(value1, m_tempUpper)) text1 = QStringLiteral("温度超过上限");
  else if (AtOrBelow(value1, m_tempLowerLower)) text1 = QStringLiteral("温度低于下下限");
  else if (AtOrBelow(value1, m_tempLower)) text1 = QStringLiteral("温度低于下限");
  if (AtOrAbove(value2, m_humiUpperUpper)) text2 = QStringLiteral("湿度超过上上限");
  else if (AtOrAbove(value2, m_humiUpper)) text2 = QStringLiteral("湿度超过上限");
  else if (AtOrBelow(value2, m_humiLowerLower)) text2 = QStringLiteral("湿度低于下下限");
  else if (AtOrBelow(value2, m_humiLower)) text2 = QStringLiteral("湿度低于下限");
}

void CChannel::GetAlarmTexts(QString& text1, QString& text2) const {
  scoped_lock guard(m_lock);
  AlarmTextsOf(m_value1, m_value2, text1, text2);
}

QString CChannel::GetAlarmText() const {
  scoped_lock guard(m_lock);
  // Once the channel is offline its last values are out of date and give no text.
  if (!m_online || !m_hasValue) return {};
  QString text1, text2;
  GetAlarmTexts(text1, text2);
  if (!text1.isEmpty() && !text2.isEmpty()) return text1 + QLatin1Char(',') + text2;
  return text1.isEmpty() ? text2 : text1;
}

// ---------------------------------------------------------------------------------------------
// Settings

#define ORV_LOCKED_SET(name, type, field) \
  void CChannel::name(type value) {       \
    scoped_lock guard(m_lock);            \
    field = value;                        \
  }
#define ORV_LOCKED_GET(type, name, field) \
  type CChannel::name() const {           \
    scoped_lock guard(m_lock);            \
    return field;                         \
  }

// These setters change the field and nothing more: no repaint, no document flag, no call to the
// curve line. A new limit does not alter m_alarm until UpdateAlarmFlag runs. Settings that need
// such follow-up are written out further down.
ORV_LOCKED_SET(SetDecimals, int16_t, m_decimals)
ORV_LOCKED_SET(SetAlarmEnabled, int, m_alarmEnabled)
ORV_LOCKED_SET(SetTempUpperLimit, float, m_tempUpper)
ORV_LOCKED_SET(SetTempLowerLimit, float, m_tempLower)
ORV_LOCKED_SET(SetHumiUpperLimit, float, m_humiUpper)
ORV_LOCKED_SET(SetHumiLowerLimit, float, m_humiLower)
ORV_LOCKED_SET(SetTempUpperUpperLimit, float, m_tempUpperUpper)
ORV_LOCKED_SET(SetTempLowerLowerLimit, float, m_tempLowerLower)
ORV_LOCKED_SET(SetHumiUpperUpperLimit, float, m_humiUpperUpper)
ORV_LOCKED_SET(SetHumiLowerLowerLimit, float, m_humiLowerLower)
ORV_LOCKED_SET(SetOfflineTimeout, int, m_offlineTimeout)
ORV_LOCKED_SET(SetSaveInterval, int, m_saveInterval)
ORV_LOCKED_SET(SetLastSaveTime, int64_t, m_lastSaveTime)
ORV_LOCKED_SET(SetReportNumber, const QString&, m_reportNumber)
ORV_LOCKED_SET(SetAlarmSaveIntervalOn, int, m_alarmSaveIntervalOn)
ORV_LOCKED_SET(SetHasValue, int, m_hasValue)
ORV_LOCKED_SET(SetAlarm, int, m_alarm)
ORV_LOCKED_SET(SetAlarmSaveInterval, int, m_alarmSaveInterval)
ORV_LOCKED_SET(SetSavedInAlarm, int, m_savedInAlarm)
ORV_LOCKED_SET(SetAreaId, int, m_areaId)
ORV_LOCKED_SET(SetConditionFlags, int, m_conditionFlags)
ORV_LOCKED_GET(int, IsAlarmSaveIntervalOn, m_alarmSaveIntervalOn)
ORV_LOCKED_GET(QString, GetReportNumber, m_reportNumber)
ORV_LOCKED_GET(int, IsShowAverage, m_showAverage)
ORV_LOCKED_GET(int, GetAverageCount, m_averageCount)
ORV_LOCKED_GET(int, GetSaveInterval, m_saveInterval)
ORV_LOCKED_GET(QString, GetDeviceId, m_deviceId)
ORV_LOCKED_GET(QString, GetSerialNum, m_serialNum)
ORV_LOCKED_GET(int16_t, GetChannelNo, m_channelNo)
ORV_LOCKED_GET(int64_t, GetLastSaveTime, m_lastSaveTime)
ORV_LOCKED_GET(int, GetAlarmSaveInterval, m_alarmSaveInterval)
ORV_LOCKED_GET(int, IsOnline, m_online)
ORV_LOCKED_GET(int, IsAlarmEnabled, m_alarmEnabled)
ORV_LOCKED_GET(int, HasValue, m_hasValue)
ORV_LOCKED_GET(int, IsSavedInAlarm, m_savedInAlarm)
ORV_LOCKED_GET(QString, GetName, m_name)
ORV_LOCKED_GET(QString, GetTemperatureUnit, m_unit1)
ORV_LOCKED_GET(QString, GetHumidityUnit, m_unit2)
ORV_LOCKED_GET(int16_t, GetDecimals, m_decimals)
ORV_LOCKED_GET(float, GetValue1, m_value1)
ORV_LOCKED_GET(float, GetValue2, m_value2)
ORV_LOCKED_GET(int64_t, GetReadingTime, m_readingTime)
ORV_LOCKED_GET(int64_t, GetLastReceiveTime, m_lastReceiveTime)
ORV_LOCKED_GET(int, GetOfflineTimeout, m_offlineTimeout)
ORV_LOCKED_GET(int, IsShowTemp, m_showTemp)
ORV_LOCKED_GET(int, IsShowHumi, m_showHumi)
ORV_LOCKED_GET(int, IsAcquiring, m_acquiring)
ORV_LOCKED_GET(int, GetAreaId, m_areaId)
ORV_LOCKED_GET(float, GetTempUpperLimit, m_tempUpper)
ORV_LOCKED_GET(float, GetTempLowerLimit, m_tempLower)
ORV_LOCKED_GET(float, GetHumiUpperLimit, m_humiUpper)
ORV_LOCKED_GET(float, GetHumiLowerLimit, m_humiLower)
ORV_LOCKED_GET(float, GetTempUpperUpperLimit, m_tempUpperUpper)
ORV_LOCKED_GET(float, GetTempLowerLowerLimit, m_tempLowerLower)
ORV_LOCKED_GET(float, GetHumiUpperUpperLimit, m_humiUpperUpper)
ORV_LOCKED_GET(float, GetHumiLowerLowerLimit, m_humiLowerLower)
ORV_LOCKED_GET(int, GetConditionFlags, m_conditionFlags)

COLORREF CChannel::GetTempColor() const {
  return m_line ? m_line->GetSeriesColor(0) : 0;
}

COLORREF CChannel::GetHumiColor() const {
  return m_line ? m_line->GetSeriesColor(1) : 0;
}

void CChannel::SetName(const QString& name) {
  scoped_lock guard(m_lock);
  m_name = name;
  if (m_line) m_line->SetName(name);
}

void CChannel::SetTempUnit(const QString& unit) {
  scoped_lock guard(m_lock);
  m_unit1 = unit;
  if (m_line) m_line->SetSeriesUnit(0, unit);
}

void CChannel::SetHumiUnit(const QString& unit) {
  scoped_lock guard(m_lock);
  m_unit2 = unit;
  if (m_line) m_line->SetSeriesUnit(1, unit);
}

void CChannel::SetTempColor(COLORREF colour) {
  if (m_line) m_line->SetSeriesColor(0, colour);
}

void CChannel::SetHumiColor(COLORREF colour) {
  if (m_line) m_line->SetSeriesColor(1, colour);
}

void CChannel::SetShowAverage(int flag) {
  {
    scoped_lock guard(m_lock);
    // The rings are filled whether or not averaging is shown, so switching it on has past readings
    // to average at once.
    if (m_line) m_line->SetAveraging(flag);
    m_showAverage = flag;
  }
  Invalidate();
}

void CChannel::SetAverageCount(int count) {
  {
    scoped_lock guard(m_lock);
    if (m_line) m_line->SetAverageCount(count);
    m_averageCount = count;
    // Shrinking drops the oldest values and growing does not bring them back: after 60, 10, 60 the
    // mean covers 10 values until new readings arrive. A count of 0 still keeps one value, but
    // Average then returns its fallback.
    m_history1.SetCapacity(static_cast<size_t>(std::max(count, 0)));
    m_history2.SetCapacity(static_cast<size_t>(std::max(count, 0)));
  }
  Invalidate();
}

void CChannel::ShowTemp(int flag) {
  {
    scoped_lock guard(m_lock);
    m_showTemp = flag;
    if (m_line) m_line->SetSeriesShown(0, flag);
  }
  // The size stays the same; Resize is called to run the font fitter again for the changed set of
  // values and to repaint. The document counts as modified because m_showTemp is among the stored
  // fields.
  Resize(GetWidth(), GetHeight());
  MarkDocumentModified();
}

void CChannel::ShowHumi(int flag) {
  {
    scoped_lock guard(m_lock);
    m_showHumi = flag;
    if (m_line) m_line->SetSeriesShown(1, flag);
  }
  // As in ShowTemp, this comes after the lock is released, because the fitter is outside code that
  // receives the channel itself.
  Resize(GetWidth(), GetHeight());
  MarkDocumentModified();
}
