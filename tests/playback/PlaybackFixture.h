// Recordings made by the station's own recorder for the playback tests, and what ffprobe
// says of them.
#pragma once

#include <filesystem>
#include <string>

namespace vigil::test {

struct RecordingSpec {
  int compressor = 5;
  int width = 320;
  int height = 240;
  int frames = 50;  // at 25 per second
  bool sound = false;
  int camera = 1;   // the virtual camera whose title is burnt in
};

// Writes the file through AviRecorder (virtual camera pictures, a tone when `sound`);
// false with the recorder's message, or "skip: ..." when the encoder is missing here.
bool MakeRecording(const std::filesystem::path& file, const RecordingSpec& spec, std::string& error);

struct ProbeCount {
  long long frames = -1;   // video frames ffprobe decodes
  double duration_s = -1;  // of the video stream (frames / rate when the header has none)
  bool audio = false;
};
ProbeCount ProbeVideo(const std::filesystem::path& file);

// The capture tests' helper that records one virtual camera until killed.
std::string RecordHelper();

}  // namespace vigil::test
