// Counts events by source address in fixed intervals: at most `perSource` from one address
// and `total` from all of them per interval, with a bounded table of sources. What is
// refused is counted, so one line per interval can say how much was dropped.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "zellnet/src/Tick.h"

namespace vigil::hub {

class SourceLimiter {
 public:
  SourceLimiter(uint32_t perSource, uint32_t total, uint32_t interval_ms, size_t maxSources = 16384)
      : perSource_(perSource), total_(total), interval_ms_(interval_ms), maxSources_(maxSources) {}

  // True when one more event from `source` is allowed now.
  bool Allow(uint32_t source, zellnet::Tick now) {
    if (!started_ || zellnet::AtLeastAfter(now, intervalStart_, interval_ms_)) {
      started_ = true;
      intervalStart_ = now;
      counts_.clear();
      used_ = 0;
    }
    auto it = counts_.find(source);
    if (used_ >= total_ || (it == counts_.end() && counts_.size() >= maxSources_) ||
        (it != counts_.end() && it->second >= perSource_)) {
      ++dropped_;
      return false;
    }
    ++used_;
    ++counts_[source];
    return true;
  }
  // Events refused since the last call.
  uint64_t TakeDropped() {
    const uint64_t n = dropped_;
    dropped_ = 0;
    return n;
  }

 private:
  uint32_t perSource_, total_, interval_ms_;
  size_t maxSources_;
  bool started_ = false;
  zellnet::Tick intervalStart_ = 0;
  uint32_t used_ = 0;
  uint64_t dropped_ = 0;
  std::unordered_map<uint32_t, uint32_t> counts_;
};

}  // namespace vigil::hub
