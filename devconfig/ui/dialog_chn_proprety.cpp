/*
 * Edits one channel's settings in a modeless sheet that is hidden rather than finished, so it can
 * be loaded again for another channel. LoadChannel copies the channel into members and
 * UpdateControls shows them; OnSave reads the controls back with checks, and ApplyToChannel then
 * writes the channel, the database and the host. Until that last step the channel is untouched.
 * The sheet does not own the channel it points to: ForgetChannel must be called before that
 * channel goes away, after which saving only hides the window.
 */
#include "devconfig/ui/dialog_chn_proprety.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/storage/reservoir_area_mgr.h"
#include "devconfig/ui/config_services.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "platform/prompt.h"
#include "ui/colour_button.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Caps all four limits from above; IsValidLimitText sets no lower bound of its own.
constexpr float kLimitMax = 60000.0f;

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

// Returns void so that a void method can warn and leave in one statement, `return Refuse(...)`.
void Refuse(const QString& text) { platform::Prompt::Message(text, platform::Prompt::kWarning); }

// Stores the control id as the object name in decimal, which is what Control searches for. Handing
// the widget back lets creation and naming stay one expression.
template <typename T>
T* Named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QComboBox* NewList(QWidget* parent, int id) { return Named(new QComboBox(parent), id); }
QLineEdit* NewEdit(QWidget* parent, int id) { return Named(new QLineEdit(parent), id); }

// Editable, so a channel can show and keep a unit that UnitTexts does not list.
QComboBox* NewUnitCombo(QWidget* parent, int id) {
  QComboBox* combo = Named(new QComboBox(parent), id);
  combo->setEditable(true);
  return combo;
}

// The device's area wins when the channel has a device; the channel's own area counts only without
// one.
int AreaIdOf(const CChannel* channel) {
  return channel->GetDevice() ? channel->GetDevice()->GetAreaId() : channel->GetAreaId();
}

}  // namespace

// Compares the trimmed text, so " A1 " typed for channel "A1" counts as unchanged. An unchanged
// name skips the lookup, which could otherwise find the channel itself and report its name as
// taken. An empty `nameTaken` skips the lookup too.
QString CheckChannelName(const QString& text, const QString& currentName,
                         const std::function<bool(const QString&)>& nameTaken) {
  const QString name = text.trimmed();
  if (name.isEmpty()) return QStringLiteral("请输入通道名称!");
  if (!CReservoirAreaMgr::IsStorableName(name)) return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  if (name != currentName && nameTaken && nameTaken(name)) return QStringLiteral("该通道名称已被占用!");
  return QString();
}

// Compared as a double, before ValidateFields narrows the value to float: 60000.001 is refused
// here, although as a float it would round to exactly 60000.
bool IsValidLimitText(const QString& text) { return IsDecimal(text) && text.trimmed().toDouble() <= kLimitMax; }

// Sizes out of range are corrected without a message: a width of 100 becomes 150 and 5000 becomes
// 2000. OnSave does not check these two texts beforehand, so the clamp alone keeps the tile size
// in range.
int ClampTileWidth(const QString& text) { return std::clamp(TextToInt(text), 150, 2000); }
int ClampTileHeight(const QString& text) { return std::clamp(TextToInt(text), 80, 2000); }
// There is a minimum only: 10 becomes 30, while larger delays pass unchanged.
int ClampOfflineDelay(int seconds) { return std::max(seconds, 30); }

QStringList UnitTexts() {
  return {QStringLiteral("%"),    QStringLiteral("K"),   QStringLiteral("Ω"),    QStringLiteral("‰"),
          QStringLiteral("℉"),    QStringLiteral("℃"),   QStringLiteral("m/s"),  QStringLiteral("g"),
          QStringLiteral("Kg"),   QStringLiteral("mm"),  QStringLiteral("m"),    QStringLiteral("㎡"),
          QStringLiteral("m3/h"), QStringLiteral("r/min"), QStringLiteral("W"),  QStringLiteral("mA"),
          QStringLiteral("A"),    QStringLiteral("mV"),  QStringLiteral("V"),    QStringLiteral("Pa"),
          QStringLiteral("KPa"),  QStringLiteral("MPa"), QStringLiteral("Hz")};
}

CDialogChnProprety::CDialogChnProprety(QWidget* parent) : CDialogBase(parent) {
  setWindowFlag(Qt::Window);
  setModal(false);
  setWindowTitle(QStringLiteral("通道属性"));

  auto* general = new QGroupBox(QStringLiteral("通用属性"), this);
  auto* g = new QGridLayout(general);
  m_editDeviceId = NewEdit(general, IDC_DEVICE_ID);
  // The device ID and channel number identify the channel and are display only; OnSave never reads
  // them back.
  m_editDeviceId->setEnabled(false);
  m_editChannelNo = NewEdit(general, IDC_CHANNEL_NO);
  m_editChannelNo->setEnabled(false);
  m_editName = NewEdit(general, IDC_NAME);
  m_editOfflineDelay = NewEdit(general, IDC_OFFLINE_DELAY);
  m_listAlarm = NewList(general, IDC_ALARM_SWITCH);
  m_listTransparent = NewList(general, IDC_TRANSPARENT);
  m_editWidth = NewEdit(general, IDC_WIDTH);
  m_editHeight = NewEdit(general, IDC_HEIGHT);
  m_listShowTemp = NewList(general, IDC_SHOW_TEMP);
  m_listShowHumi = NewList(general, IDC_SHOW_HUMI);
  m_buttonTempColour = Named(new CColourButton(QStringLiteral("温度颜色"), general), IDC_TEMP_COLOUR);
  m_buttonHumiColour = Named(new CColourButton(QStringLiteral("湿度颜色"), general), IDC_HUMI_COLOUR);
  m_comboTempUnit = NewUnitCombo(general, IDC_TEMP_UNIT);
  m_comboHumiUnit = NewUnitCombo(general, IDC_HUMI_UNIT);
  m_listShowAverage = NewList(general, IDC_SHOW_AVERAGE);
  m_editSaveInterval = NewEdit(general, IDC_SAVE_INTERVAL);
  m_editAverageCount = NewEdit(general, IDC_AVERAGE_COUNT);
  m_checkAlarmSave = Named(new QCheckBox(QStringLiteral("报警保存间隔："), general), IDC_ALARM_SAVE_ON);
  m_editAlarmSaveInterval = NewEdit(general, IDC_ALARM_SAVE_INTERVAL);
  m_editReportNumber = NewEdit(general, IDC_REPORT_NUMBER);

  auto label = [general](const char* text) { return new QLabel(QString::fromUtf8(text), general); };
  // The box has no parent until addLayout puts it into the grid, so each result has to be added to
  // a layout.
  auto withUnit = [general](QWidget* field) {
    auto* box = new QHBoxLayout;
    box->addWidget(field);
    box->addWidget(new QLabel(QStringLiteral("S"), general));
    return box;
  };
  // `row++` stands in the last call for each grid row, so the calls before it share the row. A
  // field added at the end of a row has to take the increment over.
  int row = 0;
  g->addWidget(label("设备ID："), row, 0), g->addWidget(m_editDeviceId, row, 1);
  g->addWidget(label("通道ID："), row, 2), g->addWidget(m_editChannelNo, row++, 3);
  g->addWidget(label("通道名称："), row, 0), g->addWidget(m_editName, row, 1);
  g->addWidget(label("掉线提示延时："), row, 2), g->addWidget(m_editOfflineDelay, row++, 3);
  g->addWidget(label("禁止报警："), row, 0), g->addWidget(m_listAlarm, row, 1);
  g->addWidget(label("透明背景："), row, 2), g->addWidget(m_listTransparent, row++, 3);
  g->addWidget(label("宽度："), row, 0), g->addWidget(m_editWidth, row, 1);
  g->addWidget(label("高度："), row, 2), g->addWidget(m_editHeight, row++, 3);
  g->addWidget(label("显示温度："), row, 0), g->addWidget(m_listShowTemp, row, 1);
  g->addWidget(label("显示湿度："), row, 2), g->addWidget(m_listShowHumi, row++, 3);
  g->addWidget(label("温度颜色："), row, 0), g->addWidget(m_buttonTempColour, row, 1);
  g->addWidget(label("湿度颜色："), row, 2), g->addWidget(m_buttonHumiColour, row++, 3);
  g->addWidget(label("温度单位："), row, 0), g->addWidget(m_comboTempUnit, row, 1);
  g->addWidget(label("湿度单位："), row, 2), g->addWidget(m_comboHumiUnit, row++, 3);
  g->addWidget(label("显示平均值："), row, 0), g->addWidget(m_listShowAverage, row, 1);
  g->addWidget(label("保存间隔："), row, 2), g->addLayout(withUnit(m_editSaveInterval), row++, 3);
  g->addWidget(label("计算平均值数："), row, 0), g->addWidget(m_editAverageCount, row, 1);
  g->addWidget(m_checkAlarmSave, row, 2), g->addLayout(withUnit(m_editAlarmSaveInterval), row++, 3);
  g->addWidget(label("上报编号："), row, 0), g->addWidget(m_editReportNumber, row++, 1);

  auto* limits = new QGroupBox(QStringLiteral("上下限设置"), this);
  auto* l = new QGridLayout(limits);
  m_editTempUpper = NewEdit(limits, IDC_TEMP_UPPER);
  m_editTempLower = NewEdit(limits, IDC_TEMP_LOWER);
  m_editHumiUpper = NewEdit(limits, IDC_HUMI_UPPER);
  m_editHumiLower = NewEdit(limits, IDC_HUMI_LOWER);
  l->addWidget(new QLabel(QStringLiteral("温度上限："), limits), 0, 0), l->addWidget(m_editTempUpper, 0, 1);
  l->addWidget(new QLabel(QStringLiteral("温度下限："), limits), 0, 2), l->addWidget(m_editTempLower, 0, 3);
  l->addWidget(new QLabel(QStringLiteral("湿度上限："), limits), 1, 0), l->addWidget(m_editHumiUpper, 1, 1);
  l->addWidget(new QLabel(QStringLiteral("湿度下限："), limits), 1, 2), l->addWidget(m_editHumiLower, 1, 3);

  m_buttonSave = Named(new QPushButton(QStringLiteral("保存"), this), IDC_SAVE);
  m_buttonCancel = Named(new QPushButton(QStringLiteral("取消"), this), IDC_CANCEL);
  m_buttonSave->setDefault(true);  // Enter saves, with every check
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_buttonSave);
  buttons->addWidget(m_buttonCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(general);
  layout->addWidget(limits);
  layout->addLayout(buttons);

  connect(m_buttonSave, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(m_buttonCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  // `clicked` reports user clicks only. setChecked in UpdateControls does not raise it, which is
  // why that method sets the enabled state itself.
  connect(m_checkAlarmSave, &QCheckBox::clicked, this,
          [this](bool checked) { m_editAlarmSaveInterval->setEnabled(checked); });
  // Unlike `clicked`, this signal also fires when code changes the index, so filling the list and
  // loading a channel run it as well. Index 0 is "是".
  connect(m_listShowAverage, &QComboBox::currentIndexChanged, this,
          [this](int index) { m_editAverageCount->setEnabled(index == 0); });
}

QWidget* CDialogChnProprety::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Has to run before LoadChannel. The constructor leaves the lists empty, and an index set on an
// empty list does not stick; filling them afterwards would select the first entry and clear the
// unit texts.
void CDialogChnProprety::OnInitDialog() {
  for (QComboBox* list : {m_listAlarm, m_listShowTemp, m_listShowHumi, m_listTransparent, m_listShowAverage}) {
    list->clear();
    // The order is fixed: loading and saving both take index 0 as "是" and 1 as "否".
    list->addItems({QStringLiteral("是"), QStringLiteral("否")});
  }
  m_buttonTempColour->SetAutomatic(QStringLiteral("默认..."), kDefaultTempColour);
  m_buttonHumiColour->SetAutomatic(QStringLiteral("默认..."), kDefaultHumiColour);
  m_buttonTempColour->SetCustomText(QStringLiteral("自定义..."));
  m_buttonHumiColour->SetCustomText(QStringLiteral("自定义..."));
  for (QComboBox* combo : {m_comboTempUnit, m_comboHumiUnit}) {
    combo->clear();
    combo->addItems(UnitTexts());
  }
}

// A null channel only detaches the sheet: members and controls keep the previous channel's values,
// and OnSave then just hides the window.
void CDialogChnProprety::LoadChannel(CChannel* channel) {
  m_channel = channel;
  if (!channel) return;
  m_deviceId = channel->GetDeviceId();
  m_channelNo = channel->GetChannelNo();
  m_name = channel->GetName();
  m_alarmSwitch = channel->IsAlarmEnabled() ? 1 : 0;
  m_offlineDelay = channel->GetOfflineTimeout();
  m_showTemp = channel->IsShowTemp();
  m_showHumi = channel->IsShowHumi();
  m_transparent = channel->IsTransparent();
  m_tempUpper = channel->GetTempUpperLimit();
  m_tempLower = channel->GetTempLowerLimit();
  m_humiUpper = channel->GetHumiUpperLimit();
  m_humiLower = channel->GetHumiLowerLimit();
  // The four outer limits have no controls. They are carried along here so that ApplyToChannel
  // writes back the values the channel had when it was loaded.
  m_tempUpperUpper = channel->GetTempUpperUpperLimit();
  m_tempLowerLower = channel->GetTempLowerLowerLimit();
  m_humiUpperUpper = channel->GetHumiUpperUpperLimit();
  m_humiLowerLower = channel->GetHumiLowerLowerLimit();
  m_saveInterval = channel->GetSaveInterval();
  m_tempColour = channel->GetTempColor();
  m_humiColour = channel->GetHumiColor();
  m_alarmSaveInterval = channel->GetAlarmSaveInterval();
  m_alarmSaveIntervalOn = channel->IsAlarmSaveIntervalOn();
  m_reportNumber = channel->GetReportNumber();
  m_width = channel->GetWidth();
  m_height = channel->GetHeight();
  m_showAverage = channel->IsShowAverage();
  m_averageCount = channel->GetAverageCount();
  m_tempUnit = channel->GetTemperatureUnit();
  m_humiUnit = channel->GetHumidityUnit();
  UpdateControls();
}

// Only shows the members and changes none of them. The enabled states come last because they
// depend on the list and check box states set above them.
void CDialogChnProprety::UpdateControls() {
  auto yesNo = [](QComboBox* list, int flag) { list->setCurrentIndex(flag ? 0 : 1); };
  m_editDeviceId->setText(m_deviceId);
  // Padded to two digits: channel 3 shows as "03".
  m_editChannelNo->setText(FormatWString("%02d", static_cast<int>(m_channelNo)));
  m_editName->setText(m_name);
  m_editOfflineDelay->setText(QString::number(m_offlineDelay));
  m_listAlarm->setCurrentIndex(m_alarmSwitch ? 1 : 0);  // "是" (0): alarms are off
  yesNo(m_listTransparent, m_transparent);
  m_editWidth->setText(QString::number(m_width));
  m_editHeight->setText(QString::number(m_height));
  yesNo(m_listShowTemp, m_showTemp);
  yesNo(m_listShowHumi, m_showHumi);
  m_buttonTempColour->SetColour(m_tempColour);
  m_buttonHumiColour->SetColour(m_humiColour);
  // Sets the text rather than an index, so a unit missing from the list still appears; OnSave
  // reads it back with currentText, which for an editable combo is the text shown.
  m_comboTempUnit->setEditText(m_tempUnit);
  m_comboHumiUnit->setEditText(m_humiUnit);
  yesNo(m_listShowAverage, m_showAverage);
  m_editSaveInterval->setText(QString::number(m_saveInterval));
  m_editAverageCount->setText(QString::number(m_averageCount));
  m_checkAlarmSave->setChecked(m_alarmSaveIntervalOn != 0);
  m_editAlarmSaveInterval->setText(QString::number(m_alarmSaveInterval));
  m_editReportNumber->setText(m_reportNumber);
  // The limits are shown with two decimals and OnSave reads the shown text, so a limit of 25.128
  // appears, and is saved, as 25.13.
  m_editTempUpper->setText(FormatWString("%0.2f", m_tempUpper));
  m_editTempLower->setText(FormatWString("%0.2f", m_tempLower));
  m_editHumiUpper->setText(FormatWString("%0.2f", m_humiUpper));
  m_editHumiLower->setText(FormatWString("%0.2f", m_humiLower));

  m_editAlarmSaveInterval->setEnabled(m_checkAlarmSave->isChecked());
  // When the device saves all its channels alike, the channel's own save intervals are locked. A
  // channel without a device counts as not unified. The locked fields keep their text, and OnSave
  // still reads and checks it.
  const CDevice* device = m_channel ? m_channel->GetDevice() : nullptr;
  const bool unified = device && device->GetUnifySave();
  m_editSaveInterval->setEnabled(!unified);
  m_checkAlarmSave->setEnabled(!unified);
  if (unified) m_editAlarmSaveInterval->setEnabled(false);
  else m_editAlarmSaveInterval->setEnabled(true);  // until the check box is next clicked
  m_editAverageCount->setEnabled(m_listShowAverage->currentIndex() == 0);
}

// Writes each limit into its member as soon as its text passes, so a later failure leaves earlier
// members already changed. The channel is not affected, because OnSave stops before
// ApplyToChannel.
bool CDialogChnProprety::ValidateFields() {
  struct Limit {
    QLineEdit* edit;
    float* field;
    const char* bad;
  };
  // Each upper limit must stand before its lower one: the comparison in the loop reads the upper
  // member and needs the value just typed, not the one loaded.
  const Limit limits[] = {{m_editTempUpper, &m_tempUpper, "温度上限输入有误!"},
                          {m_editTempLower, &m_tempLower, "温度下限输入有误!"},
                          {m_editHumiUpper, &m_humiUpper, "湿度上限输入有误!"},
                          {m_editHumiLower, &m_humiLower, "湿度下限输入有误!"}};
  for (const Limit& limit : limits) {
    const QString text = limit.edit->text();
    if (!IsValidLimitText(text)) {
      Refuse(QString::fromUtf8(limit.bad));
      return false;
    }
    *limit.field = text.trimmed().toFloat();
    // The field's address tells which row is being handled. Equal limits are refused as well:
    // lower 30.00 with upper 30.00 fails, 29.99 passes.
    if (limit.field == &m_tempLower && m_tempLower >= m_tempUpper) {
      Refuse(QStringLiteral("温度下限应该小于温度上限!"));
      return false;
    }
    if (limit.field == &m_humiLower && m_humiLower >= m_humiUpper) {
      Refuse(QStringLiteral("湿度下限应该小于湿度上限!"));
      return false;
    }
  }
  // Checked even while the field is disabled, since OnSave converts its text in either case.
  if (!IsNumber(m_editAverageCount->text())) {
    Refuse(QStringLiteral("计算平均值数输入有误!"));
    return false;
  }
  return true;
}

// Reads and checks the controls from top to bottom and stops at the first failure with one
// message. The sheet then stays open with everything as typed, so the user can correct it and save
// again.
void CDialogChnProprety::OnSave() {
  // The channel was let go while the sheet existed, so there is nothing left to write.
  if (!m_channel) return hide();
  // The right is checked at each save rather than on opening, so the sheet can be viewed without
  // it and a logout in between counts.
  if (!IsAdministratorLoggedIn()) return Refuse(QString::fromUtf8(kNoRightText));
  const int areaId = AreaIdOf(m_channel);
  // The lookup covers the channel's whole area, so a name used under another device of that area
  // is refused too.
  const QString nameError = CheckChannelName(m_editName->text(), m_channel->GetName(), [areaId](const QString& name) {
    return Areas()->ChannelNameExists(name, areaId);
  });
  if (!nameError.isEmpty()) return Refuse(nameError);
  m_name = m_editName->text().trimmed();
  // The list asks whether alarms are forbidden, so its index is already the switch: "是" (0) stores
  // 0, alarms off, and "否" (1) stores 1.
  m_alarmSwitch = m_listAlarm->currentIndex();
  if (!IsNumber(m_editOfflineDelay->text())) return Refuse(QStringLiteral("掉线延时输入有误!"));
  // The text has to be a number, but a value that is too small is raised without a message: 5 is
  // saved as 30.
  m_offlineDelay = ClampOfflineDelay(TextToInt(m_editOfflineDelay->text()));
  m_showTemp = m_listShowTemp->currentIndex() == 0 ? 1 : 0;
  m_showHumi = m_listShowHumi->currentIndex() == 0 ? 1 : 0;
  m_transparent = m_listTransparent->currentIndex() == 0 ? 1 : 0;
  if (!ValidateFields()) return;
  const QString saveText = m_editSaveInterval->text();
  // Zero is refused along with text that is no number; the smallest interval accepted is 1.
  if (!IsNumber(saveText) || TextToInt(saveText) <= 0) return Refuse(QStringLiteral("保存间隔输入有误!"));
  m_saveInterval = TextToInt(saveText);
  m_tempColour = m_buttonTempColour->GetColour();
  m_humiColour = m_buttonHumiColour->GetColour();
  m_alarmSaveIntervalOn = m_checkAlarmSave->isChecked() ? 1 : 0;
  // The interval is read only while the box is checked. Unchecked, whatever stands in the field is
  // ignored and the loaded interval is kept.
  if (m_alarmSaveIntervalOn) {
    const QString text = m_editAlarmSaveInterval->text();
    if (!IsNumber(text) || TextToInt(text) <= 0) return Refuse(QStringLiteral("报警保存间隔输入有误!"));
    m_alarmSaveInterval = TextToInt(text);
  }
  m_reportNumber = m_editReportNumber->text();
  m_width = ClampTileWidth(m_editWidth->text());
  m_height = ClampTileHeight(m_editHeight->text());
  m_showAverage = m_listShowAverage->currentIndex() == 0 ? 1 : 0;
  // ValidateFields has already made sure that this text is a number.
  m_averageCount = TextToInt(m_editAverageCount->text());
  m_tempUnit = m_comboTempUnit->currentText();
  m_humiUnit = m_comboHumiUnit->currentText();
  // The window hides afterwards whatever happened inside, a failed database update or a channel
  // lost during the rename included.
  ApplyToChannel();
  hide();
}

// Expects members that OnSave has checked and tests no value itself. The order matters: names are
// collected first, the tree renames, the channel takes the values, the database stores them, and
// the client server and curves follow with the finished channel.
void CDialogChnProprety::ApplyToChannel() {
  CChannel* channel = m_channel;
  if (!channel) return;
  const int areaId = AreaIdOf(channel);
  const QString areaName = Areas()->GetAreaName(areaId);
  const QString deviceName = Areas()->GetDeviceName(areaId, channel->GetDeviceId());
  // Taken before SetName, because the tree looks for its item under the old name.
  const QString oldName = channel->GetName();
  // The host call can lead back into ForgetChannel. The local pointer is therefore only compared
  // with m_channel afterwards, and not dereferenced until the two are known to match.
  if (m_name != oldName) DeviceConfigHost().RenameChannel(areaName, deviceName, oldName, m_name);
  if (m_channel != channel) return;  // the rename let the channel go
  channel->SetName(m_name);
  channel->SetAlarmEnabled(m_alarmSwitch);
  channel->SetOfflineTimeout(m_offlineDelay);
  channel->ShowTemp(m_showTemp);
  channel->ShowHumi(m_showHumi);
  channel->SetTransparent(m_transparent);
  channel->SetTempUpperLimit(m_tempUpper);
  channel->SetTempLowerLimit(m_tempLower);
  channel->SetHumiUpperLimit(m_humiUpper);
  channel->SetHumiLowerLimit(m_humiLower);
  // Written back as loaded, since the sheet offers no way to edit them.
  channel->SetTempUpperUpperLimit(m_tempUpperUpper);
  channel->SetTempLowerLowerLimit(m_tempLowerLower);
  channel->SetHumiUpperUpperLimit(m_humiUpperUpper);
  channel->SetHumiLowerLowerLimit(m_humiLowerLower);
  channel->SetSaveInterval(m_saveInterval);
  channel->SetTempColor(m_tempColour);
  channel->SetHumiColor(m_humiColour);
  channel->SetAlarmSaveInterval(m_alarmSaveInterval);
  channel->SetAlarmSaveIntervalOn(m_alarmSaveIntervalOn);
  channel->SetReportNumber(m_reportNumber);
  channel->Resize(m_width, m_height);
  channel->SetShowAverage(m_showAverage);
  channel->SetAverageCount(m_averageCount);
  channel->SetTempUnit(m_tempUnit);
  channel->SetHumiUnit(m_humiUnit);
  // Saved values change the page (its layout file keeps the limits and intervals); only a save
  // marks it modified, so a sheet opened and cancelled leaves the page as it was.
  if (IDrawDocument* document = channel->GetDocument()) document->SetModifiedFlag(true);
  // The channel keeps the new values either way; the user learns that the database did not take
  // them, since reopening the page would bring back the stored ones.
  if (!Areas()->UpdateChannel(channel)) Refuse(QStringLiteral("修改失败!"));
  // Runs even when the database refused the update, because the channel itself already holds the
  // new values. GetName returns the new name by now.
  DeviceConfigHost().BroadcastChannel(areaName, channel->GetName(), *channel);
  // Comes after the setters so that the redraw finds the new colours and units.
  DeviceConfigHost().RefreshCurves();
}

// Compares addresses without touching the channel, so it may be called while the channel is being
// destroyed. A channel other than the loaded one is ignored, and the sheet stays open for its own.
void CDialogChnProprety::ForgetChannel(CChannel* channel) {
  if (!channel || channel != m_channel) return;
  m_channel = nullptr;
  hide();
}

// Closing the window takes the same path as the cancel button, so unsaved input never reaches the
// channel.
void CDialogChnProprety::closeEvent(QCloseEvent* event) {
  OnCancel();
  event->accept();
}
