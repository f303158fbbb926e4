// The device and channel dialogs as the started program wires them: the device tree's "device
// properties" runs the model's dialog, and a channel's sheet renames the channel in the tree.

#include "core/model/device_types.h"
#include "devconfig/ui/channel_sheets.h"
#include "devconfig/ui/dialog_chn_proprety.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "shell/tree/device_tree.h"
#include "tests/shell/app/app_fixture.h"

#include <QLineEdit>
#include <QTimer>

namespace {

void WhenModalOpens(std::function<void(QWidget*)> step) {
  QTimer::singleShot(0, [step] {
    QWidget* widget = QApplication::activeModalWidget();
    if (!widget) return WhenModalOpens(step);
    step(widget);
  });
}

TEST_F(AppFixture, TreeDevicePropertiesAndChannelSheetsReachTheTreeAndTheDatabase) {
  Start();
  LoginAdmin();
  prompt.Clear();
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("North")));
  std::unique_ptr<CDevice> device(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("D1"), platform::Rect(0, 0, 150, 80), DEVICE_TYPE_QX520TH, QStringLiteral("5"),
      QStringLiteral("North"), nullptr));
  ASSERT_TRUE(device);
  ASSERT_TRUE(Areas()->InsertDevice(device.get(), QStringLiteral("North")));
  CDeviceTree* tree = CDeviceTree::Instance();
  ASSERT_TRUE(tree);
  tree->Fill();
  QTreeWidgetItem* item = tree->FindDevice(QStringLiteral("North"), QStringLiteral("D1"));
  ASSERT_TRUE(item);
  tree->setCurrentItem(item);

  QString caption;
  WhenModalOpens([&caption](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogDeviceProprety*>(widget);
    ASSERT_TRUE(dialog);
    caption = dialog->windowTitle();
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceProprety::IDC_NAME))->setText(QStringLiteral("Fridge"));
    dialog->OnOK();
  });
  tree->OnCommand(CDeviceTree::ID_DEVICE_PROPERTIES);
  EXPECT_EQ(caption, QStringLiteral("QX520TH属性"));
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(tree->FindDevice(QStringLiteral("North"), QStringLiteral("Fridge")));
  const int north = Areas()->GetAreaId(QStringLiteral("North"));
  EXPECT_EQ(Areas()->GetDeviceId(north, QStringLiteral("Fridge")), QStringLiteral("055"));

  // The sheet of one of its channels, opened as the page opens it.
  CChannel* channel = device->FindChannel(1);
  ASSERT_TRUE(channel);
  const QString oldName = channel->GetName();
  ASSERT_TRUE(tree->FindChannel(QStringLiteral("North"), QStringLiteral("Fridge"), oldName));
  channel->ShowProperties(frame);
  CDialogChnProprety* sheet = GetChannelPropertySheet(DEVICE_TYPE_QX520TH);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("QX520TH通道属性"));
  qobject_cast<QLineEdit*>(sheet->Control(CDialogChnProprety::IDC_NAME))->setText(QStringLiteral("Probe A"));
  sheet->OnSave();
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(channel->GetName(), QStringLiteral("Probe A"));
  EXPECT_TRUE(tree->FindChannel(QStringLiteral("North"), QStringLiteral("Fridge"), QStringLiteral("Probe A")));
  EXPECT_EQ(Areas()->GetChannelId(north, QStringLiteral("055"), QStringLiteral("Probe A")), 1);
}

}  // namespace
