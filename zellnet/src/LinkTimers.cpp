/*
 * Chooses the timer rules and keeps two send aids: an RTT estimator that keeps smoothed time and
 * variance as scaled integers, feeding retransmission timeouts and exponential backoff, and a
 * token pacer whose refill rate follows the smoothed RTT and window.
 */
#include "zellnet/src/LinkTimers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zellnet {

TimerRules DefaultTimerRules() {
  // The environment variable wins over the build flag; any other value falls through to it.
  const char* env = std::getenv("ZELLNET_TIMERS");
  if (env && std::strcmp(env, "classic") == 0) return TimerRules::kClassic;
  if (env && std::strcmp(env, "adaptive") == 0) return TimerRules::kAdaptive;
#ifdef ZELLNET_CLASSIC_TIMERS
  return TimerRules::kClassic;
#else
  return TimerRules::kAdaptive;
#endif
}

void RttEstimator::Sample(uint32_t rtt_ms) {
  rtt_ms = std::min(rtt_ms, kMaxRto_ms);
  if (!m_bHasSample) {
    m_bHasSample = true;
    // The values are scaled by 8 and 4, so a first 100 ms sample gives SRTT 100 and RTTVAR 50.
    m_nSrtt8 = rtt_ms * 8;
    m_nRttVar4 = rtt_ms * 2;  // RTTVAR = R/2
  } else {
    // RTTVAR = 3/4 RTTVAR + 1/4 |SRTT - R|; SRTT = 7/8 SRTT + 1/8 R (in scaled integers).
    const uint32_t srtt = m_nSrtt8 / 8;
    const uint32_t delta = srtt > rtt_ms ? srtt - rtt_ms : rtt_ms - srtt;
    m_nRttVar4 = m_nRttVar4 - m_nRttVar4 / 4 + delta;
    m_nSrtt8 = m_nSrtt8 - m_nSrtt8 / 8 + rtt_ms;
  }
  const uint32_t rto = srtt() + std::max(kGranularity_ms, m_nRttVar4);  // SRTT + max(G, 4 RTTVAR)
  m_nRto = std::clamp(rto, kMinRto_ms, kMaxRto_ms);
}

uint32_t RttEstimator::BackedOff(uint32_t retries, uint32_t cap_ms) const {
  // The shift is capped at 16, and the cap is never below the current RTO.
  const uint64_t backed = static_cast<uint64_t>(m_nRto) << std::min(retries, 16u);
  return static_cast<uint32_t>(std::min<uint64_t>(backed, std::max(cap_ms, m_nRto)));
}

void Pacer::Refill(Tick now, uint32_t srtt_ms, int window) {
  if (m_started) {
    // 1.5 windows per round trip: the window, not the pacer, limits a clean path.
    const double perMs = 1.5 * window / std::max<uint32_t>(srtt_ms, 1);
    m_tokens = std::min(kBurst, m_tokens + perMs * ElapsedMs(now, m_last));
  }
  // The first call only stamps the time, so no tokens build up before it.
  m_started = true;
  m_last = now;
}

bool Pacer::Take() {
  if (m_tokens < 1) return false;
  m_tokens -= 1;
  return true;
}

}  // namespace zellnet
