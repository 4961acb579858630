/*
 * Runs the three-page first-start wizard: a welcome page, a page for storage folders and the
 * compressor, and an alarm page built on a TAlarmModeEditor. counter_ (1 to 3) decides which
 * stacked page shows, whether Prev is enabled and what Next's caption reads. Finish runs only on
 * the last page, when Next reads "完成(&C)". It fills a copy of Option, creating missing folders as
 * it goes, saves the copy, and only then makes it the live Option and posts the capture and alarm
 * notifications. Until Finish succeeds, reject and closeEvent keep the dialog open.
 */
#include "GuideDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "dialogs/AlarmModeEditor.h"
#include "dialogs/Notifications.h"
#include "dialogs/SystemMessage.h"
#include "settings/Options.h"
#include "settings/SystemServices.h"

namespace vigil {
namespace {

// PageName indexes this array with counter_ - 1, so the order must match the pages added in the
// constructor.
const char* const kPageNames[] = {"欢迎", "基本设置", "报警设置"};

QString DefaultFolder(const char* name) {
  // The result always ends with '/'; for example, the name "Video" appends "Video/" to the
  // normalized program folder.
  return NormalizeFolder(QString::fromStdString(ProgramFolder().string())) + QString::fromLatin1(name) +
         QLatin1Char('/');
}

// The trimmed box text, or the default folder; created (one level) when missing.
// Throws std::runtime_error with what the system said.
QString TakeFolder(const QLineEdit* box, const char* defaultName) {
  QString folder = box->text().trimmed();
  // An empty box falls back to the same default the box started with.
  if (folder.isEmpty()) folder = DefaultFolder(defaultName);
  QFileInfo info(folder);
  // QDir().mkdir creates only the last level and fails when a parent is missing; a relative path
  // resolves against the current directory.
  if (!info.isDir() && !QDir().mkdir(folder))
    throw std::runtime_error(QStringLiteral("无法创建目录 %1").arg(folder).toStdString());
  return folder;
}

}  // namespace

int DefaultCompressorIndex(const QStringList& compressors) {
  if (compressors.isEmpty()) return -1;
  // Example: {"Cinepak", "Xvid MPEG-4 Codec"} upper-cases the second entry to "XVID MPEG-4 CODEC"
  // and returns 1; a list with no match returns 0.
  for (qsizetype i = 0; i < compressors.size(); ++i)
    if (compressors[i].toUpper().contains(QStringLiteral("XVID MPEG-4 CODEC"))) return static_cast<int>(i);
  return 0;
}

TfrmGuide::TfrmGuide(const QStringList& compressors, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmGuide"));
  setWindowTitle(QStringLiteral("欢迎使用Tavik设置向导"));
  // Without WindowCloseButtonHint, the title bar shows no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);

  auto* banner = new QLabel(QStringLiteral("Tavik安防监控软件－视频监控的首选平台"), this);
  banner->setObjectName(QStringLiteral("lblBanner"));
  banner->setStyleSheet(QStringLiteral(
      "QLabel { background: #1f4e8c; color: white; font-size: 16pt; font-weight: bold; padding: 12px; }"));

  nbPages = new QStackedWidget(this);
  nbPages->setObjectName(QStringLiteral("nbPages"));
  nbPages->addWidget(BuildWelcomePage());
  nbPages->addWidget(BuildBasicPage());
  nbPages->addWidget(BuildAlarmPage());
  // The combo box exists only after BuildBasicPage has run, so its items and default index are set
  // here, after the pages are built.
  cbbVideoCompMode->addItems(compressors);
  cbbVideoCompMode->setCurrentIndex(DefaultCompressorIndex(compressors));

  btnPrev = new QPushButton(QStringLiteral("上一步(&P)"), this);
  btnPrev->setObjectName(QStringLiteral("btnPrev"));
  btnNext = new QPushButton(QStringLiteral("下一步(&N)"), this);
  btnNext->setObjectName(QStringLiteral("btnNext"));
  // Enter anywhere on the pages presses Next, because Prev and Help are not auto-default.
  btnNext->setDefault(true);
  btnHelp = new QPushButton(QStringLiteral("帮助(&H)"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));
  btnPrev->setAutoDefault(false);
  btnHelp->setAutoDefault(false);
  connect(btnPrev, &QPushButton::clicked, this, &TfrmGuide::btnPrevClick);
  connect(btnNext, &QPushButton::clicked, this, &TfrmGuide::btnNextClick);
  connect(btnHelp, &QPushButton::clicked, this, [] { OpenHelp(); });

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnPrev);
  buttons->addWidget(btnNext);
  buttons->addWidget(btnHelp);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(banner);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 8, 12, 0);
  body->addWidget(nbPages, 1);
  body->addWidget(line);
  body->addLayout(buttons);
  layout->addLayout(body, 1);

  // With the initial counter_ of 1, this sets Next's caption, disables Prev and shows page 1.
  ShowCounterPage();
}

QWidget* TfrmGuide::BuildWelcomePage() {
  auto* page = new QWidget(this);
  auto* heading = new QLabel(QStringLiteral("欢迎使用"), page);
  heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
  auto* text = new QLabel(QStringLiteral("这是您第一次使用《Tavik安防监控直播系统V1.0》。\n\n"
                                         "本向导将引导您完成系统运行所必需的设置：录像和截图的保存位置、"
                                         "视频压缩方案以及发生报警时的处理方式。\n\n"
                                         "请按“下一步”继续..."),
                          page);
  text->setWordWrap(true);
  auto* v = new QVBoxLayout(page);
  v->addWidget(heading);
  v->addWidget(text);
  v->addStretch();
  return page;
}

QWidget* TfrmGuide::BuildBasicPage() {
  auto* page = new QWidget(this);
  TFolderRow video = NewFolderRow(page, "edtVideoPath", QStringLiteral("请指定保存录像文件的目录"),
                                  QStringLiteral("浏览"));
  TFolderRow capture = NewFolderRow(page, "edtCapPath", QStringLiteral("请指定保存截图文件的目录"),
                                    QStringLiteral("浏览"));
  edtVideoPath = video.edit;
  edtCapPath = capture.edit;
  // The wizard starts from its own defaults under the program folder, not from Option.
  edtVideoPath->setText(DefaultFolder("Video"));
  edtCapPath->setText(DefaultFolder("Capture"));
  cbbVideoCompMode = new QComboBox(page);
  cbbVideoCompMode->setObjectName(QStringLiteral("cbbVideoCompMode"));

  auto* heading = new QLabel(QStringLiteral("基本设置"), page);
  heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
  auto* g = new QGridLayout;
  g->addWidget(NewLabel(QStringLiteral("录像文件保存到(&V)："), edtVideoPath, page), 0, 0);
  g->addWidget(edtVideoPath, 0, 1);
  g->addWidget(video.browse, 0, 2);
  g->addWidget(NewLabel(QStringLiteral("截图文件保存到(&S)："), edtCapPath, page), 1, 0);
  g->addWidget(edtCapPath, 1, 1);
  g->addWidget(capture.browse, 1, 2);
  g->addWidget(NewLabel(QStringLiteral("视频压缩方案(&M):"), cbbVideoCompMode, page), 2, 0);
  g->addWidget(cbbVideoCompMode, 2, 1, 1, 2);
  g->setColumnStretch(1, 1);
  auto* v = new QVBoxLayout(page);
  v->addWidget(heading);
  v->addLayout(g);
  v->addStretch();
  return page;
}

QWidget* TfrmGuide::BuildAlarmPage() {
  auto* page = new QWidget(this);
  auto* heading = new QLabel(QStringLiteral("报警方式"), page);
  heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
  mode = new TAlarmModeEditor(TAlarmModeEditor::Variant::Wizard, page);
  mode->LoadWizardDefaults();
  auto* v = new QVBoxLayout(page);
  v->addWidget(heading);
  v->addWidget(mode, 1);
  return page;
}

QString TfrmGuide::PageName() const { return QString::fromUtf8(kPageNames[counter_ - 1]); }

void TfrmGuide::ShowCounterPage() {
  // On page 3 Next becomes "完成(&C)", and btnNextClick checks that caption before calling Finish.
  btnNext->setText(counter_ < 3 ? QStringLiteral("下一步(&N)") : QStringLiteral("完成(&C)"));
  btnPrev->setEnabled(counter_ > 1);
  nbPages->setCurrentIndex(counter_ - 1);
  // The focus follows to the page, so the keyboard goes on where the eye goes.
  if (QWidget* first = nbPages->currentWidget()->nextInFocusChain(); first && counter_ > 1) first->setFocus();
}

void TfrmGuide::btnNextClick() {
  // The counter and the caption must both agree before finishing; otherwise the click just
  // advances, clamped at 3.
  if (counter_ == 3 && btnNext->text() == QStringLiteral("完成(&C)")) {
    if (Finish()) {
      // finished_ is set before accept so that closeEvent lets later close events through.
      finished_ = true;
      accept();
    }
    return;
  }
  counter_ = std::min(3, counter_ + 1);
  ShowCounterPage();
}

void TfrmGuide::btnPrevClick() {
  counter_ = std::max(1, counter_ - 1);
  ShowCounterPage();
}

bool TfrmGuide::Finish() {
  // Works on a copy, so any failure below leaves the live Option as it was; folders already
  // created by TakeFolder stay created.
  TOption o = Option;
  try {
    o.VideoPath = TakeFolder(edtVideoPath, "Video");
    // The picture folder comes from the alarm editor's folder row, with "Image" as its default.
    o.PicPath = TakeFolder(mode->picPath.edit, "Image");
    o.PhotoPath = TakeFolder(edtCapPath, "Capture");
    o.Compressor = cbbVideoCompMode->currentIndex();
    mode->Store(o);
  } catch (const TInvalidInteger& e) {
    // A bad number can only come from the alarm editor, so the stack switches to that page (index
    // 2) before the focus goes to the box.
    nbPages->setCurrentIndex(2);
    ReportInvalidInteger(this, e);
    return false;
  } catch (const std::exception& e) {
    ShowSystemMessage(this, QString::fromUtf8(e.what()));
    return false;
  }
  // The flag is cleared on the copy so it is saved together with the answers.
  o.FirstRun = false;
  if (!SaveOptionsOrSay(this, o)) return false;
  // Option changes only after the save succeeds, and the notifications follow, so the main window
  // reads the new values.
  Option = o;
  PostNotification(WM_CAPTURE_SETTINGS_CHANGED);
  PostNotification(WM_ALARM_SETTINGS_CHANGED);
  return true;
}

void TfrmGuide::closeEvent(QCloseEvent* e) {
  // Close events are ignored until Finish has succeeded, so no close path ends the wizard early.
  if (!finished_) e->ignore();
}

void TfrmGuide::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // As in TPagedDialog, sizing and centring happen once, on the first show.
  if (placed_) return;
  placed_ = true;
  FixSizeAndCentre(this);
}

}  // namespace vigil
