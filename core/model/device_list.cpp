/*
 * Owns the devices in a vector, in list order, and keeps a hash table from device id to device
 * beside it. The two must change together: adding enters the id in the table first, which also
 * rejects a used id, and removal hands the id to the next device that has it. The table holds
 * plain pointers, so the vector alone decides how long a device lives. Channel queries and
 * selection go through the devices to their channels.
 */
#include "core/model/device_list.h"

#include "core/model/model_classes.h"

#include <algorithm>

ORV_IMPLEMENT_SERIAL(CDeviceList, platform::Object, 0)

size_t CDeviceList::KeyIndex::Probe(const QString& key, size_t hash) const {
  // The slot count is a power of two, so the mask replaces a modulo. The search ends because
  // Insert keeps at least half the slots free. It must not run on a table without slots; callers
  // check m_used or grow first.
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = m_slots[i];
    if (!slot.device || (slot.hash == hash && slot.key == key)) return i;
  }
}

CDevice* CDeviceList::KeyIndex::Find(const QString& key, DFetchAhead* entry) const {
  if (m_used == 0) return nullptr;
  const Slot& slot = m_slots[Probe(key, qHash(key))];
  if (entry && slot.device) entry->Add(&slot, sizeof slot);
  return slot.device;
}

void CDeviceList::KeyIndex::Grow() {
  std::vector<Slot> old = std::move(m_slots);
  m_slots.clear();
  m_slots.resize(old.empty() ? 16 : old.size() * 2);
  for (Slot& slot : old) {
    // A key's home depends on the table size, so each entry is placed anew: hash 21 belongs in
    // slot 5 of 16 but in slot 21 of 32. The stored hash saves computing it again.
    if (slot.device) m_slots[Probe(slot.key, slot.hash)] = std::move(slot);
  }
}

bool CDeviceList::KeyIndex::Insert(const QString& key, CDevice* device) {
  // The ninth key turns 16 slots into 32. Growing must come before the probe, since it moves the
  // slots.
  if (2 * (m_used + 1) > m_slots.size()) Grow();
  const size_t hash = qHash(key);
  Slot& slot = m_slots[Probe(key, hash)];
  if (slot.device) return false;
  slot = Slot{hash, device, key};
  ++m_used;
  return true;
}

void CDeviceList::KeyIndex::Assign(const QString& key, CDevice* device) {
  // Insert fails only when the key is present; then just the pointer is replaced and the count
  // stays.
  if (!Insert(key, device)) m_slots[Probe(key, qHash(key))].device = device;
}

void CDeviceList::KeyIndex::Erase(const QString& key) {
  if (m_used == 0) return;
  const size_t mask = m_slots.size() - 1;
  size_t hole = Probe(key, qHash(key));
  if (!m_slots[hole].device) return;
  // Backward shift: each later slot of the run moves into the hole unless its home lies
  // cyclically after the hole, so no look-up meets a free slot before its key.
  for (size_t i = (hole + 1) & mask; m_slots[i].device; i = (i + 1) & mask) {
    const size_t home = m_slots[i].hash & mask;
    // Both distances wrap round the table. With 16 slots, a hole at 14 and an entry in slot 0,
    // home 15 gives 1 >= 2 and the entry stays, while home 14 gives 2 >= 2 and it moves.
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      m_slots[hole] = std::move(m_slots[i]);
      hole = i;
    }
  }
  // Moving a slot leaves its device pointer behind, so the last hole must be emptied explicitly.
  m_slots[hole] = Slot();
  --m_used;
}

void CDeviceList::KeyIndex::Clear() {
  m_slots.clear();
  m_used = 0;
}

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
    // The id is entered before the move empties the pointer. A device with a repeated id still
    // joins the list, but look-up by id does not reach it while the first one is there.
    m_byId.Insert(device->GetDeviceId(), device.get());  // the first of an id stays
    m_devices.push_back(std::move(device));
  }
}

// On true the list owns the device; on false the caller still does.
bool CDeviceList::AddDevice(CDevice* device) {
  if (!device) return false;
  // A listed device's id is always in the map, so this refuses a listed object as well.
  if (!m_byId.Insert(device->GetDeviceId(), device)) return false;
  m_devices.emplace_back(device);
  return true;
}

CDevice* CDeviceList::FindDeviceById(const QString& deviceId) const {
  return m_byId.Find(deviceId);
}

CDevice* CDeviceList::FindDeviceById(const QString& deviceId, DFetchAhead& entry) const {
  return m_byId.Find(deviceId, &entry);
}

// Expects the removed device to have left m_devices already, otherwise the search could find it
// again.
void CDeviceList::RekeyFirst(const QString& id) {
  for (const auto& d : m_devices) {
    if (d->GetDeviceId() == id) {
      m_byId.Assign(id, d.get());
      return;
    }
  }
  m_byId.Erase(id);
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
  // The id is copied first because the erase destroys the device. If the table names another
  // device, the removed one was a later duplicate and the entry stays.
  const QString id = device->GetDeviceId();
  m_devices.erase(it);
  if (m_byId.Find(id) == device) RekeyFirst(id);
}

void CDeviceList::DeleteAll() {
  // The table goes first, so no look-up made while the devices are destroyed can return one of
  // them.
  m_byId.Clear();
  m_devices.clear();
}

void CDeviceList::GetDevices(std::vector<CDevice*>& devices) const {
  for (const auto& d : m_devices) devices.push_back(d.get());
}

void CDeviceList::GetAllChannels(std::vector<CChannel*>& channels) const {
  for (const auto& d : m_devices) d->GetChannels(channels);
}

// Where tiles overlap, the last channel hit in the last such device wins; null means that no tile
// was hit.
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

// Adds to the selection: channels outside the rectangle keep their state.
void CDeviceList::SelectChannelsInRect(const platform::Rect& rect) {
  std::vector<CChannel*> channels;
  GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->Intersects(rect)) channel->Select(1);
  }
}
