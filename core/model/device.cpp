/*
 * Implements a device that owns its channels and keeps its identity and settings behind one mutex.
 * Serialize stores identity and settings first, then the channels, and loading reads them in the
 * same order. The channel methods walk m_channels, whose order decides which tile is painted on
 * top and which of several matches is returned. That list is not covered by the mutex, so it must
 * not change while another thread walks it. The accessors at the end are generated by macros and
 * lock for one access each.
 */
#include "core/model/device.h"

#include "core/korb/helpers.h"
#include "core/model/model_classes.h"

#include <QPainter>

#include <algorithm>
#include <set>

ORV_IMPLEMENT_SERIAL(CDevice, platform::Object, 0)

CDevice::CDevice() { m_settings.name.clear(); }

// The key is built from the parameters, not the members, because m_deviceId is initialised before
// m_serialNum and m_typeCode.
CDevice::CDevice(int typeCode, const QString& serialNum, const QString& name, int areaId)
    : m_areaId(areaId), m_deviceId(MakeDeviceKey(typeCode, serialNum)), m_serialNum(serialNum), m_typeCode(typeCode) {
  m_settings.name = name;
}

CDevice::~CDevice() {
  // Relaxed order is enough for a bare count: a changed value says that some device has gone, but
  // not which one, and it orders no other memory.
  s_destroyed.fetch_add(1, std::memory_order_relaxed);
  DeleteAllChannels();
}

void CDevice::AddReadingAddresses(DFetchAhead& ahead) const {
  // The range runs from the start of m_channels to the end of m_readingAhead, so these two members
  // must stay declared together and in this order. The second Add covers the list's array of
  // pointers, not the channels they point to.
  const char* begin = reinterpret_cast<const char*>(&m_channels);
  ahead.Add(begin, static_cast<size_t>(reinterpret_cast<const char*>(&m_readingAhead + 1) - begin));
  ahead.Add(m_channels.data(), m_channels.size() * sizeof(m_channels[0]));
}

namespace {
// One hook serves all devices of the process, so it has its own mutex instead of a device's.
std::mutex g_propertiesHookMutex;
CDevice::PropertiesDialogHook g_propertiesHook;
}  // namespace

void CDevice::SetPropertiesDialogHook(PropertiesDialogHook hook) {
  std::lock_guard lock(g_propertiesHookMutex);
  g_propertiesHook = std::move(hook);
}

void CDevice::RunPropertiesDialog() {
  // The hook is copied under the lock and called after its release. An open dialog therefore does
  // not block SetPropertiesDialogHook, and a hook that installs another one does not deadlock.
  PropertiesDialogHook hook;
  {
    std::lock_guard lock(g_propertiesHookMutex);
    hook = g_propertiesHook;
  }
  if (hook) hook(*this);
}

// The type code is padded to two digits but not cut: type 7 with serial number "0012" gives
// "070012", type 123 gives "1230012".
QString CDevice::MakeDeviceKey(int typeCode, const QString& serialNum) {
  return FormatWString("%02d", typeCode) + serialNum;
}

void CDevice::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    // The lock covers the fields only and is released before the channels are written. The loading
    // branch reads the fields in exactly this order, so a field added here must be added there at
    // the same place, and doing so changes the file format.
    std::unique_lock lock(m_mutex);
    ar << m_areaId << m_deviceId << m_serialNum << m_settings.name << m_typeCode << m_settings.sampleInterval
       << m_settings.communicateMode << m_settings.serialPort << m_settings.serialBaud << m_settings.netAddress
       << m_settings.netPort << m_settings.unifySave << m_settings.saveInterval;
    lock.unlock();
    ar.WriteCount(static_cast<uint32_t>(m_channels.size()));
    for (const auto& channel : m_channels) ar.WriteObject(channel.get());
    return;
  }

  RegisterModelClasses();
  // Read everything first: a damaged record leaves the device as it was.
  int32_t areaId, typeCode;
  QString deviceId, serialNum;
  DDeviceSettings settings;
  ar >> areaId >> deviceId >> serialNum >> settings.name >> typeCode >> settings.sampleInterval >>
      settings.communicateMode >> settings.serialPort >> settings.serialBaud >> settings.netAddress >>
      settings.netPort >> settings.unifySave >> settings.saveInterval;
  const uint32_t count = ar.ReadCount(2);
  // The channels belong to this local list until the whole record is read, so an exception from
  // any read frees those already loaded.
  std::vector<std::unique_ptr<CChannel>> channels;
  channels.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto channel = ar.ReadObjectAs<CChannel>();
    if (!channel) throw platform::ArchiveException(platform::ArchiveException::kBadFormat, "device: null channel");
    channels.push_back(std::move(channel));
  }

  {
    std::lock_guard lock(m_mutex);
    m_areaId = areaId;
    m_deviceId = deviceId;
    m_serialNum = serialNum;
    m_typeCode = typeCode;
    m_settings = settings;
  }
  // Loading links each channel to this device, which AddChannel does not do. It also appends
  // without AddChannel's check of the number, so repeated numbers in a file are kept and
  // FindChannel returns the last of them.
  for (auto& channel : channels) {
    channel->SetDevice(this);
    m_channels.push_back(std::move(channel));
  }
}

// On 1 the list owns the channel and will delete it; on 0 the caller still owns it.
int CDevice::AddChannel(CChannel* channel) {
  if (!channel) return 0;
  for (const auto& c : m_channels) {
    if (c.get() == channel || c->GetChannelNo() == channel->GetChannelNo()) return 0;
  }
  m_channels.emplace_back(channel);
  return 1;
}

// Erasing destroys the channel, so the caller's pointer is dangling afterwards. The argument is
// only compared by address; null or an unlisted channel changes nothing.
void CDevice::RemoveChannel(CChannel* channel) {
  const auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& c) { return c.get() == channel; });
  if (it != m_channels.end()) m_channels.erase(it);
}

void CDevice::DeleteAllChannels() { m_channels.clear(); }

void CDevice::GetSelectedChannels(std::vector<CChannel*>& channels) const {
  for (const auto& c : m_channels) {
    if (c->IsSelected()) channels.push_back(c.get());
  }
}

void CDevice::CollectLines(CurveLineMap& lines) const {
  for (const auto& c : m_channels) {
    std::set<CKelLine*> own;
    c->CollectLines(own);
    // emplace does not overwrite, so a line shared by two channels stays with the one earlier in
    // the list.
    for (CKelLine* line : own) lines.emplace(line, c.get());
  }
}

void CDevice::DrawChannels(const IDrawView* view, QPainter& painter) const {
  if (!view) return;
  const platform::Rect visible = view->ClientToDoc(view->GetClientRect());
  for (const auto& c : m_channels) {
    if (c->Intersects(visible)) c->Draw(painter);
  }
}

void CDevice::SetDragOrigin(int x, int y) {
  for (const auto& c : m_channels) {
    if (!c->IsSelected()) continue;
    const platform::Rect r = c->GetRect();
    // The offset remembers where the tile was grabbed: a left edge at 120 with x = 150 gives -30,
    // and DragSelectedTo with x = 200 then puts the edge at 170. It must therefore be set before
    // the first drag step.
    c->SetDragOffset(platform::Point{r.left - x, r.top - y});
  }
}

void CDevice::DragSelectedTo(IDrawView* view, int x, int y) {
  // The selection is collected before the first move, so a change to it during the moves does not
  // alter which channels are moved.
  std::vector<CChannel*> selected;
  GetSelectedChannels(selected);
  for (CChannel* c : selected) {
    const platform::Rect r = c->GetRect();
    const platform::Point offset = c->GetDragOffset();
    const int left = x + offset.x;
    const int top = y + offset.y;
    c->MoveTo(platform::Rect(left, top, left + (r.right - r.left), top + (r.bottom - r.top)), view);
  }
}

CChannel* CDevice::FindChannel(int channelNo) const {
  for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
    if ((*it)->GetChannelNo() == channelNo) return it->get();
  }
  return nullptr;
}

CChannel* CDevice::FindChannelByName(const QString& name) const {
  for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
    if ((*it)->GetName() == name) return it->get();
  }
  return nullptr;
}

void CDevice::GetChannels(std::vector<CChannel*>& channels) const {
  for (const auto& c : m_channels) channels.push_back(c.get());
}

void CDevice::CopyChannelsTo(std::list<CChannel*>& channels) const {
  for (const auto& c : m_channels) channels.push_back(c.get());
}

void CDevice::CopySettings(const CDevice& other) {
  if (&other == this) return;
  // The copy is taken under the other device's lock and stored under this one's. The two mutexes
  // are never held together, so two devices copying from each other cannot deadlock.
  const DDeviceSettings settings = other.GetSettings();
  SetSettings(settings);
}

// The result is copied while the lock is held, so no writer can change a text halfway through the
// copy.
#define ORV_GUARDED_GET(type, name, expr) \
  type CDevice::name() const {            \
    std::lock_guard lock(m_mutex);        \
    return expr;                          \
  }
// Each setter is atomic by itself only. A caller that edits a copy from GetSettings and passes it
// to SetSettings overwrites any setting changed in between.
#define ORV_GUARDED_SET(name, type, field) \
  void CDevice::name(type value) {         \
    std::lock_guard lock(m_mutex);         \
    field = value;                         \
  }

ORV_GUARDED_GET(int, GetAreaId, m_areaId)
ORV_GUARDED_SET(SetAreaId, int, m_areaId)
ORV_GUARDED_GET(QString, GetDeviceId, m_deviceId)
ORV_GUARDED_GET(QString, GetSerialNum, m_serialNum)
ORV_GUARDED_GET(int, GetTypeCode, m_typeCode)
ORV_GUARDED_GET(DDeviceSettings, GetSettings, m_settings)
ORV_GUARDED_SET(SetSettings, const DDeviceSettings&, m_settings)
ORV_GUARDED_GET(QString, GetName, m_settings.name)
ORV_GUARDED_SET(SetName, const QString&, m_settings.name)
ORV_GUARDED_GET(int, GetSampleInterval, m_settings.sampleInterval)
ORV_GUARDED_SET(SetSampleInterval, int, m_settings.sampleInterval)
ORV_GUARDED_GET(int, GetCommunicateMode, m_settings.communicateMode)
ORV_GUARDED_SET(SetCommunicateMode, int, m_settings.communicateMode)
ORV_GUARDED_GET(int, GetSerialPort, m_settings.serialPort)
ORV_GUARDED_SET(SetSerialPort, int, m_settings.serialPort)
ORV_GUARDED_GET(int, GetSerialBaud, m_settings.serialBaud)
ORV_GUARDED_SET(SetSerialBaud, int, m_settings.serialBaud)
ORV_GUARDED_GET(QString, GetNetAddress, m_settings.netAddress)
ORV_GUARDED_SET(SetNetAddress, const QString&, m_settings.netAddress)
ORV_GUARDED_GET(int, GetNetPort, m_settings.netPort)
ORV_GUARDED_SET(SetNetPort, int, m_settings.netPort)
ORV_GUARDED_GET(int, GetUnifySave, m_settings.unifySave)
ORV_GUARDED_SET(SetUnifySave, int, m_settings.unifySave)
ORV_GUARDED_GET(int, GetSaveInterval, m_settings.saveInterval)
ORV_GUARDED_SET(SetSaveInterval, int, m_settings.saveInterval)
