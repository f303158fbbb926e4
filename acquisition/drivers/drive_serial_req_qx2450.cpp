/*
 * Polls a device with a four-byte text request and splits its reply into eight numbers.
 * IsCompleteReply and Parse both rely on ParseReply, so a reply counts as complete exactly when
 * its values can be taken. The reply is not matched to an address, so Parse needs the request to
 * know whose values it stores and posts.
 */
#include "acquisition/drivers/drive_serial_req_qx2450.h"

#include "platform/number_format.h"

#include <cmath>
#include <limits>
#include <string_view>

CDriveSerialReqQX2450::~CDriveSerialReqQX2450() { StopWorker(); }

std::vector<uint8_t> CDriveSerialReqQX2450::MakeRequest(const DPollRequest& request) {
  // The address goes out as one character: address 10 is ':'.
  return {'#', '0', static_cast<uint8_t>('0' + (request.address & 0xFF)), '\r'};
}

bool CDriveSerialReqQX2450::SendRequest(CSerialWnd& port, const DPollRequest& request) {
  const std::vector<uint8_t> frame = MakeRequest(request);
  return WriteRequest(port, frame.data(), frame.size());
}

// A failure at a later number leaves the earlier ones written, so the values count only when this
// returns true.
bool CDriveSerialReqQX2450::ParseReply(const uint8_t* bytes, std::size_t count, std::array<float, kChannels>* values) {
  if (count < 2 || bytes[0] != '>' || bytes[count - 1] != '\r') return false;
  const std::string_view body(reinterpret_cast<const char*>(bytes) + 1, count - 2);
  // A second '>' or CR inside means that more than one reply ran together, and the whole text is
  // refused.
  if (body.find_first_of(">\r") != std::string_view::npos) return false;
  // Each number runs from its sign up to the next sign.
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Starting at 1 keeps a sign at the front with its number: "+1.5-2" splits into "+1.5" and "-2".
  // The step at i == body.size() closes the last token, and an empty body yields none.
  for (std::size_t i = 1; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '+' || body[i] == '-') {
      if (i > start) tokens.push_back(body.substr(start, i - start));
      start = i;
    }
  }
  if (tokens.size() != kChannels) return false;
  for (std::size_t i = 0; i < kChannels; ++i) {
    const std::optional<double> number = platform::ParseDouble(tokens[i]);
    // The range is checked as a double, before the cast, because a larger value has no defined
    // conversion to float.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > std::numeric_limits<float>::max()) return false;
    (*values)[i] = static_cast<float>(*number);
  }
  return true;
}

bool CDriveSerialReqQX2450::IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest&) const {
  std::array<float, kChannels> values{};
  return ParseReply(bytes, count, &values);
}

int CDriveSerialReqQX2450::Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) {
  if (request == nullptr) return 0;
  std::array<float, kChannels> values{};
  if (!ParseReply(bytes, count, &values)) return 0;
  const QString key = QString::asprintf("%02d", kTypeCode) + request->deviceId;
  {
    std::lock_guard lock(m_recordLock);
    m_values[request->deviceId] = values;
  }
  // Posting uses the local copy, so the record lock is not held during PostData.
  for (int i = 0; i < kChannels; ++i) PostData(request->deviceId, DReading{key, i + 1, values[i], 0.0f}, 0);
  return 1;
}

bool CDriveSerialReqQX2450::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  if (channelNo < 1 || channelNo > kChannels) return false;
  std::lock_guard lock(m_recordLock);
  const auto it = m_values.find(deviceId);
  if (it == m_values.end()) return false;
  value.value1 = it->second[static_cast<std::size_t>(channelNo - 1)];
  value.value2 = 0;
  return true;
}
