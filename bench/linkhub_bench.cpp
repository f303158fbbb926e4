// The communication-server library under load, through its exported functions: how evenly a server
// polls 32 listeners, how fast pushed data reaches a listener over loopback TCP, and what a server
// costs while nothing arrives. Each case runs once for a fixed wall time and reports its figures as
// counters (milliseconds, bytes per second, CPU per second).

#include "linkhub/include/linkhub.h"
#include "tests/linkhub/linkhub_test_support.h"

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace lhtest;

namespace {

constexpr int kListeners = 32;
constexpr int kReplyLength = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

ListenerConfig Polling(bool serial, int comPort, unsigned short netPort, int index, unsigned long interval) {
  ListenerConfig config;
  config.serial = serial;
  config.comPort = comPort;
  config.baud = 115200;
  config.netPort = netPort;
  char request[8];
  std::snprintf(request, sizeof request, "Q%02d", index);
  config.request_data = request;
  config.interval = interval;
  config.fixedLength = true;
  config.replyLength = kReplyLength;
  return config;
}

Bytes ReplyTo(const Bytes& request) {
  Bytes reply = B("R:");
  reply.insert(reply.end(), request.begin(), request.end());
  reply.resize(kReplyLength, '.');
  return reply;
}

// 32 polling listeners on one server; the device answers each 3-byte request at once with a fixed
// 8-byte reply. Jitter: the time between two deliveries of one listener minus its interval.
void BM_PollJitter32(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  const auto interval = static_cast<unsigned long>(state.range(1));
  const auto runFor = std::chrono::seconds(4);
  std::unique_ptr<serialtest::TestDevice> pty;
  std::unique_ptr<TcpDevice> tcp;
  if (serial) {
    pty = std::make_unique<serialtest::TestDevice>();
    pty->SetFrameSize(3);
    pty->SetReply(ReplyTo);
    SetComPath(40, pty->Path());
  } else {
    tcp = std::make_unique<TcpDevice>();
    tcp->SetFrameSize(3);
    tcp->SetReply(ReplyTo);
  }
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kListeners; ++i) {
    listeners.push_back(std::make_unique<RecordingListener>(Polling(serial, 40, tcp ? tcp->Port() : 0, i, interval)));
  }
  std::vector<double> jitter;
  std::size_t polls = 0;
  for (auto _ : state) {
    for (auto& l : listeners) {
      if (LHAddListener(l.get()) != 1) {
        state.SkipWithError("LHAddListener failed");
        return;
      }
    }
    std::this_thread::sleep_for(runFor);
    LHRemoveAllListener();
  }
  for (auto& l : listeners) {
    const auto deliveries = l->Deliveries();
    polls += deliveries.size();
    for (std::size_t i = 1; i < deliveries.size(); ++i) {
      jitter.push_back(Ms(deliveries[i].at - deliveries[i - 1].at) - static_cast<double>(interval));
    }
  }
  std::vector<double> absolute(jitter.size());
  std::transform(jitter.begin(), jitter.end(), absolute.begin(), [](double j) { return std::fabs(j); });
  const double mean = absolute.empty() ? 0 : std::accumulate(absolute.begin(), absolute.end(), 0.0) / absolute.size();
  state.counters["polls_per_s"] = static_cast<double>(polls) / std::chrono::duration<double>(runFor).count();
  state.counters["jitter_mean_abs_ms"] = mean;
  state.counters["jitter_p50_ms"] = Percentile(jitter, 0.5);
  state.counters["jitter_p99_ms"] = Percentile(jitter, 0.99);
  state.counters["jitter_min_ms"] = jitter.empty() ? 0 : *std::min_element(jitter.begin(), jitter.end());
  state.counters["jitter_max_ms"] = jitter.empty() ? 0 : *std::max_element(jitter.begin(), jitter.end());
}
BENCHMARK(BM_PollJitter32)
    ->ArgNames({"serial", "interval_ms"})
    ->Args({0, 1000})
    ->Args({0, 200})
    ->Args({1, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ListenerConfig PushOver(unsigned short port) {
  ListenerConfig config;
  config.serial = false;
  config.request = false;
  config.netPort = port;
  return config;
}

// One small pushed record at a time: from the device's send to the listener's OnReceive. The
// delivery waits for 50 ms of quiet by design; the rest is the library's own cost.
void BM_PushLatency(benchmark::State& state) {
  TcpDevice device;
  RecordingListener listener(PushOver(device.Port()));
  if (LHAddListener(&listener) != 1 || !WaitUntil([&] { return device.OpenConnections() == 1; })) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> latency;
  for (auto _ : state) {
    const std::size_t before = listener.Count();
    const auto sent = Clock::now();
    device.Push(B("0123456789abcdef"));
    listener.WaitFor(before + 1);
    latency.push_back(Ms(listener.Deliveries().back().at - sent));
  }
  LHRemoveAllListener();
  state.counters["latency_mean_ms"] = std::accumulate(latency.begin(), latency.end(), 0.0) / latency.size();
  state.counters["latency_min_ms"] = *std::min_element(latency.begin(), latency.end());
  state.counters["latency_max_ms"] = *std::max_element(latency.begin(), latency.end());
  state.counters["over_quiet_window_ms"] = state.counters["latency_mean_ms"] - 50.0;
}
BENCHMARK(BM_PushLatency)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// A device that pushes without pause: bytes per second handed to two listeners.
class CountingListener : public RecordingListener {
 public:
  explicit CountingListener(ListenerConfig config) : RecordingListener(std::move(config)) {}
  void OnReceive(const unsigned char*, int count) override {
    bytes.fetch_add(static_cast<std::size_t>(count));
    deliveries.fetch_add(1);
  }
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> deliveries{0};
};

void BM_PushThroughput(benchmark::State& state) {
  TcpDevice device;
  CountingListener a(PushOver(device.Port())), b(PushOver(device.Port()));
  if (LHAddListener(&a) != 1 || LHAddListener(&b) != 1 || !WaitUntil([&] { return device.OpenConnections() == 1; })) {
    state.SkipWithError("no connection");
    return;
  }
  const Bytes block(64 * 1024, 0x5A);
  const auto runFor = std::chrono::seconds(3);
  std::size_t sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + runFor;
    while (Clock::now() < end) {
      device.Push(block);
      sent += block.size();
    }
    // Until the last byte is delivered (at most 10 s more).
    WaitUntil([&] { return a.bytes.load() >= sent; }, std::chrono::milliseconds(10000));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  LHRemoveAllListener();
  state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(a.bytes.load()) / seconds);
  state.counters["deliveries"] = static_cast<double>(a.deliveries.load());
  state.counters["undelivered_bytes"] = static_cast<double>(sent - a.bytes.load());
  state.counters["second_listener_equal"] = a.bytes.load() == b.bytes.load() ? 1 : 0;
}
BENCHMARK(BM_PushThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Servers with listeners but no traffic: a serial push server, a TCP push server and a TCP polling
// server whose listener is not due in the measured time. CPU of the whole process per wall second;
// servers=0 is the baseline of the same devices without the library's servers.
void BM_IdleCpu(benchmark::State& state) {
  const bool withServers = state.range(0) == 1;
  serialtest::TestDevice pty;
  SetComPath(41, pty.Path());
  TcpDevice pushDevice, pollDevice;
  ListenerConfig serialPush;
  serialPush.comPort = 41;
  serialPush.request = false;
  ListenerConfig poll = Polling(false, 0, pollDevice.Port(), 0, 3600 * 1000);
  RecordingListener a(serialPush), b(PushOver(pushDevice.Port())), c(poll);
  if (withServers &&
      (LHAddListener(&a) != 1 || LHAddListener(&b) != 1 || LHAddListener(&c) != 1 || !c.WaitFor(1))) {
    state.SkipWithError("no servers");
    return;
  }
  const auto wall = std::chrono::seconds(5);
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    std::this_thread::sleep_for(wall);
    cpu = CpuSeconds() - start;
  }
  state.counters["servers"] = LHGetListenerCount();
  LHRemoveAllListener();
  state.counters["cpu_ms_per_s"] = cpu * 1000.0 / std::chrono::duration<double>(wall).count();
  state.counters["cpu_percent"] = cpu * 100.0 / std::chrono::duration<double>(wall).count();
}
BENCHMARK(BM_IdleCpu)->ArgName("servers")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
