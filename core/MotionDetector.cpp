#include "core/MotionDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vigil {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// For each byte: how far its change from the reference goes past the threshold of its
// cell (0 when it does not), folded into `over` with max; with kStore the reference then takes
// the new bytes. One pass over a whole row: memory sets the pace once the arithmetic is wide
// enough (the widest the processor has is picked at start), so a reference that need not be
// written (one held, not copied) saves a third of the traffic.
// The reference is written only by the storing variant.
template <bool kStore>
using Ref = std::conditional_t<kStore, uint8_t*, const uint8_t*>;

template <bool kStore>
void FoldRowScalar(const uint8_t* __restrict cur, Ref<kStore> __restrict ref, const uint8_t* __restrict threshold,
                   uint8_t* __restrict over, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = cur[i], b = ref[i];
    uint8_t d = static_cast<uint8_t>((a > b ? a : b) - (a > b ? b : a));
    uint8_t t = threshold[i];
    uint8_t past = static_cast<uint8_t>(d > t ? d - t : 0);
    over[i] = past > over[i] ? past : over[i];
    if constexpr (kStore) ref[i] = a;
  }
}

#if defined(__x86_64__)
template <bool kStore>
__attribute__((target("avx2"))) void FoldRowAvx2(const uint8_t* __restrict cur, Ref<kStore> __restrict ref,
                                                 const uint8_t* __restrict threshold, uint8_t* __restrict over,
                                                 size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + i));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(threshold + i));
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(over + i));
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(over + i), _mm256_max_epu8(o, _mm256_subs_epu8(d, t)));
    if constexpr (kStore) _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref + i), a);
  }
  FoldRowScalar<kStore>(cur + i, ref + i, threshold + i, over + i, n - i);
}

template <bool kStore>
__attribute__((target("avx512f,avx512bw"))) void FoldRowAvx512(const uint8_t* __restrict cur,
                                                               Ref<kStore> __restrict ref,
                                                               const uint8_t* __restrict threshold,
                                                               uint8_t* __restrict over, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(cur + i);
    const __m512i b = _mm512_loadu_si512(ref + i);
    const __m512i d = _mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a));
    const __m512i past = _mm512_subs_epu8(d, _mm512_loadu_si512(threshold + i));
    _mm512_storeu_si512(over + i, _mm512_max_epu8(_mm512_loadu_si512(over + i), past));
    if constexpr (kStore) _mm512_storeu_si512(ref + i, a);
  }
  if (i == n) return;
  // The rest of the row as one masked block: no scalar tail.
  const __mmask64 m = (__mmask64{1} << (n - i)) - 1;
  const __m512i a = _mm512_maskz_loadu_epi8(m, cur + i);
  const __m512i b = _mm512_maskz_loadu_epi8(m, ref + i);
  const __m512i d = _mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a));
  const __m512i past = _mm512_subs_epu8(d, _mm512_maskz_loadu_epi8(m, threshold + i));
  _mm512_mask_storeu_epi8(over + i, m, _mm512_max_epu8(_mm512_maskz_loadu_epi8(m, over + i), past));
  if constexpr (kStore) _mm512_mask_storeu_epi8(ref + i, m, a);
}
#endif

std::vector<FoldRowKernel> AvailableKernels() {
  std::vector<FoldRowKernel> kernels;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw"))
    kernels.push_back({"avx512bw", FoldRowAvx512<true>, FoldRowAvx512<false>});
  if (__builtin_cpu_supports("avx2"))
    kernels.push_back({"avx2", FoldRowAvx2<true>, FoldRowAvx2<false>});
#endif
  kernels.push_back({"scalar", FoldRowScalar<true>, FoldRowScalar<false>});
  return kernels;
}

// Whether any byte of [from, to) is not zero: one OR over the whole span, which the compiler
// vectorises (a search that stops at the first hit stays byte by byte).
bool AnyNonZero(const uint8_t* from, const uint8_t* to) {
  uint8_t any = 0;
  for (; from < to; ++from) any |= *from;
  return any != 0;
}

// The best kernel of this processor, picked once.
const FoldRowKernel& FoldRow() {
  static const FoldRowKernel best = AvailableKernels().front();
  return best;
}

}  // namespace

std::vector<FoldRowKernel> FoldRowKernels() { return AvailableKernels(); }

bool TMotionDetector::SetGrid(std::string_view text) {
  text = text.substr(0, kGridTextLength);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.size() != kGridTextLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool separator = i % 11 == 10;
    if (separator ? text[i] != ' ' : (text[i] < '0' || text[i] > '9')) return false;
  }
  if (text == grid_) return true;
  grid_ = text;
  for (int r = 0; r < kCells; ++r)
    for (int c = 0; c < kCells; ++c) digits_[r][c] = static_cast<uint8_t>(text[r * 11 + c] - '0');
  return true;
}

void TMotionDetector::SetMaxPerSecond(double perSecond) {
  if (perSecond < 0 || std::isnan(perSecond)) return;
  maxPerSecond_ = perSecond;
  minInterval_ = perSecond > 0 ? std::llround(10'000'000.0 / perSecond) : 0;
}

void TMotionDetector::Reinitialise(const Frame& frame) {
  hasLastCompared_ = false;
  refWidth_ = frame.width;
  refHeight_ = frame.height;
  refBpp_ = frame.bytesPerPixel;
  thresholds_.clear();
  for (int i = 0; i < kCells; ++i) {
    // Bound i is round((i + 1) × size / 10); the last cell takes whatever remains.
    columnEnd_[i] = i == kCells - 1 ? INT_MAX
                                    : static_cast<int>(std::lround((i + 1) * frame.width / 10.0));
    rowEnd_[i] = i == kCells - 1 ? INT_MAX
                                 : static_cast<int>(std::lround((i + 1) * frame.height / 10.0));
  }
}

void TMotionDetector::PrepareThresholds() {
  // Per band of cell rows, the threshold of every byte of a row; 255 where nothing is
  // checked (a difference never goes past it) and for the unused fourth byte.
  const size_t rowBytes = static_cast<size_t>(refWidth_) * static_cast<size_t>(refBpp_);
  thresholds_.assign(static_cast<size_t>(kCells) * rowBytes, 255);
  for (int r = 0; r < kCells; ++r) {
    uint8_t* band = thresholds_.data() + static_cast<size_t>(r) * rowBytes;
    int x = 0;
    for (int c = 0; c < kCells && x < refWidth_; ++c) {
      const int end = std::min(columnEnd_[c], refWidth_ - 1);
      if (end < x) continue;
      if (digits_[r][c] != 0)
        for (int px = x; px <= end; ++px)
          for (int k = 0; k < 3; ++k)
            band[static_cast<size_t>(px * refBpp_ + k)] = static_cast<uint8_t>(ThresholdOf(digits_[r][c]));
      x = end + 1;
    }
  }
  thresholdGrid_ = grid_;
}

double TMotionDetector::CompareAndStore(const Frame& frame, std::shared_ptr<const HeldFrame> held,
                                       CellMask& cells) {
  if (thresholdGrid_ != grid_ || thresholds_.empty()) PrepareThresholds();
  const size_t rowBytes = static_cast<size_t>(frame.width) * static_cast<size_t>(refBpp_);
  over_.resize(rowBytes);
  // A held reference is only read; a frame that will be held is not copied. Only a frame
  // without a holder after a held reference is copied on its own.
  const bool copyFrame = !held;
  if (held_) {
    scratch_.resize(rowBytes);
    if (copyFrame) reference_.resize(rowBytes * static_cast<size_t>(frame.height));
  }
  const FoldRowKernel& kernel = FoldRow();
  int checked = 0, changed = 0;
  int y = 0;
  for (int r = 0; r < kCells; ++r) {
    const int last = std::min(rowEnd_[r], frame.height - 1);
    if (last < y) continue;
    std::fill(over_.begin(), over_.end(), 0);
    const uint8_t* band = thresholds_.data() + static_cast<size_t>(r) * rowBytes;
    for (; y <= last; ++y) {
      const uint8_t* cur = frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride;
      const size_t at = static_cast<size_t>(y) * rowBytes;
      if (held_) {
        kernel.compare(cur, held_->Row(y, scratch_.data()), band, over_.data(), rowBytes);
        if (copyFrame) std::memcpy(reference_.data() + at, cur, rowBytes);
      } else if (copyFrame) {
        kernel.fold(cur, reference_.data() + at, band, over_.data(), rowBytes);
      } else {
        kernel.compare(cur, reference_.data() + at, band, over_.data(), rowBytes);
      }
    }
    // A cell changed when any of its bytes went past its threshold.
    int x = 0;
    for (int c = 0; c < kCells && x < frame.width; ++c) {
      const int end = std::min(columnEnd_[c], frame.width - 1);
      if (end < x) continue;
      if (digits_[r][c] != 0) {
        ++checked;
        const bool moved = AnyNonZero(over_.data() + static_cast<std::ptrdiff_t>(x) * refBpp_,
                                      over_.data() + static_cast<std::ptrdiff_t>(end + 1) * refBpp_);
        changed += moved;
        if (moved) cells.set(static_cast<size_t>(r * kCells + c));
      }
      x = end + 1;
    }
  }
  if (copyFrame) {
    held_.reset();
  } else {
    held_ = std::move(held);
    reference_.clear();  // keeps its capacity for a later frame without a holder
  }
  return checked ? static_cast<double>(changed) / checked : 0.0;
}

TMotionDetector::Outcome TMotionDetector::Process(const Frame& frame, std::shared_ptr<const HeldFrame> held) {
  if (!enabled_) return {};
  if (minInterval_ > 0 && hasLastCompared_ && frame.time100ns - lastCompared_ < minInterval_) return {};
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0 ||
      (frame.bytesPerPixel != 3 && frame.bytesPerPixel != 4) ||
      frame.stride < frame.width * frame.bytesPerPixel)
    return {};

  double ratio = 0;
  CellMask cells;
  if (!HasReference() || frame.width != refWidth_ || frame.height != refHeight_ ||
      frame.bytesPerPixel != refBpp_) {
    Reinitialise(frame);
    // The frame becomes the reference: held, or copied into a buffer that only grows, so
    // steady running allocates nothing.
    held_ = std::move(held);
    reference_.clear();
    if (!held_) {
      const size_t rowBytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.bytesPerPixel);
      reference_.resize(rowBytes * static_cast<size_t>(frame.height));
      for (int y = 0; y < frame.height; ++y)
        std::memcpy(reference_.data() + static_cast<size_t>(y) * rowBytes,
                    frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride, rowBytes);
    }
  } else {
    ratio = CompareAndStore(frame, std::move(held), cells);  // the frame becomes the reference on the way
    lastCompared_ = frame.time100ns;
    hasLastCompared_ = true;
    if (firstPending_) {
      firstPending_ = false;
      ratio = 0;
      cells.reset();
    }
  }

  if (frame.frameNumber <= 3) return {};
  return {ratio > 0 ? Event::Motion : Event::NoMotion, ratio, cells};
}

}  // namespace vigil
