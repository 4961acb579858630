// The send window of one link (the name is historical; it is not a thread): which of the
// 256 sequence slots are in flight, how often each was resent and when, and where the
// search for the next due retransmission starts. At most 30 sequence numbers lie between
// the base and the next send sequence. Under the classic rules a slot falls due 1.5 s after
// its last transmission, searched from a cursor; under the adaptive rules after the
// round-trip estimate's timeout (backed off per resend), or at once when acknowledgements of
// three segments sent after it arrived while it is still outstanding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zellnet/src/LinkTimers.h"
#include "zellnet/src/Tick.h"

namespace zellnet {

class CUdpThread {
 public:
  static constexpr int kWindow = 30;
  static constexpr uint32_t kResendAfter_ms = 1500;
  static constexpr uint32_t kLaterAcksForFastResend = 3;
  static constexpr uint32_t kBackOffCap_ms = 2000;

  enum class WorkKind { kNothing, kRetransmit, kNewData };
  struct Work {
    WorkKind kind = WorkKind::kNothing;
    uint8_t slot = 0;       // kRetransmit: the slot that is due
    uint32_t count = 0;     // kRetransmit: the transmission count it would reach
  };

  explicit CUdpThread(TimerRules rules = TimerRules::kClassic) : m_rules(rules) {}
  void Reset() { *this = CUdpThread(m_rules); }
  void MarkSent(uint8_t slot, Tick now);
  // A due retransmission, else whether the window has room for new data.
  Work AskForWork(Tick now);
  // `slot` (the one AskForWork named) was sent again.
  void MarkResent(uint8_t slot, Tick now);
  // True when the acknowledgement freed a slot in flight; slides the base past every
  // acknowledged slot at its front. When the slot had been sent only once, `sentOnceAt`
  // gets its send time (Karn's rule: only those give round-trip samples).
  bool Acknowledge(uint16_t seq, std::optional<Tick>* sentOnceAt = nullptr);

  // The peer answered for the first time: resends while it could not answer (a classic
  // peer still punching) no longer count towards the loss of the link.
  void ForgiveRetries();

  TimerRules rules() const { return m_rules; }
  const RttEstimator& rtt() const { return m_rtt; }
  RttEstimator& rtt() { return m_rtt; }

  int span() const { return m_nSpan; }
  uint16_t base() const { return m_nBase; }
  bool InFlight(uint8_t slot) const { return m_bInFlight[slot]; }

 private:
  // One slot on, wrapping from the end of the window to its base.
  void Step();
  Work AskClassic(Tick now);
  Work AskAdaptive(Tick now);

  TimerRules m_rules;
  RttEstimator m_rtt;
  uint32_t m_nSerial = 0;                  // counts transmissions, new and resent
  std::array<uint32_t, 256> m_serial{};    // of each slot's last transmission
  std::array<uint8_t, 256> m_nLaterAcks{};  // acks of later transmissions since then
  std::array<bool, 256> m_bResent{};       // sent more than once: no round-trip sample

  uint8_t m_nCursor = 0;
  std::array<bool, 256> m_bInFlight{};
  std::array<uint8_t, 256> m_nRetry{};
  std::array<Tick, 256> m_dwLastSend{};
  int m_nSpan = 0;
  uint16_t m_nBase = 0;
};

}  // namespace zellnet
