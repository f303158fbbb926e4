/*
 * Lets the user pick one of the caller's devices, one of its channel entries and a name, and hands
 * the three back in public members. The device list is filled at the first show; picking a device
 * refills the channel list by its type code. OK tests the choice against the device's current
 * channels and stores the results only if the checks pass. The channel number is the entry's list
 * position plus one, never parsed from its text, so entries must run from 1 without gaps.
 */
#include "devconfig/ui/dialog_new_channel.h"

#include "core/korb/helpers.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/model/device.h"
#include "core/model/type_codes.h"
#include "platform/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

QStringList ChannelEntries(int typeCode) {
  const char* format = nullptr;
  int count = 0;
  switch (typeCode) {
    case DEVICE_TYPE_QX310:
      format = "通道%03d", count = 31;
      break;
    case DEVICE_TYPE_QX530_TH:
    case DEVICE_TYPE_QX530_G:
    case DEVICE_TYPE_QX530TH:
      format = "探头%02d", count = 3;
      break;
    case DEVICE_TYPE_QX520TH:
    case DEVICE_TYPE_QX530THC:
      format = "探头%02d", count = 1;
      break;
    case DEVICE_TYPE_QX2450:
    case DEVICE_TYPE_QX2450W:
      format = "通道%02d", count = 8;
      break;
    // An unlisted type keeps count at 0: the loop below doesn't run, the null format isn't used
    // and the channel list stays empty.
    default:
      break;
  }
  QStringList entries;
  // Counting starts at 1 to match the channel numbers: a QX310 gets "通道001" to "通道031", a QX520TH
  // just "探头01".
  for (int i = 1; i <= count; ++i) entries << FormatWString(format, i);
  return entries;
}

QString CheckNewChannel(const CDevice* device, int channelNo, const QString& name) {
  if (!device) return QStringLiteral("请选择设备!");
  if (channelNo <= 0) return QStringLiteral("请选择通道!");
  if (name.isEmpty()) return QStringLiteral("请输入通道名称!");
  if (!CReservoirAreaMgr::IsStorableName(name)) return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  std::vector<CChannel*> channels;
  device->GetChannels(channels);
  for (const CChannel* channel : channels) {
    // Number and name are tested channel by channel, so the first clashing channel decides the
    // message. For number 2 and name "B", a channel 1 called "B" listed first gives the name
    // message even if 2 is taken as well.
    if (channel->GetChannelNo() == channelNo) return QStringLiteral("该通道已被占用!");
    if (channel->GetName() == name) return QStringLiteral("该名称已被占用!");
  }
  return QString();
}

CDialogNewChannel::CDialogNewChannel(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("添加通道"));
  m_deviceList = new QComboBox(this);
  m_deviceList->setObjectName(QString::number(IDC_DEVICE));
  m_channelList = new QComboBox(this);
  m_channelList->setObjectName(QString::number(IDC_CHANNEL));
  m_editName = new QLineEdit(this);
  m_editName->setObjectName(QString::number(IDC_NAME));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("设备："), m_deviceList);
  form->addRow(QStringLiteral("通道："), m_channelList);
  form->addRow(QStringLiteral("名称："), m_editName);
  auto* buttons = MakeOkCancelButtons([this] { OnOK(); });
  connect(m_deviceList, &QComboBox::currentIndexChanged, this, [this] { OnDeviceChanged(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QWidget* CDialogNewChannel::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogNewChannel::showEvent(QShowEvent* event) {
  if (!m_initialised) OnInitDialog();
  CDialogBase::showEvent(event);
}

void CDialogNewChannel::OnInitDialog() {
  m_initialised = true;
  QStringList names;
  for (const CDevice* device : m_devices) {
    // Null entries in the caller's list are skipped, here and in FindDevice.
    if (device) names << device->GetName();
  }
  names.sort();  // a sorted list
  // Adding items to an empty combo box selects the first one; blocking its signals keeps
  // OnDeviceChanged from running for a device nobody chose.
  const QSignalBlocker block(m_deviceList);
  m_deviceList->clear();
  m_deviceList->addItems(names);
  m_deviceList->setCurrentIndex(-1);
}

CDevice* CDialogNewChannel::FindDevice(const QString& name) const {
  // The sorted list holds only names, in another order than m_devices, so a selection is traced
  // back by text and not by index. No match gives null.
  auto it = std::find_if(m_devices.begin(), m_devices.end(), [&name](const CDevice* d) { return d && d->GetName() == name; });
  return it == m_devices.end() ? nullptr : *it;
}

void CDialogNewChannel::OnDeviceChanged() {
  // Emptied before the lookup, so entries of the previous device don't remain when no device is
  // found.
  m_channelList->clear();
  m_channelList->setCurrentIndex(-1);
  if (const CDevice* device = FindDevice(m_deviceList->currentText())) {
    m_channelList->addItems(ChannelEntries(device->GetTypeCode()));
    // Undoes the automatic selection of the first entry, so the user has to choose a channel.
    m_channelList->setCurrentIndex(-1);
  }
}

void CDialogNewChannel::OnOK() {
  const QString deviceName = m_deviceList->currentIndex() < 0 ? QString() : m_deviceList->currentText();
  // No selection (-1) becomes 0, which CheckNewChannel refuses; the first entry (0) becomes
  // channel 1.
  const int channelNo = m_channelList->currentIndex() + 1;
  const QString name = m_editName->text().trimmed();
  const QString error = CheckNewChannel(deviceName.isEmpty() ? nullptr : FindDevice(deviceName), channelNo, name);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning);
    return;
  }
  m_deviceName = deviceName;
  m_channelNo = channelNo;
  m_channelName = name;
  accept();
}
