// The query-conditions dialog offscreen: profile keys read and written, the checks of OK in their
// order, the interval units, the enabling rules and devices with one value.

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "history/ui/dialog_qery_condition.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "tests/core/storage/area_mgr_db_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

// The dialog looks devices up through the area manager, so each test starts a SQLite database with
// one area and three devices. Settings go through the application-wide profile, which the tests
// read directly to see what OK kept.
class QueryConditionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.Start());
    ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(1, ?)"),
                                  {QStringLiteral("库")}));
    // The devices differ in their type, 4, 7 or 8, which decides whether they count as having one
    // value. The id fills two columns, which is why it is passed twice.
    for (const auto& [id, name, type] : {std::tuple{"04A", "冷柜", 4}, {"07B", "记录仪", 7}, {"08C", "无线", 8}}) {
      ASSERT_TRUE(env.db()->Execute(QStringLiteral("insert into device values(1, ?, ?, ?, ?, 5, 1, 3, 9600, '', 0, 1, 60)"),
                                    {id, id, name, type}));
    }
  }
  // The manager is a singleton and would outlive the test. Destroying it here, before the
  // fixture's database goes, keeps one test's areas and devices out of the next.
  void TearDown() override { korb::singleton<CReservoirAreaMgr>::Destroy(); }

  static platform::Profile& Profile() { return platform::Profile::App(); }
  static QString Section() { return QString::fromLatin1(CDialogQeryCondition::kSection); }
  template <class T>
  static T* Get(CDialogQeryCondition& d, int id) {
    // The cast gives null when the control is of another class. The callers dereference the result
    // directly, so T has to match the id.
    return qobject_cast<T*>(d.Control(id));
  }
  // Horizontal layout with an interval of `text` in unit `unit`, both values shown.
  static void Horizontal(CDialogQeryCondition& d, const char* text, int unit) {
    // click() emits clicked as a user's click does, so the dialog's own handling of the layout
    // runs; setChecked() would not emit it.
    Get<QRadioButton>(d, CDialogQeryCondition::IDC_HORIZONTAL)->click();
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_INTERVAL)->setChecked(true);
    Get<QLineEdit>(d, CDialogQeryCondition::IDC_INTERVAL)->setText(QString::fromUtf8(text));
    // An index of -1 leaves the box with no unit chosen, which the interval test uses.
    Get<QComboBox>(d, CDialogQeryCondition::IDC_UNIT)->setCurrentIndex(unit);
  }
  // Copied into a QStringList so that a test can compare all the messages at once, which also
  // catches an unexpected second one.
  QStringList Texts() const {
    QStringList texts;
    for (const QString& t : prompt.Texts()) texts << t;
    return texts;
  }

  dbtest::ManagerFixture env{dbtest::Engine::Sqlite};
  platform::RecordingPrompt prompt;
};

TEST_F(QueryConditionTest, DefaultsAndVerticalOkWritesOnlyTheLayout) {
  CDialogQeryCondition d;
  // The controls get their values here, from the profile or the defaults, so it has to run before
  // they are read or changed.
  d.OnInitDialog();
  EXPECT_TRUE(Get<QRadioButton>(d, CDialogQeryCondition::IDC_VERTICAL)->isChecked());
  EXPECT_FALSE(Get<QRadioButton>(d, CDialogQeryCondition::IDC_HORIZONTAL)->isChecked());
  EXPECT_EQ(Get<QLineEdit>(d, CDialogQeryCondition::IDC_INTERVAL)->text(), QStringLiteral("300"));
  EXPECT_EQ(Get<QComboBox>(d, CDialogQeryCondition::IDC_UNIT)->currentText(), QStringLiteral("秒"));
  EXPECT_TRUE(Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_INTERVAL)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_HUMIDITY)->isChecked());
  // Vertical: everything of the horizontal layout is disabled.
  for (int id : {CDialogQeryCondition::IDC_INTERVAL, CDialogQeryCondition::IDC_UNIT, CDialogQeryCondition::IDC_FILL,
                 CDialogQeryCondition::IDC_USE_FILL, CDialogQeryCondition::IDC_SHOW_TEMPERATURE}) {
    EXPECT_FALSE(d.Control(id)->isEnabled()) << id;
  }
  d.OnOK();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.m_vertical, 1);
  EXPECT_EQ(d.m_horizontal, 0);
  // The fallback -1 differs from both valid values, so 1 and 0 here prove that the keys were
  // written.
  EXPECT_EQ(Profile().GetInt(Section(), QStringLiteral("QueryVertical"), -1), 1);
  EXPECT_EQ(Profile().GetInt(Section(), QStringLiteral("QueryHorizontal"), -1), 0);
  // A vertical OK leaves the horizontal settings untouched, so those kept from an earlier run
  // survive it.
  for (const char* key : {"TimeUnit", "QueryInterval", "IsUseQueryInterval", "IsUseQueryFillNum", "QueryFillNum",
                          "ShowTemperture", "ShowHumidity"}) {
    EXPECT_FALSE(Profile().Contains(Section(), QString::fromLatin1(key))) << key;
  }
}

TEST_F(QueryConditionTest, IntervalChecksAndUnits) {
  struct Case {
    const char* text;
    int unit;
    const char* message;
    // The unit index selects the factor: 5 is 5 seconds, 5 * 60 = 300 with index 1 and 5 * 3600 =
    // 18000 with index 2. The number must be above zero with nothing after it, so "5a" is refused
    // rather than read as 5.
    int seconds;
  } const cases[] = {
      {"0", 0, "查询间隔输入有误!", 0},          {"-5", 0, "查询间隔输入有误!", 0},
      {"5a", 0, "查询间隔输入有误!", 0},         {"", 0, "查询间隔输入有误!", 0},
      {"5", -1, "查询间隔单位输入有误!", 0},     {"5", 0, "", 5},
      {"5", 1, "", 300},                         {"5", 2, "", 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.unit));
    // The prompt is shared by all rounds, so earlier messages have to go before this round's are
    // compared.
    prompt.Clear();
    CDialogQeryCondition d;
    d.OnInitDialog();
    // The profile carries over from round to round and a new dialog starts with what the last one
    // kept. Setting layout, text and unit each time makes a case independent of its place in the
    // table.
    Horizontal(d, c.text, c.unit);
    EXPECT_TRUE(d.Control(CDialogQeryCondition::IDC_UNIT)->isEnabled());
    d.OnOK();
    if (*c.message) {
      EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
      // After a refusal the dialog is not accepted, so the user can correct the input.
      EXPECT_NE(d.result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(Texts().isEmpty());
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(d.m_interval, c.seconds);
      EXPECT_EQ(d.Result().useInterval, 1);
    }
  }
  // The unit message comes after the unit and the text were written.
  EXPECT_EQ(Profile().GetString(Section(), QStringLiteral("QueryInterval")), QStringLiteral("5"));
}

TEST_F(QueryConditionTest, ValuesFillTextAndEnablingRules) {
  {
    CDialogQeryCondition d;
    d.OnInitDialog();
    Horizontal(d, "300", 0);
    // With both values off there would be nothing to show, so OK refuses the combination.
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_TEMPERATURE)->setChecked(false);
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_HUMIDITY)->setChecked(false);
    d.OnOK();
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("温度和湿度至少选择其一!")});
    EXPECT_NE(d.result(), QDialog::Accepted);

    // Unchecking the interval and the fill disables their controls.
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_INTERVAL)->click();
    EXPECT_FALSE(d.Control(CDialogQeryCondition::IDC_UNIT)->isEnabled());
    EXPECT_FALSE(d.Control(CDialogQeryCondition::IDC_INTERVAL)->isEnabled());
    // The first click switches the fill off, so the test relies on it being on by default; the
    // second switches it back on.
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_FILL)->click();
    EXPECT_FALSE(d.Control(CDialogQeryCondition::IDC_FILL)->isEnabled());
    Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_FILL)->click();
    EXPECT_TRUE(d.Control(CDialogQeryCondition::IDC_FILL)->isEnabled());

    Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_HUMIDITY)->setChecked(true);
    // The fill box is editable. Text that is not the name of a rule is kept as the literal
    // filling, which is why both rule flags are 0 further down.
    Get<QComboBox>(d, CDialogQeryCondition::IDC_FILL)->setEditText(QStringLiteral("-"));
    // The message of the refused OK is still recorded and would fail the next check.
    prompt.Clear();
    d.OnOK();
    EXPECT_TRUE(Texts().isEmpty());
    const DHistoryQueryCondition r = d.Result();
    EXPECT_EQ(r.horizontal, 1);
    EXPECT_EQ(r.useInterval, 0);
    // The box still holds "300", but with the interval switched off the result carries 0, so a
    // caller cannot pick up a stale number.
    EXPECT_EQ(r.interval, 0);
    EXPECT_EQ(r.fillText, QStringLiteral("-"));
    // The sum checks both flags at once: neither rule is in force.
    EXPECT_EQ(r.fillPrevious + r.fillNext, 0);
    EXPECT_EQ(r.showTemperature, 0);
    EXPECT_EQ(r.showHumidity, 1);
  }
  // The next run shows what was kept; a rule's name selects the rule.
  CDialogQeryCondition d;
  d.OnInitDialog();
  EXPECT_TRUE(Get<QRadioButton>(d, CDialogQeryCondition::IDC_HORIZONTAL)->isChecked());
  EXPECT_EQ(Get<QComboBox>(d, CDialogQeryCondition::IDC_FILL)->currentText(), QStringLiteral("-"));
  EXPECT_FALSE(Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_INTERVAL)->isChecked());
  // Entry 0 is the rule that fills with the previous point. Choosing it sets fillPrevious and puts
  // the rule's name into fillText.
  Get<QComboBox>(d, CDialogQeryCondition::IDC_FILL)->setCurrentIndex(0);
  Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_TEMPERATURE)->setChecked(true);
  d.OnOK();
  EXPECT_EQ(d.Result().fillPrevious, 1);
  EXPECT_EQ(d.Result().fillText, QString::fromUtf8(kFillPreviousPoint));
}

TEST_F(QueryConditionTest, DevicesWithOneValueRunWithoutGridAndFillAndKeepTheProfile) {
  struct Case {
    const char* device;
    int temperatureOnly;
  } const cases[] = {{"冷柜", 0}, {"记录仪", 1}, {"无线", 1}, {"所有设备", 0}};
  for (const Case& c : cases) {
    CDialogQeryCondition d;
    d.SetDevice(QStringLiteral("库"), QString::fromUtf8(c.device));
    EXPECT_EQ(d.m_temperatureOnly, c.temperatureOnly) << c.device;
  }
  // The layout is preset so that the dialog opens as horizontal, where interval, fill and humidity
  // would otherwise apply.
  Profile().WriteInt(Section(), QStringLiteral("QueryHorizontal"), 1);
  Profile().WriteInt(Section(), QStringLiteral("QueryVertical"), 0);
  CDialogQeryCondition d;
  // The device has to be set before OnInitDialog, which prepares the controls according to it.
  d.SetDevice(QStringLiteral("库"), QStringLiteral("记录仪"));
  d.OnInitDialog();
  // The interval and humidity boxes are checked by default, as the first test shows, so finding
  // them unchecked is the device's doing.
  EXPECT_FALSE(Get<QCheckBox>(d, CDialogQeryCondition::IDC_USE_INTERVAL)->isChecked());
  EXPECT_FALSE(Get<QCheckBox>(d, CDialogQeryCondition::IDC_SHOW_HUMIDITY)->isChecked());
  EXPECT_FALSE(d.Control(CDialogQeryCondition::IDC_INTERVAL)->isEnabled());
  EXPECT_FALSE(d.Control(CDialogQeryCondition::IDC_USE_FILL)->isEnabled());
  d.OnOK();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const DHistoryQueryCondition r = d.Result();
  EXPECT_EQ(r.horizontal, 1);
  // One sum covers five flags: it is 0 only if interval, fill, both fill rules and humidity are
  // all off.
  EXPECT_EQ(r.useInterval + r.useFill + r.fillPrevious + r.fillNext + r.showHumidity, 0);
  EXPECT_EQ(r.showTemperature, 1);
  EXPECT_EQ(r.temperatureOnly, 1);
  // The values forced by the device are not saved. Otherwise one query for such a device would
  // switch off humidity and interval for the next ordinary device.
  EXPECT_FALSE(Profile().Contains(Section(), QStringLiteral("ShowHumidity")));
  EXPECT_FALSE(Profile().Contains(Section(), QStringLiteral("IsUseQueryInterval")));
}

}  // namespace
