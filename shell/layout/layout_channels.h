#pragma once
// What a layout page does with the channels of its devices: hit tests, selection, the curve lines
// for the live-curve pane and drawing. Devices in list order, channels in list order; the later
// channel lies on top.

#include "core/model/device_list.h"
#include "platform/rect.h"
#include "shell/layout/layout_hooks.h"

#include <vector>

class QPainter;

// The top-most channel containing the point (devices and channels from the last to the first).
CChannel* HitTestChannel(const CDeviceList& devices, platform::Point point);
int GetSelectedChannelCount(const CDeviceList& devices);
void GetSelectedChannels(const CDeviceList& devices, std::vector<CChannel*>& channels);
void GetSelectedChannels(const CDevice& device, std::vector<CChannel*>& channels);
// Select(0) on every selected channel; Select(1) on every channel not yet selected.
void DeselectAllChannels(CDeviceList& devices);
void SelectAllChannels(CDeviceList& devices);
// Select(1) on every channel whose rectangle intersects `rect` (selected ones again too).
void SelectChannelsInRect(CDeviceList& devices, const platform::Rect& rect);
// Every curve line of the device's channels, each with its channel; a line already in the map
// keeps its entry.
void CollectLines(const CDevice& device, CurveLineMap& lines);
// Draws the device's channels that intersect `visible` (logical units), first to last.
void DrawChannels(const CDevice& device, QPainter& painter, const platform::Rect& visible);
