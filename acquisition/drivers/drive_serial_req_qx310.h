#pragma once
// The QX310 recorder polled over Modbus RTU: per device address and range of at most 31 channels a
// read of four registers (two big-endian floats) per channel, answered by 8n + 5 bytes.

#include "acquisition/drivers/drive_serial.h"

#include <array>
#include <map>
#include <vector>

// The latest values of one recorder: 128 channels, value 1 and value 2 each (channel c at index
// 2(c - 1)).
struct QX310_RECORD {
  static constexpr int kChannels = 128;
  QString identifier;  // the identifier the device was registered with
  std::array<float, 2 * kChannels> values{};
};

// One channel of a reply, 1-based.
struct DQx310Channel {
  std::size_t number;
  float value1;
  float value2;
};

// The latest values of the recorders of one driver, by the identifier they were registered with.
// The owner guards it with its record lock.
class CQx310Records {
 public:
  void Store(const QString& id, const std::vector<DQx310Channel>& channels);
  // Channels 1-128 of a recorder that has answered.
  bool Get(const QString& id, int16_t channelNo, DValuePair& value) const;
  void Clear() { m_records.clear(); }

 private:
  std::map<QString, QX310_RECORD> m_records;
};

class CDriveSerialReqQX310 : public CDriveSerialReq {
 public:
  static constexpr int kTypeCode = 1;
  static constexpr int kReplyWaitMs = 4000;

  ~CDriveSerialReqQX310() override;

  int GetTypeCode() const override { return kTypeCode; }
  // Channels 1-128 of a recorder that has answered since the start.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  void ClearRecords() override;
  int GetReplyWait() const override { return kReplyWaitMs; }
  bool SendRequest(CSerialWnd& port, const DPollRequest& request) override;
  // A read reply of all the request's channels from its address with a good CRC.
  bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const override;
  // Checks the reply against the request, stores its channels (those above 128 are ignored) and
  // posts them after the record lock is released, under the identifier of the request. A channel
  // with a value that is not a finite number is left out.
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;

  // First register = first channel x 4, count = channel count x 4.
  static std::array<uint8_t, 8> MakeRequest(const DPollRequest& request);

 private:
  CQx310Records m_records;  // under the record lock
};
