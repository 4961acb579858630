// The motion detector of one channel: compares frames of the live picture, at most
// MaxPerSecond times a second, cell by cell of a 10 × 10 sensitivity grid.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vigil {

// One pass of the comparison over a row of bytes, in the variants this processor can run,
// widest first (the detector uses the first). For tests and benchmarks.
// `fold` also writes the new bytes over the reference; `compare` leaves the reference alone
// (for a reference the detector holds instead of copying).
struct FoldRowKernel {
  const char* name;
  void (*fold)(const uint8_t* cur, uint8_t* ref, const uint8_t* threshold, uint8_t* over, size_t n);
  void (*compare)(const uint8_t* cur, const uint8_t* ref, const uint8_t* threshold, uint8_t* over, size_t n);
};
std::vector<FoldRowKernel> FoldRowKernels();

class TMotionDetector {
 public:
  static constexpr int kCells = 10;
  static constexpr size_t kGridTextLength = 109;  // 10 groups of 10 digits, 9 spaces

  // A frame the detector may keep as its reference instead of copying its bytes: the owner
  // lets nothing change them while it is held, or saves what it draws over and gives it back.
  class HeldFrame {
   public:
    virtual ~HeldFrame() = default;
    // Row y as it was when the frame was compared: the frame's own bytes, or `scratch` (one
    // row long) filled with them.
    virtual const uint8_t* Row(int y, uint8_t* scratch) const = 0;
  };

  struct Frame {
    const uint8_t* data = nullptr;  // B, G, R (and a fourth byte for 32-bit), row 0 at the top
    int width = 0;
    int height = 0;
    int stride = 0;         // bytes from one row to the next
    int bytesPerPixel = 3;  // 3 or 4; others are not analysed
    int64_t time100ns = 0;
    int64_t frameNumber = 0;  // running number from 1
  };

  enum class Event { None, Motion, NoMotion };
  // One bit per cell, row by row from the top left (bit row * 10 + column).
  using CellMask = std::bitset<kCells * kCells>;
  struct Outcome {
    Event event = Event::None;
    double ratio = 0;  // share of checked cells that changed
    CellMask cells;    // the checked cells that changed
  };

  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }

  // Takes the first 109 characters with blanks around them removed; a text that is then not
  // exactly ten space-separated groups of ten digits is ignored (the last valid grid stays).
  // Returns whether the text was valid.
  bool SetGrid(std::string_view text);
  const std::string& Grid() const { return grid_; }
  int Digit(int column, int row) const { return digits_[row][column]; }
  static int ThresholdOf(int digit) { return 256 - 28 * digit; }

  // A negative value is ignored; 0 means no limit.
  void SetMaxPerSecond(double perSecond);
  int64_t MinInterval100ns() const { return minInterval_; }

  // Feeds one frame. Frames 1 to 3 and frames inside the interval give no event. With
  // `held`, a frame that becomes the reference is kept through it instead of being copied,
  // and a comparison against it only reads.
  Outcome Process(const Frame& frame, std::shared_ptr<const HeldFrame> held = nullptr);

 private:
  bool HasReference() const { return held_ || !reference_.empty(); }
  void Reinitialise(const Frame& frame);
  void PrepareThresholds();
  double CompareAndStore(const Frame& frame, std::shared_ptr<const HeldFrame> held, CellMask& cells);

  bool enabled_ = false;
  std::string grid_;  // empty until a valid grid is set: every cell off
  std::array<std::array<uint8_t, kCells>, kCells> digits_{};  // [row][column]
  double maxPerSecond_ = 0;
  int64_t minInterval_ = 0;

  // The last compared frame: held (no copy) when it came with a HeldFrame, else packed rows.
  std::shared_ptr<const HeldFrame> held_;
  std::vector<uint8_t> reference_;
  std::vector<uint8_t> scratch_;  // one row of a held reference with its covered bytes restored
  int refWidth_ = 0, refHeight_ = 0, refBpp_ = 0;
  bool hasLastCompared_ = false;
  int64_t lastCompared_ = 0;
  bool firstPending_ = true;
  // Last column (row) of each cell, inclusive: a pixel belongs to the first cell whose bound
  // is at or past it.
  std::array<int, kCells> columnEnd_{}, rowEnd_{};
  // Byte thresholds of one row for each band of cell rows, made for thresholdGrid_ and the
  // reference's size; `over_` collects how far a band's bytes went past them.
  std::vector<uint8_t> thresholds_, over_;
  std::string thresholdGrid_;
};

}  // namespace vigil
