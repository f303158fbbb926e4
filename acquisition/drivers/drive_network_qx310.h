#pragma once
// The QX310 recorder polled over TCP in Modbus-TCP form: per device address and range of at most
// 31 channels a 12-byte request (the address in the first byte, unit identifier 1, read holding
// registers, four registers per channel). The reply's header (the address, then function 3) stands
// at byte 6 behind the 6-byte prefix, or at byte 0; it carries no CRC. Values that are not finite
// make the reply a bad one. A reply is taken as soon as it is complete; the reply wait of 4000 ms
// bounds a recorder that does not answer.

#include "acquisition/drivers/drive_network.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"

#include <array>
#include <map>

class CDriveNetworkReqQX310 : public CDriveNetworkReq {
 public:
  static constexpr int kTypeCode = 1;
  static constexpr int kResponseWaitMs = 4000;

  ~CDriveNetworkReqQX310() override;

  int GetTypeCode() const override { return kTypeCode; }
  // Channels 1-128 of a recorder that has answered since the start.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  void ClearRecords() override;
  void ConnectFailed() override;
  int ResponseWaitMs() const override { return kResponseWaitMs; }
  bool SendRequest(platform::TcpSocket& socket, const DPollRequest& request) override;
  bool ParseResponse(const uint8_t* bytes, std::size_t count, const DPollRequest& request) override;
  // A reply ParseResponse accepts, of one of its three lengths; one of 8n + 9 bytes also needs the
  // prefix's length field to say 8n + 3, one of 8n + 5 bytes its byte count to say 8n (either could
  // be the start of one of 16n + 3 bytes).
  bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const override;

  static std::array<uint8_t, 12> MakeRequest(const DPollRequest& request);
  static QString ConnectFailedText() { return QStringLiteral("QX310连接失败!"); }

 private:
  CQx310Records m_records;  // under the record lock
};
