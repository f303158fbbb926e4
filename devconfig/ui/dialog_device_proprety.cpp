/*
 * Shows the settings common to the device models and takes them back on OK. The constructor only
 * builds the controls; the record is filled from outside afterwards, and the first show runs
 * OnInitDialog, which copies it into them. OnOK finishes the checks, the model's included, before
 * it writes its first value, so a refusal leaves the dialog open and the common values in the
 * record unchanged.
 */
#include "devconfig/ui/dialog_device_proprety.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/prompt.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QLineEdit* NewEdit(QWidget* parent, int id, bool readOnly) {
  auto* edit = new QLineEdit(parent);
  // The decimal id as object name is what Control searches for, so an edit created without it
  // couldn't be found by id.
  edit->setObjectName(QString::number(id));
  edit->setReadOnly(readOnly);
  return edit;
}

}  // namespace

bool IsAdministratorLoggedIn() {
  const CUserManager* users = korb::singleton<CUserManager>::Instance();
  return users->IsLoggedIn() && users->GetUserType() == 1;
}

QString CheckDeviceName(const QString& nameText, const QString& openedName,
                        const std::function<bool(const QString&)>& nameTaken) {
  const QString name = nameText.trimmed();
  if (name.isEmpty()) return QStringLiteral("请输入设备名称!");
  if (!CReservoirAreaMgr::IsStorableName(name)) return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  // An unchanged name isn't looked up, because the device itself already holds it and would be
  // reported as a clash. Opened as "A1", the text " A1 " therefore passes this test, while "A2" is
  // looked up.
  if (name != openedName && nameTaken && nameTaken(name)) return QStringLiteral("该名称已被占用");
  return QString();
}

QString CheckSaveIntervalText(const QString& text) {
  // The smallest accepted value is 1; no upper limit is tested here.
  if (text.isEmpty() || !IsNumber(text) || TextToInt(text) <= 0) return QStringLiteral("保存间隔输入有误!");
  return QString();
}

CDialogDeviceProprety::CDialogDeviceProprety(int templateId, const QString& modelName, QWidget* parent)
    : CDialogBase(parent), m_templateId(templateId) {
  m_record.modelName = modelName;
  auto* group = new QGroupBox(QStringLiteral("设置"), this);
  auto* grid = new QGridLayout(group);
  m_name = NewEdit(group, IDC_NAME, false);
  m_serialNum = NewEdit(group, IDC_SERIAL_NUM, true);
  m_deviceKey = NewEdit(group, IDC_DEVICE_KEY, true);
  m_model = NewEdit(group, IDC_MODEL, true);
  m_unifySave = new QCheckBox(QStringLiteral("保存间隔："), group);
  m_unifySave->setObjectName(QString::number(IDC_UNIFY_SAVE));
  m_saveInterval = NewEdit(group, IDC_SAVE_INTERVAL, false);
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("设备名称："), group), row, 0);
  grid->addWidget(m_name, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("序列号："), group), row, 0);
  grid->addWidget(m_serialNum, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("设备ID："), group), row, 0);
  grid->addWidget(m_deviceKey, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("型号："), group), row, 0);
  grid->addWidget(m_model, row++, 1);
  grid->addWidget(m_unifySave, row, 0);
  grid->addWidget(m_saveInterval, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("S"), group), row++, 2);
  m_modelGrid = new QGridLayout;
  // The nested grid goes in row 5, under the five common rows. It exists before a model's
  // constructor body runs, so ModelGrid() can be used there.
  grid->addLayout(m_modelGrid, row, 0, 1, 3);

  auto* buttons = MakeOkCancelButtons([this] { OnOK(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);

  // The clicked signal fires for the user's clicks but not for setChecked, so OnInitDialog has to
  // set the edit's enabling itself.
  connect(m_unifySave, &QCheckBox::clicked, this, [this](bool checked) { m_saveInterval->setEnabled(checked); });
}

// findChild searches the whole tree, which is needed as the edits belong to the group box; an
// unknown id gives null.
QWidget* CDialogDeviceProprety::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogDeviceProprety::showEvent(QShowEvent* event) {
  // Waiting for the first show gives the owner time to fill the record and lets the virtual call
  // reach the model's override, which a call from this constructor couldn't. Later shows skip it,
  // so typed text isn't overwritten.
  if (!m_initialised) OnInitDialog();
  CDialogBase::showEvent(event);
}

void CDialogDeviceProprety::OnInitDialog() {
  m_initialised = true;
  setWindowTitle(QStringLiteral("%1属性").arg(m_record.modelName));
  m_record.areaAcquiring = korb::singleton<CReservoirAreaMgr>::Instance()->IsAreaAcquiring(m_record.areaId) ? 1 : 0;
  m_name->setText(m_record.name);
  m_serialNum->setText(m_record.serialNum);
  m_deviceKey->setText(m_record.deviceKey);
  m_model->setText(m_record.modelName);
  m_unifySave->setChecked(m_record.unifySave != 0);
  m_saveInterval->setText(QString::number(m_record.saveInterval));
  m_saveInterval->setEnabled(m_unifySave->isChecked());
  // Comes after the enabling by the check box so that acquisition overrides it: a ticked box still
  // leaves the interval locked. The state is taken once, at opening.
  if (m_record.areaAcquiring) {
    m_unifySave->setEnabled(false);
    m_saveInterval->setEnabled(false);
  }
}

void CDialogDeviceProprety::OnOK() {
  auto refuse = [this](const QString& text) { platform::Prompt::Message(text, platform::Prompt::kWarning); };
  if (!IsAdministratorLoggedIn()) return refuse(QString::fromUtf8(kNoRightText));
  const int areaId = m_record.areaId;
  QString error = CheckDeviceName(m_name->text(), m_record.name, [areaId](const QString& name) {
    return korb::singleton<CReservoirAreaMgr>::Instance()->DeviceNameExists(name, areaId);
  });
  // The interval must be valid even when the box is unticked and the edit disabled, since its
  // value is stored either way.
  if (error.isEmpty()) error = CheckSaveIntervalText(m_saveInterval->text());
  if (!error.isEmpty()) return refuse(error);
  // No message here, because the model's check has already shown its own.
  if (!ValidateModelFields()) return;
  m_record.name = m_name->text().trimmed();
  m_record.saveInterval = TextToInt(m_saveInterval->text());
  m_record.unifySave = m_unifySave->isChecked() ? 1 : 0;
  // Runs before accept(), so the record is complete when the dialog's owner gets the OK result.
  SaveModelFields();
  accept();
}

// With 0 as the default, OK can't succeed for a model until it overrides this hook.
int CDialogDeviceProprety::ValidateModelFields() { return 0; }

void CDialogDeviceProprety::SaveModelFields() {}
