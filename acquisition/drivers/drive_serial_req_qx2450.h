#pragma once
// The QX2450 polled over its serial line in ASCII: request "#0" + the address as one character
// + CR; reply '>' followed by eight signed numbers and CR. Several devices may share the port:
// each answer is kept and posted under the identifier of the device that was asked.

#include "acquisition/drivers/drive_serial.h"

#include <array>
#include <map>
#include <vector>

class CDriveSerialReqQX2450 : public CDriveSerialReq {
 public:
  static constexpr int kTypeCode = 7;
  static constexpr int kReplyWaitMs = 500;
  static constexpr int kChannels = 8;

  ~CDriveSerialReqQX2450() override;

  int GetTypeCode() const override { return kTypeCode; }
  // Channels 1-8 of a device that has answered; value 2 is always 0. The values stay when the
  // driver stops.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  void ClearRecords() override {}
  int GetReplyWait() const override { return kReplyWaitMs; }
  bool SendRequest(CSerialWnd& port, const DPollRequest& request) override;
  // A reply that ParseReply takes.
  bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const override;
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;

  // The request bytes for one device.
  static std::vector<uint8_t> MakeRequest(const DPollRequest& request);
  // The eight numbers of a reply; false when the reply is malformed or a number is not finite.
  static bool ParseReply(const uint8_t* bytes, std::size_t count, std::array<float, kChannels>* values);

 private:
  std::map<QString, std::array<float, kChannels>> m_values;  // by identifier, under the record lock
};
