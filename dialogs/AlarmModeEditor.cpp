/*
 * Builds the alarm-action editor: a checkable list of four actions, where the current row picks
 * the matching page of a stacked widget, plus a fifth FTP-mode page in the alarm-dialog variant
 * that has no list item. Load or LoadWizardDefaults fills the controls, and Store reads them back
 * into an option record. ApplyRunRule and ApplyAccountRule keep the program widgets and
 * own-account widgets enabled in step with chkRun and the account radios. The e-mail and FTP test
 * buttons share one TConnectionTest: each remembers which label waits for the answer and disables
 * both buttons until Finished arrives. The variant decides digit filtering, some texts, the
 * picture folder's open button and how the account radios fill in fields.
 */
#include "AlarmModeEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSoundEffect>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "dialogs/ConnectionTest.h"
#include "dialogs/SystemMessage.h"
#include "settings/SystemServices.h"

namespace vigil {
namespace {

// The program folder as a QString, the base of the default sound and picture paths and of the
// sound browser's start folder.
QString ProgramFolderText() { return QString::fromStdString(ProgramFolder().string()); }

// Adds '/' only when it is missing, so "/a/b" and "/a/b/" both give "/a/b/" before a relative part
// is appended.
QString WithSlash(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

// Each control gets an object name, so it can be found by name.
QCheckBox* NewCheck(const QString& text, const char* name, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QRadioButton* NewRadio(const QString& text, const char* name, QWidget* parent) {
  auto* r = new QRadioButton(text, parent);
  r->setObjectName(QString::fromLatin1(name));
  return r;
}

// A result line for the connection tests: it wraps, can be selected with the mouse to copy a
// server reply, reserves three text lines of height and keeps its text at the top left.
QLabel* NewResultLabel(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setMinimumHeight(l->fontMetrics().height() * 3);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// Number boxes are capped at 60 pixels wide. Only those built with filtered set accept digits
// alone; the callers pass true just in the alarm-dialog variant, and pass false for the FTP
// interval and count in both variants.
QLineEdit* SmallNumberBox(QWidget* parent, const char* name, bool filtered) {
  QLineEdit* e = NewEdit(parent, name);
  e->setMaximumWidth(60);
  if (filtered) AcceptDigitsOnly(e);
  return e;
}

}  // namespace

// Pages are added in list order, so list row i shows page i. The FTP-mode page lands at index 4,
// which no row reaches.
TAlarmModeEditor::TAlarmModeEditor(Variant variant, QWidget* parent)
    : QWidget(parent), variant_(variant), tester_(new TConnectionTest(this)) {
  lstMode = new QListWidget(this);
  lstMode->setObjectName(QStringLiteral("lstMode"));
  // The four check states are the alarm switches; Load and Store map rows 0 to 3 to AlarmSound,
  // AlarmPicture, AlarmEmail and AlarmFTP.
  for (const char* item : {"电脑声音", "保存图象", "电子邮件", "FTP上传"}) {
    auto* it = new QListWidgetItem(QString::fromUtf8(item), lstMode);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Unchecked);
  }
  // Sized to the widest item text plus 40 pixels of room.
  lstMode->setFixedWidth(lstMode->sizeHintForColumn(0) + 40);
  subPages = new QStackedWidget(this);
  subPages->addWidget(BuildSoundPage());
  subPages->addWidget(BuildPicturePage());
  subPages->addWidget(BuildMailPage());
  subPages->addWidget(BuildFtpPage());
  if (variant_ == Variant::AlarmDialog) subPages->addWidget(BuildFtpModePage());
  connect(lstMode, &QListWidget::currentRowChanged, this, &TAlarmModeEditor::ShowSubPage);
  // One connection serves both tests. The lambda reads testLabel_ when Finished fires, so the
  // answer goes to the label of whichever test was started last.
  connect(tester_, &TConnectionTest::Finished, this, [this](bool ok, const QString& reply, const QString& error) {
    TestFinished(testLabel_, testButton_, ok, reply, error);
  });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lstMode);
  layout->addWidget(subPages, 1);
  // Tab moves from the action list into the sound page's first box.
  setTabOrder(lstMode, edtWaveFile);

  // setCurrentRow(0) fires currentRowChanged. The explicit ShowSubPage(0) then makes sure page 0
  // shows whether or not that signal came.
  lstMode->setCurrentRow(0);
  ShowSubPage(0);
  // chkRun starts unticked, so the program widgets start disabled in the alarm dialog and enabled
  // in the wizard.
  ApplyRunRule();
}

TAlarmModeEditor::~TAlarmModeEditor() = default;

QWidget* TAlarmModeEditor::BuildSoundPage() {
  auto* page = new QGroupBox(QStringLiteral("电脑声音"), this);
  edtWaveFile = NewEdit(page, "edtWaveFile");
  edtWaveFile->setMinimumWidth(220);
  btnWaveFile = NewButton(QStringLiteral("..."), "btnWaveFile", page);
  btnWaveFile->setMaximumWidth(32);
  btnTestSound = NewButton(QStringLiteral("测试声音(&T)"), "btnTestSound", page);
  chkRun = NewCheck(QStringLiteral("运行程序(&R)"), "chkRun", page);
  edtProg = NewEdit(page, "edtProg");
  btnProg = NewButton(QStringLiteral("..."), "btnProg", page);
  btnProg->setMaximumWidth(32);
  edtProgPara = NewEdit(page, "edtProgPara");
  chkOnlyOnce = NewCheck(QStringLiteral("只运行一次"), "chkOnlyOnce", page);
  QLabel* lblProg = NewLabel(QStringLiteral("选择程序："), edtProg, page);
  QLabel* lblPara = NewLabel(QStringLiteral("运行参数："), edtProgPara, page);
  // The labels are listed with their boxes so that ApplyRunRule grays them together.
  programWidgets_ = {lblProg, lblPara, edtProg, edtProgPara, btnProg, chkOnlyOnce};

  auto* g = new QGridLayout(page);
  g->addWidget(NewLabel(QStringLiteral("选择声音(&S)："), edtWaveFile, page), 0, 0);
  g->addWidget(edtWaveFile, 0, 1);
  g->addWidget(btnWaveFile, 0, 2);
  g->addWidget(btnTestSound, 1, 1, Qt::AlignLeft);
  g->addWidget(chkRun, 2, 0, 1, 3);
  g->addWidget(lblProg, 3, 0);
  g->addWidget(edtProg, 3, 1);
  g->addWidget(btnProg, 3, 2);
  g->addWidget(lblPara, 4, 0);
  g->addWidget(edtProgPara, 4, 1, 1, 2);
  g->addWidget(chkOnlyOnce, 5, 1);
  // The empty stretch row below the last control keeps the grid packed at the top.
  g->setRowStretch(6, 1);

  connect(btnWaveFile, &QPushButton::clicked, this, &TAlarmModeEditor::btnWaveFileClick);
  connect(btnProg, &QPushButton::clicked, this, &TAlarmModeEditor::btnProgClick);
  connect(btnTestSound, &QPushButton::clicked, this, &TAlarmModeEditor::btnTestSoundClick);
  // clicked fires only on user clicks, not on setChecked, so code that changes chkRun must call
  // ApplyRunRule itself.
  connect(chkRun, &QCheckBox::clicked, this, &TAlarmModeEditor::ApplyRunRule);
  return page;
}

QWidget* TAlarmModeEditor::BuildPicturePage() {
  const bool dialog = variant_ == Variant::AlarmDialog;
  auto* page = new QGroupBox(QStringLiteral("保存图象"), this);
  rbSaveAllAlarm = NewRadio(QStringLiteral("保存每一个警报画面"), "rbSaveAllAlarm", page);
  rbSaveNSecs = NewRadio(QStringLiteral("如果连续发生警报则每隔"), "rbSaveNSecs", page);
  // In the alarm dialog the interval box takes digits only, and the folder row gets a third "查看"
  // button. The wizard passes an empty text for it, which leaves picPath.open null.
  edtSecs = SmallNumberBox(page, "edtSecs", dialog);
  cbbPicFormat = new QComboBox(page);
  cbbPicFormat->setObjectName(QStringLiteral("cbbPicFormat"));
  cbbPicFormat->addItems({QStringLiteral("BMP"), QStringLiteral("JPG")});
  picPath = NewFolderRow(page, "edtPicPath",
                         QString::fromUtf8(dialog ? "请指定保存图片文件的目录" : "请指定保存报警图片的目录"),
                         QString::fromUtf8(dialog ? "浏览(&B)" : "浏览(&B)"),
                         dialog ? QStringLiteral("查看") : QString());

  auto* secsRow = new QHBoxLayout;
  secsRow->addWidget(rbSaveNSecs);
  secsRow->addWidget(edtSecs);
  secsRow->addWidget(new QLabel(QStringLiteral("秒保存一张图片"), page));
  secsRow->addStretch();
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(NewLabel(QStringLiteral("保存路径："), picPath.edit, page));
  pathRow->addWidget(picPath.edit, 1);
  pathRow->addWidget(picPath.browse);
  // picPath.open is null in the wizard variant, so it is added only when it exists.
  if (picPath.open) pathRow->addWidget(picPath.open);
  auto* formatRow = new QHBoxLayout;
  formatRow->addWidget(NewLabel(QStringLiteral("图片格式(&F)："), cbbPicFormat, page));
  formatRow->addWidget(cbbPicFormat);
  formatRow->addStretch();
  auto* v = new QVBoxLayout(page);
  v->addWidget(rbSaveAllAlarm);
  v->addLayout(secsRow);
  v->addLayout(formatRow);
  v->addLayout(pathRow);
  v->addStretch();
  return page;
}

QWidget* TAlarmModeEditor::BuildMailPage() {
  const bool dialog = variant_ == Variant::AlarmDialog;
  auto* page = new QGroupBox(QStringLiteral("电子邮件"), this);
  rbEmailSendPic = NewRadio(QStringLiteral("发送图片"), "rbEmailSendPic", page);
  rbEmailSendMsg = NewRadio(QStringLiteral("仅提示"), "rbEmailSendMsg", page);
  edtEmailSecs = SmallNumberBox(page, "edtEmailSecs", dialog);
  edtEmailPics = SmallNumberBox(page, "edtEmailPics", dialog);
  edtEmailAddr = NewEdit(page, "edtEmailAddr");
  edtEmailSubject = NewEdit(page, "edtEmailSubject");
  rbEmailUseDef = NewRadio(QStringLiteral("使用内置帐号"), "rbEmailUseDef", page);
  rbEmailManual = NewRadio(QStringLiteral("使用自己的帐号"), "rbEmailManual", page);
  edtEmailSMTP = NewEdit(page, "edtEmailSMTP");
  edtSMTPPort = SmallNumberBox(page, "edtSMTPPort", dialog);
  edtEmail = NewEdit(page, "edtEmail");
  edtEmailUserName = NewEdit(page, "edtEmailUserName");
  edtEmailPswd = NewEdit(page, "edtEmailPswd", true);
  chkEmailNeedParity = NewCheck(QStringLiteral("SMTP服务器需要身份验证"), "chkEmailNeedParity", page);
  chkEmailPlainLogin =
      NewCheck(QStringLiteral("服务器不支持加密时允许明文发送密码(&L)"), "chkEmailPlainLogin", page);
  chkEmailPlainLogin->setToolTip(QStringLiteral("密码将不加密地经网络传到邮件服务器，仅在可信的网络中使用"));
  btnTestEmail = NewButton(QStringLiteral("发送测试邮件(&E)"), "btnTestEmail", page);
  lblTestEmail = NewResultLabel("lblTestEmail", page);

  // The two radio pairs are separate choices.
  auto* modeBox = new QWidget(page);
  // Radio buttons are exclusive among the children of one parent. Each pair therefore sits in its
  // own container widget; placed directly on the page, all four would form a single group.
  auto* modeRow = new QHBoxLayout(modeBox);
  modeRow->setContentsMargins(0, 0, 0, 0);
  modeRow->addWidget(rbEmailSendPic);
  modeRow->addWidget(rbEmailSendMsg);
  modeRow->addStretch();
  auto* accountBox = new QWidget(page);
  auto* accountRow = new QHBoxLayout(accountBox);
  accountRow->setContentsMargins(0, 0, 0, 0);
  accountRow->addWidget(rbEmailUseDef);
  accountRow->addWidget(rbEmailManual);
  accountRow->addStretch();

  auto* secsRow = new QHBoxLayout;
  secsRow->addWidget(new QLabel(QStringLiteral("每间隔"), page));
  secsRow->addWidget(edtEmailSecs);
  secsRow->addWidget(new QLabel(QStringLiteral("秒发送一次，每次最多发送"), page));
  secsRow->addWidget(edtEmailPics);
  secsRow->addWidget(new QLabel(QStringLiteral("张图片"), page));
  secsRow->addStretch();

  QLabel* lblSmtp = NewLabel(QString::fromUtf8(dialog ? "发送邮件(SMTP)：" : "发送服务器(SMTP)："), edtEmailSMTP, page);
  QLabel* lblPort = NewLabel(QStringLiteral("端口："), edtSMTPPort, page);
  QLabel* lblFrom = NewLabel(QStringLiteral("发送人的邮件地址："), edtEmail, page);
  QLabel* lblUser = NewLabel(QStringLiteral("帐号名："), edtEmailUserName, page);
  QLabel* lblPswd = NewLabel(QStringLiteral("密码："), edtEmailPswd, page);
  // These are enabled only while rbEmailManual is checked; see ApplyAccountRule.
  accountWidgets_ = {edtEmail, edtEmailSMTP, edtSMTPPort, edtEmailUserName, edtEmailPswd,
                     chkEmailNeedParity, chkEmailPlainLogin, lblSmtp, lblPort, lblFrom, lblUser, lblPswd};

  // The note asked for beside the interval.
  auto* note = new QLabel(QStringLiteral("注意：邮件服务器可能拒收发送过于频繁的邮件，"
                                         "请适当加大发送间隔并减少每次发送的图片数量。"),
                          page);
  note->setWordWrap(true);
  note->setObjectName(QStringLiteral("lblEmailNote"));

  auto* g = new QGridLayout(page);
  // r advances after the last widget of each row, so a row added here shifts all later rows down
  // without renumbering.
  int r = 0;
  g->addWidget(modeBox, r++, 0, 1, 4);
  g->addLayout(secsRow, r++, 0, 1, 4);
  g->addWidget(note, r++, 0, 1, 4);
  g->addWidget(NewLabel(QStringLiteral("发送到(&T)："), edtEmailAddr, page), r, 0);
  g->addWidget(edtEmailAddr, r++, 1, 1, 3);
  g->addWidget(NewLabel(QStringLiteral("主  题："), edtEmailSubject, page), r, 0);
  g->addWidget(edtEmailSubject, r++, 1, 1, 3);
  g->addWidget(accountBox, r++, 0, 1, 4);
  g->addWidget(lblSmtp, r, 0);
  g->addWidget(edtEmailSMTP, r, 1);
  g->addWidget(lblPort, r, 2);
  g->addWidget(edtSMTPPort, r++, 3);
  g->addWidget(lblFrom, r, 0);
  g->addWidget(edtEmail, r++, 1, 1, 3);
  g->addWidget(lblUser, r, 0);
  g->addWidget(edtEmailUserName, r++, 1, 1, 3);
  g->addWidget(lblPswd, r, 0);
  g->addWidget(edtEmailPswd, r++, 1, 1, 3);
  g->addWidget(chkEmailNeedParity, r++, 0, 1, 4);
  g->addWidget(chkEmailPlainLogin, r++, 0, 1, 4);
  g->addWidget(btnTestEmail, r, 0);
  g->addWidget(lblTestEmail, r++, 1, 1, 3);
  g->setRowStretch(r, 1);
  g->setColumnStretch(1, 1);

  // These fire only on user clicks. Load therefore calls ApplyAccountRule directly, which enables
  // the boxes without refilling the built-in account.
  connect(rbEmailUseDef, &QRadioButton::clicked, this, [this] { AccountClicked(true); });
  connect(rbEmailManual, &QRadioButton::clicked, this, [this] { AccountClicked(false); });
  connect(btnTestEmail, &QPushButton::clicked, this, &TAlarmModeEditor::btnTestEmailClick);
  return page;
}

QWidget* TAlarmModeEditor::BuildFtpPage() {
  auto* page = new QGroupBox(QStringLiteral("FTP上传"), this);
  edtFtpIP = NewEdit(page, "edtFtpIP");
  // Only the port box is filtered, and only in the alarm dialog. The interval and count boxes
  // accept any text, and Store's ReadDecimal rejects non-numbers.
  edtFtpPort = SmallNumberBox(page, "edtFtpPort", variant_ == Variant::AlarmDialog);
  edtFtpUserName = NewEdit(page, "edtFtpUserName");
  edtFtpPswd = NewEdit(page, "edtFtpPswd", true);
  edtFtpDir = NewEdit(page, "edtFtpDir");
  edtFtpSecs = SmallNumberBox(page, "edtFtpSecs", false);
  edtFtpNums = SmallNumberBox(page, "edtFtpNums", false);
  btnTestFtp = NewButton(QStringLiteral("测试FTP(&F)"), "btnTestFtp", page);
  lblTestFtp = NewResultLabel("lblTestFtp", page);

  auto* runRow = new QHBoxLayout;
  runRow->addWidget(new QLabel(QStringLiteral("每隔"), page));
  runRow->addWidget(edtFtpSecs);
  runRow->addWidget(new QLabel(QStringLiteral("秒启动上传一次，每次上传"), page));
  runRow->addWidget(edtFtpNums);
  runRow->addWidget(new QLabel(QStringLiteral("张图片"), page));
  runRow->addStretch();

  auto* g = new QGridLayout(page);
  int r = 0;
  g->addWidget(NewLabel(QStringLiteral("FTP主机地址（主机名或IP地址）"), edtFtpIP, page), r++, 0, 1, 4);
  g->addWidget(edtFtpIP, r, 0, 1, 2);
  g->addWidget(NewLabel(QStringLiteral("端口"), edtFtpPort, page), r, 2);
  g->addWidget(edtFtpPort, r++, 3);
  g->addWidget(NewLabel(QStringLiteral("账户名"), edtFtpUserName, page), r, 0);
  g->addWidget(edtFtpUserName, r++, 1, 1, 3);
  g->addWidget(NewLabel(QStringLiteral("密码"), edtFtpPswd, page), r, 0);
  g->addWidget(edtFtpPswd, r++, 1, 1, 3);
  g->addWidget(NewLabel(QStringLiteral("上传到文件夹"), edtFtpDir, page), r, 0);
  g->addWidget(edtFtpDir, r++, 1, 1, 3);
  g->addLayout(runRow, r++, 0, 1, 4);
  g->addWidget(btnTestFtp, r, 0);
  g->addWidget(lblTestFtp, r++, 1, 1, 3);
  g->setRowStretch(r, 1);
  g->setColumnStretch(1, 1);
  connect(btnTestFtp, &QPushButton::clicked, this, &TAlarmModeEditor::btnTestFtpClick);
  return page;
}

// Built only for the alarm dialog, at stack index 4, which ShowSubPage never selects. The two
// radios only carry FTPMode from Load to Store. In the wizard they stay null, and Load and Store
// test for that.
QWidget* TAlarmModeEditor::BuildFtpModePage() {
  auto* page = new QWidget(this);
  rbFtpAlways = NewRadio(QStringLiteral("持续上传"), "rbFtpAlways", page);
  rbFtpUserSet = NewRadio(QStringLiteral("每隔"), "rbFtpUserSet", page);
  auto* v = new QVBoxLayout(page);
  v->addWidget(rbFtpAlways);
  v->addWidget(rbFtpUserSet);
  v->addStretch();
  return page;
}

void TAlarmModeEditor::ShowSubPage(int index) {
  // setCurrentRow below fires currentRowChanged back into this method. The row check ends that
  // second pass at once.
  if (index < 0 || index >= lstMode->count()) return;  // the FTP-mode page has no item
  subPages->setCurrentIndex(index);
  if (lstMode->currentRow() != index) lstMode->setCurrentRow(index);
}

// Setting values in code fires no clicked signals, so the two Apply rules run at the end to bring
// the enabled states in line with the loaded values.
void TAlarmModeEditor::Load(const TOption& o) {
  const bool ticks[] = {o.AlarmSound, o.AlarmPicture, o.AlarmEmail, o.AlarmFTP};
  for (int i = 0; i < 4; ++i) lstMode->item(i)->setCheckState(ticks[i] ? Qt::Checked : Qt::Unchecked);
  edtWaveFile->setText(o.WavFile);
  edtProg->setText(o.RunProg);
  edtProgPara->setText(o.ProgPara);
  chkOnlyOnce->setChecked(o.RunOnlyOnce);
  // SelectPair gets the stored mode together with the codes 1 and 2, which Store writes back for
  // the first and second button.
  SelectPair(rbSaveAllAlarm, rbSaveNSecs, o.SavePicMode, 1, 2);
  edtSecs->setText(QString::number(o.SavePicSecs));
  // Index 0 is BMP and 1 is JPG. Any other stored value selects nothing (-1), and Store then
  // writes -1 back.
  cbbPicFormat->setCurrentIndex(o.PicFormat >= 0 && o.PicFormat < 2 ? o.PicFormat : -1);
  picPath.edit->setText(o.PicPath);
  SelectPair(rbEmailSendPic, rbEmailSendMsg, o.EmailMode, 1, 2);
  edtEmailSecs->setText(QString::number(o.EmailSecs));
  edtEmailPics->setText(QString::number(o.EmailPics));
  edtEmailAddr->setText(o.EmailTo);
  edtEmailSubject->setText(o.EmailSubject);
  SelectPair(rbEmailUseDef, rbEmailManual, o.AccountMode, 1, 2);
  edtEmailSMTP->setText(o.SMTPAddr);
  edtSMTPPort->setText(QString::number(o.SMTPPort));
  edtEmail->setText(o.FromEmail);
  edtEmailUserName->setText(o.EmailUser);
  edtEmailPswd->setText(o.EmailPswd);
  chkEmailNeedParity->setChecked(o.EmailParity);
  chkEmailPlainLogin->setChecked(o.EmailPlainLogin);
  edtFtpIP->setText(o.FTPAddr);
  edtFtpPort->setText(QString::number(o.FTPPort));
  edtFtpUserName->setText(o.FTPUser);
  edtFtpPswd->setText(o.FTPPswd);
  edtFtpDir->setText(o.FTPDir);
  edtFtpSecs->setText(QString::number(o.FTPSecs));
  edtFtpNums->setText(QString::number(o.FTPNums));
  if (rbFtpAlways) SelectPair(rbFtpAlways, rbFtpUserSet, o.FTPMode, 1, 2);
  ApplyRunRule();
  ApplyAccountRule();
}

void TAlarmModeEditor::LoadWizardDefaults() {
  const QString home = WithSlash(ProgramFolderText());
  // Sound and pictures start ticked; e-mail and FTP start unticked.
  for (int i = 0; i < 4; ++i) lstMode->item(i)->setCheckState(i < 2 ? Qt::Checked : Qt::Unchecked);
  // The sound we ship: a default naming a file that is not there would stay silent.
  edtWaveFile->setText(home + QStringLiteral("WAV/AlarmSound.WAV"));
  // With a program folder of "/a", these give "/a/WAV/AlarmSound.WAV" and "/a/Image/".
  picPath.edit->setText(home + QStringLiteral("Image/"));
  chkOnlyOnce->setChecked(true);
  // Mode 2 picks the second button: during continuous alarms, one picture every 3 seconds, saved
  // as JPG (index 1).
  SelectPair(rbSaveAllAlarm, rbSaveNSecs, 2, 1, 2);
  edtSecs->setText(QStringLiteral("3"));
  cbbPicFormat->setCurrentIndex(1);
  SelectPair(rbEmailSendPic, rbEmailSendMsg, 1, 1, 2);
  edtEmailSecs->setText(QStringLiteral("60"));
  edtEmailPics->setText(QStringLiteral("20"));
  edtEmailSubject->setText(QStringLiteral("监控系统报警!!!"));
  SelectPair(rbEmailUseDef, rbEmailManual, 1, 1, 2);
  edtFtpPort->setText(QStringLiteral("21"));
  edtFtpDir->setText(QStringLiteral("webcam"));
  edtFtpSecs->setText(QStringLiteral("60"));
  edtFtpNums->setText(QStringLiteral("30"));
  // The built-in account radio is now checked, so this call also fills the wizard's sender
  // account. ApplyRunRule is not needed, because the wizard keeps the program widgets enabled
  // anyway.
  ApplyAccountRule();
}

// A ReadDecimal throw leaves the fields before it already written into o. ApplyModePage therefore
// stores into a copy that it discards on failure.
void TAlarmModeEditor::Store(TOption& o) const {
  const auto ticked = [this](int i) { return lstMode->item(i)->checkState() == Qt::Checked; };
  o.AlarmSound = ticked(0);
  o.AlarmPicture = ticked(1);
  o.AlarmEmail = ticked(2);
  o.AlarmFTP = ticked(3);
  o.WavFile = edtWaveFile->text().trimmed();
  o.RunProg = edtProg->text().trimmed();
  o.ProgPara = edtProgPara->text().trimmed();
  o.RunOnlyOnce = chkOnlyOnce->isChecked();
  // This gives 1 only for the first button. When neither radio is checked, 2 is stored.
  o.SavePicMode = rbSaveAllAlarm->isChecked() ? 1 : 2;
  if (variant_ == Variant::AlarmDialog) o.PicPath = picPath.edit->text().trimmed();
  // -1 is stored when the combo has nothing selected.
  o.PicFormat = cbbPicFormat->currentIndex();
  o.SavePicSecs = ReadDecimal(edtSecs);
  o.EmailMode = rbEmailSendPic->isChecked() ? 1 : 2;
  o.FromEmail = edtEmail->text().trimmed();
  o.EmailSecs = ReadDecimal(edtEmailSecs);
  o.EmailPics = ReadDecimal(edtEmailPics);
  o.EmailTo = edtEmailAddr->text().trimmed();
  o.EmailSubject = edtEmailSubject->text().trimmed();
  o.AccountMode = rbEmailUseDef->isChecked() ? 1 : 2;
  o.SMTPAddr = edtEmailSMTP->text().trimmed();
  o.SMTPPort = ReadDecimal(edtSMTPPort);
  o.EmailUser = edtEmailUserName->text().trimmed();
  o.EmailPswd = edtEmailPswd->text().trimmed();
  o.EmailParity = chkEmailNeedParity->isChecked();
  o.EmailPlainLogin = chkEmailPlainLogin->isChecked();
  o.FTPAddr = edtFtpIP->text().trimmed();
  o.FTPPort = ReadDecimal(edtFtpPort);
  o.FTPUser = edtFtpUserName->text().trimmed();
  o.FTPPswd = edtFtpPswd->text().trimmed();
  o.FTPDir = edtFtpDir->text().trimmed();
  // Only the alarm dialog has the FTP-mode radios. In the wizard, o.FTPMode keeps whatever it
  // held.
  if (rbFtpAlways) o.FTPMode = rbFtpAlways->isChecked() ? 1 : 2;
  o.FTPSecs = ReadDecimal(edtFtpSecs);
  o.FTPNums = ReadDecimal(edtFtpNums);
}

void TAlarmModeEditor::ApplyRunRule() {
  // In the wizard the box enables nothing: the program boxes stay usable.
  const bool on = variant_ == Variant::Wizard || chkRun->isChecked();
  for (QWidget* w : programWidgets_) w->setEnabled(on);
}

// In the wizard, each call with the built-in radio checked rewrites the server, port 25, sender,
// user and password, and turns authentication on. So returning to the built-in account replaces
// anything typed.
void TAlarmModeEditor::ApplyAccountRule() {
  const bool own = rbEmailManual->isChecked();
  for (QWidget* w : accountWidgets_) w->setEnabled(own);
  if (variant_ == Variant::Wizard && rbEmailUseDef->isChecked()) {
    edtEmailSMTP->setText(QString::fromUtf8(kWizardSmtpAddr));
    edtSMTPPort->setText(QStringLiteral("25"));
    edtEmail->setText(QString::fromUtf8(kWizardFromEmail));
    edtEmailUserName->setText(QString::fromUtf8(kWizardEmailUser));
    edtEmailPswd->setText(QString::fromUtf8(kWizardEmailPswd));
    chkEmailNeedParity->setChecked(true);
  }
}

// In the alarm dialog, the built-in choice fills the kBuiltin account and clears both login boxes.
// The own choice clears only sender, user and password, so the server and port stay for editing.
// In the wizard, ApplyAccountRule alone does the filling.
void TAlarmModeEditor::AccountClicked(bool builtIn) {
  if (variant_ == Variant::AlarmDialog) {
    if (builtIn) {
      edtEmailSMTP->setText(QString::fromUtf8(kBuiltinSmtpAddr));
      edtSMTPPort->setText(QString::number(kBuiltinSmtpPort));
      edtEmail->setText(QString::fromUtf8(kBuiltinFromEmail));
      edtEmailUserName->setText(QString::fromUtf8(kBuiltinEmailUser));
      edtEmailPswd->setText(QString::fromUtf8(kBuiltinEmailPswd));
      chkEmailNeedParity->setChecked(false);
      chkEmailPlainLogin->setChecked(false);
    } else {
      edtEmail->clear();
      edtEmailUserName->clear();
      edtEmailPswd->clear();
    }
  }
  ApplyAccountRule();
}

void TAlarmModeEditor::btnWaveFileClick() {
  // The browser starts in the program's WAV folder. Cancelling returns an empty name, which leaves
  // the box unchanged.
  const QString file = QFileDialog::getOpenFileName(
      window(), QStringLiteral("打开声音文件"), WithSlash(ProgramFolderText()) + QStringLiteral("WAV"),
      QStringLiteral("Wave Files (*.WAV *.wav)"));
  if (!file.isEmpty()) edtWaveFile->setText(file);
}

void TAlarmModeEditor::btnProgClick() {
  // Cancel returns an empty name and leaves edtProg as it was.
  const QString file = QFileDialog::getOpenFileName(window(), QStringLiteral("打开文件"),
                                                    QStringLiteral("/usr/bin"),
                                                    QStringLiteral("所有文件 (*)"));
  if (!file.isEmpty()) edtProg->setText(file);
}

void TAlarmModeEditor::btnTestSoundClick() {
  const QString file = edtWaveFile->text().trimmed();
  // An empty box plays nothing and shows no message.
  if (file.isEmpty()) return;
  if (!QFileInfo(file).isFile()) {
    ShowSystemMessage(window(), QStringLiteral("您输入的声音文件不存在！"));
    return;
  }
  // A new play cuts the last one off; the call returns at once.
  if (!sound_) sound_ = std::make_unique<QSoundEffect>();
  sound_->stop();
  sound_->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
  sound_->play();
  // This records the trimmed text as typed, not the absolute path that was played.
  playedSound_ = file;
}

void TAlarmModeEditor::btnTestEmailClick() {
  SmtpAccount account;
  MailMessage message;
  try {
    // The port is read first, so a bad port is reported and nothing else is checked or started.
    account.port = ReadDecimal(edtSMTPPort);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(window(), e);
    return;
  }
  account.host = edtEmailSMTP->text().trimmed();
  account.user = edtEmailUserName->text().trimmed();
  account.password = edtEmailPswd->text().trimmed();
  account.login = chkEmailNeedParity->isChecked();
  account.allowPlainLogin = chkEmailPlainLogin->isChecked();
  message.from = edtEmail->text().trimmed();
  message.to = edtEmailAddr->text().trimmed();
  message.subject = edtEmailSubject->text().trimmed() + QStringLiteral("（测试邮件）");
  message.body = QStringLiteral("这是监控系统发出的测试邮件：报警邮件的设置可以使用。");
  message.mailer = QStringLiteral("Vigil");
  // Only the server and the recipient are required. Empty sender, user or password go to the
  // tester as they are.
  if (account.host.isEmpty() || message.to.isEmpty()) {
    lblTestEmail->setText(QStringLiteral("请先填写发送到的地址和发送邮件(SMTP)服务器。"));
    return;
  }
  // This is set before the start, so the Finished handler knows which label to write to.
  testLabel_ = lblTestEmail;
  testButton_ = btnTestEmail;
  // If the tester refuses to start, the buttons stay enabled and the label keeps its text.
  if (!tester_->StartMail(account, message)) return;
  // Both buttons go gray because both tests share the single tester_.
  btnTestEmail->setEnabled(false);
  btnTestFtp->setEnabled(false);
  lblTestEmail->setText(QStringLiteral("正在连接 %1:%2 …").arg(account.host).arg(account.port));
}

void TAlarmModeEditor::btnTestFtpClick() {
  FtpAccount account;
  try {
    account.port = ReadDecimal(edtFtpPort);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(window(), e);
    return;
  }
  account.host = edtFtpIP->text().trimmed();
  account.user = edtFtpUserName->text().trimmed();
  account.password = edtFtpPswd->text().trimmed();
  if (account.host.isEmpty()) {
    lblTestFtp->setText(QStringLiteral("请先填写FTP主机地址。"));
    return;
  }
  // A small file where the alarm pictures go proves the login and the right to write.
  const QString dir = edtFtpDir->text().trimmed();
  const QString name = QStringLiteral("vigil_ftp_test.txt");
  // Example: a folder "webcam" gives "webcam/vigil_ftp_test.txt". An empty folder sends the bare
  // file name.
  const QString remote = dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
  testLabel_ = lblTestFtp;
  testButton_ = btnTestFtp;
  if (!tester_->StartFtp(account, remote, QByteArrayLiteral("Vigil FTP test\r\n"))) return;
  btnTestEmail->setEnabled(false);
  btnTestFtp->setEnabled(false);
  lblTestFtp->setText(QStringLiteral("正在上传 %1 到 %2:%3 …").arg(remote, account.host).arg(account.port));
}

// Both buttons come back whichever test ended. The result text is written only when a label was
// recorded.
void TAlarmModeEditor::TestFinished(QLabel* label, QPushButton*, bool ok, const QString& reply,
                                    const QString& error) {
  btnTestEmail->setEnabled(true);
  btnTestFtp->setEnabled(true);
  if (label) label->setText(DescribeTestResult(ok, reply, error));
}

}  // namespace vigil
