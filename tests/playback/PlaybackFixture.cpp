/*
 * Makes test recordings by rendering virtual-camera pictures and, when asked, a 440 Hz tone
 * through the station's AviRecorder, and reads back what ffprobe reports about a file. For each
 * frame, MakeRecording writes one picture and then that frame's share of sound, and Close decides
 * the final result. ProbeVideo runs ffprobe with frame counting turned on and parses its
 * one-line-per-stream output into counts that the tests compare with the decoder's. RecordHelper
 * returns a path fixed at build time.
 */
#include "PlaybackFixture.h"

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/capture/AviRecorder.h"
#include "platform/capture/Compressors.h"
#include "platform/capture/VirtualCamera.h"

namespace vigil::test {

bool MakeRecording(const std::filesystem::path& file, const RecordingSpec& spec, std::string& error) {
  using namespace vigil::capture;
  // The camera source needs a stop flag; it is never set here.
  std::atomic<bool> stop{false};
  VirtualCameraSource camera(VirtualCamera(spec.camera), {spec.width, spec.height, 25}, stop);
  RecorderConfig config{file, spec.compressor, spec.width, spec.height, 25.0, std::nullopt};
  if (spec.sound) config.audio = AudioFormat{48000, 2};
  auto recorder = AviRecorder::Open(config, error);
  if (!recorder) {
    // Adds the "skip:" prefix that the tests turn into a skipped test when the encoder is missing.
    if (error.find("not available") != std::string::npos) error = "skip: " + error;
    return false;
  }
  Frame frame;
  // 48000 / 25 = 1920 sample pairs per frame, so 3840 interleaved int16 values.
  std::vector<int16_t> tone(48000 / 25 * 2);
  for (int n = 0; n < spec.frames; ++n) {
    camera.Render(n, frame);
    if (!recorder->WriteVideo(frame, error)) return false;
    if (spec.sound) {
      for (size_t i = 0; i < tone.size(); i += 2)
        tone[i] = tone[i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (n * 1920 + i / 2) / 48000.0));
      // Size in bytes is tone.size() * 2, which is 7680 per frame.
      if (!recorder->WriteAudio(reinterpret_cast<const uint8_t*>(tone.data()), static_cast<int>(tone.size() * 2),
                                error))
        return false;
    }
  }
  return recorder->Close(error);
}

ProbeCount ProbeVideo(const std::filesystem::path& file) {
  QProcess p;
  // -count_frames makes ffprobe decode the streams to count them. The compact output with keys
  // prints one line per stream, such as "codec_type=video|nb_read_frames=75|...".
  p.start(QStringLiteral("ffprobe"),
          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
           QStringLiteral("-show_entries"), QStringLiteral("stream=codec_type,nb_read_frames,duration,r_frame_rate"),
           QStringLiteral("-of"), QStringLiteral("compact=p=0:nk=0"), QString::fromStdString(file.string())});
  ProbeCount out;
  // If ffprobe does not finish within 60 s, the defaults of -1 frames and -1 s come back.
  if (!p.waitForFinished(60000)) return out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    QString type, rate, duration, frames;
    for (const QString& kv : line.split(u'|')) {
      const QString k = kv.section(u'=', 0, 0), v = kv.section(u'=', 1);
      if (k == u"codec_type") type = v;
      if (k == u"r_frame_rate") rate = v;
      if (k == u"duration") duration = v;
      if (k == u"nb_read_frames") frames = v;
    }
    if (type == u"audio") out.audio = true;
    if (type != u"video") continue;
    out.frames = frames.toLongLong();
    // A rate such as "25/1" gives 25; the denominator is held to at least 1 so that "0/0" gives 0
    // instead of dividing by zero.
    const double fps = rate.section(u'/', 0, 0).toDouble() / std::max(1.0, rate.section(u'/', 1, 1).toDouble());
    bool ok = false;
    out.duration_s = duration.toDouble(&ok);
    // When the duration is missing or unparsable, it is worked out from frames / fps, e.g. 75 / 25
    // = 3 s; with no usable rate it stays -1.
    if (!ok || out.duration_s <= 0) out.duration_s = fps > 0 ? static_cast<double>(out.frames) / fps : -1;
  }
  return out;
}

std::string RecordHelper() { return RECORD_HELPER; }

}  // namespace vigil::test
