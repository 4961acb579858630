// One video picture as the capture layer passes it around: packed 24-bit BGR, row 0 at the
// top. The UI wraps it without a copy: QImage(data(), width, height, stride, Format_BGR888).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vigil::capture {

struct Frame {
  int width = 0;
  int height = 0;
  int64_t number = 0;    // running frame number of the channel, the first frame is 1
  int64_t time_100ns = 0;  // capture time since the channel started, 100-ns units
  std::vector<uint8_t> bgr;
  // Set while someone (the motion detector) keeps the frame's bytes as they were captured:
  // drawing into the frame then saves the bytes it covers first, in `covered`.
  bool saveCovered = false;
  struct CoveredSpan {
    int row = 0;
    int offset = 0;  // first byte in the row
    int size = 0;
    size_t at = 0;  // into coveredBytes
  };
  std::vector<CoveredSpan> covered;  // in the order drawn: the first save of a byte holds its original
  std::vector<uint8_t> coveredBytes;
  // A source that paints the same still picture under every frame tags the buffer with it
  // (a number of its own, never reused) and from then on `drawn` holds, per row, the pixels
  // [first, second) painted over that picture, so that the next frame in this buffer
  // restores only those. 0: the buffer holds no known picture.
  uint64_t scene = 0;
  std::vector<std::pair<int, int>> drawn;

  int stride() const { return width * 3; }
  uint8_t* data() { return bgr.data(); }
  const uint8_t* data() const { return bgr.data(); }
  uint8_t* row(int y) { return bgr.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return bgr.data() + static_cast<size_t>(y) * stride(); }
  void Resize(int w, int h) {
    if (w != width || h != height) {
      scene = 0;
      drawn.clear();
    }
    width = w;
    height = h;
    bgr.resize(static_cast<size_t>(w) * h * 3);
    saveCovered = false;
    covered.clear();
    coveredBytes.clear();
  }
  // Called by whatever draws before it changes pixels [x0, x1) of row y.
  void WillDraw(int y, int x0, int x1) {
    if (x1 <= x0) return;
    if (!drawn.empty()) {
      auto& span = drawn[static_cast<size_t>(y)];
      span = {std::min(span.first, x0), std::max(span.second, x1)};
    }
    if (!saveCovered) return;
    const uint8_t* p = row(y) + static_cast<size_t>(x0) * 3;
    const int size = (x1 - x0) * 3;
    covered.push_back({y, x0 * 3, size, coveredBytes.size()});
    coveredBytes.insert(coveredBytes.end(), p, p + size);
  }
};

using FramePtr = std::shared_ptr<Frame>;
using ConstFramePtr = std::shared_ptr<const Frame>;

// Recycles frame buffers: a frame comes back to the pool when its last holder lets it go
// (on whichever thread), so a steady stream allocates no pictures after its first few frames.
class FramePool {
 public:
  // Keeps at most `kept` free buffers.
  explicit FramePool(size_t kept = 4) : shelf_(std::make_shared<Shelf>()) { shelf_->kept = kept; }

  FramePtr Acquire(int width, int height) {
    std::unique_ptr<Frame> f;
    {
      std::lock_guard lock(shelf_->mutex);
      if (!shelf_->free.empty()) {
        f = std::move(shelf_->free.back());
        shelf_->free.pop_back();
      }
    }
    if (!f) f = std::make_unique<Frame>();
    f->Resize(width, height);
    return FramePtr(f.release(), Return{shelf_});
  }

 private:
  struct Shelf {
    std::mutex mutex;
    size_t kept = 4;
    std::vector<std::unique_ptr<Frame>> free;
  };
  // The deleter: the shelf outlives the pool while frames of it are still held.
  struct Return {
    std::shared_ptr<Shelf> shelf;
    void operator()(Frame* frame) const {
      std::unique_ptr<Frame> f(frame);
      std::lock_guard lock(shelf->mutex);
      if (shelf->free.size() < shelf->kept) shelf->free.push_back(std::move(f));
    }
  };
  std::shared_ptr<Shelf> shelf_;
};

// The newest frame of a channel, for the preview: the capture thread replaces it, readers
// take a shared reference, so a slow reader never holds the capture up.
class LatestFrameSlot {
 public:
  void Put(ConstFramePtr frame) {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
  }
  ConstFramePtr Get() const {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  void Clear() { Put(nullptr); }

 private:
  mutable std::mutex mutex_;
  ConstFramePtr frame_;
};

}  // namespace vigil::capture
