#include "zellnet/src/CVideoCtrl.h"

#include <algorithm>
#include <cstring>

namespace zellnet {

namespace {
constexpr int kReceiveWindow = 30;
}  // namespace

CVideoCtrl::CVideoCtrl(DatagramOut& socket, Runtime& runtime, TimerRules rules)
    : m_socket(socket),
      m_runtime(runtime),
      m_rules(rules),
      m_sendWindow(rules),
      m_sendSlots(256 * kSlotSize),
      m_receiveSlots(256 * kMaxSegmentPayload) {}

std::optional<Tick> CVideoCtrl::Advance(Tick now, const SendSource& source, LinkEvents& events) {
  while (auto index = m_timers.TakeDue(now)) {
    OnTimer(kProbeTimer + static_cast<int>(*index), {source, events});
    if (!events.empty()) break;
  }
  return m_timers.Earliest();
}

void CVideoCtrl::OnTimer(int id, const Input& in) {
  switch (id) {
    case kProbeTimer: OnProbeTick(in.events); break;
    case kScanTimer: OnScanTick(in.events); break;
    case kSendTimer: SendTick(in); break;
    case kPaceTimer:
      if (m_bEstablished) Pump(m_runtime.Now(), false, in);
      break;
    case kRelayTimer: OnRelayTimer(in.events); break;
    default: break;
  }
}

// --- sending ------------------------------------------------------------------------------

Envelope CVideoCtrl::EnvelopeFor(ByteSpan packet) const {
  return {m_dwRelayA, m_dwRelayC, m_dwRelayB, m_dwRelayD, packet};
}

void CVideoCtrl::SendOnPath(ByteSpan datagram) {
  if (m_bRelay) m_socket.SendTo(m_dwServerIp, kServerPort, datagram);
  else m_socket.SendTo(m_dwDestIp, m_nDestPort, datagram);
}

void CVideoCtrl::Send(ByteSpan packet) {
  if (m_bRelay) SendOnPath(BuildEnvelope(EnvelopeFor(packet)));
  else SendOnPath(packet);
}

ByteSpan CVideoCtrl::SlotOnPath(uint8_t slot) {
  // A slot keeps its segment behind room for the envelope header: relayed, the header is
  // written in front of it, so neither path copies the segment again.
  const std::span<uint8_t> room = std::span(m_sendSlots).subspan(slot * kSlotSize, kSlotSize);
  const std::span<uint8_t> segment = room.subspan(kEnvelopeHeaderSize, m_segmentLength[slot]);
  if (!m_bRelay) return segment;
  WriteEnvelopeHeader(room.first<kEnvelopeHeaderSize>(), EnvelopeFor(segment));
  return room.first(kEnvelopeHeaderSize + segment.size());
}

void CVideoCtrl::SendProbe(int port) {
  m_socket.SendTo(m_dwDestIp, port, BuildProbe(static_cast<uint32_t>(port), m_dwA));
}

void CVideoCtrl::SendUnreliable(ByteSpan message) { Send(message); }

void CVideoCtrl::SendStopNotice() {
  if (!m_bRelay && m_nDestPort == 0) return;  // no destination yet (relayed: the server)
  // Never resent, so it goes twice: one lost datagram would otherwise leave the peer
  // waiting half a minute for the silence rule.
  const Bytes stop = BuildSegment(m_nNextSend, BuildStopRecord());
  Send(stop);
  Send(stop);
}

void CVideoCtrl::SendSegment(ByteSpan chunk, Tick now) {
  const auto slot = static_cast<uint8_t>(m_nNextSend);
  const std::span<uint8_t> segment =
      std::span(m_sendSlots).subspan(slot * kSlotSize + kEnvelopeHeaderSize, kSegmentHeaderSize + chunk.size());
  WriteSegmentHeader(segment.first<kSegmentHeaderSize>(), m_nNextSend, chunk.size());
  std::copy(chunk.begin(), chunk.end(), segment.begin() + kSegmentHeaderSize);  // the one copy
  m_segmentLength[slot] = static_cast<uint16_t>(segment.size());
  const ByteSpan packet = SlotOnPath(slot);
  SendOnPath(packet);
  m_sendLength[slot] = static_cast<uint16_t>(packet.size());
  m_sendWindow.MarkSent(slot, now);
  m_nNextSend = static_cast<uint16_t>(m_nNextSend + 1);
  m_dwTotalSent += static_cast<uint32_t>(packet.size());
  m_dwLastSend = now;
  StatAt(m_sentPerTick) += static_cast<uint32_t>(packet.size());
  m_nSentSum += packet.size();
}

void CVideoCtrl::Retransmit(uint8_t slot, Tick now) {
  // On the current path, also after a switch since its last transmission.
  const ByteSpan packet = SlotOnPath(slot);
  SendOnPath(packet);
  m_sendLength[slot] = static_cast<uint16_t>(packet.size());
  m_sendWindow.MarkResent(slot, now);
  ++StatAt(m_retransPerTick);
  ++m_nRetransSum;
  m_dwLastSend = now;
}

void CVideoCtrl::SendTick(const Input& in) {
  if (!m_bEstablished) return;
  const Tick now = m_runtime.Now();
  ++m_dwTick;
  for (auto [counters, sum] : {std::pair{&m_sentPerTick, &m_nSentSum}, std::pair{&m_ackedPerTick, &m_nAckedSum},
                               std::pair{&m_retransPerTick, &m_nRetransSum}}) {
    *sum -= StatAt(*counters);
    StatAt(*counters) = 0;
  }
  const uint64_t n = std::min<uint32_t>(m_dwTick, kStatTicks);
  const int64_t sentRate = static_cast<int64_t>(m_nSentSum * 15 / n);
  const int64_t ackedRate = static_cast<int64_t>(m_nAckedSum * 15 / n);
  if (m_dwTick > static_cast<uint32_t>(kStatTicks)) {
    if (m_nSendLimit == 0) {
      m_nSendLimit = static_cast<int64_t>(static_cast<float>(ackedRate) * 1.05f);
    } else {
      if (static_cast<float>(ackedRate) * 1.3f < static_cast<float>(sentRate))
        m_nSendLimit = (sentRate + ackedRate) / 2;
      else if (static_cast<float>(m_nSendLimit) < static_cast<float>(ackedRate) * 1.05f)
        m_nSendLimit = static_cast<int64_t>(static_cast<float>(ackedRate) * 1.05f);
      if (sentRate > m_nSendLimit && m_nRetransSum > 30) {
        m_bBraked = true;
        if (MoreThanAfter(now, m_dwLastReceive, kBrakeSilence_ms)) LinkLost(in.events);
        return;
      }
    }
  }
  m_bBraked = false;
  if (adaptive()) return Pump(now, true, in);
  if (SendOne(now, in) == Step::kIdle) KeepAliveOrLose(now, in.events);
}

CVideoCtrl::Step CVideoCtrl::SendOne(Tick now, const Input& in) {
  const CUdpThread::Work work = m_sendWindow.AskForWork(now);
  switch (work.kind) {
    case CUdpThread::WorkKind::kNothing: return Step::kFull;
    case CUdpThread::WorkKind::kRetransmit:
      // A classic peer still punching rejects the relay's packets; until it answered within
      // its punching time, resending goes on.
      if (work.count > kMaxTransmissions &&
          (m_bHeardPeer || !adaptive() || MoreThanAfter(now, m_dwPunchStart, kPeerPunchLimit_ms))) {
        LinkLost(in.events);
        return Step::kEnded;
      }
      Retransmit(work.slot, now);
      return Step::kSent;
    case CUdpThread::WorkKind::kNewData: break;
  }
  ByteSpan chunk;
  switch (in.source.Take(m_sendWindow.span() != 0, chunk, {adaptive(), false})) {
    case OutgoingStream::Pull::kDrained:
      m_bEstablished = false;
      in.events.Add(LinkEvent::kDrained);
      return Step::kEnded;
    case OutgoingStream::Pull::kChunk: SendSegment(chunk, now); return Step::kSent;
    case OutgoingStream::Pull::kNothing: break;
  }
  return Step::kIdle;
}

void CVideoCtrl::KeepAliveOrLose(Tick now, LinkEvents& events) {
  if (MoreThanAfter(now, m_dwLastSend, kKeepAliveAfter_ms) && MoreThanAfter(now, m_dwLastReceive, kKeepAliveAfter_ms)) {
    if (MoreThanAfter(now, m_dwLastReceive, kSilenceLimit_ms)) return LinkLost(events);
    Send(BuildLinkKeepAlive(false));
    m_dwLastSend = now;
  }
}

void CVideoCtrl::Pump(Tick now, bool fromTick, const Input& in) {
  if (m_bBraked) return;
  const RttEstimator& rtt = m_sendWindow.rtt();
  m_pacer.Refill(now, rtt.HasSample() ? rtt.srtt() : kAssumedRtt_ms, CUdpThread::kWindow);
  Step step = Step::kIdle;
  while (!m_pacer.Empty()) {
    step = SendOne(now, in);
    if (step != Step::kSent) break;
    m_pacer.Take();
  }
  if (step == Step::kEnded) return;
  if (fromTick && step == Step::kIdle) {
    KeepAliveOrLose(now, in.events);
    if (!m_bEstablished) return;
  }
  UpdatePaceTimer(step == Step::kSent || m_pacer.Empty());
}

void CVideoCtrl::Kick(const SendSource& source) {
  if (!adaptive() || !m_bEstablished || m_bBraked || !source.active) return;
  const Tick now = m_runtime.Now();
  const RttEstimator& rtt = m_sendWindow.rtt();
  m_pacer.Refill(now, rtt.HasSample() ? rtt.srtt() : kAssumedRtt_ms, CUdpThread::kWindow);
  bool sent = false;
  while (!m_pacer.Empty() && m_sendWindow.AskForWork(now).kind == CUdpThread::WorkKind::kNewData) {
    ByteSpan chunk;
    // On an idle link a short record leaves at once; behind segments in flight a short
    // tail waits for the next acknowledgement or pacing tick.
    const bool fullOnly = m_sendWindow.span() != 0;
    if (source.Take(true, chunk, {true, fullOnly}) != OutgoingStream::Pull::kChunk) break;
    SendSegment(chunk, now);
    m_pacer.Take();
    sent = true;
  }
  UpdatePaceTimer(sent || m_pacer.Empty());
}

void CVideoCtrl::UpdatePaceTimer(bool moreWaits) {
  // Runs while anything is in flight (resend timeouts) or the pacer held data back.
  const bool want = m_bEstablished && (moreWaits || m_sendWindow.span() != 0);
  if (want == m_bPaceTimer) return;
  m_bPaceTimer = want;
  if (want) StartTimer(kPaceTimer, kPacePeriod_ms);
  else StopTimer(kPaceTimer);
}

void CVideoCtrl::LinkLost(LinkEvents& events) {
  m_bEstablished = false;
  events.Add(LinkEvent::kLost);
}

// --- set-up -------------------------------------------------------------------------------

void CVideoCtrl::Announce(uint32_t ip) {
  if (std::find(m_announced.begin(), m_announced.end(), ip) == m_announced.end()) m_announced.push_back(ip);
}

bool CVideoCtrl::FromAnnouncedPeer() const {
  return std::find(m_announced.begin(), m_announced.end(), m_dwFromIp) != m_announced.end();
}

namespace {
// A port from the wire, or 0 (nothing is sent there) when it is no port at all.
int WirePort(uint32_t port) { return port <= 65535 ? static_cast<int>(port) : 0; }
}  // namespace

void CVideoCtrl::ProbeBase(uint32_t ip, uint32_t port, uint32_t b, uint32_t a) {
  Announce(ip);
  m_dwDestIp = ip;
  m_nDestPort = WirePort(port);
  m_dwB = b;
  m_dwA = a;
  SendProbe(m_nDestPort);
  StartTimer(kProbeTimer, kProbePeriod_ms);
  m_nProbeTicks = 0;
  StartPunching();
}

void CVideoCtrl::StartScan(uint32_t ip, uint32_t port, uint32_t b, uint32_t a) {
  if (m_nScanOffset != 0 || m_bEstablished) return;
  Announce(ip);
  m_dwDestIp = ip;
  m_nDestPort = WirePort(port);
  m_dwB = b;
  m_dwA = a;
  StartTimer(kScanTimer, kScanPeriod_ms);
  StartPunching();
}

void CVideoCtrl::StartPunching() {
  if (m_bRelayTimer) return;
  m_dwPunchStart = m_runtime.Now();
  if (!adaptive()) return;
  m_bRelayTimer = true;
  StartTimer(kRelayTimer, kQuickRelay_ms);
}

void CVideoCtrl::OnRelayTimer(LinkEvents& events) {
  if (m_bEstablished) {
    StopTimer(kRelayTimer);
    return;
  }
  // Until the peer's public address is known (the target learns it from the confirm) the
  // decision is asked again every tick; taking the relay (SwitchToRelay) stops the timer.
  StartTimer(kRelayTimer, kRelayRetry_ms);
  events.Add(LinkEvent::kPunchingSlow);
}

void CVideoCtrl::StopPunching() {
  m_bPunching = false;
  StopTimer(kProbeTimer);
  StopTimer(kScanTimer);
}

void CVideoCtrl::OnProbeTick(LinkEvents& events) {
  if (++m_nProbeTicks >= kProbeTicks) {
    StopTimer(kProbeTimer);
    if (!m_bEstablished) events.Add(LinkEvent::kFailure);
    return;
  }
  if (punching()) SendProbe(m_nDestPort);
}

void CVideoCtrl::OnScanTick(LinkEvents& events) {
  if (!punching()) {
    StopTimer(kScanTimer);
    return;
  }
  int s = m_nScanOffset;
  if (s > kScanReach) {
    s = -1;
  } else if (s < -kScanReach) {
    StopTimer(kScanTimer);
    StopTimer(kProbeTimer);
    m_nScanOffset = 0;
    if (m_bEstablished) m_bPunching = false;  // relayed already: punching just ends
    else events.Add(LinkEvent::kFailure);
    return;
  } else {
    if (m_nDestPort != 0) SendProbe(m_nDestPort + s);  // within 16 bits plus the reach: no overflow
    s = s >= 0 ? s + 1 : s - 1;
  }
  m_nScanOffset = s;
}

void CVideoCtrl::SwitchToRelay(const std::string& server, uint32_t peerIp, uint32_t peerPort, uint32_t ownIp,
                               uint32_t ownPort, bool keepProbing) {
  if (m_bEstablished) return;
  // The server's text is dotted once logged in; a name is looked up once, here.
  m_dwServerIp = m_runtime.Resolve(server).value_or(0);
  m_dwRelayA = peerIp;
  m_dwRelayC = peerPort;
  m_dwRelayB = ownIp;
  m_dwRelayD = ownPort;
  m_bRelay = true;
  m_bRelayOpen = true;
  const bool probeTimerRuns = m_nProbeTicks < kProbeTicks;
  BecomeEstablished(m_runtime.Now());
  if (keepProbing) {
    m_bPunching = true;
    if (probeTimerRuns) StartTimer(kProbeTimer, kProbePeriod_ms);
  }
}

void CVideoCtrl::BecomeEstablished(Tick lastReceive) {
  StartTimer(kSendTimer, kSendPeriod_ms);
  m_dwLastReceive = lastReceive;
  m_bEstablished = true;
  StopTimer(kProbeTimer);
  StopTimer(kRelayTimer);
}

// --- receiving ------------------------------------------------------------------------------

bool CVideoCtrl::FromDestination() const {
  return m_nFromPort == m_nDestPort && m_dwFromIp == m_dwDestIp;
}

bool CVideoCtrl::FromServer() const {
  return m_nFromPort == kServerPort && m_dwFromIp == m_dwServerIp;
}

bool CVideoCtrl::FromPeer(bool inEnvelope) const {
  if (!adaptive()) return m_bRelay ? inEnvelope : FromDestination();
  return inEnvelope ? m_bRelayOpen : m_bDirectOpen && FromDestination();
}

void CVideoCtrl::FollowPeer(bool inEnvelope) {
  if (!adaptive()) return;
  if (!m_bHeardPeer) m_sendWindow.ForgiveRetries();
  m_bHeardPeer = true;
  const Tick now = m_runtime.Now();
  if (!inEnvelope) {
    m_dwLastDirect = now;
    m_bRelay = false;
  } else if (!m_bDirectOpen || MoreThanAfter(now, m_dwLastDirect, kDirectQuiet_ms)) {
    m_bRelay = true;
  }
}

bool CVideoCtrl::OnDatagram(ByteSpan datagram, uint32_t senderIp, int senderPort, const SendSource& source,
                            LinkEvents& events) {
  m_dwFromIp = senderIp;
  m_nFromPort = senderPort;
  return Dispatch(datagram, false, {source, events});
}

bool CVideoCtrl::Dispatch(ByteSpan packet, bool inEnvelope, const Input& in) {
  switch (packet[1]) {
    case cmd::kSegment: return OnSegment(packet, inEnvelope, in.events);
    case cmd::kAlive: return OnKeepAlive(packet, inEnvelope);
    case cmd::kAck: return OnAck(packet, inEnvelope, in);
    case cmd::kDatagram:
      if (!m_bEstablished || !FromPeer(inEnvelope)) return false;
      FollowPeer(inEnvelope);
      in.events.Add(LinkEvent::kDatagram, packet);
      return true;
    case cmd::kEnvelope: return !inEnvelope && OnEnvelope(packet, in);
    case cmd::kProbe: return !inEnvelope && OnProbe(packet, in.events);
    case cmd::kProbeAnswer: return !inEnvelope && OnProbeAnswer(packet, in.events);
    default: return false;
  }
}

bool CVideoCtrl::OnEnvelope(ByteSpan datagram, const Input& in) {
  if (!m_bRelayOpen || !m_bEstablished || !FromServer()) return false;
  auto envelope = ParseEnvelope(datagram);
  if (!envelope || envelope->dstIp != m_dwRelayB || envelope->srcIp != m_dwRelayA || !AcceptDatagram(envelope->inner))
    return false;
  return Dispatch(envelope->inner, true, in);
}

bool CVideoCtrl::OnProbe(ByteSpan datagram, LinkEvents& events) {
  auto probe = ParseProbe(datagram);
  if (!probe || probe->tag != kProbeTag || probe->id != m_dwB || !FromAnnouncedPeer()) return false;
  const uint32_t host = m_dwFromIp;
  const int port = m_nFromPort;
  if (m_bEstablished) {
    // Relayed early and a probe got through: answer it, so that a peer still punching comes
    // up direct; the sending moves to the direct path once the peer's packets come on it.
    if (!adaptive() || !m_bRelay) return false;
    m_dwDestIp = host;
    m_nDestPort = port;
    m_bDirectOpen = true;
    m_socket.SendTo(host, port, BuildProbeAnswer(static_cast<uint8_t>(m_nNextSend), probe->port, m_dwA));
    return true;
  }
  const Tick now = m_runtime.Now();
  const Bytes answer = BuildProbeAnswer(static_cast<uint8_t>(m_nNextSend), probe->port, m_dwA);
  m_dwDestIp = host;
  m_nDestPort = port;
  Send(answer);
  // The first segment carries the answer again, so it arrives even when the bare one is lost.
  SendSegment(answer, now);  // the byte counters start with its 17 bytes
  m_bDirectOpen = true;
  BecomeEstablished(now - 1000);
  events.Add(LinkEvent::kUp);
  return true;
}

bool CVideoCtrl::OnProbeAnswer(ByteSpan datagram, LinkEvents& events) {
  auto answer = ParseProbe(datagram);
  if (!answer || answer->id != m_dwB || !FromAnnouncedPeer()) return false;
  if (m_bEstablished && (!adaptive() || !m_bRelay)) return false;
  StopTimer(kScanTimer);
  // The answer's own source is where the peer is; its payload could name any port.
  m_dwDestIp = m_dwFromIp;
  m_nDestPort = m_nFromPort;
  m_bDirectOpen = true;
  if (m_bEstablished) {
    // Relayed early: the direct path works both ways now.
    StopPunching();
    FollowPeer(false);
    return true;
  }
  BecomeEstablished(m_runtime.Now());
  events.Add(LinkEvent::kUp);
  return true;
}

bool CVideoCtrl::OnSegment(ByteSpan datagram, bool inEnvelope, LinkEvents& events) {
  auto segment = ParseSegment(datagram);
  if (!segment) return false;
  // The first segment of a side that answered our probe carries that answer.
  const ByteSpan p = segment->payload;
  const bool firstSegment = !inEnvelope && segment->seq == 0 && p.size() == 12 && p[0] == 0 &&
                            p[1] == cmd::kProbeAnswer && FromAnnouncedPeer();
  if (!m_bEstablished) {
    if (!firstSegment) return false;
    m_socket.SendTo(m_dwFromIp, m_nFromPort, BuildAck(0));
    if (!OnProbeAnswer(p, events)) return false;
    m_nNextReceive = 1;
    return true;
  }
  // Relayed early, and the bare answer was lost: the first segment moves the link direct.
  if (firstSegment && m_nNextReceive == 0 && !FromPeer(false) && !OnProbeAnswer(p, events)) return false;
  // The host counts as much as the port: anyone can send from the peer's port number.
  if (!FromPeer(inEnvelope)) return false;
  FollowPeer(inEnvelope);
  Send(BuildAck(segment->seq));
  if (adaptive()) RepeatAck(segment->seq);
  if (SeqDistance(segment->seq, m_nNextReceive) > kReceiveWindow) return true;  // old, or too far ahead
  m_dwLastReceive = m_runtime.Now();
  const auto l = static_cast<uint8_t>(segment->seq);
  if (m_bOccupied[l]) return true;
  m_bOccupied[l] = true;
  m_receiveLength[l] = static_cast<uint16_t>(segment->payload.size());
  std::copy(segment->payload.begin(), segment->payload.end(),
            m_receiveSlots.begin() + l * static_cast<ptrdiff_t>(kMaxSegmentPayload));
  if (l != static_cast<uint8_t>(m_nNextReceive)) return true;
  uint8_t slot = l;
  // The slots handed back stay untouched until the next input: only a segment fills them.
  for (int delivered = 0; delivered < kReceiveWindow && m_bOccupied[slot]; ++delivered, ++slot) {
    m_bOccupied[slot] = false;
    m_nNextReceive = static_cast<uint16_t>(m_nNextReceive + 1);
    events.Add(LinkEvent::kStream, ByteSpan(m_receiveSlots).subspan(slot * kMaxSegmentPayload, m_receiveLength[slot]));
  }
  return true;
}

void CVideoCtrl::RepeatAck(uint16_t seq) {
  // The previous acknowledgement goes out once more, one segment later: a lost acknowledgement
  // stalls the sender's window for a round trip, two are rarely lost together. Senders ignore an
  // acknowledgement of a segment no longer in flight, so either rules take it.
  if (m_bRepeatAck && m_nRepeatAck != seq) Send(BuildAck(m_nRepeatAck));
  m_bRepeatAck = true;
  m_nRepeatAck = seq;
}

bool CVideoCtrl::OnAck(ByteSpan datagram, bool inEnvelope, const Input& in) {
  auto seq = ParseAck(datagram);
  std::optional<Tick> sentOnceAt;
  if (!seq || !m_bEstablished || !FromPeer(inEnvelope)) return false;
  FollowPeer(inEnvelope);
  if (!m_sendWindow.Acknowledge(*seq, &sentOnceAt)) return false;
  const Tick now = m_runtime.Now();
  m_dwLastReceive = now;
  const auto slot = static_cast<uint8_t>(*seq);
  StatAt(m_ackedPerTick) += m_sendLength[slot];
  m_nAckedSum += m_sendLength[slot];
  if (adaptive()) {
    if (sentOnceAt) m_sendWindow.rtt().Sample(ElapsedMs(now, *sentOnceAt));
    m_pacer.Credit();
    Pump(now, false, in);
    return true;
  }
  const bool caughtUp = m_nSentSum == 0 || (m_nAckedSum * 100 + m_nSentSum / 2) / m_nSentSum >= 95;
  if (caughtUp) SendTick(in);
  return true;
}

bool CVideoCtrl::OnKeepAlive(ByteSpan datagram, bool inEnvelope) {
  if (!m_bEstablished || !FromPeer(inEnvelope)) return false;
  FollowPeer(inEnvelope);
  const Tick now = m_runtime.Now();
  if (datagram[0] == 0 && MoreThanAfter(now, m_dwLastSend, kKeepAliveAfter_ms)) {
    Send(BuildLinkKeepAlive(true));
    m_dwLastSend = now;
  }
  m_dwLastReceive = now;
  return true;
}

}  // namespace zellnet
