/*
 * Builds the four-page settings dialog, fills it from the global Option record, keeps dependent
 * controls enabled or disabled as boxes are ticked, and writes each page back when it is applied.
 * The constructor creates every page's widgets into the member pointers and into the widget lists
 * that the Apply*Rule methods toggle. It then loads the values and runs each rule once, so the
 * first enabled states match the loaded ticks. ApplyPage sends a page index to one Apply*Page
 * method, which copies Option, writes its controls into the copy, saves it through
 * SaveOptionsOrSay and only then assigns it back and posts any notification. The camera page also
 * talks to the host directly: choosing a view count sets the host's split mode at once, and the
 * refresh button rereads the split mode and the device count that gate the camera rows.
 */
#include "SysOptionDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <exception>

#include "dialogs/DialogHost.h"
#include "dialogs/HotKeyEdit.h"
#include "dialogs/Notifications.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/SystemMessage.h"
#include "settings/SystemServices.h"

namespace vigil {
namespace {

// Creates a check box parented to parent, which owns it from then on, with the given object name;
// the char* overload reads the text as UTF-8 and the name as Latin-1.
QCheckBox* NewCheck(const QString& text, const QString& name, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}
QCheckBox* NewCheck(const char* text, const char* name, QWidget* parent) {
  return NewCheck(QString::fromUtf8(text), QString::fromLatin1(name), parent);
}
QRadioButton* NewRadio(const char* text, const char* name, QWidget* parent) {
  auto* r = new QRadioButton(QString::fromUtf8(text), parent);
  r->setObjectName(QString::fromLatin1(name));
  return r;
}
// A row of widgets and texts, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* w : widgets) row->addWidget(w);
  // The stretch after the widgets takes up any spare width, which keeps them packed at the left;
  // the caller owns the returned layout.
  row->addStretch();
  return row;
}

// Only the year, month and day of the decoded value reach the QDate; TimeOf reads the time of day
// from the same value separately.
QDate DateOf(TDateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  return QDate(p.year, p.month, p.day);
}
QTime TimeOf(TDateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  return QTime(p.hour, p.minute, p.second);
}
// Whole days of the date picker plus the time of day of the time picker.
TDateTime Compose(const QDateEdit* date, const QTimeEdit* time) {
  const QDate d = date->date();
  const QTime tm = time->time();
  // A date that EncodeDateTime cannot encode falls back to 0 through value_or, and the clock on
  // the next line does the same.
  const TDateTime day = EncodeDateTime({d.year(), d.month(), d.day(), 0, 0, 0, 0}).value_or(0);
  // The clock is encoded on one fixed day, so only its hour, minute and second differ between
  // pickers and TimePart keeps just that part.
  const TDateTime clock = EncodeDateTime({1899, 12, 30, tm.hour(), tm.minute(), tm.second(), 0}).value_or(0);
  // The sum carries the date picker's day and the time picker's time of day, so the two pickers
  // are stored as one value.
  return DatePart(day) + TimePart(clock);
}

// The date is shown as year-month-day with a popup calendar, and nothing before 1900 can be
// picked.
QDateEdit* NewDate(const char* name, QWidget* parent) {
  auto* d = new QDateEdit(parent);
  d->setObjectName(QString::fromLatin1(name));
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  d->setCalendarPopup(true);
  d->setMinimumDate(QDate(1900, 1, 1));
  return d;
}
QTimeEdit* NewTime(const char* name, QWidget* parent) {
  auto* t = new QTimeEdit(parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setDisplayFormat(QStringLiteral("HH:mm"));
  return t;
}

// The Apply*Rule methods use this to switch a whole recorded group at once.
void SetEnabled(const QList<QWidget*>& widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

// The item whose text is `text`, -1 when none is.
int IndexOfText(const QComboBox* box, const QString& text) { return box->findText(text, Qt::MatchExactly); }

}  // namespace

// The pages must be built before LoadControls because the member pointers stay null until then.
// The rules run after loading so enabled states follow the loaded ticks, and btnRefreshClick reads
// the device count before any camera row is gated.
TfrmSysOption::TfrmSysOption(TDialogHost& host, QWidget* parent)
    : TPagedDialog(QStringLiteral("系统设置"), parent), host_(host) {
  setObjectName(QStringLiteral("frmSysOption"));
  // The pages are added in the same order as the Page enum values that ApplyPage switches on.
  AddPage("btnPageSystem", QStringLiteral("系统设置"), QStringLiteral("preferences-system"), BuildSystemPage());
  AddPage("btnPageCamera", QStringLiteral("镜头设置"), QStringLiteral("camera-web"), BuildCameraPage());
  AddPage("btnPageSchedule", QStringLiteral("定时监控"), QStringLiteral("x-office-calendar"), BuildSchedulePage());
  AddPage("btnPageSecurity", QStringLiteral("安全设定"), QStringLiteral("security-high"), BuildSecurityPage());
  LoadControls();
  ApplyScheduleRules();
  ApplyPasswordRule();
  ApplyBossKeyRule();
  btnRefreshClick();
  FinishPages();
}

// Creates the general, naming, disk and video controls, stores them in members and lays them out
// in group boxes. chkFullScrn is built and loaded but hidden, so applying writes back the value
// that was loaded.
QWidget* TfrmSysOption::BuildSystemPage() {
  auto* page = new QWidget(this);
  cbbVideoSize = new QComboBox(page);
  cbbVideoSize->setObjectName(QStringLiteral("cbbVideoSize"));
  // The item order fixes the index saved as VideoSize; for example, index 1 is 320 × 240.
  for (const char* s : {"160 × 120", "320 × 240", "352 × 288", "640 × 480", "1024 × 768"})
    cbbVideoSize->addItem(QString::fromUtf8(s));
  edtCaption = NewEdit(page, "edtCaption");
  chkFullScrn = NewCheck("以全屏显示模式启动监控系统", "chkFullScrn", page);
  chkFullScrn->hide();
  chkAutoRun = NewCheck("开机时运行监控系统", "chkAutoRun", page);
  chkDirectVigil = NewCheck("系统启动时直接进入监控模式", "chkDirectVigil", page);
  chkAlarmRect = NewCheck("画面变动时显示警告框", "chkAlarmRect", page);
  chkDispTime = NewCheck("监控画面显示当前时间", "chkDispTime", page);
  chkDispMsg = NewCheck("监控画面显示标题", "chkDispMsg", page);
  chkNewVideoTip = NewCheck("最新视频弹窗提示", "chkNewVideoTip", page);
  chkMsgTip = NewCheck("弹出提示对话框", "chkMsgTip", page);
  rbFileName1 = NewRadio("文件生成时间", "rbFileName1", page);
  rbFileName2 = NewRadio("文件生成序号", "rbFileName2", page);
  edtDiskSize = NewEdit(page, "edtDiskSize");
  edtDiskSize->setMaximumWidth(70);
  rbOverWrite = NewRadio("覆盖旧文件", "rbOverWrite", page);
  rbStopSave = NewRadio("停止保存", "rbStopSave", page);
  cbbVideoFmt = new QComboBox(page);
  cbbVideoFmt->setObjectName(QStringLiteral("cbbVideoFmt"));
  cbbVideoFmt->addItem(QStringLiteral("AVI"));
  cbbComp = new QComboBox(page);
  cbbComp->setObjectName(QStringLiteral("cbbComp"));
  // Compressor is saved as an index into the host's list, and LoadControls checks only that the
  // index is in range.
  cbbComp->addItems(host_.VideoCompressors());
  videoPath = NewFolderRow(page, "edtVideoPath", QStringLiteral("请指定保存录像文件的目录"),
                           QStringLiteral("浏览(&B)"), QStringLiteral("查看(&V)"));
  edtSaveTime = new QSpinBox(page);
  edtSaveTime->setObjectName(QStringLiteral("edtSaveTime"));
  // The save interval runs from 1 minute to 24 × 60 = 1440 minutes, that is one day.
  edtSaveTime->setRange(1, 24 * 60);
  rb1 = NewRadio("保存全部", "rb1", page);
  rb2 = NewRadio("仅保存包含报警的录像", "rb2", page);

  auto* general = new QGroupBox(QStringLiteral("常规"), page);
  auto* g = new QGridLayout(general);
  g->addWidget(NewLabel(QStringLiteral("视频尺寸(&Z)："), cbbVideoSize, general), 0, 0);
  g->addWidget(cbbVideoSize, 0, 1);
  g->addWidget(NewLabel(QStringLiteral("窗口标题(&T)："), edtCaption, general), 1, 0);
  g->addWidget(edtCaption, 1, 1, 1, 2);
  g->addWidget(chkAutoRun, 2, 0, 1, 2);
  g->addWidget(chkDirectVigil, 2, 2);
  g->addWidget(chkAlarmRect, 3, 0, 1, 2);
  g->addWidget(chkDispTime, 3, 2);
  g->addWidget(chkDispMsg, 4, 0, 1, 2);
  g->addWidget(chkNewVideoTip, 4, 2);
  g->addWidget(chkMsgTip, 5, 0, 1, 2);
  g->setColumnStretch(2, 1);

  // Each radio pair in its own box, so the pairs exclude only within themselves.
  auto* naming = new QGroupBox(QStringLiteral("录像文件命名"), page);
  naming->setLayout(Row({rbFileName1, rbFileName2}));
  auto* disk = new QGroupBox(QStringLiteral("磁盘空间"), page);
  auto* diskRow = new QHBoxLayout(disk);
  diskRow->addWidget(NewLabel(QStringLiteral("当磁盘空间少于(&D)"), edtDiskSize, disk));
  diskRow->addWidget(edtDiskSize);
  diskRow->addWidget(new QLabel(QStringLiteral("M时"), disk));
  diskRow->addWidget(rbOverWrite);
  diskRow->addWidget(rbStopSave);
  diskRow->addStretch();

  auto* video = new QGroupBox(QStringLiteral("录像"), page);
  auto* v = new QGridLayout(video);
  v->addWidget(NewLabel(QStringLiteral("视频格式："), cbbVideoFmt, video), 0, 0);
  v->addWidget(cbbVideoFmt, 0, 1);
  v->addWidget(NewLabel(QStringLiteral("压缩格式(&M)："), cbbComp, video), 0, 2);
  v->addWidget(cbbComp, 0, 3, 1, 2);
  v->addWidget(NewLabel(QStringLiteral("保存路径："), videoPath.edit, video), 1, 0);
  v->addWidget(videoPath.edit, 1, 1, 1, 2);
  v->addWidget(videoPath.browse, 1, 3);
  v->addWidget(videoPath.open, 1, 4);
  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(NewLabel(QStringLiteral("每间隔(&I)"), edtSaveTime, video));
  intervalRow->addWidget(edtSaveTime);
  intervalRow->addWidget(new QLabel(QStringLiteral("分钟自动保存一次"), video));
  intervalRow->addStretch();
  v->addLayout(intervalRow, 2, 0, 1, 5);
  // A bare widget gives rb1 and rb2 their own parent, which keeps their exclusiveness apart from
  // the other radio pairs without adding a second frame.
  auto* keepBox = new QWidget(video);
  auto* keepRow = Row({rb1, rb2});
  // Zero margins keep the radios lined up with the grid rows above them.
  keepRow->setContentsMargins(0, 0, 0, 0);
  keepBox->setLayout(keepRow);
  v->addWidget(keepBox, 3, 0, 1, 5);
  v->setColumnStretch(2, 1);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(general);
  layout->addWidget(naming);
  layout->addWidget(disk);
  layout->addWidget(video);
  layout->addStretch();
  return page;
}

// Builds one row of five controls for each camera from 1 to kCameraCount, storing camera n at
// array index n − 1; every audio combo gets the same list, read once from the host.
QWidget* TfrmSysOption::BuildCameraPage() {
  auto* page = new QWidget(this);
  cbbViewNum = new QComboBox(page);
  cbbViewNum->setObjectName(QStringLiteral("cbbViewNum"));
  cbbViewNum->addItems({QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("9")});
  btnRefresh = new QPushButton(QStringLiteral("刷新(&R)"), page);
  btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  // With autoDefault off, pressing Enter in an editor does not trigger this button.
  btnRefresh->setAutoDefault(false);
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmSysOption::btnRefreshClick);
  // Only a user's choice emits activated, so setCurrentIndex in LoadControls and btnRefreshClick
  // never reaches the host. A choice changes the host's split mode at once, whether or not the
  // page is applied, and passes the combo index 0 to 3 as the mode.
  connect(cbbViewNum, &QComboBox::activated, this, [this](int index) { host_.SetSplitMode(index); });

  const QStringList audioInputs = host_.AudioInputs();
  auto* cameras = new QGroupBox(QStringLiteral("镜头"), page);
  auto* g = new QGridLayout(cameras);
  g->addWidget(new QLabel(QStringLiteral("标题"), cameras), 0, 2);
  g->addWidget(new QLabel(QStringLiteral("录音设备"), cameras), 0, 4);
  // Grid row n holds camera n because row 0 holds the column headers.
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    const QString num = QString::number(n);
    chkVideo[i] = NewCheck(QStringLiteral("使用"), QStringLiteral("chkVideo") + num, cameras);
    edtMsg[i] = new QLineEdit(cameras);
    edtMsg[i]->setObjectName(QStringLiteral("edtMsg") + num);
    chkAudio[i] = NewCheck(QStringLiteral("录音"), QStringLiteral("chkAudio") + num, cameras);
    cbbAudio[i] = new QComboBox(cameras);
    cbbAudio[i]->setObjectName(QStringLiteral("cbbAudio") + num);
    cbbAudio[i]->addItems(audioInputs);
    cbbAudio[i]->setMinimumContentsLength(16);
    cbbAudio[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chkPreview[i] = NewCheck(QStringLiteral("录像"), QStringLiteral("chkPreview") + num, cameras);
    g->addWidget(new QLabel(QStringLiteral("镜头%1").arg(n), cameras), n, 0);
    g->addWidget(chkVideo[i], n, 1);
    g->addWidget(edtMsg[i], n, 2);
    g->addWidget(chkAudio[i], n, 3);
    g->addWidget(cbbAudio[i], n, 4);
    g->addWidget(chkPreview[i], n, 5);
    // n is captured by value, so each box re-gates only its own row.
    connect(chkVideo[i], &QCheckBox::clicked, this, [this, n] { ApplyCameraRow(n); });
  }
  g->setColumnStretch(2, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(NewLabel(QStringLiteral("显示镜头数量(&N)："), cbbViewNum, page));
  top->addWidget(cbbViewNum);
  top->addStretch();
  top->addWidget(btnRefresh);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(cameras);
  layout->addStretch();
  return page;
}

// The period helper builds a date-and-time box and files the date pair and the time pair into
// separate lists, so ApplyScheduleRules can disable the dates alone.
QWidget* TfrmSysOption::BuildSchedulePage() {
  auto* page = new QWidget(this);
  chkDSVigil = NewCheck("允许定时监控(&M)", "chkDSVigil", page);
  dtp1 = NewDate("dtp1", page);
  dtp2 = NewTime("dtp2", page);
  dtp3 = NewDate("dtp3", page);
  dtp4 = NewTime("dtp4", page);
  chkSameDay = NewCheck("每天同一设定", "chkSameDay", page);
  chkDSGJ = NewCheck("定时关机(&S)", "chkDSGJ", page);
  dtp5 = NewDate("dtp5", page);
  dtp6 = NewTime("dtp6", page);
  chkEveryday = NewCheck("每天", "chkEveryday", page);

  const auto period = [&](const char* title, QDateEdit* date, QTimeEdit* time) {
    auto* box = new QGroupBox(QString::fromUtf8(title), page);
    QLabel* lblDate = NewLabel(QStringLiteral("日期："), date, box);
    QLabel* lblTime = NewLabel(QStringLiteral("时间："), time, box);
    box->setLayout(Row({lblDate, date, lblTime, time}));
    scheduleDateWidgets_ << lblDate << date;
    scheduleTimeWidgets_ << lblTime << time;
    return box;
  };
  auto* monitor = new QGroupBox(QStringLiteral("定时监控"), page);
  auto* m = new QVBoxLayout(monitor);
  m->addWidget(chkDSVigil);
  m->addWidget(period("从 ", dtp1, dtp2));
  m->addWidget(period("到 ", dtp3, dtp4));
  m->addWidget(chkSameDay);
  // chkSameDay is switched with the time pickers, so it is usable whenever scheduled monitoring is
  // on.
  scheduleTimeWidgets_ << chkSameDay;

  auto* shutdown = new QGroupBox(QStringLiteral("定时关机"), page);
  auto* s = new QVBoxLayout(shutdown);
  QLabel* lblAt = NewLabel(QStringLiteral("关闭计算机于"), dtp5, shutdown);
  s->addWidget(chkDSGJ);
  s->addLayout(Row({lblAt, dtp5, dtp6, chkEveryday}));
  // dtp5 stays out of shutdownWidgets_ because ApplyScheduleRules enables it on its own, also
  // depending on chkEveryday.
  shutdownWidgets_ << lblAt << dtp6 << chkEveryday;

  // clicked fires only on user clicks and not on setChecked during loading, so the constructor
  // runs ApplyScheduleRules once for the loaded state.
  connect(chkDSVigil, &QCheckBox::clicked, this, &TfrmSysOption::ApplyScheduleRules);
  connect(chkSameDay, &QCheckBox::clicked, this, &TfrmSysOption::ApplyScheduleRules);
  connect(chkDSGJ, &QCheckBox::clicked, this, &TfrmSysOption::ApplyScheduleRules);
  connect(chkEveryday, &QCheckBox::clicked, this, &TfrmSysOption::ApplyScheduleRules);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(monitor);
  layout->addWidget(shutdown);
  layout->addStretch();
  return page;
}

QWidget* TfrmSysOption::BuildSecurityPage() {
  auto* page = new QWidget(this);
  chkUsePswd = NewCheck("启用密码保护(&U)", "chkUsePswd", page);
  edtPswd = NewEdit(page, "edtPswd", true);
  // The field is read-only, so only btnChangePswdClick changes the password shown.
  edtPswd->setReadOnly(true);
  btnChangePswd = new QPushButton(QStringLiteral("修改密码(&P)"), page);
  btnChangePswd->setObjectName(QStringLiteral("btnChangePswd"));
  btnChangePswd->setAutoDefault(false);
  chkR_Exit = NewCheck("退出系统", "chkR_Exit", page);
  chkR_Start = NewCheck("开始监控", "chkR_Start", page);
  chkR_Stop = NewCheck("停止监控", "chkR_Stop", page);
  chkR_View = NewCheck("查看监控记录", "chkR_View", page);
  chkR_Option = NewCheck("查看/更改设置", "chkR_Option", page);
  chkBossKey = NewCheck("启用老板键(&K)", "chkBossKey", page);
  hkBossKey = new THotKeyEdit(page);
  hkBossKey->setObjectName(QStringLiteral("hkBossKey"));
  chkBossModeWhenStart = NewCheck("启动程序时立即进入老板模式", "chkBossModeWhenStart", page);
  rbAllowShutDown = NewRadio("允许关闭计算机", "rbAllowShutDown", page);
  rbNotAllowShutDown = NewRadio("禁止关闭计算机", "rbNotAllowShutDown", page);

  auto* password = new QGroupBox(QStringLiteral("密码保护"), page);
  QLabel* lblPswd = NewLabel(QStringLiteral("密码："), edtPswd, password);
  auto* p = new QGridLayout(password);
  p->addWidget(chkUsePswd, 0, 0, 1, 3);
  p->addWidget(lblPswd, 1, 0);
  p->addWidget(edtPswd, 1, 1);
  p->addWidget(btnChangePswd, 1, 2);
  auto* guarded = new QLabel(QStringLiteral("以下操作需要输入密码："), password);
  p->addWidget(guarded, 2, 0, 1, 3);
  p->addWidget(chkR_Exit, 3, 0);
  p->addWidget(chkR_Start, 3, 1);
  p->addWidget(chkR_Stop, 3, 2);
  p->addWidget(chkR_View, 4, 0);
  p->addWidget(chkR_Option, 4, 1);
  // chkUsePswd stays out of the list, so the box that toggles the group itself remains enabled;
  // chkBossKey is left out of bossKeyWidgets_ in the same way.
  passwordWidgets_ = {lblPswd, edtPswd, btnChangePswd, chkR_Exit, chkR_Start, chkR_Stop, chkR_View, chkR_Option};

  auto* boss = new QGroupBox(QStringLiteral("老板键"), page);
  auto* explain = new QLabel(QStringLiteral("按下老板键立即隐藏监控系统的全部窗口，再按一次重新显示。"), boss);
  explain->setWordWrap(true);
  QLabel* lblKey = NewLabel(QStringLiteral("您的老板键："), hkBossKey, boss);
  auto* b = new QGridLayout(boss);
  b->addWidget(chkBossKey, 0, 0, 1, 2);
  b->addWidget(explain, 1, 0, 1, 2);
  b->addWidget(lblKey, 2, 0);
  b->addWidget(hkBossKey, 2, 1);
  b->addWidget(chkBossModeWhenStart, 3, 0, 1, 2);
  bossKeyWidgets_ = {explain, lblKey, chkBossModeWhenStart, hkBossKey};

  auto* exit = new QGroupBox(QStringLiteral("在按下计算机关机按钮而监控系统未退出时 "), page);
  exit->setLayout(Row({rbAllowShutDown, rbNotAllowShutDown}));

  connect(chkUsePswd, &QCheckBox::clicked, this, &TfrmSysOption::ApplyPasswordRule);
  connect(chkBossKey, &QCheckBox::clicked, this, &TfrmSysOption::ApplyBossKeyRule);
  connect(btnChangePswd, &QPushButton::clicked, this, &TfrmSysOption::btnChangePswdClick);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(password);
  layout->addWidget(boss);
  layout->addWidget(exit);
  layout->addStretch();
  return page;
}

// Copies each Option field into its control; a combo index out of range becomes -1, no selection,
// rather than an error. Option's camera arrays are indexed by camera number from 1 to
// kCameraCount, while the widget arrays use n − 1.
void TfrmSysOption::LoadControls() {
  const TOption& o = Option;
  cbbVideoSize->setCurrentIndex(o.VideoSize >= 0 && o.VideoSize < cbbVideoSize->count() ? o.VideoSize : -1);
  edtCaption->setText(o.WindowTitle);
  chkFullScrn->setChecked(o.StartFullScreen);
  chkAutoRun->setChecked(o.RunAtStartup);
  chkDirectVigil->setChecked(o.MonitorAtStart);
  chkAlarmRect->setChecked(o.ShowAlarmFrame);
  chkDispTime->setChecked(o.ShowTime);
  chkDispMsg->setChecked(o.ShowTitle);
  chkNewVideoTip->setChecked(o.NewVideoTip);
  chkMsgTip->setChecked(o.MsgTip);
  SelectPair(rbFileName1, rbFileName2, o.FileNameMode, 1, 2);
  edtDiskSize->setText(QString::number(o.MinDiskSpace));
  SelectPair(rbOverWrite, rbStopSave, o.DiskFullMode, 1, 2);
  cbbVideoFmt->setCurrentIndex(o.VideoFormat >= 0 && o.VideoFormat < cbbVideoFmt->count() ? o.VideoFormat : -1);
  cbbComp->setCurrentIndex(o.Compressor >= 0 && o.Compressor < cbbComp->count() ? o.Compressor : -1);
  videoPath.edit->setText(o.VideoPath);
  edtSaveTime->setValue(o.SaveInterval);
  SelectPair(rb1, rb2, o.RecordMode, 1, 2);

  // CameraNum is matched by text: 6 selects item "6" at index 2, while a value such as 5 that has
  // no item leaves nothing selected.
  cbbViewNum->setCurrentIndex(IndexOfText(cbbViewNum, QString::number(o.CameraNum)));
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    chkVideo[i]->setChecked(o.UseVideo[n]);
    edtMsg[i]->setText(o.DispMsg[n]);
    chkAudio[i]->setChecked(o.UseAudio[n]);
    const int audio = o.AudioIdx[n];
    cbbAudio[i]->setCurrentIndex(audio >= 0 && audio < cbbAudio[i]->count() ? audio : -1);
    chkPreview[i]->setChecked(o.RecordCamera[n]);
  }

  chkDSVigil->setChecked(o.ScheduleMonitor);
  chkSameDay->setChecked(o.MonitorEveryDay);
  chkDSGJ->setChecked(o.ScheduleShutdown);
  chkEveryday->setChecked(o.ShutdownEveryDay);
  // The picker pairs follow the order of values: monitor start, monitor end, shutdown time.
  const std::pair<QDateEdit*, QTimeEdit*> pickers[] = {{dtp1, dtp2}, {dtp3, dtp4}, {dtp5, dtp6}};
  const TDateTime values[] = {o.MonitorFrom, o.MonitorTo, o.ShutdownAt};
  for (int k = 0; k < 3; ++k) {
    pickers[k].first->setDate(DateOf(values[k]));
    pickers[k].second->setTime(TimeOf(values[k]));
  }

  chkUsePswd->setChecked(o.UsePassword);
  edtPswd->setText(o.Password);
  chkR_Exit->setChecked(o.ProtectExit);
  chkR_Start->setChecked(o.ProtectStart);
  chkR_Stop->setChecked(o.ProtectStop);
  chkR_View->setChecked(o.ProtectView);
  chkR_Option->setChecked(o.ProtectOptions);
  chkBossKey->setChecked(o.UseBossKey);
  hkBossKey->SetShortcut(o.BossKey);
  chkBossModeWhenStart->setChecked(o.BossModeAtStart);
  SelectPair(rbAllowShutDown, rbNotAllowShutDown, o.ExitOption, 1, 2);
}

// For example, with monitoring on and chkSameDay ticked, both time pickers and chkSameDay are
// enabled but both date pickers and their labels are off; with monitoring off, all of them are
// off. For shutdown, ticking chkEveryday keeps the time picker but disables the date dtp5.
void TfrmSysOption::ApplyScheduleRules() {
  const bool monitor = chkDSVigil->isChecked();
  SetEnabled(scheduleTimeWidgets_, monitor);
  SetEnabled(scheduleDateWidgets_, monitor && !chkSameDay->isChecked());
  const bool shutdown = chkDSGJ->isChecked();
  SetEnabled(shutdownWidgets_, shutdown);
  dtp5->setEnabled(shutdown && !chkEveryday->isChecked());
}

void TfrmSysOption::ApplyPasswordRule() { SetEnabled(passwordWidgets_, chkUsePswd->isChecked()); }

void TfrmSysOption::ApplyBossKeyRule() { SetEnabled(bossKeyWidgets_, chkBossKey->isChecked()); }

// With deviceCount_ 2, rows 1 and 2 can be used and rows 3 onward are greyed, their check boxes
// included. The detail controls need both a present device and a ticked box. Ticks are never
// cleared here, so a greyed row keeps its loaded state and saves it.
void TfrmSysOption::ApplyCameraRow(int n) {
  const size_t i = static_cast<size_t>(n - 1);
  const bool present = deviceCount_ >= n;
  chkVideo[i]->setEnabled(present);
  const bool on = present && chkVideo[i]->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtMsg[i], chkAudio[i], cbbAudio[i], chkPreview[i]})
    w->setEnabled(on);
}

// Values 0 to 3 match the four combo items and anything else clears the selection. Because the
// constructor calls this after LoadControls, the host's mode replaces the CameraNum shown by
// loading.
void TfrmSysOption::btnRefreshClick() {
  const int mode = host_.SplitMode();
  cbbViewNum->setCurrentIndex(mode >= 0 && mode <= 3 ? mode : -1);
  deviceCount_ = host_.DeviceCount();
  for (int n = 1; n <= kCameraCount; ++n) ApplyCameraRow(n);
}

void TfrmSysOption::btnChangePswdClick() {
  // The dialog starts from the password currently in the field.
  TfrmChangePswd dialog(edtPswd->text(), this);
  // A rejected dialog leaves the field as it was; an accepted one only changes the field, and
  // Option gets the value when the security page is applied.
  if (dialog.exec() == QDialog::Accepted) edtPswd->setText(dialog.NewPassword().trimmed());
}

// Any index outside the four pages reports failure.
bool TfrmSysOption::ApplyPage(int index) {
  switch (index) {
    case SystemPage: return ApplySystemPage();
    case CameraPage: return ApplyCameraPage();
    case SchedulePage: return ApplySchedulePage();
    case SecurityPage: return ApplySecurityPage();
    default: return false;
  }
}

// Every page is stored into a copy, saved from it and only then taken over: a number that
// does not read or a refused save leaves the settings in memory as they were.
bool TfrmSysOption::ApplySystemPage() {
  TOption o = Option;
  try {
    // Text that ReadDecimal cannot read throws TInvalidInteger, and the page returns false after
    // reporting it, with nothing changed.
    o.MinDiskSpace = ReadDecimal(edtDiskSize);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(this, e);
    return false;
  }
  // The change flags compare the controls with Option before it is replaced. A new size sets both
  // sizeChanged and captureChanged, so both notifications are posted.
  const int size = cbbVideoSize->currentIndex();
  const bool captureChanged = size != Option.VideoSize || cbbComp->currentIndex() != Option.Compressor ||
                              videoPath.edit->text() != Option.VideoPath;
  const bool autoRunChanged = chkAutoRun->isChecked() != Option.RunAtStartup;
  const bool sizeChanged = size != Option.VideoSize;
  o.RunAtStartup = chkAutoRun->isChecked();
  o.VideoSize = size;
  // An empty or blank caption keeps the previous window title instead of saving an empty one.
  if (const QString title = edtCaption->text().trimmed(); !title.isEmpty()) o.WindowTitle = title;
  o.StartFullScreen = chkFullScrn->isChecked();
  o.MonitorAtStart = chkDirectVigil->isChecked();
  o.ShowAlarmFrame = chkAlarmRect->isChecked();
  o.ShowTime = chkDispTime->isChecked();
  o.ShowTitle = chkDispMsg->isChecked();
  o.FileNameMode = rbFileName1->isChecked() ? 1 : 2;
  o.DiskFullMode = rbOverWrite->isChecked() ? 1 : 2;
  o.VideoFormat = cbbVideoFmt->currentIndex();
  o.Compressor = cbbComp->currentIndex();
  o.VideoPath = videoPath.edit->text();
  o.SaveInterval = edtSaveTime->value();
  o.RecordMode = rb1->isChecked() ? 1 : 2;
  o.NewVideoTip = chkNewVideoTip->isChecked();
  o.MsgTip = chkMsgTip->isChecked();
  UpdateVideoDimensions(o);
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;
  // SetAutoRun runs only after a successful save and only when the box changed. If it throws, the
  // message is shown but the page still counts as applied, with RunAtStartup already saved.
  if (autoRunChanged) {
    try {
      SetAutoRun(o.RunAtStartup);
    } catch (const std::exception& e) {
      ShowSystemMessage(this, QString::fromUtf8(e.what()));
    }
  }
  if (sizeChanged) PostNotification(WM_VIDEO_SIZE_CHANGED);
  if (captureChanged) PostNotification(WM_CAPTURE_SETTINGS_CHANGED);
  return true;
}

bool TfrmSysOption::ApplyCameraPage() {
  TOption o = Option;
  // With no item selected the text is empty, toInt fails and the page is not applied.
  const QString views = cbbViewNum->currentText().trimmed();
  bool ok = false;
  o.CameraNum = views.toInt(&ok, 10);
  if (!ok) {
    ShowSystemMessage(this, QStringLiteral("'%1' is not a valid integer value").arg(views));
    return false;
  }
  // changed covers only the per-camera fields, so a new CameraNum alone posts no notification.
  // Titles are trimmed before they are compared, so added trailing spaces do not count as a
  // change.
  bool changed = false;
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    const bool use = chkVideo[i]->isChecked(), audio = chkAudio[i]->isChecked(),
               record = chkPreview[i]->isChecked();
    const QString title = edtMsg[i]->text().trimmed();
    const int audioIdx = cbbAudio[i]->currentIndex();
    changed = changed || use != o.UseVideo[n] || title != o.DispMsg[n] || audio != o.UseAudio[n] ||
              audioIdx != o.AudioIdx[n] || record != o.RecordCamera[n];
    o.UseVideo[n] = use;
    o.DispMsg[n] = title;
    o.UseAudio[n] = audio;
    o.AudioIdx[n] = audioIdx;
    o.RecordCamera[n] = record;
  }
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;
  if (changed) PostNotification(WM_CAPTURE_SETTINGS_CHANGED);
  return true;
}

bool TfrmSysOption::ApplySchedulePage() {
  TOption o = Option;
  o.ScheduleMonitor = chkDSVigil->isChecked();
  o.MonitorEveryDay = chkSameDay->isChecked();
  o.ScheduleShutdown = chkDSGJ->isChecked();
  o.ShutdownEveryDay = chkEveryday->isChecked();
  // Each value is rebuilt from its two pickers even when they are disabled, so a greyed date saves
  // whatever it last showed.
  o.MonitorFrom = Compose(dtp1, dtp2);
  o.MonitorTo = Compose(dtp3, dtp4);
  o.ShutdownAt = Compose(dtp5, dtp6);
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;  // the system timer reads the fields at its next tick
  return true;
}

bool TfrmSysOption::ApplySecurityPage() {
  TOption o = Option;
  o.UsePassword = chkUsePswd->isChecked();
  o.ProtectExit = chkR_Exit->isChecked();
  o.ProtectStart = chkR_Start->isChecked();
  o.ProtectStop = chkR_Stop->isChecked();
  o.ProtectView = chkR_View->isChecked();
  o.ProtectOptions = chkR_Option->isChecked();
  o.UseBossKey = chkBossKey->isChecked();
  o.BossModeAtStart = chkBossModeWhenStart->isChecked();
  o.Password = edtPswd->text().trimmed();
  o.BossKey = hkBossKey->Shortcut();
  // When neither radio is checked, 3 is stored.
  o.ExitOption = rbAllowShutDown->isChecked() ? 1 : rbNotAllowShutDown->isChecked() ? 2 : 3;
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;
  // The hotkey notification is posted on every successful apply, whether or not the boss key
  // changed.
  PostNotification(WM_HOTKEY_CHANGED);
  return true;
}

}  // namespace vigil
