// Nine virtual cameras at 640x480, 25 frames per second, all recording with the XviD-named
// MPEG-4 compressor, against the ffmpeg command line encoding the same nine synthetic
// streams (fed raw from the same virtual cameras) with the same codec, bit rate and GOP.
// Prints CPU time of both, the ratio, dropped frames and the station's peak RSS.
//   bench_capture [SECONDS] [CAMERAS] [station]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/Compressors.h"
#include "platform/capture/Grabber.h"
#include "platform/capture/VirtualCamera.h"

// The process environment is handed to posix_spawnp, so each ffmpeg child runs with the
// benchmark's own environment.
extern char** environ;

using namespace vigil;
using namespace vigil::capture;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kFps = 25.0;

// Seconds and microseconds are summed separately, so a microsecond total above one million still
// adds correctly: 2 s 600000 µs user plus 1 s 500000 µs system gives 3 + 1.1 = 4.1 s.
double CpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF counts every thread of this process, encoder threads included, but not the ffmpeg
// children; their time is collected through wait4.
double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

// The overlay the station draws on every channel (time line and title).
TextOverlay StationOverlay(int camera) {
  TextOverlay o;
  o.enabled = true;
  o.text = QStringLiteral("%sys_time[yyyy-mm-dd hh:nn:ss]%\r\n镜头%1").arg(camera);
  o.point_size = 20;
  // The right edge sits 5 pixels inside the frame: 635 for a width of 640.
  o.right = kWidth - 5;
  return o;
}

struct StationResult {
  double cpu_s = 0;
  long peak_rss_kb = 0;
  int64_t frames = 0, recorded = 0, dropped = 0, queueDropped = 0;
};

// Records from every camera for the given number of seconds. It returns once every grabber has
// reported its recording closed. CPU time is the difference in this process's usage before and
// after, so setup and teardown are counted too.
StationResult RunStation(int cameras, int seconds, const QString& dir) {
  std::vector<std::unique_ptr<Grabber>> grabbers;
  int closed = 0;
  QEventLoop loop;
  const double cpu0 = SelfCpu();
  for (int i = 1; i <= cameras; ++i) {
    auto g = std::make_unique<Grabber>(i);
    g->SetSource(VirtualCamera(i));
    g->SetCaptureSize(kWidth, kHeight, kFps);
    g->SetTextOverlay(StationOverlay(i));
    // Counted on this thread: the encoder threads emit the signal, several at a time.
    QObject::connect(g.get(), &Grabber::RecordingClosed, &loop, [&] {
      if (++closed == cameras) loop.quit();
    });
    QObject::connect(g.get(), &Grabber::ErrorOccurred,
                     [](int ch, const QString& m) { std::fprintf(stderr, "channel %d: %s\n", ch, qPrintable(m)); });
    // Camera 3 writes "000003(3).AVI": the number padded to six digits, then the plain number in
    // brackets.
    g->StartRecording({(dir + QStringLiteral("/%1(%2).AVI").arg(i, 6, 10, QLatin1Char('0')).arg(i)).toStdString(),
                       kXvidCompressor, -1});
    grabbers.push_back(std::move(g));
  }
  // All recordings are stopped together after seconds × 1000 ms, for example 60000 ms for the
  // default 60.
  QTimer::singleShot(seconds * 1000, [&] {
    for (auto& g : grabbers) g->StopRecording();
  });
  // When and where frames were lost, once a second: one stalled processor shows as several
  // channels at the same second, one slow channel as the same channel again and again.
  std::vector<int64_t> seen(static_cast<size_t>(cameras));
  QElapsedTimer clock;
  clock.start();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (size_t i = 0; i < grabbers.size(); ++i) {
      // The dropped count is cumulative, so only the increase since the last tick is printed: 12
      // and then 15 prints 3.
      const int64_t now = grabbers[i]->stats().dropped;
      if (now != seen[i])
        std::fprintf(stderr, "  %5.1f s: channel %zu dropped %lld\n", clock.elapsed() / 1000.0, i + 1,
                     static_cast<long long>(now - seen[i]));
      seen[i] = now;
    }
  });
  watch.start(1000);
  loop.exec();
  StationResult r;
  for (auto& g : grabbers) {
    // The statistics are summed only after Stop, once every recording has closed.
    g->Stop();
    r.frames += g->stats().frames;
    r.recorded += g->stats().recorded;
    r.dropped += g->stats().dropped;
    r.queueDropped += g->stats().queue_dropped;
  }
  r.cpu_s = SelfCpu() - cpu0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is the process's peak in kilobytes, so it also covers anything before this run.
  r.peak_rss_kb = ru.ru_maxrss;
  return r;
}

struct FfmpegResult {
  double cpu_s = 0;
  int64_t fed = 0, dropped = 0;
  int failures = 0;
};

// One ffmpeg process per stream, reading raw BGR frames on its standard input.
FfmpegResult RunFfmpeg(int cameras, int seconds, const QString& dir) {
  // The ffmpeg streams get the same bit rate that BitRateFor gives for this frame size and rate.
  const std::string bitrate = std::to_string(BitRateFor(kWidth, kHeight, kFps));
  struct Child {
    pid_t pid = -1;
    int in = -1;
  };
  std::vector<Child> children(static_cast<size_t>(cameras));
  for (int i = 0; i < cameras; ++i) {
    int fds[2];
    // O_CLOEXEC keeps each pipe's write end out of the later children. Otherwise they would hold
    // it open, and that ffmpeg would never see end of input. If a pipe cannot be made, an empty
    // result is returned.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const std::string out = (dir + QStringLiteral("/ffmpeg%1.avi").arg(i + 1)).toStdString();
    // The input is raw bgr24 640x480 at 25 fps from stdin, encoded as mpeg4 tagged XVID with a
    // 25-frame GOP, no B-frames and one thread.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-s", "640x480", "-r", "25", "-i", "pipe:0",
                                     "-c:v", "mpeg4", "-vtag", "XVID", "-b:v", bitrate, "-g", "25", "-bf", "0",
                                     "-threads", "1", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made on descriptor 0 does not carry close-on-exec, so the read end survives as
    // the child's stdin.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Only stdout is discarded; stderr stays shared, so ffmpeg's error-level messages still
    // appear.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A failed spawn leaves pid at -1, and the wait loop counts it as a failed process.
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the read end, so only the child holds it.
    close(fds[0]);
    children[static_cast<size_t>(i)] = {pid, fds[1]};
  }
  FfmpegResult r;
  std::vector<std::thread> feeders;
  std::vector<int64_t> fed(static_cast<size_t>(cameras)), dropped(static_cast<size_t>(cameras));
  for (int i = 0; i < cameras; ++i) {
    // Each feeder writes only its own slot of fed and dropped, and those are read only after join.
    feeders.emplace_back([&, i] {
      std::atomic<bool> stop{false};
      VirtualCameraSource camera(VirtualCamera(i + 1), {kWidth, kHeight, kFps}, stop);
      TextStamp stamp;
      const TextOverlay o = StationOverlay(i + 1);
      Frame frame;
      std::string error;
      // For example, 60 seconds at 25 fps gives 1500 frames.
      const int64_t total = static_cast<int64_t>(seconds * kFps);
      // Frames the camera skipped count toward the total, so written plus dropped frames reach it:
      // with 4 dropped, 1496 of 1500 are written.
      for (int64_t n = 0; n + camera.Dropped() < total; ++n) {
        if (camera.Read(frame, error) != ReadStatus::Frame) break;
        // The stamp is set again on every frame so the time line advances, matching the overlay
        // work the station does.
        stamp.Set(ExpandOverlayText(o.text, SystemClock().Now()), o.font, o.point_size, o.colour_bgr);
        stamp.Draw(frame, o.right, o.top, TextStamp::Align::Right);
        const uint8_t* p = frame.data();
        size_t left = frame.bgr.size();
        // A write may be partial, so the rest of the frame is written until none is left. A write
        // that returns zero or an error ends this feeder at once.
        while (left > 0) {
          ssize_t w = write(children[static_cast<size_t>(i)].in, p, left);
          if (w <= 0) return;
          p += w;
          left -= static_cast<size_t>(w);
        }
        ++fed[static_cast<size_t>(i)];
      }
      dropped[static_cast<size_t>(i)] = camera.Dropped();
      // Closing the write end gives ffmpeg end of input, so it finishes its file and exits.
      close(children[static_cast<size_t>(i)].in);
    });
  }
  for (auto& t : feeders) t.join();
  for (auto& c : children) {
    int status = 0;
    rusage ru{};
    // wait4 also returns the child's resource usage. An abnormal end or a nonzero exit status
    // counts as a failure.
    if (c.pid > 0 && wait4(c.pid, &status, 0, &ru) == c.pid) {
      r.cpu_s += CpuSeconds(ru);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++r.failures;
    } else {
      ++r.failures;
    }
  }
  for (int i = 0; i < cameras; ++i) {
    r.fed += fed[static_cast<size_t>(i)];
    r.dropped += dropped[static_cast<size_t>(i)];
  }
  return r;
}

}  // namespace

int main(int argc, char* argv[]) {
  // When no platform is set, the benchmark runs headless.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The arguments are read with atoi: seconds default to 60 and cameras to 9.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int cameras = argc > 2 ? std::atoi(argv[2]) : 9;
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;

  std::printf("bench_capture: %d virtual cameras, %dx%d, %.0f fps, compressor \"%s\", %d s\n", cameras, kWidth,
              kHeight, kFps, FindCompressor(kXvidCompressor)->name, seconds);
  const StationResult s = RunStation(cameras, seconds, dir.path());
  std::printf("station: cpu %.1f s, frames %lld, recorded %lld, dropped %lld (%lld at the encoder queue, the rest "
              "skipped by the cameras), peak RSS %.1f MB\n",
              s.cpu_s, static_cast<long long>(s.frames), static_cast<long long>(s.recorded),
              static_cast<long long>(s.dropped), static_cast<long long>(s.queueDropped),
              static_cast<double>(s.peak_rss_kb) / 1024.0);
  // With "station" as the third argument, only the station is measured.
  if (argc > 3 && std::string(argv[3]) == "station") return 0;  // profiling the station alone
  const FfmpegResult f = RunFfmpeg(cameras, seconds, dir.path());
  std::printf("ffmpeg:  cpu %.1f s, frames fed %lld, feeder dropped %lld, failed processes %d\n", f.cpu_s,
              static_cast<long long>(f.fed), static_cast<long long>(f.dropped), f.failures);
  // For example, 130 s of station CPU against 100 s for ffmpeg gives 1.30, which just meets the
  // goal. If ffmpeg reported no CPU, the ratio is 0.
  const double ratio = f.cpu_s > 0 ? s.cpu_s / f.cpu_s : 0;
  std::printf("ratio station/ffmpeg CPU: %.2f (goal <= 1.30); dropped %lld (goal 0); peak RSS %.1f MB (goal <= 300)\n",
              ratio, static_cast<long long>(s.dropped), static_cast<double>(s.peak_rss_kb) / 1024.0);
  // The RSS goal of 300 MB is 307200 kB, since ru_maxrss is in kilobytes.
  const bool ok = ratio <= 1.3 && s.dropped == 0 && s.peak_rss_kb <= 300 * 1024 && f.failures == 0;
  std::printf("%s\n", ok ? "bench_capture: goals met" : "bench_capture: GOALS MISSED");
  // The exit status is 0 either way; the outcome is only printed.
  return 0;
}
