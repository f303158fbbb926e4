// The live curve through the started program: a page acquires, readings arrive through the page's
// handler, the selected tile's channel is drawn in the "实时曲线" pane in its colours at its
// values' heights; the pane's menu exports a picture and changes the parameters, which the
// profile keeps and the next image follows.

#include "app_fixture.h"

#include "acquisition/drivers/messagge_manager.h"
#include "core/curves/kel_line_th.h"
#include "core/korb/helpers.h"
#include "core/model/device_types.h"
#include "core/model/type_codes.h"
#include "platform/profile.h"
#include "shell/curves/dialog_his_curve_set.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/tree/device_tree.h"
#include "tests/acquisition/support/test_page.h"

#include <QDockWidget>
#include <QImageReader>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>

namespace {

constexpr int64_t kT0 = 1'900'000'000;

// The y of a value in the live chart of an image of height `h` with the value axis lower..upper.
int ValueY(int h, float value, float upper = 100, float lower = 0) {
  const double height = h - 100;
  return (h - 50) + static_cast<int>(height * lower / (upper - lower) - height * value / (upper - lower));
}

bool RowHasColour(const QImage& image, int y, QRgb colour, int from, int to) {
  for (int x = from; x < to; ++x)
    if (image.pixel(x, y) == colour) return true;
  return false;
}

class LiveCurveTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    CAcquisitionController::SetAlarmThreadEnabled(false);
    korb::SetNowOverride(kT0);
  }
  void TearDown() override {
    SetCurveDialogRunner(nullptr);
    m_app.reset();
    CDeviceFoctory::SetDriveCreator(nullptr);
    CAcquisitionController::SetAlarmThreadEnabled(true);
    korb::SetNowOverride(0);
    AppFixture::TearDown();
  }
  // The image of the pane once the worker has drawn what `ready` wants.
  QImage WaitImage(CKelCurveWnd* window, const std::function<bool(const QImage&)>& ready) {
    QImage image;
    WaitFor([&] {
      window->PostRedraw();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      image = window->GetImage();
      return !image.isNull() && ready(image);
    });
    return image;
  }
};

}  // namespace

TEST_F(LiveCurveTest, SelectedChannelIsDrawnExportedAndItsRangeKept) {
  Start();
  CDeviceFoctory::SetDriveCreator([](int) { return new acqtest::NullDrive; });  // after the program's own
  const QString area = QStringLiteral("冷库");
  ASSERT_TRUE(Areas()->InsertArea(area));
  CDevice* device = korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("TH1"), platform::Rect(0, 80, 150, 0), DEVICE_TYPE_QX530TH, QStringLiteral("3"), area, nullptr);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(Areas()->InsertDevice(device, area));
  const QString key = CDevice::MakeDeviceKey(DEVICE_TYPE_QX530TH, QStringLiteral("3"));
  delete device;
  CDeviceTree::Instance()->Fill();
  ASSERT_TRUE(WaitFor([&] { return frame->IsOpen(area); }));
  CDrawFrame* page = frame->FindPage(area);
  CDevice* placed = Areas()->LoadDevice(key, Areas()->GetAreaId(area));
  ASSERT_NE(placed, nullptr);
  page->GetDocument()->GetDeviceList().AddDevice(placed);
  frame->GetMdiArea()->setActiveSubWindow(page);
  CDrawView* view = page->GetActiveView();

  auto* pane = qobject_cast<CCurvePane*>(frame->GetCurvePane()->widget());
  ASSERT_NE(pane, nullptr);
  frame->GetCurvePane()->show();
  frame->GetCurvePane()->raise();
  CKelCurveWnd* window = pane->GetCurveWnd();
  window->resize(600, 300);  // a known size, whatever the dock gives
  window->setMinimumSize(600, 300);

  LoginAdmin();
  frame->OnCommand(CAcquisitionController::ID_START_ACQUISITION);
  ASSERT_TRUE(view->IsAcquiring());
  CChannel* channel = placed->FindChannel(1);
  ASSERT_NE(channel, nullptr);
  view->SelectChannel(channel, false);
  for (int i = 0; i < 10; ++i) {
    korb::SetNowOverride(kT0 + 60 * i);
    const int pos = korb::singleton<CMessaggeManager>::Instance()->Post(DReading{key, 1, 25.0f, 60.0f});
    platform::MessageEvent reading(platform::WM_READING_ARRIVED, static_cast<platform::WPARAM>(pos), 0);
    QApplication::sendEvent(view, &reading);  // the page's handler, at this reading's time
  }
  ASSERT_TRUE(WaitFor([&] { return channel->GetLine()->GetCount() == 10; }));

  const QRgb green = qRgb(0, 255, 0);
  const QRgb blue = qRgb(0, 0, 255);
  QImage image = WaitImage(window, [&](const QImage& img) {
    return img.height() > 100 && RowHasColour(img, ValueY(img.height(), 25), green, 61, 200);
  });
  ASSERT_FALSE(image.isNull());
  const int h = image.height();
  EXPECT_TRUE(RowHasColour(image, ValueY(h, 25), green, 61, 200));
  EXPECT_TRUE(RowHasColour(image, ValueY(h, 60), blue, 61, 200));
  EXPECT_FALSE(RowHasColour(image, ValueY(h, 40), green, 61, 200));

  // The menu.
  std::unique_ptr<QMenu> menu = window->MakeContextMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("导出曲线"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("参数设置"));

  // A scripted export writes a PNG.
  const QString picture = folder.file(QStringLiteral("live.png"));
  SetCurveDialogRunner([&](QDialog& dialog) {
    auto& exportDialog = dynamic_cast<CDialogExportCurve&>(dialog);
    exportDialog.m_width->setText(QStringLiteral("640"));
    exportDialog.m_height->setText(QStringLiteral("480"));
    exportDialog.m_path->setText(picture);
    exportDialog.OnOk();
    return dialog.result();
  });
  menu->actions()[0]->trigger();
  EXPECT_EQ(QImageReader(picture).size(), QSize(640, 480));

  // A scripted range change: saved in "CurveParam", and the next image follows it.
  SetCurveDialogRunner([&](QDialog& dialog) {
    auto& settings = dynamic_cast<CDialogHisCurveSet&>(dialog);
    settings.m_upper->setText(QStringLiteral("50"));
    settings.m_lower->setText(QStringLiteral("0"));
    settings.OnOk();
    return dialog.result();
  });
  menu->actions()[1]->trigger();
  SetCurveDialogRunner(nullptr);
  EXPECT_EQ(platform::Profile::App().GetString(QStringLiteral("CurveParam"), QStringLiteral("UpRange")),
            QStringLiteral("50.00"));
  image = WaitImage(window, [&](const QImage& img) {
    return RowHasColour(img, ValueY(img.height(), 25, 50), green, 61, 200);
  });
  EXPECT_TRUE(RowHasColour(image, ValueY(image.height(), 25, 50), green, 61, 200));
  {
    std::lock_guard lock(window->GetLock());
    EXPECT_EQ(window->GetCurve()->GetParam().settings.UpRange, 50.0f);
  }
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();

  frame->OnCommand(CAcquisitionController::ID_STOP_ACQUISITION);
  EXPECT_FALSE(view->IsAcquiring());
}
