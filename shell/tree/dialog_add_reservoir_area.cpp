/*
 * Shows a one-field form for the name of a new storage area and, on OK, has the shared area
 * manager insert it. The OK button is the default one, so Enter in the field also leads to
 * accept(), which passes the typed text to AddArea(). A returned text is shown and the dialog
 * stays open for another try; an empty one means success, and the trimmed name is kept for
 * GetAreaName().
 */
#include "shell/tree/dialog_add_reservoir_area.h"

#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CDialogAddReservoirArea::CDialogAddReservoirArea(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("添加库区"));
  setObjectName(QStringLiteral("CDialogAddReservoirArea"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_nameEdit = new QLineEdit(this);
  m_nameEdit->setObjectName(QString::number(kNameEditId));
  form->addRow(new QLabel(QStringLiteral("库区名称:"), this), m_nameEdit);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  m_ok->setDefault(true);
  connect(m_ok, &QPushButton::clicked, this, &CDialogAddReservoirArea::accept);
  connect(cancel, &QPushButton::clicked, this, &CDialogAddReservoirArea::reject);
  layout->addWidget(buttons);
  // The keyboard focus starts in the name.
  setFocusProxy(m_nameEdit);
  m_nameEdit->setFocus();
}

QString CDialogAddReservoirArea::AddArea(const QString& typedName, QString* addedName) {
  // "  A1 " becomes "A1"; a name of blanks alone ends up empty and is refused.
  const QString name = typedName.trimmed();
  if (name.isEmpty()) return QStringLiteral("请输入名称!");
  auto* areas = korb::singleton<CReservoirAreaMgr>::Instance();
  if (!CReservoirAreaMgr::IsStorableName(name)) return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  // -1 is the manager's answer for an unknown name; another id means the name is taken.
  if (areas->GetAreaId(name) != -1) return QStringLiteral("该库区已存在!");
  // The name becomes the layout file's name: a name that cannot be one is refused.
  if (!CReservoirAreaMgr::IsValidAreaName(name) || !areas->InsertArea(name)) return QStringLiteral("添加失败!");
  // `addedName` may be null, and is left untouched on a refusal.
  if (addedName) *addedName = name;
  return {};
}

void CDialogAddReservoirArea::accept() {
  QString name;
  const QString error = AddArea(m_nameEdit->text(), &name);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error);
    return;
  }
  // Stored before the base class closes the dialog, so code that reacts to the closing already
  // finds the name.
  m_areaName = name;
  CDialogBase::accept();
}
