#include "acquisition/drivers/drive_serial_req_qx310.h"

#include "acquisition/drivers/serial_frames.h"

#include <cmath>
#include <vector>

namespace sf = serial_frames;

CDriveSerialReqQX310::~CDriveSerialReqQX310() { StopWorker(); }

std::array<uint8_t, 8> CDriveSerialReqQX310::MakeRequest(const DPollRequest& request) {
  return sf::ReadRequest(static_cast<uint8_t>(request.address & 0xFF), static_cast<uint16_t>(request.firstChannel * 4),
                         static_cast<uint16_t>(request.count * 4));
}

bool CDriveSerialReqQX310::SendRequest(CSerialWnd& port, const DPollRequest& request) {
  const std::array<uint8_t, 8> frame = MakeRequest(request);
  return WriteRequest(port, frame.data(), frame.size());
}

int CDriveSerialReqQX310::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) {
  if (request == nullptr || request->count == 0) return 0;
  const std::size_t n = request->count;
  const auto address = static_cast<uint8_t>(request->address & 0xFF);
  if (!sf::IsReadReply(bytes, count, 8 * n + 5, address)) return 0;
  std::vector<float> values(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    values[i] = sf::Float32(bytes + 3 + 4 * i);
    if (!std::isfinite(values[i])) return 0;
  }
  const QString id = QString::number(address);
  {
    std::lock_guard lock(m_recordLock);
    QX310_RECORD& record = m_records[id];
    record.identifier = id;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t channel = request->firstChannel + i;  // 0-based
      if (channel >= static_cast<std::size_t>(QX310_RECORD::kChannels)) break;
      record.values[2 * channel] = values[2 * i];
      record.values[2 * channel + 1] = values[2 * i + 1];
    }
  }
  const QString key = QString::asprintf("%02d%d", kTypeCode, address);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t channel = request->firstChannel + i + 1;
    if (channel > static_cast<std::size_t>(QX310_RECORD::kChannels)) break;
    PostData(id, DReading{key, static_cast<int>(channel), values[2 * i], values[2 * i + 1]}, 0);
  }
  return 1;
}

bool CDriveSerialReqQX310::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  if (channelNo < 1 || channelNo > QX310_RECORD::kChannels) return false;
  std::lock_guard lock(m_recordLock);
  const auto it = m_records.find(deviceId);
  if (it == m_records.end()) return false;
  value.value1 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1))];
  value.value2 = it->second.values[static_cast<std::size_t>(2 * (channelNo - 1) + 1)];
  return true;
}

void CDriveSerialReqQX310::ClearRecords() {
  std::lock_guard lock(m_recordLock);
  m_records.clear();
}
