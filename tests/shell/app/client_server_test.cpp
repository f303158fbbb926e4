// Client programs against the started program: an independent client logs in on the client
// server's port, queries, fetches the open page's layout and background, follows acquisition and
// renames in the device tree, and is closed when the rights dialog saves.

#include "app_fixture.h"

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/remote/tcp_server.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/type_codes.h"
#include "core/storage/database_manager.h"
#include "core/users/ui/dialog_jurisdiction_mgr.h"
#include "devconfig/ui/config_services.h"
#include "shell/app/client_service.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/tree/device_tree.h"
#include "tests/sim/polled_devices.h"
#include "tests/sim/remote_client.h"

#include <QBuffer>
#include <QImage>
#include <QMdiArea>

#include <future>

using sim::ClientReader;
using sim::RemoteClient;

namespace {

// Given both to bus.Resolve and to the device's SetSerialPort, so that polling the device reaches
// the simulated bus.
constexpr int kPort = 9;
const QString kArea = QStringLiteral("冷库");

// Runs a blocking client step on another thread while the interface thread handles events.
template <class F>
auto OffUi(F f) {
  // The async policy forces a separate thread. A deferred task would not report ready, and the
  // wait below would run to its limit.
  auto result = std::async(std::launch::async, std::move(f));
  AppFixture::WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
  // Hands back the step's value, and would rethrow an exception thrown on the other thread.
  return result.get();
}

// The bus is in place before the program starts, StartWithPage then brings up the program and its
// page, and the helpers send client requests through OffUi so that the interface thread stays free
// to handle events.
class ClientServerTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // A static setting that outlives this fixture's program, so TearDown switches it on again for
    // the tests that follow.
    CAcquisitionController::SetAlarmThreadEnabled(false);
    // Arguments are device address, channel, then temperature and humidity in tenths: 215 and 553
    // reach the client as 21.5 and 55.3. Address 1 matches the identifier "1" given to the device
    // in StartWithPage.
    bus.SetChannel(1, 1, 215, 553);
    bus.SetChannel(1, 2, 220, 560);
    bus.SetChannel(1, 3, 225, 570);
    bus.Start();
    bus.Resolve(kPort);
  }
  void TearDown() override {
    // The program goes first, so that nothing polls the bus while it stops and its port mapping is
    // removed.
    m_app.reset();
    bus.Stop();
    sim::ResetResolver();
    CAcquisitionController::SetAlarmThreadEnabled(true);
    AppFixture::TearDown();
  }

  // The program with one area holding one device on its open page.
  void StartWithPage() {
    Start();
    ASSERT_NE(clientservice::Server(), nullptr);
    // Clients take the port from the running server, so no fixed number has to be free on the
    // machine.
    port = clientservice::Server()->GetPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Areas()->InsertArea(kArea));
    CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("TH1"), platform::Rect(0, 80, 150, 0), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), kArea, nullptr);
    ASSERT_NE(device, nullptr);
    device->SetSerialPort(kPort);
    device->SetSampleInterval(1);
    ASSERT_TRUE(Areas()->InsertDevice(device, kArea));
    // InsertDevice has stored the device, and this object is still owned here. The page works on a
    // second object, loaded from the store below under the id "021".
    delete device;
    CDeviceTree::Instance()->Fill();
    // Filling the tree leads to the page being open only after events are handled, so FindPage has
    // to wait for this.
    ASSERT_TRUE(WaitFor([&] { return frame->IsOpen(kArea); }));
    page = frame->FindPage(kArea);
    CDevice* placed = Areas()->LoadDevice(QStringLiteral("021"), Areas()->GetAreaId(kArea));
    ASSERT_NE(placed, nullptr);
    page->GetDocument()->GetDeviceList().AddDevice(placed);
    // The acquisition commands are sent to the frame and name no page, so this page is made the
    // active one first.
    frame->GetMdiArea()->setActiveSubWindow(page);
  }

  // Returns the user id from the reply; 23 is the code of an accepted login. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value. While this login stands,
  // requests on other connections from the same address are answered too.
  int LogIn(RemoteClient& client) {
    int32_t code = 0, id = 0;
    EXPECT_TRUE(OffUi([&] { return client.Login(port, QStringLiteral("admin"), QStringLiteral("qelto"), code, id); }));
    EXPECT_EQ(code, 23);
    return id;
  }
  // One request on a new connection; its reply record (empty when the connection closed first).
  std::string Ask(const std::string& request, bool* answered = nullptr) {
    // Capturing locals by reference works because OffUi does not return before the step has
    // finished.
    return OffUi([&] {
      RemoteClient client;
      std::string reply;
      // The steps stop at the first failure. The flag lets a caller tell a missing reply from one
      // that was received.
      const bool ok = client.Connect(port) && client.SendRecord(request) && client.ReceiveRecord(reply, 8000);
      if (answered) *answered = ok;
      return reply;
    });
  }
  // True only if the connection and the send succeeded and not one byte came back in time. A
  // server that cannot be reached gives false, so it does not pass as a refusal.
  bool Unanswered(const std::string& request) {
    return OffUi([&] {
      RemoteClient client;
      std::string bytes;
      return client.Connect(port) && client.SendRecord(request) && !client.ReceiveRaw(bytes, 1, 3000);
    });
  }
  // The next broadcast record with this code (others are skipped).
  std::string Next(RemoteClient& client, int32_t code) {
    return OffUi([&] {
      std::string record;
      // Skipped records are gone, so callers must await broadcasts in the order they are sent.
      // Each receive has its own limit, and a timeout or a close ends the loop with an empty
      // string.
      while (client.ReceiveRecord(record, 10000)) {
        // A temporary reader looks at the code and the record is returned whole, which is why
        // callers read one Int before the fields.
        if (ClientReader(record).Int() == code) return record;
      }
      return std::string();
    });
  }

  sim::QX530THDevice bus;
  // The port and the page are usable only after StartWithPage has set them.
  uint16_t port = 0;
  CDrawFrame* page = nullptr;
};

}  // namespace

TEST_F(ClientServerTest, AClientLogsInQueriesAndFetchesTheOpenPage) {
  StartWithPage();
  QImage picture(40, 30, QImage::Format_RGB32);
  // One flat colour, so any pixel can stand for the picture when the background comes back.
  picture.fill(qRgb(10, 200, 30));
  QByteArray png;
  {
    // The inner block ends the buffer's life before the bytes in png are loaded.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  ASSERT_TRUE(page->GetDocument()->GetImage().LoadFromData(png));
  page->GetDocument()->GetImage().Render(40, 30);

  // The same four requests are sent twice, before the login and after the rights are saved, and
  // must go unanswered both times.
  const std::string readingRequests[] = {
      sim::SqlRequest(QStringLiteral("select reservoir_name from reservoir_area")), sim::LayoutRequest(kArea, 1),
      sim::BackgroundRequest(kArea), sim::ColumnsRequest(QStringLiteral("select reservoir_name from reservoir_area"), 1)};
  for (const std::string& request : readingRequests) EXPECT_TRUE(Unanswered(request)) << "before any login";

  // A wrong password is refused and closed.
  bool answered = false;
  std::string reply = Ask(sim::LoginRequest(QStringLiteral("admin"), QStringLiteral("wrong")), &answered);
  ASSERT_TRUE(answered);
  ClientReader refused(reply);
  // A refusal has the same shape as an accepted login: code 22 instead of 23, and -1 in place of
  // the user id.
  EXPECT_EQ(refused.Int(), 22);
  EXPECT_EQ(refused.Int(), -1);

  RemoteClient session;
  const int id = LogIn(session);
  int adminId = 0;
  ASSERT_TRUE(Users()->CheckLogin(QStringLiteral("admin"), QStringLiteral("qelto"), adminId));
  EXPECT_EQ(id, adminId);

  // A SELECT: the ready block, its row, then the close.
  const auto rows = OffUi([&] {
    std::vector<std::string> out;
    RemoteClient client;
    std::string block, row;
    // The server sends an 8-byte block starting with 3 and holds the rows until it is
    // acknowledged. A failure at any step returns no rows, which the size check then reports.
    if (!client.Connect(port) || !client.SendRecord(sim::SqlRequest(QStringLiteral("select reservoir_name from reservoir_area"))) ||
        !client.ReceiveRaw(block, 8) || block[0] != 3 || !client.SendAck()) {
      return out;
    }
    // Each row is acknowledged before the next is awaited; the server's close makes the receive
    // fail and ends the loop.
    while (client.ReceiveRecord(row)) {
      out.push_back(row);
      client.SendAck();
    }
    return out;
  });
  ASSERT_EQ(rows.size(), 1u);
  ClientReader row(rows[0]);
  EXPECT_EQ(row.Int(), 1);
  EXPECT_EQ(row.String(), kArea);

  // A DELETE is refused and deletes nothing.
  EXPECT_TRUE(Unanswered(sim::SqlRequest(QStringLiteral("delete from device"))));
  EXPECT_EQ(Areas()->GetAreaId(kArea) > 0, true);
  std::vector<QStringList> count;
  ASSERT_TRUE(DataBaseManager::Instance()->QueryRows(QStringLiteral("select count(*) from device"), count, 1));
  // QueryRows fills one list per column, so this is the first row of the only column.
  EXPECT_EQ(count[0].value(0), QStringLiteral("1"));

  // The column-wise query.
  reply = Ask(sim::ColumnsRequest(QStringLiteral("select reservoir_name, reservoir_id from reservoir_area"), 2), &answered);
  ASSERT_TRUE(answered);
  ClientReader columns(reply);
  // The reply goes column by column, each with its own row count: 1, the name, then 1, the id.
  // Numbers travel as text.
  ASSERT_EQ(columns.Count(), 1u);
  EXPECT_EQ(columns.String(), kArea);
  ASSERT_EQ(columns.Count(), 1u);
  EXPECT_EQ(columns.String(), QString::number(Areas()->GetAreaId(kArea)));

  // The layout: no rights for this user, then the page's part, which loads back into its devices.
  reply = Ask(sim::LayoutRequest(kArea, id), &answered);
  ASSERT_TRUE(answered);
  ClientReader layout(reply);
  EXPECT_EQ(layout.Int(), 0);
  // Everything after the rights goes into one archive, which must be read in the order it was
  // written: devices, acquiring flag, picture flag.
  platform::Archive ar(QByteArray::fromStdString(layout.Raw(layout.Left())));
  CDrawDoc copy;
  copy.SerializeLayout(ar);
  std::vector<CDevice*> devices;
  copy.GetDeviceList().GetDevices(devices);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->GetDeviceId(), QStringLiteral("021"));
  std::vector<CChannel*> channels;
  devices[0]->GetChannels(channels);
  EXPECT_EQ(channels.size(), static_cast<size_t>(devices[0]->GetChannelCount()));
  EXPECT_EQ(ar.ReadInt32(), 0);  // not acquiring
  EXPECT_EQ(ar.ReadInt32(), 1);  // a background picture
  // Nothing left over shows that the reader and the server agree on the whole format.
  EXPECT_EQ(ar.BytesLeft(), 0u);

  // The background: a BMP that decodes to the page's picture.
  reply = Ask(sim::BackgroundRequest(kArea), &answered);
  ASSERT_TRUE(answered);
  ClientReader background(reply);
  EXPECT_EQ(background.Int(), 1);
  const int32_t size = background.Int();
  // The size sent ahead of the picture says how many bytes belong to it.
  const QImage decoded = QImage::fromData(QByteArray::fromStdString(background.Raw(static_cast<size_t>(size))), "BMP");
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), QSize(40, 30));
  // The mask drops the alpha byte, which qRgb sets to 255 and a decoded BMP need not carry.
  EXPECT_EQ(decoded.pixel(5, 5) & 0xFFFFFF, qRgb(10, 200, 30) & 0xFFFFFF);

  // A page that is not open gets no answer.
  EXPECT_TRUE(Unanswered(sim::LayoutRequest(QStringLiteral("仓库"), id)));

  // Saving rights closes the client; its address has no login any more.
  {
    CDialogJurisdictionMgr dialog(frame);
    // Accepting is enough: the dialog is not shown and no right is altered, yet the client is
    // closed.
    dialog.accept();
  }
  EXPECT_TRUE(OffUi([&] { return session.WaitClosed(); }));
  for (const std::string& request : readingRequests) EXPECT_TRUE(Unanswered(request)) << "after the rights changed";
}

TEST_F(ClientServerTest, ALoggedInClientFollowsAcquisitionAndTheTree) {
  StartWithPage();
  RemoteClient session;
  LogIn(session);
  LoginAdmin();

  frame->OnCommand(CAcquisitionController::ID_START_ACQUISITION);
  ASSERT_TRUE(page->GetActiveView()->IsAcquiring());
  ClientReader started(Next(session, 24));
  started.Int();
  EXPECT_EQ(started.String(), kArea);
  // One record per reading: the device's three channels, with their values.
  std::map<int, std::pair<float, float>> readings;
  for (int i = 0; i < 3; ++i) {
    ClientReader reading(Next(session, 16));
    ASSERT_EQ(reading.Int(), 16);
    EXPECT_EQ(reading.String(), kArea);
    EXPECT_EQ(reading.String(), QStringLiteral("021"));
    const int channel = reading.Int();
    const float t = reading.Float();
    const float h = reading.Float();
    // The last field is read too, so that the Failed check covers the record to its end.
    reading.Int();
    EXPECT_FALSE(reading.Failed());
    readings[channel] = {t, h};
  }
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_FLOAT_EQ(readings[1].first, 21.5f);
  EXPECT_FLOAT_EQ(readings[1].second, 55.3f);

  frame->OnCommand(CAcquisitionController::ID_STOP_ACQUISITION);
  ClientReader stopped(Next(session, 25));
  stopped.Int();
  EXPECT_EQ(stopped.String(), kArea);

  // Renames in the tree.
  CDeviceTree* tree = CDeviceTree::Instance();
  tree->OnRenameDevice(kArea, QStringLiteral("TH1"), QStringLiteral("温湿度1"));
  ClientReader device(Next(session, 41));
  device.Int();
  EXPECT_EQ(device.String(), kArea);
  EXPECT_EQ(device.String(), QStringLiteral("TH1"));
  EXPECT_EQ(device.String(), QStringLiteral("温湿度1"));

  CDevice* placed = page->GetDocument()->GetDeviceList().FindDeviceById(QStringLiteral("021"));
  ASSERT_NE(placed, nullptr);
  CChannel* first = placed->FindChannel(1);
  ASSERT_NE(first, nullptr);
  // Copied before the rename, because the record must carry the name the channel had until then.
  const QString oldChannel = first->GetName();
  // The device is addressed by the name it received in the step above.
  tree->OnRenameChannel(kArea, QStringLiteral("温湿度1"), oldChannel, QStringLiteral("入口"));
  ClientReader channel(Next(session, 50));
  channel.Int();
  EXPECT_EQ(channel.String(), kArea);
  EXPECT_EQ(channel.String(), QStringLiteral("温湿度1"));
  EXPECT_EQ(channel.String(), oldChannel);
  EXPECT_EQ(channel.String(), QStringLiteral("入口"));

  // A channel dialog's applied settings: record 52 through the program's hook.
  DeviceConfigHost().BroadcastChannel(kArea, first->GetName(), *first);
  ClientReader changed(Next(session, 52));
  changed.Int();
  EXPECT_EQ(changed.String(), kArea);
  EXPECT_EQ(changed.String(), first->GetName());

  LoginAdmin();  // areas are renamed by an administrator
  // Zero means the rename succeeded. It comes last because all earlier steps address the area as
  // kArea.
  EXPECT_EQ(tree->OnRenameArea(kArea, QStringLiteral("仓库")), 0);
  ClientReader area(Next(session, 37));
  area.Int();
  EXPECT_EQ(area.String(), kArea);
  EXPECT_EQ(area.String(), QStringLiteral("仓库"));
}

TEST_F(ClientServerTest, ExitWithAClientLoggedInAndAStreamInFlightIsPrompt) {
  StartWithPage();
  RemoteClient session;
  LogIn(session);
  RemoteClient stream;
  ASSERT_TRUE(OffUi([&] {
    std::string block;
    return stream.Connect(port) && stream.SendRecord(sim::SqlRequest(QStringLiteral("select reservoir_name from reservoir_area"))) &&
           stream.ReceiveRaw(block, 8);  // the server now waits for the acknowledgement
  }));
  const auto start = std::chrono::steady_clock::now();
  Exit();
  // The bound shows that leaving does not wait on a client that withholds its acknowledgement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The program has ended and needs no more events, so these waits can block this thread directly.
  EXPECT_TRUE(session.WaitClosed(1000));
  EXPECT_TRUE(stream.WaitClosed(1000));
  EXPECT_EQ(clientservice::Server(), nullptr);
}
