// The new-device, batch and new-channel dialogs on SQLite: the order of their checks, the device
// key they form, the numbered range, and the channel entries offered per model.

#include "core/model/channel_models.h"
#include "devconfig/ui/dialog_bacth_new_eqm.h"
#include "devconfig/ui/dialog_new_channel.h"
#include "devconfig/ui/dialog_new_device.h"
#include "tests/devconfig/ui/devconfig_fixture.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

using devconfigtest::SiteTest;

// Drives three Qt dialogs without showing them: a test fills the controls through Control(), calls
// OnOK() directly, then compares the recorded prompt texts, the dialog result and the public
// members. The static helpers hide the casts from plain QWidget pointers, and the SiteTest base
// supplies AddDevice, prompt and Texts(). Most tests walk a table in which an empty message means
// the input must be accepted. Recorded prompts add up within a test, so prompt.Clear() has to come
// before each new attempt whose texts are compared.
class NewDeviceDialogsTest : public SiteTest {
 protected:
  static void SetText(QWidget* control, const char* text) { qobject_cast<QLineEdit*>(control)->setText(QString::fromUtf8(text)); }
  // A null text selects nothing (index -1). findText also returns -1 for a text that isn't in the
  // list, so a misspelt model in a table behaves like no selection and shows up as the "select a
  // type" message.
  static void Choose(QWidget* control, const char* text) {
    auto* combo = qobject_cast<QComboBox*>(control);
    combo->setCurrentIndex(text ? combo->findText(QString::fromUtf8(text)) : -1);
  }
  static QStringList Items(QWidget* control) {
    auto* combo = qobject_cast<QComboBox*>(control);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }
};

TEST_F(NewDeviceDialogsTest, NewDeviceChecksModelNameIdentifierKeyAndNameInOrder) {
  auto d1 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("7"), QStringLiteral("D1"));
  // Rows with several faults at once pin the order of the checks. The second lacks both identifier
  // and name and expects the name message; its name is two spaces, so trimming happens before the
  // emptiness check. The fourth collides with D1 in both identifier and name and expects the
  // identifier message.
  struct Case {
    const char *model, *identifier, *name, *message;
  } const cases[] = {
      {nullptr, "1", "A", "请选择设备类型!"},
      {"QX530TH", "", "  ", "请输入设备名称!"},
      {"QX530TH", "", "A", "请输入设备ID!"},
      {"QX530TH", "7", "D1", "该ID已被占用!"},
      {"QX520TH", "7", "D1", "该名称已被占用!"},  // another model: another key
      {"QX520TH", "7", " Fresh ", ""},
      {"QX530_G", "ab12", "Relay", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    prompt.Clear();
    CDialogNewDevice dialog(QStringLiteral("North"));
    Choose(dialog.Control(CDialogNewDevice::IDC_MODEL), c.model);
    SetText(dialog.Control(CDialogNewDevice::IDC_IDENTIFIER), c.identifier);
    SetText(dialog.Control(CDialogNewDevice::IDC_NAME), c.name);
    dialog.OnOK();
    if (*c.message) {
      // Comparing the whole list, not just its first entry, proves that a refused OnOK() stops at
      // the first failed check and prompts exactly once.
      EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      // m_typeCode must still be -1 after a refusal, so a caller can't pick up a half-filled
      // result.
      EXPECT_EQ(dialog.m_typeCode, -1);
    } else {
      EXPECT_TRUE(Texts().isEmpty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.m_name, QString::fromUtf8(c.name).trimmed());
    }
  }
  // The formed key is checked on CheckNewDevice directly. It is a two-digit prefix that depends on
  // the model, followed by the identifier: ab12 gives 03AB12 for the QX530_G and 04ab12 for the
  // QX530TH. That prefix is why identifier 7 could be used again under another model above.
  DNewDevice out;
  EXPECT_EQ(CheckNewDevice({DEVICE_TYPE_QX530_G, QStringLiteral("R"), QStringLiteral("ab12")}, nullptr, nullptr, out), QString());
  EXPECT_EQ(out.identifier, QStringLiteral("AB12"));
  EXPECT_EQ(out.deviceKey, QStringLiteral("03AB12"));
  EXPECT_EQ(CheckNewDevice({DEVICE_TYPE_QX530TH, QStringLiteral("R"), QStringLiteral("ab12")}, nullptr, nullptr, out), QString());
  EXPECT_EQ(out.deviceKey, QStringLiteral("04ab12"));  // only the QX530_G's identifier is upper-cased
}

TEST_F(NewDeviceDialogsTest, NewDeviceOffersTheNineModels) {
  CDialogNewDevice dialog(QStringLiteral("North"));
  // The joined string fixes the order of the entries as well as the set.
  EXPECT_EQ(Items(dialog.Control(CDialogNewDevice::IDC_MODEL)).join(u' '),
            QStringLiteral("QX2450 QX2450W QX310 QX530_TH QX530_TH_N QX530_G QX530TH QX520TH QX530THC"));
  Choose(dialog.Control(CDialogNewDevice::IDC_MODEL), "QX2450W");
  SetText(dialog.Control(CDialogNewDevice::IDC_IDENTIFIER), "9");
  SetText(dialog.Control(CDialogNewDevice::IDC_NAME), "W");
  dialog.OnOK();
  EXPECT_EQ(dialog.m_typeCode, DEVICE_TYPE_QX2450W);
}

TEST_F(NewDeviceDialogsTest, BatchChecksItsFieldsInOrder) {
  // The limit counts both ends, last - first + 1: 1..256 is 256 devices and passes, 1..257 is
  // refused. The same edge is repeated at the top of int, where 2147483392..2147483647 is again
  // exactly 256. The 5..4 row has an empty prefix too, which shows that the range order is checked
  // before the name.
  struct Case {
    const char *model, *first, *last, *prefix, *message;
    bool captioned;
  } const cases[] = {
      {nullptr, "1", "3", "B", "请选择设备类型!", false},
      {"QX310", "", "3", "B", "请输入设备ID!", true},
      {"QX310", "1", "", "B", "请输入设备ID!", true},
      {"QX310", "1", "x", "B", "设备ID输入有误!", true},
      {"QX310", "0", "3", "B", "设备ID输入有误!", true},
      {"QX310", "-2", "3", "", "设备ID输入有误!", true},
      {"QX310", "5", "4", "", "起始ID应该小于结束ID!", true},
      {"QX310", "5", "5", "", "请输入设备名称!", true},
      {"QX310", "5", "5", "B", "", false},
      {"QX520TH", "2", "12", "Row", "", false},
      // At most 256 devices in one batch; numbers too large for an int are wrong numbers.
      {"QX310", "1", "256", "B", "", false},
      {"QX310", "1", "257", "B", "一次最多批量添加256个设备!", true},
      {"QX310", "1", "100000", "B", "一次最多批量添加256个设备!", true},
      {"QX310", "1", "99999999999", "B", "设备ID输入有误!", true},
      {"QX310", "2147483648", "2147483648", "B", "设备ID输入有误!", true},
      {"QX310", "2147483392", "2147483647", "B", "", false},
      {"QX310", "2147483391", "2147483647", "B", "一次最多批量添加256个设备!", true},
  };
  for (const Case& c : cases) {
    // The trace names the range because several rows share one message.
    SCOPED_TRACE(std::string(c.first) + ".." + c.last);
    prompt.Clear();
    CDialogBacthNewEqm dialog;
    Choose(dialog.Control(CDialogBacthNewEqm::IDC_MODEL), c.model);
    SetText(dialog.Control(CDialogBacthNewEqm::IDC_FIRST), c.first);
    SetText(dialog.Control(CDialogBacthNewEqm::IDC_LAST), c.last);
    SetText(dialog.Control(CDialogBacthNewEqm::IDC_PREFIX), c.prefix);
    dialog.OnOK();
    if (*c.message) {
      EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
      // Only the missing-model prompt comes without a caption; the other refusals carry one.
      EXPECT_EQ(prompt.Captions()[0], c.captioned ? QStringLiteral("新建设备") : QString());
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(Texts().isEmpty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.m_first, QString::fromUtf8(c.first).toInt());
      EXPECT_EQ(dialog.m_last, QString::fromUtf8(c.last).toInt());
      EXPECT_EQ(dialog.m_modelName, QString::fromUtf8(c.model));
      EXPECT_EQ(dialog.m_prefix, QString::fromUtf8(c.prefix));
    }
  }
  CDialogBacthNewEqm dialog;
  // The batch dialog offers fewer models than the single one: QX2450, QX2450W and QX530_G are left
  // out.
  EXPECT_EQ(Items(dialog.Control(CDialogBacthNewEqm::IDC_MODEL)).join(u' '),
            QStringLiteral("QX310 QX530_TH QX530_TH_N QX530TH QX520TH QX530THC"));
}

TEST_F(NewDeviceDialogsTest, ChannelEntriesPerModel) {
  const std::pair<int, QString> cases[] = {
      {DEVICE_TYPE_QX310, QStringLiteral("通道001..通道031")},  {DEVICE_TYPE_QX530_TH, QStringLiteral("探头01..探头03")},
      {DEVICE_TYPE_QX530_G, QStringLiteral("探头01..探头03")},  {DEVICE_TYPE_QX530TH, QStringLiteral("探头01..探头03")},
      {DEVICE_TYPE_QX520TH, QStringLiteral("探头01..探头01")},  {DEVICE_TYPE_QX530THC, QStringLiteral("探头01..探头01")},
      {DEVICE_TYPE_QX2450, QStringLiteral("通道01..通道08")},   {DEVICE_TYPE_QX2450W, QStringLiteral("通道01..通道08")},
      {DEVICE_TYPE_QX530_TH_N, QString()},                     {0, QString()},
  };
  for (const auto& [code, range] : cases) {
    const QStringList entries = ChannelEntries(code);
    // An empty list is mapped to an empty string first, since first() and last() need at least one
    // entry. Only the two ends are compared, not the number of entries between them.
    EXPECT_EQ(entries.isEmpty() ? QString() : entries.first() + QStringLiteral("..") + entries.last(), range) << code;
  }
}

TEST_F(NewDeviceDialogsTest, NewChannelOffersTheDevicesEntriesAndChecksNumberAndName) {
  auto q310 = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX310, QStringLiteral("1"), QStringLiteral("Q310"));
  auto thn = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530_TH_N, QStringLiteral("2"), QStringLiteral("THN"));
  auto th = AddDevice(QStringLiteral("North"), DEVICE_TYPE_QX530TH, QStringLiteral("3"), QStringLiteral("A-TH"));
  // Frees channel 31, so that the last entry of the QX310 can be accepted below.
  if (CChannel* last = q310->FindChannel(31)) q310->RemoveChannel(last);
  std::vector<CChannel*> channels;
  th->GetChannels(channels);
  ASSERT_FALSE(channels.empty());
  const QString takenName = channels.front()->GetName();
  // The pointer taken from the list is dropped right after its channel is removed, and isn't used
  // again. freeNo relies on channels being listed in order and numbered from 1 without gaps: with
  // three channels, two remain and number 3 is free.
  th->RemoveChannel(channels.back());  // a free number on the QX530TH
  channels.pop_back();
  const int freeNo = static_cast<int>(channels.size()) + 1;

  // m_devices has to be set before OnInitDialog(), which builds the device list from it. The
  // dialog gets raw pointers; the devices stay owned by the test's own variables.
  auto open = [&] {
    auto dialog = std::make_unique<CDialogNewChannel>();
    dialog->m_devices = {q310.get(), thn.get(), th.get()};
    dialog->OnInitDialog();
    return dialog;
  };
  {
    auto dialog = open();
    // The devices were handed over as Q310, THN, A-TH, so this order shows that the list is sorted
    // by name.
    EXPECT_EQ(Items(dialog->Control(CDialogNewChannel::IDC_DEVICE)),
              (QStringList{QStringLiteral("A-TH"), QStringLiteral("Q310"), QStringLiteral("THN")}));
    dialog->OnOK();
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("请选择设备!")});
  }
  {
    prompt.Clear();
    auto dialog = open();
    Choose(dialog->Control(CDialogNewChannel::IDC_DEVICE), "Q310");
    const QStringList entries = Items(dialog->Control(CDialogNewChannel::IDC_CHANNEL));
    // Stops the test here if the list is short, because index 30 is selected next. Entries start
    // at channel 1, so index 30 is channel 31.
    ASSERT_EQ(entries.size(), 31);
    qobject_cast<QComboBox*>(dialog->Control(CDialogNewChannel::IDC_CHANNEL))->setCurrentIndex(30);
    SetText(dialog->Control(CDialogNewChannel::IDC_NAME), " Last ");
    dialog->OnOK();
    EXPECT_TRUE(Texts().isEmpty()) << Texts().join(u'|').toStdString();
    EXPECT_EQ(dialog->m_channelNo, 31);
    EXPECT_EQ(dialog->m_deviceName, QStringLiteral("Q310"));
    EXPECT_EQ(dialog->m_channelName, QStringLiteral("Last"));
  }
  {
    prompt.Clear();
    auto dialog = open();
    Choose(dialog->Control(CDialogNewChannel::IDC_DEVICE), "THN");
    // This model has no channel entries, so nothing can be selected and OnOK() must refuse, even
    // though a device and a name are given.
    EXPECT_TRUE(Items(dialog->Control(CDialogNewChannel::IDC_CHANNEL)).isEmpty());
    SetText(dialog->Control(CDialogNewChannel::IDC_NAME), "N");
    dialog->OnOK();
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("请选择通道!")});
  }
  // The first row pairs a blank name with an occupied channel and expects the name message, so
  // emptiness is checked before occupancy. freeNo - 1 turns the channel number into a list index,
  // for example channel 3 into index 2. No row has both channel and name taken, so the order of
  // those two checks isn't pinned here.
  struct Case {
    int channelIndex;
    QString name;
    const char* message;
  } const cases[] = {
      {0, QStringLiteral("  "), "请输入通道名称!"},
      {0, QStringLiteral("New"), "该通道已被占用!"},
      {freeNo - 1, takenName, "该名称已被占用!"},
      {freeNo - 1, QStringLiteral("New"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    prompt.Clear();
    auto dialog = open();
    Choose(dialog->Control(CDialogNewChannel::IDC_DEVICE), "A-TH");
    qobject_cast<QComboBox*>(dialog->Control(CDialogNewChannel::IDC_CHANNEL))->setCurrentIndex(c.channelIndex);
    qobject_cast<QLineEdit*>(dialog->Control(CDialogNewChannel::IDC_NAME))->setText(c.name);
    dialog->OnOK();
    if (*c.message) {
      EXPECT_EQ(Texts(), QStringList{QString::fromUtf8(c.message)});
      EXPECT_EQ(dialog->m_channelNo, -1);
    } else {
      EXPECT_TRUE(Texts().isEmpty());
      EXPECT_EQ(dialog->m_channelNo, freeNo);
    }
  }
  EXPECT_EQ(th->GetChannelCount(), freeNo - 1);  // the dialog stores nothing
}

}  // namespace
