// The started program acquires from a simulated device on a pseudo-terminal: a page of an area is
// open, an administrator starts acquisition from the frame's command, readings reach the page and
// history rows reach the database at the storage pass; closing the program stops it all, and a
// close cancelled at any of its questions leaves acquisition, the pages and the login as they were,
// and readings the database never took are told at the close even after the area was stopped.

#include "app_fixture.h"

#include "acquisition/control/acquisition_controller.h"
#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/type_codes.h"
#include "core/storage/database_manager.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/tree/device_tree.h"
#include "tests/sim/polled_devices.h"

#include <QMdiArea>
#include <QStatusBar>

#include <algorithm>

namespace {

constexpr int kPort = 9;
constexpr int64_t kT0 = 1'900'000'000;

int HistoryRows() {
  std::vector<QStringList> rows;
  if (!DataBaseManager::Instance()->QueryRows(QStringLiteral("select count(*) from history"), rows, 1)) return -1;
  return rows.empty() || rows[0].isEmpty() ? -1 : rows[0][0].toInt();
}

class AcquisitionSmokeTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    CDriveManager::SetStoragePeriod(std::chrono::milliseconds(50));
    CAcquisitionController::SetAlarmThreadEnabled(false);
    korb::SetNowOverride(kT0);
    bus.SetChannel(1, 1, 215, 553);
    bus.SetChannel(1, 2, 220, 560);
    bus.SetChannel(1, 3, 225, 570);
    bus.Start();
    bus.Resolve(kPort);
  }
  void TearDown() override {
    m_app.reset();
    bus.Stop();
    sim::ResetResolver();
    CDriveManager::SetStoragePeriod(std::chrono::seconds(1));
    CAcquisitionController::SetAlarmThreadEnabled(true);
    korb::SetNowOverride(0);
    AppFixture::TearDown();
  }
  sim::QX530THDevice bus;
};

}  // namespace

namespace {

// Places the simulated device on the first area's page and starts acquisition as an administrator.
CDrawFrame* StartAcquiringPage(CMainFrame* frame, const QString& area) {
  if (!korb::singleton<CReservoirAreaMgr>::Instance()->InsertArea(area)) return nullptr;
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("TH1"), platform::Rect(0, 80, 150, 0), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), area, nullptr);
  if (!device) return nullptr;
  device->SetSerialPort(kPort);
  device->SetSampleInterval(1);
  const bool inserted = areas->InsertDevice(device, area);
  delete device;
  if (!inserted) return nullptr;
  CDeviceTree::Instance()->Fill();
  if (!AppFixture::WaitFor([&] { return frame->IsOpen(area); })) return nullptr;
  CDrawFrame* page = frame->FindPage(area);
  CDevice* placed = areas->LoadDevice(QStringLiteral("021"), areas->GetAreaId(area));
  if (!placed) return nullptr;
  page->GetDocument()->GetDeviceList().AddDevice(placed);
  frame->GetMdiArea()->setActiveSubWindow(page);
  frame->OnCommand(CAcquisitionController::ID_START_ACQUISITION);
  return page;
}

}  // namespace

TEST_F(AcquisitionSmokeTest, PageAcquiresAndStoresHistoryRows) {
  Start();
  const QString area = QStringLiteral("冷库");
  ASSERT_TRUE(Areas()->InsertArea(area));
  CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("TH1"), platform::Rect(0, 80, 150, 0), DEVICE_TYPE_QX530_TH, QStringLiteral("1"), area, nullptr);
  ASSERT_NE(device, nullptr);
  device->SetSerialPort(kPort);
  device->SetSampleInterval(1);
  ASSERT_TRUE(Areas()->InsertDevice(device, area));
  delete device;
  CDeviceTree::Instance()->Fill();  // the tree was filled before the area existed
  // The first area's page opens; the device is placed on it (as the new-device command does).
  ASSERT_TRUE(WaitFor([&] { return frame->IsOpen(area); }));
  CDrawFrame* page = frame->FindPage(area);
  CDevice* placed = Areas()->LoadDevice(QStringLiteral("021"), Areas()->GetAreaId(area));
  ASSERT_NE(placed, nullptr);
  page->GetDocument()->GetDeviceList().AddDevice(placed);
  frame->GetMdiArea()->setActiveSubWindow(page);

  LoginAdmin();
  ASSERT_TRUE(frame->IsCommandEnabled(CAcquisitionController::ID_START_ACQUISITION));
  frame->OnCommand(CAcquisitionController::ID_START_ACQUISITION);
  ASSERT_TRUE(page->GetActiveView()->IsAcquiring()) << (prompt.Texts().empty() ? "" : prompt.Texts().back().toStdString());
  EXPECT_TRUE(frame->IsAnyAreaAcquiring());
  EXPECT_TRUE(frame->IsCommandEnabled(CAcquisitionController::ID_STOP_ACQUISITION));
  ASSERT_TRUE(WaitFor([&] { return HistoryRows() == 3; }, 15000)) << HistoryRows();

  // The program's close: login confirmed, question answered, acquisition shut down.
  CMainFrame::SetLoginDialog([](bool) { return true; });
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  EXPECT_TRUE(frame->close());
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
  Exit();
  EXPECT_EQ(Record("UpperValue"), 2);
}

// Each question of the close can keep the program open: the confirm login, "正在采集是否退出?" and
// the save question of a modified page. Cancelling any of them leaves the device polled, the
// page acquiring and modified, the acquisition commands as they were, and the administrator
// logged in and named in the title; the log-out of the confirm login is taken back.
TEST_F(AcquisitionSmokeTest, ACancelledCloseLeavesAcquisitionPagesAndLoginAsTheyWere) {
  Start();
  LoginAdmin();
  frame->SetLoginTitle(Users()->GetUserName());
  const QString area = QStringLiteral("冷库");
  CDrawFrame* page = StartAcquiringPage(frame, area);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->GetActiveView()->IsAcquiring()) << (prompt.Texts().empty() ? "" : prompt.Texts().back().toStdString());
  page->GetDocument()->SetModifiedFlag(true);
  const QString title = frame->windowTitle();
  ASSERT_TRUE(title.contains(QStringLiteral("admin")));
  frame->UpdateCommandUI();
  const bool startEnabled = frame->IsCommandEnabled(CAcquisitionController::ID_START_ACQUISITION);
  const bool stopEnabled = frame->IsCommandEnabled(CAcquisitionController::ID_STOP_ACQUISITION);
  ASSERT_TRUE(stopEnabled);

  // The confirm login as the real dialog does it: the current user's name and password log out.
  bool confirmLogin = true;
  int logins = 0;
  CMainFrame::SetLoginDialog([&](bool confirm) {
    EXPECT_TRUE(confirm);
    ++logins;
    return confirmLogin && Users()->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 0);
  });
  const struct {
    const char* point;
    bool login;
    std::vector<platform::Prompt::Answer> answers;
    std::size_t questions;
  } cases[] = {
      {"login cancelled", false, {}, 0},
      {"acquiring question cancelled", true, {platform::Prompt::kAnswerCancel}, 1},
      {"save question cancelled", true, {platform::Prompt::kAnswerOk, platform::Prompt::kAnswerCancel}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    confirmLogin = c.login;
    logins = 0;
    prompt.Clear();
    for (auto answer : c.answers) prompt.QueueAnswer(answer);
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(logins, 1);
    ASSERT_EQ(prompt.Texts().size(), c.questions);
    if (c.questions >= 1) EXPECT_EQ(prompt.Texts()[0], QStringLiteral("正在采集是否退出?"));
    if (c.questions >= 2) EXPECT_EQ(prompt.Texts()[1], QStringLiteral("是否保存对 %1 的更改?").arg(area));

    EXPECT_NE(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
    ASSERT_EQ(frame->GetPages().size(), 1u);
    EXPECT_TRUE(page->GetActiveView()->IsAcquiring());
    EXPECT_TRUE(page->GetDocument()->IsModified());
    EXPECT_TRUE(Users()->IsLoggedIn());
    EXPECT_EQ(Users()->GetUserName(), QStringLiteral("admin"));
    EXPECT_EQ(Users()->GetUserType(), CUserManager::kUserAdmin);
    EXPECT_EQ(frame->windowTitle(), title);
    frame->UpdateCommandUI();
    EXPECT_EQ(frame->IsCommandEnabled(CAcquisitionController::ID_START_ACQUISITION), startEnabled);
    EXPECT_EQ(frame->IsCommandEnabled(CAcquisitionController::ID_STOP_ACQUISITION), stopEnabled);
    // The device is still polled.
    const std::size_t polled = bus.RequestCount();
    EXPECT_TRUE(bus.WaitForRequests(polled + 2, std::chrono::seconds(10)));
  }

  // Every question answered: the page is saved, acquisition shut down, the program may end.
  confirmLogin = true;
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  EXPECT_TRUE(frame->close());
  EXPECT_EQ(korb::singleton<CDriveManager>::Instance()->GetDriverCount(), 0);
  EXPECT_TRUE(frame->GetPages().empty());
  Exit();
}

// Readings a database that takes no write refused are kept while the program runs; when it closes
// after the area was stopped (nothing acquires any more), the count of those that were never stored
// is still told.
TEST_F(AcquisitionSmokeTest, ReadingsNeverStoredAreToldWhenTheProgramClosesAfterAStop) {
  Start();
  LoginAdmin();
  // The storage connections may read and not write, as a read-only database file.
  CDriveManager::SetStorageConnectionFactory([]() -> std::unique_ptr<CBasicDb> {
    std::unique_ptr<CBasicDb> own = DataBaseManager::Instance()->OpenSecondConnection();
    if (own && !own->Execute(QStringLiteral("pragma query_only = 1"))) return nullptr;
    return own;
  });
  struct Restore {
    ~Restore() { CDriveManager::SetStorageConnectionFactory(nullptr); }
  } restore;
  const QString area = QStringLiteral("冷库");
  CDrawFrame* page = StartAcquiringPage(frame, area);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->GetActiveView()->IsAcquiring()) << (prompt.Texts().empty() ? "" : prompt.Texts().back().toStdString());
  ASSERT_TRUE(WaitFor([&] { return frame->statusBar()->currentMessage().contains(QStringLiteral("条数据等待保存")); },
                      15000))
      << frame->statusBar()->currentMessage().toStdString();
  frame->OnCommand(CAcquisitionController::ID_STOP_ACQUISITION);
  ASSERT_FALSE(frame->IsAnyAreaAcquiring());
  EXPECT_EQ(HistoryRows(), 0);

  prompt.Clear();
  page->GetDocument()->SetModifiedFlag(false);
  EXPECT_TRUE(frame->close());
  const std::vector<QString> texts = prompt.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
    return text.contains(QStringLiteral("条等待保存的历史数据尚未保存到数据库"));
  })) << (texts.empty() ? "no message" : texts.back().toStdString());
  Exit();
}
