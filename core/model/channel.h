#pragma once
// A channel of a device: one measuring point with its number and name, owned by its device.

#include "platform/archive/archive.h"

#include <QString>

#include <cstdint>

class CDevice;

class CChannel : public platform::Object {
  ORV_DECLARE_SERIAL(CChannel)

 public:
  CChannel() = default;
  CChannel(int16_t channelNo, const QString& name, CDevice* device);
  ~CChannel() override;

  virtual int GetTypeCode() const { return 0; }

  int16_t GetChannelNo() const { return m_channelNo; }
  QString GetName() const { return m_name; }
  virtual void SetName(const QString& name) { m_name = name; }
  CDevice* GetDevice() const { return m_device; }
  // The owner; set by the constructor and by the device after loading.
  void SetDevice(CDevice* device) { m_device = device; }

 protected:
  int16_t m_channelNo = 0;
  QString m_name;
  CDevice* m_device = nullptr;
};
