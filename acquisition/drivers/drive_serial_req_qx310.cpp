/*
 * Reads ranges of recorder channels as pairs of floats and keeps the latest pair of each.
 * MakeRequest turns a channel range into registers, IsCompleteReply and Parse test a reply against
 * that same range, and Parse stores and posts what it decodes. Since a request may cover only part
 * of a recorder, its record is filled range by range.
 */
#include "acquisition/drivers/drive_serial_req_qx310.h"

#include "acquisition/drivers/serial_frames.h"

#include <cmath>
#include <vector>

namespace sf = serial_frames;

CDriveSerialReqQX310::~CDriveSerialReqQX310() { StopWorker(); }

// firstChannel counts from 0. A request with firstChannel 31 and count 31 starts at register 124
// and reads 124 registers, which are 248 data bytes.
std::array<uint8_t, 8> CDriveSerialReqQX310::MakeRequest(const DPollRequest& request) {
  return sf::ReadRequest(static_cast<uint8_t>(request.address & 0xFF), static_cast<uint16_t>(request.firstChannel * 4),
                         static_cast<uint16_t>(request.count * 4));
}

// Each number must be 1 to 128, as Parse ensures, because it is not checked before indexing.
// Channels not in the list keep their earlier values; those of a new record start at 0.
void CQx310Records::Store(const QString& id, const std::vector<DQx310Channel>& channels) {
  QX310_RECORD& record = m_records[id];
  record.identifier = id;
  for (const DQx310Channel& c : channels) {
    record.values[2 * (c.number - 1)] = c.value1;
    record.values[2 * (c.number - 1) + 1] = c.value2;
  }
}

bool CQx310Records::Get(const QString& id, int16_t channelNo, DValuePair& value) const {
  if (channelNo < 1 || channelNo > QX310_RECORD::kChannels) return false;
  const auto it = m_records.find(id);
  if (it == m_records.end()) return false;
  value.value1 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1))];
  value.value2 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1) + 1)];
  return true;
}

bool CDriveSerialReqQX310::SendRequest(CSerialWnd& port, const DPollRequest& request) {
  const std::array<uint8_t, 8> frame = MakeRequest(request);
  return WriteRequest(port, frame.data(), frame.size());
}

bool CDriveSerialReqQX310::IsCompleteReply(const uint8_t* bytes, std::size_t count,
                                           const DPollRequest& request) const {
  // The 5 bytes beside the channel data are three in front and the two of the CRC. 31 channels
  // make 8 * 31 + 5 = 253 bytes.
  return request.count != 0 &&
         sf::IsReadReply(bytes, count, 8 * std::size_t{request.count} + 5, static_cast<uint8_t>(request.address & 0xFF));
}

int CDriveSerialReqQX310::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) {
  if (request == nullptr || request->count == 0) return 0;
  const std::size_t n = request->count;
  const auto address = static_cast<uint8_t>(request->address & 0xFF);
  if (!sf::IsReadReply(bytes, count, 8 * n + 5, address)) return 0;
  // The channels of the reply that exist; one whose value is not a finite number (a broken probe)
  // is dropped alone.
  std::vector<DQx310Channel> channels;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t number = request->firstChannel + i + 1;
    // With firstChannel 124 and count 31 the numbers start at 125, and the loop ends after channel
    // 128.
    if (number > static_cast<std::size_t>(QX310_RECORD::kChannels)) break;
    // Channel data begins at byte 3: the first channel has its values at bytes 3 and 7, the second
    // at 11 and 15.
    const float value1 = sf::Float32(bytes + 3 + 8 * i);
    const float value2 = sf::Float32(bytes + 7 + 8 * i);
    if (std::isfinite(value1) && std::isfinite(value2)) channels.push_back({number, value1, value2});
  }
  // A reply without one usable channel returns before Store, so it neither creates nor changes a
  // record.
  if (channels.empty()) return 0;
  // Kept and posted under the identifier the device was registered with: the address byte alone
  // does not name it ("05" and "300" answer as 5 and 44).
  const QString& id = request->deviceId;
  {
    std::lock_guard lock(m_recordLock);
    m_records.Store(id, channels);
  }
  const QString key = QString::asprintf("%02d", kTypeCode) + id;
  for (const DQx310Channel& c : channels) PostData(id, DReading{key, static_cast<int>(c.number), c.value1, c.value2}, 0);
  return 1;
}

bool CDriveSerialReqQX310::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  std::lock_guard lock(m_recordLock);
  return m_records.Get(deviceId, channelNo, value);
}

void CDriveSerialReqQX310::ClearRecords() {
  std::lock_guard lock(m_recordLock);
  m_records.Clear();
}
