// The client server: reading records broadcast to 200 logged-in loopback clients that acknowledge
// every chunk, against a bare send of the same framed bytes on the same 200 connections whose
// readers drain without acknowledging, each record sent as a segment of its own (TCP_NODELAY), in
// the same run (goal: at least a third of the bare rate); the layout reply of an area of 1,280
// channels, alone and asked for by 100 clients at once (goal: the last answered within 2 s); and
// the memory of 32 column replies of 8 MiB read at once, against the reply budget
// (goal: the process grows by at most 1.25 times the budget). The counters give the TCP segments
// per record and client of both halves.

#include "acquisition/remote/tcp_server.h"
#include "core/model/channel_models.h"
#include "core/model/model_classes.h"
#include "core/storage/database_manager.h"
#include "core/users/user_manager.h"
#include "platform/codepage.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/screen_size.h"
#include "tests/sim/remote_client.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr size_t kClients = 200;
constexpr int kRecordsPerRound = 500;

// Layout part of a page of 1,280 channels (40 on each of 32 devices), written by the worker.
class BenchViews : public IRemoteAreaViews {
 public:
  BenchViews() {
    SetLayoutScreenSize(QSize(1920, 540));
    doc = std::make_unique<CDrawDoc>();
    for (int d = 0; d < 32; ++d) {
      auto* device = new CDeviceQX310(DEVICE_TYPE_QX310, QString::number(d + 1), QStringLiteral("记录仪%1").arg(d), 1);
      for (int c = 0; c < 40; ++c) {
        auto* channel = new CChannelQX310(platform::Rect(c * 48, 540 - d * 33, c * 48 + 46, 540 - d * 33 - 31),
                                          static_cast<int16_t>(c + 1), QStringLiteral("库%1-%2").arg(d).arg(c), device);
        channel->SetDocument(doc.get());
        device->AddChannel(channel);
      }
      doc->GetDeviceList().AddDevice(device);
    }
  }
  bool HasAreaView(const QString&, const std::atomic<bool>*) override { return true; }
  bool WriteLayout(const QString&, QByteArray& bytes, const std::atomic<bool>*) override {
    platform::Archive ar;
    doc->SerializeLayout(ar);
    ar << int32_t(1) << int32_t(0);
    bytes = ar.Data();
    return true;
  }
  bool WriteBackground(const QString&, QByteArray&, const std::atomic<bool>*) override { return false; }
  std::unique_ptr<CDrawDoc> doc;
};

struct Setup {
  Setup() {
    platform::codepage::SetCodePage("GBK");
    RegisterModelClasses();
    qputenv("ORVALIS_HOME", dir.path().toUtf8());
    QDir::setCurrent(dir.path());
    QFile ini(dir.path() + QStringLiteral("/database.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("\r\n");
    ini.close();
    DataBaseManager::Instance()->Open();
    UserManager::Instance();
    server = TcpServer::Instance();
    server->SetAreaViews(&views);
    // The 200 clients log in from loopback at once, faster than its connection rate.
    server->Admission().SetConnectionRate(1 << 20, 1 << 20);
    server->Start(0);
    swarm = std::make_unique<sim::ClientSwarm>([this](size_t, const std::string&) { records.fetch_add(1); });
    for (size_t i = 0; i < kClients; ++i) {
      sim::RemoteClient client;
      // One loopback address holds a bounded number of logins: the clients use several.
      client.SetLocalAddress("127.0.3." + std::to_string(i / CAdmission::kMaxLoginsPerAddress + 1));
      int32_t code = 0, id = 0;
      client.Login(server->GetPort(), QStringLiteral("admin"), QStringLiteral("qelto"), code, id);
      userId = id;
      swarm->Add(client);
    }
  }
  ~Setup() {
    swarm.reset();
    server->Shutdown();
    TcpServer::Destroy();
    UserManager::Destroy();
    DataBaseManager::Destroy();
  }
  QTemporaryDir dir;
  BenchViews views;
  CTcpServer* server = nullptr;
  std::unique_ptr<sim::ClientSwarm> swarm;
  std::atomic<uint64_t> records{0};
  int userId = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Broadcast(int i) {
  TheSetup().server->NotifyReading(0, QStringLiteral("冷库"), QStringLiteral("021"), i % 40 + 1, 21.5f, 55.0f);
}

// TCP segments sent by this machine so far (both ends of every loopback connection).
uint64_t SegmentsSent() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Tcp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "OutSegs") return std::stoull(number);
    }
  }
  return 0;
}

void SetNoDelay(const std::vector<int>& handles, bool on) {
  const int value = on ? 1 : 0;
  for (int fd : handles) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

void BM_ReadingBroadcastVersusBareSend(benchmark::State& state) {
  Setup& s = TheSetup();
  // The framed bytes of one reading record, as the broadcast sends them.
  platform::Archive ar;
  ar << int32_t(16) << QStringLiteral("冷库") << QStringLiteral("021") << int32_t(1) << 21.5f << 55.0f << int32_t(0);
  std::string chunk(1, '\1');
  chunk.append(ar.Data().constData(), static_cast<size_t>(ar.Data().size()));
  double ackedSeconds = 0, bareSeconds = 0;
  uint64_t ackedSegments = 0, bareSegments = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    // Acknowledged broadcasts.
    s.swarm->Stop();
    s.swarm->Start(true);
    s.records = 0;
    uint64_t segments = SegmentsSent();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecordsPerRound; ++i) Broadcast(i);
    // This thread sleeps while the records travel: spinning on yield would cost every turn of the
    // scheduler on a processor the server and the clients share (on a virtual machine, a costly
    // one), and only one of the two sides waits that way.
    while (s.records.load() < kClients * kRecordsPerRound) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ackedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ackedSegments += SegmentsSent() - segments;
    // The same bytes on the same connections, drained without acknowledgements.
    s.swarm->Stop();
    s.swarm->Start(false);
    const std::vector<int> handles = s.server->GetClientHandles();
    // Each record leaves as a segment of its own, as every broadcast chunk must (the next one
    // waits for the client's acknowledgement): without this the kernel would merge a
    // connection's records into a few large segments while the bare loop outruns the network.
    SetNoDelay(handles, true);
    // The swarm counts bytes since it was made: the acknowledged half's bytes are counted already.
    const uint64_t expected = s.swarm->BytesReceived() + uint64_t(handles.size()) * kRecordsPerRound * chunk.size();
    segments = SegmentsSent();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecordsPerRound; ++i) {
      for (int fd : handles) {
        size_t done = 0;
        while (done < chunk.size()) {
          const ssize_t n = ::send(fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
          if (n > 0) done += static_cast<size_t>(n);
        }
      }
    }
    while (s.swarm->BytesReceived() < expected) std::this_thread::sleep_for(std::chrono::microseconds(100));
    bareSegments += SegmentsSent() - segments;
    SetNoDelay(handles, false);  // as the server keeps them
    bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++rounds;
  }
  const double acked = rounds * kRecordsPerRound / ackedSeconds;
  const double bare = rounds * kRecordsPerRound / bareSeconds;
  state.counters["broadcasts_per_s"] = acked;
  state.counters["bare_per_s"] = bare;
  state.counters["ratio"] = acked / bare;
  state.counters["clients"] = static_cast<double>(s.server->GetClientCount());
  // Segments on loopback (both directions) per record and client.
  const double deliveries = double(rounds) * kRecordsPerRound * kClients;
  state.counters["acked_segments_per_delivery"] = ackedSegments / deliveries;
  state.counters["bare_segments_per_delivery"] = bareSegments / deliveries;
}
BENCHMARK(BM_ReadingBroadcastVersusBareSend)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayoutReply1280Channels(benchmark::State& state) {
  Setup& s = TheSetup();
  size_t bytes = 0;
  for (auto _ : state) {
    sim::RemoteClient client;
    // Layouts are served to an address that holds a login of the user: one of the swarm's.
    client.SetLocalAddress("127.0.3.1");
    std::string reply;
    if (!client.Connect(s.server->GetPort()) || !client.SendRecord(sim::LayoutRequest(QStringLiteral("冷库"), s.userId)) ||
        !client.ReceiveRecord(reply)) {
      state.SkipWithError("no layout reply");
      return;
    }
    bytes = reply.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LayoutReply1280Channels)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 client PCs asking for the layout of an area of 1,280 channels at once: the time until the
// last of them has its whole reply (goal: at most 2 s), beside the same 100 asked one after
// another, each reply written anew, as the worker served them before. The counters give the
// page's layout writes of each half.
void BM_HundredLayoutRequestsAtOnce(benchmark::State& state) {
  Setup& s = TheSetup();
  constexpr int kAsking = 100;
  const std::string request = sim::LayoutRequest(QStringLiteral("冷库"), s.userId);
  const auto ask = [&](int i) {
    sim::RemoteClient client;
    // The addresses of the swarm, which hold logins of the user.
    client.SetLocalAddress("127.0.3." + std::to_string(i % 3 + 1));
    std::string reply;
    return client.Connect(s.server->GetPort(), 10000) && client.SendRecord(request) &&
           client.ReceiveRecord(reply, 60000) && reply.size() > 1000;
  };
  double atOnce = 0, oneByOne = 0, writesAtOnce = 0, writesOneByOne = 0;
  int rounds = 0;
  for (auto _ : state) {
    uint64_t writes = s.server->GetLayoutWrites();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<bool>> replies;
    for (int i = 0; i < kAsking; ++i) replies.push_back(std::async(std::launch::async, ask, i));
    int whole = 0;
    for (auto& reply : replies) whole += reply.get() ? 1 : 0;
    atOnce += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writesAtOnce += double(s.server->GetLayoutWrites() - writes);
    writes = s.server->GetLayoutWrites();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kAsking; ++i) whole += ask(i) ? 1 : 0;
    oneByOne += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writesOneByOne += double(s.server->GetLayoutWrites() - writes);
    ++rounds;
    if (whole != 2 * kAsking) {
      state.SkipWithError("a layout reply broke off");
      return;
    }
  }
  state.counters["last_answer_s"] = atOnce / rounds;
  state.counters["one_by_one_s"] = oneByOne / rounds;
  state.counters["ratio"] = atOnce / oneByOne;
  state.counters["writes_at_once"] = writesAtOnce / rounds;
  state.counters["writes_one_by_one"] = writesOneByOne / rounds;
}
BENCHMARK(BM_HundredLayoutRequestsAtOnce)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resident memory of the process, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Reads one reply as a client does, acknowledging each chunk, and keeps none of it (the process's
// memory is the server's): the reply's size, 0 when it broke off.
size_t DrainReply(int fd) {
  size_t bytes = 0;
  char chunk[1025];
  const char ack[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  for (;;) {
    size_t have = 0;
    // The sender waits for the acknowledgement, so a chunk comes whole: 1025 bytes but the last.
    do {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 120000) <= 0) return 0;
      const ssize_t n = ::recv(fd, chunk + have, sizeof chunk - have, 0);
      if (n <= 0) return 0;
      have += static_cast<size_t>(n);
    } while (chunk[0] == 0 && have < sizeof chunk);
    bytes += have - 1;
    if (::send(fd, ack, sizeof ack, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ack)) return 0;
    if (chunk[0] == 1) return bytes;
  }
}

void BM_ThirtyTwoLargeColumnRepliesVsBudget(benchmark::State& state) {
  Setup& s = TheSetup();
  constexpr size_t kMiB = 1024 * 1024;
  constexpr int kReplies = 32;
  s.server->SetAckTimeout(30000);
  s.server->Admission().SetReplyDeadline(120000);
  // 2,048 rows of 2,048 letters: 8 MiB a reply, 256 MiB in all, the budget.
  const QString sql = QStringLiteral(
      "with recursive r(n) as (select 1 union all select n + 1 from r where n < 2048) "
      "select printf('%.*c', 2048, 'x') from r");
  const int perAddress = CAdmission::kMaxRequestThreadsPerAddress;
  std::vector<std::unique_ptr<sim::RemoteClient>> sessions;
  for (int a = 0; a < kReplies / perAddress; ++a) {
    sessions.push_back(std::make_unique<sim::RemoteClient>());
    sessions.back()->SetLocalAddress("127.0.12." + std::to_string(a + 1));
    int32_t code = 0, id = 0;
    sessions.back()->Login(s.server->GetPort(), QStringLiteral("admin"), QStringLiteral("qelto"), code, id);
  }
  double grewMiB = 0, heldMiB = 0;
  size_t whole = 0;
  for (auto _ : state) {
    const size_t before = ResidentBytes();
    std::atomic<size_t> peak{before}, peakHeld{0};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), ResidentBytes());
        peakHeld = std::max(peakHeld.load(), s.server->Admission().ReplyBytesInUse());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::unique_ptr<sim::RemoteClient>> clients;
    for (int i = 0; i < kReplies; ++i) {
      clients.push_back(std::make_unique<sim::RemoteClient>());
      clients.back()->SetLocalAddress("127.0.12." + std::to_string(i / perAddress + 1));
      if (!clients.back()->Connect(s.server->GetPort()) || !clients.back()->SendRecord(sim::ColumnsRequest(sql, 1))) {
        done = true;
        sampler.join();
        state.SkipWithError("a request was not taken");
        return;
      }
    }
    std::vector<std::future<size_t>> replies;
    for (auto& client : clients) {
      replies.push_back(std::async(std::launch::async, [fd = client->Fd()] { return DrainReply(fd); }));
    }
    whole = 0;
    for (auto& reply : replies) whole += reply.get() >= 8 * kMiB ? 1 : 0;
    done = true;
    sampler.join();
    grewMiB = std::max(grewMiB, double(peak.load() - before) / kMiB);
    heldMiB = std::max(heldMiB, double(peakHeld.load()) / kMiB);
  }
  if (whole != kReplies) state.SkipWithError("a reply broke off");
  state.counters["resident_growth_mib"] = grewMiB;
  state.counters["held_mib"] = heldMiB;
  state.counters["budget_mib"] = double(CAdmission::kReplyBudgetBytes) / kMiB;
  // The process's growth over the budget.
  state.counters["ratio"] = grewMiB / (double(CAdmission::kReplyBudgetBytes) / kMiB);
}
BENCHMARK(BM_ThirtyTwoLargeColumnRepliesVsBudget)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
