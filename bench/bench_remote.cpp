// Remote viewing on one machine, two figures:
//  1. JPEG encode of a 640×480 virtual-camera frame at each "Quality", as the frame sender
//     does it (TurboJPEG into the channel's reused buffer, plus the capture stamp), against
//     TurboJPEG's own tjbench compressing the same frame (written as PPM) in the same run,
//     with the same settings (4:2:0, fast DCT, BGR).
//  2. The TCP session server with 1,000 idle viewers: extra RSS and threads of the process.
// usage: bench_remote [SECONDS_PER_RUN]   (default 3; three alternating runs per quality)
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/capture/Picture.h"
#include "platform/capture/VirtualCamera.h"
#include "remote/FrameSender.h"
#include "remote/SessionProtocol.h"
#include "remote/SessionServer.h"

namespace {

using Clock = std::chrono::steady_clock;

long ProcStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  while (in >> k)
    if (k == key) {
      in >> v;
      return v;
    }
  return -1;
}

// Megapixels per second of tjbench's compression of `ppm` at `quality`.
double TjbenchRate(const QString& ppm, int quality, int seconds) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("tjbench", {ppm, QString::number(quality), "-subsamp", "420", "-fastdct", "-bgr", "-quiet", "-benchtime",
                      QString::number(seconds), "-warmup", "1"});
  if (!p.waitForFinished(600'000)) return -1;
  // Quiet output: a table row "BGR  TD  4:2:0  <Q>  <w> <h>  <Comp Perf>  <Comp Ratio>  <Decomp Perf>".
  const QString out = QString::fromUtf8(p.readAll());
  for (const QString& line : out.split('\n')) {
    const QStringList f = line.simplified().split(' ');
    if (f.size() >= 8 && f[0] == "BGR" && f[2] == "4:2:0") return f[6].toDouble();
  }
  std::fprintf(stderr, "tjbench said:\n%s\n", qPrintable(out));
  return -1;
}

double OurRate(const vigil::capture::Frame& frame, int quality, int seconds, size_t& bytes) {
  vigil::capture::JpegEncoder encoder;
  vigil::capture::JpegBuffer buffer;
  std::string error;
  int64_t n = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    encoder.EncodeInto(frame, quality, buffer, error, vigil::remote::kCaptureStampSpare);
    vigil::remote::InsertCaptureStamp(buffer, vigil::remote::WallClockUs());
    ++n;
  }
  bytes = buffer.size;
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(n) * frame.width * frame.height / 1e6 / s;
}

void IdleViewers() {
  vigil::TUserList users;
  vigil::TBlackUserList black;
  auto list = std::make_shared<vigil::remote::TRemoteUsers>(users, black, std::make_shared<vigil::SystemClock>());
  const long threads0 = ProcStatus("Threads:");
  const long rss0 = ProcStatus("VmRSS:");
  vigil::remote::TSessionServer server(list);
  server.Start(QHostAddress::LocalHost, 0);
  const long threads1 = ProcStatus("Threads:");
  const long rss1 = ProcStatus("VmRSS:");
  std::vector<vigil::UniqueFd> idle;
  for (int i = 0; i < 1000; ++i) {
    vigil::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // 250 viewers with four connections each: the server keeps at most 32 per address.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100 + static_cast<uint32_t>(i % 250) + 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) continue;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) idle.push_back(std::move(fd));
  }
  while (server.ConnectionCount() < static_cast<int>(idle.size())) QCoreApplication::processEvents();
  const long rss2 = ProcStatus("VmRSS:");
  const long threads2 = ProcStatus("Threads:");
  std::printf("idle TCP viewers: %zu connected; server start: +%ld kB, +%ld threads; 1,000 idle viewers: +%.1f MB RSS "
              "(goal < 50 MB), +%ld threads (goal <= 4) over no server\n",
              idle.size(), rss1 - rss0, threads1 - threads0, (rss2 - rss0) / 1024.0, threads2 - threads0);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // the virtual camera draws its text with Qt
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  QTemporaryDir dir;
  std::atomic<bool> stop{false};
  vigil::capture::VirtualCameraSource camera(vigil::capture::VirtualCamera(1), {640, 480, 25.0}, stop);
  vigil::capture::Frame frame;
  frame.Resize(640, 480);
  camera.Render(100, frame);
  const QString ppm = dir.filePath("frame.ppm");
  {
    std::ofstream out(ppm.toStdString(), std::ios::binary);
    out << "P6\n640 480\n255\n";
    std::vector<uint8_t> rgb(frame.bgr.size());
    for (size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = frame.bgr[i + 2];
      rgb[i + 1] = frame.bgr[i + 1];
      rgb[i + 2] = frame.bgr[i];
    }
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  std::printf("JPEG encode, 640x480 virtual-camera frame, %d s per run\n", seconds);
  std::printf("| Quality | JPEG quality | frame bytes | vigil Mpixel/s | tjbench Mpixel/s | time ratio (goal <= 1.1) |\n");
  for (int q = 1; q <= 4; ++q) {
    const int quality = vigil::remote::FrameQuality(q);
    // Three alternating rounds, best of each: the machine is shared, and a burst of someone
    // else's work should not decide the ratio.
    size_t bytes = 0;
    double ours = 0, theirs = 0;
    for (int round = 0; round < 3; ++round) {
      ours = std::max(ours, OurRate(frame, quality, seconds, bytes));
      theirs = std::max(theirs, TjbenchRate(ppm, quality, seconds));
    }
    std::printf("| %d | %d | %zu | %.1f | %.1f | %.3f |\n", q, quality, bytes, ours, theirs, theirs / ours);
  }
  IdleViewers();
  return 0;
}
