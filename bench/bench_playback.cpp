// The recording browser's player against the ffmpeg command line, and the listing of a
// day of 2,000 files.
//   bench_playback [SECONDS]   (default 30; run under Xvfb or with QT_QPA_PLATFORM=offscreen)
// 1. Records a 640x480 XVID file of SECONDS with the station's recorder.
// 2. Plays it at normal speed in the player with its display shown (every picture painted)
//    and measures the process's CPU time (user + system) while playing.
// 3. Runs `ffmpeg -i FILE -f null -` on the same file and measures its CPU time.
//    For the breakdown: the player once more without a display (pictures decoded,
//    converted and taken, not painted), and ffmpeg on the first picture only (its start-up).
// 4. Lists a day folder of 2,000 recordings into the browser's list, 20 times.
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/capture/AviRecorder.h"
#include "platform/capture/Compressors.h"
#include "platform/capture/VirtualCamera.h"
#include "playback/MediaPlayer.h"
#include "playback/PlayBackDialog.h"
#include "playback/VideoView.h"
#include "settings/Options.h"

using namespace vigil;

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// CPU time of a child process run to its end.
double ChildCpu(const char* const argv[]) {
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", argv[0]);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

bool Record(const QString& file, int frames) {
  using namespace vigil::capture;
  std::atomic<bool> stop{false};
  VirtualCameraSource camera(VirtualCamera(1), {640, 480, 25}, stop);
  std::string error;
  auto recorder = AviRecorder::Open({file.toStdString(), kXvidCompressor, 640, 480, 25.0, std::nullopt}, error);
  if (!recorder) return std::fprintf(stderr, "%s\n", error.c_str()), false;
  Frame frame;
  for (int n = 0; n < frames; ++n) {
    camera.Render(n, frame);
    if (!recorder->WriteVideo(frame, error)) return false;
  }
  return recorder->Close(error);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  QTemporaryDir dir;
  // A third argument names an existing recording to play instead (for profiling).
  const QString file = argc > 3 ? QString::fromLocal8Bit(argv[3]) : dir.filePath(QStringLiteral("120000(1).AVI"));
  if (argc <= 3 && !Record(file, seconds * 25)) return 1;
  if (argc > 2 && std::string(argv[2]) == "--record-only") return Record(file, seconds * 25) ? 0 : 1;

  // --- the player, display included; then without a display ---
  struct Played {
    double cpu = 0, wall = 0;
    qint64 shown = 0, painted = 0;
  };
  auto play = [&](bool display, bool paced) {
    playback::TMediaPlayer player;
    player.SetSoundEnabled(false);
    player.SetPaced(paced);
    playback::TVideoView view;
    view.resize(640, 480);  // the picture at its own size, as in a maximised browser
    if (display) view.show();
    QObject::connect(&player, &playback::TMediaPlayer::FrameReady, &view, [&] {
      const QImage picture = player.CurrentFrame();
      if (!display) return;
      view.SetFrame(picture);
      view.repaint();  // painted now, not merged with the next one
    });
    QEventLoop untilEnd;
    QObject::connect(&player, &playback::TMediaPlayer::Finished, &untilEnd, &QEventLoop::quit);
    QElapsedTimer wall;
    const double cpu0 = SelfCpu();
    wall.start();
    player.Open(file);
    untilEnd.exec();
    Played p{SelfCpu() - cpu0, wall.elapsed() / 1000.0, player.FramesShown(), view.FramesPainted()};
    player.Close();
    return p;
  };
  const Played shown = play(true, true);
  const Played hidden = play(false, true);
  const Played flat = play(false, false);  // as fast as it decodes: no waits between pictures
  const double playerCpu = shown.cpu;

  // --- ffmpeg on the same file ---
  const std::string path = file.toStdString();
  const char* ffmpeg[] = {"ffmpeg", "-v", "error", "-nostdin", "-i", path.c_str(), "-f", "null", "-", nullptr};
  const double ffmpegCpu = ChildCpu(ffmpeg);
  const char* ffmpeg1[] = {"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", path.c_str(), "-f", "null", "-", nullptr};
  const double ffmpeg1Cpu = ChildCpu(ffmpeg1);
  const char* ffmpegStart[] = {"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", path.c_str(), "-frames:v", "1",
                               "-f", "null", "-", nullptr};
  const double startCpu = ChildCpu(ffmpegStart);

  std::printf("playback of %d s 640x480 XVID (%d frames): wall %.2f s, %lld pictures decoded, %lld painted\n", seconds,
              seconds * 25, shown.wall, static_cast<long long>(shown.shown), static_cast<long long>(shown.painted));
  std::printf("player CPU %.3f s | ffmpeg -f null CPU %.3f s | ratio %.2f (goal <= 1.3)\n", playerCpu, ffmpegCpu,
              playerCpu / ffmpegCpu);
  std::printf("ffmpeg -threads 1 CPU %.3f s | ratio %.2f\n", ffmpeg1Cpu, playerCpu / ffmpeg1Cpu);
  const double pictures = static_cast<double>(std::max<qint64>(shown.shown, 1));
  std::printf("breakdown per picture: ffmpeg -threads 1 decoding %.3f ms (start-up %.3f s left out) | player "
              "without display, unpaced %.3f ms (%lld pictures) | pacing %.3f ms | display %.3f ms\n",
              (ffmpeg1Cpu - startCpu) * 1000 / pictures, startCpu, flat.cpu * 1000 / pictures,
              static_cast<long long>(flat.shown), (hidden.cpu - flat.cpu) * 1000 / pictures,
              (shown.cpu - hidden.cpu) * 1000 / pictures);

  if (argc > 2 && std::string(argv[2]) == "--player-only") return 0;
  // --- a day of 2,000 recordings listed into the browser ---
  Option.VideoPath = dir.filePath(QStringLiteral("v/"));
  Option.PicPath = dir.filePath(QStringLiteral("p/"));
  Option.PhotoPath = dir.filePath(QStringLiteral("c/"));
  const QString day = Option.VideoPath + QStringLiteral("20090113/");
  QDir().mkpath(day);
  for (int i = 0; i < 2000; ++i) {
    const int s = i * 43;  // spread over the day
    QFile f(day + QStringLiteral("%1%2%3(%4).AVI")
                      .arg(s / 3600, 2, 10, QLatin1Char('0'))
                      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(s % 60, 2, 10, QLatin1Char('0'))
                      .arg(i % 9 + 1));
    f.open(QIODevice::WriteOnly);
  }
  playback::TfrmPlayBack dialog(nullptr, *EncodeDateTime({2009, 1, 13, 12, 0, 0, 0}));
  dialog.show();
  QApplication::processEvents();
  constexpr int kRuns = 20;
  QElapsedTimer t;
  t.start();
  for (int r = 0; r < kRuns; ++r) {
    dialog.FillList(playback::TFileKind::Recording);
    QApplication::processEvents();
  }
  const double listMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / kRuns;
  t.restart();
  for (int r = 0; r < kRuns; ++r) (void)QDir(day).entryList(QDir::Files);
  const double dirMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / kRuns;
  std::printf("listing a day of %d files into the browser (list and timeline): %.1f ms (goal well under 1000 ms); "
              "reading the folder alone: %.1f ms\n",
              dialog.lstVideoFile->topLevelItemCount(), listMs, dirMs);
  return 0;
}
