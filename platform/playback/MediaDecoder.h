// Reads a recording back: demuxes and decodes its video into QImage pictures and its sound
// into 16-bit interleaved samples. One decoder is used by one thread at a time; the player
// runs it on its worker thread. Files without an index (being recorded, or cut by a crash
// or power loss) are scanned once at open so that their length is known and seeking works.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vigil::playback {

struct MediaInfo {
  int width = 0;
  int height = 0;
  double fps = 0;
  int64_t duration_ms = 0;   // of the video as far as it is on disk
  int64_t frames = 0;        // video frames as far as they are on disk
  QString codec;             // decoder name, e.g. "mpeg4"
  bool has_audio = false;
  int sample_rate = 0;
  int channels = 0;
  bool indexed = true;       // false: the file was never finished (no index)
};

// A decoded picture (Format_RGB32) and its presentation time.
struct VideoPicture {
  QImage image;
  int64_t pts_ms = 0;
  bool key = false;
};

// Decoded sound: signed 16-bit samples, interleaved, MediaInfo::channels per frame.
struct AudioChunk {
  QByteArray pcm;
  int64_t pts_ms = 0;
};

class MediaDecoder {
 public:
  // The opened file, or null with a message for the user.
  static std::unique_ptr<MediaDecoder> Open(const std::filesystem::path& file, QString& error);
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  const MediaInfo& info() const;

  enum class Step { Video, Audio, End, Error };
  // Decodes on until one picture or one chunk of sound is ready. With `wantAudio` false the
  // sound packets are skipped undecoded. End: nothing more on disk for now.
  Step Next(VideoPicture& picture, AudioChunk& audio, bool wantAudio, QString& error);

  // Moves to the key frame at or before `ms`; the next picture is that key frame.
  bool Seek(int64_t ms, QString& error);

  // While on, End at the end of the file keeps the decoders primed for more data (a file
  // being recorded); once off, the next End flushes out the last pictures.
  void SetFollow(bool follow);

  // After End on a file that is still being written: takes in what was appended since, so
  // that Next goes on; updates info() (frames, duration). True when the file grew.
  bool Refresh();

 private:
  struct Impl;
  explicit MediaDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace vigil::playback
