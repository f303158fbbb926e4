#pragma once
// The model drivers that the device factory hands to the driver manager: each embeds its model's
// transports and forwards to the one that was started (CDriveState). InstallDriveCreator plugs
// them into the device factory.

#include "acquisition/drivers/drive_base.h"
#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "acquisition/drivers/drive_serial_pst_qx2450w.h"
#include "acquisition/drivers/drive_serial_pst_qx520th.h"
#include "acquisition/drivers/drive_serial_pst_qx530th.h"
#include "acquisition/drivers/drive_serial_req_qx2450.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"
#include "acquisition/drivers/drive_serial_req_qx530_th.h"

// A model with a single transport: the other kind of start makes it current and is refused.
template <class Transport>
class CDriveOneTransport : public CDriveBase {
 public:
  ~CDriveOneTransport() override { m_state.Stop(); }

  int GetTypeCode() const override { return Transport::kTypeCode; }
  bool StartSerial(int port, int baud, int intervalSeconds) override {
    return m_state.StartSerial(&m_transport, port, baud, intervalSeconds);
  }
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override {
    return m_state.StartNetwork(&m_transport, address, port, intervalSeconds);
  }
  int AddDevice(const DDeviceInfo& info) override { return m_transport.AddDevice(info); }
  void RemoveDevice(const QString& areaName, const QString& deviceId) override {
    m_transport.RemoveDevice(areaName, deviceId);
  }

 protected:
  Transport m_transport;
};

// A model with one serial transport (polling or pushing) and no network side.
template <class Transport>
class CDriveSerialModel : public CDriveOneTransport<Transport> {
 public:
  Transport& GetSerialTransport() { return this->m_transport; }
};

class CDriveQX530_TH : public CDriveSerialModel<CDriveSerialReqQX530_TH> {};
class CDriveQX530_TH_N : public CDriveSerialModel<CDriveSerialReqQX530_TH_N> {};
class CDriveQX520TH : public CDriveSerialModel<CDriveSerialPstQX520TH> {};
class CDriveQX530TH : public CDriveSerialModel<CDriveSerialPstQX530TH> {};
class CDriveQX530THC : public CDriveSerialModel<CDriveSerialPstQX530THC> {};

// QX530_G sensors through their relay server; a serial start fails.
class CDriveQX530_G : public CDriveOneTransport<CDriveNetworkPstQX530_G> {
 public:
  CDriveNetworkPstQX530_G& GetNetworkTransport() { return m_transport; }
};

// The QX310 is read over its serial line or over the network. Devices are registered with both
// transports, whichever runs.
class CDriveQX310 : public CDriveBase {
 public:
  ~CDriveQX310() override;

  int GetTypeCode() const override { return CDriveSerialReqQX310::kTypeCode; }
  bool StartSerial(int port, int baud, int intervalSeconds) override;
  bool StartNetwork(const QString& address, int port, int intervalSeconds) override;
  int AddDevice(const DDeviceInfo& info) override;
  void RemoveDevice(const QString& areaName, const QString& deviceId) override;

  CDriveSerialReqQX310& GetSerialTransport() { return m_serial; }
  CDriveNetworkReqQX310& GetNetworkTransport() { return m_network; }

 private:
  CDriveNetworkReqQX310 m_network;
  CDriveSerialReqQX310 m_serial;
};

// The QX2450 (code 7, polled) and the QX2450W (code 8, pushing): the code chooses the transport.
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
  CDriveSerialPstQX2450W& GetPushTransport() { return m_pushTransport; }

 private:
  // The transport the push flag chooses.
  CDriveExt* Chosen();

  int m_typeCode;
  bool m_push;
  CDriveSerialReqQX2450 m_request;
  CDriveSerialPstQX2450W m_pushTransport;
};

// A new, stopped model driver for the type code; null for a code that names no model.
CDrive* CreateModelDrive(int typeCode);
// Installs CreateModelDrive as the device factory's driver creator.
void InstallDriveCreator();
