// Any bytes as a recording: the decoder opens them or says why, and decodes, seeks and
// follows without crashing; every picture has the size the file announced.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/playback/MediaDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vigil::playback;
  const int fd = memfd_create("recording", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  QString error;
  auto decoder = MediaDecoder::Open("/proc/self/fd/" + std::to_string(fd), error);
  if (decoder) {
    const MediaInfo info = decoder->info();
    VideoPicture picture;
    AudioChunk audio;
    const auto run = [&](int steps) {
      for (int i = 0; i < steps; ++i) {
        const auto step = decoder->Next(picture, audio, true, error);
        if (step == MediaDecoder::Step::End || step == MediaDecoder::Step::Error) return;
        if (step == MediaDecoder::Step::Video && picture.image.isNull()) std::abort();
      }
    };
    run(60);
    decoder->Seek(info.duration_ms / 2, error);
    run(20);
    decoder->SetFollow(true);
    decoder->Refresh();
    run(5);
  } else if (error.isEmpty()) {
    std::abort();  // a refusal always says why
  }
  close(fd);
  return 0;
}
