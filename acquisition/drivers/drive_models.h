#pragma once
// The model drivers that the device factory hands to the driver manager: each embeds its model's
// transports and forwards to the one that was started (CDriveState). InstallDriveCreator plugs
// them into the device factory.

#include "acquisition/drivers/drive_base.h"
#include "acquisition/drivers/drive_serial_req_qx2450.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"
#include "acquisition/drivers/drive_serial_req_qx530_th.h"

// A model with one serial polling transport and no network side.
template <class Transport>
class CDriveSerialModel : public CDriveBase {
 public:
  ~CDriveSerialModel() override { m_state.Stop(); }

  int GetTypeCode() const override { return Transport::kTypeCode; }
  bool StartSerial(int port, int baud, int intervalSeconds) override {
    return m_state.StartSerial(&m_serial, port, baud, intervalSeconds);
  }
  // The transport becomes current and refuses: these models have no network side.
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override {
    return m_state.StartNetwork(&m_serial, address, port, intervalSeconds);
  }
  int AddDevice(const DDeviceInfo& info) override { return m_serial.AddDevice(info); }
  void RemoveDevice(const QString& areaName, const QString& deviceId) override {
    m_serial.RemoveDevice(areaName, deviceId);
  }

  Transport& GetSerialTransport() { return m_serial; }

 protected:
  Transport m_serial;
};

class CDriveQX530_TH : public CDriveSerialModel<CDriveSerialReqQX530_TH> {};
class CDriveQX530_TH_N : public CDriveSerialModel<CDriveSerialReqQX530_TH_N> {};

// The QX310 is read over its serial line or over the network; the network transport is not part of
// this build yet, so a network start fails.
class CDriveQX310 : public CDriveBase {
 public:
  ~CDriveQX310() override;

  int GetTypeCode() const override { return CDriveSerialReqQX310::kTypeCode; }
  bool StartSerial(int port, int baud, int intervalSeconds) override;
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override;
  int AddDevice(const DDeviceInfo& info) override;
  void RemoveDevice(const QString& areaName, const QString& deviceId) override;

  CDriveSerialReqQX310& GetSerialTransport() { return m_serial; }

 private:
  CDriveSerialReqQX310 m_serial;
};

// The QX2450 (code 7, polled) and the QX2450W (code 8, pushing). The push transport is not part of
// this build yet: with code 8 every start fails and no device is taken.
class CDriveQX2450 : public CDriveBase {
 public:
  explicit CDriveQX2450(int typeCode);
  ~CDriveQX2450() override;

  int GetTypeCode() const override { return m_typeCode; }
  bool StartSerial(int port, int baud, int intervalSeconds) override;
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override;
  int AddDevice(const DDeviceInfo& info) override;
  void RemoveDevice(const QString& areaName, const QString& deviceId) override;

  bool IsPush() const { return m_push; }
  CDriveSerialReqQX2450& GetSerialTransport() { return m_request; }

 private:
  // The transport the push flag chooses; null while the push transport is missing.
  CDriveExt* Chosen();

  int m_typeCode;
  bool m_push;
  CDriveSerialReqQX2450 m_request;
};

// A new, stopped model driver for the type code; null for the models whose drivers are not built.
CDrive* CreateModelDrive(int typeCode);
// Installs CreateModelDrive as the device factory's driver creator.
void InstallDriveCreator();
