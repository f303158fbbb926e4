/*
 * Opens a port with its listener running and passes its events on to a callback, a window target
 * and a thread target. Both Open overloads configure the port first and start the listener last,
 * closing the port if a later step fails. OnEvent runs on the listener thread and shares
 * notifyMutex_ with the setters, so another thread cannot change a channel halfway through a
 * report.
 */
#include "platform/serial/serial_wnd.h"

#include "platform/serial/serial_errors.h"

namespace se = platform::serial_error;

CSerialWnd::CSerialWnd() = default;

CSerialWnd::~CSerialWnd() {
  // OnEvent uses this class's members, so the listener must end before they are destroyed; the
  // base destructor would stop it too late.
  StopListener(kInfinite);
  CSerialEx::Close();
}

long CSerialWnd::Open(int port, unsigned long inQueue, unsigned long outQueue) {
  long rc = CSerial::Open(port, true);
  if (rc != se::kSuccess) return rc;
  if (inQueue != 0 || outQueue != 0) {
    // A single zero takes the default: (0, 4096) asks for 20480 and 4096.
    rc = SetupComm(inQueue != 0 ? inQueue : kDefaultQueueSize, outQueue != 0 ? outQueue : kDefaultQueueSize);
  }
  if (rc == se::kSuccess) rc = StartListener();
  if (rc != se::kSuccess) {
    Close();
    // Close records results of its own, so the failure is stored again.
    return SetError(rc);
  }
  return SetError(se::kSuccess);
}

long CSerialWnd::Open(int port, unsigned long baud, int dataBits, int parity, int stopBits) {
  long rc = CSerial::Open(port, true);
  if (rc != se::kSuccess) return rc;
  rc = Setup(baud, dataBits, parity, stopBits);
  if (rc == se::kSuccess) rc = StartListener();
  if (rc != se::kSuccess) {
    Close();
    return SetError(rc);
  }
  return SetError(se::kSuccess);
}

unsigned short CSerialWnd::GetPort() const {
  const int port = PortNumber();
  return IsOpen() && port > 0 ? static_cast<unsigned short>(port) : kNoPort;
}

void CSerialWnd::SetCallback(Callback callback, void* user, bool enable) {
  std::lock_guard<std::recursive_mutex> lock(notifyMutex_);
  callback_ = callback;
  callbackUser_ = user;
  callbackEnabled_ = enable;
}

void CSerialWnd::SetWndMessage(platform::SerialMessageTarget* window, unsigned message, std::intptr_t lParam,
                               bool enable) {
  std::lock_guard<std::recursive_mutex> lock(notifyMutex_);
  window_ = Channel{window, message, lParam, enable};
}

void CSerialWnd::SetThreadMessage(platform::SerialMessageTarget* thread, unsigned message, std::intptr_t lParam,
                                  bool enable) {
  std::lock_guard<std::recursive_mutex> lock(notifyMutex_);
  thread_ = Channel{thread, message, lParam, enable};
}

void CSerialWnd::OnEvent(unsigned long event, unsigned long error) {
  std::lock_guard<std::recursive_mutex> lock(notifyMutex_);
  // The mutex is recursive, so the callback may call the setters itself.
  if (callbackEnabled_ && callback_ != nullptr) callback_(GetPort(), event, error, callbackUser_);
  // Event 0x81 with error 0x08 gives 0x00080081.
  const std::uintptr_t wParam = (event & 0xFFFFu) | ((error & 0xFFFFu) << 16);
  if (window_.enabled && window_.target != nullptr) {
    window_.target->PostSerialMessage({window_.message, wParam, window_.lParam});
  }
  if (thread_.enabled && thread_.target != nullptr) {
    thread_.target->PostSerialMessage({thread_.message, wParam, thread_.lParam});
  }
}
