// The client server against an independent client over loopback, on the program's database
// (SQLite in a private folder): every record byte for byte, logins and the access rule, the
// read-only queries, layouts and backgrounds, broken and hostile clients, 200 clients under a
// stream of readings, and the shut-down.

#include "tests/acquisition/remote/server_fixture.h"

#include "core/model/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using sim::ClientReader;
using sim::RemoteClient;
using testsupport::ToHex;

namespace {

using namespace servertest;

TEST_F(ServerTest, EveryBroadcastRecordByteForByte) {
  RemoteClient client;
  LogIn(client);
  struct Case {
    std::function<void(CTcpServer*)> send;
    const char* hex;
  };
  const QString thermo1 = QStringLiteral("温湿度1"), thermo2 = QStringLiteral("温湿度2");
  const QString channel1 = QStringLiteral("通道1"), entrance = QStringLiteral("入口");
  const Case cases[] = {
      {[&](CTcpServer* s) { s->NotifyReading(5, kArea, QStringLiteral("021"), 3, 21.5f, 55.25f); },
       "10000000" "fffeff02b751935e" "fffeff03300032003100" "03000000" "0000ac41" "00005d42" "05000000"},
      {[&](CTcpServer* s) { s->BroadcastAcquisitionStarted(kArea); }, "18000000" "fffeff02b751935e"},
      {[&](CTcpServer* s) { s->BroadcastAcquisitionStopped(kArea); }, "19000000" "fffeff02b751935e"},
      {[&](CTcpServer* s) { s->NotifyAreaRenamed(kArea, QStringLiteral("仓库")); },
       "25000000" "fffeff02b751935e" "fffeff02d34e935e"},
      {[&](CTcpServer* s) { s->NotifyAreaDeleted(QStringLiteral("仓库")); }, "26000000" "fffeff02d34e935e"},
      {[&](CTcpServer* s) { s->NotifyAreaClosed(kArea); }, "27000000" "fffeff02b751935e"},
      {[&](CTcpServer* s) { s->NotifyDeviceRenamed(kArea, thermo1, thermo2); },
       "29000000" "fffeff02b751935e" "fffeff04296e7f6ea65e3100" "fffeff04296e7f6ea65e3200"},
      {[&](CTcpServer* s) { s->NotifyDeviceDeleted(kArea, thermo2); },
       "30000000" "fffeff02b751935e" "fffeff04296e7f6ea65e3200"},
      {[&](CTcpServer* s) { s->NotifyChannelRenamed(kArea, thermo2, channel1, entrance); },
       "32000000" "fffeff02b751935e" "fffeff04296e7f6ea65e3200" "fffeff031a9053903100" "fffeff026551e353"},
      {[&](CTcpServer* s) { s->NotifyChannelDeleted(kArea, thermo2, entrance); },
       "33000000" "fffeff02b751935e" "fffeff04296e7f6ea65e3200" "fffeff026551e353"},
  };
  for (const Case& c : cases) {
    c.send(server());
    std::string record;
    ASSERT_TRUE(client.ReceiveRecord(record)) << c.hex;
    EXPECT_EQ(Hex(record), c.hex);
  }
}

TEST_F(ServerTest, AChangedChannelIsSentWithItsOwnRecord) {
  RemoteClient client;
  LogIn(client);
  CChannel channel(platform::Rect(0, 40, 80, 0), 2, QStringLiteral("入口"), nullptr);
  channel.SetTempUpperLimit(30.5f);
  server()->NotifyChannelChanged(kArea, QStringLiteral("入口"), channel);
  std::string record;
  ASSERT_TRUE(client.ReceiveRecord(record));
  const std::string head = "34000000" "fffeff02b751935e" "fffeff026551e353";
  ASSERT_EQ(Hex(record).substr(0, head.size()), head);
  // The rest is the channel's record: it loads back into an equal channel.
  platform::Archive ar(QByteArray::fromStdString(record.substr(head.size() / 2)));
  CChannel loaded;
  loaded.Serialize(ar);
  EXPECT_EQ(loaded.GetName(), QStringLiteral("入口"));
  EXPECT_EQ(loaded.GetChannelNo(), 2);
  EXPECT_FLOAT_EQ(loaded.GetTempUpperLimit(), 30.5f);
  EXPECT_EQ(ar.BytesLeft(), 0u);
}

TEST_F(ServerTest, LoginsAreAnsweredAndAWrongPasswordIsClosed) {
  EXPECT_EQ(Hex(sim::LoginRequest(kAdmin, kAdminPassword)),
            "07000000" "fffeff05610064006d0069006e00" "fffeff05710065006c0074006f00");
  int adminId = 0;
  ASSERT_TRUE(UserManager::Instance()->CheckLogin(kAdmin, kAdminPassword, adminId));
  RemoteClient good;
  std::string reply;
  ASSERT_TRUE(Request(good, sim::LoginRequest(kAdmin, kAdminPassword)));
  ASSERT_TRUE(good.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "17000000" + Hex(sim::ClientRecord().Int(adminId).Bytes()));
  EXPECT_FALSE(good.WaitClosed(300));  // the connection stays for broadcasts

  RemoteClient bad;
  ASSERT_TRUE(Request(bad, sim::LoginRequest(kAdmin, QStringLiteral("wrong"))));
  ASSERT_TRUE(bad.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "16000000" "ffffffff");
  EXPECT_TRUE(bad.WaitClosed());
  EXPECT_EQ(server()->GetClientCount(), 1u);
  // No password shows anywhere.
  for (const QString& text : prompt.Texts()) EXPECT_FALSE(text.contains(kAdminPassword));
}

TEST_F(ServerTest, ReadingRequestsNeedAStandingLoginFromThePeer) {
  views.layouts[kArea] = QByteArray("L");
  views.backgrounds[kArea] = QByteArray("B");
  const std::pair<std::string, const char*> requests[] = {
      {sim::SqlRequest(QStringLiteral("select user_name from th_user")), "sql"},
      {sim::LayoutRequest(kArea, 1), "layout"},
      {sim::BackgroundRequest(kArea), "background"},
      {sim::ColumnsRequest(QStringLiteral("select user_name from th_user"), 1), "columns"},
  };
  for (const auto& [request, what] : requests) ExpectNoAnswer(request, what);

  RemoteClient session;
  const int id = LogIn(session);
  RemoteClient sql;
  std::string block;
  ASSERT_TRUE(Request(sql, sim::SqlRequest(QStringLiteral("select user_name from th_user"))));
  ASSERT_TRUE(sql.ReceiveRaw(block, 8));
  RemoteClient background;
  std::string picture;
  ASSERT_TRUE(Request(background, sim::BackgroundRequest(kArea)));
  ASSERT_TRUE(background.ReceiveRecord(picture));
  EXPECT_EQ(picture, "B");
  // The layout of another user than the one logged in is not given.
  ExpectNoAnswer(sim::LayoutRequest(kArea, id + 1), "another user's layout");

  // Saving rights closes every client; the address has no login any more.
  server()->CloseAllClients();
  EXPECT_TRUE(session.WaitClosed());
  for (const auto& [request, what] : requests) ExpectNoAnswer(request, what);
}

TEST_F(ServerTest, SqlRequestsStreamRowsAndRunNothingButReads) {
  RemoteClient session;
  LogIn(session);
  ASSERT_TRUE(UserManager::Instance()->InsertUser(QStringLiteral("值班员"), QStringLiteral("x"), 2));

  RemoteClient client;
  ASSERT_TRUE(Request(client, sim::SqlRequest(QStringLiteral("select user_name, user_type from th_user order by user_type"))));
  std::string block;
  ASSERT_TRUE(client.ReceiveRaw(block, 8));
  EXPECT_EQ(Hex(block), "0300000000000000");
  ASSERT_TRUE(client.SendAck());
  std::vector<std::string> rows;
  std::string row;
  while (client.ReceiveRecord(row, 3000)) {
    rows.push_back(Hex(row));
    client.SendAck();  // one more acknowledgement after each row
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "02000000" "fffeff05610064006d0069006e00" "fffeff013100");
  EXPECT_EQ(rows[1], "02000000" "fffeff033c50ed735854" "fffeff013200");

  const char* refused[] = {"delete from th_user", "select 1; delete from th_user", "drop table th_user",
                           "update th_user set user_type = 2"};
  for (const char* sql : refused) ExpectNoAnswer(sim::SqlRequest(QString::fromUtf8(sql)), sql);
  std::vector<QStringList> count;
  ASSERT_TRUE(env.db()->QueryRows(QStringLiteral("select count(*) from th_user"), count, 1));
  EXPECT_EQ(count[0].value(0), QStringLiteral("2"));
}

TEST_F(ServerTest, AClientThatDoesNotAcknowledgeTheReadyBlockGetsNoRows) {
  RemoteClient session;
  LogIn(session);
  RemoteClient client;
  ASSERT_TRUE(Request(client, sim::SqlRequest(QStringLiteral("select user_name from th_user"))));
  std::string block;
  ASSERT_TRUE(client.ReceiveRaw(block, 8));
  ASSERT_TRUE(client.SendAck(4));
  std::string rest;
  EXPECT_FALSE(client.ReceiveRaw(rest, 1, 3000));
}

TEST_F(ServerTest, ColumnRequestsAnswerOneArrayPerColumn) {
  RemoteClient session;
  LogIn(session);
  ASSERT_TRUE(UserManager::Instance()->InsertUser(QStringLiteral("值班员"), QStringLiteral("x"), 2));
  RemoteClient client;
  std::string reply;
  ASSERT_TRUE(Request(client, sim::ColumnsRequest(QStringLiteral("select user_name, user_type from th_user order by user_type"), 2)));
  ASSERT_TRUE(client.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "0200" "fffeff05610064006d0069006e00" "fffeff033c50ed735854"
                        "0200" "fffeff013100" "fffeff013200");
  EXPECT_TRUE(client.WaitClosed());

  // A statement that is not a plain read answers the columns empty.
  RemoteClient write;
  ASSERT_TRUE(Request(write, sim::ColumnsRequest(QStringLiteral("delete from th_user"), 3)));
  ASSERT_TRUE(write.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "0000" "0000" "0000");

  for (int32_t columns : {0, -1, 257, 1 << 30}) {
    ExpectNoAnswer(sim::ColumnsRequest(QStringLiteral("select user_name from th_user"), columns), "column count");
  }
}

TEST_F(ServerTest, LayoutRepliesCarryTheUsersChannelsThenThePagesPart) {
  RemoteClient session;
  const int id = LogIn(session);
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  ASSERT_TRUE(areas->InsertArea(kArea));
  const int areaId = areas->GetAreaId(kArea);
  views.layouts[kArea] = QByteArray::fromHex("aabbcc");

  std::string reply;
  {
    SCOPED_TRACE("no rights");
    RemoteClient client;
    ASSERT_TRUE(Request(client, sim::LayoutRequest(kArea, id)));
    ASSERT_TRUE(client.ReceiveRecord(reply));
    EXPECT_EQ(Hex(reply), "00000000" "aabbcc");
    EXPECT_TRUE(client.WaitClosed());
  }
  for (auto [device, channel] : {std::pair{"022", 2}, {"021", 3}, {"022", 1}, {"021", 1}}) {
    ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into jurisdiction (user_id, reservoir_id, device_id, channel_id) "
                                                 "values (?, ?, ?, ?)"),
                                  {id, areaId, QString::fromLatin1(device), channel}));
  }
  RemoteClient client;
  ASSERT_TRUE(Request(client, sim::LayoutRequest(kArea, id)));
  ASSERT_TRUE(client.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "02000000"
                        "fffeff03300032003100" "02000000" "01000000" "03000000"
                        "fffeff03300032003200" "02000000" "01000000" "02000000"
                        "aabbcc");
  // An area without an open page gets no answer.
  ExpectNoAnswer(sim::LayoutRequest(QStringLiteral("仓库"), id), "closed page");
  ExpectNoAnswer(sim::BackgroundRequest(QStringLiteral("仓库")), "closed page");
}

TEST_F(ServerTest, LargeBackgroundsGoOutInChunks) {
  RemoteClient session;
  LogIn(session);
  QByteArray picture(5000, '\0');
  for (int i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i);
  views.layouts[kArea] = QByteArray("L");
  views.backgrounds[kArea] = picture;
  RemoteClient client;
  std::string reply;
  ASSERT_TRUE(Request(client, sim::BackgroundRequest(kArea)));
  ASSERT_TRUE(client.ReceiveRecord(reply));
  EXPECT_EQ(QByteArray::fromStdString(reply), picture);
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(ServerTest, BrokenAndHostileRequestsAreClosedAndTheServerGoesOn) {
  RemoteClient session;
  LogIn(session);
  const std::pair<std::string, const char*> requests[] = {
      {sim::ClientRecord().Int(99).Bytes(), "unknown code"},
      {sim::ClientRecord().Int(-1).String(QStringLiteral("x")).Bytes(), "negative code"},
      {std::string("\x06\x00", 2), "cut code"},
      {sim::ClientRecord().Int(6).Bytes() + std::string("\xff\xfe\xff\xff\xff\xff", 6), "string longer than the request"},
      {sim::ClientRecord().Int(7).String(kAdmin).Bytes(), "login without a password"},
      {sim::ClientRecord().Int(8).String(kArea).Bytes(), "layout without a user"},
  };
  for (const auto& [request, what] : requests) ExpectNoAnswer(request, what);
  {
    RemoteClient client;
    ASSERT_TRUE(client.Connect(port));
    const char chunk[] = {5, 7, 0, 0, 0};
    client.SendRaw(chunk, sizeof chunk);
    EXPECT_TRUE(client.WaitClosed()) << "bad chunk flag";
  }
  RemoteClient again;
  LogIn(again);
  EXPECT_EQ(server()->GetClientCount(), 2u);
}

TEST_F(ServerTest, ASlowClientNeitherHoldsUpOthersNorOutlivesItsDeadline) {
  // The slow client sends one empty chunk with flag 0 every 250 ms: valid, and never finished.
  RemoteClient slow;
  ASSERT_TRUE(slow.Connect(port));
  const auto opened = std::chrono::steady_clock::now();
  std::atomic<bool> closed{false};
  std::chrono::steady_clock::duration lived{};
  std::thread trickle([&] {
    const char emptyChunk = 0;
    for (int i = 0; i < 80 && slow.SendRaw(&emptyChunk, 1); ++i) {
      if (slow.WaitClosed(250)) {
        closed = true;
        break;
      }
    }
    lived = std::chrono::steady_clock::now() - opened;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    RemoteClient other;
    LogIn(other);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  trickle.join();
  EXPECT_TRUE(closed.load());
  // The request time-out is 2 s here.
  EXPECT_GE(lived, std::chrono::milliseconds(1500));
  EXPECT_LT(lived, std::chrono::seconds(6));
}

TEST_F(ServerTest, TwoHundredClientsGetEveryReadingInOrderWhileOneStopsReading) {
  constexpr size_t kClients = 200;
  constexpr int kReadings = 1000;
  std::vector<std::vector<int>> seen(kClients + 1);
  std::mutex seenLock;  // the swarm's thread adds, the test looks meanwhile
  sim::ClientSwarm swarm([&](size_t client, const std::string& record) {
    ClientReader reader(record);
    if (reader.Int() != 16) return;
    reader.String();
    reader.String();
    const int channel = reader.Int();
    std::lock_guard lock(seenLock);
    seen[client].push_back(channel);
  });
  for (size_t i = 0; i <= kClients; ++i) {
    RemoteClient client;
    // (Spread over loopback addresses: one address holds a bounded number of logins.)
    client.SetLocalAddress("127.0.3." + std::to_string(i / CAdmission::kMaxLoginsPerAddress + 1));
    LogIn(client);
    swarm.Add(client);
  }
  swarm.Start();
  swarm.StopReading(kClients);
  for (int i = 0; i < kReadings; ++i) server()->NotifyReading(0, kArea, QStringLiteral("021"), i, 1.0f, 2.0f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&] {
    std::lock_guard lock(seenLock);
    for (size_t i = 0; i < kClients; ++i) {
      if (seen[i].size() < static_cast<size_t>(kReadings)) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  swarm.Stop();
  for (size_t i = 0; i < kClients; ++i) {
    ASSERT_EQ(seen[i].size(), static_cast<size_t>(kReadings)) << "client " << i;
    for (int k = 0; k < kReadings; ++k) ASSERT_EQ(seen[i][k], k) << "client " << i;
  }
  EXPECT_EQ(server()->GetClientCount(), kClients);  // the one that stopped was dropped
}

TEST_F(ServerTest, AClientThatStopsReadingHoldsUpNoOtherClient) {
  // Each client moves on with its own acknowledgement: the readers get every reading long before
  // the silent client's acknowledgement time-out runs out.
  server()->SetAckTimeout(30000);
  constexpr int kReadings = 50;
  std::mutex seenLock;
  std::vector<int> seen[2];
  sim::ClientSwarm swarm([&](size_t client, const std::string& record) {
    ClientReader reader(record);
    if (reader.Int() != 16) return;
    reader.String();
    reader.String();
    std::lock_guard lock(seenLock);
    seen[client].push_back(reader.Int());
  });
  for (int i = 0; i < 3; ++i) {
    RemoteClient client;
    LogIn(client);
    swarm.Add(client);
  }
  swarm.Start();
  swarm.StopReading(2);
  for (int i = 0; i < kReadings; ++i) server()->NotifyReading(0, kArea, QStringLiteral("021"), i, 1.0f, 2.0f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  auto done = [&] {
    std::lock_guard lock(seenLock);
    return seen[0].size() == kReadings && seen[1].size() == kReadings;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(seenLock);
  for (const std::vector<int>& channels : seen) {
    ASSERT_EQ(channels.size(), static_cast<size_t>(kReadings));
    for (int k = 0; k < kReadings; ++k) ASSERT_EQ(channels[k], k);
  }
  swarm.Stop();
}

TEST_F(ServerTest, ShutDownWithARowStreamInFlightEndsPromptly) {
  server()->SetAckTimeout(60000);
  RemoteClient session;
  LogIn(session);
  RemoteClient client;
  ASSERT_TRUE(Request(client, sim::SqlRequest(QStringLiteral("select user_name from th_user"))));
  std::string block, row;
  ASSERT_TRUE(client.ReceiveRaw(block, 8));
  ASSERT_TRUE(client.SendAck());
  ASSERT_TRUE(client.ReceiveRecord(row));  // the server now waits for the row's acknowledgement
  EXPECT_EQ(server()->GetRequestThreadCount(), 1u);
  const auto start = std::chrono::steady_clock::now();
  server()->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Every thread has ended while the server is still whole: none of them runs into its destruction.
  EXPECT_FALSE(server()->IsRunning());
  EXPECT_EQ(server()->GetRequestThreadCount(), 0u);
  EXPECT_EQ(server()->GetClientCount(), 0u);
  EXPECT_TRUE(client.WaitClosed(1000));
  EXPECT_TRUE(session.WaitClosed(1000));
  server()->Shutdown();  // a second call does nothing
  TcpServer::Destroy();
}

TEST_F(ServerOnMySqlTest, AStalledRowStreamHoldsUpNoWriteOfTheProgram) {
  server()->SetAckTimeout(20000);
  RemoteClient session;
  LogIn(session);
  // 100,000 rows of some 200 bytes, far more than the sockets between server, program and client
  // hold.
  RemoteClient client;
  ASSERT_TRUE(Request(client, sim::SqlRequest(QStringLiteral(
                                  "with recursive d(i) as (select 0 union all select i + 1 from d where i < 9) "
                                  "select a.i + 10 * b.i + 100 * c.i + 1000 * e.i + 10000 * f.i, repeat('client-stream', 15) "
                                  "from d a, d b, d c, d e, d f"))));
  std::string block, row;
  ASSERT_TRUE(client.ReceiveRaw(block, 8));
  ASSERT_TRUE(client.SendAck());
  ASSERT_TRUE(client.ReceiveRecord(row));
  ASSERT_TRUE(client.SendAck());
  ASSERT_TRUE(client.ReceiveRecord(row));  // and now it stops reading

  // The program's own writes go on, and the query is still running on the server.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into reservoir_area(reservoir_name) values(?)"), {kArea}))
      << env.db()->GetLastError().toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  dbtest::MySqlClient check(*dbtest::MySqlConnection());
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check.Rows("select count(*) from reservoir_area").at(0).at(0), "1");
  EXPECT_EQ(check.Rows("select count(*) from information_schema.processlist where info like "
                       "concat('%', 'client', '-stream%')")
                .at(0)
                .at(0),
            "1");
  EXPECT_EQ(server()->GetRequestThreadCount(), 1u);

  // The client goes away: the stream ends, and so does the query.
  client.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server()->GetRequestThreadCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server()->GetRequestThreadCount(), 0u);
}

TEST_F(ServerOnMySqlTest, AQueryPastTheTimeLimitIsAFailedQuery) {
  SetReadOnlyTimeLimit(300);
  RemoteClient session;
  LogIn(session);
  const auto start = std::chrono::steady_clock::now();
  ExpectNoAnswer(sim::SqlRequest(QStringLiteral("select sleep(5)")), "row stream");
  RemoteClient columns;
  std::string reply;
  ASSERT_TRUE(Request(columns, sim::ColumnsRequest(QStringLiteral("select sleep(5), 1"), 2)));
  ASSERT_TRUE(columns.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "0000" "0000");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  // Reads in time still run, and the hidden writes stay refused.
  SetReadOnlyTimeLimit(kReadOnlyTimeLimitMs);
  RemoteClient ok;
  ASSERT_TRUE(Request(ok, sim::ColumnsRequest(QStringLiteral("select 'admin'"), 1)));
  ASSERT_TRUE(ok.ReceiveRecord(reply));
  EXPECT_EQ(Hex(reply), "0100" "fffeff05610064006d0069006e00");
  for (const char* sql : {"select 1--1 into outfile 'x.txt'", "select 2 /*! into outfile 'x.txt' */"}) {
    ExpectNoAnswer(sim::SqlRequest(QString::fromUtf8(sql)), sql);
    RemoteClient refused;
    ASSERT_TRUE(Request(refused, sim::ColumnsRequest(QString::fromUtf8(sql), 1)));
    ASSERT_TRUE(refused.ReceiveRecord(reply)) << sql;
    EXPECT_EQ(Hex(reply), "0000") << sql;
  }
}

TEST(ServerStartTest, APortInUseIsToldAndTheProgramGoesOn) {
  platform::RecordingPrompt prompt;
  platform::TcpListener taken;
  ASSERT_EQ(taken.Listen(std::string(), 0, 1), 0);
  CTcpServer server;
  // Both listen with address reuse, which does not allow two listeners on one port.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(server.Start(taken.Port()));
  const std::string log = testing::internal::GetCapturedStderr();
  // The technical line on standard error; the window says which port and why, in Chinese.
  EXPECT_EQ(log, "bind failed. error : " + std::to_string(EADDRINUSE) + "\n");
  const QString text = QStringLiteral("客户端服务无法在端口 %1 上监听: 端口已被其他程序占用。客户端程序无法连接!").arg(taken.Port());
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{text});
  EXPECT_EQ(prompt.Statuses(), std::vector<QString>{text});
  server.NotifyAreaClosed(kArea);  // a server that did not start takes broadcasts and drops them
}

}  // namespace
