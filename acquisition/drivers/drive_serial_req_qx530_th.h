#pragma once
// The QX530_TH and the QX530_TH_N polled over Modbus RTU: a read of 11 holding registers from 0 per
// device address, answered by 27 bytes. The QX530_TH sends each channel as a signed temperature and
// an unsigned humidity in tenths; the QX530_TH_N sends IEEE floats.

#include "acquisition/drivers/drive_serial.h"

#include <array>
#include <map>

// The latest values of one device: channels 1-3, value 1 and value 2 each.
struct QX530_TH_RECORD {
  QString identifier;  // the identifier the device was registered with
  std::array<float, 6> values{};
};

// What the two models share: request, reply checks, records and GetValue.
class CDriveSerialReqQX530Base : public CDriveSerialReq {
 public:
  static constexpr int kReplyWaitMs = 200;
  static constexpr std::size_t kReplyLength = 27;
  static constexpr int kChannels = 3;

  // Channels 1-3 of a device that has answered since the start.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  void ClearRecords() override;
  int GetReplyWait() const override { return kReplyWaitMs; }
  bool SendRequest(CSerialWnd& port, const DPollRequest& request) override;
  // The 27-byte read reply from the request's address with a good CRC.
  bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const override;
  // Checks the reply, stores it and posts channels 1-3 while the record lock is held, under the
  // identifier of the request; a channel with a value that is not a finite number is left out.
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;

  // Read of 11 registers from 0 at the request's address.
  static std::array<uint8_t, 8> MakeRequest(const DPollRequest& request);

 protected:
  // The six values of a checked reply and its status.
  virtual void Decode(const uint8_t* reply, std::array<float, 6>* values, int* status) const = 0;

 private:
  std::map<QString, QX530_TH_RECORD> m_records;  // under the record lock
};

class CDriveSerialReqQX530_TH : public CDriveSerialReqQX530Base {
 public:
  static constexpr int kTypeCode = 2;
  ~CDriveSerialReqQX530_TH() override;
  int GetTypeCode() const override { return kTypeCode; }

 protected:
  // Per channel a signed and an unsigned big-endian 16-bit number in tenths; status bit 7 of byte 24.
  void Decode(const uint8_t* reply, std::array<float, 6>* values, int* status) const override;
};

class CDriveSerialReqQX530_TH_N : public CDriveSerialReqQX530Base {
 public:
  static constexpr int kTypeCode = 10;
  ~CDriveSerialReqQX530_TH_N() override;
  int GetTypeCode() const override { return kTypeCode; }

 protected:
  // Five big-endian floats at bytes 3-22; channel 3 value 2 is the high half of a float at bytes
  // 23-24 (its low half zero). Status 0.
  void Decode(const uint8_t* reply, std::array<float, 6>* values, int* status) const override;
};
