/*
 * Ties each device model to its transports and turns a type code into the matching driver.
 * Starting goes through the shared state for the QX310, which has one transport for each kind of
 * line, while the QX2450 pair picks between polling and pushing by type code. Devices may be
 * registered before a start, because the lists live in the transports and not in the
 * current-transport pointer.
 */
#include "acquisition/drivers/drive_models.h"

#include "core/model/device_types.h"
#include "core/model/type_codes.h"

// ---------------------------------------------------------------------------------------------
// CDriveQX310

CDriveQX310::~CDriveQX310() { m_state.Stop(); }

bool CDriveQX310::StartSerial(int port, int baud, int intervalSeconds) {
  return m_state.StartSerial(&m_serial, port, baud, intervalSeconds);
}

bool CDriveQX310::StartNetwork(const QString& address, int port, int intervalSeconds) {
  return m_state.StartNetwork(&m_network, address, port, intervalSeconds);
}

int CDriveQX310::AddDevice(const DDeviceInfo& info) {
  // Both lists are filled because either transport may be started later; the caller sees the
  // serial transport's answer alone.
  m_network.AddDevice(info);
  return m_serial.AddDevice(info);
}

void CDriveQX310::RemoveDevice(const QString& areaName, const QString& deviceId) {
  m_serial.RemoveDevice(areaName, deviceId);
  m_network.RemoveDevice(areaName, deviceId);
}

// ---------------------------------------------------------------------------------------------
// CDriveQX2450

CDriveQX2450::CDriveQX2450(int typeCode) : m_typeCode(typeCode), m_push(typeCode == DEVICE_TYPE_QX2450W) {}

// The body runs before the members are destroyed, so the current transport is stopped while it is
// still whole.
CDriveQX2450::~CDriveQX2450() { m_state.Stop(); }

// The push flag is set once in the constructor, so registering, removing and starting reach the
// same transport for the driver's whole life. The result is never null.
CDriveExt* CDriveQX2450::Chosen() {
  if (m_push) return &m_pushTransport;
  return &m_request;
}

bool CDriveQX2450::StartSerial(int port, int baud, int intervalSeconds) {
  return m_state.StartSerial(Chosen(), port, baud, intervalSeconds);
}

bool CDriveQX2450::StartNetwork(const QString& address, int port, int intervalSeconds) {
  CDriveExt* transport = Chosen();
  return transport != nullptr && transport->StartNetwork(address, port, intervalSeconds);
}

int CDriveQX2450::AddDevice(const DDeviceInfo& info) {
  CDriveExt* transport = Chosen();
  return transport != nullptr ? transport->AddDevice(info) : 0;
}

void CDriveQX2450::RemoveDevice(const QString& areaName, const QString& deviceId) {
  if (CDriveExt* transport = Chosen()) transport->RemoveDevice(areaName, deviceId);
}

// ---------------------------------------------------------------------------------------------

CDrive* CreateModelDrive(int typeCode) {
  switch (typeCode) {
    case DEVICE_TYPE_QX310:
      return new CDriveQX310;
    case DEVICE_TYPE_QX530_TH:
      return new CDriveQX530_TH;
    case DEVICE_TYPE_QX530_TH_N:
      return new CDriveQX530_TH_N;
    case DEVICE_TYPE_QX2450:
    case DEVICE_TYPE_QX2450W:
      // Both codes share one class; the code passed on makes DEVICE_TYPE_QX2450W push and
      // DEVICE_TYPE_QX2450 poll.
      return new CDriveQX2450(typeCode);
    case DEVICE_TYPE_QX520TH:
      return new CDriveQX520TH;
    case DEVICE_TYPE_QX530TH:
      return new CDriveQX530TH;
    case DEVICE_TYPE_QX530THC:
      return new CDriveQX530THC;
    case DEVICE_TYPE_QX530_G:
      return new CDriveQX530_G;
    default:
      return nullptr;
  }
}

void InstallDriveCreator() { CDeviceFoctory::SetDriveCreator(&CreateModelDrive); }
