// The connect dialog: how to reach the station (account name, NAT ID or TCP address) and
// the login (user name and remote access password).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "viewer/ViewerSession.h"

namespace vigil::viewer {

class TfrmConnect : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmConnect(QWidget* parent = nullptr);
  void SetTarget(const TConnectTarget& target, bool rememberPasswords);
  // The target as filled in; the cameras are the caller's.
  TConnectTarget Target() const;
  bool RememberPasswords() const { return chkRemember->isChecked(); }

  QTabWidget* tabMode;
  QLineEdit* edtAccount;
  QLineEdit* edtAccountPswd;
  QLineEdit* edtServiceUrl;
  QLineEdit* edtNatId;
  QLineEdit* edtTcpHost;
  QSpinBox* edtTcpPort;
  QLineEdit* edtHub;
  QLineEdit* edtUser;
  QLineEdit* edtPassword;
  QCheckBox* chkRemember;

  // Refuses an incomplete form with a message instead of closing.
  void accept() override;

 private:
  void ModeChanged();
};

}  // namespace vigil::viewer
