// The serial road's software cost. One poll round trip over a pseudo-terminal for a read of two
// holding registers, the simulator answering at once: the poll loop's request, reply wait and parse
// against libmodbus's modbus_read_registers on the same pseudo-terminal in the same run. A whole poll cycle
// of 32 QX530_TH devices on one pseudo-terminal against libmodbus reading the same registers of
// the same 32 addresses on a twin bus, interleaved, libmodbus both as it is and keeping the line's
// 3.5-character silence between a reply and the next request as the driver does. And how many replies per second each model's
// parser checks, decodes and stores (no listeners registered).

#include "acquisition/drivers/drive_serial_req_qx2450.h"
#include "acquisition/drivers/drive_serial_req_qx310.h"
#include "acquisition/drivers/drive_serial_req_qx530_th.h"
#include "acquisition/drivers/serial_frames.h"
#include "platform/serial/serial_errors.h"
#include "tests/sim/polled_devices.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 21;
constexpr int kAddress = 1;

// The simulator: a QX310 at address 1 answers any read of registers; channel 1 value 1 is the
// float of registers 0-1.
sim::QX310Device& Device() {
  static sim::QX310Device* device = [] {
    auto* d = new sim::QX310Device;
    d->AddDevice(kAddress);
    d->SetChannel(kAddress, 1, 21.5f, 60.0f);
    d->Resolve(kPort);
    return d;
  }();
  return *device;
}

// A polled model reading two registers, with the port opened for polling but no polling thread:
// each iteration is one round trip of the poll loop, the request, the reply wait (ended by the
// whole reply) and the parse.
class TwoRegisterReq : public CDriveSerialReq {
 public:
  ~TwoRegisterReq() override { StopWorker(); }
  bool Open() { return OpenForPolling(kPort, 9600); }
  int GetTypeCode() const override { return 0; }
  bool GetValue(const QString&, int16_t, DValuePair&) override { return false; }
  void ClearRecords() override {}
  int GetReplyWait() const override { return 200; }
  bool SendRequest(CSerialWnd& port, const DPollRequest& request) override {
    const auto frame = serial_frames::ReadRequest(static_cast<uint8_t>(request.address), 0, 2);
    return WriteRequest(port, frame.data(), frame.size());
  }
  bool IsCompleteReply(const uint8_t* bytes, std::size_t count, const DPollRequest& request) const override {
    return serial_frames::IsReadReply(bytes, count, 9, static_cast<uint8_t>(request.address));
  }
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override {
    if (!serial_frames::IsReadReply(bytes, count, 9, static_cast<uint8_t>(request->address))) return 0;
    std::lock_guard lock(m_recordLock);
    m_value = serial_frames::Float32(bytes + 3);
    ++m_parsed;
    return 1;
  }
  // One round trip; 1 when its reply was parsed.
  int RoundTrip(const DPollRequest& request) {
    const int64_t before = Parsed();
    return PollRequest(request) && Parsed() == before + 1 ? 1 : 0;
  }
  float Value() {
    std::lock_guard lock(m_recordLock);
    return m_value;
  }

 private:
  int64_t Parsed() {
    std::lock_guard lock(m_recordLock);
    return m_parsed;
  }

  float m_value = 0;
  int64_t m_parsed = 0;
};

void BM_PollRoundTrip_Drivers(benchmark::State& state) {
  Device();
  TwoRegisterReq driver;
  if (!driver.Open()) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  const DPollRequest request{kAddress, 0, 1, QStringLiteral("1")};
  int64_t failed = 0;
  for (auto _ : state) failed += driver.RoundTrip(request) == 1 ? 0 : 1;
  if (failed != 0 || driver.Value() != 21.5f) state.SkipWithError("replies were lost or wrong");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollRoundTrip_Drivers)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PollRoundTrip_Libmodbus(benchmark::State& state) {
  const std::string path = Device().Path();
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, kAddress) != 0 || modbus_connect(ctx) != 0) {
    if (ctx) modbus_free(ctx);
    state.SkipWithError("libmodbus cannot open the pseudo-terminal");
    return;
  }
  modbus_set_response_timeout(ctx, 1, 0);
  uint16_t registers[2] = {};
  int64_t failed = 0;
  for (auto _ : state) failed += modbus_read_registers(ctx, 0, 2, registers) == 2 ? 0 : 1;
  modbus_close(ctx);
  modbus_free(ctx);
  if (failed != 0 || modbus_get_float_abcd(registers) != 21.5f) state.SkipWithError("replies were lost or wrong");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollRoundTrip_Libmodbus)->UseRealTime()->Unit(benchmark::kMicrosecond);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both in turn on the same pseudo-terminal: a block of round trips of the drivers, then the same
// number through libmodbus, each side opening the port for its block (the opening is not timed)
// and its replies checked. `ratio` is libmodbus's time over the drivers' (1 when as fast).
void BM_PollRoundTripVersusLibmodbus(benchmark::State& state) {
  constexpr int kBlock = 20;
  const std::string path = Device().Path();
  const DPollRequest request{kAddress, 0, 1, QStringLiteral("1")};
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    bool failed = false;
    double o = 0;
    {
      TwoRegisterReq driver;
      if (!driver.Open()) return state.SkipWithError("cannot open the pseudo-terminal");
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBlock; ++i) failed |= driver.RoundTrip(request) != 1;
      o = Seconds(start);
      failed |= driver.Value() != 21.5f;
    }
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, kAddress) != 0 || modbus_connect(ctx) != 0) {
      if (ctx) modbus_free(ctx);
      return state.SkipWithError("libmodbus cannot open the pseudo-terminal");
    }
    modbus_set_response_timeout(ctx, 1, 0);
    uint16_t registers[2] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) failed |= modbus_read_registers(ctx, 0, 2, registers) != 2;
    theirs += Seconds(start);
    modbus_close(ctx);
    modbus_free(ctx);
    failed |= modbus_get_float_abcd(registers) != 21.5f;
    if (failed) return state.SkipWithError("replies were lost or wrong");
    ours += o;
    state.SetIterationTime(o / kBlock);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_PollRoundTripVersusLibmodbus)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// A poll cycle of 32 devices

constexpr int kCyclePort = 22;
constexpr int kCycleDevices = 32;

// 32 QX530_TH devices at addresses 1-32, answering at once.
std::unique_ptr<sim::QX530THDevice> MakeBus() {
  auto bus = std::make_unique<sim::QX530THDevice>();
  for (int a = 1; a <= kCycleDevices; ++a) {
    for (int c = 1; c <= 3; ++c) bus->SetChannel(a, c, static_cast<int16_t>(200 + a), static_cast<uint16_t>(500 + c));
  }
  return bus;
}

// The QX530_TH driver's own polling cycle, run without its thread.
class CycleTH : public CDriveSerialReqQX530_TH {
 public:
  ~CycleTH() override { StopWorker(); }
  bool Open(int baud) { return OpenForPolling(kCyclePort, baud); }
  bool Cycle(const std::vector<DPollRequest>& requests) { return PollCycle(requests); }
};

void BM_PollCycle32_DriverVsLibmodbus(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int baud = static_cast<int>(state.range(0));
  std::unique_ptr<sim::QX530THDevice> driverBus = MakeBus();
  std::unique_ptr<sim::QX530THDevice> modbusBus = MakeBus();
  sim::ResolvePorts({{kPort, Device().Path()}, {kCyclePort, driverBus->Path()}});
  CycleTH driver;
  if (!driver.Open(baud)) return state.SkipWithError("cannot open the pseudo-terminal");
  std::vector<DPollRequest> requests;
  for (int a = 1; a <= kCycleDevices; ++a) {
    requests.push_back({static_cast<uint16_t>(a), 0, 3, QString::number(a)});
  }
  modbus_t* ctx = modbus_new_rtu(modbusBus->Path().c_str(), baud, 'N', 8, 1);
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    if (ctx) modbus_free(ctx);
    return state.SkipWithError("libmodbus cannot open the pseudo-terminal");
  }
  modbus_set_response_timeout(ctx, 1, 0);

  // The driver keeps 3.5 characters of silence after each reply before the next request, a rule of
  // the line; libmodbus keeps none. It runs twice: as it is, and keeping the same silence through the
  // driver's own silence wait, which is the like-for-like baseline of the goal.
  const auto silence = std::chrono::microseconds(CDriveSerialReq::ReplySilenceUs(baud));
  double driverSeconds = 0, modbusSeconds = 0, modbusQuietSeconds = 0;
  int64_t cycles = 0;
  for (auto _ : state) {
    driver.ClearRecords();
    int read = 0;
    const auto runModbus = [&](bool keepSilence) {
      const auto start = Clock::now();
      uint16_t registers[11] = {};
      Clock::time_point quietUntil{};
      for (int a = 1; a <= kCycleDevices; ++a) {
        if (keepSilence) CDriveSerialReq::WaitSilence(quietUntil);
        modbus_set_slave(ctx, a);
        if (modbus_read_registers(ctx, 0, 11, registers) == 11 && registers[0] == 200 + a) ++read;
        quietUntil = Clock::now() + silence;
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto runDriver = [&] {
      const auto start = Clock::now();
      driver.Cycle(requests);
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // The sides take turns going first, so a change of the machine's load falls on all alike.
    double d = 0, m = 0, q = 0;
    switch (cycles++ % 3) {
      case 0: d = runDriver(), m = runModbus(false), q = runModbus(true); break;
      case 1: m = runModbus(false), q = runModbus(true), d = runDriver(); break;
      default: q = runModbus(true), d = runDriver(), m = runModbus(false); break;
    }
    int answered = 0;
    for (int a = 1; a <= kCycleDevices; ++a) {
      DValuePair value;
      const auto expected = static_cast<float>((200 + a) / 10.0);
      if (driver.GetValue(QString::number(a), 1, value) && value.value1 == expected) ++answered;
    }
    if (answered != kCycleDevices || read != 2 * kCycleDevices) {
      state.SkipWithError("replies were lost or wrong");
      break;
    }
    driverSeconds += d;
    modbusSeconds += m;
    modbusQuietSeconds += q;
    state.SetIterationTime(d);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["driver_ms"] = driverSeconds / n * 1e3;
  state.counters["libmodbus_ms"] = modbusSeconds / n * 1e3;
  state.counters["libmodbus_silent_ms"] = modbusQuietSeconds / n * 1e3;
  // The goal: against libmodbus keeping the same silence.
  state.counters["ratio"] = modbusQuietSeconds > 0 ? driverSeconds / modbusQuietSeconds : 0;
  state.counters["ratio_libmodbus_no_silence"] = modbusSeconds > 0 ? driverSeconds / modbusSeconds : 0;
  // The 31 silences inside a cycle of 32, at their nominal length.
  state.counters["silence_ms"] = (kCycleDevices - 1) * static_cast<double>(silence.count()) / 1e3;
}
BENCHMARK(BM_PollCycle32_DriverVsLibmodbus)->Arg(9600)->Arg(115200)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Parsers

template <class Transport>
void RunParse(benchmark::State& state, const sim::Bytes& reply, const DPollRequest& request) {
  Transport transport;
  int64_t taken = 0;
  for (auto _ : state) taken += transport.Parse(reply.data(), reply.size(), &request);
  if (taken != state.iterations()) state.SkipWithError("a reply was rejected");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}

void BM_Parse_QX2450(benchmark::State& state) {
  const std::string text = ">+012.3-004.5+000.0+001.0+002.0+003.0+004.0+005.0\r";
  RunParse<CDriveSerialReqQX2450>(state, sim::Bytes(text.begin(), text.end()), {3, 0, 8, QStringLiteral("3")});
}
BENCHMARK(BM_Parse_QX2450);

void BM_Parse_QX530_TH(benchmark::State& state) {
  RunParse<CDriveSerialReqQX530_TH>(
      state, sim::FromHex("01 03 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 50 62"),
      {1, 0, 3, QStringLiteral("1")});
}
BENCHMARK(BM_Parse_QX530_TH);

void BM_Parse_QX530_TH_N(benchmark::State& state) {
  RunParse<CDriveSerialReqQX530_TH_N>(
      state, sim::FromHex("03 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 62 F4"),
      {3, 0, 3, QStringLiteral("3")});
}
BENCHMARK(BM_Parse_QX530_TH_N);

void BM_Parse_QX310_31Channels(benchmark::State& state) {
  sim::Bytes reply = {5, 3, 248};
  for (int i = 0; i < 62; ++i) sim::AppendFloat(&reply, 20.0f + static_cast<float>(i) / 4);
  sim::AppendCrc(&reply);
  RunParse<CDriveSerialReqQX310>(state, reply, {5, 0, 31, QStringLiteral("5")});
}
BENCHMARK(BM_Parse_QX310_31Channels);

}  // namespace
