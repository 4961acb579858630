/*
 * Holds two password dialogs. TfrmPswd accepts only when the trimmed entry equals the password it
 * was given. TfrmChangePswd checks the old password and that the new one was typed the same way
 * twice. Neither dialog stores anything; the caller reads NewPassword after an accepted change,
 * and AskPassword runs TfrmPswd modally against Option.Password.
 */
#include "PasswordDialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "dialogs/SystemMessage.h"
#include "settings/Options.h"

namespace vigil {
namespace {

QLineEdit* maskedEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  return edit;
}


}  // namespace

TfrmPswd::TfrmPswd(const QString& password, QWidget* parent)
    : QDialog(parent), password_(password) {
  setObjectName(QStringLiteral("frmPswd"));
  setWindowTitle(QStringLiteral("密码保护"));
  edtPswd = maskedEdit(this, "edtPswd");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("请输入密码："), this));
  layout->addWidget(edtPswd);
  // OkCancelRow must fill in btnOK before the connect below, which wires only OK here.
  layout->addLayout(OkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, &TfrmPswd::btnOKClick);
  edtPswd->setFocus();
}

void TfrmPswd::btnOKClick() {
  // Only the entry is trimmed; the stored password is compared exactly as given.
  if (edtPswd->text().trimmed() == password_) {
    accept();
    return;
  }
  // A wrong entry is kept so it can be corrected; the prompt asks again.
  edtPswd->setFocus();
}

bool AskPassword() {
  // The dialog is built on the stack with no parent window and is destroyed on return.
  TfrmPswd dialog(Option.Password);
  return dialog.exec() == QDialog::Accepted;
}

TfrmChangePswd::TfrmChangePswd(const QString& storedPassword, QWidget* parent)
    : QDialog(parent), stored_(storedPassword) {
  setObjectName(QStringLiteral("frmChangePswd"));
  setWindowTitle(QStringLiteral("修改密码"));
  edtOldPswd = maskedEdit(this, "edtOldPswd");
  edtNewPswd = maskedEdit(this, "edtNewPswd");
  edtNewConfirm = maskedEdit(this, "edtNewConfirm");
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("旧密码："), edtOldPswd);
  form->addRow(QStringLiteral("新密码："), edtNewPswd);
  form->addRow(QStringLiteral("确认新密码："), edtNewConfirm);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, &TfrmChangePswd::btnOKClick);
  edtOldPswd->setFocus();
}

// Trimmed the same way as in the comparison in btnOKClick.
QString TfrmChangePswd::NewPassword() const { return edtNewPswd->text().trimmed(); }

void TfrmChangePswd::btnOKClick() {
  // The old password is checked first; a mismatch keeps the dialog open with the focus on that
  // box.
  if (edtOldPswd->text().trimmed() != stored_) {
    ShowSystemMessage(this, QStringLiteral("旧密码不符！"));
    edtOldPswd->setFocus();
    return;
  }
  // Two empty new boxes match each other, so an empty new password is accepted.
  if (edtNewPswd->text().trimmed() != edtNewConfirm->text().trimmed()) {
    ShowSystemMessage(this, QStringLiteral("两次输入的新密码不一致！"));
    edtNewPswd->setFocus();
    return;
  }
  accept();
}

}  // namespace vigil
