#pragma once
// The client server as the program runs it: started at start-up on the profile's port, joined to
// the acquisition, the device tree, the layout pages, the channel dialogs and the rights dialog,
// and stopped first at exit. Interface thread only.

#include "shell/layout/layout_hooks.h"

#include <QString>

class CChannel;
class CTcpServer;

namespace clientservice {

inline constexpr const char* kPortSection = "Settings";
inline constexpr const char* kPortKey = "ClientServerPort";

// Installs the server where the program tells client programs of changes and starts it on profile
// [Settings] "ClientServerPort" (default 9027; 0 takes a free port). A failed start is shown and the
// program goes on without client service.
void Start();
// Removes the server from everything that tells it and destroys it.
void Stop();
// The running server; null before Start and after Stop.
CTcpServer* Server();

// The layout pages' hook (a page that closes is told to the clients).
ILayoutClientServer* LayoutHook();
// Record 52 of a channel whose settings changed.
void NotifyChannelChanged(const QString& areaName, const QString& channelName, CChannel& channel);

}  // namespace clientservice
