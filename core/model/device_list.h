#pragma once
// The devices of one storage area, in insertion order, owned. Stored in the area's layout file.
// The devices are also kept by their key (the device id, fixed for a device's life), so that the
// page finds the device of each arriving reading at once however many devices the area has.

#include "core/model/device.h"
#include "platform/archive/archive.h"

#include <QHashFunctions>
#include <QString>

#include <memory>
#include <vector>

class CDeviceList : public platform::Object {
  ORV_DECLARE_SERIAL(CDeviceList)

 public:
  CDeviceList() = default;
  ~CDeviceList() override;
  CDeviceList(const CDeviceList&) = delete;
  CDeviceList& operator=(const CDeviceList&) = delete;

  // The list's record: the device count, then each device as an object (class "CDevice").
  void Serialize(platform::Archive& ar) override;

  // Takes ownership; a listed object or a listed device id is refused (and not deleted: the
  // caller still owns a refused device). Returns whether the device was added.
  bool AddDevice(CDevice* device);
  CDevice* FindDeviceById(const QString& deviceId) const;  // first match, case-sensitive; by the key map
  // The same, also adding the key map's entry for the id to `entry` (when found).
  CDevice* FindDeviceById(const QString& deviceId, DFetchAhead& entry) const;
  CDevice* FindDeviceByName(const QString& name) const;    // first match
  // Removes the device from the list and deletes it; nothing when it is not listed.
  void RemoveDevice(CDevice* device);
  void DeleteAll();
  void GetDevices(std::vector<CDevice*>& devices) const;
  void GetAllChannels(std::vector<CChannel*>& channels) const;
  int GetCount() const { return static_cast<int>(m_devices.size()); }

  // Channels of the page. The top-most channel containing the point: devices from the last to
  // the first, each device's channels from the last to the first; null when none.
  CChannel* HitTestChannel(platform::Point point) const;
  int GetSelectedChannelCount() const;
  // Appends the selected channels of every device, in list order.
  void GetSelectedChannels(std::vector<CChannel*>& channels) const;
  // Select(0) on every selected channel; Select(1) on every channel not yet selected.
  void DeselectAllChannels();
  void SelectAllChannels();
  // Select(1) on every channel whose rectangle intersects `rect` (selected ones again too).
  void SelectChannelsInRect(const platform::Rect& rect);

 private:
  // Points m_byId at the first listed device with `id`, or drops the entry when none is left.
  void RekeyFirst(const QString& id);

  // Device id -> device, in one flat array probed from the id's hash: a look-up usually reads one
  // slot (its hash, its key and the device side by side), where a node-based map follows three
  // pointers to three places in memory, each a cache miss on a page of thousands of devices.
  class KeyIndex {
   public:
    CDevice* Find(const QString& key, DFetchAhead* entry = nullptr) const;
    // False, and nothing changed, when the key is there already.
    bool Insert(const QString& key, CDevice* device);
    void Assign(const QString& key, CDevice* device);
    void Erase(const QString& key);
    void Clear();

   private:
    struct Slot {
      size_t hash = 0;
      CDevice* device = nullptr;  // null: free
      QString key;
    };
    // The slot holding `key`, or the free slot where it would go; needs a free slot to exist.
    size_t Probe(const QString& key, size_t hash) const;
    void Grow();
    std::vector<Slot> m_slots;  // a power of two long, at most half full
    size_t m_used = 0;
  };

  std::vector<std::unique_ptr<CDevice>> m_devices;
  // Device id -> the first listed device with that id (a damaged file may list an id twice).
  KeyIndex m_byId;
};
