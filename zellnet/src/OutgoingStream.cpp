/*
 * Holds bytes from a send ring in one buffer and hands them out as chunks of at most one segment
 * payload. m_nRead marks the next unsent byte and m_nCount the end of valid data; both return to
 * zero once everything is handed out, so refills usually start at the front.
 */
#include "zellnet/src/OutgoingStream.h"

#include <algorithm>

namespace zellnet {

void OutgoingStream::Refill(CEnThreadData& ring) {
  while (auto n = ring.PopRaw(std::span(m_buffer).subspan(m_nCount))) m_nCount += *n;
}

OutgoingStream::Pull OutgoingStream::Take(CEnThreadData& ring, bool active, bool inFlight, ByteSpan& chunk,
                                          PullRules rules) {
  const size_t left = m_nCount - m_nRead;
  // Topping up moves the short remainder to the front so the ring can fill the space after it. For
  // example, 300 bytes left at offset 2000 become bytes 0 to 299, and the refill may complete a
  // full segment.
  if (rules.topUp && active && left > 0 && left < kMaxSegmentPayload) {
    std::copy(m_buffer.begin() + static_cast<ptrdiff_t>(m_nRead), m_buffer.begin() + static_cast<ptrdiff_t>(m_nCount),
              m_buffer.begin());
    m_nCount = left;
    m_nRead = 0;
    Refill(ring);
  }
  if (rules.fullOnly && m_nRead < m_nCount && m_nCount - m_nRead < kMaxSegmentPayload) return Pull::kNothing;
  if (m_nRead >= m_nCount) {
    if (!active) return inFlight ? Pull::kNothing : Pull::kDrained;
    m_nCount = m_nRead = 0;
    Refill(ring);
    if (m_nCount == 0) return Pull::kNothing;
  }
  const size_t n = std::min(kMaxSegmentPayload, m_nCount - m_nRead);
  chunk = ByteSpan(m_buffer).subspan(m_nRead, n);
  m_nRead += n;
  if (m_nRead == m_nCount) m_nRead = m_nCount = 0;  // `chunk` stays readable
  return Pull::kChunk;
}

void OutgoingStream::Append(ByteSpan record) {
  // A record that does not fit whole is dropped, never split.
  if (record.size() > kSize - m_nCount) return;
  std::copy(record.begin(), record.end(), m_buffer.begin() + static_cast<ptrdiff_t>(m_nCount));
  m_nCount += record.size();
}

}  // namespace zellnet
