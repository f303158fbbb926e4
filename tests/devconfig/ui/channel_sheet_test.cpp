// The channel property sheets on SQLite: the checks and clamps of Save, what a save reaches (the
// channel, its row, the tree, record 52, the curve pane), the enabling rules, the reuse of one
// sheet per channel class, and a sheet letting go of a channel that is destroyed.

#include "core/model/channel.h"
#include "core/model/channel_models.h"
#include "devconfig/ui/channel_sheets.h"
#include "devconfig/ui/dialog_chn_proprety.h"
#include "devconfig/ui/dialog_chn_proprety_qx2450.h"
#include "tests/devconfig/ui/devconfig_fixture.h"
#include "ui/colour_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace {

using devconfigtest::SiteTest;
using Sheet = CDialogChnProprety;

// Sets up two devices in one area and a third in another, since channel names are compared within
// an area. User 1 is logged in because saving requires an administrator.
class ChannelSheetTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    // Needed before a channel can show its properties, as the tests do through ShowProperties and
    // ShowChannelProperties.
    InstallChannelPropertySheets();
    d1 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("1"), QStringLiteral("D1"));
    d2 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("2"), QStringLiteral("D2"));
    e1 = AddDevice(QStringLiteral("East"), DEVICE_TYPE_QX530TH, QStringLiteral("3"), QStringLiteral("E1"));
    Login(1);
  }
  void TearDown() override {
    // The devices and their channels go before the base class takes down the site they belong to.
    d1.reset();
    d2.reset();
    e1.reset();
    SiteTest::TearDown();
  }

  // The device keeps the channels, so the pointer is valid only as long as the device and that
  // channel exist. An index beyond the last channel throws.
  static CChannel* First(const CDevice& device, int index = 0) {
    std::vector<CChannel*> channels;
    device.GetChannels(channels);
    return channels.at(index);
  }
  Sheet* Open(CChannel* channel) {
    ShowChannelProperties(*channel, nullptr);
    Sheet* sheet = GetChannelPropertySheet(channel->GetTypeCode());
    EXPECT_TRUE(sheet && sheet->isVisible());
    // Events and prompts are cleared after the sheet is shown, so the tests see only what their
    // own input and the save cause.
    host.events.clear();
    prompt.Clear();
    return sheet;
  }
  static void Set(Sheet* sheet, int id, const QString& text) {
    QWidget* control = sheet->Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->setText(text);
    // This changes only a combo box that can be edited. Lists with fixed entries are set through
    // Select instead.
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->setEditText(text);
    FAIL() << "no text control " << id;
  }
  // The control has to be a line edit or a combo box, since the second cast is used without a
  // check.
  static QString Text(Sheet* sheet, int id) {
    QWidget* control = sheet->Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    return qobject_cast<QComboBox*>(control)->currentText();
  }
  static void Select(Sheet* sheet, int id, int index) { qobject_cast<QComboBox*>(sheet->Control(id))->setCurrentIndex(index); }

  std::unique_ptr<CDevice> d1, d2, e1;
};

TEST_F(ChannelSheetTest, SaveClampsTheDelayAndTheTileSize) {
  struct Case {
    const char *delay, *width, *height;
    // The delay is raised to at least 30, the width is kept within 150 to 2000 and the height
    // within 80 to 2000. A size that is not a number falls to the lower bound, so wide and high
    // give 150 and 80.
    int storedDelay, storedWidth, storedHeight;
  } const cases[] = {
      {"5", "100", "10", 30, 150, 80},
      {"30", "5000", "5000", 30, 2000, 2000},
      {"45", "wide", "high", 45, 150, 80},
      {"600", "300", "120", 600, 300, 120},
  };
  CChannel* channel = First(*d1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    // A successful save hides the sheet, so every row has to open it again.
    Sheet* sheet = Open(channel);
    Set(sheet, Sheet::IDC_OFFLINE_DELAY, QString::fromUtf8(c.delay));
    Set(sheet, Sheet::IDC_WIDTH, QString::fromUtf8(c.width));
    Set(sheet, Sheet::IDC_HEIGHT, QString::fromUtf8(c.height));
    sheet->OnSave();
    // Clamping is silent: a value out of range is corrected without a message, unlike the inputs
    // that the next test sees refused.
    EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(channel->GetOfflineTimeout(), c.storedDelay);
    EXPECT_EQ(channel->GetWidth(), c.storedWidth);
    EXPECT_EQ(channel->GetHeight(), c.storedHeight);
  }
}

TEST_F(ChannelSheetTest, RefusedInputShowsItsMessageKeepsTheSheetOpenAndWritesNothing) {
  struct Case {
    const char* what;
    // The control that receives the bad text. Everything else in the form is valid, so the single
    // message expected can only come from this one.
    int control;
    const char* text;
    const char* message;
  } const cases[] = {
      {"empty name", Sheet::IDC_NAME, "  ", "请输入通道名称!"},
      {"name used in the area", Sheet::IDC_NAME, "D2-CH01", "该通道名称已被占用!"},
      {"delay not a number", Sheet::IDC_OFFLINE_DELAY, "1.5", "掉线延时输入有误!"},
      {"upper above 60000", Sheet::IDC_TEMP_UPPER, "60000.5", "温度上限输入有误!"},
      {"upper not a number", Sheet::IDC_TEMP_UPPER, "abc", "温度上限输入有误!"},
      {"lower equal to upper", Sheet::IDC_TEMP_LOWER, "100", "温度下限应该小于温度上限!"},
      {"lower not a number", Sheet::IDC_TEMP_LOWER, "1..2", "温度下限输入有误!"},
      {"humidity upper", Sheet::IDC_HUMI_UPPER, ".5", "湿度上限输入有误!"},
      {"humidity lower above upper", Sheet::IDC_HUMI_LOWER, "101", "湿度下限应该小于湿度上限!"},
      {"average count", Sheet::IDC_AVERAGE_COUNT, "x", "计算平均值数输入有误!"},
      {"save interval 0", Sheet::IDC_SAVE_INTERVAL, "0", "保存间隔输入有误!"},
  };
  CChannel* channel = First(*d1);
  const QString name = channel->GetName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row left the sheet open with its bad text. Opening again reloads the fields
    // from the channel, otherwise that text would be refused first.
    Sheet* sheet = Open(channel);
    // Fixes the upper limits at 100 so that the rows for the lower limits have a known partner:
    // 100 is refused as equal and 101 as above.
    Set(sheet, Sheet::IDC_TEMP_UPPER, QStringLiteral("100"));
    Set(sheet, Sheet::IDC_HUMI_UPPER, QStringLiteral("100"));
    // A valid change that must not arrive either. It shows that all checks come before the first
    // value is written to the channel.
    Set(sheet, Sheet::IDC_REPORT_NUMBER, QStringLiteral("R-9"));
    // Set last, so that a row about an upper limit replaces the 100 from above.
    Set(sheet, c.control, QString::fromUtf8(c.text));
    sheet->OnSave();
    EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(Text(sheet, c.control), QString::fromUtf8(c.text));  // what the user typed stays
    EXPECT_EQ(channel->GetName(), name);
    EXPECT_EQ(channel->GetReportNumber(), QString());
    // No event means that no rename, no record for the clients and no curve refresh was sent.
    EXPECT_TRUE(host.events.isEmpty());
  }
}

TEST_F(ChannelSheetTest, LimitsUpTo60000AndNegativeOnesAreTaken) {
  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  // The highest value accepted. The test above has 60000.5 refused, so the bound itself is
  // allowed.
  Set(sheet, Sheet::IDC_TEMP_UPPER, QStringLiteral("60000"));
  Set(sheet, Sheet::IDC_TEMP_LOWER, QStringLiteral("-40.25"));
  Set(sheet, Sheet::IDC_HUMI_UPPER, QStringLiteral("95"));
  // The lower limit only has to be less than the upper one; a gap of 0.01 is enough.
  Set(sheet, Sheet::IDC_HUMI_LOWER, QStringLiteral("94.99"));
  sheet->OnSave();
  EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
  EXPECT_FLOAT_EQ(channel->GetTempUpperLimit(), 60000.0f);
  EXPECT_FLOAT_EQ(channel->GetTempLowerLimit(), -40.25f);
  EXPECT_FLOAT_EQ(channel->GetHumiUpperLimit(), 95.0f);
  EXPECT_FLOAT_EQ(channel->GetHumiLowerLimit(), 94.99f);
  EXPECT_FLOAT_EQ(channel->GetTempUpperUpperLimit(), 120.0f);  // the outer limits stay as loaded
}

TEST_F(ChannelSheetTest, AnUnchangedNameIsNeitherLookedUpNorRenamed) {
  int lookups = 0;
  // Counts the call and always answers that the name is taken. A check that passes with this
  // function therefore cannot have asked it.
  auto taken = [&lookups](const QString&) { return ++lookups, true; };
  // Compared after trimming, so blanks around the old name do not make it a new one.
  EXPECT_EQ(CheckChannelName(QStringLiteral(" A "), QStringLiteral("A"), taken), QString());
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(CheckChannelName(QStringLiteral("B"), QStringLiteral("A"), taken), QStringLiteral("该通道名称已被占用!"));
  EXPECT_EQ(lookups, 1);

  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  // The same rule through the sheet: the added blanks must lead to no rename. Other events of the
  // save are allowed, so only that word is searched for.
  Set(sheet, Sheet::IDC_NAME, channel->GetName() + QStringLiteral("  "));
  sheet->OnSave();
  EXPECT_TRUE(Texts().isEmpty());
  EXPECT_FALSE(host.events.join(u'|').contains(QStringLiteral("rename"))) << host.events.join(u'|').toStdString();
}

TEST_F(ChannelSheetTest, ANameOfAnotherAreaIsFree) {
  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  // This is the name of a channel in the other area, so the check for used names does not find it.
  Set(sheet, Sheet::IDC_NAME, QStringLiteral("E1-CH01"));
  sheet->OnSave();
  EXPECT_TRUE(Texts().isEmpty());
  EXPECT_EQ(channel->GetName(), QStringLiteral("E1-CH01"));
}

TEST_F(ChannelSheetTest, SaveReachesTheChannelItsRowTheTreeTheClientsAndTheCurves) {
  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("QX530TH通道属性"));
  EXPECT_EQ(Text(sheet, Sheet::IDC_DEVICE_ID), QStringLiteral("041"));
  EXPECT_EQ(Text(sheet, Sheet::IDC_CHANNEL_NO), QStringLiteral("01"));
  EXPECT_EQ(Text(sheet, Sheet::IDC_TEMP_UPPER), QStringLiteral("100.00"));
  Set(sheet, Sheet::IDC_NAME, QStringLiteral("Cold room"));
  Set(sheet, Sheet::IDC_TEMP_UPPER, QStringLiteral("8"));
  Set(sheet, Sheet::IDC_TEMP_LOWER, QStringLiteral("2"));
  Set(sheet, Sheet::IDC_TEMP_UNIT, QStringLiteral("℉"));
  Set(sheet, Sheet::IDC_HUMI_UNIT, QStringLiteral("rh"));
  Set(sheet, Sheet::IDC_SAVE_INTERVAL, QStringLiteral("120"));
  // The list asks whether alarms are off, so its first entry stores 0 as the enabled flag.
  Select(sheet, Sheet::IDC_ALARM_SWITCH, 0);  // "是": alarms off
  // Here the first entry means yes, so index 1 hides the humidity.
  Select(sheet, Sheet::IDC_SHOW_HUMI, 1);
  qobject_cast<CColourButton*>(sheet->Control(Sheet::IDC_TEMP_COLOUR))->SetColour(MakeRgb(1, 2, 3));
  // The automatic choice is stored as the default colour itself, both in the channel and in its
  // row, not as a special mark.
  qobject_cast<CColourButton*>(sheet->Control(Sheet::IDC_HUMI_COLOUR))->ChooseAutomatic();
  // The key is sent to the sheet and not to a button, so the test covers the keyboard path into
  // the same save.
  QTest::keyClick(sheet, Qt::Key_Return);  // Enter saves, with the checks

  EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(channel->GetName(), QStringLiteral("Cold room"));
  EXPECT_FLOAT_EQ(channel->GetTempUpperLimit(), 8);
  EXPECT_FLOAT_EQ(channel->GetTempLowerLimit(), 2);
  EXPECT_EQ(channel->GetSaveInterval(), 120);
  EXPECT_EQ(channel->IsAlarmEnabled(), 0);
  EXPECT_EQ(channel->IsShowHumi(), 0);
  EXPECT_EQ(channel->GetTempColor(), MakeRgb(1, 2, 3));
  EXPECT_EQ(channel->GetHumiColor(), Sheet::kDefaultHumiColour);
  EXPECT_EQ(channel->GetTemperatureUnit(), QStringLiteral("℉"));
  // The order matters. The rename comes first and still names the channel by its old path, and the
  // record sent afterwards already carries the new name. The curves are refreshed last, when the
  // new values are in place.
  EXPECT_EQ(host.events, (QStringList{QStringLiteral("rename channel North/D1/D1-CH01>Cold room"),
                                      QStringLiteral("record 52 North/Cold room upper 8"),
                                      QStringLiteral("refresh curves")}));

  // The stored row.
  std::vector<QStringList> rows;
  // The result is arranged by column: each list holds the values of one selected field, and 6 is
  // the number of fields.
  ASSERT_TRUE(env.db()->QueryRows(
      QStringLiteral("select channel_name, temp_color, humi_color, temp_unit, humi_unit, humi_show from channel "
                     "where device_id = ? and channel_id = 1"),
      rows, 6, {QStringLiteral("041")}));
  // One value in the first column means that exactly one row matched. Later lines index that
  // value, so the test has to stop here otherwise.
  ASSERT_EQ(rows[0].size(), 1);
  EXPECT_EQ(rows[0][0], QStringLiteral("Cold room"));
  EXPECT_EQ(rows[1][0].toLongLong(), MakeRgb(1, 2, 3));
  EXPECT_EQ(rows[2][0].toLongLong(), Sheet::kDefaultHumiColour);
  EXPECT_EQ(rows[3][0], QStringLiteral("℉"));
  EXPECT_EQ(rows[4][0], QStringLiteral("rh"));
  EXPECT_EQ(rows[5][0].toInt(), 0);
}

TEST_F(ChannelSheetTest, OnlyAnAdministratorSaves) {
  // Neither a user of 0 nor user 2 may save. Both can still open the sheet, and the refusal comes
  // only when they save.
  for (int user : {0, 2}) {
    Login(user);
    CChannel* channel = First(*d1);
    Sheet* sheet = Open(channel);
    Set(sheet, Sheet::IDC_NAME, QStringLiteral("X"));
    sheet->OnSave();
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("您没有该权限,请以管理员身份登录!")});
    EXPECT_NE(channel->GetName(), QStringLiteral("X"));
  }
}

TEST_F(ChannelSheetTest, AnUncheckedAlarmIntervalIgnoresABadTextAndKeepsTheOldInterval) {
  CChannel* channel = First(*d1);
  // A value unlike the text typed later, so it is clear that the old interval was kept.
  channel->SetAlarmSaveInterval(77);
  channel->SetAlarmSaveIntervalOn(1);
  // With unified saving on, the interval controls would be disabled whatever the check box says.
  d1->SetUnifySave(0);
  Sheet* sheet = Open(channel);
  auto* box = qobject_cast<QCheckBox*>(sheet->Control(Sheet::IDC_ALARM_SAVE_ON));
  // A real click is used so that the handler that disables the interval field runs as it does for
  // a user.
  box->click();  // off
  EXPECT_FALSE(sheet->Control(Sheet::IDC_ALARM_SAVE_INTERVAL)->isEnabled());
  // Text can still be set from code in a disabled field. The save must skip it, because the box is
  // off.
  Set(sheet, Sheet::IDC_ALARM_SAVE_INTERVAL, QStringLiteral("soon"));
  sheet->OnSave();
  EXPECT_TRUE(Texts().isEmpty());
  EXPECT_EQ(channel->IsAlarmSaveIntervalOn(), 0);
  EXPECT_EQ(channel->GetAlarmSaveInterval(), 77);

  sheet = Open(channel);
  // The save above stored the box as off and the sheet was loaded again, so one click turns it on.
  // The same text is now checked and refused.
  qobject_cast<QCheckBox*>(sheet->Control(Sheet::IDC_ALARM_SAVE_ON))->click();  // on again
  Set(sheet, Sheet::IDC_ALARM_SAVE_INTERVAL, QStringLiteral("soon"));
  sheet->OnSave();
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("报警保存间隔输入有误!")});
}

TEST_F(ChannelSheetTest, UnifiedSaveGreysTheIntervalControlsAndKeepsTheirValues) {
  CChannel* channel = First(*d1);
  channel->SetSaveInterval(180);
  channel->SetAlarmSaveInterval(40);
  // Unified saving first disables the three controls, then separate saving enables them. In both
  // cases a save without edits must leave 180 and 40 as they were, so disabled fields do not reset
  // the values.
  for (int unified : {1, 0}) {
    SCOPED_TRACE(unified);
    d1->SetUnifySave(unified);
    Sheet* sheet = Open(channel);
    for (int id : {int(Sheet::IDC_SAVE_INTERVAL), int(Sheet::IDC_ALARM_SAVE_ON), int(Sheet::IDC_ALARM_SAVE_INTERVAL)}) {
      EXPECT_EQ(sheet->Control(id)->isEnabled(), unified == 0) << id;
    }
    sheet->OnSave();
    EXPECT_TRUE(Texts().isEmpty());
    EXPECT_EQ(channel->GetSaveInterval(), 180);
    EXPECT_EQ(channel->GetAlarmSaveInterval(), 40);
  }
}

TEST_F(ChannelSheetTest, TheAverageCountFollowsTheShowAverageList) {
  Sheet* sheet = Open(First(*d1));
  // The first entry of the list means yes, which makes the count editable. The second disables it.
  Select(sheet, Sheet::IDC_SHOW_AVERAGE, 0);
  EXPECT_TRUE(sheet->Control(Sheet::IDC_AVERAGE_COUNT)->isEnabled());
  Select(sheet, Sheet::IDC_SHOW_AVERAGE, 1);
  EXPECT_FALSE(sheet->Control(Sheet::IDC_AVERAGE_COUNT)->isEnabled());
}

TEST_F(ChannelSheetTest, OneSheetPerClassReloadsForTheNextChannel) {
  CChannel* a = First(*d1);
  CChannel* b = First(*d2, 1);
  Sheet* sheet = Open(a);
  // Text that is never saved. It must reach neither the channel nor the fields of the next channel
  // shown.
  Set(sheet, Sheet::IDC_NAME, QStringLiteral("typed but cancelled"));
  qobject_cast<QPushButton*>(sheet->Control(Sheet::IDC_CANCEL))->click();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(a->GetName(), QStringLiteral("D1-CH01"));
  Sheet* again = Open(b);
  // The pointer is the same, so a caller must not assume that a sheet still shows the channel it
  // was opened for.
  EXPECT_EQ(again, sheet);
  EXPECT_EQ(Text(again, Sheet::IDC_NAME), QStringLiteral("D2-CH02"));
  EXPECT_EQ(Text(again, Sheet::IDC_DEVICE_ID), QStringLiteral("042"));
  EXPECT_EQ(Text(again, Sheet::IDC_CHANNEL_NO), QStringLiteral("02"));

  // Another model has its own sheet; QX530_TH_N channels a second one of the QX530_TH sheet.
  auto th = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530_TH, QStringLiteral("5"), QStringLiteral("TH"));
  auto thn = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530_TH_N, QStringLiteral("6"), QStringLiteral("THN"));
  // Built directly and then added to the device, so the test has a channel of exactly this class
  // to open a sheet for.
  CChannel* thnChannel = new CChannelQX530_TH_N(platform::Rect(0, 0, 150, 80), 1, QStringLiteral("THN-1"), thn.get());
  thn->AddChannel(thnChannel);
  Sheet* thSheet = Open(First(*th));
  Sheet* thnSheet = Open(thnChannel);
  EXPECT_NE(thSheet, sheet);
  // Both have the same title and layout but are separate objects, so a channel of each kind can be
  // open at the same time.
  EXPECT_NE(thSheet, thnSheet);
  EXPECT_EQ(thSheet->windowTitle(), QStringLiteral("QX530_TH通道属性"));
  EXPECT_EQ(thnSheet->windowTitle(), QStringLiteral("QX530_TH通道属性"));
  EXPECT_TRUE(thSheet->isVisible());  // modeless: both stay open
}

TEST_F(ChannelSheetTest, ADestroyedChannelHidesItsSheetAndIsForgotten) {
  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  // The channel is destroyed here, so the local pointer must not be used afterwards. The sheet
  // outlives it and has to drop its own pointer.
  d1->RemoveChannel(channel);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->GetChannel(), nullptr);
  // Saving without a channel has to return quietly, since the sheet object can still be called.
  sheet->OnSave();  // nothing to save into
  EXPECT_TRUE(host.events.isEmpty());

  // Closing the page (the devices go) does the same.
  sheet = Open(First(*d2));
  // Destroying the device destroys its channels, which reaches the sheet in the same way as
  // removing one channel. The reset in TearDown then finds an empty pointer.
  d2.reset();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->GetChannel(), nullptr);
}

TEST_F(ChannelSheetTest, AFailedRowUpdateIsReportedAndTheChannelKeepsTheValues) {
  CChannel* channel = First(*d1);
  Sheet* sheet = Open(channel);
  // Takes away only the table, so the database is still open and the update of the row is what
  // fails.
  ASSERT_TRUE(env.db()->Execute(QStringLiteral("drop table channel")));
  Set(sheet, Sheet::IDC_TEMP_UNIT, QStringLiteral("K"));
  sheet->OnSave();
  EXPECT_EQ(Texts(), QStringList{QStringLiteral("修改失败!")});
  // The channel is changed before its row is written and is not rolled back. After such a failure
  // the running program has the new unit while the database does not.
  EXPECT_EQ(channel->GetTemperatureUnit(), QStringLiteral("K"));
}

TEST_F(ChannelSheetTest, Qx2450AndQx2450WChannelsShareTheirOwnSheet) {
  auto collector = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX2450, QStringLiteral("7"), QStringLiteral("C"));
  auto wireless = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX2450W, QStringLiteral("8"), QStringLiteral("W"));
  CChannel* first = First(*collector);
  // Opened through the channel itself and not through Open, because the lookup used there has no
  // sheet for this type.
  first->ShowProperties(nullptr);
  EXPECT_TRUE(Texts().isEmpty());
  CDialogChnPropretyQX2450* sheet = GetQx2450PropertySheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->GetChannel(), first);
  CChannel* second = First(*wireless);
  second->ShowProperties(nullptr);
  // The second device is of another type, yet the same sheet is reused and merely switched to the
  // new channel.
  EXPECT_EQ(GetQx2450PropertySheet(), sheet);
  EXPECT_EQ(sheet->GetChannel(), second);
  // The general lookup returns null for this type, so callers have to use the separate function
  // for it.
  EXPECT_EQ(GetChannelPropertySheet(DEVICE_TYPE_QX2450), nullptr);
  // Only the device whose channel is on display is destroyed. The other still exists, and the
  // sheet must not fall back to its channel.
  wireless.reset();  // the sheet lets the channel go
  EXPECT_EQ(sheet->GetChannel(), nullptr);
  EXPECT_FALSE(sheet->isVisible());
}

}  // namespace
