#include "acquisition/drivers/drive_network_qx310.h"

#include "acquisition/drivers/serial_frames.h"
#include "platform/prompt.h"

#include <cmath>
#include <vector>

namespace sf = serial_frames;

CDriveNetworkReqQX310::~CDriveNetworkReqQX310() { StopWorker(); }

std::array<uint8_t, 12> CDriveNetworkReqQX310::MakeRequest(const DPollRequest& request) {
  const auto first = static_cast<uint16_t>(request.firstChannel * 4);
  const auto count = static_cast<uint16_t>(request.count * 4);
  return {static_cast<uint8_t>(request.address & 0xFF),
          0,
          0,
          0,
          0,
          6,
          1,
          3,
          static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(first & 0xFF),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count & 0xFF)};
}

bool CDriveNetworkReqQX310::SendRequest(platform::TcpSocket& socket, const DPollRequest& request) {
  const std::array<uint8_t, 12> frame = MakeRequest(request);
  std::size_t sent = 0;
  return socket.Send(frame.data(), frame.size(), &sent, 2000) == 0 && sent == frame.size();
}

bool CDriveNetworkReqQX310::ParseResponse(const uint8_t* bytes, std::size_t count, const DPollRequest& request) {
  const std::size_t n = request.count;
  if (n == 0) return false;
  std::size_t header = 0;
  if (count == 8 * n + 9) {
    header = 6;
  } else if (count != 8 * n + 5 && count != 16 * n + 3) {
    return false;
  }
  const uint8_t* h = bytes + header;
  if (h[0] != static_cast<uint8_t>(request.address & 0xFF) || h[1] != 3) return false;
  std::vector<DQx310Channel> channels;
  for (std::size_t i = 0; i < n; ++i) {
    const float value1 = sf::Float32(h + 3 + 8 * i);
    const float value2 = sf::Float32(h + 7 + 8 * i);
    if (!std::isfinite(value1) || !std::isfinite(value2)) return false;
    const std::size_t number = request.firstChannel + i + 1;
    if (number <= static_cast<std::size_t>(QX310_RECORD::kChannels)) channels.push_back({number, value1, value2});
  }
  const QString& id = request.deviceId;
  {
    std::lock_guard lock(m_recordLock);
    m_records.Store(id, channels);
  }
  const QString key = QString::asprintf("%02d", kTypeCode) + id;
  for (const DQx310Channel& c : channels) PostData(id, DReading{key, static_cast<int>(c.number), c.value1, c.value2}, 0);
  return true;
}

bool CDriveNetworkReqQX310::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  std::lock_guard lock(m_recordLock);
  return m_records.Get(deviceId, channelNo, value);
}

void CDriveNetworkReqQX310::ClearRecords() {
  std::lock_guard lock(m_recordLock);
  m_records.Clear();
}

void CDriveNetworkReqQX310::ConnectFailed() { platform::Prompt::Notify(ConnectFailedText()); }
