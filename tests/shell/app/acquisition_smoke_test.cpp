// The started program acquires from a simulated device on a pseudo-terminal: a page of an area is
// open, an administrator starts acquisition from the frame's command, readings reach the page and
// history rows reach the database at the storage pass; closing the program stops it all.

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
