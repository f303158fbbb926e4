#pragma once
// The channel classes of the device models. A layout file records each channel under its model
// class, so a page re-creates every channel as what it was. Seven models add nothing to the
// channel; the QX2450 collector adds an input range with scaling, a correction and an averaged
// second curve line.

#include "core/model/channel.h"
#include "core/model/type_codes.h"

template <int TypeCode>
class CChannelEx : public CChannel {
 public:
  // Creation by class name: a line named "通道01" without series (they come from the file).
  CChannelEx() { CreateLine(QStringLiteral("通道01"), false); }
  // A line named after the channel with the series "数值1" and "数值2", shown while selected.
  CChannelEx(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device)
      : CChannel(rect, channelNo, name, device) {
    CreateLine(name, true);
  }
  int GetTypeCode() const override { return TypeCode; }
};

#define ORV_CHANNEL_MODEL_CLASS(cls, code)                                             \
  class cls : public CChannelEx<code> {                                                \
    ORV_DECLARE_SERIAL(cls)                                                            \
   public:                                                                             \
    cls() = default;                                                                   \
    cls(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device) \
        : CChannelEx<code>(rect, channelNo, name, device) {}                           \
  };
ORV_CHANNEL_MODEL_CLASS(CChannelQX310, DEVICE_TYPE_QX310)
ORV_CHANNEL_MODEL_CLASS(CChannelQX530_TH, DEVICE_TYPE_QX530_TH)
ORV_CHANNEL_MODEL_CLASS(CChannelQX530_G, DEVICE_TYPE_QX530_G)
ORV_CHANNEL_MODEL_CLASS(CChannelQX530TH, DEVICE_TYPE_QX530TH)
ORV_CHANNEL_MODEL_CLASS(CChannelQX520TH, DEVICE_TYPE_QX520TH)
ORV_CHANNEL_MODEL_CLASS(CChannelQX530THC, DEVICE_TYPE_QX530THC)
ORV_CHANNEL_MODEL_CLASS(CChannelQX530_TH_N, DEVICE_TYPE_QX530_TH_N)
#undef ORV_CHANNEL_MODEL_CLASS

// A channel of the eight-input QX2450 collector (also used by QX2450W devices).
class CChannelQX2450 : public CChannelEx<DEVICE_TYPE_QX2450> {
  ORV_DECLARE_SERIAL(CChannelQX2450)

 public:
  CChannelQX2450();
  CChannelQX2450(const platform::Rect& rect, int16_t channelNo, const QString& name, CDevice* device);
  ~CChannelQX2450() override;

  // The channel record, then the range code, correction, range low and high, and the average
  // line's record.
  void Serialize(platform::Archive& ar) override;

  int Select(int flag) override;
  void CollectLines(std::set<CKelLine*>& lines) const override;
  void ConvertRecord(DReadingRecord& record) override;
  void SetName(const QString& name) override;
  void SetTempUnit(const QString& unit) override;
  void SetHumiUnit(const QString& unit) override;
  void SetTempColor(COLORREF colour) override;
  void SetHumiColor(COLORREF colour) override;
  void SetShowAverage(int flag) override;
  void SetAverageCount(int count) override;
  void ResetForAcquisition(int acquiring) override;
  float GetDisplayTemp() const override;
  float GetDisplayHumi() const override { return 0; }

  // A raw reading from the collector: converted to engineering units and shown (or, with
  // averaging on, collected for the next stored record).
  virtual void SetRawValues(int64_t time, float value1, float value2);
  virtual float ConvertByInputType(float raw) const;
  virtual float MovingAverage(float value, const DValueHistory& history) const;

  QString GetInputRangeCode() const;
  void SetInputRangeCode(const QString& code);
  QString GetInputRangeText() const;
  // Stores the code of a text of the range table and returns 1; 0 (code kept) for other texts.
  int SetInputRangeText(const QString& text);
  static QString InputRangeCodeToText(const QString& code);
  static QString InputRangeTextToCode(const QString& text);

  float GetCorrection() const;
  void SetCorrection(float correction);
  float GetRangeLow() const;
  float GetRangeHigh() const;
  void SetRange(float low, float high);
  float GetLastAverage() const;
  CKelLineTH* GetAverageLine() const { return m_averageLine; }

 protected:
  // The collector measures one value per channel: no limits are evaluated on value 2.
  bool HasSecondValue() const override { return false; }
  // "数值超过上限" / "数值低于下限", of value 1 only.
  void AlarmTextsOf(float value1, float value2, QString& text1, QString& text2) const override;

 private:
  void CreateAverageLine(const QString& lineName, bool withSeries);

  QString m_inputRangeCode = QStringLiteral("0F");
  float m_correction = 0;
  float m_rangeLow = 0;
  float m_rangeHigh = 100;
  float m_lastAverage = 0;
  CKelLineTH* m_averageLine = nullptr;
};
