/*
 * Keeps the per-slot send state of one link's window, slots indexed by the low byte of the
 * sequence number. MarkSent records each new segment and widens the span; AskForWork names a due
 * retransmission or says whether new data fits; MarkResent records the resend; Acknowledge frees a
 * slot and slides the base. The serial counter orders every transmission so that adaptive fast
 * resends can tell which segments left later.
 */
#include "zellnet/src/CUdpThread.h"

namespace zellnet {

// The span grows by one, so `slot` is expected to be the one just past the window's end.
void CUdpThread::MarkSent(uint8_t slot, Tick now) {
  m_bInFlight[slot] = true;
  m_dwLastSend[slot] = now;
  m_nRetry[slot] = 0;
  m_serial[slot] = ++m_nSerial;
  m_nLaterAcks[slot] = 0;
  m_bResent[slot] = false;
  ++m_nSpan;
}

// The end is computed in 8 bits. For example, with base 250 and span 10 the end is 4, so the
// cursor runs 250…255, 0…3 and then returns to 250.
void CUdpThread::Step() {
  const auto b = static_cast<uint8_t>(m_nBase);
  const auto e = static_cast<uint8_t>(b + m_nSpan);
  ++m_nCursor;
  if (m_nCursor == e) m_nCursor = b;
}

CUdpThread::Work CUdpThread::AskForWork(Tick now) {
  return m_rules == TimerRules::kClassic ? AskClassic(now) : AskAdaptive(now);
}

CUdpThread::Work CUdpThread::AskClassic(Tick now) {
  // An in-flight slot that is not due costs two units of the budget, any other slot one.
  for (int k = 0; k < m_nSpan;) {
    if (m_bInFlight[m_nCursor]) {
      if (MoreThanAfter(now, m_dwLastSend[m_nCursor], kResendAfter_ms))
        return {WorkKind::kRetransmit, m_nCursor, m_nRetry[m_nCursor] + 1u};
      ++k;
    }
    Step();
    ++k;
  }
  // When the cursor rests on a free slot, it moves to the next in-flight one so that the next
  // search starts there.
  if (!m_bInFlight[m_nCursor] && m_nSpan != 0)
    for (int moves = 0; moves < m_nSpan && !m_bInFlight[m_nCursor]; ++moves) Step();
  return {m_nSpan >= kWindow ? WorkKind::kNothing : WorkKind::kNewData, 0, 0};
}

CUdpThread::Work CUdpThread::AskAdaptive(Tick now) {
  // The oldest due slot first: it holds the receiver's delivery.
  for (int i = 0; i < m_nSpan; ++i) {
    const auto slot = static_cast<uint8_t>(m_nBase + i);
    if (!m_bInFlight[slot]) continue;
    const bool fast = m_nLaterAcks[slot] >= kLaterAcksForFastResend;
    if (fast || AtLeastAfter(now, m_dwLastSend[slot], m_rtt.BackedOff(m_nRetry[slot], kBackOffCap_ms)))
      return {WorkKind::kRetransmit, slot, m_nRetry[slot] + 1u};
  }
  return {m_nSpan >= kWindow ? WorkKind::kNothing : WorkKind::kNewData, 0, 0};
}

void CUdpThread::ForgiveRetries() {
  for (int i = 0; i < m_nSpan; ++i) m_nRetry[static_cast<uint8_t>(m_nBase + i)] = 0;
}

void CUdpThread::MarkResent(uint8_t slot, Tick now) {
  m_dwLastSend[slot] = now;
  ++m_nRetry[slot];
  m_bResent[slot] = true;
  m_serial[slot] = ++m_nSerial;
  m_nLaterAcks[slot] = 0;
  if (m_rules == TimerRules::kAdaptive) return;
  // Classic rules only: the cursor moves past the resent slot to the next one still in flight.
  for (int moves = 0; moves < m_nSpan - 1; ++moves) {
    Step();
    if (m_bInFlight[m_nCursor]) break;
  }
}

bool CUdpThread::Acknowledge(uint16_t seq, std::optional<Tick>* sentOnceAt) {
  const auto l = static_cast<uint8_t>(seq & 0xff);
  // A repeated acknowledgement, or one more than 30 sequences from the base, frees nothing and
  // returns false.
  if (SeqDistance(seq, m_nBase) > kWindow || !m_bInFlight[l]) return false;
  if (sentOnceAt && !m_bResent[l]) *sentOnceAt = m_dwLastSend[l];
  m_bInFlight[l] = false;
  m_nRetry[l] = 0;
  if (m_rules == TimerRules::kAdaptive) {
    // Every slot still outstanding that was transmitted before this one has seen one more
    // later acknowledgement; a reordering of two never reaches three.
    for (int i = 0; i < m_nSpan; ++i) {
      const auto slot = static_cast<uint8_t>(m_nBase + i);
      if (m_bInFlight[slot] && TickBefore(m_serial[slot], m_serial[l]) && m_nLaterAcks[slot] < 255)
        ++m_nLaterAcks[slot];
    }
  }
  // Only an acknowledgement of the base slides the window. For example, with base 10 and slots 11
  // and 12 already acknowledged, acknowledging 10 moves the base to 13 and shrinks the span by 3.
  if (l == static_cast<uint8_t>(m_nBase)) {
    uint8_t slot = l;
    while (m_nSpan > 0 && !m_bInFlight[slot]) {
      --m_nSpan;
      m_nBase = static_cast<uint16_t>(m_nBase + 1);
      ++slot;
    }
    if (m_nSpan > 0) m_nCursor = slot;
  }
  return true;
}

}  // namespace zellnet
