#include "zellnet/src/CLinkSocket.h"

namespace zellnet {

CLinkSocket::CLinkSocket(CEnVideoDlg& owner) {
  m_pOwner = &owner;
  m_nMode = 2;
}

CLinkSocket::~CLinkSocket() = default;

bool CLinkSocket::OpenLink(Runtime& runtime, TimerRules rules, std::function<void(int id)> onTimer) {
  if (!Open(runtime)) return false;
  m_pLink = CVideoCtrl::Create(*this, runtime, rules, std::move(onTimer));
  if (!m_pLink) {
    Close();
    return false;
  }
  m_outgoing.Clear();
  return true;
}

void CLinkSocket::CloseLink() {
  if (m_pLink) {
    m_pLink->SendStopNotice();
    // Nothing of the link object is on the stack here: it hands events back instead of
    // calling its owners, and its window may be destroyed from inside its own tick.
    m_pLink.reset();
  }
  m_outgoing.Clear();
  m_reassembly.Reset();
  Close();
}

}  // namespace zellnet
