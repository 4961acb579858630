/*
 * Runs ffprobe and ffmpeg on the files the capture tests write, turning a recording into
 * per-stream descriptions, raw BGR frames and burnt frame counters. It also keeps one process-wide
 * gtest listener that gathers FFmpeg's error lines. A namespace-scope initializer creates that
 * listener before any test runs, appends it to gtest's listeners and routes the FFmpeg log sink
 * into it. OnTestStart clears it, the sink and Expect feed it from any thread under its mutex, and
 * OnTestEnd fails a test that logged errors without calling ExpectFfmpegErrors.
 */
#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <memory>
#include <cstdio>
#include <mutex>

#include "QtTestApp.h"
#include "platform/capture/FfmpegLog.h"
#include "platform/capture/VirtualCamera.h"

namespace vigil::test {

namespace {

// Collects FFmpeg's error lines of each test and fails the test at its end when it did not
// expect them.
class FfmpegErrorWatch final : public ::testing::EmptyTestEventListener {
 public:
  static FfmpegErrorWatch& Instance() {
    // The function-local static runs this lambda once, so the listener is appended and the sink
    // installed a single time however often Instance is called.
    static FfmpegErrorWatch* watch = [] {
      auto* w = new FfmpegErrorWatch;  // owned by gtest's listener list
      ::testing::UnitTest::GetInstance()->listeners().Append(w);
      capture::SetFfmpegLogSink([w](capture::FfmpegLogLevel level, const std::string& line) {
        // Only Error lines are kept and echoed to stderr, so a test fails on errors alone.
        if (level != capture::FfmpegLogLevel::Error) return;  // warnings repeat at every frame
        w->Add(line);
        std::fprintf(stderr, "ffmpeg: %s\n", line.c_str());
      });
      return w;
    }();
    return *watch;
  }

  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Expect() {
    std::lock_guard lock(mutex_);
    expected_ = true;
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    lines_.clear();
    expected_ = false;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<std::string> lines;
    bool expected;
    {
      std::lock_guard lock(mutex_);
      lines = lines_;
      expected = expected_;
    }
    // A test that called Expect, or logged nothing, passes here untouched.
    if (expected || lines.empty()) return;
    std::string all;
    for (const auto& l : lines) all += "\n  " + l;
    ADD_FAILURE() << "FFmpeg logged " << lines.size() << " unexpected error line(s):" << all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool expected_ = false;
};

// Installed before the first test runs.
[[maybe_unused]] const bool watchInstalled = (FfmpegErrorWatch::Instance(), true);

}  // namespace

void ExpectFfmpegErrors() { FfmpegErrorWatch::Instance().Expect(); }
std::vector<std::string> FfmpegErrors() { return FfmpegErrorWatch::Instance().Lines(); }

std::vector<StreamProbe> Probe(const std::filesystem::path& file, std::string* log) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"),
          {"-v", "error", "-count_frames", "-show_entries",
           "stream=codec_name,codec_tag_string,codec_type,width,height,r_frame_rate,nb_read_frames,nb_read_packets",
           "-of", "json", QString::fromStdString(file.string())});
  // Waits up to 120 seconds, because -count_frames makes ffprobe decode the whole file; the exit
  // status is checked afterwards.
  p.waitForFinished(120000);
  if (log) *log = p.readAllStandardError().toStdString();
  std::vector<StreamProbe> out;
  // On a crash or non-zero exit the result is empty, but `log` has already received stderr.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return out;
  const QJsonArray streams = QJsonDocument::fromJson(p.readAllStandardOutput())["streams"].toArray();
  for (const auto& v : streams) {
    QJsonObject s = v.toObject();
    StreamProbe sp;
    sp.codec = s["codec_name"].toString().toStdString();
    sp.tag = s["codec_tag_string"].toString().toStdString();
    sp.type = s["codec_type"].toString().toStdString();
    sp.width = s["width"].toInt();
    sp.height = s["height"].toInt();
    sp.rate = s["r_frame_rate"].toString().toStdString();
    // ffprobe's JSON holds the counts as strings; video uses nb_read_frames and every other type
    // nb_read_packets, and a missing count gives -1.
    QString count = s[sp.type == "video" ? "nb_read_frames" : "nb_read_packets"].toString();
    sp.frames = count.isEmpty() ? -1 : count.toLongLong();
    out.push_back(sp);
  }
  return out;
}

const StreamProbe* VideoStream(const std::vector<StreamProbe>& streams) {
  // Returns the first video stream as a pointer into `streams`, which is valid only while that
  // vector lives.
  for (const auto& s : streams)
    if (s.type == "video") return &s;
  return nullptr;
}

QByteArray DecodeBgr(const std::filesystem::path& file, int width, int height) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", QString::fromStdString(file.string()), "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-s", QStringLiteral("%1x%2").arg(width).arg(height), "-"});
  p.waitForFinished(120000);
  // The exit status is not checked; the result is whatever reached stdout.
  return p.readAllStandardOutput();
}

std::vector<long long> DecodeCounters(const std::filesystem::path& file, int width, int height) {
  const QByteArray raw = DecodeBgr(file, width, height);
  // For example, 384x288 gives 331776 bytes per frame; the stride passed below is width*3 with no
  // padding.
  const qsizetype frameBytes = static_cast<qsizetype>(width) * height * 3;
  std::vector<long long> counters;
  // A trailing partial frame that is shorter than frameBytes is left out.
  for (qsizetype off = 0; off + frameBytes <= raw.size(); off += frameBytes)
    counters.push_back(capture::ReadBurntCounter(reinterpret_cast<const uint8_t*>(raw.constData() + off), width,
                                                 height, width * 3));
  return counters;
}

// Forwards to WaitFor from QtTestApp.h, which runs the event loop.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms) { return WaitFor(done, timeout_ms); }

}  // namespace vigil::test
