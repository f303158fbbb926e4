/*
 * Gives each test a fresh database holding the two areas North and East, and puts members of the
 * fixture in the place of the program's pages and of the host that dialogs report to. SetUp
 * registers the model classes and starts the database before it inserts the areas. It also hands
 * out pointers to its own members, so TearDown takes those back before the members die and
 * destroys the manager singletons. The tests act through Login, AddDevice and WhenModalOpens, then
 * read what happened from the recorded prompt texts and host events.
 */
#pragma once
// The site of the device and channel dialog tests: SQLite in a private program folder, the
// recording prompt, open pages as a stand-in (for the acquiring state), and a host that records
// what the dialogs tell the tree, the client programs and the curve pane.

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/model/model_classes.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "devconfig/ui/config_services.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace devconfigtest {

class PagesStandIn : public IAreaPages {
 public:
  // Open and acquiring are one state here: an area counts as open exactly while a test lists it in
  // `acquiring`.
  bool IsOpen(const QString& area) override { return acquiring.contains(area); }
  void Activate(const QString&) override {}
  bool Open(const QString&, const QString&) override { return true; }
  void Close(const QString&) override {}
  CDeviceList* GetDevices(const QString&) override { return nullptr; }
  void SetPath(const QString&, const QString&) override {}
  bool IsAcquiring(const QString& area) override { return acquiring.contains(area); }
  bool DeleteAllChannels(const QString&) override { return true; }
  QStringList acquiring;
};

class RecordingHost : public IDeviceConfigHost {
 public:
  void DeviceChanged(const QString& area, const QString& oldName, CDevice* device) override {
    events << QStringLiteral("device changed %1/%2>%3").arg(area, oldName, device->GetName());
    // The tree stores the renamed settings, as CDeviceTree::OnDeviceChanged does.
    korb::singleton<CReservoirAreaMgr>::Instance()->UpdateDevice(device, area, oldName);
  }
  void RenameChannel(const QString& area, const QString& device, const QString& oldName,
                     const QString& newName) override {
    events << QStringLiteral("rename channel %1/%2/%3>%4").arg(area, device, oldName, newName);
    korb::singleton<CReservoirAreaMgr>::Instance()->RenameChannel(area, device, oldName, newName);
  }
  void BroadcastChannel(const QString& area, const QString& channelName, CChannel& channel) override {
    // The names go in through one two-argument arg(), so a name that contains a place marker is
    // not filled in a second time. The limit then takes %3.
    events << QStringLiteral("record 52 %1/%2 upper %3").arg(area, channelName).arg(channel.GetTempUpperLimit());
  }
  void RefreshCurves() override { events << QStringLiteral("refresh curves"); }
  QStringList events;
};

class SiteTest : public testing::Test {
 protected:
  SiteTest() = default;
  explicit SiteTest(dbtest::Engine engine) : env(engine) {}

  void SetUp() override {
    RegisterModelClasses();
    ASSERT_TRUE(env.Start());
    CReservoirAreaMgr::SetPages(&pages);
    SetDeviceConfigHost(&host);
    // Looks the manager up at each call instead of capturing it, so no pointer to a destroyed
    // singleton is kept.
    CDeviceFoctory::SetAreaIdResolver([](const QString& a) { return Areas()->GetAreaId(a); });
    ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("North")));
    ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("East")));
  }
  void TearDown() override {
    // The resolver calls Areas(), so it goes before the manager is destroyed.
    CDeviceFoctory::SetAreaIdResolver(nullptr);
    SetDeviceConfigHost(nullptr);
    CReservoirAreaMgr::SetPages(nullptr);
    korb::singleton<CUserManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }

  static CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

  // A stored device with its channels; the returned object is the caller's.
  std::unique_ptr<CDevice> AddDevice(const QString& area, int type, const QString& serial, const QString& name) {
    std::unique_ptr<CDevice> device(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
        name, platform::Rect(0, 0, 150, 80), type, serial, area, nullptr));
    EXPECT_TRUE(device);
    // Expectations rather than assertions, because an ASSERT cannot leave a function that returns
    // a value. After a failure the caller may get null.
    if (device) EXPECT_TRUE(Areas()->InsertDevice(device.get(), area));
    return device;
  }

  // 0 nobody, 1 the administrator, 2 an operator.
  void Login(int type) {
    auto* users = korb::singleton<CUserManager>::Instance();
    users->ClearLogin();
    if (type == 1) {
      ASSERT_TRUE(users->Login(QStringLiteral("qelto"), 1, QStringLiteral("admin"), 1));
    } else if (type == 2) {
      // Adds the operator when missing, so a test may log in as type 2 more than once.
      if (!users->UserExists(QStringLiteral("op"))) ASSERT_TRUE(users->AddUser(QStringLiteral("op"), QStringLiteral("pw"), 2));
      ASSERT_TRUE(users->Login(QStringLiteral("pw"), 2, QStringLiteral("op"), 1));
    }
    // Messages from before the login are dropped: Texts() then holds what the test itself caused.
    prompt.Clear();
  }

  // Runs `step` on the next modal dialog that opens.
  static void WhenModalOpens(std::function<void(QWidget*)> step) {
    // Arm this before the call that opens the dialog, since that call blocks until the dialog
    // closes. The timer fires inside the dialog's own event loop, and while no modal widget is up
    // it arms itself again.
    QTimer::singleShot(0, [step] {
      QWidget* widget = QApplication::activeModalWidget();
      if (!widget) return WhenModalOpens(step);
      step(widget);
    });
  }

  QStringList Texts() const {
    QStringList texts;
    for (const QString& t : prompt.Texts()) texts << t;
    return texts;
  }

  // The engine given to the second constructor replaces this default.
  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
  PagesStandIn pages;
  RecordingHost host;
};

}  // namespace devconfigtest
