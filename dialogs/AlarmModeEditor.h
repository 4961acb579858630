// The alarm actions ("报警方式"): the check list of the four actions and a sub-page for each
// (sound and program, pictures, e-mail, FTP) plus the hidden FTP-mode page. The alarm
// dialog's second page and the wizard's last page are this editor, in two variants.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "dialogs/DialogParts.h"
#include "settings/Options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSoundEffect;
class QStackedWidget;

namespace vigil {

class TConnectionTest;

class TAlarmModeEditor : public QWidget {
  Q_OBJECT
 public:
  enum class Variant { AlarmDialog, Wizard };
  TAlarmModeEditor(Variant variant, QWidget* parent);
  ~TAlarmModeEditor() override;

  // The alarm dialog's opening: every control from `o`.
  void Load(const TOption& o);
  // The wizard's opening values.
  void LoadWizardDefaults();
  // Stores the fields in the order the apply takes them; throws TInvalidInteger at the first
  // number box that holds no whole number. The wizard variant leaves PicPath and FTPMode.
  void Store(TOption& o) const;
  void ShowSubPage(int index);

  QListWidget* lstMode = nullptr;
  QStackedWidget* subPages = nullptr;
  // Sub-page 0: sound and program.
  QLineEdit* edtWaveFile = nullptr;
  QPushButton* btnWaveFile = nullptr;
  QPushButton* btnTestSound = nullptr;
  QCheckBox* chkRun = nullptr;
  QLineEdit* edtProg = nullptr;
  QPushButton* btnProg = nullptr;
  QLineEdit* edtProgPara = nullptr;
  QCheckBox* chkOnlyOnce = nullptr;
  // Sub-page 1: pictures.
  QRadioButton* rbSaveAllAlarm = nullptr;
  QRadioButton* rbSaveNSecs = nullptr;
  QLineEdit* edtSecs = nullptr;
  QComboBox* cbbPicFormat = nullptr;
  TFolderRow picPath;  // edtPicPath
  // Sub-page 2: e-mail.
  QRadioButton* rbEmailSendPic = nullptr;
  QRadioButton* rbEmailSendMsg = nullptr;
  QLineEdit* edtEmailSecs = nullptr;
  QLineEdit* edtEmailPics = nullptr;
  QLineEdit* edtEmailAddr = nullptr;
  QLineEdit* edtEmailSubject = nullptr;
  QRadioButton* rbEmailUseDef = nullptr;
  QRadioButton* rbEmailManual = nullptr;
  QLineEdit* edtEmailSMTP = nullptr;
  QLineEdit* edtSMTPPort = nullptr;
  QLineEdit* edtEmail = nullptr;
  QLineEdit* edtEmailUserName = nullptr;
  QLineEdit* edtEmailPswd = nullptr;
  QCheckBox* chkEmailNeedParity = nullptr;
  QCheckBox* chkEmailPlainLogin = nullptr;  // EmailPlainLogin: the password may go in clear
  QPushButton* btnTestEmail = nullptr;
  QLabel* lblTestEmail = nullptr;
  // Sub-page 3: FTP.
  QLineEdit* edtFtpIP = nullptr;
  QLineEdit* edtFtpPort = nullptr;
  QLineEdit* edtFtpUserName = nullptr;
  QLineEdit* edtFtpPswd = nullptr;
  QLineEdit* edtFtpDir = nullptr;
  QLineEdit* edtFtpSecs = nullptr;
  QLineEdit* edtFtpNums = nullptr;
  QPushButton* btnTestFtp = nullptr;
  QLabel* lblTestFtp = nullptr;
  // Sub-page 4 (alarm dialog only, never shown): FTP mode passes through.
  QRadioButton* rbFtpAlways = nullptr;
  QRadioButton* rbFtpUserSet = nullptr;

  TConnectionTest& ConnectionTest() { return *tester_; }
  // The sound "测试声音" plays last (empty before).
  QString PlayedSound() const { return playedSound_; }

 private:
  QWidget* BuildSoundPage();
  QWidget* BuildPicturePage();
  QWidget* BuildMailPage();
  QWidget* BuildFtpPage();
  QWidget* BuildFtpModePage();
  void ApplyRunRule();
  void ApplyAccountRule();
  void AccountClicked(bool builtIn);
  void btnWaveFileClick();
  void btnProgClick();
  void btnTestSoundClick();
  void btnTestEmailClick();
  void btnTestFtpClick();
  void TestFinished(QLabel* label, QPushButton* button, bool ok, const QString& reply, const QString& error);

  const Variant variant_;
  QList<QWidget*> accountWidgets_;  // boxes and labels of the own account
  QList<QWidget*> programWidgets_;  // what chkRun enables
  TConnectionTest* tester_ = nullptr;
  QLabel* testLabel_ = nullptr;     // the label of the test in progress
  QPushButton* testButton_ = nullptr;
  std::unique_ptr<QSoundEffect> sound_;
  QString playedSound_;
};

// The wizard's own sender account, used with authentication on.
inline constexpr const char* kWizardSmtpAddr = "127.0.0.1";
inline constexpr const char* kWizardFromEmail = "vigil@localhost";
inline constexpr const char* kWizardEmailUser = "vigil";
inline constexpr const char* kWizardEmailPswd = "vigil";

}  // namespace vigil
