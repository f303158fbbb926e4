/*
 * Lets the user edit the upload settings held in the profile. The constructor fills the widgets
 * from the profile, with defaults for missing keys, and UpdateFields locks or frees them. On OK
 * the raw texts pass through CheckUploadInput into a DUploadInput, and only an accepted one goes
 * on to WriteUploadInput. The check and the write need no dialog, so they can be called on their
 * own, in that order.
 */
#include "acquisition/upload/ui/dialog_upload.h"

#include "core/korb/helpers.h"
#include "platform/profile.h"
#include "platform/prompt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {
const QString kSection = QStringLiteral("UpLoadSet");
constexpr int kMinInterval = 3;

// An integer text above 0 that fits.
bool PositiveNumber(const QString& text, int& value) {
  if (!IsNumber(text)) return false;
  bool ok = false;
  const qlonglong n = text.trimmed().toLongLong(&ok);
  // The 64-bit parse lets the range be tested before the cast: 3000000000 parses but exceeds
  // 2147483647, so it is refused instead of being narrowed. `value` stays untouched on every
  // refusal.
  if (!ok || n <= 0 || n > 0x7fffffff) return false;
  value = static_cast<int>(n);
  return true;
}
}  // namespace

QString CheckUploadInput(bool enabled, const QString& host, const QString& port, const QString& interval,
                         DUploadInput& out) {
  // Clears what an earlier call left. After an error `out` may be half filled (port "70000" leaves
  // 70000 in it), so use it only when the returned text is empty.
  out = {};
  out.enabled = enabled;
  if (!enabled) return {};
  if (!PositiveNumber(port, out.port) || out.port > 65535) return QStringLiteral("端口号输入有误!");
  if (!PositiveNumber(interval, out.interval)) return QStringLiteral("上传间隔输入有误!");
  // Raises a short interval without an error: "1" becomes 3, while "0" was already refused above.
  out.interval = std::max(out.interval, kMinInterval);
  out.host = host.trimmed();
  return {};
}

void WriteUploadInput(const DUploadInput& input) {
  platform::Profile& profile = platform::Profile::App();
  if (input.enabled) {
    profile.WriteString(kSection, QStringLiteral("UpLoadIp"), input.host);
    profile.WriteInt(kSection, QStringLiteral("UpLoadPort"), input.port);
    profile.WriteInt(kSection, QStringLiteral("UpLoadInterval"), input.interval);
  }
  // Written in both cases, so switching upload off keeps the stored address, port and interval for
  // the next time the dialog opens.
  profile.WriteInt(kSection, QStringLiteral("IsEnableUpLoad"), input.enabled ? 1 : 0);
}

CDialogUpLoad::CDialogUpLoad(bool acquiring, QWidget* parent) : CDialogBase(parent), m_acquiring(acquiring) {
  setWindowTitle(QStringLiteral("上传数据"));
  platform::Profile& profile = platform::Profile::App();
  m_enable = new QCheckBox(QStringLiteral("上传数据"), this);
  m_enable->setChecked(profile.GetInt(kSection, QStringLiteral("IsEnableUpLoad"), 0) != 0);
  m_host = new QLineEdit(profile.GetString(kSection, QStringLiteral("UpLoadIp"), QStringLiteral("127.0.0.1")), this);
  // An IPv4 address: four numbers of up to three digits.
  m_host->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^(\\d{1,3}(\\.\\d{0,3}){0,3})?$")), m_host));
  m_port = new QLineEdit(QString::number(profile.GetInt(kSection, QStringLiteral("UpLoadPort"), 3306)), this);
  m_interval = new QLineEdit(QString::number(profile.GetInt(kSection, QStringLiteral("UpLoadInterval"), 5)), this);

  auto* layout = new QGridLayout(this);
  layout->addWidget(m_enable, 0, 0, 1, 3);
  layout->addWidget(new QLabel(QStringLiteral("IP地址："), this), 1, 0);
  layout->addWidget(m_host, 1, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("端口号："), this), 2, 0);
  layout->addWidget(m_port, 2, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("上传间隔："), this), 3, 0);
  layout->addWidget(m_interval, 3, 1);
  layout->addWidget(new QLabel(QStringLiteral("秒"), this), 3, 2);
  layout->addWidget(MakeOkCancelButtons([this] { OnOK(); }), 4, 0, 1, 3);

  connect(m_enable, &QCheckBox::toggled, this, [this] { UpdateFields(); });
  // The box got its state before the signal was connected, so the first enabling has to be done by
  // hand.
  UpdateFields();
  ApplyColors();
}

void CDialogUpLoad::UpdateFields() {
  const bool editable = !m_acquiring && m_enable->isChecked();
  // Depends on acquisition alone; if it followed `editable`, an unticked box could never be ticked
  // again.
  m_enable->setEnabled(!m_acquiring);
  m_host->setEnabled(editable);
  m_port->setEnabled(editable);
  m_interval->setEnabled(editable);
}

void CDialogUpLoad::OnOK() {
  if (m_acquiring) {  // nothing could be changed
    reject();
    return;
  }
  DUploadInput input;
  const QString error = CheckUploadInput(m_enable->isChecked(), m_host->text(), m_port->text(), m_interval->text(), input);
  if (!error.isEmpty()) {
    // Returning without accept() keeps the dialog open with the typed texts, and nothing has been
    // written yet.
    platform::Prompt::Message(error);
    return;
  }
  WriteUploadInput(input);
  accept();
}
