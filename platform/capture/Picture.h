// Still pictures of frames: JPEG through libjpeg-turbo, BMP through Qt's image writer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/Frame.h"

namespace vigil::capture {

enum class PictureFormat { Bmp, Jpeg };

// A JPEG output buffer that keeps its memory from frame to frame.
struct JpegBuffer {
  std::unique_ptr<unsigned char[]> data;
  size_t capacity = 0;
  size_t size = 0;  // bytes of the last JFIF file
  // Makes room for `bytes` (keeping the contents); never shrinks.
  void Reserve(size_t bytes);
};

// One TurboJPEG compressor, reused for every frame of a channel.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Replaces `out` with a complete JFIF file; false (and `error`) when compression fails.
  bool Encode(const Frame& frame, int quality, std::vector<uint8_t>& out, std::string& error);
  // The same into `out`, grown once to the worst case for the frame size plus `spare` bytes,
  // so a steady stream allocates nothing.
  bool EncodeInto(const Frame& frame, int quality, JpegBuffer& out, std::string& error, size_t spare = 0);

 private:
  void* handle_;
};

// Writes the frame to `file` through a temporary file and a rename, so a reader never sees
// half a picture. False with a message when the picture cannot be written.
bool WritePicture(const Frame& frame, const std::filesystem::path& file, PictureFormat format, int quality,
                  JpegEncoder& jpeg, std::string& error);

}  // namespace vigil::capture
