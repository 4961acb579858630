#include "core/DetectorHook.h"

#include <algorithm>
#include <cstring>

#include "core/AlarmRules.h"

namespace vigil {

namespace {

constexpr double kComparisonsPerSecond = 2;

// A captured frame as the detector's reference. The capture thread draws the overlay into
// it after the comparison; the bytes drawn over were saved and are put back row by row.
class HeldCaptureFrame final : public TMotionDetector::HeldFrame {
 public:
  explicit HeldCaptureFrame(capture::ConstFramePtr frame) : frame_(std::move(frame)) {}

  const uint8_t* Row(int y, uint8_t* scratch) const override {
    if (frame_->covered.empty()) return frame_->row(y);
    if (byRow_.empty()) Index();
    auto first = std::lower_bound(byRow_.begin(), byRow_.end(), y,
                                  [this](size_t i, int row) { return frame_->covered[i].row < row; });
    if (first == byRow_.end() || frame_->covered[*first].row != y) return frame_->row(y);
    std::memcpy(scratch, frame_->row(y), static_cast<size_t>(frame_->stride()));
    // Latest save first, so that the first save of a byte (its original) is put back last.
    auto end = first;
    while (end != byRow_.end() && frame_->covered[*end].row == y) ++end;
    for (auto it = end; it != first;) {
      const capture::Frame::CoveredSpan& s = frame_->covered[*--it];
      std::memcpy(scratch + s.offset, frame_->coveredBytes.data() + s.at, static_cast<size_t>(s.size));
    }
    return scratch;
  }

 private:
  // The spans in row order, each row's in the order saved. Built at the first comparison
  // against the frame, when the drawing on it is done.
  void Index() const {
    byRow_.resize(frame_->covered.size());
    for (size_t i = 0; i < byRow_.size(); ++i) byRow_[i] = i;
    std::stable_sort(byRow_.begin(), byRow_.end(),
                     [this](size_t a, size_t b) { return frame_->covered[a].row < frame_->covered[b].row; });
  }

  capture::ConstFramePtr frame_;
  mutable std::vector<size_t> byRow_;
};

}  // namespace

TDetectorHook::TDetectorHook() {
  detector_.SetEnabled(false);
  detector_.SetGrid(kInitialDetectorGrid);
  detector_.SetMaxPerSecond(kComparisonsPerSecond);
  wanted_.grid = kInitialDetectorGrid;
}

void TDetectorHook::Configure(bool enabled, const std::string& grid) {
  std::lock_guard lock(mutex_);
  if (wanted_.enabled == enabled && wanted_.grid == grid) return;
  wanted_ = {enabled, grid};
  changed_ = true;
}

bool TDetectorHook::Enabled() const {
  std::lock_guard lock(mutex_);
  return wanted_.enabled;
}

std::optional<TMotionDetector::CellMask> TDetectorHook::LastChangedCells() const {
  std::lock_guard lock(mutex_);
  if (!wanted_.enabled) return std::nullopt;
  return lastCells_;
}

std::optional<capture::MotionResult> TDetectorHook::OnFrame(const capture::Frame& frame) {
  return Run(frame, nullptr);
}

std::optional<capture::MotionResult> TDetectorHook::OnSharedFrame(const capture::FramePtr& frame) {
  return Run(*frame, frame);
}

std::optional<capture::MotionResult> TDetectorHook::Run(const capture::Frame& frame,
                                                        const capture::FramePtr& owner) {
  {
    std::lock_guard lock(mutex_);
    if (changed_) {
      if (!wanted_.enabled) lastCells_.reset();
      detector_.SetGrid(wanted_.grid);
      detector_.SetEnabled(wanted_.enabled);
      changed_ = false;
    }
  }
  if (!detector_.Enabled()) return std::nullopt;
  TMotionDetector::Frame f;
  f.data = frame.data();
  f.width = frame.width;
  f.height = frame.height;
  f.stride = frame.stride();
  f.bytesPerPixel = 3;
  f.time100ns = frame.time_100ns;
  f.frameNumber = frame.number;
  std::shared_ptr<const HeldCaptureFrame> held;
  if (owner) held = std::make_shared<HeldCaptureFrame>(owner);
  const TMotionDetector::Outcome outcome = detector_.Process(f, held);
  // Kept as the reference: what is drawn into the frame from now on saves what it covers.
  if (held && held.use_count() > 1) owner->saveCovered = true;
  if (outcome.event != TMotionDetector::Event::None) {
    std::lock_guard lock(mutex_);
    lastCells_ = outcome.cells;
  }
  switch (outcome.event) {
    case TMotionDetector::Event::Motion: return capture::MotionResult{true, outcome.ratio};
    case TMotionDetector::Event::NoMotion: return capture::MotionResult{false, 0};
    case TMotionDetector::Event::None: break;
  }
  return std::nullopt;
}

}  // namespace vigil
