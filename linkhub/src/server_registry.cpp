/*
 * Finds or creates the server for a listener's port or endpoint and passes additions and removals
 * on to it. One mutex is held through each call, including opening a transport or waiting for a
 * worker, so calls run one after another. Erasing a map entry destroys the server, which ends its
 * threads and closes its transport.
 */
#include "linkhub/src/server_registry.h"

namespace linkhub {

ServerRegistry::~ServerRegistry() { RemoveAll(); }

int ServerRegistry::AddListener(CListener* listener) {
  if (listener == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (listener->IsSerialPort()) {
    const unsigned short port = CSerialServer::PortOf(listener);
    const auto found = serial_.find(port);
    if (found != serial_.end()) return found->second->AddListener(listener);
    auto server = std::make_unique<CSerialServer>();
    // A server enters the map only after taking its first listener; one that fails is destroyed on
    // return, so no server without listeners stays behind.
    if (!server->AddListener(listener)) return 0;
    serial_.emplace(port, std::move(server));
    return 1;
  }
  const std::string key = CNetworkServer::KeyOf(listener);
  const auto found = network_.find(key);
  if (found != network_.end()) {
    CNetworkServer& server = *found->second;
    // The server does not restore a lost connection; a listener added again does.
    if (!server.HasListener(listener) && server.IsConnectionLost() && !server.Reconnect()) return 0;
    return server.AddListener(listener);
  }
  auto server = std::make_unique<CNetworkServer>();
  if (!server->AddListener(listener)) return 0;
  network_.emplace(key, std::move(server));
  return 1;
}

bool ServerRegistry::Detach(CCommServer& server, CListener* listener) {
  if (!server.HasListener(listener)) return false;
  // For the last listener the worker is ended first, so no OnReceive is running once the listener
  // is removed.
  if (server.GetListenerCount() == 1) server.StopWorker();
  server.RemoveListener(listener);
  return server.GetListenerCount() == 0;
}

void ServerRegistry::RemoveListener(CListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (listener->IsSerialPort()) {
    // The key is computed from the listener's present settings, so they must be the same as when
    // it was added, or its server is not found.
    const auto found = serial_.find(CSerialServer::PortOf(listener));
    if (found != serial_.end() && Detach(*found->second, listener)) serial_.erase(found);
    return;
  }
  const auto found = network_.find(CNetworkServer::KeyOf(listener));
  if (found != network_.end() && Detach(*found->second, listener)) network_.erase(found);
}

void ServerRegistry::RemoveAll() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  serial_.clear();
  network_.clear();
}

int ServerRegistry::GetServerCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(serial_.size() + network_.size());
}

}  // namespace linkhub
