#pragma once
// CSerialServer: a communication server on one COM port (8 data bits, no parity, one stop bit, the
// first listener's baud rate).

#include "linkhub/src/comm_server.h"
#include "platform/serial/serial_wnd.h"

class CSerialServer : public CCommServer {
 public:
  // The port number of a listener: the low byte of its GetComPort.
  static unsigned short PortOf(CListener* listener);

  CSerialServer();
  ~CSerialServer() override;

 protected:
  bool OpenServer(CListener* listener) override;
  void SendTo(CListener* listener) override;
  void TakeData(std::vector<unsigned char>& data) override;
  void SetNotifyThread(platform::SerialMessageTarget* thread, unsigned message) override;
  bool IsSameSettings(CListener* listener) override;

 private:
  CSerialWnd port_;
};
