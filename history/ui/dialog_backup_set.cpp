/*
 * Loads the backup settings from the profile into the controls, and on OK checks and writes them
 * back. The constructor does the reading, UpdateEnabled derives which controls are usable from the
 * check box and the acquiring flag, and OnOK passes the entries through CheckBackupSet before the
 * first write. A refused entry therefore leaves the profile untouched and the dialog open. Times
 * are handled as seconds of the day between the edits, the check and the parser.
 */
#include "history/ui/dialog_backup_set.h"

#include "core/korb/singleton.h"
#include "core/users/user_manager.h"
#include "history/back_history.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "ui/file_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("ConnectSet");

// QTime wraps at midnight: 3661 gives 01:01:01, and 86400 would give 00:00:00 again.
QTime FromSeconds(int seconds) { return QTime(0, 0).addSecs(seconds); }

int ToSeconds(const QTime& t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }

// 08:05:00 becomes "8:5:0". The constructor hands stored texts of this form and its padded
// defaults to the same ParseTimeOfDay, so that parser has to accept both.
QString NoLeadingZeros(const QTime& t) {
  return QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second());
}

}  // namespace

// The user type is checked even when backup is being switched off, but the folder and times only
// when it is on, so an empty path does not prevent switching off. The window must lie within one
// day: 22:00 to 02:00 is 79200 against 7200 and is refused, as are equal times. `caption` may be
// null; it stays empty for the refused user type and names the settings for the other two
// messages.
QString CheckBackupSet(int userType, bool enabled, const QString& path, int start, int end, QString* caption) {
  if (caption) caption->clear();
  if (userType != CUserManager::kUserAdmin) return QStringLiteral("您没有该权限,请以管理员身份登录!");
  if (!enabled) return QString();
  if (caption) *caption = QStringLiteral("参数设置");
  if (path.trimmed().isEmpty()) return QStringLiteral("备份路径!");
  if (start >= end) return QStringLiteral("起始时间应小于结束时间!");
  if (caption) caption->clear();
  return QString();
}

CDialogBackupSet::CDialogBackupSet(platform::Profile& profile, const QString& defaultFolder, bool acquiring,
                                   QWidget* parent)
    : CDialogBase(parent), m_profile(profile), m_acquiring(acquiring) {
  setWindowTitle(QStringLiteral("备份设置"));
  // Evaluated when OK is pressed, not now, so a change of login while the dialog is open counts.
  // Without a user manager the type is kUserNone.
  m_userType = [] {
    return korb::singleton<CUserManager>::Exists() ? korb::singleton<CUserManager>::Instance()->GetUserType()
                                                    : int(CUserManager::kUserNone);
  };
  m_enable = new QCheckBox(QStringLiteral("数据备份"), this);
  m_start = new QTimeEdit(this);
  m_end = new QTimeEdit(this);
  for (QTimeEdit* edit : {m_start, m_end}) edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  m_path = new QLineEdit(this);
  m_browse = new QPushButton(QStringLiteral("浏览"), this);

  auto* form = new QFormLayout;
  form->addRow(m_enable);
  form->addRow(QStringLiteral("开始时间："), m_start);
  form->addRow(QStringLiteral("结束时间："), m_end);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  form->addRow(QStringLiteral("备份路径："), pathRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(MakeOkCancelButtons([this] { OnOK(); }));

  // Keys that are absent from the profile show the default folder, a window over the whole day and
  // backup switched on.
  m_path->setText(m_profile.GetString(kSection, QStringLiteral("BackupPath"), defaultFolder));
  m_start->setTime(FromSeconds(CBackHistory::ParseTimeOfDay(
      m_profile.GetString(kSection, QStringLiteral("BackupStartTime"), QStringLiteral("00:00:00")),
      CBackHistory::kDefaultStart)));
  m_end->setTime(FromSeconds(CBackHistory::ParseTimeOfDay(
      m_profile.GetString(kSection, QStringLiteral("BackupEndTime"), QStringLiteral("23:59:59")),
      CBackHistory::kDefaultEnd)));
  m_enable->setChecked(m_profile.GetInt(kSection, QStringLiteral("IsEnableBackup"), 1) != 0);

  // clicked is not emitted by setChecked, so the state loaded above needs the explicit
  // UpdateEnabled below. Code that sets the box itself has to call OnEnableClicked afterwards.
  connect(m_enable, &QCheckBox::clicked, this, [this] { OnEnableClicked(); });
  connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  UpdateEnabled();
  ApplyColors();
}

QWidget* CDialogBackupSet::Control(int id) const {
  switch (id) {
    case IDC_ENABLE:
      return m_enable;
    case IDC_START:
      return m_start;
    case IDC_END:
      return m_end;
    case IDC_PATH:
      return m_path;
    case IDC_BROWSE:
      return m_browse;
    default:
      return nullptr;
  }
}

// The check box depends on acquisition alone; if it followed `on` too, unchecking it would lock it
// for good.
void CDialogBackupSet::UpdateEnabled() {
  const bool on = m_enable->isChecked() && !m_acquiring;
  m_enable->setEnabled(!m_acquiring);
  m_browse->setEnabled(on);
  m_path->setEnabled(on);
  m_start->setEnabled(on);
  m_end->setEnabled(on);
}

void CDialogBackupSet::OnEnableClicked() { UpdateEnabled(); }

void CDialogBackupSet::OnBrowse() {
  const QString folder = ui::FileDialog::Folder(this, QStringLiteral("选择保存夹路径"), m_path->text());
  // An empty result means that no folder was chosen, and the old path stays.
  if (!folder.isEmpty()) m_path->setText(folder);
}

void CDialogBackupSet::OnOK() {
  const bool enabled = m_enable->isChecked();
  QString caption;
  // An empty m_userType counts as type 0.
  const QString message = CheckBackupSet(m_userType ? m_userType() : 0, enabled, m_path->text(),
                                         ToSeconds(m_start->time()), ToSeconds(m_end->time()), &caption);
  if (!message.isEmpty()) {
    platform::Prompt::Message(message, platform::Prompt::kWarning, platform::Prompt::kOk, caption);
    return;
  }
  // With backup off only the flag is written: the stored folder and window survive for the next
  // time, and edits made to them in this dialog are dropped.
  if (enabled) {
    m_profile.WriteString(kSection, QStringLiteral("BackupPath"), m_path->text().trimmed());
    m_profile.WriteString(kSection, QStringLiteral("BackupStartTime"), NoLeadingZeros(m_start->time()));
    m_profile.WriteString(kSection, QStringLiteral("BackupEndTime"), NoLeadingZeros(m_end->time()));
  }
  m_profile.WriteInt(kSection, QStringLiteral("IsEnableBackup"), enabled ? 1 : 0);
  // Accepted only after the writes, so a caller that sees this result finds the new values in the
  // profile.
  accept();
}
