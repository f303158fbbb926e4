// The push and relay parsers and the QX310 over TCP.
//
// Frames parsed and dispatched per second for each push parser and the relay parser when 64 frames
// come in one read ("Batch64"), against the same 64 frames one per read ("OneByOne") in the same
// run: parsed text is never scanned again, so the two stay within 2x of each other. Dispatch is
// counted by an overridden PostData (the reading pool and the event queue have benchmarks of
// their own).
//
// A QX310 poll cycle of 128 channels over loopback (the transport's own round trip, PollRequest:
// its request, its reply taken as soon as it is complete under the model's 4000 ms reply wait,
// its parse) against a bare round trip of the same bytes to the same simulator in the same run;
// the goal is a ratio of at least 0.8.

#include "acquisition/drivers/drive_network_qx310.h"
#include "acquisition/drivers/drive_network_qx530_g.h"
#include "acquisition/drivers/drive_serial_pst_qx2450w.h"
#include "acquisition/drivers/drive_serial_pst_qx520th.h"
#include "acquisition/drivers/drive_serial_pst_qx530th.h"
#include "platform/net/tcp_socket.h"
#include "tests/sim/net_devices.h"
#include "tests/sim/push_devices.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <string>
#include <vector>

namespace {

constexpr int kFrames = 64;

template <class Base>
class Counting : public Base {
 public:
  void PostData(const QString&, const DReading& reading, int) override {
    posted += reading.channelNo == 1 ? 1 : 0;
  }
  long long posted = 0;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// 64 frames of distinct devices.
template <class Base>
std::vector<std::vector<uint8_t>> Frames();

template <>
std::vector<std::vector<uint8_t>> Frames<CDriveSerialPstQX2450W>() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kFrames; ++i) out.push_back(sim::QX2450WDevice::Frame(i, {1.25, -2, 3, 4, 5, 6, 7, 8}));
  return out;
}
template <>
std::vector<std::vector<uint8_t>> Frames<CDriveSerialPstQX520TH>() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kFrames; ++i) out.push_back(sim::QX520THDevice::Line(std::to_string(100 + i), 21.5, 40));
  return out;
}
template <>
std::vector<std::vector<uint8_t>> Frames<CDriveSerialPstQX530TH>() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kFrames; ++i) out.push_back(sim::QX530THPushDevice::Frame(i + 1, {{21.5, 40}, {22, 41}, {23, 42}}));
  return out;
}
template <>
std::vector<std::vector<uint8_t>> Frames<CDriveSerialPstQX530THC>() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kFrames; ++i) {
    char id[3];
    std::snprintf(id, sizeof id, "%02d", 10 + i);
    out.push_back(sim::QX530THCDevice::Line(id, 21.5, 40));
  }
  return out;
}
template <>
std::vector<std::vector<uint8_t>> Frames<CDriveNetworkPstQX530_G>() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kFrames; ++i) out.push_back(Bytes(sim::RelayServer::Record("G" + std::to_string(i), 3, {1, 2, 3, 4, 5, 6})));
  return out;
}

template <class Base>
void Batch64(benchmark::State& state) {
  Counting<Base> parser;
  std::vector<uint8_t> all;
  for (const auto& f : Frames<Base>()) all.insert(all.end(), f.begin(), f.end());
  for (auto _ : state) parser.Parse(all.data(), all.size(), nullptr);
  if (parser.posted != static_cast<long long>(state.iterations()) * kFrames) state.SkipWithError("frames lost");
  state.SetItemsProcessed(state.iterations() * kFrames);
}

template <class Base>
void OneByOne(benchmark::State& state) {
  Counting<Base> parser;
  const auto frames = Frames<Base>();
  for (auto _ : state) {
    for (const auto& f : frames) parser.Parse(f.data(), f.size(), nullptr);
  }
  if (parser.posted != static_cast<long long>(state.iterations()) * kFrames) state.SkipWithError("frames lost");
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Both in turn on the same parser: the 64 frames in one read, then one frame a read. `ratio` is the
// batch's time over the single frames' time (goal: within 2x).
template <class Base>
void BatchVersusOneByOne(benchmark::State& state) {
  Counting<Base> parser;
  const auto frames = Frames<Base>();
  std::vector<uint8_t> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  double batch = 0, single = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    parser.Parse(all.data(), all.size(), nullptr);
    const double b = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (const auto& f : frames) parser.Parse(f.data(), f.size(), nullptr);
    single += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    batch += b;
    state.SetIterationTime(b);
  }
  if (parser.posted != static_cast<long long>(state.iterations()) * kFrames * 2) state.SkipWithError("frames lost");
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["ratio"] = batch / single;
}

#define PUSH_PARSER(T)                  \
  BENCHMARK(Batch64<T>)->Name(#T "/Batch64"); \
  BENCHMARK(OneByOne<T>)->Name(#T "/OneByOne"); \
  BENCHMARK(BatchVersusOneByOne<T>)->Name(#T "/BatchVersusOneByOne")->UseManualTime();
PUSH_PARSER(CDriveSerialPstQX2450W)
PUSH_PARSER(CDriveSerialPstQX520TH)
PUSH_PARSER(CDriveSerialPstQX530TH)
PUSH_PARSER(CDriveSerialPstQX530THC)
PUSH_PARSER(CDriveNetworkPstQX530_G)

// ---------------------------------------------------------------------------------------------
// QX310 over loopback

sim::QX310TcpDevice& Recorder() {
  static sim::QX310TcpDevice* device = [] {
    auto* d = new sim::QX310TcpDevice;
    d->AddDevice(5);
    for (int c = 1; c <= 128; ++c) d->SetChannel(5, c, static_cast<float>(c), -static_cast<float>(c));
    return d;
  }();
  return *device;
}

std::vector<DPollRequest> CycleRequests() {
  std::vector<DPollRequest> out;
  for (int first = 0; first < 128; first += 31) {
    DPollRequest r;
    r.address = 5;
    r.firstChannel = static_cast<uint16_t>(first);
    r.count = static_cast<uint16_t>(std::min(31, 128 - first));
    r.deviceId = QStringLiteral("5");
    out.push_back(r);
  }
  return out;
}

// Receives until `length` bytes have come.
bool ReceiveAll(platform::TcpSocket& socket, uint8_t* buffer, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    std::size_t n = 0;
    if (socket.Receive(buffer + got, length - got, &n, 2000) != 0 || n == 0) return false;
    got += n;
  }
  return true;
}

class CountingQX310 : public CDriveNetworkReqQX310 {
 public:
  void PostData(const QString&, const DReading&, int) override { ++posted; }
  long long posted = 0;
};

void QX310PollCycle(benchmark::State& state) {
  platform::TcpSocket socket;
  if (socket.Connect("127.0.0.1", Recorder().Port(), 2000) != 0) state.SkipWithError("no simulator");
  CountingQX310 transport;
  const auto requests = CycleRequests();
  long long waited = 0;
  for (auto _ : state) {
    for (const DPollRequest& r : requests) {
      if (!transport.PollRequest(socket, r, waited)) {
        state.SkipWithError("bad reply");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(QX310PollCycle)->UseRealTime();

void QX310BareRoundTrip(benchmark::State& state) {
  platform::TcpSocket socket;
  if (socket.Connect("127.0.0.1", Recorder().Port(), 2000) != 0) state.SkipWithError("no simulator");
  std::vector<std::array<uint8_t, 12>> frames;
  for (const DPollRequest& r : CycleRequests()) frames.push_back(CDriveNetworkReqQX310::MakeRequest(r));
  uint8_t buffer[CDriveNetworkReq::kReceiveSize];
  for (auto _ : state) {
    for (const auto& f : frames) {
      socket.Send(f.data(), f.size(), nullptr, 2000);
      const std::size_t count = static_cast<std::size_t>(f[11]) / 4;
      if (!ReceiveAll(socket, buffer, 8 * count + 9)) {
        state.SkipWithError("no reply");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(QX310BareRoundTrip)->UseRealTime();

// The poll cycle and the bare round trips in turn, each on a connection of its own to the same
// simulator. `ratio` is the bare time over the cycle's (goal: at least 0.8).
void QX310PollCycleVersusBare(benchmark::State& state) {
  platform::TcpSocket socket, bareSocket;
  if (socket.Connect("127.0.0.1", Recorder().Port(), 2000) != 0 ||
      bareSocket.Connect("127.0.0.1", Recorder().Port(), 2000) != 0) {
    return state.SkipWithError("no simulator");
  }
  CountingQX310 transport;
  const auto requests = CycleRequests();
  std::vector<std::array<uint8_t, 12>> frames;
  for (const DPollRequest& r : requests) frames.push_back(CDriveNetworkReqQX310::MakeRequest(r));
  uint8_t buffer[CDriveNetworkReq::kReceiveSize];
  double cycle = 0, bare = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    long long waited = 0;
    for (const DPollRequest& r : requests) {
      if (!transport.PollRequest(socket, r, waited)) return state.SkipWithError("bad reply");
    }
    const double c = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (const auto& f : frames) {
      bareSocket.Send(f.data(), f.size(), nullptr, 2000);
      if (!ReceiveAll(bareSocket, buffer, 8 * (static_cast<std::size_t>(f[11]) / 4) + 9)) {
        return state.SkipWithError("no reply");
      }
    }
    bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cycle += c;
    state.SetIterationTime(c);
  }
  if (transport.posted != static_cast<long long>(state.iterations()) * 128) state.SkipWithError("readings lost");
  state.SetItemsProcessed(state.iterations() * 128);
  state.counters["ratio"] = bare / cycle;
}
BENCHMARK(QX310PollCycleVersusBare)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
