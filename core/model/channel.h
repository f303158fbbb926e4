#pragma once
// A channel: one measuring point of a device (value 1, normally a temperature, and value 2,
// normally a humidity) with its units, eight limits, save settings, averaging, offline detection
// and alarm state, drawn on its area's layout page as a tile. Each channel owns a curve line that
// collects its readings for the live curves; the per-model classes create it.
//
// Readings arrive on the interface thread; the page's alarm thread, the storage thread and the
// client server read the same channel. Every operation below that reads or writes values, flags,
// times or histories takes the channel's own re-entrant lock, so a caller may also hold it around
// several calls (GetLock()).

#include "core/korb/fetch_ahead.h"
#include "core/korb/lock_space.h"
#include "core/model/draw_obj.h"
#include "core/model/gdi_objects.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

class CDevice;
class CKelLine;
class CKelLineTH;
class QPainter;

// The condition flags of a channel.
enum : int {
  ALARM_OFFLINE = 0x001,
  ALARM_TEMP_UPPER = 0x004,
  ALARM_TEMP_UPPER_UPPER = 0x008,
  ALARM_TEMP_LOWER = 0x010,
  ALARM_TEMP_LOWER_LOWER = 0x020,
  ALARM_HUMI_UPPER = 0x040,
  ALARM_HUMI_UPPER_UPPER = 0x080,
  ALARM_HUMI_LOWER = 0x100,
  ALARM_HUMI_LOWER_LOWER = 0x200,
};

// Per condition bit: when it began, when it was last announced, when it ended.
struct DAlarmTimer {
  std::map<int, int64_t> startedAt;
  std::map<int, int64_t> reportedAt;
  std::map<int, int64_t> clearedAt;
  void Clear() {
    startedAt.clear();
    reportedAt.clear();
    clearedAt.clear();
  }
};

class CChannel;

// What one evaluation changed: the flags newly set and newly cleared.
struct DAlarmChange {
  CChannel* channel = nullptr;
  int64_t time = 0;
  float temperature = 0;
  float humidity = 0;
  int newlySet = 0;
  int newlyCleared = 0;
};

// What one alarm timer announces after a once-per-second evaluation. The caller fills the delays.
struct DAlarmNotice {
  int firstDelay = 0;   // seconds
  int repeatDelay = 0;  // seconds
  CChannel* channel = nullptr;
  int64_t time = 0;
  float temperature = 0;
  float humidity = 0;
  int raiseMask = 0;
  int restoreMask = 0;
};

// The alarm of one reading, judged on its own values (CChannel::JudgeReading).
struct DReadingAlarm {
  bool alarming = false;
  QString text;            // the alarm text of the reading (empty: no alarm row)
  bool tempOuter = false;  // the temperature is beyond its outer limits
  bool humiOuter = false;  // the humidity is beyond its outer limits
};

// A reading as the storage thread stores it; ConvertRecord may change it first.
struct DReadingRecord {
  int64_t time = 0;
  float value1 = 0;
  float value2 = 0;
};

// The values received since the last reset, for averaging. It keeps only the most recent values
// that an average can use (the averaging count), plus the running sum and count of every value
// since it was last emptied, so nothing grows while acquisition runs.
class DValueHistory {
 public:
  void SetCapacity(size_t capacity);
  void Add(float value);
  void Clear();
  bool IsEmpty() const { return m_countSinceClear == 0; }
  size_t GetKeptCount() const { return m_values.size(); }
  // Mean of the last min(n, kept) values; `fallback` when none.
  float MeanOfLast(size_t n, float fallback) const;
  // Mean of every value since the last Clear; `fallback` when none.
  float MeanSinceClear(float fallback) const;
  // The place the next Add writes (null when it will allocate first).
  const float* NextAddress() const {
    if (m_values.capacity() == 0) return nullptr;
    const size_t next = m_values.size() < m_capacity ? m_values.size() : m_first;
    return next < m_values.capacity() ? m_values.data() + next : nullptr;
  }
  // Asks the processor to fetch the place the next Add writes, so that its cache miss overlaps
  // other work instead of stalling at the next lock. Changes nothing.
  void PrefetchNext() const {
    if (const float* next = NextAddress()) __builtin_prefetch(next, 1);
  }

 private:
  // The oldest value first.
  void Linearize();

  // In this order the history fills one 64-byte block (no padding before the sum).
  long double m_sumSinceClear = 0;
  // A ring once full: the oldest value at m_first, a new one takes its place. One block, so a
  // reading touches one more place in memory, not two.
  std::vector<float> m_values;
  size_t m_capacity = 60;
  size_t m_first = 0;
  size_t m_countSinceClear = 0;
};

class CChannel : public CDrawObj {
  ORV_DECLARE_SERIAL(CChannel)

 public:
  static constexpr COLORREF kFillColour = MakeRgb(52, 73, 94);
  static constexpr COLORREF kLoadedFillColour = MakeRgb(58, 68, 78);

  // Creation by class name: defaults, no owner, empty name, no curve line.
  CChannel();
  // Defaults, then the name, rectangle and owner, and from the owner its area id, device id and
  // serial number. The channel is not added to the device.
  CChannel(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device);
  ~CChannel() override;

  void Serialize(platform::Archive& ar) override;

  korb::lock_space::mutex_lock& GetLock() const { return m_lock; }

  // Drawable object.
  int Select(int flag) override;

  // Paints the tile (core/model/channel_tile.cpp). The painter maps the layout's logical units
  // one to one onto pixels (y upwards on a layout page); texts stay upright whatever the mapping.
  virtual void Draw(QPainter& painter);

  // Fitting of the tile's fonts; InstallTileFontFitter (channel_tile.h) installs the fitter
  // once a GUI application exists. Resize sets the size (right = left + w, bottom = top - h) and repaints.
  using FontFitter = std::function<void(CChannel& channel, int width, int height)>;
  static void SetFontFitter(FontFitter fitter);
  virtual void Resize(int width, int height);

  virtual void SetBackColor(COLORREF colour);
  virtual COLORREF GetBackColor() const;
  virtual int IsTransparent() const;
  virtual void SetTransparent(int flag);
  // Shows the model's property sheet; the interface installs the sheets per type code.
  using PropertySheetHook = std::function<void(CChannel& channel, QObject* parent)>;
  static void SetPropertySheetHook(PropertySheetHook hook);
  // Whether the interface has installed the sheets (ShowProperties shows nothing without them).
  static bool HasPropertySheetHook();
  virtual void ShowProperties(QObject* parent);
  // Told of every channel as it is destroyed, so that a sheet showing it lets it go.
  using DestroyedHook = std::function<void(CChannel* channel)>;
  static void SetDestroyedHook(DestroyedHook hook);
  virtual int GetTypeCode() const { return 0; }
  virtual void CollectLines(std::set<CKelLine*>& lines) const;
  virtual void SetValues(int64_t time, float value1, float value2);
  virtual void ConvertRecord(DReadingRecord& record) {}
  virtual void SetDecimals(int16_t decimals);
  virtual void SetAlarmEnabled(int flag);
  virtual void SetTempUpperLimit(float v);
  virtual void SetTempLowerLimit(float v);
  virtual void SetHumiUpperLimit(float v);
  virtual void SetHumiLowerLimit(float v);
  virtual void SetTempUpperUpperLimit(float v);
  virtual void SetTempLowerLowerLimit(float v);
  virtual void SetHumiUpperUpperLimit(float v);
  virtual void SetHumiLowerLowerLimit(float v);
  virtual void SetOfflineTimeout(int seconds);
  virtual void SetSaveInterval(int seconds);
  virtual void SetLastSaveTime(int64_t time);
  virtual int IsSaveDue(int64_t now);
  virtual int IsAlarmSaveIntervalOn() const;
  virtual QString GetReportNumber() const;
  virtual void SetReportNumber(const QString& number);
  virtual int IsShowAverage() const;
  virtual int GetAverageCount() const;
  virtual COLORREF GetTempColor() const;
  virtual COLORREF GetHumiColor() const;
  virtual void SetName(const QString& name);
  virtual void SetTempUnit(const QString& unit);
  virtual void SetHumiUnit(const QString& unit);
  virtual void SetTempColor(COLORREF colour);
  virtual void SetHumiColor(COLORREF colour);
  virtual void SetShowAverage(int flag);
  virtual void SetAverageCount(int count);
  virtual void ResetForAcquisition(int acquiring);
  virtual int GetSaveInterval() const;
  QString GetDeviceId() const;
  CDevice* GetDevice() const { return m_device; }
  // The owner; set by the constructor and by the device after its list has loaded.
  void SetDevice(CDevice* device) { m_device = device; }
  QString GetSerialNum() const;
  int16_t GetChannelNo() const;
  virtual int64_t GetLastSaveTime() const;
  virtual void SetAlarmSaveIntervalOn(int flag);
  virtual void AddPoint(int64_t time, float value1, float value2);
  virtual void ShowTemp(int flag);
  virtual void ShowHumi(int flag);
  virtual void SetHasValue(int flag);
  virtual void SetAlarm(int flag);
  virtual void SetAlarmSaveInterval(int seconds);
  virtual void SetSavedInAlarm(int flag);
  virtual int GetAlarmSaveInterval() const;
  virtual QString GetAlarmText() const;
  virtual int UpdateAlarmFlag();
  virtual int CheckOnline();
  virtual int IsAlarming() const;
  virtual int IsOnline() const;
  virtual int IsAlarmEnabled() const;
  virtual int HasValue() const;
  virtual int IsSavedInAlarm() const;
  virtual int IsTempOutOfLimits() const;
  virtual int IsHumiOutOfLimits() const;
  virtual int IsTempOutOfOuterLimits() const;
  virtual int IsHumiOutOfOuterLimits() const;
  virtual int IsTempFirstLevelOnly() const;
  virtual int IsHumiFirstLevelOnly() const;
  virtual float GetDisplayTemp() const;
  virtual float GetDisplayHumi() const;
  // `fallback` when averaging is off, there is no value, the count is 0 or nothing was kept;
  // otherwise the mean of the last min(count, kept) values.
  virtual float Average(const DValueHistory& history, float fallback) const;
  void GetAlarmTexts(QString& text1, QString& text2) const;
  // The alarm of the reading `value1`, `value2` by the channel's own rules as they stand (alarms
  // enabled, online, limits reached or passed), whatever the channel's latest values are: what the
  // storage stores with the reading's history row.
  DReadingAlarm JudgeReading(float value1, float value2) const;

  // Alarm evaluation. Both take the channel's lock for the whole evaluation and return whether the
  // condition flags changed. SetReading stores a reading (interface thread); EvaluateAlarms runs
  // once per second (the page's alarm thread): offline check, limits and both alarm timers.
  // With `touched`, also adds the memory the next reading of this channel will touch: its own
  // reading fields, the places the averaging rings write next and what the curve line's next point
  // touches.
  bool SetReading(int64_t time, float temperature, float humidity, DAlarmChange& change,
                  DFetchAhead* touched = nullptr);
  bool EvaluateAlarms(DAlarmChange& change, DAlarmNotice& message, DAlarmNotice& repair);

  QString GetName() const;
  QString GetTemperatureUnit() const;
  QString GetHumidityUnit() const;

  // Plain access for drawing, dialogs, storage and the alarm evaluation.
  CKelLineTH* GetLine() const { return m_line; }
  int16_t GetDecimals() const;
  float GetValue1() const;
  float GetValue2() const;
  int64_t GetReadingTime() const;
  int64_t GetLastReceiveTime() const;
  int GetOfflineTimeout() const;
  int IsShowTemp() const;
  int IsShowHumi() const;
  int IsAcquiring() const;
  int GetAreaId() const;
  void SetAreaId(int areaId);
  float GetTempUpperLimit() const;
  float GetTempLowerLimit() const;
  float GetHumiUpperLimit() const;
  float GetHumiLowerLimit() const;
  float GetTempUpperUpperLimit() const;
  float GetTempLowerLowerLimit() const;
  float GetHumiUpperUpperLimit() const;
  float GetHumiLowerLowerLimit() const;
  int GetConditionFlags() const;
  void SetConditionFlags(int flags);
  DAlarmTimer& GetRepairTimer() { return m_repairTimer; }
  DAlarmTimer& GetMessageTimer() { return m_messageTimer; }
  COLORREF GetSpareColour() const { return m_spareColour; }
  platform::Point GetDragOffset() const { return m_dragOffset; }
  void SetDragOffset(platform::Point offset) { m_dragOffset = offset; }
  const DLogBrush& GetFillBrush() const { return m_fillBrush; }
  CKelFont& GetValueFont() { return m_valueFont; }
  CKelFont& GetUnitFont() { return m_unitFont; }
  CKelFont& GetNameFont() { return m_nameFont; }
  CKelFont& GetTimeFont() { return m_timeFont; }
  const CKelPen& GetInnerPen() const { return m_innerPen; }
  const CKelPen& GetFramePen() const { return m_framePen; }

 protected:
  // Whether value 2 is a measured value whose limits are evaluated (a single-value channel says no).
  virtual bool HasSecondValue() const { return true; }
  // The alarm texts of the values `value1`, `value2` by the channel's limits, as the model words
  // them (the lock held).
  virtual void AlarmTextsOf(float value1, float value2, QString& text1, QString& text2) const;
  bool EvaluateLimits(int64_t time, float temperature, float humidity, DAlarmChange& change);
  void UpdateAlarmStates(int64_t time, DAlarmNotice& repair, DAlarmNotice& message);
  static bool IsRaiseDue(DAlarmTimer& timer, int bit, int64_t time, int firstDelay, int repeatDelay);
  static bool IsRestoreDue(DAlarmTimer& timer, int bit, int64_t time, int delay);
  static bool IsOlderThan(int64_t stamp, int64_t time, int delay) { return time - stamp > delay; }
  void StartCondition(int bit, int64_t time);
  void ForgetTemperatureClears();
  void ForgetHumidityClears();

  // Creates the channel's curve line (named after the channel) with its two series; used by the
  // per-model constructors.
  void CreateLine(const QString& lineName, bool withSeries);
  void MarkDocumentModified();
  void InvalidateUnderLock();

  // What every arriving reading reads and writes (SetReading, FindChannel, the averaging rings and
  // the curve line's pointer) comes first, right after the drawable's rectangle, so that a reading
  // touches a few neighbouring cache lines of the channel; texts, fonts, pens and the alarm timers
  // (touched only when a condition changes) come after.
  mutable korb::lock_space::mutex_lock m_lock;
  float m_value1 = 0;
  float m_value2 = 0;
  int64_t m_readingTime = 0;
  int64_t m_lastReceiveTime = 0;
  int32_t m_online = 1;
  int32_t m_hasValue = 0;
  int32_t m_alarmEnabled = 1;
  int32_t m_conditionFlags = 0;
  float m_tempUpper = 100;
  float m_tempLower = 0;
  float m_humiUpper = 100;
  float m_humiLower = 0;
  float m_tempUpperUpper = 120;
  float m_tempLowerLower = -10;
  float m_humiUpperUpper = 120;
  float m_humiLowerLower = -10;
  int16_t m_channelNo = 0;
  CKelLineTH* m_line = nullptr;
  DValueHistory m_history1;
  DValueHistory m_history2;
  // Settings and state seldom touched by a reading.
  DLogBrush m_fillBrush{BS_SOLID, kFillColour, 0};
  COLORREF m_spareColour = MakeRgb(255, 255, 255);
  platform::Point m_dragOffset;
  int64_t m_lastSaveTime = 0;
  CKelFont m_valueFont{QStringLiteral("Tahoma"), 28};
  CKelFont m_unitFont{QStringLiteral("微软雅黑"), 22};
  CKelFont m_nameFont{QStringLiteral("Tahoma"), 18};
  CKelFont m_timeFont{QStringLiteral("Tahoma"), 18};
  CKelPen m_innerPen{PS_DOT, 0, MakeRgb(128, 128, 128)};
  CKelPen m_framePen{PS_SOLID, 1, MakeRgb(128, 128, 128)};
  DAlarmTimer m_repairTimer;
  DAlarmTimer m_messageTimer;
  int32_t m_offlineTimeout = 900;
  int16_t m_decimals = 1;
  QString m_name;
  QString m_unit1 = QStringLiteral("℃");
  QString m_unit2 = QStringLiteral("％");
  int32_t m_areaId = -1;
  int32_t m_saveInterval = 300;
  QString m_deviceId;
  QString m_serialNum;
  int32_t m_alarm = 0;
  int32_t m_showTemp = 1;
  int32_t m_showHumi = 1;
  int32_t m_savedInAlarm = 0;
  int32_t m_alarmSaveInterval = 120;
  int32_t m_acquiring = 0;
  int32_t m_alarmSaveIntervalOn = 0;
  int32_t m_transparent = 0;
  QString m_reportNumber;
  int32_t m_showAverage = 0;
  int32_t m_averageCount = 60;
  CDevice* m_device = nullptr;
};
