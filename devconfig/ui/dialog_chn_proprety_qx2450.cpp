/*
 * Builds the channel sheet in code and moves values straight between its controls and the channel;
 * besides the widgets, the channel pointer is the one piece of state. OnInitDialog has to fill the
 * lists before LoadChannel, which selects entries by index or by text. OnSave then runs
 * ValidateFields and, if that passes, ApplyToChannel, which renames, sets, stores and broadcasts
 * the channel in that order. OnReadRange and OnWriteRange talk to the collector on their own and
 * change combo selections here, not the channel. ForgetChannel clears the shared pointer, so the
 * save, read and write handlers test it first.
 */
#include "devconfig/ui/dialog_chn_proprety_qx2450.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/channel_models.h"
#include "core/model/device.h"
#include "core/storage/reservoir_area_mgr.h"
#include "devconfig/device_exchange.h"
#include "devconfig/qx2450_range.h"
#include "devconfig/ui/config_services.h"
#include "devconfig/ui/dialog_chn_proprety.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "platform/prompt.h"
#include "ui/colour_button.h"
#include "ui/serial_fields.h"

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

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

void Tell(const QString& text, platform::Prompt::Icon icon = platform::Prompt::kWarning) {
  platform::Prompt::Message(text, icon);
}

// Stores the id as decimal text in the object name, which is the key Control(id) searches for.
// Handing back the same pointer type lets a widget be created, named and assigned in one
// expression.
template <typename T>
T* Named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// The device's area wins; the channel's own area id counts only while it has no device.
int AreaIdOf(const CChannel* channel) {
  return channel->GetDevice() ? channel->GetDevice()->GetAreaId() : channel->GetAreaId();
}

}  // namespace

// These texts are also lookup keys: the sheet finds the stored and the device range with findText,
// so a changed wording would no longer match and would leave the combo without a selection.
QStringList InputRangeTexts() {
  return {QStringLiteral("电压-20-+20mV"), QStringLiteral("电压-78-+78mV"), QStringLiteral("电压-312-+312mV"),
          QStringLiteral("PT100"),         QStringLiteral("电流4-20mA"),    QStringLiteral("电流0-20mA"),
          QStringLiteral("电压0-10V"),     QStringLiteral("电压0-5000mV"),  QStringLiteral("J"),
          QStringLiteral("K"),             QStringLiteral("T"),             QStringLiteral("E"),
          QStringLiteral("R"),             QStringLiteral("S"),             QStringLiteral("B"),
          QStringLiteral("湿度AM2302")};
}

// "30" gives 50, "2500" gives 2000, and "abc" reads as 0 and so also gives 50.
int ClampQx2450TileSize(const QString& text) { return std::clamp(TextToInt(text), 50, 2000); }

CDialogChnPropretyQX2450::CDialogChnPropretyQX2450(QWidget* parent) : CDialogBase(parent) {
  setWindowFlag(Qt::Window);
  setModal(false);
  setWindowTitle(QStringLiteral("QX2450通道属性"));

  auto* general = new QGroupBox(QStringLiteral("通用属性"), this);
  auto* g = new QGridLayout(general);
  auto edit = [general](int id) { return Named(new QLineEdit(general), id); };
  auto list = [general](int id) { return Named(new QComboBox(general), id); };
  m_deviceId = edit(IDC_DEVICE_ID);
  m_deviceId->setEnabled(false);
  m_channelNo = edit(IDC_CHANNEL_NO);
  m_channelNo->setEnabled(false);
  m_name = edit(IDC_NAME);
  m_offlineDelay = edit(IDC_OFFLINE_DELAY);
  m_alarm = list(IDC_ALARM_SWITCH);
  m_transparent = list(IDC_TRANSPARENT);
  m_width = edit(IDC_WIDTH);
  m_height = edit(IDC_HEIGHT);
  m_colour = Named(new CColourButton(QStringLiteral("温度颜色"), general), IDC_COLOUR);
  m_unit = list(IDC_UNIT);
  m_unit->setEditable(true);
  m_sensorType = list(IDC_SENSOR_TYPE);
  m_correction = edit(IDC_CORRECTION);
  m_rangeLow = edit(IDC_RANGE_LOW);
  m_rangeHigh = edit(IDC_RANGE_HIGH);
  m_upper = edit(IDC_UPPER);
  m_lower = edit(IDC_LOWER);
  m_showAverage = list(IDC_SHOW_AVERAGE);
  m_averageCount = edit(IDC_AVERAGE_COUNT);
  // The count has no row in the table below, so no layout places it; left visible, it would sit in
  // the group's top left corner. It is still loaded, checked and saved with the rest.
  m_averageCount->hide();

  const std::pair<const char*, QWidget*> rows[] = {
      {"设备ID：", m_deviceId},     {"通道ID：", m_channelNo},     {"通道名称：", m_name},
      {"掉线提示延时：", m_offlineDelay}, {"禁止报警：", m_alarm},   {"透明背景：", m_transparent},
      {"宽度：", m_width},          {"高度：", m_height},          {"曲线颜色：", m_colour},
      {"单位：", m_unit},           {"类型：", m_sensorType},      {"调整：", m_correction},
      {"小量程：", m_rangeLow},     {"大量程：", m_rangeHigh},     {"上限：", m_upper},
      {"下限：", m_lower},          {"显示平均值：", m_showAverage}};
  int at = 0;
  for (const auto& [label, field] : rows) {
    // Two label and field pairs share a grid row: entry 3 goes to row 1 with its label in column 2
    // and its field in column 3, and the last one, entry 16, starts row 8.
    g->addWidget(new QLabel(QString::fromUtf8(label), general), at / 2, (at % 2) * 2);
    g->addWidget(field, at / 2, (at % 2) * 2 + 1);
    ++at;
  }

  auto* type = new QGroupBox(QStringLiteral("通道类型"), this);
  auto* t = new QHBoxLayout(type);
  m_deviceRange = Named(new QComboBox(type), IDC_DEVICE_RANGE);
  m_read = Named(new QPushButton(QStringLiteral("读取"), type), IDC_READ_RANGE);
  m_write = Named(new QPushButton(QStringLiteral("写入"), type), IDC_WRITE_RANGE);
  t->addWidget(new QLabel(QStringLiteral("通道类型："), type));
  t->addWidget(m_deviceRange);
  t->addWidget(m_read);
  t->addWidget(m_write);

  auto* save = Named(new QPushButton(QStringLiteral("保存"), this), IDC_SAVE);
  auto* cancel = Named(new QPushButton(QStringLiteral("取消"), this), IDC_CANCEL);
  save->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(general);
  layout->addWidget(type);
  layout->addLayout(buttons);

  connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(m_read, &QPushButton::clicked, this, [this] { OnReadRange(); });
  connect(m_write, &QPushButton::clicked, this, [this] { OnWriteRange(); });
  // Index 0 is the "是" entry, so the count can be edited only while averaging is shown.
  connect(m_showAverage, &QComboBox::currentIndexChanged, this,
          [this](int index) { m_averageCount->setEnabled(index == 0); });
}

QWidget* CDialogChnPropretyQX2450::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// Gives null when no channel is loaded or the channel is of another class; callers then skip the
// correction, the scale range and the input range text.
CChannelQX2450* CDialogChnPropretyQX2450::Channel() const { return dynamic_cast<CChannelQX2450*>(m_channel); }

void CDialogChnPropretyQX2450::OnInitDialog() {
  // The three lists share one order, 0 for "是" and 1 for "否", and the index tests in LoadChannel
  // and ApplyToChannel depend on it. Clearing first keeps a second call from doubling the entries.
  for (QComboBox* list : {m_alarm, m_transparent, m_showAverage}) {
    list->clear();
    list->addItems({QStringLiteral("是"), QStringLiteral("否")});
  }
  m_colour->SetAutomatic(QStringLiteral("默认..."), CDialogChnProprety::kDefaultTempColour);
  m_colour->SetCustomText(QStringLiteral("自定义..."));
  m_unit->clear();
  m_unit->addItems(UnitTexts());
  for (QComboBox* list : {m_sensorType, m_deviceRange}) {
    list->clear();
    list->addItems(InputRangeTexts());
    // Adding items to an empty combo selects the first one. Resetting to -1 keeps "nothing chosen"
    // apart from a real choice, which ValidateFields and OnWriteRange both test for.
    list->setCurrentIndex(-1);
  }
}

// A null channel is remembered as "none" and leaves the controls as they are.
void CDialogChnPropretyQX2450::LoadChannel(CChannel* channel) {
  m_channel = channel;
  if (!channel) return;
  m_deviceId->setText(channel->GetDeviceId());
  m_channelNo->setText(FormatWString("%02d", static_cast<int>(channel->GetChannelNo())));
  m_name->setText(channel->GetName());
  m_offlineDelay->setText(QString::number(channel->GetOfflineTimeout()));
  // The row asks whether alarms are forbidden, so an enabled alarm shows "否", index 1.
  // ApplyToChannel passes the index back unchanged as the enabled flag, and the two must stay in
  // step.
  m_alarm->setCurrentIndex(channel->IsAlarmEnabled() ? 1 : 0);
  m_transparent->setCurrentIndex(channel->IsTransparent() ? 0 : 1);
  m_width->setText(QString::number(channel->GetWidth()));
  m_height->setText(QString::number(channel->GetHeight()));
  m_colour->SetColour(channel->GetTempColor());
  // The combo is editable, so a unit that is not among the listed texts is shown as well.
  m_unit->setEditText(channel->GetTemperatureUnit());
  m_upper->setText(FormatWString("%0.2f", channel->GetTempUpperLimit()));
  m_lower->setText(FormatWString("%0.2f", channel->GetTempLowerLimit()));
  m_showAverage->setCurrentIndex(channel->IsShowAverage() ? 0 : 1);
  m_averageCount->setText(QString::number(channel->GetAverageCount()));
  if (CChannelQX2450* qx = Channel()) {
    m_sensorType->setCurrentIndex(m_sensorType->findText(qx->GetInputRangeText()));
    m_correction->setText(FormatWString("%0.2f", qx->GetCorrection()));
    m_rangeLow->setText(FormatWString("%0.2f", qx->GetRangeLow()));
    m_rangeHigh->setText(FormatWString("%0.2f", qx->GetRangeHigh()));
  }
  // This state is taken once per load. If acquisition starts while the sheet is open the buttons
  // stay enabled, and the handlers' own check stops the exchange.
  const bool idle = !IsAcquisitionRunning();
  m_read->setEnabled(idle);
  m_write->setEnabled(idle);
  m_deviceRange->setEnabled(idle);
  // Set here as well because the index signal fires only on a change, and a channel with the same
  // averaging choice as the one before causes none.
  m_averageCount->setEnabled(m_showAverage->currentIndex() == 0);
}

// Reads the controls and changes nothing, stopping at the first failure. It uses m_channel without
// a test, so the caller must make sure a channel is loaded.
bool CDialogChnPropretyQX2450::ValidateFields() {
  auto refuse = [](const char* text) {
    Tell(QString::fromUtf8(text));
    return false;
  };
  if (!IsAdministratorLoggedIn()) return refuse(kNoRightText);
  const int areaId = AreaIdOf(m_channel);
  // The name has to be unique within the channel's area, not across all areas.
  const QString nameError = CheckChannelName(m_name->text(), m_channel->GetName(), [areaId](const QString& name) {
    return Areas()->ChannelNameExists(name, areaId);
  });
  if (!nameError.isEmpty()) {
    Tell(nameError);
    return false;
  }
  if (!IsNumber(m_offlineDelay->text())) return refuse("掉线延时输入有误!");
  if (m_unit->currentText().isEmpty()) return refuse("请输入单位");
  if (!IsValidLimitText(m_upper->text())) return refuse("温度上限输入有误!");
  if (!IsValidLimitText(m_lower->text())) return refuse("温度下限输入有误!");
  if (!IsNumber(m_averageCount->text())) return refuse("计算平均值数输入有误!");
  if (m_sensorType->currentIndex() < 0) return refuse("请选择通道类型!");
  if (!IsDecimal(m_correction->text())) return refuse("调整值输入有误!");
  if (!IsDecimal(m_rangeLow->text())) return refuse("小量程输入有误!");
  if (!IsDecimal(m_rangeHigh->text())) return refuse("大量程输入有误!");
  return true;
}

// Takes the texts as already accepted by ValidateFields and does not check the numbers again.
void CDialogChnPropretyQX2450::ApplyToChannel() {
  CChannel* channel = m_channel;
  if (!channel) return;
  const int areaId = AreaIdOf(channel);
  const QString areaName = Areas()->GetAreaName(areaId);
  const QString deviceName = Areas()->GetDeviceName(areaId, channel->GetDeviceId());
  const QString name = m_name->text().trimmed();
  // The rename goes out while the channel still carries its old name, because both names are
  // passed; after SetName the comparison would find no difference. The call may lead to
  // ForgetChannel, so the local pointer is kept to compare with m_channel afterwards.
  if (name != channel->GetName()) DeviceConfigHost().RenameChannel(areaName, deviceName, channel->GetName(), name);
  if (m_channel != channel) return;  // the rename let the channel go
  channel->SetName(name);
  channel->SetAlarmEnabled(m_alarm->currentIndex());
  channel->SetOfflineTimeout(TextToInt(m_offlineDelay->text()));
  channel->SetTransparent(m_transparent->currentIndex() == 0 ? 1 : 0);
  // Sizes are corrected silently instead of being refused: "40" by "120" becomes 50 by 120.
  channel->Resize(ClampQx2450TileSize(m_width->text()), ClampQx2450TileSize(m_height->text()));
  channel->SetTempColor(m_colour->GetColour());
  channel->SetTempUnit(m_unit->currentText());
  channel->SetShowAverage(m_showAverage->currentIndex() == 0 ? 1 : 0);
  channel->SetTempUpperLimit(m_upper->text().trimmed().toFloat());
  channel->SetTempLowerLimit(m_lower->text().trimmed().toFloat());
  channel->SetAverageCount(TextToInt(m_averageCount->text()));
  if (CChannelQX2450* qx = Channel()) {
    qx->SetInputRangeText(m_sensorType->currentText());
    qx->SetCorrection(m_correction->text().trimmed().toFloat());
    qx->SetRange(m_rangeLow->text().trimmed().toFloat(), m_rangeHigh->text().trimmed().toFloat());
  }
  // Saved values change the page (its layout file keeps the limits and intervals); only a save
  // marks it modified, so a sheet opened and cancelled leaves the page as it was.
  if (IDrawDocument* document = channel->GetDocument()) document->SetModifiedFlag(true);
  if (!Areas()->UpdateChannel(channel)) Tell(QStringLiteral("修改失败!"));
  // Sent after the setters, so GetName gives the new name and the receivers get the saved values.
  DeviceConfigHost().BroadcastChannel(areaName, channel->GetName(), *channel);
}

// Without a channel there is nothing to save and the sheet just closes. A failed check leaves it
// open with the typed texts, and the curves are refreshed only after the values have been applied.
void CDialogChnPropretyQX2450::OnSave() {
  if (!m_channel) return hide();
  if (!ValidateFields()) return;
  ApplyToChannel();
  hide();
  DeviceConfigHost().RefreshCurves();
}

// Shows the collector's range in the device list only; the sensor type that a save would store
// stays as it was.
void CDialogChnPropretyQX2450::OnReadRange() {
  if (!m_channel) return;
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (IsAcquisitionRunning()) return Tell(QStringLiteral("请先停止采集!"));
  const CDevice* device = m_channel->GetDevice();
  if (!device) return Tell(QStringLiteral("读取失败!"));
  const DDeviceSettings s = device->GetSettings();
  QString code;
  const QString error = ReadQx2450Range(s.serialPort, s.serialBaud, device->GetSerialNum(), m_channel->GetChannelNo(), &code);
  if (!error.isEmpty()) return Tell(error);
  // The code is turned into its text and looked up in the list; a text that is not listed clears
  // the selection.
  m_deviceRange->setCurrentIndex(m_deviceRange->findText(CChannelQX2450::InputRangeCodeToText(code)));
}

// Writes the chosen range to the collector at once, without waiting for a save.
void CDialogChnPropretyQX2450::OnWriteRange() {
  if (!m_channel) return;
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (IsAcquisitionRunning()) return Tell(QStringLiteral("请先停止采集!"));
  const QString text = m_deviceRange->currentIndex() < 0 ? QString() : m_deviceRange->currentText();
  if (text.isEmpty()) return Tell(QStringLiteral("请选择通道类型!"));
  const CDevice* device = m_channel->GetDevice();
  if (!device) return Tell(QStringLiteral("写入失败!"));
  const DDeviceSettings s = device->GetSettings();
  const QString error = WriteQx2450Range(s.serialPort, s.serialBaud, device->GetSerialNum(), m_channel->GetChannelNo(),
                                         CChannelQX2450::InputRangeTextToCode(text));
  if (!error.isEmpty()) return Tell(error);
  // After a successful write the sensor type follows the device, but the channel itself takes it
  // over only when the sheet is saved.
  m_sensorType->setCurrentIndex(m_sensorType->findText(text));
  Tell(QStringLiteral("写入成功!"), platform::Prompt::kInformation);
}

// Calls for a channel other than the loaded one are ignored, so its sheet stays open. The pointer
// is cleared before hiding, and later clicks return early.
void CDialogChnPropretyQX2450::ForgetChannel(CChannel* channel) {
  if (!channel || channel != m_channel) return;
  m_channel = nullptr;
  hide();
}
