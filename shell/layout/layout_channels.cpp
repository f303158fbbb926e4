/*
 * Walks the channels of a page's devices to answer hit tests, change the selection, gather curve
 * lines and draw. The functions fill local vectors of pointers and work through them, so nothing
 * is kept between calls. Within a device, hit testing goes backwards while drawing goes forwards,
 * so of two overlapping channels the one drawn last is the first to be hit.
 */
#include "shell/layout/layout_channels.h"

#include <set>

CChannel* HitTestChannel(const CDeviceList& list, platform::Point point) {
  std::vector<CDevice*> devices;
  list.GetDevices(devices);
  for (auto d = devices.rbegin(); d != devices.rend(); ++d) {
    std::vector<CChannel*> channels;
    (*d)->GetChannels(channels);
    for (auto c = channels.rbegin(); c != channels.rend(); ++c) {
      if ((*c)->HitTest(point)) return *c;
    }
  }
  return nullptr;
}

int GetSelectedChannelCount(const CDeviceList& list) {
  std::vector<CChannel*> channels;
  GetSelectedChannels(list, channels);
  return static_cast<int>(channels.size());
}

// Appends to `selected` without clearing it, which lets the list overload gather device after
// device into one vector; a caller that reuses a vector must empty it first.
void GetSelectedChannels(const CDevice& device, std::vector<CChannel*>& selected) {
  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->IsSelected()) selected.push_back(channel);
  }
}

void GetSelectedChannels(const CDeviceList& list, std::vector<CChannel*>& selected) {
  std::vector<CDevice*> devices;
  list.GetDevices(devices);
  for (CDevice* device : devices) GetSelectedChannels(*device, selected);
}

void DeselectAllChannels(CDeviceList& list) {
  std::vector<CChannel*> channels;
  list.GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->IsSelected()) channel->Select(0);
  }
}

void SelectAllChannels(CDeviceList& list) {
  std::vector<CChannel*> channels;
  list.GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (!channel->IsSelected()) channel->Select(1);
  }
}

void SelectChannelsInRect(CDeviceList& list, const platform::Rect& rect) {
  std::vector<CChannel*> channels;
  list.GetAllChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->Intersects(rect)) channel->Select(1);
  }
}

void CollectLines(const CDevice& device, CurveLineMap& lines) {
  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  for (CChannel* channel : channels) {
    // A fresh set per channel keeps one channel's lines apart from the next one's. If channels A
    // and B share a line and A comes first, A's emplace wins and B's changes nothing.
    std::set<CKelLine*> own;
    channel->CollectLines(own);
    for (CKelLine* line : own) lines.emplace(line, channel);
  }
}

void DrawChannels(const CDevice& device, QPainter& painter, const platform::Rect& visible) {
  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  for (CChannel* channel : channels) {
    if (channel->Intersects(visible)) channel->Draw(painter);
  }
}
