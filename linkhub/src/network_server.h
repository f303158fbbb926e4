#pragma once
// CNetworkServer: a communication server on one TCP connection (IPv4) to a host and port, with a
// receive thread that collects what arrives. A lost connection is not restored by itself;
// Reconnect restores it when a listener is added again.

#include "linkhub/src/comm_server.h"
#include "platform/net/tcp_socket.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CNetworkServer : public CCommServer {
 public:
  // A connection that is not made within this time has failed.
  static constexpr int kConnectTimeoutMs = 2000;

  // The registry key of a listener: "<host>,<port>", the host text as the listener gives it.
  static std::string KeyOf(CListener* listener);

  CNetworkServer();
  ~CNetworkServer() override;

  // Whether the connection was lost: the peer closed it, or it failed and the receive thread ended.
  bool IsConnectionLost() const;
  // Connects anew to the same host and port after a lost connection; false (reported) on failure.
  bool Reconnect();

 protected:
  bool OpenServer(CListener* listener) override;
  void SendTo(CListener* listener) override;
  void TakeData(std::vector<unsigned char>& data) override;
  void SetNotifyThread(platform::SerialMessageTarget* thread, unsigned message) override;
  bool IsSameSettings(CListener* listener) override;

 private:
  // Opens a socket and connects it (reported on failure).
  bool Connect(const std::string& host, unsigned short port);
  bool StartReceiver();
  void StopReceiver();
  void ReceiveThreadProc();

  std::thread receiveThread_;
  std::atomic<bool> receiveStop_{false};
  std::atomic<bool> receiveEnded_{false};
  std::string host_;
  unsigned short port_ = 0;
  platform::TcpSocket socket_;
  mutable std::mutex sendLock_;  // SendTo against Reconnect
  std::atomic<platform::SerialMessageTarget*> notifyThread_{nullptr};
  std::atomic<unsigned> notifyMessage_{0};
  std::vector<unsigned char> receiveBuffer_;
  std::mutex receiveLock_;
};
