// How a link times its resends and paces its sending. The adaptive rules measure the
// round trip (RFC 6298 with Karn's rule), resend early after three later acknowledgements and
// send as soon as the window allows; the classic rules resend after a fixed 1.5 s and send
// one segment per 100 ms tick or acknowledgement. Both speak the same wire format, so either
// side may use either.
#pragma once

#include <algorithm>
#include <cstdint>

#include "zellnet/src/Tick.h"

namespace zellnet {

enum class TimerRules { kAdaptive, kClassic };

// The rules a new instance starts with: classic when built with ZELLNET_CLASSIC_TIMERS or
// when the environment variable ZELLNET_TIMERS is "classic", adaptive when it is "adaptive".
TimerRules DefaultTimerRules();

// The retransmission timeout of RFC 6298 from round-trip samples of segments sent once.
class RttEstimator {
 public:
  static constexpr uint32_t kInitialRto_ms = 1000;
  static constexpr uint32_t kMinRto_ms = 200;
  static constexpr uint32_t kMaxRto_ms = 60000;
  static constexpr uint32_t kGranularity_ms = 1;

  void Sample(uint32_t rtt_ms);
  bool HasSample() const { return m_bHasSample; }
  uint32_t srtt() const { return m_nSrtt8 / 8; }      // ms
  uint32_t rttvar() const { return m_nRttVar4 / 4; }  // ms
  uint32_t rto() const { return m_nRto; }
  // The timeout for a segment already resent `retries` times: doubled per resend, but never
  // beyond `cap_ms` (or the timeout itself when that is larger), so a dead peer is still
  // noticed after ten unanswered resends in about the classic time.
  uint32_t BackedOff(uint32_t retries, uint32_t cap_ms) const;

 private:
  bool m_bHasSample = false;
  uint32_t m_nSrtt8 = 0;    // SRTT × 8
  uint32_t m_nRttVar4 = 0;  // RTTVAR × 4
  uint32_t m_nRto = kInitialRto_ms;
};

// Spreads a burst over time: at most `burst` segments at once, refilled at a rate that
// carries the whole window once per smoothed round trip with some headroom, and by one
// segment per acknowledgement (a segment left the path, so one may enter: the link runs
// self-clocked on paths far faster than the millisecond clock).
class Pacer {
 public:
  static constexpr double kBurst = 16;

  void Refill(Tick now, uint32_t srtt_ms, int window);
  bool Take();
  void Credit() { m_tokens = std::min(kBurst, m_tokens + 1); }
  bool Empty() const { return m_tokens < 1; }

 private:
  double m_tokens = kBurst;
  Tick m_last = 0;
  bool m_started = false;
};

}  // namespace zellnet
