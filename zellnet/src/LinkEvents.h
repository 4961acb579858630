// What one input of a link object hands back, in the order it happened. A link object never
// calls its owners: the instance acts on these once the input has returned, so no handler
// of the instance runs while the link is in the middle of its own work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zellnet/src/Wire.h"

namespace zellnet {

enum class LinkEvent : uint8_t {
  kUp,            // punching made the link
  kFailure,       // punching ended without a link (the relay may take over)
  kPunchingSlow,  // adaptive rules: no link yet after a while; the relay may take over now
  kLost,          // resends or silence ended the link
  kDrained,       // stopped and everything acknowledged: the link ends gracefully
  kDatagram,      // a datagram of the peer ('g'), in `bytes`
  kStream,        // received payload bytes in stream order, in `bytes`
};

class LinkEvents {
 public:
  // One segment delivers at most the 30 segments of the receive window; every other input
  // hands back at most one event.
  static constexpr size_t kCapacity = 32;
  struct Entry {
    LinkEvent kind;
    ByteSpan bytes;  // valid until the link's next input
  };

  void Add(LinkEvent kind, ByteSpan bytes = {}) {
    if (m_nCount < kCapacity) m_entries[m_nCount++] = {kind, bytes};
  }
  bool empty() const { return m_nCount == 0; }
  size_t size() const { return m_nCount; }
  const Entry* begin() const { return m_entries.data(); }
  const Entry* end() const { return m_entries.data() + m_nCount; }

 private:
  std::array<Entry, kCapacity> m_entries{};
  size_t m_nCount = 0;
};

}  // namespace zellnet
