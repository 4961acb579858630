/*
 * Implements the instance behind the zellnet C interface. A login socket talks to the traversal
 * server, and one peer link socket at most carries the connection to another client. Every request
 * goes out once at once and is recorded in m_pending; a single window timer, set for the earlier
 * of the login timer and the link's next deadline, resends those requests, gives them up and sends
 * keep-alives. Reliable sends wait in m_sendRing for the link, and data received while no callback
 * is set waits in m_receiveRing for ReadData. A Dispatch guard counts the handlers on the stack,
 * so that an instance destroyed from its own callback, and the sockets it buried, are freed only
 * once the outermost handler returns.
 */
#include "zellnet/src/CEnVideoDlg.h"

#include <cstdio>
#include <cstring>

#include "zellnet/src/StatusTexts.h"

namespace zellnet {

namespace {
constexpr uint8_t kEventLogin = NK_EVENT_LOGIN;
constexpr uint8_t kEventLogout = NK_EVENT_LOGOUT;
constexpr size_t kSerialBytes = 16;
constexpr int kMaxDatagramSend = 200000;
}  // namespace

CEnVideoDlg::CEnVideoDlg(Runtime& runtime, NKCallback callback, uintptr_t userData)
    : m_pfnCallback(callback), m_dwUserData(userData), m_strStatus(text::kNotLoggedIn), m_runtime(runtime) {}

CEnVideoDlg::~CEnVideoDlg() { EndInstance(); }

// The window's lambda keeps a raw pointer to the instance; this is sound because the window is
// owned by the instance and reset in EndInstance. A null window means creation failed, and so does
// the instance.
std::unique_ptr<CEnVideoDlg> CEnVideoDlg::Create(Runtime& runtime, NKCallback callback, uintptr_t userData) {
  std::unique_ptr<CEnVideoDlg> dlg(new CEnVideoDlg(runtime, callback, userData));
  dlg->m_window = runtime.CreateWindow([p = dlg.get()](int) { p->OnWindowTimer(); });
  if (!dlg->m_window) return nullptr;
  return dlg;
}

void CEnVideoDlg::Destroy(std::unique_ptr<CEnVideoDlg> dlg) {
  if (!dlg) return;
  dlg->EndInstance();
  // Inside a notification of this instance the outermost Dispatch takes over the ownership.
  if (dlg->m_nDispatchDepth > 0) {
    dlg->m_bFreeWhenIdle = true;
    (void)dlg.release();
  }
}

CEnVideoDlg::Dispatch::~Dispatch() {
  // Buried sockets are freed only after the outermost handler returns, because a socket's own
  // handler may still be on the stack.
  if (--m_dlg.m_nDispatchDepth == 0) m_dlg.m_graveyard.clear();
  if (m_dlg.m_nDispatchDepth == 0 && m_dlg.m_bFreeWhenIdle)
    std::unique_ptr<CEnVideoDlg> owned(&m_dlg);  // handed over by Destroy
}

void CEnVideoDlg::EndInstance() {
  // Runs once: Destroy and the destructor may both call it.
  if (m_bEnded) return;
  m_bEnded = true;
  m_pfnCallback = nullptr;  // no event during destruction
  // The logout is sent only while logged in, and it gets no retries.
  if (m_dwID1 != 0 && m_dwID2 != 0) m_login.SendToDest(BuildLogout({m_dwID1, m_dwID2}));
  if (m_pPeer) {
    // Pending retries for the peer socket are dropped before it is closed, so none is later sent
    // through it.
    m_pending.ForgetEndpoint(m_pPeer.get());
    m_pPeer->CloseLink();  // tells the peer
    Bury(std::move(m_pPeer));
  }
  m_window.reset();
  m_login.Close();
}

void CEnVideoDlg::RaiseEvent(int code) {
  if (m_pfnCallback) m_pfnCallback(nullptr, 0, static_cast<uint8_t>(code), m_dwUserData);
}

// --- exports --------------------------------------------------------------------------

int CEnVideoDlg::Login(const char* strIP, const char* strSerial) {
  // A second login is refused while a server is set; the status tells whether the first one
  // finished or is still running.
  if (!m_strServer.empty()) {
    m_strStatus = m_dwID1 != 0 ? text::kAlreadyConnected : text::kConnecting;
    return 0;
  }
  const std::string server = strIP ? strIP : "";
  if (server.empty()) return 0;
  // The token reads 16 key bytes, and the request must fit one datagram.
  if (!strSerial || ::strnlen(strSerial, kSerialBytes) < kSerialBytes || server.size() > kMaxServerName)
    return 0;
  m_strServer = server;
  m_login.m_pOwner = this;
  m_login.m_nMode = 2;
  m_login.Open(m_runtime);  // a failure shows as a login that times out
  m_login.SetDestination(m_strServer, kServerPort);
  m_strLocalIP = m_runtime.LocalIPv4();
  // The first sequence number comes from the low byte of the clock, e.g. Now() 0x1234 gives 0x34,
  // and later requests count from 0x35.
  const auto seq = static_cast<uint8_t>(m_runtime.Now());
  m_nSeq = static_cast<uint8_t>(seq + 1);
  SendWithRetries(BuildLoginRequest(seq, server, strSerial), m_login);
  StartLoginTimer();
  m_strStatus = text::kLoggingIn;
  return 1;
}

int CEnVideoDlg::Connect(const char* strPeerID, int bAllowRelay) {
  if (m_pPeer) {
    m_strStatus = text::kLinkExists;
    return 0;
  }
  m_bAllowRelay = bAllowRelay != 0;
  const std::string id = strPeerID ? strPeerID : "";
  const size_t at = id.find('@');
  // The peer ID has the form id1@id2 in hex, as Login's answer formats it; it needs an '@' and
  // text before it.
  if (at == std::string::npos || at == 0) {
    m_strStatus = text::kBadPeerId;
    return 0;
  }
  const uint32_t id1 = ReadHex(std::string_view(id).substr(0, at));
  const uint32_t id2 = ReadHex(std::string_view(id).substr(at + 1));
  if (id1 == m_dwID1 && id2 == m_dwID2) {
    m_strStatus = text::kSelfConnect;
    return 0;
  }
  auto peer = std::make_unique<CLinkSocket>(*this);
  if (!OpenPeerLink(*peer)) {
    m_strStatus = text::kSocketFailed;
    return 0;
  }
  // The connect request goes to the traversal server through the new link socket, not to the peer.
  peer->SetDestination(m_strServer, kServerPort);
  peer->m_dwPeerID1 = id1;
  peer->m_dwPeerID2 = id2;
  // Stored before sending, so the pending entry and GiveUp can match the endpoint against m_pPeer.
  m_pPeer = std::move(peer);
  SetupMessage request;
  request.seq = m_nSeq++;
  request.command = cmd::kConnect;
  request.requester = {m_dwID1, m_dwID2};
  request.target = {id1, id2};
  request.name = m_strClientName;
  SendWithRetries(BuildSetup(request), *m_pPeer);
  // Without a login the pending list would never be served and the link socket would
  // stay for good; the request is resent and given up like any other.
  if (m_dwID1 == 0) StartLoginTimer();
  return 1;
}

void CEnVideoDlg::StopChat() {
  if (m_pPeer) m_pPeer->m_bActive = false;  // the link ends once everything is acknowledged
}

const char* CEnVideoDlg::GetStatus(int nType) const {
  switch (nType) {
    case NK_STATUS_TEXT: return m_strStatus.c_str();
    case NK_STATUS_ONLINE:
      if (m_dwID1 != 0) return text::kWordOnline;
      return m_strServer.empty() ? text::kWordOffline : text::kWordWaiting;
    case NK_STATUS_ID: return m_strMyID.c_str();
    case NK_STATUS_PEER: {
      const CVideoCtrl* link = m_pPeer ? m_pPeer->Link() : nullptr;
      // A relayed link's destination is the server, so the peer's public address reported by the
      // server is used instead.
      const uint32_t ip = !link || !link->established() ? 0 : link->relayed() ? m_pPeer->m_dwPeerPublicIP : link->destIp();
      // Kept in a member so the returned pointer stays valid after this call returns.
      m_strPeerAddress = ip ? DottedFromValue(ip) : std::string();
      return m_strPeerAddress.c_str();
    }
    default: return nullptr;
  }
}

int CEnVideoDlg::IsFromServer() const {
  // The link's own mode: a direct peer may well live on the server's host.
  const CVideoCtrl* link = m_pPeer ? m_pPeer->Link() : nullptr;
  return link && link->relayed() ? 1 : 0;
}

int CEnVideoDlg::SendData(const void* pBuf, int nLen, uint8_t nDataType, int bReliable) {
  // A null buffer is accepted only with length 0, which sends an empty payload.
  if (nLen < 0 || (nLen > 0 && !pBuf)) return 0;
  const ByteSpan payload(static_cast<const uint8_t*>(pBuf), static_cast<size_t>(nLen));
  if (!bReliable) {
    CVideoCtrl* link = m_pPeer ? m_pPeer->Link() : nullptr;
    if (!link || nLen >= kMaxDatagramSend) return 0;
    link->SendUnreliable(BuildDatagram(nDataType, payload));
    return 1;
  }
  // A record above the stream's record limit could never leave the ring and would block
  // every later record, so it is refused here.
  if (payload.size() + kHeaderSize > kMaxRecordSize) return 0;
  const Bytes header = BuildDataRecord(nDataType, {});
  // The record header holds the first two bytes of an empty data record, then the length in
  // little-endian order; e.g. nLen 300 gives 0x2C, 0x01.
  const uint8_t h[4] = {header[0], header[1], static_cast<uint8_t>(nLen & 0xff), static_cast<uint8_t>(nLen >> 8)};
  // False when the ring has no room; the caller may try again later.
  if (!m_sendRing.Push(h, payload)) return 0;
  // Under the adaptive rules the record leaves now when the window allows, not at the next tick.
  if (CVideoCtrl* link = m_pPeer ? m_pPeer->Link() : nullptr) {
    // Without a link the record stays in the ring and is not sent here.
    link->Kick(m_pPeer->Source(m_sendRing));
    ArmTimer();
  }
  return 1;
}

int CEnVideoDlg::ReadData(void* pBuf, int nBufSize) {
  if (pBuf && nBufSize > 0) {
    auto header = m_receiveRing.PopPayload({static_cast<uint8_t*>(pBuf), static_cast<size_t>(nBufSize)});
    // The ring's header holds the type in its low byte and the length in its upper 16 bits; e.g.
    // type 5 with 300 bytes returns 0x0005012C.
    if (header) return static_cast<int>((*header & 0xff) << 16 | (*header >> 16));
  }
  // No message copied, also when the buffer is null or its size is 0 or less.
  return m_pPeer ? 0 : -1;
}

// --- login socket ---------------------------------------------------------------------

void CEnVideoDlg::SendWithRetries(Bytes message, CXClient& endpoint) {
  // Sent at once; m_pending then resends it on each login tick until an answer removes it or it is
  // given up.
  endpoint.SendToDest(message);
  m_pending.Add(std::move(message), &endpoint, m_runtime.Now());
}

void CEnVideoDlg::OnSocketDatagram(CXClient& from, ByteSpan datagram) {
  if (&from == &m_login) OnLoginSocketDatagram(datagram);
  else if (m_pPeer && &from == m_pPeer.get()) OnLinkDatagram(*m_pPeer, datagram);
}

void CEnVideoDlg::OnLoginSocketDatagram(ByteSpan datagram) {
  // Only the server talks to the login socket; anything else could take over the login.
  if (!m_login.SenderIsDestination()) return;
  // Byte 1 of every message holds its command.
  switch (datagram[1]) {
    case cmd::kLogin: OnLoginAnswer(datagram); break;
    case cmd::kAlive: OnAlive(datagram); break;
    case cmd::kDatagram:
    case cmd::kRecord: DeliverData(datagram); break;
    case cmd::kConnect: OnConnectRequest(datagram); break;
    case cmd::kAnswer: OnConnectAnswer(datagram); break;
    case cmd::kConfirm: OnConnectConfirm(datagram); break;
    default: break;
  }
}

void CEnVideoDlg::OnLoginAnswer(ByteSpan datagram) {
  auto answer = ParseLoginAnswer(datagram);
  // Only an answer matching a pending login's sequence counts, so duplicates and late answers are
  // ignored.
  if (!answer || !m_pending.RemoveByCommandAndSeq(cmd::kLogin, answer->seq)) return;
  // Replaces the name given to Login with the address the answer came from.
  m_strServer = DottedFromValue(m_login.m_dwSenderIp);
  switch (answer->kind) {
    case AnswerKind::kAccepted: {
      m_dwID1 = answer->id1;
      m_dwID2 = answer->id2;
      m_dwPublicPort = answer->publicPort;
      m_dwPublicIP = answer->publicIp;
      m_strStatus = text::kLoginOk;
      char id[24];
      // Same hex form that Connect parses; e.g. 0x1a2b and 0xff give "1a2b@ff".
      std::snprintf(id, sizeof id, "%x@%x", m_dwID1, m_dwID2);
      m_strMyID = id;
      m_dwLastContact = m_runtime.Now();
      RaiseEvent(kEventLogin);
      break;
    }
    case AnswerKind::kTooOld:
      m_strStatus = text::kTooOld;
      m_strServer.clear();
      m_login.Close();
      break;
    case AnswerKind::kRefused:
      m_strStatus = text::kNewVersion;
      m_strServer.clear();
      m_login.Close();
      RaiseEvent(kEventLogout);
      break;
  }
}

void CEnVideoDlg::OnAlive(ByteSpan datagram) {
  if (m_dwID1 == 0) return;
  if (datagram[0] == kAliveTag) {
    // A server probe asks whether this client still lives.
    if (datagram.size() == kHeaderSize + 4 && ReadU32(datagram, 4) == m_dwID2) {
      m_dwLastContact = m_runtime.Now();
      m_login.SendToDest(BuildProbeReply({m_dwID1, m_dwID2}));
    }
    return;
  }
  m_dwLastContact = m_runtime.Now();
  // A keep-alive answer carries the request's sequence plus one in byte 0, e.g. 0x10 clears the
  // keep-alive with sequence 0x0f; 0x00 wraps to 0xff.
  m_pending.RemoveByCommandAndSeq(cmd::kAlive, static_cast<uint8_t>(datagram[0] - 1));
}

void CEnVideoDlg::DeliverData(ByteSpan message) {
  auto data = ParseData(message);
  if (!data) return;
  // With a callback the payload is handed over directly and never queued.
  if (m_pfnCallback) {
    m_pfnCallback(data->payload.data(), static_cast<int>(data->payload.size()), data->type, m_dwUserData);
    return;
  }
  const auto n = static_cast<uint16_t>(data->payload.size());
  // Same header layout as a sent record, but byte 1 holds the received command; lengths above
  // 65535 keep only their low 16 bits.
  const uint8_t header[4] = {data->type, message[1], static_cast<uint8_t>(n & 0xff), static_cast<uint8_t>(n >> 8)};
  (void)m_receiveRing.Push(header, data->payload);  // a full ring drops the message
}

// --- timer ----------------------------------------------------------------------------

void CEnVideoDlg::OnWindowTimer() {
  // Counts this tick as a handler, so Destroy called from a callback during it is deferred until
  // the tick ends.
  Dispatch dispatch(*this);
  // Stopped here, so that it never repeats at its last interval; set again below.
  m_window->StopTimer(kLoginTimer);
  m_timerAt.reset();
  try {
    const Tick now = m_runtime.Now();
    // Steps run in this order: resends and keep-alives first, then the link's deadlines.
    if (m_loginTimer.TakeDue(now)) OnLoginTimer();
    AdvanceLink(now);
  } catch (...) {
    // Out of memory during one tick: the next tick tries again.
  }
  // Returns at once when the instance ended during the tick.
  ArmTimer();
}

void CEnVideoDlg::ArmTimer() {
  if (m_bEnded) return;
  const CVideoCtrl* link = m_pPeer ? m_pPeer->Link() : nullptr;
  std::optional<Tick> next = m_loginTimer.Earliest();
  if (const std::optional<Tick> linkNext = link ? link->NextDeadline() : std::nullopt)
    if (!next || TickBefore(*linkNext, *next)) next = linkNext;
  // An unchanged deadline leaves the running timer alone; restarting it would push every tick
  // further out.
  if (next == m_timerAt) return;
  m_timerAt = next;
  if (!next) return m_window->StopTimer(kLoginTimer);
  const Tick now = m_runtime.Now();
  // A deadline already passed fires as soon as the timer allows, with a delay of 0.
  m_window->StartTimer(kLoginTimer, TickBefore(now, *next) ? ElapsedMs(*next, now) : 0);
}

void CEnVideoDlg::StartLoginTimer() {
  m_loginTimer.Start(0, kLoginTimerPeriod_ms, m_runtime.Now());
  ArmTimer();
}

void CEnVideoDlg::OnLoginTimer() {
  const Tick now = m_runtime.Now();
  while (auto due = m_pending.NextDue(now)) {
    if (!due->giveUp) {
      due->entry.endpoint->SendToDest(due->entry.message);
      continue;
    }
    GiveUp(due->entry);
    // A given-up request may raise an event whose callback destroys the instance; nothing more is
    // done then.
    if (m_bEnded) return;
  }
  // A keep-alive is sent only after a quiet spell and only when none is pending, so at most one is
  // pending at a time.
  if (m_dwID1 != 0 && m_dwID2 != 0 && MoreThanAfter(now, m_dwLastContact, kKeepAliveAfter_ms) &&
      !m_pending.HasCommand(cmd::kAlive))
    SendWithRetries(BuildKeepAlive({m_dwID1, m_dwID2}), m_login);
}

void CEnVideoDlg::GiveUp(const PendingEntry& entry) {
  switch (entry.message[1]) {
    case cmd::kAlive:
      // Losing the keep-alive means losing the server: the client is logged out, its ID cleared,
      // and the event raised.
      m_loginTimer.Stop(0);  // the window's timer is set again once this tick ends
      m_login.Close();
      m_dwID1 = m_dwID2 = 0;
      m_strStatus = text::kOffline;
      m_strMyID.clear();
      m_strServer.clear();
      RaiseEvent(kEventLogout);
      break;
    case cmd::kLogin:
      m_strStatus = text::kLoginFailed;
      // The login stays pending under its server name; only the status reports the failure.
      m_dwLastContact = m_runtime.Now();
      break;
    case cmd::kConnect:
    case cmd::kAnswer:
      // An entry from a socket that has since been replaced is ignored, so it cannot drop the new
      // link.
      if (!m_pPeer || entry.endpoint != m_pPeer.get()) break;
      m_strStatus = entry.message[1] == cmd::kConnect ? text::kConnectFailed : text::kListenFailed;
      DropPeer();
      break;
    default: break;
  }
}

}  // namespace zellnet
