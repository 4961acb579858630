/*
 * Holds one fixed table of video compressors and answers lookups on it: the whole table as a span,
 * one entry by index with a bounds check, the display names in table order, and one bit rate that
 * grows with picture size and frame rate.
 */
#include "platform/capture/Compressors.h"

#include <QStringList>
#include <array>
#include <cmath>

namespace vigil::capture {

namespace {

constexpr std::array kCompressors{
    CompressorInfo{"Uncompressed RGB", "rawvideo", "", "bgr24", false},
    CompressorInfo{"Motion JPEG", "mjpeg", "MJPG", "yuvj420p", true},
    CompressorInfo{"Microsoft MPEG-4 V2", "msmpeg4v2", "MP42", "yuv420p", true},
    // Takes only the CIF family of sizes (176x144, 352x288, 704x576 ...).
    CompressorInfo{"H.263", "h263", "H263", "yuv420p", true},
    CompressorInfo{"FFV1 Lossless", "ffv1", "FFV1", "yuv420p", false},
    CompressorInfo{"XviD MPEG-4 Codec", "mpeg4", "XVID", "yuv420p", true},
    CompressorInfo{"H.264", "libx264", "H264", "yuv420p", true},
};

}  // namespace

std::span<const CompressorInfo> Compressors() { return kCompressors; }

const CompressorInfo* FindCompressor(int index) {
  // Any index outside the table, including a negative one, gives null instead of reading past the
  // array.
  if (index < 0 || index >= static_cast<int>(kCompressors.size())) return nullptr;
  return &kCompressors[static_cast<size_t>(index)];
}

QStringList CompressorNames() {
  QStringList names;
  for (const auto& c : kCompressors) names << QString::fromLatin1(c.name);
  return names;
}

// A non-positive rate counts as 25 fps, so 320x240 at 0 fps gives 0.15 * 76800 * 25 = 288000
// bit/s.
int64_t BitRateFor(int width, int height, double fps) {
  // About 0.15 bit per pixel: 1.15 Mbit/s for 640x480 at 25 frames per second.
  return std::llround(0.15 * width * height * (fps > 0 ? fps : 25.0));
}

}  // namespace vigil::capture
