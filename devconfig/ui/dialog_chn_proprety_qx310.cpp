/*
 * Extends the common channel sheet with four outer limits and an exchange of the first-level
 * limits with the recorder. The constructor adds its widgets to the layout the base class has
 * built. ValidateFields lets the base check the common values, then passes the typed outer limits
 * to CheckOuterLimits and keeps them in the inherited fields. OnWriteDeviceLimits depends on that
 * same validation to bring the fields up to date before it converts them to register values, while
 * OnReadDeviceLimits goes the other way, from registers to fields and boxes.
 */
#include "devconfig/ui/dialog_chn_proprety_qx310.h"

#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "devconfig/device_exchange.h"
#include "devconfig/qx310_limits.h"
#include "devconfig/ui/dialog_device_proprety.h"
#include "platform/prompt.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void Tell(const QString& text, platform::Prompt::Icon icon = platform::Prompt::kWarning) {
  platform::Prompt::Message(text, icon);
}

int AreaIdOf(const CChannel* channel) {
  return channel->GetDevice() ? channel->GetDevice()->GetAreaId() : channel->GetAreaId();
}

}  // namespace

// Checks the temperature pair completely before the humidity pair. Each value is stored as soon as
// its text is accepted, so after a failure `outer` may be partly overwritten and must not be used.
// With first-level temperature limits of 30 and 10, "35" and "5" pass.
QString CheckOuterLimits(const QString texts[4], float tempUpper, float tempLower, float humiUpper, float humiLower,
                         float outer[4]) {
  if (!IsValidLimitText(texts[0])) return QStringLiteral("温度上上限输入有误!");
  outer[0] = texts[0].trimmed().toFloat();
  if (!IsValidLimitText(texts[1])) return QStringLiteral("温度下下限输入有误!");
  outer[1] = texts[1].trimmed().toFloat();
  // Equality is refused too: an outer limit of 30 fails against an upper limit of 30, so the outer
  // band is strictly wider.
  if (outer[0] <= tempUpper) return QStringLiteral("温度上上限应该大于温度上限!");
  if (outer[1] >= tempLower) return QStringLiteral("温度下下限应该小于温度下限!");
  if (!IsValidLimitText(texts[2])) return QStringLiteral("湿度上上限输入有误!");
  outer[2] = texts[2].trimmed().toFloat();
  if (!IsValidLimitText(texts[3])) return QStringLiteral("湿度下下限输入有误!");
  outer[3] = texts[3].trimmed().toFloat();
  if (outer[2] <= humiUpper) return QStringLiteral("湿度上上限应该大于湿度上限!");
  if (outer[3] >= humiLower) return QStringLiteral("湿度下下限应该小于湿度下限!");
  return QString();
}

CDialogChnPropretyQX310::CDialogChnPropretyQX310(QWidget* parent) : CDialogChnProprety(parent) {
  // Relies on the base constructor having put the limit boxes into a group box with a grid layout.
  // Neither cast is tested, so a change of that structure in the base must be followed here.
  auto* limits = qobject_cast<QGroupBox*>(m_editTempUpper->parentWidget());
  auto* grid = qobject_cast<QGridLayout*>(limits->layout());
  m_buttonRead = new QPushButton(QStringLiteral("读取设备上下限"), limits);
  m_buttonRead->setObjectName(QString::number(IDC_READ_LIMITS));
  m_buttonWrite = new QPushButton(QStringLiteral("写入设备上下限"), limits);
  m_buttonWrite->setObjectName(QString::number(IDC_WRITE_LIMITS));
  grid->addWidget(m_buttonRead, 2, 1);
  grid->addWidget(m_buttonWrite, 2, 3);

  auto* outer = new QGroupBox(QStringLiteral("上上下下限设置"), this);
  auto* o = new QGridLayout(outer);
  auto edit = [outer](int id) {
    auto* e = new QLineEdit(outer);
    e->setObjectName(QString::number(id));
    return e;
  };
  m_editTempUpperUpper = edit(IDC_TEMP_UPPER_UPPER);
  m_editTempLowerLower = edit(IDC_TEMP_LOWER_LOWER);
  m_editHumiUpperUpper = edit(IDC_HUMI_UPPER_UPPER);
  m_editHumiLowerLower = edit(IDC_HUMI_LOWER_LOWER);
  o->addWidget(new QLabel(QStringLiteral("温度上上限："), outer), 0, 0), o->addWidget(m_editTempUpperUpper, 0, 1);
  o->addWidget(new QLabel(QStringLiteral("温度下下限："), outer), 0, 2), o->addWidget(m_editTempLowerLower, 0, 3);
  o->addWidget(new QLabel(QStringLiteral("湿度上上限："), outer), 1, 0), o->addWidget(m_editHumiUpperUpper, 1, 1);
  o->addWidget(new QLabel(QStringLiteral("湿度下下限："), outer), 1, 2), o->addWidget(m_editHumiLowerLower, 1, 3);
  // Places the outer limits directly below the group of first-level limits, wherever that group
  // stands in the sheet.
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(box->indexOf(limits) + 1, outer);

  connect(m_buttonRead, &QPushButton::clicked, this, [this] { OnReadDeviceLimits(); });
  connect(m_buttonWrite, &QPushButton::clicked, this, [this] { OnWriteDeviceLimits(); });
}

void CDialogChnPropretyQX310::OnInitDialog() {
  CDialogChnProprety::OnInitDialog();
  // Set after the base call, so this caption is the one that remains.
  setWindowTitle(QStringLiteral("QX310通道属性"));
}

bool CDialogChnPropretyQX310::ValidateFields() {
  // The base check comes first because the outer limits are compared with the first-level fields,
  // which have to be valid by then.
  if (!CDialogChnProprety::ValidateFields()) return false;
  const QString texts[4] = {m_editTempUpperUpper->text(), m_editTempLowerLower->text(), m_editHumiUpperUpper->text(),
                            m_editHumiLowerLower->text()};
  // Works on a copy, so the four fields change together or, on a failure, not at all.
  float outer[4] = {m_tempUpperUpper, m_tempLowerLower, m_humiUpperUpper, m_humiLowerLower};
  const QString error = CheckOuterLimits(texts, m_tempUpper, m_tempLower, m_humiUpper, m_humiLower, outer);
  if (!error.isEmpty()) {
    Tell(error);
    return false;
  }
  m_tempUpperUpper = outer[0];
  m_tempLowerLower = outer[1];
  m_humiUpperUpper = outer[2];
  m_humiLowerLower = outer[3];
  return true;
}

// Fills the boxes and button states this class adds, then leaves the common controls to the base.
void CDialogChnPropretyQX310::UpdateControls() {
  m_editTempUpperUpper->setText(FormatWString("%0.2f", m_tempUpperUpper));
  m_editTempLowerLower->setText(FormatWString("%0.2f", m_tempLowerLower));
  m_editHumiUpperUpper->setText(FormatWString("%0.2f", m_humiUpperUpper));
  m_editHumiLowerLower->setText(FormatWString("%0.2f", m_humiLowerLower));
  const bool idle = !IsAcquisitionRunning();
  m_buttonRead->setEnabled(idle);
  m_buttonWrite->setEnabled(idle);
  CDialogChnProprety::UpdateControls();
}

// Reads by the device id and channel number held in the fields. The values reach the channel only
// through a later save.
void CDialogChnPropretyQX310::OnReadDeviceLimits() {
  if (!m_channel) return;
  if (IsAcquisitionRunning()) return Tell(QStringLiteral("请先停止采集!"));
  // Channel numbers on the recorder start at 1; others are refused before a transport is looked
  // up.
  if (m_channelNo < 1 || m_channelNo > kQx310MaxConfigChannel) return Tell(QStringLiteral("读取设备上下限失败!"));
  DDeviceTransport transport;
  if (!GetDeviceTransport(m_deviceId, AreaIdOf(m_channel), &transport)) {
    return Tell(QStringLiteral("请设置设备通讯端口号!"));
  }
  // Reading asks for administrator rights only on a serial transport; writing asks for them on
  // every transport.
  if (transport.serial && !IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  DQx310Limits limits;
  bool upper = false, lower = false;
  const QString error =
      ReadQx310Limits(transport, UnitAddressOfDeviceKey(m_deviceId), m_channelNo, &limits, &upper, &lower);
  // The upper and lower limits are reported separately, so a pair that arrived is kept in the
  // fields even when the other one failed. The boxes further down are filled only if the whole
  // read gave no error.
  if (upper) {
    m_tempUpper = limits.tempUpper;
    m_humiUpper = limits.humiUpper;
  }
  if (lower) {
    m_tempLower = limits.tempLower;
    m_humiLower = limits.humiLower;
  }
  if (!error.isEmpty()) return Tell(error);
  // The registers are 16-bit whole numbers taken over without scaling, so a register of 30 shows
  // as "30", without the decimals UpdateControls gives the outer limits.
  m_editTempUpper->setText(QString::number(limits.tempUpper));
  m_editTempLower->setText(QString::number(limits.tempLower));
  m_editHumiUpper->setText(QString::number(limits.humiUpper));
  m_editHumiLower->setText(QString::number(limits.humiLower));
}

void CDialogChnPropretyQX310::OnWriteDeviceLimits() {
  if (!m_channel) return;
  if (IsAcquisitionRunning()) return Tell(QStringLiteral("请先停止采集!"));
  // Brings the fields up to date from the boxes, so the typed limits are sent and not the loaded
  // ones. A wrong outer limit also stops the write, although outer limits are not sent.
  if (!ValidateFields()) return;
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (m_channelNo < 1 || m_channelNo > kQx310MaxConfigChannel) return Tell(QStringLiteral("写入设备上下限失败!"));
  DDeviceTransport transport;
  if (!GetDeviceTransport(m_deviceId, AreaIdOf(m_channel), &transport)) {
    return Tell(QStringLiteral("请设置设备通讯端口号!"));
  }
  DQx310Limits limits;
  // Pairs each field with its register and its message. The order of the rows decides which
  // failure is reported first.
  const struct {
    float value;
    std::uint16_t* reg;
    const char* bad;
  } fields[] = {{m_tempUpper, &limits.tempUpper, "温度上限输入有误!"},
                {m_tempLower, &limits.tempLower, "温度下限输入有误!"},
                {m_humiUpper, &limits.humiUpper, "湿度上限输入有误!"},
                {m_humiLower, &limits.humiLower, "湿度下限输入有误!"}};
  // All four values are converted before anything is sent, so one that does not fit a register
  // leaves the device untouched.
  for (const auto& field : fields) {
    if (!LimitToRegister(field.value, field.reg)) return Tell(QString::fromUtf8(field.bad));
  }
  const QString error = WriteQx310Limits(transport, UnitAddressOfDeviceKey(m_deviceId), m_channelNo, limits);
  if (!error.isEmpty()) return Tell(error);
  Tell(QStringLiteral("写入成功!"), platform::Prompt::kInformation);
}
