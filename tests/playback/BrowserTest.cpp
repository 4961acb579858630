// The recording browser as a user drives it: lists of a day, sorting, opening and playing,
// keys, the picture page, the popup menu's file operations, the timeline.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "PlaybackFixture.h"
#include "TempHome.h"
#include "playback/MediaPlayer.h"
#include "playback/PictureView.h"
#include "playback/PlayBackDialog.h"
#include "playback/TimelineStrip.h"
#include "playback/VideoView.h"
#include "settings/Options.h"

using namespace vigil;
using namespace vigil::playback;

namespace {

// The day the browser opens on. Its time of day is not used for the lists.
const TDateTime kDay = *EncodeDateTime({2009, 1, 13, 9, 30, 0, 0});

// A station's folders with a day of files: three recordings, alarm pictures, snapshots.
class BrowserTest : public ::testing::Test {
 protected:
  // Points the global Option paths into a temporary home, so the dialog lists only the files made
  // here. The recordings and alarm pictures go in per-day folders, and the snapshots go flat into
  // PhotoPath.
  void SetUp() override {
    test::TestApp();
    base_ = QString::fromStdString(home_.path().string());
    Option.VideoPath = base_ + QStringLiteral("/录像/");
    Option.PicPath = base_ + QStringLiteral("/报警/");
    Option.PhotoPath = base_ + QStringLiteral("/拍照/");
    for (const QString& d : {Option.VideoPath + "20090113", Option.PicPath + "20090113", Option.PhotoPath})
      QDir().mkpath(d);
    std::string error;
    // Three recordings of 60 frames each, for cameras 1, 2 and 3. "0007" is four digits, so it
    // does not give a time of day.
    for (const char* name : {"120501(3).AVI", "080000(1).AVI", "0007(2).AVI"})
      ASSERT_TRUE(test::MakeRecording((Video() + QString::fromLatin1(name)).toStdString(), {5, 320, 240, 60, false},
                                      error))
          << error;
    // One alarm picture has a lower-case extension, and the list shows it in capitals. 235959 puts
    // the camera 4 picture at the last second of the day.
    for (const char* name : {"080102(1).JPG", "080205(1).jpg", "235959(4).BMP"}) Picture(Pics() + QString::fromLatin1(name), 4, 3);
    // Three snapshots taken in the same second, told apart only by their -1, -2 and -3 suffix.
    for (int k = 1; k <= 3; ++k) Picture(Option.PhotoPath + QStringLiteral("20090113120501(2)-%1.JPG").arg(k), 4, 3);
    // A snapshot for the next day appears only once that day is picked.
    Picture(Option.PhotoPath + QStringLiteral("20090114000000(2)-1.JPG"), 4, 3);  // another day
  }

  QString Video() const { return Option.VideoPath + QStringLiteral("20090113/"); }
  QString Pics() const { return Option.PicPath + QStringLiteral("20090113/"); }

  // A white picture with a red top-left pixel, so rotations can be checked by where the red pixel
  // ends up. The format follows the upper-case suffix, and 100 is the quality setting.
  static void Picture(const QString& file, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    ASSERT_TRUE(image.save(file, file.endsWith(QStringLiteral("BMP")) ? "BMP" : "JPG", 100)) << file.toStdString();
  }

  // Reads one column of every top-level row, in display order.
  static QStringList Column(QTreeWidget* list, int c) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
    return out;
  }

  test::TempHome home_;
  QString base_;
};

TEST_F(BrowserTest, OpensOnTheRecordingsOfTheDayWithTheFirstSelectedAndNothingPlaying) {
  TfrmPlayBack dialog(nullptr, kDay);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("回放录像"));
  EXPECT_EQ(dialog.pgc1->currentIndex(), 0);
  EXPECT_EQ(dialog.pgc2->currentWidget(), dialog.tsPlayer);
  QStringList headers;
  for (int c = 0; c < 4; ++c) headers << dialog.lstVideoFile->headerItem()->text(c);
  EXPECT_EQ(headers, QStringList({"镜头", "文件名", "保存时间", "保存路径"}));
  // The rows' initial order is not checked, only their contents.
  auto sorted = [](QStringList l) { l.sort(); return l; };
  EXPECT_EQ(sorted(Column(dialog.lstVideoFile, 1)), QStringList({"0007(2).AVI", "080000(1).AVI", "120501(3).AVI"}));
  EXPECT_EQ(sorted(Column(dialog.lstPicFile, 1)), QStringList({"080102(1).JPG", "080205(1).JPG", "235959(4).BMP"}));
  // A snapshot's save time comes from the date and time in its name.
  EXPECT_EQ(Column(dialog.lstCapFile, 2),
            QStringList({"2009-01-13 12:05:01", "2009-01-13 12:05:01", "2009-01-13 12:05:01"}));
  // The path column holds the day folder with a trailing slash.
  EXPECT_EQ(Column(dialog.lstVideoFile, 3), QStringList(3, Video()));
  EXPECT_EQ(dialog.lstVideoFile->currentItem(), dialog.lstVideoFile->topLevelItem(0));
  EXPECT_EQ(dialog.Player().state(), TMediaPlayer::State::Closed) << "nothing is opened";

  // Header clicks sort as text, a second click the other way.
  dialog.lstVideoFile->header()->sectionClicked(2);
  // Text sorting puts the recording with no save time first.
  EXPECT_EQ(Column(dialog.lstVideoFile, 2), QStringList({"", "2009-01-13 08:00:00", "2009-01-13 12:05:01"}));
  dialog.lstVideoFile->header()->sectionClicked(2);
  EXPECT_EQ(Column(dialog.lstVideoFile, 2), QStringList({"2009-01-13 12:05:01", "2009-01-13 08:00:00", ""}));
  dialog.lstVideoFile->header()->sectionClicked(0);
  // Column 0 holds the camera number taken from the brackets in the file name.
  EXPECT_EQ(Column(dialog.lstVideoFile, 0), QStringList({"1", "2", "3"}));

  // Another day through the picker and "刷新".
  dialog.dtpVideo->setDate(QDate(2009, 1, 14));
  // No recordings exist for that day, so the list empties.
  dialog.btnVideo->click();
  EXPECT_EQ(dialog.lstVideoFile->topLevelItemCount(), 0);
  dialog.dtpCap->setDate(QDate(2009, 1, 14));
  // Each page has its own date picker and refresh button.
  dialog.btnCap->click();
  EXPECT_EQ(Column(dialog.lstCapFile, 1), QStringList({"20090114000000(2)-1.JPG"}));
}

TEST_F(BrowserTest, PlaysASelectedRecordingAndAnswersSpaceAndArrows) {
  TfrmPlayBack dialog(nullptr, kDay);
  dialog.Player().SetSoundEnabled(false);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.lstVideoFile->header()->sectionClicked(1);  // 0007(2), 080000(1), 120501(3)
  // The row is made current and then clicked and double-clicked; the double click is what starts
  // playback.
  dialog.lstVideoFile->setCurrentItem(dialog.lstVideoFile->topLevelItem(2));
  const QPoint at = dialog.lstVideoFile->visualItemRect(dialog.lstVideoFile->topLevelItem(2)).center();
  QTest::mouseClick(dialog.lstVideoFile->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(dialog.lstVideoFile->viewport(), Qt::LeftButton, {}, at);
  TMediaPlayer& p = dialog.Player();
  // Waits past 200 ms of position so that playback has really started, not merely opened the file.
  ASSERT_TRUE(test::WaitFor([&] { return p.state() == TMediaPlayer::State::Playing && p.position() > 200; }, 10000))
      << static_cast<int>(p.state()) << " at " << p.position() << " " << p.file().toStdString();
  EXPECT_EQ(QFileInfo(p.file()).fileName(), QStringLiteral("120501(3).AVI"));
  EXPECT_EQ(dialog.lblEnd->text(), QStringLiteral("00:00:02")) << "60 frames at 25 per second";
  // The slider runs in milliseconds: 2.4 s of video gives 0 to 2399.
  EXPECT_EQ(dialog.tbrPlayerProgress->maximum(), 2399);
  EXPECT_GT(dialog.pnlVideo->FramesPainted() + 1, 1);

  // Space toggles pause, and the arrow keys seek while the list has focus.
  QTest::keyClick(dialog.lstVideoFile, Qt::Key_Space);
  EXPECT_EQ(p.state(), TMediaPlayer::State::Paused);
  QTest::keyClick(dialog.lstVideoFile, Qt::Key_Left);  // back 5 s: the start
  ASSERT_TRUE(test::WaitFor([&] { return p.position() == 0; }, 5000)) << p.position();
  EXPECT_EQ(p.state(), TMediaPlayer::State::Paused) << "a seek shows its picture without playing";
  QTest::keyClick(dialog.lstVideoFile, Qt::Key_Right);  // past the end: the last picture
  // 60 frames at 40 ms each: the last one starts at 59 × 40 = 2360 ms.
  ASSERT_TRUE(test::WaitFor([&] { return p.position() == 2360; }, 20000)) << p.position();
  QTest::keyClick(dialog.lstVideoFile, Qt::Key_Space);
  // From the last picture, Space plays to the end, and the player then stops in Paused.
  ASSERT_TRUE(test::WaitFor([&] { return p.state() == TMediaPlayer::State::Paused; }, 5000)) << "plays out the end";

  // The slider seeks; speed 4 plays four times as fast.
  dialog.tbrPlayerProgress->setSliderPosition(1000);
  // A page step down from 1000 lands on 0, so the step covers at least a second.
  dialog.tbrPlayerProgress->triggerAction(QAbstractSlider::SliderPageStepSub);
  ASSERT_TRUE(test::WaitFor([&] { return p.position() == 0; }, 5000)) << p.position();
  // The speed box is wired straight to the player.
  dialog.edt1->setValue(4.0);
  EXPECT_DOUBLE_EQ(p.speed(), 4.0);
  QElapsedTimer clock;
  clock.start();
  dialog.btnPlay->click();
  ASSERT_TRUE(test::WaitFor([&] { return p.state() == TMediaPlayer::State::Paused; }, 5000));
  // 2.4 s of video: about 0.6 s at 4x; anything below real time shows the speed took effect,
  // and pacing never lets it finish sooner than 0.6 s.
  EXPECT_LT(clock.elapsed(), 2200);
  EXPECT_GE(clock.elapsed(), 550);
  dialog.btnStop->click();
  // Stop rewinds to 0 and leaves the state Stopped, which is different from a pause.
  ASSERT_TRUE(test::WaitFor([&] { return p.position() == 0; }, 5000));
  EXPECT_EQ(p.state(), TMediaPlayer::State::Stopped);
}

TEST_F(BrowserTest, PicturePageStepsRotatesAndStretches) {
  TfrmPlayBack dialog(nullptr, kDay);
  // Switching the file tab also switches the viewer page to the picture view.
  dialog.pgc1->setCurrentIndex(1);
  EXPECT_EQ(dialog.pgc2->currentWidget(), dialog.tsPicture);
  dialog.lstPicFile->header()->sectionClicked(1);
  dialog.lstPicFile->setCurrentItem(dialog.lstPicFile->topLevelItem(0));
  dialog.btnPrev->click();  // on the first row: nothing
  EXPECT_EQ(dialog.lstPicFile->currentItem(), dialog.lstPicFile->topLevelItem(0));
  // Two steps from the first row reach the third, and the viewer follows the selection.
  dialog.btnNext->click();
  dialog.btnNext->click();
  EXPECT_EQ(QFileInfo(dialog.img1->File()).fileName(), QStringLiteral("235959(4).BMP"));
  dialog.btnNext->click();  // on the last row: nothing
  EXPECT_EQ(dialog.lstPicFile->currentItem(), dialog.lstPicFile->topLevelItem(2));
  EXPECT_EQ(QFileInfo(dialog.img1->File()).fileName(), QStringLiteral("235959(4).BMP"));

  // 4 x 3 with a red top-left pixel: clockwise gives 3 x 4 with it at the top right.
  ASSERT_EQ(dialog.img1->Picture().size(), QSize(4, 3));
  dialog.btnRot1->click();
  // A clockwise turn swaps width and height, and the red pixel moves from (0,0) to (2,0).
  ASSERT_EQ(dialog.img1->Picture().size(), QSize(3, 4));
  EXPECT_EQ(dialog.img1->Picture().pixel(2, 0), qRgb(255, 0, 0));
  dialog.btnRot2->click();
  dialog.btnRot2->click();  // counter-clockwise from the original: bottom left
  EXPECT_EQ(dialog.img1->Picture().pixel(0, 3), qRgb(255, 0, 0));
  // Rotation changes only the shown copy; the file on disk keeps its 4 x 3 size.
  EXPECT_TRUE(QImage(Pics() + QStringLiteral("235959(4).BMP")).size() == QSize(4, 3)) << "never saved";

  // Stretched, the picture fills the area.
  dialog.resize(900, 700);
  dialog.show();
  dialog.chkStretch->setChecked(true);
  const QImage shown = dialog.img1->grab().toImage();
  // A pixel near the right edge of the grabbed view is white, so the stretched picture covers the
  // view with no border.
  EXPECT_EQ(shown.pixel(shown.width() - 2, 2) & 0xffffff, 0xffffffu) << "white up to the edge";

  // The snapshot tab opens on its first picture.
  dialog.pgc1->setCurrentIndex(2);
  // The three snapshots share a save time, so any of them may come first.
  EXPECT_TRUE(dialog.img1->File().endsWith(QStringLiteral("(2)-1.JPG")) ||
              dialog.img1->File().endsWith(QStringLiteral("(2)-2.JPG")) ||
              dialog.img1->File().endsWith(QStringLiteral("(2)-3.JPG")));
}

TEST_F(BrowserTest, DeleteAsksThenRemovesFileAndRowAndStopsThePlayerOnIt) {
  TfrmPlayBack dialog(nullptr, kDay);
  dialog.Player().SetSoundEnabled(false);
  dialog.lstVideoFile->header()->sectionClicked(1);
  dialog.lstVideoFile->setCurrentItem(dialog.lstVideoFile->topLevelItem(1));
  // RowFile gives the full path the row stands for.
  const QString file = TfrmPlayBack::RowFile(dialog.lstVideoFile->currentItem());
  dialog.btnOpen->click();
  // The file is open in the player before the delete, to check that the player lets it go.
  ASSERT_TRUE(test::WaitFor([&] { return dialog.Player().FramesShown() > 0; }, 10000));

  test::ModalAnswerer answers;
  QString said;
  // Answering No leaves the file and its row.
  answers.Expect(test::PressMessageButton(QStringLiteral("否(&N)"), &said));
  QTest::keyClick(dialog.lstVideoFile, Qt::Key_Delete);
  // The captured text is the box title, then "|", then the message.
  EXPECT_EQ(said, QStringLiteral("系统提示|您真的要删除所选中的文件吗？"));
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(dialog.lstVideoFile->topLevelItemCount(), 3);

  answers.Expect(test::PressMessageButton(QStringLiteral("是(&Y)")));
  // The menu item goes through the same confirmation as the Delete key.
  dialog.mnuDelete->trigger();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(answers.Unexpected(), 0);
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(Column(dialog.lstVideoFile, 1), QStringList({"0007(2).AVI", "120501(3).AVI"}));
  // Deleting the file the player had open closes the player.
  EXPECT_EQ(dialog.Player().state(), TMediaPlayer::State::Closed);
  // The timeline drops the deleted recording as well.
  for (const auto& item : dialog.timeline->Recordings()) EXPECT_NE(item.path, file);

  // A delete the system refuses keeps the row and says so (a folder now stands there).
  dialog.lstVideoFile->setCurrentItem(dialog.lstVideoFile->topLevelItem(0));
  const QString stuck = TfrmPlayBack::RowFile(dialog.lstVideoFile->currentItem());
  // A non-empty folder now stands at the file's path, so removing it fails.
  ASSERT_TRUE(QFile::remove(stuck));
  ASSERT_TRUE(QDir().mkpath(stuck + QStringLiteral("/inside")));
  answers.Expect(test::PressMessageButton(QStringLiteral("是(&Y)")));
  // Two boxes are expected: the confirmation, then the failure message.
  answers.Expect(test::PressMessageButton(QStringLiteral("确定"), &said));
  dialog.mnuDelete->trigger();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_TRUE(said.contains(QStringLiteral("无法删除"))) << said.toStdString();
  EXPECT_EQ(dialog.lstVideoFile->topLevelItemCount(), 2);
}

TEST_F(BrowserTest, CopyAndMoveKeepEveryFileEvenOntoTheSameFolder) {
  TfrmPlayBack dialog(nullptr, kDay);
  dialog.pgc1->setCurrentIndex(1);
  dialog.lstPicFile->header()->sectionClicked(1);
  dialog.lstPicFile->setCurrentItem(dialog.lstPicFile->topLevelItem(0));
  const QString file = TfrmPlayBack::RowFile(dialog.lstPicFile->currentItem());
  const QString other = base_ + QStringLiteral("/备份/");
  QDir().mkpath(other);
  // Returns a handler for the modal folder picker that selects the given folder and accepts.
  const auto pickFolder = [](const QString& folder) {
    return [folder](QWidget* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(fd, nullptr);
      fd->setDirectory(folder);
      fd->selectFile(folder);
      static_cast<QDialog*>(fd)->accept();
    };
  };
  test::ModalAnswerer answers;

  // Moving into its own folder would copy the file over itself and then delete it.
  QString said;
  answers.Expect(pickFolder(Pics()));
  answers.Expect(test::PressMessageButton(QStringLiteral("确定"), &said));
  // A move into the file's own folder is refused with a message, and the file and row are kept.
  dialog.mnuMove->trigger();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_TRUE(said.contains(QStringLiteral("移动文件失败"))) << said.toStdString();
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(dialog.lstPicFile->topLevelItemCount(), 3);

  answers.Expect(pickFolder(other));
  dialog.mnuCopy->trigger();
  // Copy leaves the original and its row in place.
  EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("080102(1).JPG")));
  EXPECT_TRUE(QFileInfo::exists(file));

  answers.Expect(pickFolder(other));  // replaces the copy
  dialog.mnuMove->trigger();
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(answers.Unexpected(), 0);
  EXPECT_FALSE(QFileInfo::exists(file));
  // The moved file replaced the earlier copy and is still a readable 4 x 3 picture.
  EXPECT_EQ(QImage(other + QStringLiteral("080102(1).JPG")).size(), QSize(4, 3));
  // A move removes the row.
  EXPECT_EQ(dialog.lstPicFile->topLevelItemCount(), 2);
}

TEST_F(BrowserTest, MenuItemsNeedASelectionExceptBrowseAndChangePath) {
  TfrmPlayBack dialog(nullptr, kDay);
  dialog.pgc1->setCurrentIndex(2);
  // With no current row on the snapshot page, only the actions that need no file stay enabled.
  dialog.lstCapFile->setCurrentItem(nullptr);
  // The menu updates its enabled items when about to show, so the signal is emitted directly
  // without opening the menu.
  dialog.pm1->aboutToShow();
  for (QAction* a : {dialog.mnuView, dialog.mnuCopy, dialog.mnuMove, dialog.mnuDelete, dialog.mnuAttr})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(dialog.mnuBrowse->isEnabled());
  EXPECT_TRUE(dialog.mnuChangePath->isEnabled());
  test::ModalAnswerer answers;
  QStringList titles;
  // Records the dialog's title and closes it unanswered.
  answers.Expect([&](QWidget* d) {
    titles << d->windowTitle();
    qobject_cast<QDialog*>(d)->reject();
  });
  dialog.mnuChangePath->trigger();
  EXPECT_EQ(titles, QStringList({"更改录像/图片保存的路径"}));
}

TEST_F(BrowserTest, TimelineRowsPerCameraAndAClickOpensWhatLiesThere) {
  // The recordings end at their last write.
  QFile f(Video() + QStringLiteral("080000(1).AVI"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // The modification time is set to 08:30, so the recording named 080000 runs from 8 × 3600 to 8 ×
  // 3600 + 1800 seconds.
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2009, 1, 13), QTime(8, 30)), QFileDevice::FileModificationTime));
  f.close();
  TfrmPlayBack dialog(nullptr, kDay);
  dialog.Player().SetSoundEnabled(false);
  dialog.show();
  TTimelineStrip& t = *dialog.timeline;
  // Cameras 1 and 3 by their names; camera 2's recording is named by number and placed by
  // its file's birth time only where the file system keeps one.
  EXPECT_TRUE(t.Cameras().contains(QChar(u'1')));
  EXPECT_TRUE(t.Cameras().contains(QChar(u'3')));
  // Camera 4 has only an alarm picture, and it still gets a row.
  EXPECT_TRUE(t.Cameras().contains(QChar(u'4')));
  bool found = false;
  for (const auto& r : t.Recordings())
    if (r.path.endsWith(QStringLiteral("080000(1).AVI"))) {
      found = true;
      EXPECT_EQ(r.from_s, 8 * 3600);
      EXPECT_EQ(r.to_s, 8 * 3600 + 1800);
    }
  EXPECT_TRUE(found);

  // Clicks 20 minutes into the camera 1 recording, far past its 2.4 s of video.
  QTest::mouseClick(&t, Qt::LeftButton, {}, t.PointOf(u'1', 8 * 3600 + 1200));  // into the recording
  ASSERT_TRUE(test::WaitFor([&] { return dialog.Player().FramesShown() > 0; }, 10000));
  ASSERT_TRUE(test::WaitFor([&] { return dialog.Player().position() > 0; }, 10000)) << "at the end of its 2.4 s";
  EXPECT_TRUE(dialog.Player().file().endsWith(QStringLiteral("080000(1).AVI")));
  // Opening a recording from the timeline switches to the recordings tab.
  EXPECT_EQ(dialog.pgc1->currentIndex(), 0);

  // 23:59:59 on camera 4 is the alarm picture. A click there opens it on the pictures tab.
  QTest::mouseClick(&t, Qt::LeftButton, {}, t.PointOf(u'4', 23 * 3600 + 3599));  // the alarm picture
  EXPECT_EQ(dialog.pgc1->currentIndex(), 1);
  EXPECT_TRUE(dialog.img1->File().endsWith(QStringLiteral("235959(4).BMP"))) << dialog.img1->File().toStdString();
}

}  // namespace
