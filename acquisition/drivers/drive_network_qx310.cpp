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

namespace {

// Where the reply's header stands for a request of `n` channels: byte 6 behind the prefix, byte 0
// without it; -1 for any other length.
int HeaderOffset(std::size_t count, std::size_t n) {
  if (count == 8 * n + 9) return 6;
  if (count == 8 * n + 5 || count == 16 * n + 3) return 0;
  return -1;
}

// The reply's channels when it is one ParseResponse accepts: the header at its place with the
// address and function 3, and every value a finite number.
bool ReadReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request,
               std::vector<DQx310Channel>* channels) {
  const std::size_t n = request.count;
  if (n == 0) return false;
  const int header = HeaderOffset(count, n);
  if (header < 0) return false;
  const uint8_t* h = bytes + header;
  if (h[0] != static_cast<uint8_t>(request.address & 0xFF) || h[1] != 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const float value1 = sf::Float32(h + 3 + 8 * i);
    const float value2 = sf::Float32(h + 7 + 8 * i);
    if (!std::isfinite(value1) || !std::isfinite(value2)) return false;
    const std::size_t number = request.firstChannel + i + 1;
    if (channels && number <= static_cast<std::size_t>(QX310_RECORD::kChannels)) {
      channels->push_back({number, value1, value2});
    }
  }
  return true;
}

}  // namespace

bool CDriveNetworkReqQX310::IsCompleteReply(const uint8_t* bytes, std::size_t count,
                                            const DPollRequest& request) const {
  // Both shorter forms may be the start of a reply of 16n + 3 bytes: each is taken at once only
  // when its own length says it ends there (the prefix's length field 8n + 3, the byte count 8n);
  // otherwise the wait goes on and what has come then is parsed as before.
  const std::size_t n = request.count;
  if (n != 0 && count == 8 * n + 9 && (std::size_t{bytes[4]} << 8 | bytes[5]) != 8 * n + 3) return false;
  if (n != 0 && count == 8 * n + 5 && bytes[2] != static_cast<uint8_t>((8 * n) & 0xFF)) return false;
  return ReadReply(bytes, count, request, nullptr);
}

bool CDriveNetworkReqQX310::ParseResponse(const uint8_t* bytes, std::size_t count, const DPollRequest& request) {
  std::vector<DQx310Channel> channels;
  if (!ReadReply(bytes, count, request, &channels)) return false;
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

void CDriveNetworkReqQX310::ConnectFailed() { platform::Prompt::Notify(ConnectFailedText(), platform::Prompt::kWarning, QStringLiteral("QX310")); }
