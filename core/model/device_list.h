#pragma once
// The devices of one storage area, in insertion order, owned. Stored in the area's layout file.

#include "core/model/device.h"
#include "platform/archive/archive.h"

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
  CDevice* FindDeviceById(const QString& deviceId) const;  // first match, case-sensitive
  CDevice* FindDeviceByName(const QString& name) const;    // first match
  // Removes the device from the list and deletes it; nothing when it is not listed.
  void RemoveDevice(CDevice* device);
  void DeleteAll();
  void GetDevices(std::vector<CDevice*>& devices) const;
  void GetAllChannels(std::vector<CChannel*>& channels) const;
  int GetCount() const { return static_cast<int>(m_devices.size()); }

 private:
  std::vector<std::unique_ptr<CDevice>> m_devices;
};
