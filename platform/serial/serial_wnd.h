#pragma once
// CSerialWnd: a CSerialEx that reports the port's events by a callback, by a message to a window
// and by a message to a thread (any of them, each enabled on its own). Messages carry the event in
// the low 16 bits of wParam and the line errors in the high 16 bits. Windows and threads are
// SerialMessageTarget objects of the caller (serial_message.h); once a setter has returned, the
// previous target gets nothing more.

#include "platform/serial/serial_ex.h"
#include "platform/serial/serial_message.h"

#include <cstdint>
#include <mutex>

class CSerialWnd : public CSerialEx {
 public:
  using Callback = void (*)(unsigned short port, unsigned long event, unsigned long error, void* user);

  // GetPort while closed.
  static constexpr unsigned short kNoPort = 0xFFFF;

  CSerialWnd();
  // Stops the listener without limit (a callback must return), then closes the port.
  ~CSerialWnd() override;

  using CSerialEx::Open;
  // Opens the port, sets the queue sizes (0: the default) and starts the listener; the line is set
  // up afterwards with Setup. 0 success, 5 in use, 2 or 6 invalid port, 1247 already open.
  long Open(int port, unsigned long inQueue, unsigned long outQueue);
  // Opens the port, sets up the line and starts the listener; any failure closes the port again.
  long Open(int port, unsigned long baud, int dataBits, int parity, int stopBits);

  // The open port's number, kNoPort while closed.
  unsigned short GetPort() const;

  void SetCallback(Callback callback, void* user, bool enable);
  void SetWndMessage(platform::SerialMessageTarget* window, unsigned message, std::intptr_t lParam, bool enable);
  void SetThreadMessage(platform::SerialMessageTarget* thread, unsigned message, std::intptr_t lParam, bool enable);

 protected:
  void OnEvent(unsigned long event, unsigned long error) override;

 private:
  struct Channel {
    platform::SerialMessageTarget* target = nullptr;
    unsigned message = 0;
    std::intptr_t lParam = 0;
    bool enabled = false;
  };

  std::recursive_mutex notifyMutex_;  // held while reporting, so a setter waits for a report in progress
  Callback callback_ = nullptr;
  void* callbackUser_ = nullptr;
  bool callbackEnabled_ = false;
  Channel window_;
  Channel thread_;
};
