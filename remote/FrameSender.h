// SendFrame: camera frames to NAT viewers. The channel's encoder thread paces and encodes (one JPEG
// encoder and buffer per camera, only for cameras some viewer asked for); the UI thread hands
// the one buffer to every NAT viewer that asked for that camera. While a camera's buffer is
// still waiting for the UI thread, its next frames are dropped unencoded: live video never
// queues.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/capture/Frame.h"
#include "platform/capture/Picture.h"
#include "remote/RemoteUsers.h"

namespace vigil::remote {

// Settings read at each frame ("Rate", "Quality", "MaxFrameLen").
struct TFrameSettings {
  std::function<int()> rate;
  std::function<int()> quality;
  std::function<int()> maxFrameLen;
};

// A COM segment after the JPEG's SOI marker carries the capture time (microseconds since
// the Unix epoch), so a viewer on the same clock can tell the delay; it is still one
// complete JFIF file.
inline constexpr size_t kCaptureStampSpare = 32;
void InsertCaptureStamp(capture::JpegBuffer& jpeg, int64_t captureUs);

class TFrameSender : public std::enable_shared_from_this<TFrameSender> {
 public:
  // `ui` is an object of the UI thread: deliveries are queued to it (and dropped once it is
  // gone).
  TFrameSender(std::shared_ptr<TRemoteUsers> users, TFrameSettings settings, QObject* ui);

  // Capture thread of camera n (1..9). `fps` is the camera's current frame rate.
  void SendFrame(int n, int64_t sequence, double fps, const capture::Frame& frame);

  // UI thread: hands camera n's buffer to its NAT viewers.
  void Deliver(int n);

  // Counters for tests and benchmarks.
  int64_t Encoded(int n) const { return slot(n).encoded.load(); }
  int64_t Skipped(int n) const { return slot(n).skipped.load(); }

 private:
  struct Slot {
    std::mutex encodeMutex;  // one encoder thread per camera; guards against a second one
    capture::JpegEncoder encoder;
    capture::JpegBuffer buffer;
    std::atomic<bool> busy{false};  // the buffer waits for the UI thread
    std::atomic<int64_t> encoded{0};
    std::atomic<int64_t> skipped{0};
  };
  Slot& slot(int n) { return slots_[static_cast<size_t>(n - 1)]; }
  const Slot& slot(int n) const { return slots_[static_cast<size_t>(n - 1)]; }

  std::shared_ptr<TRemoteUsers> users_;
  TFrameSettings settings_;
  QPointer<QObject> ui_;
  std::array<Slot, 9> slots_;
};

}  // namespace vigil::remote
