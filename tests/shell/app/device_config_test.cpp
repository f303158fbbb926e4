// The device and channel dialogs as the started program wires them: the device tree's "device
// properties" runs the model's dialog, and a channel's sheet renames the channel in the tree.

#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "devconfig/ui/channel_sheets.h"
#include "devconfig/ui/dialog_chn_proprety.h"
#include "devconfig/ui/config_services.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "devconfig/ui/dialog_new_device.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "ui/colour_button.h"
#include "shell/tree/device_tree.h"
#include "tests/shell/app/app_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Call this before the command that opens the dialog: a modal dialog blocks its caller, and the
// timer fires inside the dialog's own event loop. If no modal widget is active yet, the timer is
// set again until one is.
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
  // Drops whatever the start and the login showed, so that later checks on the prompt see only the
  // steps under test.
  prompt.Clear();
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("North")));
  std::unique_ptr<CDevice> device(korb::singleton<CDeviceFoctory>::Instance()->NewDevice(
      QStringLiteral("D1"), platform::Rect(0, 0, 150, 80), DEVICE_TYPE_QX520TH, QStringLiteral("5"),
      QStringLiteral("North"), nullptr));
  ASSERT_TRUE(device);
  // Only a pointer is lent. The test keeps the device because the channel sheet below works on one
  // of its channels.
  ASSERT_TRUE(Areas()->InsertDevice(device.get(), QStringLiteral("North")));
  CDeviceTree* tree = CDeviceTree::Instance();
  ASSERT_TRUE(tree);
  tree->Fill();
  QTreeWidgetItem* item = tree->FindDevice(QStringLiteral("North"), QStringLiteral("D1"));
  ASSERT_TRUE(item);
  // The properties command names no device; it acts on the tree's current item.
  tree->setCurrentItem(item);

  QString caption;
  // Filling caption by reference works because OnCommand returns only after the modal dialog has
  // closed.
  WhenModalOpens([&caption](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogDeviceProprety*>(widget);
    ASSERT_TRUE(dialog);
    caption = dialog->windowTitle();
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceProprety::IDC_NAME))->setText(QStringLiteral("Fridge"));
    dialog->OnOK();
  });
  tree->OnCommand(CDeviceTree::ID_DEVICE_PROPERTIES);
  // The model's name in the caption shows that the dialog was chosen by the device's type.
  EXPECT_EQ(caption, QStringLiteral("QX520TH属性"));
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(tree->FindDevice(QStringLiteral("North"), QStringLiteral("Fridge")));
  const int north = Areas()->GetAreaId(QStringLiteral("North"));
  // The database finds the device under the new name, so the rename went beyond the tree.
  EXPECT_EQ(Areas()->GetDeviceId(north, QStringLiteral("Fridge")), QStringLiteral("055"));

  // The sheet of one of its channels, opened as the page opens it.
  CChannel* channel = device->FindChannel(1);
  ASSERT_TRUE(channel);
  const QString oldName = channel->GetName();
  // The channel is still found below the renamed device, so the rename kept the device's children.
  ASSERT_TRUE(tree->FindChannel(QStringLiteral("North"), QStringLiteral("Fridge"), oldName));
  // Unlike the device dialog, the sheet does not block: the call returns while it is open, so no
  // step has to be queued beforehand.
  channel->ShowProperties(frame);
  // Sheets are looked up by device type, not by channel, and GetChannel tells which channel one
  // currently shows.
  CDialogChnProprety* sheet = GetChannelPropertySheet(DEVICE_TYPE_QX520TH);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("QX520TH通道属性"));
  qobject_cast<QLineEdit*>(sheet->Control(CDialogChnProprety::IDC_NAME))->setText(QStringLiteral("Probe A"));
  sheet->OnSave();
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(channel->GetName(), QStringLiteral("Probe A"));
  EXPECT_TRUE(tree->FindChannel(QStringLiteral("North"), QStringLiteral("Fridge"), QStringLiteral("Probe A")));
  // The channel keeps its number 1; only the name stored with it changes.
  EXPECT_EQ(Areas()->GetChannelId(north, QStringLiteral("055"), QStringLiteral("Probe A")), 1);
}

}  // namespace

namespace {

// Forwards to the program's host and records what the dialogs told the client programs and the
// curve pane.
class RecordingConfigHost : public IDeviceConfigHost {
 public:
  // The program's host is passed in before this object takes its place, so m_inner refers to the
  // real one. It must therefore be created after Start.
  explicit RecordingConfigHost(IDeviceConfigHost& inner) : m_inner(inner) { SetDeviceConfigHost(this); }
  // Puts the program's host back when the test's scope ends, before the fixture shuts the program
  // down.
  ~RecordingConfigHost() override { SetDeviceConfigHost(&m_inner); }
  // Forwarded without a record, because the test checks a device's rename through the tree, the
  // database and the page.
  void DeviceChanged(const QString& areaName, const QString& oldName, CDevice* device) override {
    m_inner.DeviceChanged(areaName, oldName, device);
  }
  void RenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                     const QString& newName) override {
    // Noted as old name, arrow, new name, so a single string comparison checks both names and
    // their direction.
    renames.push_back(oldName + "->" + newName);
    m_inner.RenameChannel(areaName, deviceName, oldName, newName);
  }
  void BroadcastChannel(const QString& areaName, const QString& channelName, CChannel& channel) override {
    // The values are copied at the time of the call. They show what the channel held when it was
    // broadcast, whatever happens to it later.
    broadcasts.push_back({areaName, channelName, channel.GetTempUpperLimit(), channel.GetSaveInterval()});
    m_inner.BroadcastChannel(areaName, channelName, channel);
  }
  void RefreshCurves() override {
    ++curveRefreshes;
    m_inner.RefreshCurves();
  }

  struct Broadcast {
    QString area, channel;
    float tempUpper;
    int saveInterval;
  };
  std::vector<QString> renames;
  std::vector<Broadcast> broadcasts;
  int curveRefreshes = 0;

 private:
  IDeviceConfigHost& m_inner;
};

// Finds the object on the page, not the database row. The pointer is good only while that page is
// open, so it is looked up again after each reopening.
CDevice* PageDevice(CDrawView* view, const QString& name) {
  return view->GetDrawDoc()->GetDeviceList().FindDeviceByName(name);
}

// The whole road on a real page: the page's "新建设备" through its dialog, the tree's device
// properties, a tile's sheet opened by a double click and saved with its button; then the page is
// closed and opened again.
TEST_F(AppFixture, NewDeviceTreePropertiesAndTileSheetOnARealPage) {
  Start();
  LoginAdmin();
  prompt.Clear();
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("冷库")));
  CDeviceTree* tree = CDeviceTree::Instance();
  ASSERT_TRUE(tree);
  tree->Fill();
  Areas()->OpenAreaLayout(QStringLiteral("冷库"));
  // Opening takes effect at once, so the page can be looked up without a wait; closing, further
  // down, needs one.
  CDrawFrame* page = frame->FindPage(QStringLiteral("冷库"));
  ASSERT_TRUE(page);
  CDrawView* view = page->GetActiveView();
  ASSERT_TRUE(view);
  RecordingConfigHost host(DeviceConfigHost());

  // New device: QX530TH at address 7, two channels on the page.
  WhenModalOpens([](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogNewDevice*>(widget);
    ASSERT_TRUE(dialog);
    auto* model = qobject_cast<QComboBox*>(dialog->Control(CDialogNewDevice::IDC_MODEL));
    // The model is picked by its text, so the test does not depend on the order of the list.
    model->setCurrentIndex(model->findText(QStringLiteral("QX530TH")));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewDevice::IDC_IDENTIFIER))->setText(QStringLiteral("7"));
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewDevice::IDC_NAME))->setText(QStringLiteral("一号柜"));
    dialog->OnOK();
  });
  view->OnCommand(CDrawView::kNewDevice);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  const int areaId = Areas()->GetAreaId(QStringLiteral("冷库"));
  const QString deviceId = Areas()->GetDeviceId(areaId, QStringLiteral("一号柜"));
  EXPECT_FALSE(deviceId.isEmpty());
  CDevice* device = PageDevice(view, QStringLiteral("一号柜"));
  ASSERT_TRUE(device);
  std::vector<CChannel*> channels;
  device->GetChannels(channels);
  ASSERT_FALSE(channels.empty());
  EXPECT_TRUE(tree->FindDevice(QStringLiteral("冷库"), QStringLiteral("一号柜")));

  // The tree's device properties rename it; the page's device follows.
  tree->setCurrentItem(tree->FindDevice(QStringLiteral("冷库"), QStringLiteral("一号柜")));
  WhenModalOpens([](QWidget* widget) {
    auto* dialog = qobject_cast<CDialogDeviceProprety*>(widget);
    ASSERT_TRUE(dialog);
    qobject_cast<QLineEdit*>(dialog->Control(CDialogDeviceProprety::IDC_NAME))->setText(QStringLiteral("冷柜A"));
    dialog->OnOK();
  });
  tree->OnCommand(CDeviceTree::ID_DEVICE_PROPERTIES);
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(tree->FindDevice(QStringLiteral("冷库"), QStringLiteral("冷柜A")));
  // The id from before the rename shows that the same row was renamed and no second device was
  // stored.
  EXPECT_EQ(Areas()->GetDeviceId(areaId, QStringLiteral("冷柜A")), deviceId);
  // The same pointer comes back: the page's device was renamed in place, so device stays usable
  // below.
  ASSERT_EQ(PageDevice(view, QStringLiteral("冷柜A")), device);

  // A double click on the first tile opens its sheet; so does "通道属性". Opened and cancelled (a
  // name typed, then "取消"), the sheet leaves the channel and the page as they were, and closing
  // the page asks nothing.
  ASSERT_TRUE(view->GetDrawDoc()->DoFileSave());
  ASSERT_FALSE(view->GetDrawDoc()->IsModified());
  CChannel* channel = device->FindChannel(1);
  ASSERT_TRUE(channel);
  const QString oldName = channel->GetName();
  page->showMaximized();
  // A fixed, roomy viewport gives the tile a place inside the area that receives the mouse events.
  view->viewport()->resize(1200, 900);
  // Captures by reference, so after the page is reopened the same lambda clicks the new view at
  // the new channel's tile.
  auto doubleClickTile = [&] {
    const platform::Rect tile = view->DocToClient(channel->GetRect());
    // The midpoint lies inside the tile whichever of top and bottom is the larger number.
    const QPoint inside((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
  };
  CDialogChnProprety* sheet = nullptr;
  for (bool byCommand : {false, true}) {
    SCOPED_TRACE(byCommand ? "通道属性" : "double click");
    if (byCommand) {
      // The command acts on the selected channel, so the selection is reduced to this one.
      view->DeselectAll();
      channel->Select(1);
      view->OnChannelProperties();
    } else {
      doubleClickTile();
    }
    sheet = GetChannelPropertySheet(DEVICE_TYPE_QX530TH);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_EQ(sheet->GetChannel(), channel);
    // Opening the sheet alone must not mark the page as modified.
    EXPECT_FALSE(view->GetDrawDoc()->IsModified());
    qobject_cast<QLineEdit*>(sheet->Control(CDialogChnProprety::IDC_NAME))->setText(QStringLiteral("不要"));
    // The real button is clicked, so its connection to the cancelling code is tested as well.
    QTest::mouseClick(qobject_cast<QPushButton*>(sheet->Control(CDialogChnProprety::IDC_CANCEL)), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(view->GetDrawDoc()->IsModified());
    EXPECT_EQ(channel->GetName(), oldName);
  }
  frame->Close(QStringLiteral("冷库"));
  // The page goes away only while events are handled. Reopening too early could find the old page
  // again.
  ASSERT_TRUE(WaitFor([this] { return frame->FindPage(QStringLiteral("冷库")) == nullptr; }));
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  Areas()->OpenAreaLayout(QStringLiteral("冷库"));
  page = frame->FindPage(QStringLiteral("冷库"));
  ASSERT_TRUE(page);
  view = page->GetActiveView();
  ASSERT_TRUE(view);
  // The page's view, device and channel are all fetched anew, since the earlier pointers belonged
  // to the closed page. The sheet is kept: it is looked up by type and outlives the page.
  device = PageDevice(view, QStringLiteral("冷柜A"));
  ASSERT_TRUE(device);
  channel = device->FindChannel(1);
  ASSERT_TRUE(channel);
  page->showMaximized();
  view->viewport()->resize(1200, 900);
  // Loading a saved page must not count as a change, or the question at the close would prove
  // nothing about the sheet.
  EXPECT_FALSE(view->GetDrawDoc()->IsModified());

  // Opened again and saved, the sheet marks the page modified: its close asks to save it.
  doubleClickTile();
  ASSERT_TRUE(sheet->isVisible());
  ASSERT_EQ(sheet->GetChannel(), channel);
  EXPECT_FALSE(view->GetDrawDoc()->IsModified());

  auto edit = [sheet](int id, const QString& text) {
    qobject_cast<QLineEdit*>(sheet->Control(id))->setText(text);
  };
  edit(CDialogChnProprety::IDC_NAME, QStringLiteral("上层"));
  // The limits include a fraction and negative numbers, with the upper limit -2.5 above the lower
  // limit -18.
  edit(CDialogChnProprety::IDC_TEMP_UPPER, QStringLiteral("-2.5"));
  edit(CDialogChnProprety::IDC_TEMP_LOWER, QStringLiteral("-18"));
  edit(CDialogChnProprety::IDC_HUMI_UPPER, QStringLiteral("85"));
  edit(CDialogChnProprety::IDC_HUMI_LOWER, QStringLiteral("30"));
  edit(CDialogChnProprety::IDC_SAVE_INTERVAL, QStringLiteral("120"));
  // A COLORREF holds red in its lowest byte, so 0x0000FF is red and 0x00FF00 is green.
  qobject_cast<CColourButton*>(sheet->Control(CDialogChnProprety::IDC_TEMP_COLOUR))->SetColour(0x0000FF);
  qobject_cast<CColourButton*>(sheet->Control(CDialogChnProprety::IDC_HUMI_COLOUR))->SetColour(0x00FF00);
  // Sets the text of an editable box directly, so the unit need not be an entry in its list.
  qobject_cast<QComboBox*>(sheet->Control(CDialogChnProprety::IDC_TEMP_UNIT))->setEditText(QStringLiteral("℉"));
  qobject_cast<QComboBox*>(sheet->Control(CDialogChnProprety::IDC_HUMI_UNIT))->setEditText(QStringLiteral("%"));
  auto* save = qobject_cast<QPushButton*>(sheet->Control(CDialogChnProprety::IDC_SAVE));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->text(), QStringLiteral("保存"));
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_TRUE(prompt.Texts().empty()) << prompt.Texts().front().toStdString();
  EXPECT_FALSE(sheet->isVisible());

  // The channel, the tree, the client programs and the curve pane carry the new values.
  EXPECT_EQ(channel->GetName(), QStringLiteral("上层"));
  EXPECT_FLOAT_EQ(channel->GetTempUpperLimit(), -2.5f);
  EXPECT_FLOAT_EQ(channel->GetTempLowerLimit(), -18.f);
  EXPECT_FLOAT_EQ(channel->GetHumiUpperLimit(), 85.f);
  EXPECT_FLOAT_EQ(channel->GetHumiLowerLimit(), 30.f);
  EXPECT_EQ(channel->GetSaveInterval(), 120);
  EXPECT_EQ(channel->GetTempColor(), COLORREF(0x0000FF));
  EXPECT_EQ(channel->GetHumiColor(), COLORREF(0x00FF00));
  EXPECT_EQ(channel->GetTemperatureUnit(), QStringLiteral("℉"));
  EXPECT_EQ(channel->GetHumidityUnit(), QStringLiteral("%"));
  EXPECT_TRUE(tree->FindChannel(QStringLiteral("冷库"), QStringLiteral("冷柜A"), QStringLiteral("上层")));
  EXPECT_FALSE(tree->FindChannel(QStringLiteral("冷库"), QStringLiteral("冷柜A"), oldName));
  // Exactly one entry: the two cancelled openings renamed nothing, and the save renamed once.
  ASSERT_EQ(host.renames, std::vector<QString>{oldName + "->" + QStringLiteral("上层")});
  // Ten fields were edited, but one save sends one broadcast.
  ASSERT_EQ(host.broadcasts.size(), 1u);
  EXPECT_EQ(host.broadcasts[0].area, QStringLiteral("冷库"));
  // The broadcast already carries the new name and limit, so it has to be sent after the channel
  // has been updated.
  EXPECT_EQ(host.broadcasts[0].channel, QStringLiteral("上层"));
  EXPECT_FLOAT_EQ(host.broadcasts[0].tempUpper, -2.5f);
  EXPECT_EQ(host.broadcasts[0].saveInterval, 120);
  // At least one refresh is needed; the exact number is left open.
  EXPECT_GE(host.curveRefreshes, 1);

  // The channel's row: its name and display settings.
  EXPECT_EQ(Areas()->GetChannelId(areaId, deviceId, QStringLiteral("上层")), 1);
  std::vector<QStringList> rows;
  // Results come back by column: rows[0] lists the names and rows[4] the humidity units, and a
  // size of 1 means a single matching row.
  ASSERT_TRUE(korb::singleton<CDataBaseManager>::Instance()->QueryRows(
      QStringLiteral("select channel_name, temp_color, humi_color, temp_unit, humi_unit from channel "
                     "where reservoir_id = ? and device_id = ? and channel_id = 1"),
      rows, 5, {areaId, deviceId}));
  ASSERT_EQ(rows[0].size(), 1);
  EXPECT_EQ(rows[0][0], QStringLiteral("上层"));
  // Colours are stored as plain numbers and arrive as text, hence the conversion before comparing.
  EXPECT_EQ(rows[1][0].toLongLong(), 0x0000FF);
  EXPECT_EQ(rows[2][0].toLongLong(), 0x00FF00);
  EXPECT_EQ(rows[3][0], QStringLiteral("℉"));
  EXPECT_EQ(rows[4][0], QStringLiteral("%"));

  // Closed (its question answered "yes") and opened again, the page shows what was saved.
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  frame->Close(QStringLiteral("冷库"));
  ASSERT_TRUE(WaitFor([this] { return frame->FindPage(QStringLiteral("冷库")) == nullptr; }));
  EXPECT_FALSE(sheet->isVisible());
  Areas()->OpenAreaLayout(QStringLiteral("冷库"));
  page = frame->FindPage(QStringLiteral("冷库"));
  ASSERT_TRUE(page);
  CDevice* reopened = PageDevice(page->GetActiveView(), QStringLiteral("冷柜A"));
  ASSERT_TRUE(reopened);
  CChannel* again = reopened->FindChannel(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetName(), QStringLiteral("上层"));
  // The limits and the interval were not part of the query above; the reopened page shows that
  // they were saved too.
  EXPECT_FLOAT_EQ(again->GetTempUpperLimit(), -2.5f);
  EXPECT_FLOAT_EQ(again->GetTempLowerLimit(), -18.f);
  EXPECT_EQ(again->GetSaveInterval(), 120);
  EXPECT_EQ(again->GetTempColor(), COLORREF(0x0000FF));
  EXPECT_EQ(again->GetTemperatureUnit(), QStringLiteral("℉"));
  // The whole run since the prompt was cleared asked one question, at the close that followed a
  // real change.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("是否保存对 冷库 的更改?")});
}

}  // namespace
