/*
 * Builds the connect dialog from three tab pages, one per way of reaching the station, plus the
 * hub, user and password fields shared below them. The current tab index is cast to and from
 * TConnectMode, so the tab order has to match that enum's values. SetTarget fills every field,
 * Target reads them back, and accept checks the fields the chosen mode needs before closing.
 * ModeChanged keeps the hub field enabled only for the modes that use it.
 */
#include "viewer/ConnectDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vigil::viewer {
namespace {

// Builds the masked line edit used for both the account password and the remote access password.
QLineEdit* PasswordEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

}  // namespace

TfrmConnect::TfrmConnect(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("连接监控端"));
  // The tabs are added in the order account, NAT ID, direct TCP, giving indices 0, 1 and 2, which
  // the code treats as mode values.
  tabMode = new QTabWidget(this);

  // The page is created without a parent; addTab gives it one.
  auto* account = new QWidget;
  auto* accountForm = new QFormLayout(account);
  edtAccount = new QLineEdit(account);
  edtAccountPswd = PasswordEdit(account);
  edtServiceUrl = new QLineEdit(account);
  edtServiceUrl->setPlaceholderText(QStringLiteral("空：内置地址"));
  accountForm->addRow(QStringLiteral("帐号："), edtAccount);
  accountForm->addRow(QStringLiteral("帐号密码："), edtAccountPswd);
  accountForm->addRow(QStringLiteral("帐号服务地址："), edtServiceUrl);
  tabMode->addTab(account, QStringLiteral("按帐号"));

  auto* nat = new QWidget;
  auto* natForm = new QFormLayout(nat);
  edtNatId = new QLineEdit(nat);
  edtNatId->setPlaceholderText(QStringLiteral("例如 1a2b@3c4d"));
  natForm->addRow(QStringLiteral("NAT ID："), edtNatId);
  tabMode->addTab(nat, QStringLiteral("按 NAT ID"));

  auto* tcp = new QWidget;
  auto* tcpForm = new QFormLayout(tcp);
  edtTcpHost = new QLineEdit(tcp);
  edtTcpPort = new QSpinBox(tcp);
  // This range and default match what LoadTarget accepts and falls back to.
  edtTcpPort->setRange(1, 65535);
  edtTcpPort->setValue(9000);
  tcpForm->addRow(QStringLiteral("监控端地址："), edtTcpHost);
  tcpForm->addRow(QStringLiteral("端口："), edtTcpPort);
  auto* tcpNote = new QLabel(QStringLiteral("直连方式只能登录，监控端不发送图像。"), tcp);
  tcpNote->setWordWrap(true);
  // A widget added alone to the form spans both columns.
  tcpForm->addRow(tcpNote);
  tabMode->addTab(tcp, QStringLiteral("按地址直连"));

  // The layout has no parent yet; it is owned once it is added to the dialog's layout.
  auto* common = new QFormLayout;
  edtHub = new QLineEdit(this);
  edtUser = new QLineEdit(this);
  edtPassword = PasswordEdit(this);
  chkRemember = new QCheckBox(QStringLiteral("记住密码"), this);
  common->addRow(QStringLiteral("中转服务器："), edtHub);
  common->addRow(QStringLiteral("用户名："), edtUser);
  common->addRow(QStringLiteral("远程访问密码："), edtPassword);
  common->addRow(chkRemember);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("连接"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  // The accepted signal goes to the overridden accept, so the form is checked before the dialog
  // closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmConnect::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TfrmConnect::reject);
  // Switching tabs enables or disables the hub field.
  connect(tabMode, &QTabWidget::currentChanged, this, [this] { ModeChanged(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabMode);
  layout->addLayout(common);
  layout->addWidget(buttons);
  setMinimumWidth(560);  // room for a whole service address
  // Called once here because setting the tab index later emits currentChanged only when the index
  // differs from 0.
  ModeChanged();
}

void TfrmConnect::SetTarget(const TConnectTarget& t, bool rememberPasswords) {
  // The tab is set first, and a change of index also updates whether the hub field is enabled.
  tabMode->setCurrentIndex(static_cast<int>(t.mode));
  edtAccount->setText(t.account);
  edtAccountPswd->setText(t.accountPassword);
  edtServiceUrl->setText(t.serviceUrl);
  // The cursor is moved to the start so a long address shows its beginning.
  edtServiceUrl->setCursorPosition(0);
  edtNatId->setText(t.natId);
  edtTcpHost->setText(t.tcpHost);
  // The spin box clamps a value outside 1 to 65535.
  edtTcpPort->setValue(t.tcpPort);
  edtHub->setText(t.hub);
  edtUser->setText(t.user);
  edtPassword->setText(t.password);
  chkRemember->setChecked(rememberPasswords);
}

TConnectTarget TfrmConnect::Target() const {
  TConnectTarget t;
  t.mode = static_cast<TConnectMode>(tabMode->currentIndex());
  // Text fields are trimmed, while passwords are taken exactly as typed, spaces included.
  t.account = edtAccount->text().trimmed();
  t.accountPassword = edtAccountPswd->text();
  t.serviceUrl = edtServiceUrl->text().trimmed();
  t.natId = edtNatId->text().trimmed();
  t.tcpHost = edtTcpHost->text().trimmed();
  // The spin box range keeps the value within quint16.
  t.tcpPort = static_cast<quint16>(edtTcpPort->value());
  t.hub = edtHub->text().trimmed();
  t.user = edtUser->text().trimmed();
  t.password = edtPassword->text();
  return t;
}

void TfrmConnect::accept() {
  const TConnectTarget t = Target();
  QString missing;
  // Each later check overwrites missing, so only the last empty field is named. In NAT ID mode
  // with both the NAT ID and the hub empty, the message asks for the hub.
  if (t.mode == TConnectMode::Account && t.account.isEmpty()) missing = QStringLiteral("帐号");
  if (t.mode == TConnectMode::NatId && t.natId.isEmpty()) missing = QStringLiteral("NAT ID");
  if (t.mode == TConnectMode::Tcp && t.tcpHost.isEmpty()) missing = QStringLiteral("监控端地址");
  // Only direct TCP needs no hub.
  if (t.mode != TConnectMode::Tcp && t.hub.isEmpty()) missing = QStringLiteral("中转服务器");
  if (!missing.isEmpty()) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("系统提示"), QStringLiteral("请填写%1。").arg(missing),
                    QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
    // Returning without QDialog::accept leaves the dialog open with the user's input intact.
    return;
  }
  QDialog::accept();
}

void TfrmConnect::ModeChanged() {
  // The hub field is disabled on the direct TCP tab, and Target still reads its text.
  edtHub->setEnabled(tabMode->currentIndex() != static_cast<int>(TConnectMode::Tcp));
}

}  // namespace vigil::viewer
