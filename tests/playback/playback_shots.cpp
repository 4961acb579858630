// Fills a private VIGIL_HOME with a day of recordings, alarm pictures and snapshots made by
// the station's recorder and picture writer, opens the recording browser and saves
// screenshots of the screen (run under Xvfb):
//   playback_shots OUTPUT_FOLDER
// writes playback-recordings.png (player playing), playback-alarms.png,
// playback-snapshots.png, playback-timeline.png, and dialogs/capture-set.png and
// dialogs/set-time.png for the two dialogs the browser and the alarm settings open.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QFile>
#include <QScreen>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>

#include "PlaybackFixture.h"
#include "dialogs/CaptureSetDialog.h"
#include "dialogs/SetTimeDialog.h"
#include "platform/capture/Picture.h"
#include "platform/capture/VirtualCamera.h"
#include "playback/MediaPlayer.h"
#include "playback/PlayBackDialog.h"
#include "playback/TimelineStrip.h"
#include "settings/Options.h"

using namespace vigil;

namespace {

// Sets only the modification time, and quietly does nothing if the file cannot be opened.
void SetTimes(const QString& file, const QDateTime& t) {
  QFile f(file);
  if (!f.open(QIODevice::ReadWrite)) return;
  f.setFileTime(t, QFileDevice::FileModificationTime);
}

// Processes pending events so the latest paint is on screen, then grabs the window's frame area,
// title bar included, from the screen and prints whether the save worked.
void Shot(QWidget& w, const QString& file) {
  QApplication::processEvents();
  const QRect r = w.frameGeometry();
  QPixmap p = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  std::printf("%s %s\n", qPrintable(file), p.save(file) ? "saved" : "FAILED");
}

// Runs a nested event loop for ms milliseconds so that timers, the player and repaints can proceed
// between steps.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Returns 2 when no output folder is given.
  if (argc < 2) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString home = QDir::tempPath() + QStringLiteral("/vigil-shots");
  // The fixed folder is cleared first so that files left over from an earlier run do not show up
  // in the lists.
  QDir(home).removeRecursively();
  Option.VideoPath = home + QStringLiteral("/录像/");
  Option.PicPath = home + QStringLiteral("/报警图片/");
  Option.PhotoPath = home + QStringLiteral("/拍照/");
  const QDate day(2026, 5, 17);
  const QString date = day.toString(QStringLiteral("yyyyMMdd"));
  // Recordings and alarm pictures go in a dated subfolder; snapshots sit directly in the photo
  // folder with the date at the start of their names.
  for (const QString& d : {Option.VideoPath + date, Option.PicPath + date, Option.PhotoPath}) QDir().mkpath(d);

  struct Rec { int camera; QTime start; int minutes; };
  // Ten recordings from four cameras, with start times in HHmmss and lengths in minutes.
  const Rec recordings[] = {{1, QTime(0, 0), 30},   {1, QTime(0, 30), 30}, {1, QTime(7, 45), 30},
                            {1, QTime(8, 15), 30},  {2, QTime(8, 0), 30},  {2, QTime(12, 5, 1), 25},
                            {3, QTime(18, 20), 30}, {3, QTime(18, 50), 30}, {3, QTime(19, 20), 12},
                            {4, QTime(21, 0), 30}};
  for (const Rec& r : recordings) {
    const QString file = Option.VideoPath + date + u'/' + r.start.toString(QStringLiteral("HHmmss")) +
                         QStringLiteral("(%1).AVI").arg(r.camera);
    std::string error;
    // Each file holds 100 frames, 4 s at 25 per second, at 640 by 480 with compressor 5; only
    // camera 1 gets sound, and the camera number also picks the virtual camera. A failure is
    // printed and the run continues.
    if (!test::MakeRecording(file.toStdString(), {5, 640, 480, 100, r.camera == 1, r.camera}, error))
      std::fprintf(stderr, "%s\n", error.c_str());
    // The modification time is set to start plus minutes, e.g. 12:05:01 plus 25 minutes gives
    // 12:30:01, even though the file itself holds only 4 s.
    SetTimes(file, QDateTime(day, r.start).addSecs(r.minutes * 60));
  }
  std::atomic<bool> stop{false};
  capture::JpegEncoder jpeg;
  capture::Frame frame;
  // Renders frame n of the given camera and writes it as a JPEG at quality 90; a write error is
  // ignored.
  const auto picture = [&](int camera, const QString& file, int n) {
    capture::VirtualCameraSource cam(capture::VirtualCamera(camera), {640, 480, 25}, stop);
    cam.Render(n, frame);
    std::string error;
    capture::WritePicture(frame, file.toStdString(), capture::PictureFormat::Jpeg, 90, jpeg, error);
  };
  const QTime alarms[] = {QTime(7, 50, 12), QTime(7, 52, 40), QTime(8, 20, 5), QTime(18, 33, 0), QTime(19, 25, 30)};
  int n = 0;
  for (const QTime& t : alarms) {
    // Alarms before 10:00 are filed under camera 1 and later ones under camera 3.
    const int camera = t.hour() < 10 ? 1 : 3;
    // Frame numbers 40, 80, 120 and so on make each picture different.
    picture(camera, Option.PicPath + date + u'/' + t.toString(QStringLiteral("HHmmss")) + QStringLiteral("(%1).JPG").arg(camera), 40 * ++n);
  }
  for (int k = 1; k <= 3; ++k)
    picture(2, Option.PhotoPath + date + QStringLiteral("120501(2)-%1.JPG").arg(k), 20 * k);

  // The browser is opened on the generated day at noon.
  playback::TfrmPlayBack dialog(nullptr, *EncodeDateTime({2026, 5, 17, 12, 0, 0, 0}));
  dialog.Player().SetSoundEnabled(false);
  dialog.show();
  dialog.move(0, 0);
  Wait(300);
  dialog.lstVideoFile->setCurrentItem(dialog.lstVideoFile->topLevelItem(0));
  dialog.lstVideoFile->sortItems(2, Qt::AscendingOrder);
  // The list is sorted on column 2 first, so the third row after sorting is the one opened.
  dialog.lstVideoFile->setCurrentItem(dialog.lstVideoFile->topLevelItem(2));
  dialog.btnOpen->click();
  // 2.2 s lets the player show frames before the screenshot.
  Wait(2200);
  Shot(dialog, out + QStringLiteral("/playback-recordings.png"));
  // Tab 1 holds the alarm pictures and tab 2 the snapshots, as the screenshot names show.
  dialog.pgc1->setCurrentIndex(1);
  Wait(300);
  Shot(dialog, out + QStringLiteral("/playback-alarms.png"));
  dialog.pgc1->setCurrentIndex(2);
  dialog.chkStretch->setChecked(true);
  Wait(300);
  Shot(dialog, out + QStringLiteral("/playback-snapshots.png"));
  dialog.pgc1->setCurrentIndex(0);
  Wait(300);
  // A click on camera 3's first bar of the evening opens that recording.
  const QPoint at = dialog.timeline->PointOf(u'3', 18 * 3600 + 20 * 60 + 1);
  // Only a press is sent, directly to the strip.
  QMouseEvent press(QEvent::MouseButtonPress, at, dialog.timeline->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(dialog.timeline, &press);
  Wait(1500);
  Shot(dialog, out + QStringLiteral("/playback-timeline.png"));
  // The player is closed before the dialog is hidden.
  dialog.Player().Close();
  dialog.hide();

  QDir().mkpath(out + QStringLiteral("/dialogs"));
  // These settings are shown in the capture dialog's screenshot.
  Option.PhotoMode = 2;
  Option.PhotoFormat = 1;
  Option.PhotoInterval = 100;
  Option.BurstCount = 3;
  TfrmCaptureSet captureSet;
  captureSet.show();
  captureSet.move(0, 0);
  Wait(300);
  Shot(captureSet, out + QStringLiteral("/dialogs/capture-set.png"));
  captureSet.hide();
  TfrmSetTime setTime;
  // Time-only values, 08:30 to 18:00, with the date part at the encoding's base day.
  setTime.SetTimes(*EncodeDateTime({1899, 12, 30, 8, 30, 0, 0}), *EncodeDateTime({1899, 12, 30, 18, 0, 0, 0}));
  setTime.show();
  setTime.move(0, 0);
  Wait(300);
  Shot(setTime, out + QStringLiteral("/dialogs/set-time.png"));
  // The generated files are removed once the screenshots are saved.
  QDir(home).removeRecursively();
  return 0;
}
