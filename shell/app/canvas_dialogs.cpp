/*
 * Lets the user edit the settings of a layout page in three modal-style forms, each checked when
 * OK is pressed. The buttons made by AddButtons lead to the dialog's own accept, which either
 * shows a message and returns, keeping the dialog open, or ends in QDialog::accept. The two size
 * dialogs hand their values back through getters, to be read once the dialog was accepted, and
 * share ParseSize for the range check. The cycle dialog instead reads its value from the profile
 * and writes it back there.
 */
#include "shell/app/canvas_dialogs.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/profile.h"
#include "platform/prompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <climits>

using platform::Prompt;

namespace {

QDialogButtonBox* AddButtons(QDialog* dialog, QLayout* layout) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  // accept is virtual, so this connection runs the override of the dialog at hand, and its checks
  // decide whether the dialog closes.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}

// An integer as IsNumber accepts it, from 0 to `max`; false otherwise.
bool ParseSize(const QString& input, int max, int& value) {
  if (!IsNumber(input)) return false;
  bool ok = false;
  // Parsed as 64 bits so that a number too large for int is compared with max instead of wrapping
  // into the range. With a max of 20000, 20001 is refused; 0 is within the range. On failure value
  // is left untouched.
  const qlonglong v = input.trimmed().toLongLong(&ok);
  if (!ok || v < 0 || v > max) return false;
  value = static_cast<int>(v);
  return true;
}

QString IntText(int value) { return QString::number(value); }

}  // namespace

// ---------------------------------------------------------------------------------------------

CDialogViewProprety::CDialogViewProprety(const QString& areaName, int pageWidth, int pageHeight, QWidget* parent)
    : CDialogBase(parent), m_openedName(areaName), m_areaName(areaName), m_width(pageWidth), m_height(pageHeight) {
  setWindowTitle(QStringLiteral("库区属性"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_nameEdit = new QLineEdit(areaName, this);
  m_widthEdit = new QLineEdit(IntText(pageWidth), this);
  m_heightEdit = new QLineEdit(IntText(pageHeight), this);
  form->addRow(new QLabel(QStringLiteral("库区名称:"), this), m_nameEdit);
  form->addRow(new QLabel(QStringLiteral("页面宽度:"), this), m_widthEdit);
  form->addRow(new QLabel(QStringLiteral("页面高度:"), this), m_heightEdit);
  layout->addLayout(form);
  AddButtons(this, layout);
  // Renaming an area is for administrators; the page size is open to everyone.
  m_nameEdit->setReadOnly(!korb::singleton<CUserManager>::Exists() ||
                          korb::singleton<CUserManager>::Instance()->GetUserType() != CUserManager::kUserAdmin);
}

void CDialogViewProprety::accept() {
  // A read-only name is taken as it was opened, without trimming, so it equals m_openedName and
  // skips both rename checks below.
  const QString name = m_nameEdit->isReadOnly() ? m_openedName : m_nameEdit->text().trimmed();
  if (name.isEmpty()) {
    Prompt::Message(QStringLiteral("请输入库区名称!"));
    return;
  }
  // An unchanged name is not looked up, because the area being edited would itself be found under
  // it.
  if (name != m_openedName && korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaId(name) != -1) {
    Prompt::Message(QStringLiteral("该名称已被占用"));
    return;
  }
  // The name the area is renamed to becomes its layout file's name: what the rename refuses is
  // refused here, with its reason, instead of a rename that fails after the dialog closed.
  if (name != m_openedName) {
    if (const QString refusal = CReservoirAreaMgr::AreaNameRefusal(name); !refusal.isEmpty()) {
      Prompt::Message(refusal);
      return;
    }
  }
  m_areaName = name;
  int width = 0;
  if (!ParseSize(m_widthEdit->text(), kMaxPageSize, width)) {
    Prompt::Message(QStringLiteral("页面宽度输入有误!"));
    return;
  }
  int height = 0;
  if (!ParseSize(m_heightEdit->text(), kMaxPageSize, height)) {
    Prompt::Message(QStringLiteral("页面高度输入有误!"));
    return;
  }
  // The sizes are stored together after both have parsed, so a bad height leaves the old width in
  // place too.
  m_width = width;
  m_height = height;
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

CDialogPictureSet::CDialogPictureSet(int width, int height, QWidget* parent)
    : CDialogBase(parent), m_width(width), m_height(height) {
  setWindowTitle(QStringLiteral("背景图片设置"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_widthEdit = new QLineEdit(IntText(width), this);
  m_heightEdit = new QLineEdit(IntText(height), this);
  form->addRow(new QLabel(QStringLiteral("宽度:"), this), m_widthEdit);
  form->addRow(new QLabel(QStringLiteral("高度:"), this), m_heightEdit);
  layout->addLayout(form);
  AddButtons(this, layout);
}

// An empty field is tested before ParseSize so that it gets its own message. The width is checked
// before the height, and neither member changes until both are valid.
void CDialogPictureSet::accept() {
  int width = 0, height = 0;
  if (m_widthEdit->text().isEmpty()) {
    Prompt::Message(QStringLiteral("请输入宽度!"));
    return;
  }
  if (!ParseSize(m_widthEdit->text(), kMaxSize, width)) {
    Prompt::Message(QStringLiteral("宽度输入有误!"));
    return;
  }
  if (m_heightEdit->text().isEmpty()) {
    Prompt::Message(QStringLiteral("请输入高度!"));
    return;
  }
  if (!ParseSize(m_heightEdit->text(), kMaxSize, height)) {
    Prompt::Message(QStringLiteral("高度输入有误!"));
    return;
  }
  m_width = width;
  m_height = height;
  QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

CDialogAreaCycleSetting::CDialogAreaCycleSetting(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("库区循环设置"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // A profile without this key shows a period of 1 second.
  const int current = platform::Profile::App().GetInt(QLatin1String(kSection), QLatin1String(kKey), 1);
  m_timeEdit = new QLineEdit(IntText(current), this);
  row->addWidget(new QLabel(QStringLiteral("循环周期:"), this));
  row->addWidget(m_timeEdit);
  row->addWidget(new QLabel(QStringLiteral("秒"), this));
  layout->addLayout(row);
  AddButtons(this, layout);
}

// Every character must be from 0 to 9, so signs, spaces and the digits of other scripts are
// refused; the subtraction in the second loop relies on that.
void CDialogAreaCycleSetting::accept() {
  const QString text = m_timeEdit->text();
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      Prompt::Message(QStringLiteral("时间值输入有误!"));
      return;
    }
  }
  // The text's integer value; an empty text is 0, a value beyond the integer range the largest one
  // (the frame clamps the period when cycling starts).
  qlonglong value = 0;
  // Builds the number digit by digit: "12" goes 0, 1, 12. For 2147483648 the tenth digit passes
  // INT_MAX, so 2147483647 is kept, and leaving the loop there stops a longer text from
  // overflowing the 64-bit value.
  for (QChar c : text) {
    value = value * 10 + (c.unicode() - '0');
    if (value > INT_MAX) {
      value = INT_MAX;
      break;
    }
  }
  // The profile is the only place the result goes; a caller has to read the period from there.
  platform::Profile::App().WriteInt(QLatin1String(kSection), QLatin1String(kKey), static_cast<int>(value));
  QDialog::accept();
}
