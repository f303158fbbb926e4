/*
 * Collects the model, identifier and name of a new device and leaves creating it to the caller.
 * OnOK turns the model text into a type code through the factory's chain and passes the input,
 * with two lookups in the named area, to CheckNewDevice, which needs no window. A failed check
 * shows its message and keeps the dialog open; success copies the type code, name and identifier
 * to public members and accepts. The device key serves only the check and isn't kept by the
 * dialog.
 */
#include "devconfig/ui/dialog_new_device.h"

#include "core/korb/singleton.h"
#include "core/model/device.h"
#include "core/model/device_types.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

QString CheckNewDevice(const DNewDeviceFields& input, const std::function<bool(const QString& key)>& keyTaken,
                       const std::function<bool(const QString& name)>& nameTaken, DNewDevice& out) {
  if (input.typeCode <= 0) return QStringLiteral("请选择设备类型!");
  const QString name = input.name.trimmed();
  if (name.isEmpty()) return QStringLiteral("请输入设备名称!");
  if (!CReservoirAreaMgr::IsStorableName(name)) return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  QString identifier = input.identifier;
  if (identifier.isEmpty()) return QStringLiteral("请输入设备ID!");
  // Has to precede the key: for this model "ab12" and "AB12" are thereby one identifier and meet
  // the same taken test. Other models keep the case as typed.
  if (input.typeCode == DEVICE_TYPE_QX530_G) identifier = identifier.toUpper();
  const QString key = CDevice::MakeDeviceKey(input.typeCode, identifier);
  // Being taken is judged by the key, which is made from the type code as well as the identifier.
  // An empty function skips its test.
  if (keyTaken && keyTaken(key)) return QStringLiteral("该ID已被占用!");
  if (nameTaken && nameTaken(name)) return QStringLiteral("该名称已被占用!");
  // Written only after the last check, so a refused input leaves the caller's structure as it was.
  out = {input.typeCode, name, identifier, key};
  return QString();
}

QStringList CDialogNewDevice::ModelNames() {
  // OnOK looks these texts up in the factory's chain, so each must be spelled as the factory knows
  // it.
  return {QStringLiteral("QX2450"),   QStringLiteral("QX2450W"),    QStringLiteral("QX310"),
          QStringLiteral("QX530_TH"), QStringLiteral("QX530_TH_N"), QStringLiteral("QX530_G"),
          QStringLiteral("QX530TH"),  QStringLiteral("QX520TH"),    QStringLiteral("QX530THC")};
}

CDialogNewDevice::CDialogNewDevice(const QString& areaName, QWidget* parent)
    : CDialogBase(parent), m_areaName(areaName) {
  setWindowTitle(QStringLiteral("新建设备"));
  m_model = new QComboBox(this);
  m_model->setObjectName(QString::number(IDC_MODEL));
  m_model->addItems(ModelNames());
  // addItems has selected the first model; clearing that forces a deliberate choice.
  m_model->setCurrentIndex(-1);
  m_editIdentifier = new QLineEdit(this);
  m_editIdentifier->setObjectName(QString::number(IDC_IDENTIFIER));
  m_editName = new QLineEdit(this);
  m_editName->setObjectName(QString::number(IDC_NAME));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("设备类型："), m_model);
  form->addRow(QStringLiteral("设备地址："), m_editIdentifier);
  form->addRow(QStringLiteral("设备名称："), m_editName);
  auto* buttons = MakeOkCancelButtons([this] { OnOK(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QWidget* CDialogNewDevice::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogNewDevice::OnOK() {
  CReservoirAreaMgr* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  CHandleDeviceType* chain = korb::singleton<CDeviceFoctory>::Instance()->GetHead();
  DNewDeviceFields input;
  // Both an unselected model and an empty chain end as 0, which CheckNewDevice answers with the
  // request to choose a type.
  input.typeCode = m_model->currentIndex() < 0 || !chain ? 0 : chain->GetTypeCodeByName(m_model->currentText());
  input.name = m_editName->text();
  input.identifier = m_editIdentifier->text();
  const int areaId = areas->GetAreaId(m_areaName);
  DNewDevice device;
  // The area id is captured by value, so both lookups search the one area found by name just
  // above.
  const QString error = CheckNewDevice(
      input, [areas, areaId](const QString& key) { return areas->DeviceIdExists(key, areaId); },
      [areas, areaId](const QString& name) { return areas->DeviceNameExists(name, areaId); }, device);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning);
    return;
  }
  m_typeCode = device.typeCode;
  m_name = device.name;
  m_identifier = device.identifier;
  accept();
}
