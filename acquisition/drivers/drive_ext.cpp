/*
 * Keeps the listener table of a transport and uses it in both directions: outward, each
 * registration's channel range becomes poll requests, and inward, a reading is posted to the
 * windows registered for its device. The table is shared between the threads that register devices
 * and those that poll or post, so its methods hold the listener lock for their whole work and hand
 * back copies.
 */
#include "acquisition/drivers/drive_ext.h"

#include "acquisition/drivers/messagge_manager.h"
#include "core/korb/singleton.h"
#include "platform/messages.h"

#include <memory>

CDriveExt::~CDriveExt() {
  std::lock_guard lock(m_listenerLock);
  m_listeners.clear();
}

int CDriveExt::AddDevice(const DDeviceInfo& info) {
  std::lock_guard lock(m_listenerLock);
  // Registering the same identifier and area again replaces the earlier window and channel range.
  m_listeners[info.deviceId][info.areaName] = info;
  return 1;
}

std::optional<QString> CDriveExt::AddDeviceUnlessAddressTaken(const DDeviceInfo& info) {
  std::lock_guard lock(m_listenerLock);
  // DeviceAddress runs under the non-recursive listener lock, so an override must not call a
  // method that takes it. With the default address, "5", "05" and "261" all collide, since 261 &
  // 0xFF is 5.
  const int address = DeviceAddress(info.deviceId);
  for (const auto& [deviceId, areas] : m_listeners) {
    // The same identifier is no conflict: a second area may listen to the same device.
    if (deviceId != info.deviceId && DeviceAddress(deviceId) == address) return deviceId;
  }
  m_listeners[info.deviceId][info.areaName] = info;
  return std::nullopt;
}

std::optional<QString> CDriveExt::IdentifierAt(int address) {
  std::lock_guard lock(m_listenerLock);
  for (const auto& [deviceId, areas] : m_listeners) {
    if (DeviceAddress(deviceId) == address) return deviceId;
  }
  return std::nullopt;
}

void CDriveExt::RemoveDevice(const QString& areaName, const QString& deviceId) {
  std::lock_guard lock(m_listenerLock);
  const auto it = m_listeners.find(deviceId);
  if (it == m_listeners.end()) return;
  it->second.erase(areaName);
  // An identifier without areas must go, or it would still be counted and keep its address taken.
  if (it->second.empty()) m_listeners.erase(it);
}

int CDriveExt::GetDeviceCount() {
  std::lock_guard lock(m_listenerLock);
  return static_cast<int>(m_listeners.size());
}

void CDriveExt::PostData(const QString& deviceId, const DReading& reading, int status) {
  // Held through the posting, so once RemoveDevice has returned no further reading is posted for
  // that registration.
  std::lock_guard lock(m_listenerLock);
  const auto it = m_listeners.find(deviceId);
  if (it == m_listeners.end()) return;
  CMessaggeManager* pool = korb::singleton<CMessaggeManager>::Instance();
  for (const auto& [area, info] : it->second) {
    uint32_t generation = 0;
    // Each window gets its own pooled record, so one listener's handling does not depend on
    // another's.
    const int position = pool->Post(reading, &generation);
    if (position < 0) continue;  // every record is still waiting: the reading is dropped
    auto ticket = std::make_shared<DReadingTicket>(position, generation);
    if (!platform::PostMessage(info.window, platform::WM_READING_ARRIVED, static_cast<platform::WPARAM>(position),
                               status, ticket)) {
      // No message will arrive to consume the record, so it is given back here; the generation
      // tells this use of the slot from a later one.
      pool->Release(position, generation);
    }
  }
}

std::vector<QString> CDriveExt::GetDeviceIds() {
  std::lock_guard lock(m_listenerLock);
  std::vector<QString> ids;
  ids.reserve(m_listeners.size());
  for (const auto& [deviceId, areas] : m_listeners) ids.push_back(deviceId);
  return ids;
}

int CDriveExt::IdentifierNumber(const QString& deviceId) {
  const QString text = deviceId.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
    value = value * 10 + (text[i].unicode() - '0');
    // Stops long digit strings before the 64-bit value can overflow.
    if (value > 0x7FFFFFFF) break;
  }
  return static_cast<int>(negative ? -value : value);
}

std::vector<DPollRequest> CDriveExt::BuildRequestList() {
  std::vector<DPollRequest> requests;
  std::lock_guard lock(m_listenerLock);
  for (const auto& [deviceId, areas] : m_listeners) {
    const auto address = static_cast<uint16_t>(IdentifierNumber(deviceId));
    for (const auto& [area, info] : areas) {
      // Skips an unset range (65535 to 0) and channel 0, which would wrap the 0-based first
      // channel.
      if (info.highestChannel < info.lowestChannel || info.lowestChannel == 0) continue;
      const int total = info.highestChannel - info.lowestChannel + 1;
      for (int done = 0; done < total; done += kMaxChannelsPerRequest) {
        DPollRequest r;
        r.address = address;
        // Channels 1 to 40 give two requests: first channel 0 with count 31, then first channel 31
        // with count 9.
        r.firstChannel = static_cast<uint16_t>(info.lowestChannel - 1 + done);
        r.count = static_cast<uint16_t>(std::min(kMaxChannelsPerRequest, total - done));
        r.deviceId = deviceId;
        requests.push_back(r);
      }
    }
  }
  return requests;
}
