#pragma once
// The new-channel dialog (358 "添加通道"): one channel of a device on the page. The caller passes
// the page's devices; the dialog offers the chosen device's channel entries and checks the number
// and name against that device's channels. Names must also be unique in the whole area, which the
// caller tests when it stores the channel.

#include "ui/dialog_base.h"

#include <QString>
#include <QStringList>

#include <vector>

class CDevice;
class QComboBox;
class QLineEdit;

// The channel entries a device of this type code offers, in number order.
QStringList ChannelEntries(int typeCode);

// The message of the first failing check, or empty. `channelNo` is 0 when no entry is chosen.
QString CheckNewChannel(const CDevice* device, int channelNo, const QString& name);

class CDialogNewChannel : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_DEVICE = 1110, IDC_CHANNEL = 1059, IDC_NAME = 1120 };
  static constexpr int kTemplate = 358;

  explicit CDialogNewChannel(QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  // Fills the device list from m_devices; runs once, on the first show, unless called before.
  void OnInitDialog();
  void OnOK();

  std::vector<CDevice*> m_devices;  // set by the caller before the dialog runs (not owned)
  QString m_deviceName;
  int m_channelNo = -1;
  QString m_channelName;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnDeviceChanged();
  CDevice* FindDevice(const QString& name) const;

  QComboBox* m_deviceList;
  QComboBox* m_channelList;
  QLineEdit* m_editName;
  bool m_initialised = false;
};
