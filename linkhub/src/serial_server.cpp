#include "linkhub/src/serial_server.h"

#include "linkhub/src/user_message.h"
#include "platform/serial/serial_errors.h"

#include <string>

namespace se = platform::serial_error;

namespace {

// Received bytes are reported once the line has been quiet this long (the least the port allows),
// so that a reply of fixed length is handed on as soon as it is complete.
constexpr unsigned kBurstSilenceMs = 1;
// A request that cannot be written within this time plus twice its transmission time is given up,
// so that a line that takes nothing cannot hold the worker.
constexpr unsigned long kWriteSlackMs = 2000;

unsigned long WriteTimeout(std::size_t bytes, unsigned long baud) {
  const unsigned long long bitsMs = baud > 0 ? (bytes * 10ULL * 1000ULL) / baud : 0;
  return kWriteSlackMs + static_cast<unsigned long>(2 * bitsMs);
}

}  // namespace

unsigned short CSerialServer::PortOf(CListener* listener) {
  return static_cast<unsigned short>(listener->GetComPort() & 0xFF);
}

CSerialServer::CSerialServer() { port_.SetBurstSilence(kBurstSilenceMs); }

CSerialServer::~CSerialServer() {
  StopWorker();
  if (port_.IsListening() && port_.IsOpen()) port_.Close();
}

bool CSerialServer::OpenServer(CListener* listener) {
  if (port_.IsOpen()) return false;
  const int port = PortOf(listener);
  const long rc = port_.Open(port, listener->GetBaudRate(), 8, CSerial::kParityNone, CSerial::kStopOne);
  switch (rc) {
    case se::kSuccess:
      port_.SetMask(CSerial::kEventRecv);
      return true;
    case se::kFileNotFound:
    case se::kInvalidHandle:
      linkhub::ShowMessage("打开串口: " + std::to_string(port) + " 失败,串口无效!");
      return false;
    case se::kAccessDenied:
      linkhub::ShowMessage("打开串口: " + std::to_string(port) + " 失败,串口被占用!");
      return false;
    default:
      linkhub::ShowMessage("打开串口失败,未知错误！");
      return false;
  }
}

void CSerialServer::SendTo(CListener* listener) {
  port_.Purge();
  const unsigned short length = listener->GetRequestLength();
  const unsigned char* data = listener->GetRequestData();
  if (length == 0 || data == nullptr) return;
  const long baud = port_.GetBaudrate();
  port_.Write(data, length, nullptr, WriteTimeout(length, baud > 0 ? static_cast<unsigned long>(baud) : 0));
}

void CSerialServer::TakeData(std::vector<unsigned char>& data) {
  unsigned long waiting = 0;
  if (port_.GetInputCount(&waiting) != se::kSuccess || waiting == 0) return;
  std::vector<unsigned char> buffer(waiting);
  unsigned long read = 0;
  if (port_.Read(buffer.data(), buffer.size(), &read, CSerial::kInfinite) != se::kSuccess) return;
  data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
}

void CSerialServer::SetNotifyThread(platform::SerialMessageTarget* thread, unsigned message) {
  port_.SetThreadMessage(thread, message, 0, true);
  unsigned long waiting = 0;
  if (thread != nullptr && port_.GetInputCount(&waiting) == se::kSuccess && waiting > 0) {
    thread->PostSerialMessage({message, CSerial::kEventRecv, 0});  // bytes that came before
  }
}

bool CSerialServer::IsSameSettings(CListener* listener) {
  if (port_.GetPort() != PortOf(listener)) {
    linkhub::ShowMessage("监听失败,端口不匹配!");
    return false;
  }
  if (port_.GetBaudrate() != static_cast<long>(listener->GetBaudRate())) {
    linkhub::ShowMessage("监听失败,波特率不匹配!");
    return false;
  }
  return true;
}
