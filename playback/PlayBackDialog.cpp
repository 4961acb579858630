/*
 * Builds the recording browser dialog: three tabs list one day's recordings, alarm pictures and
 * snapshots, a stacked page on the right shows either the player or the picture view, and a
 * timeline strip sits below. FillList stores each row's full path in the row and RowFile reads it
 * back, so opening, the context menu and the keys all act on the current tab's selected row.
 * Moving or deleting first releases the file from the player and the picture view, then drops its
 * rows and rebuilds the timeline. Player signals drive the progress slider and the time labels.
 */
#include "playback/PlayBackDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

#include "dialogs/CaptureSetDialog.h"
#include "dialogs/SystemDialogs.h"
#include "dialogs/SystemMessage.h"
#include "platform/Shell.h"
#include "playback/MediaPlayer.h"
#include "playback/PictureView.h"
#include "playback/TimelineStrip.h"
#include "playback/VideoView.h"
#include "settings/Options.h"

namespace vigil::playback {

namespace {

// The full path lives in column 0's data; every file action reads it from there rather than from
// the shown columns.
constexpr int kPathRole = Qt::UserRole;
constexpr qint64 kArrowSeek_ms = 5000;

QDate ToQDate(TDateTime t) {
  const auto p = DecodeDateTime(t);
  return QDate(p.year, p.month, p.day);
}

// A date that EncodeDateTime rejects becomes 0.
TDateTime FromQDate(QDate d) { return EncodeDateTime({d.year(), d.month(), d.day()}).value_or(0); }

// Truncated to whole seconds: 61999 ms is passed on as 61.
QString Hms(qint64 ms) { return HmsText(ms / 1000); }

// No is the default button, and any answer other than Yes returns false.
bool AskYesNo(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kMessageCaption), text,
                  QMessageBox::Yes | QMessageBox::No, owner);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Copies over a file of the same name in `folder`; an error text, or empty on success.
QString CopyInto(const QString& file, const QString& folder, QString* target) {
  // The target path is written back even when an error is returned, so callers can name it in
  // messages.
  const QFileInfo source(file);
  *target = QDir(folder).filePath(source.fileName());
  // A target that does not exist has an empty canonical path; the check matters when the target is
  // the source itself, which the removal below would otherwise delete.
  if (QFileInfo(*target).canonicalFilePath() == source.canonicalFilePath())
    return QStringLiteral("目标目录就是文件所在的目录。");
  const QString part = *target + QStringLiteral(".part");
  // A leftover part file is removed first because QFile::copy does not overwrite an existing file.
  QFile::remove(part);
  QFile in(file);
  if (!in.copy(part)) return in.errorString();
  // Replaced only once the whole copy is there, so a full disk never costs the old file.
  QFile::remove(*target);
  if (!QFile::rename(part, *target)) {
    // The partial copy is not left behind when the rename fails.
    QFile::remove(part);
    return QStringLiteral("无法写入 %1").arg(*target);
  }
  return {};
}

}  // namespace

// The player is created in the initializer because BuildPlayerPage connects to it; FormShow runs
// last, once every widget exists.
TfrmPlayBack::TfrmPlayBack(QWidget* parent, TDateTime now) : QDialog(parent), player_(std::make_unique<TMediaPlayer>()) {
  setObjectName(QStringLiteral("frmPlayBack"));
  setWindowTitle(QStringLiteral("回放录像"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);

  // The tab order must match ListOf and PickerOf, which map a kind to index kind minus one.
  pgc1 = new QTabWidget;
  pgc1->addTab(BuildTab(dtpVideo, btnVideo, lstVideoFile, QStringLiteral("Video")), QStringLiteral("录像文件"));
  pgc1->addTab(BuildTab(dtpPic, btnPic, lstPicFile, QStringLiteral("Pic")), QStringLiteral("报警图片"));
  pgc1->addTab(BuildTab(dtpCap, btnCap, lstCapFile, QStringLiteral("Cap")), QStringLiteral("抓拍图片"));

  pgc2 = new QStackedWidget;
  tsPlayer = BuildPlayerPage();
  tsPicture = BuildPicturePage();
  pgc2->addWidget(tsPlayer);
  pgc2->addWidget(tsPicture);

  auto* split = new QSplitter;
  split->addWidget(pgc1);
  split->addWidget(pgc2);
  split->setStretchFactor(1, 1);
  split->setSizes({330, 524});

  lblTimeline = new QLabel;
  timeline = new TTimelineStrip;
  timeline->setFixedHeight(96);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(split, 1);
  layout->addWidget(lblTimeline);
  layout->addWidget(timeline);
  BuildMenu();

  connect(pgc1, &QTabWidget::currentChanged, this, [this] { pgc1Change(); });
  connect(btnVideo, &QPushButton::clicked, this, [this] { FillList(TFileKind::Recording); });
  connect(btnPic, &QPushButton::clicked, this, [this] { FillList(TFileKind::AlarmPicture); });
  connect(btnCap, &QPushButton::clicked, this, [this] { FillList(TFileKind::Snapshot); });
  connect(lstVideoFile, &QTreeWidget::itemDoubleClicked, this, [this] { btnOpen->click(); });
  connect(lstPicFile, &QTreeWidget::itemDoubleClicked, this, [this] { ShowSelectedPicture(); });
  connect(lstCapFile, &QTreeWidget::itemDoubleClicked, this, [this] { ShowSelectedPicture(); });
  // The tab switch comes first because pgc1Change selects the list's first row; the matching row
  // is selected after it, then the file opens at the clicked offset.
  connect(timeline, &TTimelineStrip::RecordingClicked, this, [this](const QString& file, qint64 at) {
    pgc1->setCurrentIndex(0);
    for (int i = 0; i < lstVideoFile->topLevelItemCount(); ++i)
      if (RowFile(lstVideoFile->topLevelItem(i)) == file) lstVideoFile->setCurrentItem(lstVideoFile->topLevelItem(i));
    OpenRecording(file, at);
  });
  // The timeline shows the video date's pictures, so the picture tab is moved to that date and
  // refilled before its matching row is selected.
  connect(timeline, &TTimelineStrip::PictureClicked, this, [this](const QString& file) {
    dtpPic->setDate(dtpVideo->date());
    FillList(TFileKind::AlarmPicture);
    pgc1->setCurrentIndex(1);
    for (int i = 0; i < lstPicFile->topLevelItemCount(); ++i)
      if (RowFile(lstPicFile->topLevelItem(i)) == file) lstPicFile->setCurrentItem(lstPicFile->topLevelItem(i));
    ShowSelectedPicture();
  });

  // Dates are set before FormShow so the first fill lists the given day.
  for (QDateEdit* d : {dtpVideo, dtpPic, dtpCap}) d->setDate(ToQDate(now));
  resize(854, 536 + 120);
  // The dialog is centred on the primary screen's free area when such a screen exists.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = geometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
  FormShow();
}

TfrmPlayBack::~TfrmPlayBack() { player_->Close(); }

// Out-parameters by pointer reference let each tab's widgets land in its own members; object names
// follow the name, so "Video" gives dtpVideo, btnVideo and lstVideoFile.
QWidget* TfrmPlayBack::BuildTab(QDateEdit*& picker, QPushButton*& refresh, QTreeWidget*& list, const QString& name) {
  auto* page = new QWidget;
  picker = new QDateEdit;
  picker->setObjectName(QStringLiteral("dtp") + name);
  picker->setCalendarPopup(true);
  picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  refresh = new QPushButton(QStringLiteral("刷新"));
  refresh->setObjectName(QStringLiteral("btn") + name);
  list = new QTreeWidget;
  list->setObjectName(QStringLiteral("lst") + name + QStringLiteral("File"));
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHeaderLabels({QStringLiteral("镜头"), QStringLiteral("文件名"), QStringLiteral("保存时间"),
                         QStringLiteral("保存路径")});
  const int widths[] = {40, 75, 190, 200};
  for (int c = 0; c < 4; ++c) list->setColumnWidth(c, widths[c]);
  // Sorted as text by the column whose header is clicked; first click ascending.
  list->header()->setSectionsClickable(true);
  list->header()->setSortIndicatorShown(false);
  connect(list->header(), &QHeaderView::sectionClicked, list, [list](int column) {
    QHeaderView* h = list->header();
    // Descending only when the same column is already sorted ascending; so clicks on one column go
    // ascending, descending, ascending, and FillList hides the indicator so the first click after
    // a refresh is ascending.
    const Qt::SortOrder order = h->isSortIndicatorShown() && h->sortIndicatorSection() == column &&
                                        h->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    h->setSortIndicatorShown(true);
    h->setSortIndicator(column, order);
    list->sortItems(column, order);
  });
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // All three lists share one menu; its items act on CurrentList.
  connect(list, &QWidget::customContextMenuRequested, this,
          [this, list](const QPoint& at) { pm1->popup(list->viewport()->mapToGlobal(at)); });
  // Lets eventFilter handle keys pressed in the lists.
  list->installEventFilter(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("监控日期：")));
  top->addWidget(picker, 1);
  top->addWidget(refresh);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(top);
  layout->addWidget(list, 1);
  return page;
}

QWidget* TfrmPlayBack::BuildPlayerPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsPlayer"));
  pnlVideo = new TVideoView;
  pnlVideo->installEventFilter(this);
  tbrPlayerProgress = new QSlider(Qt::Horizontal);
  tbrPlayerProgress->setObjectName(QStringLiteral("tbrPlayerProgress"));
  // An empty range until DurationChanged gives the length.
  tbrPlayerProgress->setRange(0, 0);
  // Slider values are milliseconds, so a page step is 10 s and an arrow step 1 s.
  tbrPlayerProgress->setPageStep(10000);
  tbrPlayerProgress->setSingleStep(1000);
  lblStart = new QLabel(QStringLiteral("00:00:00"));
  lblEnd = new QLabel(QStringLiteral("00:00:00"));
  lblNotice = new QLabel;
  lblNotice->setObjectName(QStringLiteral("lblNotice"));
  lblNotice->setWordWrap(true);
  lblNotice->setStyleSheet(QStringLiteral("color: #b71c1c;"));
  lblNotice->hide();
  btnOpenVideoFile = new QPushButton(QStringLiteral("打开文件"));
  btnOpen = new QPushButton(QStringLiteral("打开"));
  btnPlay = new QPushButton(QStringLiteral("播放"));
  BitBtn1 = new QPushButton(QStringLiteral("暂停"));
  btnStop = new QPushButton(QStringLiteral("停止"));
  edt1 = new QDoubleSpinBox;
  edt1->setObjectName(QStringLiteral("edt1"));
  // The same range that SetSpeed accepts.
  edt1->setRange(0.1, 16.0);
  edt1->setDecimals(1);
  edt1->setSingleStep(0.5);
  edt1->setValue(1.0);

  auto* track = new QHBoxLayout;
  track->addWidget(lblStart);
  track->addWidget(tbrPlayerProgress, 1);
  track->addWidget(lblEnd);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {btnOpenVideoFile, btnOpen, btnPlay, BitBtn1, btnStop}) buttons->addWidget(b);
  buttons->addSpacing(8);
  buttons->addWidget(new QLabel(QStringLiteral("播放速度：")));
  buttons->addWidget(edt1);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlVideo, 1);
  layout->addWidget(lblNotice);
  layout->addLayout(track);
  layout->addLayout(buttons);

  TMediaPlayer& p = *player_;
  connect(btnOpenVideoFile, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("打开文件"), Option.VideoPath,
                                                      QStringLiteral("视频文件(*.AVI *.MPG *.avi *.mpg)"));
    if (!file.isEmpty()) OpenRecording(file);
  });
  connect(btnOpen, &QPushButton::clicked, this, [this] {
    if (const QTreeWidgetItem* row = lstVideoFile->currentItem()) OpenRecording(RowFile(row));
  });
  connect(btnPlay, &QPushButton::clicked, &p, &TMediaPlayer::Play);
  connect(BitBtn1, &QPushButton::clicked, &p, &TMediaPlayer::Pause);
  connect(btnStop, &QPushButton::clicked, &p, &TMediaPlayer::Stop);
  connect(edt1, &QDoubleSpinBox::valueChanged, &p, &TMediaPlayer::SetSpeed);
  connect(&p, &TMediaPlayer::FrameReady, this, &TfrmPlayBack::OnFrame);
  connect(&p, &TMediaPlayer::DurationChanged, this, &TfrmPlayBack::OnDuration);
  connect(&p, &TMediaPlayer::Notice, this, [this](const QString& text) {
    lblNotice->setText(text);
    lblNotice->show();
  });
  // A failed open also clears the last picture so no stale frame stays shown.
  connect(&p, &TMediaPlayer::OpenFailed, this, [this](const QString& text) {
    lblNotice->setText(text);
    lblNotice->show();
    pnlVideo->Clear();
  });
  // Dragging seeks as the thumb moves; clicks and keys on the bar seek where it lands.
  connect(tbrPlayerProgress, &QSlider::sliderMoved, &p, [&p](int v) { p.Seek(v); });
  connect(tbrPlayerProgress, &QSlider::actionTriggered, this, [this](int action) {
    // When actionTriggered fires, sliderPosition already holds where the action lands; SliderMove
    // is skipped because dragging already seeks through sliderMoved.
    if (action != QAbstractSlider::SliderMove) player_->Seek(tbrPlayerProgress->sliderPosition());
  });
  // Double-clicking the video toggles the whole dialog between full screen and normal.
  connect(pnlVideo, &TVideoView::DoubleClicked, this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
  return page;
}

QWidget* TfrmPlayBack::BuildPicturePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsPicture"));
  img1 = new TPictureView;
  btnOpenPicFile = new QPushButton(QStringLiteral("打开文件"));
  btnPrev = new QPushButton(QStringLiteral("上一张"));
  btnNext = new QPushButton(QStringLiteral("下一张"));
  btnRot1 = new QPushButton(QStringLiteral("顺时针旋转"));
  btnRot2 = new QPushButton(QStringLiteral("逆时针旋转"));
  chkStretch = new QCheckBox(QStringLiteral("全屏显示"));
  auto* buttons = new QHBoxLayout;
  // An explicit initializer_list is needed because the buttons and the check box have different
  // pointer types.
  for (QWidget* w : std::initializer_list<QWidget*>{btnOpenPicFile, btnPrev, btnNext, btnRot1, btnRot2, chkStretch})
    buttons->addWidget(w);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(img1, 1);
  layout->addLayout(buttons);

  connect(btnOpenPicFile, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("打开文件"), Option.PicPath,
                                                      QStringLiteral("图片文件(*.BMP *.JPG *.bmp *.jpg)"));
    if (!file.isEmpty()) img1->LoadFile(file);
  });
  connect(btnPrev, &QPushButton::clicked, this, [this] { StepPicture(-1); });
  connect(btnNext, &QPushButton::clicked, this, [this] { StepPicture(+1); });
  connect(btnRot1, &QPushButton::clicked, this, [this] { img1->Rotate(true); });
  connect(btnRot2, &QPushButton::clicked, this, [this] { img1->Rotate(false); });
  connect(chkStretch, &QCheckBox::toggled, img1, &TPictureView::SetStretch);
  return page;
}

void TfrmPlayBack::BuildMenu() {
  pm1 = new QMenu(this);
  pm1->setObjectName(QStringLiteral("pm1"));
  // Adds an action, gives it an object name and connects it to a member slot of the dialog.
  const auto item = [this](const char* name, const QString& text, void (TfrmPlayBack::*slot)()) {
    QAction* a = pm1->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  mnuView = item("mnuView", QStringLiteral("查看文件(&V)"), &TfrmPlayBack::mnuViewClick);
  pm1->addSeparator();
  mnuCopy = item("mnuCopy", QStringLiteral("复制所选文件到(&C)..."), &TfrmPlayBack::mnuCopyClick);
  mnuMove = item("mnuMove", QStringLiteral("移动所选文件到(&M)..."), &TfrmPlayBack::mnuMoveClick);
  mnuDelete = item("mnuDelete", QStringLiteral("彻底删除所选文件(&D)"), &TfrmPlayBack::mnuDeleteClick);
  pm1->addSeparator();
  mnuBrowse = item("mnuBrowse", QStringLiteral("打开文件所在的文件夹(&B)"), &TfrmPlayBack::mnuBrowseClick);
  pm1->addSeparator();
  mnuChangePath = item("mnuChangePath", QStringLiteral("更改文件/图片保存的路径(&C)"), &TfrmPlayBack::mnuChangePathClick);
  pm1->addSeparator();
  mnuAttr = item("mnuAttr", QStringLiteral("文件属性(&A)"), &TfrmPlayBack::mnuAttrClick);
  connect(pm1, &QMenu::aboutToShow, this, [this] {
    // Only actions that need a row are switched; Browse and ChangePath stay enabled, and Browse
    // does nothing without a row.
    const bool selected = CurrentList()->currentItem() != nullptr;
    for (QAction* a : {mnuView, mnuCopy, mnuMove, mnuDelete, mnuAttr}) a->setEnabled(selected);
  });
}

// Tab i (0..2) shows kind i + 1.
QTreeWidget* TfrmPlayBack::ListOf(TFileKind kind) const {
  // A kind value of 1 gives index 0; a value outside 1..3 makes at() throw std::out_of_range.
  return std::array{lstVideoFile, lstPicFile, lstCapFile}.at(static_cast<size_t>(kind) - 1);
}

QDateEdit* TfrmPlayBack::PickerOf(TFileKind kind) const {
  return std::array{dtpVideo, dtpPic, dtpCap}.at(static_cast<size_t>(kind) - 1);
}

QTreeWidget* TfrmPlayBack::CurrentList() const {
  // The clamp keeps a missing tab index of -1 on the first list.
  return ListOf(static_cast<TFileKind>(std::clamp(pgc1->currentIndex(), 0, 2) + 1));
}

// A null row gives an empty path, which the menu actions treat as nothing selected.
QString TfrmPlayBack::RowFile(const QTreeWidgetItem* row) { return row ? row->data(0, kPathRole).toString() : QString(); }

// Rows keep ListDay's order because the list is cleared and its sort indicator hidden; the items
// are added in one call, and a recording refresh also rebuilds the timeline.
void TfrmPlayBack::FillList(TFileKind kind) {
  QTreeWidget* list = ListOf(kind);
  const TDateTime day = FromQDate(PickerOf(kind)->date());
  const QVector<TStoredFile> rows =
      ListDay(kind, DaySource(kind, Option.VideoPath, Option.PicPath, Option.PhotoPath, day), day);
  list->clear();
  list->header()->setSortIndicatorShown(false);
  QList<QTreeWidgetItem*> items;
  items.reserve(rows.size());
  for (const TStoredFile& r : rows) {
    auto* item = new QTreeWidgetItem({QString(r.camera), r.name, r.timeText, r.folder});
    item->setData(0, kPathRole, r.path());
    items.push_back(item);
  }
  list->addTopLevelItems(items);
  if (kind == TFileKind::Recording) RefreshTimeline();
}

// Recordings come from the rows now in the list, re-parsed from each file name and folder column,
// so rows removed by a move or a delete drop off the timeline; rows that do not parse are skipped.
// Alarm pictures are read anew for the video tab's date, not taken from the picture list.
void TfrmPlayBack::RefreshTimeline() {
  const TDateTime day = FromQDate(dtpVideo->date());
  lblTimeline->setText(QStringLiteral("时间轴 %1（绿色：录像，红色：报警图片；点击即可查看）")
                           .arg(dtpVideo->date().toString(QStringLiteral("yyyy-MM-dd"))));
  QVector<TStoredFile> recordings;
  for (int i = 0; i < lstVideoFile->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lstVideoFile->topLevelItem(i);
    auto parsed = ParseStoredName(TFileKind::Recording, QFileInfo(RowFile(row)).fileName(),
                                  row->text(3), day);
    if (parsed) recordings.push_back(*parsed);
  }
  const TFileKind pic = TFileKind::AlarmPicture;
  const QVector<TStoredFile> pictures =
      ListDay(pic, DaySource(pic, Option.VideoPath, Option.PicPath, Option.PhotoPath, day), day);
  timeline->SetDay(day, TimelineItems(recordings, day, true), TimelineItems(pictures, day, false));
}

// Every list is filled once; the first recording is selected but not opened.
void TfrmPlayBack::FormShow() {
  pgc1->setCurrentIndex(0);
  pgc2->setCurrentWidget(tsPlayer);
  FillList(TFileKind::Recording);
  FillList(TFileKind::AlarmPicture);
  FillList(TFileKind::Snapshot);
  if (lstVideoFile->topLevelItemCount() > 0) lstVideoFile->setCurrentItem(lstVideoFile->topLevelItem(0));
}

// The recording tab only selects its first row; a picture tab also shows its first picture.
void TfrmPlayBack::pgc1Change() {
  QTreeWidget* list = CurrentList();
  if (pgc1->currentIndex() == 0) {
    pgc2->setCurrentWidget(tsPlayer);
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    return;
  }
  pgc2->setCurrentWidget(tsPicture);
  player_->Pause();  // no sound from a page that is not shown
  if (list->topLevelItemCount() == 0) return;
  list->setCurrentItem(list->topLevelItem(0));
  ShowSelectedPicture();
}

void TfrmPlayBack::OpenRecording(const QString& file, qint64 at_ms) {
  // The old file is stopped and the page reset before Open so its notice, times and last frame do
  // not linger into the new one; the seek follows Open so it applies to the new file.
  player_->Stop();
  lblNotice->hide();
  tbrPlayerProgress->setRange(0, 0);
  lblStart->setText(Hms(0));
  lblEnd->setText(Hms(0));
  pnlVideo->Clear();
  player_->Open(file);
  if (at_ms > 0) player_->Seek(at_ms);
  setWindowTitle(QStringLiteral("回放录像 - %1").arg(QFileInfo(file).fileName()));
}

void TfrmPlayBack::ShowSelectedPicture() {
  if (const QTreeWidgetItem* row = CurrentList()->currentItem()) img1->LoadFile(RowFile(row));
}

// Buttons and arrow keys reach this only while a picture tab is shown, so any index other than 1
// means snapshots. It stops at either end without wrapping.
void TfrmPlayBack::StepPicture(int delta) {
  QTreeWidget* list = pgc1->currentIndex() == 1 ? lstPicFile : lstCapFile;
  QTreeWidgetItem* row = list->currentItem();
  if (!row) return;
  const int at = list->indexOfTopLevelItem(row) + delta;
  if (at < 0 || at >= list->topLevelItemCount()) return;
  list->setCurrentItem(list->topLevelItem(at));
  img1->LoadFile(RowFile(list->currentItem()));
}

void TfrmPlayBack::mnuViewClick() {
  if (!CurrentList()->currentItem()) return;
  if (pgc1->currentIndex() == 0) {
    btnOpen->click();  // opening starts playing
  } else {
    ShowSelectedPicture();
  }
}

// Closes the player or clears the picture view when either holds this file, so it can then be
// removed.
void TfrmPlayBack::ReleaseFile(const QString& file) {
  if (player_->file() == file) {
    player_->Close();
    pnlVideo->Clear();
  }
  if (img1->File() == file) img1->Clear();
}

// Walked backwards so indexes stay valid after takeTopLevelItem; the taken item is deleted here.
void TfrmPlayBack::RemoveRowsOf(const QString& file) {
  for (QTreeWidget* list : {lstVideoFile, lstPicFile, lstCapFile})
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
      if (RowFile(list->topLevelItem(i)) == file) delete list->takeTopLevelItem(i);
  RefreshTimeline();
}

// A copy leaves the lists and the timeline unchanged.
void TfrmPlayBack::mnuCopyClick() {
  const QString file = RowFile(CurrentList()->currentItem());
  if (file.isEmpty()) return;
  const auto folder = BrowseForFolder(this, QStringLiteral("请指定拷贝的目录"));
  if (!folder) return;
  QString target;
  const QString error = CopyInto(file, *folder, &target);
  if (!error.isEmpty()) ShowSystemMessage(this, QStringLiteral("复制文件失败：%1").arg(error));
}

void TfrmPlayBack::mnuMoveClick() {
  const QString file = RowFile(CurrentList()->currentItem());
  if (file.isEmpty()) return;
  const auto folder = BrowseForFolder(this, QStringLiteral("请指定移动的目录"));
  if (!folder) return;
  QString target;
  const QString error = CopyInto(file, *folder, &target);
  if (!error.isEmpty()) {
    ShowSystemMessage(this, QStringLiteral("移动文件失败：%1").arg(error));
    return;  // the source and its row stay
  }
  // The file is released only after the copy succeeded, so a failed copy does not interrupt
  // playback.
  ReleaseFile(file);
  if (!QFile::remove(file))
    ShowSystemMessage(this, QStringLiteral("文件已复制到 %1，但原文件无法删除。").arg(target));
  else
    RemoveRowsOf(file);
}

// A failed removal of a file that is already gone still counts as deleted.
void TfrmPlayBack::mnuDeleteClick() {
  const QString file = RowFile(CurrentList()->currentItem());
  if (file.isEmpty()) return;
  if (!AskYesNo(this, QStringLiteral("您真的要删除所选中的文件吗？"))) return;
  ReleaseFile(file);
  // A file that is still there keeps its row: the list never hides what is on disk.
  if (!QFile::remove(file) && QFileInfo::exists(file)) {
    ShowSystemMessage(this, QStringLiteral("无法删除文件 %1").arg(file));
    return;
  }
  RemoveRowsOf(file);
}

void TfrmPlayBack::mnuBrowseClick() {
  if (const QTreeWidgetItem* row = CurrentList()->currentItem()) OpenWithDesktop(QFileInfo(RowFile(row)).path());
}

// The lists are not refilled after the paths change; the refresh buttons do that.
void TfrmPlayBack::mnuChangePathClick() {
  TfrmCaptureSet dialog(this);
  dialog.exec();
}

void TfrmPlayBack::mnuAttrClick() {
  if (const QTreeWidgetItem* row = CurrentList()->currentItem()) ShowFileProperties(this, RowFile(row));
}

void TfrmPlayBack::TogglePlay() {
  // Playing pauses, any other open state plays, and with nothing open the selected recording is
  // opened, which starts it.
  if (player_->state() == TMediaPlayer::State::Playing) player_->Pause();
  else if (player_->state() != TMediaPlayer::State::Closed) player_->Play();
  else if (lstVideoFile->currentItem()) btnOpen->click();
}

void TfrmPlayBack::SeekBy(qint64 delta_ms) {
  if (player_->state() == TMediaPlayer::State::Closed) return;
  // The target is kept within 0 and duration minus one, so at 58000 of 60000 a right arrow gives
  // 59999, and with no known length every seek goes to 0.
  player_->Seek(std::clamp<qint64>(player_->position() + delta_ms, 0, std::max<qint64>(player_->duration() - 1, 0)));
}

// Installed on the three lists and the video view. Delete and Enter are ignored on the video view,
// Space works only on the player page, and the arrows are always consumed: they seek on the player
// page and step pictures otherwise, so in a list they do not move the selection.
bool TfrmPlayBack::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    const bool onPlayer = pgc2->currentWidget() == tsPlayer;
    switch (k->key()) {
      case Qt::Key_Delete:
        if (watched != pnlVideo) {
          mnuDeleteClick();
          return true;
        }
        break;
      case Qt::Key_Space:
        if (onPlayer) {
          TogglePlay();
          return true;
        }
        break;
      case Qt::Key_Left:
      case Qt::Key_Right:
        if (onPlayer) {
          SeekBy(k->key() == Qt::Key_Left ? -kArrowSeek_ms : kArrowSeek_ms);
          return true;
        }
        StepPicture(k->key() == Qt::Key_Left ? -1 : 1);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (watched != pnlVideo) {
          mnuViewClick();
          return true;
        }
        break;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TfrmPlayBack::OnFrame(qint64 ms) {
  pnlVideo->SetFrame(player_->CurrentFrame());
  // The thumb is left alone while the user holds it, and the slider's signals are blocked while
  // the position is set from the player.
  if (!tbrPlayerProgress->isSliderDown()) {
    QSignalBlocker block(tbrPlayerProgress);
    tbrPlayerProgress->setValue(static_cast<int>(ms));
  }
  lblStart->setText(Hms(ms));
}

void TfrmPlayBack::OnDuration(qint64 ms) {
  QSignalBlocker block(tbrPlayerProgress);
  // The top value is the last millisecond inside the file: a length of 60000 gives 0..59999.
  tbrPlayerProgress->setRange(0, static_cast<int>(std::max<qint64>(ms - 1, 0)));
  lblEnd->setText(Hms(ms));
}

}  // namespace vigil::playback
