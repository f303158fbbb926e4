#pragma once
// The QX530TH pushing binary frames on its serial line: 0x55, header bytes, the channel count n
// (1-3) at byte 11, per channel from byte 12 a signed temperature and an unsigned humidity in
// tenths (big-endian 16-bit), then the status byte (bit 7), the address and the CRC (low byte
// first), 16 + 4 n bytes at least. Frames are posted under the identifier the device with that
// address was registered with. Bytes are kept across reads: a frame is found at a 0x55 whose CRC matches, so frames
// split over reads, several frames in one read and garbage around them all parse.

#include "acquisition/drivers/drive_serial.h"

#include <array>
#include <map>
#include <vector>

// The latest values of one device with up to three channels (also kept for the relay's sensors).
struct QX530TH_RECORD {
  QString identifier;
  int channelCount = 0;  // taken from the first frame and kept
  std::array<float, 6> values{};  // channel 1 value 1, value 2, channel 2 ..., channel 3 ...
  int updated = 0;  // set once a frame was posted
};

// The records of the three-channel models and their GetValue.
class QX530THRecords {
 public:
  // Channel 1 always, channel 2 with a count of at least 2, channel 3 with 3; false until the
  // device's first frame was posted.
  static bool GetValue(const std::map<QString, QX530TH_RECORD>& records, const QString& deviceId, int channelNo,
                       DValuePair& value);
};

class CDriveSerialPstQX530TH : public CDriveSerialPst {
 public:
  static constexpr int kTypeCode = 4;
  static constexpr std::size_t kHeaderLength = 12;  // through the channel count
  // Status, address and CRC after the channels: the shortest frame of n channels is
  // kHeaderLength + 4 n + kTrailerLength bytes.
  static constexpr std::size_t kTrailerLength = 4;
  // The longest frame looked for; a 0x55 without a matching CRC within it starts no frame.
  static constexpr std::size_t kMaxFrame = 64;
  static constexpr std::size_t kMaxKept = 4 * kMaxFrame;

  ~CDriveSerialPstQX530TH() override;

  int GetTypeCode() const override { return kTypeCode; }
  // Two devices whose identifiers give one address byte are refused.
  int AddDevice(const DDeviceInfo& info) override { return AddDeviceByAddress(info); }
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  // Takes every frame in the kept bytes; 1 when one was posted.
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;
  void OnOpened(CSerialWnd& port) override { port.SetMask(1); }
  void OnClosed() override;

  enum class Match { kFrame, kIncomplete, kNone };
  // Whether the bytes at `p` (p[0] == 0x55) start a frame, and its length.
  static Match MatchFrame(const uint8_t* p, std::size_t n, std::size_t* length);

 private:
  // Stores and posts one frame; true when it was posted.
  bool TakeFrame(const uint8_t* frame, std::size_t length);

  std::vector<uint8_t> m_kept;  // the worker's
  std::map<QString, QX530TH_RECORD> m_records;  // under the record lock
};
