// The names a user types for areas, devices and channels, through every place that takes one: the
// new-device, batch and new-channel checks, the device and channel properties checks, the add-area
// dialog, the area properties dialog and renaming in the tree. A name the program's code page
// (GBK) cannot hold is refused everywhere with its message, before anything is stored; an area
// name that cannot name a layout file ("." among them) is refused by the properties dialog as the
// rename refuses it.

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "devconfig/ui/dialog_bacth_new_eqm.h"
#include "devconfig/ui/dialog_chn_proprety.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "devconfig/ui/dialog_new_channel.h"
#include "devconfig/ui/dialog_new_device.h"
#include "platform/prompt.h"
#include "shell/app/canvas_dialogs.h"
#include "shell/tree/device_pane.h"
#include "shell/tree/device_tree.h"
#include "shell/tree/dialog_add_reservoir_area.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    ASSERT_TRUE(env.Start());
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return Areas()->GetAreaId(a); });
    ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("North")));
    device.reset(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        QStringLiteral("D1"), platform::Rect(0, 0, 150, 80), DEVICE_TYPE_QX530TH, QStringLiteral("1"),
        QStringLiteral("North"), nullptr));
    ASSERT_TRUE(device);
    ASSERT_TRUE(Areas()->InsertDevice(device.get(), QStringLiteral("North")));
    QStringList channels;
    Areas()->GetChannelNames(QStringLiteral("North"), QStringLiteral("D1"), channels);
    ASSERT_FALSE(channels.isEmpty());
    channel = channels.front();
    // Areas are added and renamed by an administrator.
    ASSERT_TRUE(korb::singleton<CUserManager>::Instance()->Login(QStringLiteral("qelto"), CUserManager::kUserAdmin,
                                                                 QStringLiteral("admin"), 1));
    pane = std::make_unique<CDevicePane>();
    pane->resize(300, 600);
    pane->show();
  }
  void TearDown() override {
    korb::singleton<CUserManager>::Destroy();
    pane.reset();
    device.reset();
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  CDeviceTree* tree() const { return pane->GetTree(); }
  // Renames the item in the tree as the label editor does; the message boxes it showed.
  std::vector<QString> Rename(QTreeWidgetItem* item, const QString& name) {
    prompt.Clear();
    tree()->EndLabelEdit(item, name);
    QApplication::processEvents();
    if (QWidget* editor = tree()->findChild<QLineEdit*>()) editor->close();
    return prompt.Texts();
  }

  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
  std::unique_ptr<CDevice> device;
  QString channel;
  std::unique_ptr<CDevicePane> pane;
};

TEST_F(NamesTest, NamesTheCodePageCannotHoldAreRefusedWhereverOneIsTyped) {
  const QString kNotStorable = QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  const struct {
    const char* name;
    bool storable;  // GBK holds every character
    bool areaFile;  // it can also name an area's layout file
  } names[] = {
      {"冷库😀", false, false}, {"한국", false, false}, {"冷库", true, true},    {"Ω区 2", true, true},
      {".", true, false},       {"..", true, false},     {"a/b", true, false},
  };
  for (const auto& c : names) {
    const QString name = QString::fromUtf8(c.name);
    SCOPED_TRACE(c.name);
    const QString deviceOrChannel = c.storable ? QString() : kNotStorable;

    // The checks of the device and channel dialogs and sheets.
    DNewDevice made;
    EXPECT_EQ(CheckNewDevice({DEVICE_TYPE_QX530TH, name, QStringLiteral("7")}, nullptr, nullptr, made), deviceOrChannel);
    EXPECT_EQ(CheckDeviceName(name, QStringLiteral("D1"), nullptr), deviceOrChannel);
    int first = 0, last = 0;
    EXPECT_EQ(CheckBatchInput({QStringLiteral("QX530TH"), QStringLiteral("1"), QStringLiteral("2"), name}, first, last),
              deviceOrChannel);
    EXPECT_EQ(CheckNewChannel(device.get(), 99, name), deviceOrChannel);
    EXPECT_EQ(CheckChannelName(name, channel, nullptr), deviceOrChannel);

    // The area properties dialog refuses, with its reason, what the rename would refuse.
    {
      prompt.Clear();
      CDialogViewProprety dialog(QStringLiteral("North"), 800, 600);
      dialog.NameEdit()->setText(name);
      dialog.accept();
      if (c.areaFile) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(prompt.Texts().empty());
      } else {
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(prompt.Texts(), std::vector<QString>{CReservoirAreaMgr::AreaNameRefusal(name)});
        if (!c.storable) EXPECT_EQ(CReservoirAreaMgr::AreaNameRefusal(name), kNotStorable);
      }
    }

    // Renaming in the tree: refused with the message, or renamed (and named back).
    QTreeWidgetItem* areaItem = tree()->FindArea(QStringLiteral("North"));
    ASSERT_TRUE(areaItem);
    const std::vector<QString> areaTexts = Rename(areaItem, name);
    if (c.areaFile) {
      EXPECT_TRUE(areaTexts.empty());
      EXPECT_NE(Areas()->GetAreaId(name), -1);
      EXPECT_TRUE(Rename(areaItem, QStringLiteral("North")).empty());
    } else {
      EXPECT_EQ(areaTexts, std::vector<QString>{c.storable ? QStringLiteral("修改失败!") : kNotStorable});
    }
    EXPECT_EQ(areaItem->text(0), QStringLiteral("North"));
    QTreeWidgetItem* deviceItem = tree()->FindDevice(QStringLiteral("North"), QStringLiteral("D1"));
    ASSERT_TRUE(deviceItem);
    QTreeWidgetItem* channelItem = tree()->FindChannel(QStringLiteral("North"), QStringLiteral("D1"), channel);
    ASSERT_TRUE(channelItem);
    for (auto [item, old] : {std::pair{deviceItem, QStringLiteral("D1")}, std::pair{channelItem, channel}}) {
      const std::vector<QString> texts = Rename(item, name);
      if (c.storable) {
        EXPECT_TRUE(texts.empty());
        EXPECT_EQ(item->text(0), name);
        EXPECT_TRUE(Rename(item, old).empty());
      } else {
        EXPECT_EQ(texts, std::vector<QString>{kNotStorable});
      }
      EXPECT_EQ(item->text(0), old);
    }
    QStringList devices;
    Areas()->GetDeviceNames(QStringLiteral("North"), devices);
    EXPECT_EQ(devices, QStringList{QStringLiteral("D1")});

    // The add-area dialog.
    QString added;
    const QString refusal = CDialogAddReservoirArea::AddArea(name, &added);
    EXPECT_EQ(refusal, c.areaFile ? QString() : c.storable ? QStringLiteral("添加失败!") : kNotStorable);
    if (c.areaFile) {
      EXPECT_EQ(added, name.trimmed());
      EXPECT_TRUE(Areas()->DeleteArea(added));
    }
    QStringList areas;
    Areas()->GetAreaNames(areas);
    EXPECT_EQ(areas, QStringList{QStringLiteral("North")});
  }
}

}  // namespace
