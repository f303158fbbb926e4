#pragma once
// ServerRegistry: the library's servers, one per serial port (by port number) and one per TCP
// endpoint (by "<host>,<port>"), shared by all listeners with the same key. A server lives while it
// has a listener. Behind the four exported functions.

#include "linkhub/include/linkhub.h"
#include "linkhub/src/network_server.h"
#include "linkhub/src/serial_server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace linkhub {

class ServerRegistry {
 public:
  ServerRegistry() = default;
  ~ServerRegistry();
  ServerRegistry(const ServerRegistry&) = delete;
  ServerRegistry& operator=(const ServerRegistry&) = delete;

  int AddListener(CListener* listener);
  void RemoveListener(CListener* listener);
  void RemoveAll();
  // Servers, not listeners.
  int GetServerCount() const;

 private:
  // Removes the listener from `server`; true when the server has no listener left.
  static bool Detach(CCommServer& server, CListener* listener);

  mutable std::recursive_mutex mutex_;
  std::map<unsigned short, std::unique_ptr<CSerialServer>> serial_;
  std::map<std::string, std::unique_ptr<CNetworkServer>> network_;
};

}  // namespace linkhub
