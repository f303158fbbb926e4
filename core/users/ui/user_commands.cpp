/*
 * Runs each user command as a modal dialog on the stack, so a call returns only after its dialog
 * has closed. Logging in and confirming report the outcome; the maintenance commands first pass
 * IsAdministrator and return nothing.
 */
#include "core/users/ui/user_commands.h"

#include "core/users/ui/dialog_add_user.h"
#include "core/users/ui/dialog_del_user.h"
#include "core/users/ui/dialog_jurisdiction_mgr.h"
#include "core/users/ui/dialog_login.h"
#include "core/users/ui/dialog_modify_pwd.h"
#include "core/users/user_manager.h"
#include "platform/prompt.h"

namespace usercommands {

namespace {

// Shows the rights text itself when the answer is false, so callers just return. With nobody
// logged in the type is 0, which is refused too.
bool IsAdministrator() {
  if (UserManager::Instance()->GetUserType() == CUserManager::kUserAdmin) return true;
  platform::Prompt::Message(QString::fromUtf8(kRightsText));
  return false;
}

}  // namespace

bool LogIn(QWidget* frame) {
  CDialogLogin dialog(CDialogLogin::kLogIn, frame);
  return dialog.exec() == QDialog::Accepted;
}

bool ConfirmLogin(QWidget* frame) {
  CDialogLogin dialog(CDialogLogin::kLogOut, frame);
  return dialog.exec() == QDialog::Accepted;
}

void AddUser(QWidget* frame) {
  if (!IsAdministrator()) return;
  CDialogAddUser dialog(frame);
  dialog.exec();
}

void DeleteUser(QWidget* frame) {
  if (!IsAdministrator()) return;
  CDialogDelUser dialog(frame);
  dialog.exec();
}

void ModifyPassword(QWidget* frame) {
  if (!IsAdministrator()) return;
  // The frame is both the parent window and the receiver of the new login name.
  CDialogModifyPwd dialog(frame, frame);
  dialog.exec();
}

void ManageRights(QWidget* frame) {
  if (!IsAdministrator()) return;
  CDialogJurisdictionMgr dialog(frame);
  dialog.exec();
}

}  // namespace usercommands
