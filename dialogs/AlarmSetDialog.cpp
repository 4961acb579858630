/*
 * A three-page alarm settings dialog. The basic page holds the start delay, each camera's switch,
 * in-times flag and sensitivity, and a grid editor with a live picture. The mode page is a
 * TAlarmModeEditor, and the times page lists alarm periods. All controls load once from the global
 * Option. ApplyPage applies one page at a time into a copy, saves it, and only then assigns it to
 * Option. A 250 ms timer asks the host for the latest picture and the triggered cells of the
 * camera the grid shows. grids_ keeps each camera's custom grid text, and an empty entry means a
 * uniform grid from that camera's sensitivity.
 */
#include "AlarmSetDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "dialogs/AlarmModeEditor.h"
#include "dialogs/Notifications.h"
#include "dialogs/SystemMessage.h"

namespace vigil {
namespace {

// The flash phase flips on each poll, so triggered cells blink every 250 ms, one full on-off cycle
// each half second.
constexpr int kLivePollMs = 250;

QString TimeText(const QTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }
// Only the time of day is shown; the date part is dropped.
QString TimeText(TDateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  return TimeText(QTime(p.hour, p.minute, p.second));
}

}  // namespace

TfrmAlarmSet::TfrmAlarmSet(TDialogHost& host, TPeriodPicker pickPeriod, QWidget* parent)
    : TPagedDialog(QStringLiteral("警报参数设置"), parent), host_(host), pickPeriod_(std::move(pickPeriod)) {
  setObjectName(QStringLiteral("frmAlarmSet"));
  mode = new TAlarmModeEditor(TAlarmModeEditor::Variant::AlarmDialog, this);
  AddPage("btnPageBasic", QStringLiteral("基本参数"), QStringLiteral("camera-web"), BuildBasicPage());
  AddPage("btnPageMode", QStringLiteral("报警方式"), QStringLiteral("dialog-warning"), mode);
  AddPage("btnPageTimes", QStringLiteral("报警时段"), QStringLiteral("x-office-calendar"), BuildTimesPage());
  // Runs after every page is built, since it fills controls on all three pages.
  LoadControls();
  FinishPages();
  liveTimer_.setInterval(kLivePollMs);
  connect(&liveTimer_, &QTimer::timeout, this, &TfrmAlarmSet::RefreshLivePicture);
  liveTimer_.start();
  // Draws the first picture at once instead of waiting for the first 250 ms tick.
  RefreshLivePicture();
}

QWidget* TfrmAlarmSet::BuildBasicPage() {
  auto* page = new QWidget(this);
  edtStartMins = NewEdit(page, "edtStartMins");
  AcceptDigitsOnly(edtStartMins, 4);
  edtStartMins->setMaximumWidth(50);
  const int devices = host_.DeviceCount();

  auto* cameras = new QGroupBox(QStringLiteral("镜头"), page);
  auto* g = new QGridLayout(cameras);
  g->setVerticalSpacing(2);
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    const QString num = QString::number(n);
    chkAlarm[i] = new QCheckBox(QStringLiteral("镜头%1启用报警").arg(n), cameras);
    chkAlarm[i]->setObjectName(QStringLiteral("chkAlarm") + num);
    chkTime[i] = new QCheckBox(QStringLiteral("仅在规定时间段内报警"), cameras);
    chkTime[i]->setObjectName(QStringLiteral("chkTime") + num);
    cbbLMD[i] = new QComboBox(cameras);
    cbbLMD[i]->setObjectName(QStringLiteral("cbbLMD") + num);
    // The items "1" to "9" sit at indices 0 to 8, and the stored sensitivity is the index. A
    // stored 4 therefore shows "5".
    for (int d = 1; d <= 9; ++d) cbbLMD[i]->addItem(QString::number(d));
    QLabel* label = NewLabel(QStringLiteral("灵敏度："), cbbLMD[i], cameras);
    g->addWidget(chkAlarm[i], n - 1, 0);
    g->addWidget(chkTime[i], n - 1, 1);
    g->addWidget(label, n - 1, 2);
    g->addWidget(cbbLMD[i], n - 1, 3);
    // Only cameras whose device exists can be set; the others keep their stored values.
    for (QWidget* w : std::initializer_list<QWidget*>{chkAlarm[i], chkTime[i], cbbLMD[i], label})
      w->setEnabled(devices >= n);
    // Only the camera shown in the grid is redrawn. ShowGridOf keeps a custom grid, so only a
    // uniform grid follows the new sensitivity.
    connect(cbbLMD[i], &QComboBox::currentIndexChanged, this, [this, n] {
      if (cbbGridCamera->currentIndex() == n - 1) ShowGridOf(n);
    });
  }

  auto* gridBox = new QGroupBox(QStringLiteral("检测网格"), page);
  cbbGridCamera = new QComboBox(gridBox);
  cbbGridCamera->setObjectName(QStringLiteral("cbbGridCamera"));
  for (int n = 1; n <= kCameraCount; ++n) cbbGridCamera->addItem(QStringLiteral("镜头%1").arg(n));
  gridView = new TDetectionGridView(gridBox);
  gridView->setObjectName(QStringLiteral("gridView"));
  spnBrush = new QSpinBox(gridBox);
  spnBrush->setObjectName(QStringLiteral("spnBrush"));
  // Values 0 to 9 match the note: 0 turns detection off for a cell.
  spnBrush->setRange(0, 9);
  btnGridUniform = new QPushButton(QStringLiteral("全部按灵敏度(&U)"), gridBox);
  btnGridUniform->setObjectName(QStringLiteral("btnGridUniform"));
  btnGridUniform->setAutoDefault(false);
  auto* note = new QLabel(QStringLiteral("点击或拖动设置格子的数字：1最迟钝，9最灵敏，0不检测。闪烁的格子正在检测到变化。"), gridBox);
  note->setWordWrap(true);
  // Capped at the grid view's width as it is at construction.
  note->setMaximumWidth(gridView->width());

  auto* top = new QHBoxLayout;
  top->addWidget(NewLabel(QStringLiteral("镜头(&G)："), cbbGridCamera, gridBox));
  top->addWidget(cbbGridCamera);
  top->addStretch();
  auto* brushRow = new QHBoxLayout;
  brushRow->addWidget(NewLabel(QStringLiteral("画笔数字(&W)："), spnBrush, gridBox));
  brushRow->addWidget(spnBrush);
  brushRow->addStretch();
  brushRow->addWidget(btnGridUniform);
  auto* gv = new QVBoxLayout(gridBox);
  gv->addLayout(top);
  gv->addWidget(gridView);
  gv->addLayout(brushRow);
  gv->addWidget(note);
  gv->addStretch();

  // Combo index i is camera i + 1.
  connect(cbbGridCamera, &QComboBox::currentIndexChanged, this, [this](int i) { ShowGridOf(i + 1); });
  connect(spnBrush, &QSpinBox::valueChanged, gridView, &TDetectionGridView::SetBrush);
  // Any edit stores the grid as text for the camera shown, which turns that camera's grid into a
  // custom one.
  connect(gridView, &TDetectionGridView::DigitsEdited, this, [this] {
    grids_[static_cast<size_t>(cbbGridCamera->currentIndex())] = GridText(gridView->Digits());
  });
  connect(btnGridUniform, &QPushButton::clicked, this, [this] {
    const int n = cbbGridCamera->currentIndex() + 1;
    // Clearing the custom text makes ShowGridOf fall back to a uniform grid of the camera's
    // sensitivity.
    grids_[static_cast<size_t>(n - 1)].clear();
    ShowGridOf(n);
  });

  auto* delayRow = new QHBoxLayout;
  delayRow->addWidget(NewLabel(QStringLiteral("开始监控后延迟(&S)"), edtStartMins, page));
  delayRow->addWidget(edtStartMins);
  delayRow->addWidget(new QLabel(QStringLiteral("分钟进入报警模式。"), page));
  delayRow->addStretch();
  auto* left = new QVBoxLayout;
  left->addLayout(delayRow);
  left->addWidget(cameras);
  left->addStretch();
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(left);
  layout->addWidget(gridBox);
  return page;
}

QWidget* TfrmAlarmSet::BuildTimesPage() {
  auto* page = new QWidget(this);
  lvTimes = new QTreeWidget(page);
  lvTimes->setObjectName(QStringLiteral("lvTimes"));
  lvTimes->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("起始时间"), QStringLiteral("结束时间")});
  lvTimes->setRootIsDecorated(false);
  lvTimes->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTimes->setSelectionMode(QAbstractItemView::SingleSelection);
  lvTimes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTimes->header()->setSectionResizeMode(QHeaderView::Stretch);
  const auto button = [page](const char* text, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(text), page);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
  };
  btnAddTime = button("增加(&I)", "btnAddTime");
  btnEditTime = button("修改(&M)", "btnEditTime");
  btnDeleteTime = button("删除(&D)", "btnDeleteTime");
  btnClearTimes = button("清除(&L)", "btnClearTimes");
  // Without a period picker, only adding and editing are disabled; delete and clear still work.
  if (!pickPeriod_) {
    for (QPushButton* b : {btnAddTime, btnEditTime}) {
      b->setEnabled(false);
      b->setToolTip(QStringLiteral("本版本尚未提供时段设定对话框"));
    }
  }
  connect(btnAddTime, &QPushButton::clicked, this, &TfrmAlarmSet::btnAddTimeClick);
  connect(btnEditTime, &QPushButton::clicked, this, &TfrmAlarmSet::btnEditTimeClick);
  connect(btnDeleteTime, &QPushButton::clicked, this, &TfrmAlarmSet::btnDeleteTimeClick);
  connect(btnClearTimes, &QPushButton::clicked, this, &TfrmAlarmSet::btnClearTimesClick);
  // A double-click goes through the same checks as the edit button.
  connect(lvTimes, &QTreeWidget::itemDoubleClicked, this, &TfrmAlarmSet::btnEditTimeClick);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnAddTime, btnEditTime, btnDeleteTime, btnClearTimes}) buttons->addWidget(b);
  buttons->addStretch();
  auto* box = new QGroupBox(QStringLiteral("报警时段"), page);
  auto* h = new QHBoxLayout(box);
  h->addWidget(lvTimes, 1);
  h->addLayout(buttons);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  return page;
}

void TfrmAlarmSet::LoadControls() {
  const TOption& o = Option;
  edtStartMins->setText(QString::number(o.AlarmStartDelay));
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    chkAlarm[i]->setChecked(o.MotionDetect[n]);
    chkTime[i]->setChecked(o.MotionDetectInTimes[n]);
    const int s = o.MotionDetectSensitivity[n];
    cbbLMD[i]->setCurrentIndex(s >= 0 && s < 9 ? s : -1);
    // Stored grid text that does not parse is dropped, so that camera shows a uniform grid.
    grids_[i] = ParseGridText(o.MotionDetectGrid[n]) ? o.MotionDetectGrid[n] : QString();
  }
  mode->Load(o);
  lvTimes->clear();
  // The option arrays are indexed from 1. The clamp keeps the list at most kMaxAlarmTimes rows,
  // and a negative count gives none.
  for (int n = 1; n <= std::clamp(o.TimesCount, 0, kMaxAlarmTimes); ++n)
    AddTimeRow(TimeText(o.StartTimes[n]), TimeText(o.EndTimes[n]));
  // The sensitivity set above can fire the grid lambda for camera 1 before grids_[0] holds the
  // loaded text. This call redraws from the final values.
  ShowGridOf(1);
}

void TfrmAlarmSet::ShowGridOf(int n) {
  const QString& custom = grids_[static_cast<size_t>(n - 1)];
  if (auto digits = ParseGridText(custom)) {
    gridView->SetDigits(*digits);
  } else {
    // max turns a missing sensitivity (-1) into 0.
    gridView->SetDigits(UniformGrid(std::max(0, cbbLMD[static_cast<size_t>(n - 1)]->currentIndex())));
  }
  // The picture follows the combo's camera, not n. This call also flips the flash phase.
  RefreshLivePicture();
}

void TfrmAlarmSet::RefreshLivePicture() {
  const int n = cbbGridCamera->currentIndex() + 1;
  gridView->SetPicture(host_.LatestPicture(n));
  flashPhase_ = !flashPhase_;
  // When the host has no triggered cells, an empty mask is drawn.
  gridView->SetTriggered(host_.TriggeredCells(n).value_or(TCellMask()), flashPhase_);
}

void TfrmAlarmSet::AddTimeRow(const QString& start, const QString& end) {
  auto* row = new QTreeWidgetItem(lvTimes);
  // The count already includes the new row, so its number is its 1-based position at the end.
  row->setText(0, QString::number(lvTimes->topLevelItemCount()));
  row->setText(1, start);
  row->setText(2, end);
}

void TfrmAlarmSet::Renumber() {
  for (int i = 0; i < lvTimes->topLevelItemCount(); ++i) lvTimes->topLevelItem(i)->setText(0, QString::number(i + 1));
}

void TfrmAlarmSet::btnAddTimeClick() {
  // The list stops at kMaxAlarmTimes rows. A new period opens as the whole day, 00:00:00 to
  // 23:59:59.
  if (!pickPeriod_ || lvTimes->topLevelItemCount() >= kMaxAlarmTimes) return;
  QTime start(0, 0, 0), end(23, 59, 59);
  if (!pickPeriod_(this, start, end)) return;
  AddTimeRow(TimeText(start), TimeText(end));
}

void TfrmAlarmSet::btnEditTimeClick() {
  QTreeWidgetItem* row = lvTimes->currentItem();
  // The current item can exist without being selected, so both are required.
  if (!pickPeriod_ || !row || !row->isSelected()) return;
  QTime start = QTime::fromString(row->text(1), QStringLiteral("HH:mm:ss"));
  QTime end = QTime::fromString(row->text(2), QStringLiteral("HH:mm:ss"));
  if (!pickPeriod_(this, start, end)) return;
  row->setText(1, TimeText(start));
  row->setText(2, TimeText(end));
}

void TfrmAlarmSet::btnDeleteTimeClick() {
  QTreeWidgetItem* row = lvTimes->currentItem();
  if (!row || !row->isSelected()) return;
  delete row;  // the tree takes it out of the list
  Renumber();
}

// Nothing is saved until the times page is applied, and there is no confirmation.
void TfrmAlarmSet::btnClearTimesClick() { lvTimes->clear(); }

bool TfrmAlarmSet::ApplyPage(int index) {
  switch (index) {
    case BasicPage: return ApplyBasicPage();
    case ModePage: return ApplyModePage();
    case TimesPage: return ApplyTimesPage();
    // An unknown page index is reported as a failed apply.
    default: return false;
  }
}

// Each page is stored into a copy and taken over only once saved: a number that does not
// read or a refused save leaves the settings in memory as they were.
bool TfrmAlarmSet::ApplyBasicPage() {
  TOption o = Option;
  try {
    o.AlarmStartDelay = ReadDecimal(edtStartMins, false);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(this, e);
    return false;
  }
  for (int n = 1; n <= kCameraCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    o.MotionDetect[n] = chkAlarm[i]->isChecked();
    o.MotionDetectInTimes[n] = chkTime[i]->isChecked();
    o.MotionDetectSensitivity[n] = cbbLMD[i]->currentIndex();
    // An empty entry is stored as is and keeps meaning a uniform grid.
    o.MotionDetectGrid[n] = grids_[i];
  }
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;  // the system timer gives the detectors their switch and grid at its next tick
  return true;
}

bool TfrmAlarmSet::ApplyModePage() {
  TOption o = Option;
  try {
    mode->Store(o);
  } catch (const TInvalidInteger& e) {
    ReportInvalidInteger(this, e);
    return false;
  }
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;
  // Only the mode page posts this notice after a save.
  PostNotification(WM_ALARM_SETTINGS_CHANGED);
  return true;
}

bool TfrmAlarmSet::ApplyTimesPage() {
  TOption o = Option;
  // Rows go to 1-based entries. Entries past the count keep their old values in the copy, and a
  // time text that does not read is stored as 0.
  o.TimesCount = lvTimes->topLevelItemCount();
  for (int i = 0; i < o.TimesCount; ++i) {
    const QTreeWidgetItem* row = lvTimes->topLevelItem(i);
    o.StartTimes[i + 1] = StrToTime(row->text(1)).value_or(0);
    o.EndTimes[i + 1] = StrToTime(row->text(2)).value_or(0);
  }
  if (!SaveOptionsOrSay(this, o)) return false;
  Option = o;
  return true;
}

}  // namespace vigil
