// Helpers of the capture tests: a GUI application for text rendering, ffprobe and ffmpeg
// run on the files the tests write, and a watch on FFmpeg's error lines: a test that makes
// FFmpeg log an error fails unless it said it expects one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vigil::test {

struct StreamProbe {
  std::string codec;   // codec_name
  std::string tag;     // codec_tag_string
  std::string type;    // video / audio
  int width = 0, height = 0;
  std::string rate;    // r_frame_rate
  long long frames = -1;  // nb_read_frames (video) or packets read (audio)
};

// Every stream of the file as ffprobe decodes it; empty when ffprobe rejects the file.
// `log` receives ffprobe's error output.
std::vector<StreamProbe> Probe(const std::filesystem::path& file, std::string* log = nullptr);
const StreamProbe* VideoStream(const std::vector<StreamProbe>& streams);

// Every frame of a recording decoded with ffmpeg to packed BGR of this size, one after another.
QByteArray DecodeBgr(const std::filesystem::path& file, int width, int height);
// The burnt counters of every frame of a recording, decoded with ffmpeg.
std::vector<long long> DecodeCounters(const std::filesystem::path& file, int width, int height);

// The running test makes FFmpeg log errors on purpose (a refused encoder, a dead URL ...).
void ExpectFfmpegErrors();
// FFmpeg's error lines logged since the running test started.
std::vector<std::string> FfmpegErrors();

// Records a signal's calls like QSignalSpy, but on the test thread through queued calls:
// QSignalSpy appends on the emitting thread, which races with the test reading it when the
// grabber's threads emit. The calls show up while the event loop runs (WaitUntil).
class QueuedSpy : public QObject {
 public:
  template <typename Sender, typename... Args>
  QueuedSpy(const Sender* sender, void (Sender::*signal)(Args...)) {
    QObject::connect(
        sender, signal, this, [this](Args... args) { calls_.append(QVariantList{QVariant::fromValue(args)...}); },
        Qt::QueuedConnection);
  }
  qsizetype size() const { return calls_.size(); }
  const QVariantList& operator[](qsizetype i) const { return calls_[i]; }
  const QVariantList& last() const { return calls_.last(); }

 private:
  QList<QVariantList> calls_;
};

// Runs the Qt event loop until `done` or the time-out; true when done.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 15000);

}  // namespace vigil::test
