/*
 * Turns frames into JPEG through one TurboJPEG handle per encoder, and writes BMP or JPEG files.
 * Encode lets the library allocate and then copies into a vector. EncodeInto compresses straight
 * into a reused JpegBuffer sized for the worst case. WritePicture writes through QSaveFile and
 * commits only after every step succeeds.
 */
#include "platform/capture/Picture.h"

#include <turbojpeg.h>

#include <QImage>
#include <QSaveFile>
#include <algorithm>
#include <cstring>

namespace vigil::capture {

// tjInitCompress may return null; Encode and EncodeInto then fail with a message.
JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}
JpegEncoder::~JpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

bool JpegEncoder::Encode(const Frame& frame, int quality, std::vector<uint8_t>& out, std::string& error) {
  if (!handle_) {
    error = "JPEG compressor not available";
    return false;
  }
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // TJPF_BGR matches the frame's byte order; quality is clamped, so 0 becomes 1 and 150 becomes
  // 100.
  int rc = tjCompress2(handle_, frame.data(), frame.width, frame.stride(), frame.height, TJPF_BGR, &buf, &size,
                       TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  if (rc != 0) {
    error = tjGetErrorStr2(handle_);
    // The library may have allocated a buffer before failing, so it is freed here too.
    tjFree(buf);
    return false;
  }
  out.assign(buf, buf + size);
  tjFree(buf);
  return true;
}

void JpegBuffer::Reserve(size_t bytes) {
  if (bytes <= capacity) return;
  auto grown = std::make_unique<unsigned char[]>(bytes);
  if (size > 0) std::memcpy(grown.get(), data.get(), size);
  data = std::move(grown);
  capacity = bytes;
}

bool JpegEncoder::EncodeInto(const Frame& frame, int quality, JpegBuffer& out, std::string& error, size_t spare) {
  // Cleared first so that a failure leaves no stale JPEG size behind.
  out.size = 0;
  if (!handle_) {
    error = "JPEG compressor not available";
    return false;
  }
  const unsigned long worst = tjBufSize(frame.width, frame.height, TJSAMP_420);
  // tjBufSize reports invalid dimensions as -1.
  if (worst == static_cast<unsigned long>(-1)) {
    error = tjGetErrorStr2(handle_);
    return false;
  }
  out.Reserve(worst + spare);
  unsigned char* buf = out.data.get();
  unsigned long size = worst;
  if (tjCompress2(handle_, frame.data(), frame.width, frame.stride(), frame.height, TJPF_BGR, &buf, &size,
                  TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
    error = tjGetErrorStr2(handle_);
    return false;
  }
  out.size = size;
  return true;
}

bool WritePicture(const Frame& frame, const std::filesystem::path& file, PictureFormat format, int quality,
                  JpegEncoder& jpeg, std::string& error) {
  QSaveFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly)) {
    error = "cannot create " + file.string() + ": " + out.errorString().toStdString();
    return false;
  }
  if (format == PictureFormat::Jpeg) {
    std::vector<uint8_t> bytes;
    // Returning without commit discards QSaveFile's temporary file, so an existing picture stays
    // untouched.
    if (!jpeg.Encode(frame, quality, bytes, error)) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  } else {
    // Wraps the frame's bytes in place without copying.
    QImage image(frame.data(), frame.width, frame.height, frame.stride(), QImage::Format_BGR888);
    if (!image.save(&out, "BMP")) {
      error = "cannot write " + file.string() + ": " + out.errorString().toStdString();
      return false;
    }
  }
  if (!out.commit()) {
    error = "cannot write " + file.string() + ": " + out.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace vigil::capture
