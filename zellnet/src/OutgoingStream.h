// The outgoing stream buffer of a link socket: records taken from the instance's send ring,
// cut into segment payloads of at most 980 bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "zellnet/src/CEnThreadData.h"
#include "zellnet/src/Wire.h"

namespace zellnet {

// How the link takes outgoing bytes.
struct PullRules {
  // Adaptive rules: a remainder shorter than a segment is topped up from the send ring, so
  // segments are full whenever data waits.
  bool topUp = false;
  // Only a full segment (the caller sends on; a short tail waits for the next
  // acknowledgement or pacing tick, by when more may have come).
  bool fullOnly = false;
};

class OutgoingStream {
 public:
  static constexpr size_t kSize = 65000;

  OutgoingStream() : m_buffer(kSize) {}
  enum class Pull { kChunk, kNothing, kDrained };
  // The next at most 980 bytes, refilled from `ring` when the buffer is used up.
  // kDrained: the link is no longer `active`, the buffer is empty and nothing is `inFlight`.
  Pull Take(CEnThreadData& ring, bool active, bool inFlight, ByteSpan& chunk, PullRules rules);
  void Append(ByteSpan record);
  void Clear() { m_nCount = m_nRead = 0; }

 private:
  void Refill(CEnThreadData& ring);

  std::vector<uint8_t> m_buffer;
  size_t m_nCount = 0;
  size_t m_nRead = 0;
};

// What one input of a link object may send: the link socket's outgoing stream and the
// instance's send ring behind it.
struct SendSource {
  OutgoingStream& stream;
  CEnThreadData& ring;
  bool active;
  OutgoingStream::Pull Take(bool inFlight, ByteSpan& chunk, PullRules rules) const {
    return stream.Take(ring, active, inFlight, chunk, rules);
  }
};

}  // namespace zellnet
