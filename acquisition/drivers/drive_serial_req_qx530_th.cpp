/*
 * Builds the one poll frame both models answer and turns a checked reply into a stored record and
 * posted readings. Parse does the shared work and leaves the byte layout to the model's Decode. It
 * fills m_records under m_recordLock, and GetValue and ClearRecords take the same lock, so a
 * reader sees a whole update.
 */
#include "acquisition/drivers/drive_serial_req_qx530_th.h"

#include "acquisition/drivers/serial_frames.h"

#include <cmath>

namespace sf = serial_frames;

std::array<uint8_t, 8> CDriveSerialReqQX530Base::MakeRequest(const DPollRequest& request) {
  // 11 registers bring 22 data bytes; with address, function, byte count and two CRC bytes that
  // makes the 27 of kReplyLength.
  return sf::ReadRequest(static_cast<uint8_t>(request.address & 0xFF), 0, 11);
}

bool CDriveSerialReqQX530Base::SendRequest(CSerialWnd& port, const DPollRequest& request) {
  const std::array<uint8_t, 8> frame = MakeRequest(request);
  return WriteRequest(port, frame.data(), frame.size());
}

bool CDriveSerialReqQX530Base::IsCompleteReply(const uint8_t* bytes, std::size_t count,
                                               const DPollRequest& request) const {
  return sf::IsReadReply(bytes, count, kReplyLength, static_cast<uint8_t>(request.address & 0xFF));
}

int CDriveSerialReqQX530Base::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) {
  if (request == nullptr) return 0;
  const auto address = static_cast<uint8_t>(request->address & 0xFF);
  // Must come before Decode, which reads up to byte 24 without a length check of its own.
  if (!sf::IsReadReply(bytes, count, kReplyLength, address)) return 0;
  std::array<float, 6> values{};
  int status = 0;
  Decode(bytes, &values, &status);
  // A channel whose values are not finite numbers (a broken probe) is dropped alone.
  std::array<bool, kChannels> valid{};
  bool any = false;
  for (std::size_t c = 0; c < kChannels; ++c) {
    valid[c] = std::isfinite(values[2 * c]) && std::isfinite(values[2 * c + 1]);
    any = any || valid[c];
  }
  if (!any) return 0;
  // Kept and posted under the identifier the device was registered with: the address byte alone
  // does not name it ("05" and "300" answer as 5 and 44).
  const QString& id = request->deviceId;
  // The type code has at least two digits: type 2 and device "05" give "0205".
  const QString key = QString::asprintf("%02d", GetTypeCode()) + id;
  std::lock_guard lock(m_recordLock);
  QX530_TH_RECORD& record = m_records[id];
  record.identifier = id;
  for (std::size_t c = 0; c < kChannels; ++c) {
    // The skipped channel keeps its earlier values in the record, or zeros if it never had valid
    // ones.
    if (!valid[c]) continue;
    record.values[2 * c] = values[2 * c];
    record.values[2 * c + 1] = values[2 * c + 1];
    PostData(id, DReading{key, static_cast<int>(c) + 1, values[2 * c], values[2 * c + 1]}, status);
  }
  return 1;
}

bool CDriveSerialReqQX530Base::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  if (channelNo < 1 || channelNo > kChannels) return false;
  std::lock_guard lock(m_recordLock);
  const auto it = m_records.find(deviceId);
  if (it == m_records.end()) return false;
  // Channels count from 1: channel 2 reads indexes 2 and 3.
  value.value1 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1))];
  value.value2 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1) + 1)];
  return true;
}

void CDriveSerialReqQX530Base::ClearRecords() {
  std::lock_guard lock(m_recordLock);
  m_records.clear();
}

// Stops the worker while this class's Decode still exists; after this body the object is only the
// base, where Decode is pure virtual.
CDriveSerialReqQX530_TH::~CDriveSerialReqQX530_TH() { StopWorker(); }

void CDriveSerialReqQX530_TH::Decode(const uint8_t* reply, std::array<float, 6>* values, int* status) const {
  for (int c = 0; c < kChannels; ++c) {
    // Channel index 1 starts at byte 7: FF 9C there gives -100, so -10.0, and 02 23 after it gives
    // 547, so 54.7.
    const uint8_t* p = reply + 3 + 4 * c;
    (*values)[static_cast<std::size_t>(2 * c)] = static_cast<float>(sf::Int16(p) / 10.0);
    (*values)[static_cast<std::size_t>(2 * c + 1)] = static_cast<float>(sf::UInt16(p + 2) / 10.0);
  }
  *status = (reply[24] & 0x80) ? 1 : 0;
}

CDriveSerialReqQX530_TH_N::~CDriveSerialReqQX530_TH_N() { StopWorker(); }

void CDriveSerialReqQX530_TH_N::Decode(const uint8_t* reply, std::array<float, 6>* values, int* status) const {
  // The last pass reads bytes 19-22, leaving two data bytes before the CRC for the sixth value.
  for (int i = 0; i < 5; ++i) (*values)[static_cast<std::size_t>(i)] = sf::Float32(reply + 3 + 4 * i);
  (*values)[5] = sf::HighHalfFloat(reply + 23);
  *status = 0;
}
