/*
 * Edits the conditions of a readings query: each show loads the controls from the profile and
 * clears the results, clicks adjust which controls are enabled, and OK checks the input, stores it
 * in the profile, fills the result members and accepts. Result() then copies those members for the
 * query. OnOK takes the grid, fill and value choices from the controls only for the horizontal
 * layout of a device that is not temperature-only. That flag has to be set before the dialog
 * shows, because OnInitDialog and OnOK branch on it and neither resets it.
 */
#include "history/ui/dialog_qery_condition.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/profile.h"
#include "platform/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

namespace {

QString Key(const char* key) { return QString::fromLatin1(key); }
QString Section() { return QString::fromLatin1(CDialogQeryCondition::kSection); }

}  // namespace

// The text is judged before the unit, so OnOK can test the text alone by passing unit 0. "5" with
// unit 1 gives 300, "abc" with unit -1 gives 0, and "5" with unit -1 gives -1.
int IntervalSeconds(const QString& text, int unitIndex) {
  if (!IsNumber(text)) return 0;
  bool ok = false;
  const qlonglong number = text.trimmed().toLongLong(&ok);
  if (!ok || number <= 0) return 0;
  static constexpr int kFactors[] = {1, 60, 3600};
  if (unitIndex < 0 || unitIndex > 2) return -1;
  const qlonglong seconds = number * kFactors[unitIndex];
  // Compared before narrowing: 600000 hours make 2160000000 seconds, above the int limit of
  // 2147483647, so the result is 0.
  if (seconds > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(seconds);
}

CDialogQeryCondition::CDialogQeryCondition(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("查询条件"));
  // The decimal id becomes the object name, which is what Control() searches for; a control left
  // unnamed here could not be found by its id.
  auto named = [](QWidget* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
  };
  m_radioVertical = new QRadioButton(QStringLiteral("纵向排列"), this);
  m_radioHorizontal = new QRadioButton(QStringLiteral("横向排列"), this);
  m_checkInterval = new QCheckBox(QStringLiteral("查询间隔："), this);
  m_editInterval = new QLineEdit(this);
  m_comboUnit = new QComboBox(this);
  m_checkFill = new QCheckBox(QStringLiteral("填充符号："), this);
  m_comboFill = new QComboBox(this);
  m_comboFill->setEditable(true);
  m_checkTemperature = new QCheckBox(QStringLiteral("数值1"), this);
  m_checkHumidity = new QCheckBox(QStringLiteral("数值2"), this);
  named(m_radioVertical, IDC_VERTICAL);
  named(m_radioHorizontal, IDC_HORIZONTAL);
  named(m_checkInterval, IDC_USE_INTERVAL);
  named(m_editInterval, IDC_INTERVAL);
  named(m_comboUnit, IDC_UNIT);
  named(m_checkFill, IDC_USE_FILL);
  named(m_comboFill, IDC_FILL);
  named(m_checkTemperature, IDC_SHOW_TEMPERATURE);
  named(m_checkHumidity, IDC_SHOW_HUMIDITY);
  // The two layouts are separate radios set from two profile keys; a click checks one and clears
  // the other.
  connect(m_radioVertical, &QRadioButton::clicked, this, [this] {
    // Without auto-exclusion a click on a checked radio clears it, so the handler sets it again;
    // one layout is therefore always chosen after a click.
    m_radioVertical->setChecked(true);
    m_radioHorizontal->setChecked(false);
    UpdateControls();
  });
  connect(m_radioHorizontal, &QRadioButton::clicked, this, [this] {
    m_radioHorizontal->setChecked(true);
    m_radioVertical->setChecked(false);
    UpdateControls();
  });
  // Qt makes radios of one parent exclusive by default, which would interfere with restoring the
  // two profile keys independently, such as both set or both clear.
  m_radioVertical->setAutoExclusive(false);
  m_radioHorizontal->setAutoExclusive(false);
  // clicked comes from the user and not from setChecked, so code that sets a box has to refresh
  // the enabled states itself, as OnInitDialog does through UpdateControls.
  connect(m_checkInterval, &QCheckBox::clicked, this, [this] { OnUseInterval(); });
  connect(m_checkFill, &QCheckBox::clicked, this, [this] { OnUseFill(); });

  auto* grid = new QGridLayout;
  grid->addWidget(m_radioVertical, 0, 0);
  grid->addWidget(m_radioHorizontal, 0, 1);
  grid->addWidget(m_checkInterval, 1, 0);
  grid->addWidget(m_editInterval, 1, 1);
  grid->addWidget(m_comboUnit, 1, 2);
  grid->addWidget(m_checkFill, 2, 0);
  grid->addWidget(m_comboFill, 2, 1, 1, 2);
  grid->addWidget(m_checkTemperature, 3, 0);
  grid->addWidget(m_checkHumidity, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(MakeOkCancelButtons([this] { OnOK(); }));
}

// Gives null for an id that no control was named with.
QWidget* CDialogQeryCondition::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Stores the flag only; the controls follow it at the next OnInitDialog or UpdateControls.
void CDialogQeryCondition::SetDevice(const QString& areaName, const QString& deviceName) {
  auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  const int type = areas->GetDeviceType(areas->GetAreaId(areaName), deviceName);
  m_temperatureOnly = IsTemperatureOnlyType(type) ? 1 : 0;
}

void CDialogQeryCondition::showEvent(QShowEvent* event) {
  OnInitDialog();
  CDialogBase::showEvent(event);
}

void CDialogQeryCondition::OnInitDialog() {
  platform::Profile& profile = platform::Profile::App();
  const QString s = Section();
  m_radioVertical->setChecked(profile.GetInt(s, Key("QueryVertical"), 1) != 0);
  m_radioHorizontal->setChecked(profile.GetInt(s, Key("QueryHorizontal"), 0) != 0);
  m_comboFill->clear();
  // OnOK recognises these two entries by their text, so both places have to use the same
  // constants.
  m_comboFill->addItems({QString::fromUtf8(kFillPreviousPoint), QString::fromUtf8(kFillNextPoint)});
  m_comboUnit->clear();
  m_comboUnit->addItems({QStringLiteral("秒"), QStringLiteral("分"), QStringLiteral("时")});
  const int unit = profile.GetInt(s, Key("TimeUnit"), 0);
  // A stored index outside 0 to 2, such as 5, leaves no unit selected; IntervalSeconds then
  // returns -1 and OnOK asks for a unit instead of assuming seconds.
  m_comboUnit->setCurrentIndex(unit >= 0 && unit < 3 ? unit : -1);
  m_checkInterval->setChecked(profile.GetInt(s, Key("IsUseQueryInterval"), 1) != 0);
  m_checkFill->setChecked(profile.GetInt(s, Key("IsUseQueryFillNum"), 1) != 0);
  m_editInterval->setText(profile.GetString(s, Key("QueryInterval"), QStringLiteral("300")));
  // Has to follow addItems, because filling an empty combo box selects its first entry and would
  // overwrite the restored text.
  m_comboFill->setEditText(profile.GetString(s, Key("QueryFillNum")));
  m_checkTemperature->setChecked(profile.GetInt(s, Key("ShowTemperture"), 1) != 0);
  m_checkHumidity->setChecked(profile.GetInt(s, Key("ShowHumidity"), 1) != 0);
  UpdateControls();
  // Cleared on every show, so a cancelled run does not hand the choices of an earlier one to
  // Result().
  m_vertical = m_horizontal = m_interval = 0;
  m_fillText.clear();
  m_showTemperature = m_showHumidity = m_useInterval = m_useFill = m_fillPrevious = m_fillNext = 0;
  // Changes only what the boxes show: UpdateControls has already disabled them, since
  // HorizontalEnabled is false for such a device, and the stored choices stay untouched.
  if (m_temperatureOnly) {
    m_checkInterval->setChecked(false);
    m_checkFill->setChecked(false);
    m_checkTemperature->setChecked(true);
    m_checkHumidity->setChecked(false);
  }
}

bool CDialogQeryCondition::HorizontalEnabled() const { return m_radioHorizontal->isChecked() && !m_temperatureOnly; }

void CDialogQeryCondition::UpdateControls() {
  const bool a = HorizontalEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{m_editInterval, m_comboFill, m_checkTemperature, m_checkHumidity,
                                                    m_checkInterval, m_checkFill}) {
    w->setEnabled(a);
  }
  // Runs after the loop, which enables the interval edit whatever its check box says. With the
  // horizontal layout on and the interval box clear, the loop enables the edit and this call
  // disables it again. The unit box is not in the loop and is set only there.
  OnUseInterval();
  m_comboFill->setEnabled(a && m_checkFill->isChecked());
}

void CDialogQeryCondition::OnUseInterval() {
  const bool on = HorizontalEnabled() && m_checkInterval->isChecked();
  m_comboUnit->setEnabled(on);
  m_editInterval->setEnabled(on);
}

void CDialogQeryCondition::OnUseFill() { m_comboFill->setEnabled(HorizontalEnabled() && m_checkFill->isChecked()); }

// accept() is reached only when the checks pass; a refused entry leaves the dialog open. The
// layout keys are written before the checks, so they persist even if the entry is then refused.
void CDialogQeryCondition::OnOK() {
  platform::Profile& profile = platform::Profile::App();
  const QString s = Section();
  const int vertical = m_radioVertical->isChecked() ? 1 : 0;
  const int horizontal = m_radioHorizontal->isChecked() ? 1 : 0;
  profile.WriteInt(s, Key("QueryVertical"), vertical);
  profile.WriteInt(s, Key("QueryHorizontal"), horizontal);
  m_vertical = vertical;
  m_horizontal = horizontal;
  // The horizontal flag alone picks the path: with both flags set the horizontal checks run, with
  // neither the dialog accepts at once.
  if (!horizontal) {
    accept();
    return;
  }
  // A device with one value runs without grid and fill and shows that value, whatever the controls
  // held before; its forced choices are not remembered.
  if (m_temperatureOnly) {
    m_fillText.clear();
    m_interval = 0;
    m_showTemperature = 1;
    m_showHumidity = m_useInterval = m_useFill = m_fillPrevious = m_fillNext = 0;
    accept();
    return;
  }
  const QString fillText = m_comboFill->currentText();
  m_fillText = fillText;
  int interval = 0;
  if (m_checkInterval->isChecked()) {
    const QString text = m_editInterval->text();
    // Unit 0 has factor 1, so this tests only the text; a missing unit is reported separately
    // below.
    if (IntervalSeconds(text, 0) <= 0) {
      platform::Prompt::Message(QStringLiteral("查询间隔输入有误!"), platform::Prompt::kWarning);
      return;
    }
    profile.WriteInt(s, Key("TimeUnit"), m_comboUnit->currentIndex());
    profile.WriteString(s, Key("QueryInterval"), text);
    interval = IntervalSeconds(text, m_comboUnit->currentIndex());
    if (interval < 0) {
      platform::Prompt::Message(QStringLiteral("查询间隔单位输入有误!"), platform::Prompt::kWarning);
      return;
    }
    if (interval == 0) {  // a whole number whose product with the unit is out of range
      platform::Prompt::Message(QStringLiteral("查询间隔输入有误!"), platform::Prompt::kWarning);
      return;
    }
  }
  if (!m_checkTemperature->isChecked() && !m_checkHumidity->isChecked()) {
    platform::Prompt::Message(QStringLiteral("温度和湿度至少选择其一!"), platform::Prompt::kWarning);
    return;
  }
  // Kept in a local until the checks have passed, so a refused entry does not change the result.
  // It is 0 when the interval box is clear.
  m_interval = interval;
  profile.WriteInt(s, Key("IsUseQueryFillNum"), m_checkFill->isChecked() ? 1 : 0);
  profile.WriteInt(s, Key("IsUseQueryInterval"), m_checkInterval->isChecked() ? 1 : 0);
  profile.WriteString(s, Key("QueryFillNum"), fillText);
  profile.WriteInt(s, Key("ShowTemperture"), m_checkTemperature->isChecked() ? 1 : 0);
  profile.WriteInt(s, Key("ShowHumidity"), m_checkHumidity->isChecked() ? 1 : 0);
  m_showTemperature = m_checkTemperature->isChecked() ? 1 : 0;
  m_showHumidity = m_checkHumidity->isChecked() ? 1 : 0;
  m_useInterval = m_checkInterval->isChecked() ? 1 : 0;
  m_useFill = m_checkFill->isChecked() ? 1 : 0;
  // Derived from the text, not the list index, so typing an entry's exact words counts as choosing
  // it. Other text leaves both flags at 0 and is passed on in m_fillText. The flags are set even
  // with the fill box clear; m_useFill tells whether filling was asked for.
  m_fillPrevious = fillText == QString::fromUtf8(kFillPreviousPoint) ? 1 : 0;
  m_fillNext = fillText == QString::fromUtf8(kFillNextPoint) ? 1 : 0;
  accept();
}

DHistoryQueryCondition CDialogQeryCondition::Result() const {
  DHistoryQueryCondition c;
  c.vertical = m_vertical;
  c.horizontal = m_horizontal;
  c.interval = m_interval;
  c.fillText = m_fillText;
  c.showTemperature = m_showTemperature;
  c.showHumidity = m_showHumidity;
  c.useInterval = m_useInterval;
  c.useFill = m_useFill;
  c.fillPrevious = m_fillPrevious;
  c.fillNext = m_fillNext;
  c.temperatureOnly = m_temperatureOnly;
  return c;
}
