/*
 * Forwards start, stop and value calls to the transport last handed to a start, held as a
 * non-owning pointer. StopSerial and StopNetwork also forget the transport, while Stop keeps it,
 * so values can still be read through it afterwards; with no transport current, GetValue answers
 * false and GetDeviceCount 0.
 */
#include "acquisition/drivers/drive_base.h"

bool CDriveState::StartSerial(CDriveExt* transport, int port, int baud, int interval) {
  m_current = transport;
  return m_current && m_current->StartSerial(port, baud, interval);
}

void CDriveState::StopSerial() {
  if (m_current) m_current->StopSerial();
  m_current = nullptr;
}

bool CDriveState::StartNetwork(CDriveExt* transport, const QString& address, int port, int interval) {
  m_current = transport;
  return m_current && m_current->StartNetwork(address, port, interval);
}

void CDriveState::StopNetwork() {
  if (m_current) m_current->StopNetwork();
  m_current = nullptr;
}

void CDriveState::Stop() {
  if (m_current) m_current->Stop();
}

bool CDriveState::GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) {
  return m_current && m_current->GetValue(deviceId, channelNo, value);
}

int CDriveState::GetDeviceCount() { return m_current ? m_current->GetDeviceCount() : 0; }
