// A link socket: the UDP endpoint of the instance's one peer link, with the peer's ID and
// relay address, the link object, and the two stream buffers of the data channel (the
// outgoing bytes cut into segments, the reassembly of received records).
#pragma once

#include <memory>
#include <string>

#include "zellnet/src/CVideoCtrl.h"
#include "zellnet/src/CXClient.h"
#include "zellnet/src/OutgoingStream.h"

namespace zellnet {

class CLinkSocket final : public CXClient {
 public:
  explicit CLinkSocket(CEnVideoDlg& owner);
  ~CLinkSocket() override;

  // Opens the UDP socket and creates the link object; false (nothing left open) on failure.
  bool OpenLink(Runtime& runtime, TimerRules rules);
  // Sends the stop notice when a link object exists, frees the link object, empties both
  // stream buffers and closes the socket. Repeating it does nothing.
  void CloseLink();
  CVideoCtrl* Link() { return m_pLink.get(); }
  const CVideoCtrl* Link() const { return m_pLink.get(); }

  // What an input of the link object may send from.
  SendSource Source(CEnThreadData& ring) { return {m_outgoing, ring, m_bActive}; }
  void AppendOutgoing(ByteSpan record) { m_outgoing.Append(record); }
  // Received payload bytes in stream order, each complete record to `onRecord` (false ends
  // the stream); false once the stream ended or broke.
  template <typename OnRecord>
  bool FeedStream(ByteSpan bytes, OnRecord&& onRecord) {
    return m_reassembly.Feed(bytes, onRecord);
  }

  uint32_t m_dwPeerID1 = 0;
  uint32_t m_dwPeerID2 = 0;
  uint32_t m_dwPeerPublicIP = 0;  // 0: no relay
  uint32_t m_dwPeerPublicPort = 0;
  std::string m_strPeerName;
  bool m_bActive = false;

 private:
  std::unique_ptr<CVideoCtrl> m_pLink;
  StreamReassembler m_reassembly;
  OutgoingStream m_outgoing;
};

}  // namespace zellnet
