/*
 * Registers the channel models for serialization and implements the QX2450 channel, which scales
 * raw input and keeps a second curve line of averages. A raw reading enters through SetRawValues,
 * is corrected and scaled, and is either shown at once or, with averaging on, collected in the
 * histories. ConvertRecord later scales a stored record the same way, averages it with the
 * collected readings, adds the result to the average line and empties the histories. The
 * m_showAverage flag decides which line is visible and which value is displayed. Methods call each
 * other while holding m_lock, so the lock has to be recursive.
 */
#include "core/model/channel_models.h"

#include "core/curves/kel_line_th.h"

#include <cstdio>

using korb::lock_space::scoped_lock;

// The base named here is CChannel, although the classes derive from it through CChannelEx; that
// template has no serial declaration of its own.
ORV_IMPLEMENT_SERIAL(CChannelQX310, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX530_TH, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX530_G, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX530TH, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX520TH, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX530THC, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX530_TH_N, CChannel, 0)
ORV_IMPLEMENT_SERIAL(CChannelQX2450, CChannel, 0)

namespace {

struct InputRange {
  int code;
  const char16_t* text;
};

// The collector's input ranges; codes 04, 05 and 0A to 0D have no text.
const InputRange kInputRanges[] = {
    {0x00, u"电压-20-+20mV"}, {0x01, u"电压-78-+78mV"}, {0x02, u"电压-312-+312mV"}, {0x03, u"PT100"},
    {0x06, u"电流4-20mA"},    {0x07, u"电流0-20mA"},    {0x08, u"电压0-10V"},       {0x09, u"电压0-5000mV"},
    {0x0E, u"J"},             {0x0F, u"K"},             {0x10, u"T"},               {0x11, u"E"},
    {0x12, u"R"},             {0x13, u"S"},             {0x14, u"B"},               {0x15, u"湿度AM2302"},
};

// Reads a range code as two hexadecimal digits ("%02x"); -1 when it cannot be read.
int ParseRangeCode(const QString& code) {
  // "0F" gives 15. An empty code makes sscanf return EOF, so the result is -1, which matches no
  // table entry and leaves readings unscaled.
  unsigned int value = 0;
  const QByteArray bytes = code.toLatin1();
  if (std::sscanf(bytes.constData(), "%02x", &value) != 1) return -1;
  return static_cast<int>(value);
}

}  // namespace

CChannelQX2450::CChannelQX2450() {
  m_showHumi = 0;
  CreateAverageLine(QStringLiteral("平均值"), false);
}

CChannelQX2450::CChannelQX2450(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device)
    : CChannelEx(rect, channelNo, name, device) {
  m_showHumi = 0;
  CreateAverageLine(name + QStringLiteral("_AVG"), true);
  // The base constructor has already created m_line. The channel measures one value, so the second
  // series starts hidden in both lines.
  m_line->SetSeriesShown(1, 0);
  m_averageLine->SetSeriesShown(1, 0);
}

// The channel owns the average line, so pointers handed out by CollectLines or GetAverageLine must
// not be used after this.
CChannelQX2450::~CChannelQX2450() { delete m_averageLine; }

// Replaces any existing average line, which invalidates pointers to the old one. The order of the
// series matters: the unit and colour setters address value 1 as index 0 and value 2 as index 1.
void CChannelQX2450::CreateAverageLine(const QString& lineName, bool withSeries) {
  delete m_averageLine;
  m_averageLine = new CKelLineTH(lineName);
  if (withSeries) {
    const int selected = IsSelected() ? 1 : 0;
    m_averageLine->AddSeries(QStringLiteral("平均值数值1"), QStringLiteral("℃"), MakeRgb(0, 255, 0), selected);
    m_averageLine->AddSeries(QStringLiteral("平均值数值2"), QStringLiteral("％"), MakeRgb(0, 0, 255), selected);
  }
}

void CChannelQX2450::Serialize(platform::Archive& ar) {
  scoped_lock guard(m_lock);
  CChannel::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_inputRangeCode << m_correction << m_rangeLow << m_rangeHigh;
    m_averageLine->Serialize(ar);
    return;
  }
  // The fields carry no tags, so they must be read in exactly the order in which they were
  // written.
  ar >> m_inputRangeCode >> m_correction >> m_rangeLow >> m_rangeHigh;
  m_averageLine->Serialize(ar);
  // The series shown follow the loaded selection and averaging flags.
  Select(m_selected);
}

// At most one of the two lines is visible: the average line with averaging on, otherwise the plain
// one, and neither when the channel is deselected.
int CChannelQX2450::Select(int flag) {
  {
    scoped_lock guard(m_lock);
    if (flag) {
      if (m_showAverage) {
        m_line->ShowAllSeries(0);
        m_averageLine->ShowSeries(1, 0);
      } else {
        m_averageLine->ShowAllSeries(0);
        m_line->ShowSeries(1, 0);
      }
    } else {
      m_line->ShowAllSeries(0);
      m_averageLine->ShowAllSeries(0);
    }
  }
  return CDrawObj::Select(flag);
}

void CChannelQX2450::CollectLines(std::set<CKelLine*>& lines) const {
  lines.insert(m_line);
  lines.insert(m_averageLine);
}

// Maps the input span linearly onto low to high. For 4-20 mA the factor 0.0625 is 1/16, so with a
// range of 0 to 100, 12 mA gives 100 * 8 / 16 = 50. Nothing is clamped: 3 mA gives -6.25. Codes
// without a case return the input unchanged.
float CChannelQX2450::ConvertByInputType(float x) const {
  scoped_lock guard(m_lock);
  const float low = m_rangeLow;
  const float high = m_rangeHigh;
  switch (ParseRangeCode(m_inputRangeCode)) {
    case 0x06: return low + (high - low) * (x - 4) * 0.0625f;
    case 0x07: return low + (high - low) * x / 20;
    case 0x08: return low + (high - low) * x / 10;
    case 0x09: return low + (high - low) * x / 5000;
    default: return x;
  }
}

float CChannelQX2450::MovingAverage(float value, const DValueHistory& history) const {
  scoped_lock guard(m_lock);
  if (!m_showAverage || history.IsEmpty()) return value;
  return history.MeanSinceClear(value);
}

// Overwrites the record with the converted values, so a record must pass through once; a second
// call would scale it again.
void CChannelQX2450::ConvertRecord(DReadingRecord& record) {
  bool shown = false;
  {
    scoped_lock guard(m_lock);
    // The correction is added before scaling and is therefore in input units: at 4-20 mA and a
    // range of 0 to 100, a correction of 0.16 shifts the result by 1.
    float a = ConvertByInputType(record.value1 + m_correction);
    float b = ConvertByInputType(record.value2 + m_correction);
    a = MovingAverage(a, m_history1);
    b = MovingAverage(b, m_history2);
    m_averageLine->AddPoint(record.time, a, b);
    // Cleared after the averages are taken, so the next record averages just the readings that
    // arrive after this one.
    m_history1.Clear();
    m_history2.Clear();
    m_lastAverage = a;
    record.value1 = a;
    record.value2 = b;
    // With averaging off the displayed values are left alone, since SetRawValues already passes
    // each reading on.
    if (m_showAverage) {
      m_value1 = a;
      m_value2 = b;
      m_readingTime = record.time;
      m_lastReceiveTime = record.time;
      m_online = 1;
      m_hasValue = 1;
      shown = true;
    }
  }
  // The redraw is requested after the block above has released its lock.
  if (shown) InvalidateViews();
}

void CChannelQX2450::SetRawValues(int64_t time, float value1, float value2) {
  scoped_lock guard(m_lock);
  const float a = ConvertByInputType(value1 + m_correction);
  // A reading time of 0 means nothing has been shown yet. The first reading also becomes the last
  // average, so the display has a value before the first record is stored.
  if (m_readingTime == 0) {
    m_lastAverage = a;
    CChannel::SetValues(time, a, value2);
  } else if (m_showAverage) {
    // The readings are collected for the next stored record; the tile keeps the last average.
    // The offline check counts from this reading.
    m_lastReceiveTime = time;
    m_online = 1;
    m_hasValue = 1;
    AddPoint(time, a, value2);
  } else {
    CChannel::SetValues(time, a, value2);
  }
}

void CChannelQX2450::SetName(const QString& name) {
  scoped_lock guard(m_lock);
  CChannel::SetName(name);
  // Keeps the same suffix that the constructor gives the average line.
  m_averageLine->SetName(name + QStringLiteral("_AVG"));
}

void CChannelQX2450::SetTempUnit(const QString& unit) {
  scoped_lock guard(m_lock);
  CChannel::SetTempUnit(unit);
  m_averageLine->SetSeriesUnit(0, unit);
}

void CChannelQX2450::SetHumiUnit(const QString& unit) {
  scoped_lock guard(m_lock);
  CChannel::SetHumiUnit(unit);
  m_averageLine->SetSeriesUnit(1, unit);
}

void CChannelQX2450::SetTempColor(COLORREF colour) {
  CChannel::SetTempColor(colour);
  m_averageLine->SetSeriesColor(0, colour);
}

void CChannelQX2450::SetHumiColor(COLORREF colour) {
  CChannel::SetHumiColor(colour);
  m_averageLine->SetSeriesColor(1, colour);
}

void CChannelQX2450::SetShowAverage(int flag) {
  {
    scoped_lock guard(m_lock);
    m_line->SetAveraging(0);
    m_averageLine->SetAveraging(0);
    if (flag) {
      m_line->ShowAllSeries(0);
      m_averageLine->ShowSeries(1, 0);
    } else {
      m_averageLine->ShowAllSeries(0);
      m_line->ShowSeries(1, 0);
    }
    m_showAverage = flag;
  }
  Invalidate();
}

void CChannelQX2450::SetAverageCount(int count) {
  {
    scoped_lock guard(m_lock);
    m_line->SetAverageCount(count);
    m_averageLine->SetAverageCount(count);
    m_averageCount = count;
    // A negative count becomes capacity 0; cast directly, -1 would turn into the largest size_t.
    m_history1.SetCapacity(static_cast<size_t>(std::max(count, 0)));
    m_history2.SetCapacity(static_cast<size_t>(std::max(count, 0)));
  }
  Invalidate();
}

void CChannelQX2450::ResetForAcquisition(int acquiring) {
  scoped_lock guard(m_lock);
  CChannel::ResetForAcquisition(acquiring);
  m_lastAverage = 0;
  m_averageLine->Clear();
}

float CChannelQX2450::GetDisplayTemp() const {
  scoped_lock guard(m_lock);
  return m_showAverage ? m_lastAverage : m_value1;
}

// The limits are inclusive, as in JudgeReading. A NaN value fails both comparisons and yields no
// text, and the second text is left untouched.
void CChannelQX2450::AlarmTextsOf(float value1, float, QString& text1, QString&) const {
  if (value1 >= m_tempUpper) text1 = QStringLiteral("数值超过上限");
  else if (value1 <= m_tempLower) text1 = QStringLiteral("数值低于下限");
}

QString CChannelQX2450::InputRangeCodeToText(const QString& code) {
  const int value = ParseRangeCode(code);
  for (const InputRange& r : kInputRanges) {
    if (r.code == value) return QString::fromUtf16(r.text);
  }
  return {};
}

QString CChannelQX2450::InputRangeTextToCode(const QString& text) {
  for (const InputRange& r : kInputRanges) {
    // Pads to two digits in upper case, so 0x06 becomes "06" and 0x0E becomes "0E". The text must
    // match a table entry exactly.
    if (text == QString::fromUtf16(r.text)) return QStringLiteral("%1").arg(r.code, 2, 16, QLatin1Char('0')).toUpper();
  }
  return {};
}

QString CChannelQX2450::GetInputRangeText() const { return InputRangeCodeToText(GetInputRangeCode()); }

int CChannelQX2450::SetInputRangeText(const QString& text) {
  const QString code = InputRangeTextToCode(text);
  if (code.isEmpty()) return 0;
  SetInputRangeCode(code);
  return 1;
}

QString CChannelQX2450::GetInputRangeCode() const {
  scoped_lock guard(m_lock);
  return m_inputRangeCode;
}

// Any string is accepted; one without a scaling case makes ConvertByInputType return readings
// unscaled.
void CChannelQX2450::SetInputRangeCode(const QString& code) {
  scoped_lock guard(m_lock);
  m_inputRangeCode = code;
}

float CChannelQX2450::GetCorrection() const {
  scoped_lock guard(m_lock);
  return m_correction;
}

void CChannelQX2450::SetCorrection(float correction) {
  scoped_lock guard(m_lock);
  m_correction = correction;
}

float CChannelQX2450::GetRangeLow() const {
  scoped_lock guard(m_lock);
  return m_rangeLow;
}

float CChannelQX2450::GetRangeHigh() const {
  scoped_lock guard(m_lock);
  return m_rangeHigh;
}

// Both ends change under one lock, so a conversion cannot mix an old end with a new one. A low
// above the high inverts the scale: with 100 and 0, 4 mA gives 100 and 20 mA gives 0.
void CChannelQX2450::SetRange(float low, float high) {
  scoped_lock guard(m_lock);
  m_rangeLow = low;
  m_rangeHigh = high;
}

float CChannelQX2450::GetLastAverage() const {
  scoped_lock guard(m_lock);
  return m_lastAverage;
}
