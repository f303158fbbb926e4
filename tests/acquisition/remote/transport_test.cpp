// The client server's transport over loopback: chunk framing and acknowledgements seen byte for
// byte by an independent client, the limits of a received request, and the bound of the worker
// queue.

#include "acquisition/remote/tcp_basic.h"
#include "platform/net/tcp_listener.h"
#include "tests/sim/remote_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A connected pair: the server side as the transport sees it, the client side as raw bytes.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 4), 0);
    ASSERT_TRUE(client.Connect(listener.Port()));
    ASSERT_EQ(listener.Accept(&server, 2000), 0);
    basic.SetAckTimeout(2000);
  }

  // Reads chunks as they come, acknowledging each with `ackByte`, until the flag-1 chunk or
  // nothing more comes within `quietMs`: the (flag, payload size) of each.
  std::vector<std::pair<int, size_t>> ReadChunks(uint8_t ackByte = 3, int quietMs = 300) {
    std::vector<std::pair<int, size_t>> chunks;
    char chunk[2048];
    for (;;) {
      pollfd p{client.Fd(), POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) break;
      const ssize_t n = ::recv(client.Fd(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      chunks.emplace_back(chunk[0], static_cast<size_t>(n - 1));
      client.SendAck(ackByte);
      if (chunk[0] == 1) break;
    }
    return chunks;
  }

  platform::TcpListener listener;
  platform::TcpSocket server;
  sim::RemoteClient client;
  CTcpBasic basic;
  std::atomic<bool> stop{false};
};

TEST_F(TransportTest, RecordsAreCutIntoChunksOfAtMost1024Bytes) {
  struct Case {
    size_t size;
    std::vector<std::pair<int, size_t>> chunks;
  };
  const Case cases[] = {
      {1, {{1, 1}}},
      {1024, {{1, 1024}}},
      {1025, {{0, 1024}, {1, 1}}},
      {2048, {{0, 1024}, {1, 1024}}},
      {3000, {{0, 1024}, {0, 1024}, {1, 952}}},
      {0, {}},  // an empty record is never sent
  };
  for (const Case& c : cases) {
    const std::string bytes(c.size, 'x');
    auto sent = std::async(std::launch::async, [&] { return basic.SendChunks(server, bytes.data(), bytes.size(), stop); });
    EXPECT_EQ(ReadChunks(), c.chunks) << c.size << " bytes";
    EXPECT_TRUE(sent.get()) << c.size << " bytes";
  }
}

TEST_F(TransportTest, ARecordHeldInPartsGoesOutAsTheSameChunks) {
  // Parts that end inside a chunk, on a chunk's edge, and empty ones.
  std::string whole(3000, '\0');
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 13);
  const CTcpBasic::Spans spans{{whole.data(), 6},          {whole.data() + 6, 0},     {whole.data() + 6, 1018},
                               {whole.data() + 1024, 1500}, {whole.data() + 2524, 476}, {whole.data() + 3000, 0}};
  auto sent = std::async(std::launch::async, [&] { return basic.SendChunks(server, spans, stop); });
  std::string got;
  for (int i = 0; i < 3; ++i) {
    std::string bytes;
    ASSERT_TRUE(client.ReceiveRaw(bytes, i < 2 ? 1025 : 953)) << i;
    EXPECT_EQ(bytes[0], i < 2 ? 0 : 1) << i;
    got += bytes.substr(1);
    client.SendAck();
  }
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, whole);
}

TEST_F(TransportTest, EmptyOrShortChunksAreAcknowledgedOnlyWhenWholeAndHeldToTheDeadline) {
  // Each empty chunk used to be acknowledged at once: a peer sending nothing else kept a thread
  // of the program turning. A chunk other than the last carries 1,024 bytes: the rest of a short
  // one is awaited, unacknowledged, to the deadline.
  DBufferFile buffer;
  const auto start = std::chrono::steady_clock::now();
  auto received = std::async(std::launch::async, [&] { return basic.ReceiveChunks(server, buffer, stop, 600); });
  const char empty = 0;
  ASSERT_TRUE(client.SendRaw(&empty, 1));
  EXPECT_FALSE(client.ReceiveAck(300));
  // What comes meanwhile does not make the chunk whole.
  ASSERT_TRUE(client.SendRaw(&empty, 1));
  EXPECT_FALSE(received.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(590));
  EXPECT_EQ(buffer.GetLength(), 0u);
  std::string nothing;
  EXPECT_FALSE(client.ReceiveRaw(nothing, 1, 100));

  // A chunk that comes in parts (as a network may cut it) is received whole, acknowledged once.
  {
    sim::RemoteClient parts;
    ASSERT_TRUE(parts.Connect(listener.Port()));
    platform::TcpSocket taken;
    ASSERT_EQ(listener.Accept(&taken, 2000), 0);
    DBufferFile into;
    auto got = std::async(std::launch::async, [&] { return basic.ReceiveChunks(taken, into, stop, 5000); });
    std::string first(1025, 'a');
    first[0] = 0;
    ASSERT_TRUE(parts.SendRaw(first.data(), 500));
    EXPECT_FALSE(parts.ReceiveAck(200));
    ASSERT_TRUE(parts.SendRaw(first.data() + 500, 525));
    EXPECT_TRUE(parts.ReceiveAck(2000));
    const char last[] = {1, 'z'};
    ASSERT_TRUE(parts.SendRaw(last, sizeof last));
    EXPECT_TRUE(parts.ReceiveAck(2000));
    ASSERT_TRUE(got.get());
    EXPECT_EQ(std::string(into.Data(), into.GetLength()), std::string(1024, 'a') + "z");
  }

  // A peer that hangs up ends the wait at once; so does an interrupt (shut-down, a slot taken).
  for (const bool hangUp : {true, false}) {
    sim::RemoteClient other;
    ASSERT_TRUE(other.Connect(listener.Port()));
    platform::TcpSocket held;
    ASSERT_EQ(listener.Accept(&held, 2000), 0);
    DBufferFile into;
    const auto at = std::chrono::steady_clock::now();
    auto waited = std::async(std::launch::async, [&] { return basic.ReceiveChunks(held, into, stop, 20000); });
    ASSERT_TRUE(other.SendRaw(&empty, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (hangUp) {
      other.Close();
    } else {
      held.Interrupt();
    }
    EXPECT_FALSE(waited.get()) << hangUp;
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(5)) << hangUp;
  }
}

TEST_F(TransportTest, AnAcknowledgementThatDoesNotStartWith3FailsTheTransfer) {
  const std::string bytes(1500, 'x');
  auto sent = std::async(std::launch::async, [&] { return basic.SendChunks(server, bytes.data(), bytes.size(), stop); });
  EXPECT_EQ(ReadChunks(2).size(), 1u);  // the second chunk never comes
  EXPECT_FALSE(sent.get());
}

TEST_F(TransportTest, AMissingAcknowledgementFailsWithinTheTimeOut) {
  basic.SetAckTimeout(200);
  const std::string bytes(10, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(basic.SendChunks(server, bytes.data(), bytes.size(), stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TransportTest, ARequestIsReceivedWholeAndEveryChunkAcknowledged) {
  std::string record(2500, '\0');
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
  DBufferFile buffer;
  auto received = std::async(std::launch::async, [&] { return basic.ReceiveChunks(server, buffer, stop, 5000); });
  EXPECT_TRUE(client.SendRecord(record));  // fails unless every chunk is acknowledged with 3
  ASSERT_TRUE(received.get());
  EXPECT_EQ(std::string(buffer.Data(), buffer.GetLength()), record);
}

TEST_F(TransportTest, AChunkFlagOtherThan0Or1FailsTheRequest) {
  DBufferFile buffer;
  auto received = std::async(std::launch::async, [&] { return basic.ReceiveChunks(server, buffer, stop, 5000); });
  const char chunk[] = {2, 7, 0, 0, 0};
  client.SendRaw(chunk, sizeof chunk);
  EXPECT_FALSE(received.get());
  EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST_F(TransportTest, ARequestOfFlag0ChunksStopsAtTheSizeLimit) {
  DBufferFile buffer;
  auto received = std::async(std::launch::async, [&] { return basic.ReceiveChunks(server, buffer, stop, 30000); });
  std::string chunk(1025, 'r');
  chunk[0] = 0;
  size_t acknowledged = 0;
  while (client.SendRaw(chunk.data(), chunk.size()) && client.ReceiveAck(2000)) ++acknowledged;
  EXPECT_FALSE(received.get());
  EXPECT_EQ(acknowledged, CTcpBasic::kMaxRequestBytes / 1024);
  EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST_F(TransportTest, ARequestThatDoesNotArriveInTimeFails) {
  DBufferFile buffer;
  const char first[] = {0, 1, 2};  // the request starts and then stalls
  client.SendRaw(first, sizeof first);
  EXPECT_FALSE(basic.ReceiveChunks(server, buffer, stop, 300));
}

// A transport whose worker is held until the test lets it go.
class HeldTransport : public CTcpBasic {
 public:
  ~HeldTransport() override {
    Release();
    StopWorker();
  }
  void Release() {
    std::lock_guard lock(mutex);
    held = false;
    wake.notify_all();
  }
  std::vector<int32_t> handled;

 protected:
  void OnMessage(int code, uintptr_t wParam, intptr_t) override {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !held; });
    if (code == TCP_BROADCAST) {
      handled.push_back(RecordCodeOf(reinterpret_cast<DBufferFile*>(wParam)));
      ReleaseBuffer(reinterpret_cast<DBufferFile*>(wParam));
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  bool held = true;
};

TEST(TransportQueueTest, PastTheLimitTheOldestReadingsAreDroppedAndNothingElse) {
  HeldTransport transport;
  transport.Start();
  transport.Broadcast([](platform::Archive& ar) { ar << int32_t(24); });  // taken by the held worker
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  transport.Broadcast([](platform::Archive& ar) { ar << int32_t(25); });
  for (size_t i = 0; i < CTcpBasic::kMaxQueuedRecords + 10; ++i) {
    transport.Broadcast([](platform::Archive& ar) { ar << int32_t(16); });
  }
  transport.Broadcast([](platform::Archive& ar) { ar << int32_t(38); });
  EXPECT_EQ(transport.GetDroppedReadings(), 12u);
  EXPECT_LE(transport.GetQueuedCount(), CTcpBasic::kMaxQueuedRecords);
  transport.Release();
  transport.StopWorker();
  ASSERT_GE(transport.handled.size(), 3u);
  EXPECT_EQ(transport.handled[0], 24);
  EXPECT_EQ(transport.handled[1], 25);
  EXPECT_EQ(transport.handled.back(), 38);
  EXPECT_EQ(transport.handled.size(), CTcpBasic::kMaxQueuedRecords + 1);
}

}  // namespace
