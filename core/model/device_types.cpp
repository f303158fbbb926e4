/*
 * Answers requests for model-specific devices, channels, drivers and names by walking a linked
 * chain of handlers. CDeviceFoctory builds the chain in its constructor and passes requests to the
 * head; a handler compares the type code or name with its own, then either answers or hands the
 * same arguments to m_next. Area ids and drivers come from two static hooks sharing one mutex,
 * which have to be set before the requests that rely on them.
 */
#include "core/model/device_types.h"

#include "core/model/channel_models.h"
#include "platform/profile.h"

#include <mutex>

// Deleting one handler deletes the rest of the chain behind it, so handlers must come from new and
// sit in one chain only.
CHandleDeviceType::~CHandleDeviceType() { delete m_next; }

// Walks to the last handler and links there, so `head` must not be null; appending a handler that
// is already linked would close the chain into a loop.
void SetNextHandler(CHandleDeviceType* head, CHandleDeviceType* handler) {
  CHandleDeviceType* last = head;
  while (last->GetNextHandler()) last = last->GetNextHandler();
  last->SetNext(handler);
}

// ---------------------------------------------------------------------------------------------

template <class Device, class Channel>
CDevice* CDeviceTypeModel<Device, Channel>::CreateDevice(int typeCode, const QString& serialNum, const QString& name,
                                                         int areaId) {
  if (typeCode != GetTypeCode()) return m_next ? m_next->CreateDevice(typeCode, serialNum, name, areaId) : nullptr;
  auto* device = new Device(typeCode, serialNum, name, areaId);
  // With isNew false a QX530_G gets its mode and port here but no relay address.
  InitDevice(*device, false);
  return device;
}

template <class Device, class Channel>
CDevice* CDeviceTypeModel<Device, Channel>::NewDevice(const platform::Rect& rect, int typeCode,
                                                      const QString& serialNum, const QString& name,
                                                      const QString& areaName, IDrawDocument* document) {
  if (typeCode != GetTypeCode()) {
    return m_next ? m_next->NewDevice(rect, typeCode, serialNum, name, areaName, document) : nullptr;
  }
  const int areaId = CDeviceFoctory::ResolveAreaId(areaName);
  auto* device = new Device(typeCode, serialNum, name, areaId);
  InitDevice(*device, true);
  // Device "A" and channel 7 give "A-CH07" with two digits and "A-CH007" with three.
  const char* format = ChannelNumberDigits() == 3 ? "%s-CH%03d" : "%s-CH%02d";
  // Kept in a local because asprintf reads the bytes through a bare pointer on each pass; its %s
  // expects UTF-8.
  const QByteArray deviceName = name.toUtf8();
  for (int n = 1; n <= DefaultChannelCount(); ++n) {
    const QString channelName = QString::asprintf(format, deviceName.constData(), n);
    auto* channel = new Channel(rect, static_cast<int16_t>(n), channelName, device);
    channel->SetDocument(document);
    device->AddChannel(channel);
  }
  return device;
}

template <class Device, class Channel>
CChannel* CDeviceTypeModel<Device, Channel>::CreateChannel(int typeCode, int channelNo, CDevice* device,
                                                           const QString& name) {
  if (typeCode != GetTypeCode()) return m_next ? m_next->CreateChannel(typeCode, channelNo, device, name) : nullptr;
  return new Channel(platform::Rect(0, 0, 0, 0), static_cast<int16_t>(channelNo), name, device);
}

// Unlike NewDevice, this makes no AddChannel call; the device is only handed to the channel's
// constructor.
template <class Device, class Channel>
CChannel* CDeviceTypeModel<Device, Channel>::NewChannel(const platform::Rect& rect, int typeCode, int channelNo,
                                                        CDevice* device, const QString& name,
                                                        IDrawDocument* document) {
  if (typeCode != GetTypeCode()) {
    return m_next ? m_next->NewChannel(rect, typeCode, channelNo, device, name, document) : nullptr;
  }
  auto* channel = new Channel(rect, static_cast<int16_t>(channelNo), name, device);
  channel->SetDocument(document);
  return channel;
}

// The chain only establishes that the code belongs to a known model; the driver itself comes from
// the hook, so the result is also null while no creator is set.
template <class Device, class Channel>
CDrive* CDeviceTypeModel<Device, Channel>::CreateDrive(int typeCode) {
  if (typeCode != GetTypeCode()) return m_next ? m_next->CreateDrive(typeCode) : nullptr;
  return CDeviceFoctory::CallDriveCreator(typeCode);
}

template <class Device, class Channel>
QString CDeviceTypeModel<Device, Channel>::GetTypeName(int typeCode) {
  if (typeCode != GetTypeCode()) return m_next ? m_next->GetTypeName(typeCode) : QString();
  return ModelName();
}

template <class Device, class Channel>
int CDeviceTypeModel<Device, Channel>::GetTypeCodeByName(const QString& name) {
  if (name != ModelName()) return m_next ? m_next->GetTypeCodeByName(name) : 0;
  return GetTypeCode();
}

// The template bodies are visible only in this file, so each device and channel pair used by a
// handler must be instantiated here or linking fails. QX2450W needs no line of its own, as it
// inherits the QX2450 pair.
template class CDeviceTypeModel<CDeviceQX310, CChannelQX310>;
template class CDeviceTypeModel<CDeviceQX530_TH, CChannelQX530_TH>;
template class CDeviceTypeModel<CDeviceQX530_G, CChannelQX530_G>;
template class CDeviceTypeModel<CDeviceQX530TH, CChannelQX530TH>;
template class CDeviceTypeModel<CDeviceQX520TH, CChannelQX520TH>;
template class CDeviceTypeModel<CDeviceQX530THC, CChannelQX530THC>;
template class CDeviceTypeModel<CDeviceQX2450, CChannelQX2450>;
template class CDeviceTypeModel<CDeviceQX530_TH_N, CChannelQX530_TH_N>;

void CDeviceTypeQX530_G::InitDevice(CDevice& device, bool isNew) {
  device.SetCommunicateMode(CDevice::kCommNetwork);
  device.SetNetPort(8889);
  if (isNew) device.SetNetAddress(CDeviceFoctory::DefaultRelayAddress());
}

// ---------------------------------------------------------------------------------------------

namespace {

std::mutex g_hookMutex;
CDeviceFoctory::DriveCreator g_driveCreator;
CDeviceFoctory::AreaIdResolver g_areaIdResolver;

}  // namespace

void CDeviceFoctory::SetDriveCreator(DriveCreator creator) {
  std::lock_guard lock(g_hookMutex);
  g_driveCreator = std::move(creator);
}

CDrive* CDeviceFoctory::CallDriveCreator(int typeCode) {
  DriveCreator creator;
  {
    // Only the copy is made under the lock. The hook runs after the lock is released, so it may
    // itself call the setters, which would otherwise lock the same non-recursive mutex twice.
    std::lock_guard lock(g_hookMutex);
    creator = g_driveCreator;
  }
  return creator ? creator(typeCode) : nullptr;
}

void CDeviceFoctory::SetAreaIdResolver(AreaIdResolver resolver) {
  std::lock_guard lock(g_hookMutex);
  g_areaIdResolver = std::move(resolver);
}

int CDeviceFoctory::ResolveAreaId(const QString& areaName) {
  AreaIdResolver resolver;
  {
    std::lock_guard lock(g_hookMutex);
    resolver = g_areaIdResolver;
  }
  return resolver ? resolver(areaName) : -1;
}

QString CDeviceFoctory::DefaultRelayAddress() {
  return platform::Profile::App().GetString(QStringLiteral("Settings"), QStringLiteral("RelayServerAddress"),
                                            QStringLiteral("127.0.0.1"));
}

CDeviceFoctory::CDeviceFoctory() {
  m_head = new CDeviceTypeQX520TH;
  SetNextHandler(m_head, new CDeviceTypeQX2450);
  SetNextHandler(m_head, new CDeviceTypeQX2450W);
  SetNextHandler(m_head, new CDeviceTypeQX530_G);
  SetNextHandler(m_head, new CDeviceTypeQX530_TH);
  SetNextHandler(m_head, new CDeviceTypeQX530_TH_N);
  SetNextHandler(m_head, new CDeviceTypeQX530TH);
  SetNextHandler(m_head, new CDeviceTypeQX530THC);
  SetNextHandler(m_head, new CDeviceTypeQX310);
  // Must stay last: it answers without consulting m_next, so a handler appended after it would
  // never be asked.
  SetNextHandler(m_head, new CDeviceTypeUNKNOM);
}

CDeviceFoctory::~CDeviceFoctory() { delete m_head; }

// Null also comes back for a type code no handler knows, after the request has run to the end of
// the chain.
CDevice* CDeviceFoctory::NewDevice(const QString& name, const platform::Rect& rect, int typeCode,
                                   const QString& serialNum, const QString& areaName, IDrawDocument* document) {
  if (name.isEmpty()) return nullptr;
  return m_head->NewDevice(rect, typeCode, serialNum, name, areaName, document);
}

CChannel* CDeviceFoctory::NewChannel(const QString& name, const platform::Rect& rect, int typeCode, int channelNo,
                                     CDevice* device, IDrawDocument* document) {
  if (name.isEmpty()) return nullptr;
  return m_head->NewChannel(rect, typeCode, channelNo, device, name, document);
}

QString CDeviceFoctory::GetTypeName(int typeCode) { return m_head->GetTypeName(typeCode); }
