#include "zellnet/src/CLinkSocket.h"

namespace zellnet {

CLinkSocket::CLinkSocket(CEnVideoDlg& owner) {
  m_pOwner = &owner;
  m_nMode = 2;
}

CLinkSocket::~CLinkSocket() = default;

bool CLinkSocket::OpenLink(Runtime& runtime, TimerRules rules) {
  if (!Open(runtime)) return false;
  m_pLink = std::make_unique<CVideoCtrl>(*this, runtime, rules);
  m_outgoing.Clear();
  return true;
}

void CLinkSocket::CloseLink() {
  if (m_pLink) {
    m_pLink->SendStopNotice();
    // Nothing of the link object is on the stack here: it hands events back instead of
    // calling its owners.
    m_pLink.reset();
  }
  m_outgoing.Clear();
  m_reassembly.Reset();
  Close();
}

}  // namespace zellnet
