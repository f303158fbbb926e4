#pragma once
// The QX520TH and the QX530THC pushing text lines on their serial lines, one value pair per line.
//
//   QX520TH   "+NVn", any text, ':', then comma-separated fields, CR LF (at most 31 characters):
//             field 2 the identifier, field 4 value 2 and field 5 value 1 as signed 16-bit
//             hexadecimal in tenths.
//   QX530THC  '#', a two-character identifier, eight signed numbers of seven characters, CR LF
//             (61 characters): the first number is value 2, the second value 1.
//
// Text is kept across arrivals, so a line may come in pieces; every complete line is taken.

#include "acquisition/drivers/drive_serial.h"

#include <QByteArray>

#include <map>
#include <string_view>
#include <vector>

// The latest value pair of one device.
struct QX520TH_RECORD {
  QString identifier;
  float value1 = 0;
  float value2 = 0;
};

// What the two line models share: the buffer, the line collection and the records.
class CDriveSerialPstLines : public CDriveSerialPst {
 public:
  // Channel 1 of a device whose last line was valid.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;
  void OnOpened(CSerialWnd& port) override;
  // Deletes the records and empties the buffer.
  void OnClosed() override;

 protected:
  // Moves every line from `start` through CR LF out of the buffer; when no complete line remains
  // and more than `limit` bytes wait, the buffer is emptied.
  std::vector<std::string_view> CollectLines(std::string_view start, int limit, std::size_t* consumed) const;
  // Takes one collected line under the record lock; true when a reading was posted.
  virtual bool TakeLine(std::string_view line) = 0;
  virtual std::string_view LineStart() const = 0;
  virtual int BufferLimit() const = 0;
  // Stores and posts channel 1 of `id`, or clears the record when the values are not valid.
  bool Store(const QString& id, bool valid, float value1, float value2);

  std::map<QString, QX520TH_RECORD> m_records;  // under the record lock

 private:
  QByteArray m_buffer;  // the worker's
};

class CDriveSerialPstQX520TH : public CDriveSerialPstLines {
 public:
  static constexpr int kTypeCode = 5;
  static constexpr int kMaxLine = 31;
  ~CDriveSerialPstQX520TH() override;
  int GetTypeCode() const override { return kTypeCode; }

  // A signed 16-bit hexadecimal number in tenths; false when the text is no such number.
  static bool HexTenths(std::string_view text, float* value);

 protected:
  bool TakeLine(std::string_view line) override;
  std::string_view LineStart() const override { return "+NVn"; }
  int BufferLimit() const override { return 50; }
};

class CDriveSerialPstQX530THC : public CDriveSerialPstLines {
 public:
  static constexpr int kTypeCode = 6;
  static constexpr std::size_t kLineLength = 61;
  ~CDriveSerialPstQX530THC() override;
  int GetTypeCode() const override { return kTypeCode; }

  // A signed decimal number of the line ("+021.50"); false without its sign or with other text.
  static bool SignedNumber(std::string_view text, float* value);

 protected:
  bool TakeLine(std::string_view line) override;
  std::string_view LineStart() const override { return "#"; }
  int BufferLimit() const override { return 100; }
};
