#pragma once
// The base of the model drivers that the device factory creates: they embed their model's
// transports and forward to the one that was started, which CDriveState remembers.

#include "acquisition/drivers/drive_ext.h"

class CDriveState {
 public:
  CDriveExt* GetCurrent() const { return m_current; }
  // The transport becomes current even when its start fails.
  bool StartSerial(CDriveExt* transport, int port, int baud, int interval);
  void StopSerial();
  bool StartNetwork(CDriveExt* transport, const QString& address, int port, int interval);
  void StopNetwork();
  void Stop();
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value);
  int GetDeviceCount();

 private:
  CDriveExt* m_current = nullptr;
};

class CDriveBase : public CDrive {
 public:
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override {
    return m_state.GetValue(deviceId, channelNo, value);
  }
  void StopSerial() override { m_state.StopSerial(); }
  void StopNetwork() override { m_state.StopNetwork(); }
  void Stop() override { m_state.Stop(); }
  int GetDeviceCount() override { return m_state.GetDeviceCount(); }

 protected:
  CDriveState m_state;
};
