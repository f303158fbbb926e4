#pragma once
// The QX2450W pushing ASCII frames on its serial line: '#', a two-digit address, eight signed
// numbers of seven characters each ("+012.34"), CR LF; 61 characters in all. Several devices may
// share the line. Bytes are kept across arrivals, so a frame may come in pieces, and every complete
// frame in the buffer is taken at once.

#include "acquisition/drivers/drive_serial.h"

#include <array>
#include <map>
#include <string>

struct QX2450W_RECORD {
  QString identifier;  // "%d" of the address
  std::array<float, 8> values{};
};

class CDriveSerialPstQX2450W : public CDriveSerialPst {
 public:
  static constexpr int kTypeCode = 8;
  static constexpr int kChannels = 8;
  static constexpr std::size_t kFrameLength = 61;
  // A frame start that has not completed within this many bytes is dropped.
  static constexpr std::size_t kMaxPending = 4096;

  ~CDriveSerialPstQX2450W() override;

  int GetTypeCode() const override { return kTypeCode; }
  // The frames carry the identifier's number (two digits): two devices whose identifiers give one
  // number are refused, and a frame is posted under the identifier its device was registered with.
  int DeviceAddress(const QString& deviceId) const override { return IdentifierNumber(deviceId); }
  int AddDevice(const DDeviceInfo& info) override { return AddDeviceByAddress(info); }
  // Channels 1-8 of the address the identifier stands for; value 2 is 0. The values stay when the
  // driver stops.
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  // Takes every complete frame of the buffer; 1 when one was posted.
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;

  // How the text at `p` (n bytes, p[0] == '#') reads as a frame: its length and values, none yet
  // (a frame could still complete), or no frame.
  enum class Match { kFrame, kIncomplete, kNone };
  static Match MatchFrame(const char* p, std::size_t n, std::size_t* length, int* address,
                          std::array<float, kChannels>* values);

 private:
  std::string m_buffer;  // the worker's
  std::map<int, QX2450W_RECORD> m_records;  // by address, under the record lock
};
