#include "core/model/device_list.h"

#include "core/model/model_classes.h"

#include <algorithm>

ORV_IMPLEMENT_SERIAL(CDeviceList, platform::Object, 0)

CDeviceList::~CDeviceList() { DeleteAll(); }

void CDeviceList::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<uint32_t>(m_devices.size()));
    for (const auto& device : m_devices) ar.WriteObject(device.get());
    return;
  }
  RegisterModelClasses();
  const uint32_t count = ar.ReadCount(2);
  std::vector<std::unique_ptr<CDevice>> loaded;
  loaded.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto device = ar.ReadObjectAs<CDevice>();
    if (!device) throw platform::ArchiveException(platform::ArchiveException::kBadFormat, "device list: null device");
    loaded.push_back(std::move(device));
  }
  for (auto& device : loaded) {
    m_byId.emplace(device->GetDeviceId(), device.get());  // the first of an id stays
    m_devices.push_back(std::move(device));
  }
}

bool CDeviceList::AddDevice(CDevice* device) {
  if (!device) return false;
  // A listed device's id is always in the map, so this refuses a listed object as well.
  if (!m_byId.emplace(device->GetDeviceId(), device).second) return false;
  m_devices.emplace_back(device);
  return true;
}

CDevice* CDeviceList::FindDeviceById(const QString& deviceId) const {
  const auto it = m_byId.find(deviceId);
  return it == m_byId.end() ? nullptr : it->second;
}

void CDeviceList::RekeyFirst(const QString& id) {
  for (const auto& d : m_devices) {
    if (d->GetDeviceId() == id) {
      m_byId[id] = d.get();
      return;
    }
  }
  m_byId.erase(id);
}

CDevice* CDeviceList::FindDeviceByName(const QString& name) const {
  for (const auto& d : m_devices) {
    if (d->GetName() == name) return d.get();
  }
  return nullptr;
}

void CDeviceList::RemoveDevice(CDevice* device) {
  const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.get() == device; });
  if (it == m_devices.end()) return;
  const QString id = device->GetDeviceId();
  m_devices.erase(it);
  const auto key = m_byId.find(id);
  if (key != m_byId.end() && key->second == device) RekeyFirst(id);
}

void CDeviceList::DeleteAll() {
  m_byId.clear();
  m_devices.clear();
}

void CDeviceList::GetDevices(std::vector<CDevice*>& devices) const {
  for (const auto& d : m_devices) devices.push_back(d.get());
}

void CDeviceList::GetAllChannels(std::vector<CChannel*>& channels) const {
  for (const auto& d : m_devices) d->GetChannels(channels);
}

CChannel* CDeviceList::HitTestChannel(platform::Point point) const {
  for (auto d = m_devices.rbegin(); d != m_devices.rend(); ++d) {
    std::vector<CChannel*> channels;
    (*d)->GetChannels(channels);
    for (auto c = channels.rbegin(); c != channels.rend(); ++c) {
      if ((*c)->HitTest(point)) return *c;
    }
  }
  return nullptr;
}

int CDeviceList::GetSelectedChannelCount() const {
  std::vector<CChannel*> channels;
  GetSelectedChannels(channels);
  return static_cast<int>(channels.size());
}

void CDeviceList::GetSelectedChannels(std::vector<CChannel*>& channels) const {
  for (const auto& d : m_devices) d->GetSelectedChannels(channels);
}

void CDeviceList::DeselectAllChannels() {
  std::vector<CChannel*> channels;
  GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->IsSelected()) channel->Select(0);
  }
}

void CDeviceList::SelectAllChannels() {
  std::vector<CChannel*> channels;
  GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (!channel->IsSelected()) channel->Select(1);
  }
}

void CDeviceList::SelectChannelsInRect(const platform::Rect& rect) {
  std::vector<CChannel*> channels;
  GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->Intersects(rect)) channel->Select(1);
  }
}
