/*
 * Collects the model, number range and name prefix for a batch of devices and hands them over only
 * when they pass every check. OnOK gathers the raw texts into a DBatchInput, and CheckBatchInput,
 * which needs no dialog, turns them into two numbers or the first error message. An error keeps
 * the dialog open for correction. After acceptance the caller reads the result from the public
 * members.
 */
#include "devconfig/ui/dialog_bacth_new_eqm.h"

#include "core/korb/helpers.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "ui/serial_fields.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <limits>

namespace {

// The text as a number of 1 .. INT_MAX (blanks and a sign allowed, as IsNumber takes them); false
// for anything else, a number too large for an int included.
bool ParseDeviceNumber(const QString& input, int& number) {
  // The digit loop below relies on this check: it subtracts '0' from each character without
  // testing it.
  if (!IsNumber(input)) return false;
  QString text = input.trimmed();
  // "+5" gives 5, while text with a minus is refused whole, "-0" included.
  if (text.startsWith(u'+')) text.remove(0, 1);
  if (text.startsWith(u'-')) return false;
  long long value = 0;
  for (const QChar c : text) {
    value = value * 10 + (c.unicode() - u'0');
    // Tested after each digit, so the long long cannot overflow however long the text is:
    // 2147483647 passes, 2147483648 stops at its last digit.
    if (value > std::numeric_limits<int>::max()) return false;
  }
  if (value <= 0) return false;
  number = static_cast<int>(value);
  return true;
}

}  // namespace

// The order of the checks decides which message the user sees when several inputs are wrong.
// `first` and `last` are written only on success; a missing model is the one error that clears
// `captioned`.
QString CheckBatchInput(const DBatchInput& input, int& first, int& last, bool* captioned) {
  if (captioned) *captioned = true;
  if (input.model.isEmpty()) {
    if (captioned) *captioned = false;
    return QStringLiteral("请选择设备类型!");
  }
  if (input.firstText.isEmpty() || input.lastText.isEmpty()) return QStringLiteral("请输入设备ID!");
  int a = 0, b = 0;
  if (!ParseDeviceNumber(input.firstText, a) || !ParseDeviceNumber(input.lastText, b)) {
    return QStringLiteral("设备ID输入有误!");
  }
  if (b < a) return QStringLiteral("起始ID应该小于结束ID!");
  // Both ends count: 1 to 256 makes 256 devices and passes, 1 to 257 is refused. Equal ends make
  // one device.
  if (static_cast<long long>(b) - a + 1 > kMaxBatchDevices) return QString::fromUtf8(kBatchTooLargeText);
  if (input.prefix.isEmpty()) return QStringLiteral("请输入设备名称!");
  if (!CReservoirAreaMgr::IsStorableName(input.prefix)) {
    return QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText);
  }
  first = a;
  last = b;
  return QString();
}

QStringList CDialogBacthNewEqm::ModelNames() {
  return {QStringLiteral("QX310"),   QStringLiteral("QX530_TH"), QStringLiteral("QX530_TH_N"),
          QStringLiteral("QX530TH"), QStringLiteral("QX520TH"),  QStringLiteral("QX530THC")};
}

CDialogBacthNewEqm::CDialogBacthNewEqm(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("批量添加设备"));
  m_model = new QComboBox(this);
  m_model->setObjectName(QString::number(IDC_MODEL));
  m_model->addItems(ModelNames());
  // addItems selects the first entry; this clears it, so the user has to choose a model and OnOK
  // can tell that none was chosen.
  m_model->setCurrentIndex(-1);
  m_editFirst = new QLineEdit(this);
  m_editFirst->setObjectName(QString::number(IDC_FIRST));
  m_editLast = new QLineEdit(this);
  m_editLast->setObjectName(QString::number(IDC_LAST));
  m_editPrefix = new QLineEdit(this);
  m_editPrefix->setObjectName(QString::number(IDC_PREFIX));
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("设备类型："), this), 0, 0);
  grid->addWidget(m_model, 0, 1, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("设备序号："), this), 1, 0);
  grid->addWidget(m_editFirst, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("~"), this), 1, 2);
  grid->addWidget(m_editLast, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("设备名称："), this), 2, 0);
  grid->addWidget(m_editPrefix, 2, 1, 1, 3);
  auto* buttons = MakeOkCancelButtons([this] { OnOK(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
}

QWidget* CDialogBacthNewEqm::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogBacthNewEqm::OnOK() {
  const DBatchInput input{m_model->currentIndex() < 0 ? QString() : m_model->currentText(), m_editFirst->text(),
                          m_editLast->text(), m_editPrefix->text()};
  int first = 0, last = 0;
  bool captioned = false;
  const QString error = CheckBatchInput(input, first, last, &captioned);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning, platform::Prompt::kOk,
                              captioned ? QStringLiteral("新建设备") : QString());
    return;
  }
  // Set only after all checks have passed, so a refused OK leaves the earlier results untouched.
  m_first = first;
  m_last = last;
  m_prefix = input.prefix;
  m_modelName = input.model;
  accept();
}
