/*
 * Encodes a camera's frame on its capture thread into that camera's slot buffer and stamps the
 * capture time into it. It then queues one delivery to the UI thread, which sends that same buffer
 * to each NAT viewer of the camera. A slot's busy flag stays set from queuing until Deliver is
 * done, so the buffer is never re-encoded while it is being sent.
 */
#include "remote/FrameSender.h"

#include <QMetaObject>
#include <cstring>
#include <string>

#include "settings/DebugLog.h"

namespace vigil::remote {
void InsertCaptureStamp(capture::JpegBuffer& jpeg, int64_t captureUs) {
  // Only a buffer that starts with the JPEG start-of-image marker and has room is stamped; any
  // other buffer goes out unchanged.
  if (jpeg.size < 2 || jpeg.data[0] != 0xFF || jpeg.data[1] != 0xD8) return;
  const std::string text = std::string(kCaptureStampTag) + std::to_string(captureUs);
  const size_t segment = 4 + text.size();  // marker, length, text
  if (jpeg.size + segment > jpeg.capacity) return;
  unsigned char* d = jpeg.data.get();
  // Everything after the SOI marker moves up by the segment size; the capacity check above, backed
  // by the kCaptureStampSpare bytes reserved at encoding, keeps this inside the buffer.
  std::memmove(d + 2 + segment, d + 2, jpeg.size - 2);
  d[2] = 0xFF;
  d[3] = 0xFE;
  // The big-endian length counts its own two bytes plus the text: a 20-byte text gives segment 24
  // and length 22, stored as bytes 0x00 0x16.
  d[4] = static_cast<unsigned char>((text.size() + 2) >> 8);
  d[5] = static_cast<unsigned char>((text.size() + 2) & 0xFF);
  std::memcpy(d + 6, text.data(), text.size());
  jpeg.size += segment;
}

TFrameSender::TFrameSender(std::shared_ptr<TRemoteUsers> users, TFrameSettings settings, QObject* ui)
    : users_(std::move(users)), settings_(std::move(settings)), ui_(ui) {}

void TFrameSender::SendFrame(int n, int64_t sequence, double fps, const capture::Frame& frame) {
  if (n < 1 || n > 9) return;
  const int64_t captured = WallClockUs();
  if (!users_->AnyWants(n)) return;
  if (!PacedIn(sequence, fps, settings_.rate())) return;
  Slot& s = slot(n);
  if (s.busy.load()) {
    ++s.skipped;  // the previous frame has not gone out yet
    return;
  }
  // The busy check is no lock; try_to_lock makes a second thread on the same camera drop its frame
  // instead of waiting.
  std::unique_lock lock(s.encodeMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::string error;
  if (!s.encoder.EncodeInto(frame, FrameQuality(settings_.quality()), s.buffer, error, kCaptureStampSpare)) {
    DebugLog.Write(QStringLiteral("JPEG编码失败: ") + QString::fromStdString(error));
    return;
  }
  InsertCaptureStamp(s.buffer, captured);
  ++s.encoded;
  s.busy.store(true);
  std::weak_ptr<TFrameSender> self = weak_from_this();
  QObject* ui = ui_.data();
  // The weak pointer makes a delivery queued before the sender dies do nothing. Without a UI
  // object, or when queuing fails, the flag is cleared at once so the camera is not skipped for
  // good.
  if (!ui || !QMetaObject::invokeMethod(ui, [self, n] {
        if (auto sender = self.lock()) sender->Deliver(n);
      }, Qt::QueuedConnection))
    s.busy.store(false);
}

void TFrameSender::Deliver(int n) {
  Slot& s = slot(n);
  const size_t size = s.buffer.size;
  // A reliable message above 64,996 bytes never leaves the library's send ring and blocks
  // the viewer's stream for good, whatever "MaxFrameLen" allows.
  const int maxLen = std::min(settings_.maxFrameLen(), kMaxNatMessage + 1);
  try {
    users_->ForEachNatViewer(n, [&](TNatLink& link) {
      DebugLog.WriteTagged(QStringLiteral("SENDDATA"), QString::number(size));
      // Only sizes from 1 to maxLen - 1 are sent; a negative MaxFrameLen makes every frame a
      // logged length error.
      if (size > 0 && size < static_cast<size_t>(std::max(maxLen, 0))) {
        if (!link.SendData(s.buffer.data.get(), static_cast<int>(size), static_cast<uint8_t>(n)))
          DebugLog.Write(QStringLiteral("帧数据发送失败: FStream[Idx].Size=%1").arg(size));
      } else {
        DebugLog.Write(QStringLiteral("帧长度错误: FStream[Idx].Size=%1").arg(size));
      }
    });
  } catch (const std::exception& e) {
    DebugLog.Write(QStringLiteral("发送数据异常, ") + QString::fromUtf8(e.what()));
  }
  // Cleared after all viewers, even after an exception, so the next frame may be encoded.
  s.busy.store(false);
}

}  // namespace vigil::remote
