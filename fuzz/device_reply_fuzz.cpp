// Feeds arbitrary bytes to the reply and frame parsers of every device model and of the QX530_G
// relay server, as the port or the connection would hand them over. The input is:
//   byte 0  which parser (its remainder by 10, in the order of kParsers below)
//   byte 1  the polled address, bytes 2 and 3 the first channel and the channel count of a poll
//   then pieces, each a length byte and that many bytes (the last one may be cut), one read each.
// Every input must be taken or refused, never crash or read out of bounds; the parsers' latest
// values are read back after the reads, and every posted reading is taken from the pool.

#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "acquisition/drivers/drive_serial_pst_qx2450w.h"
#include "acquisition/drivers/drive_serial_pst_qx520th.h"
#include "acquisition/drivers/drive_serial_pst_qx530th.h"
#include "acquisition/drivers/drive_serial_req_qx2450.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"
#include "acquisition/drivers/drive_serial_req_qx530_th.h"
#include "acquisition/drivers/messagge_manager.h"
#include "core/korb/singleton.h"
#include "platform/messages.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Takes every reading posted to it from the pool, as a layout view does.
class Taker : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != platform::MessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::MessageEvent*>(e);
    DReadingMessage record;
    if (m->message() == platform::WM_READING_ARRIVED) {
      korb::singleton<CMessaggeManager>::Instance()->Take(static_cast<int>(m->wParam()), record);
    }
    return true;
  }
};

struct Input {
  DPollRequest request;
  std::vector<std::vector<uint8_t>> reads;
};

Input Split(const uint8_t* data, size_t size) {
  Input in;
  in.request.address = data[1];
  in.request.firstChannel = data[2];
  in.request.count = data[3];
  in.request.deviceId = QString::number(data[1]);
  size_t at = 4;
  while (at < size) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    in.reads.emplace_back(data + at, data + at + take);
    at += take;
  }
  return in;
}

// The polled device; pushing transports also listen to devices of the tests' frames (a polling
// transport refuses a second device on one address with a message box).
template <class Transport>
void Register(Transport& transport, const DPollRequest& request, QObject* window, bool polled) {
  static const char* const kIds[] = {"5", "7", "01", "1234", "G1", "G2"};
  QStringList ids{request.deviceId};
  if (!polled) {
    for (const char* id : kIds) ids << QString::fromLatin1(id);
  }
  for (const QString& id : ids) {
    DDeviceInfo info;
    info.areaName = QStringLiteral("A");
    info.deviceId = id;
    info.window = window;
    info.lowestChannel = 1;
    info.highestChannel = 128;
    transport.AddDevice(info);
  }
}

template <class Transport>
void ReadBack(Transport& transport, const DPollRequest& request) {
  DValuePair value;
  for (int16_t channel = 0; channel <= 33; ++channel) transport.GetValue(request.deviceId, channel, value);
}

// A polling transport: each read is parsed against the poll.
template <class Transport>
void Poll(const Input& in, QObject* window) {
  Transport transport;
  Register(transport, in.request, window, true);
  for (const auto& read : in.reads) transport.Parse(read.data(), read.size(), &in.request);
  ReadBack(transport, in.request);
}

// A pushing transport: reads arrive unasked.
template <class Transport>
void Push(const Input& in, QObject* window) {
  Transport transport;
  Register(transport, in.request, window, false);
  for (const auto& read : in.reads) transport.Parse(read.data(), read.size(), nullptr);
  ReadBack(transport, in.request);
}

void NetworkQX310(const Input& in, QObject* window) {
  CDriveNetworkReqQX310 transport;
  Register(transport, in.request, window, true);
  for (const auto& read : in.reads) transport.ParseResponse(read.data(), read.size(), in.request);
  ReadBack(transport, in.request);
}

using Parser = void (*)(const Input&, QObject*);
const Parser kParsers[] = {
    Poll<CDriveSerialReqQX310>,     Poll<CDriveSerialReqQX530_TH>,     Poll<CDriveSerialReqQX530_TH_N>,
    Poll<CDriveSerialReqQX2450>,    Push<CDriveSerialPstQX2450W>,      Push<CDriveSerialPstQX520TH>,
    Push<CDriveSerialPstQX530THC>,  Push<CDriveSerialPstQX530TH>,      NetworkQX310,
    Push<CDriveNetworkPstQX530_G>,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Never destroyed: among the exit handlers its clean-up would run after Qt's own globals are
  // gone (a crash at exit once painting has filled Qt's caches).
  static auto* app = new QCoreApplication(*argc, *argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static Taker* window = new Taker;
  const Input in = Split(data, size);
  kParsers[data[0] % (sizeof kParsers / sizeof kParsers[0])](in, window);
  QCoreApplication::sendPostedEvents();
  return 0;
}
