// The link object of one link socket: hole punching (base-address probes on timer 99, the
// port scan on timer 100), the relay switch, and the data channel (numbered segments with
// acknowledgements and resends, run by the send tick on timer 101). Link packets go
// directly to the link destination, or inside relay envelopes to the server. Its timers
// are deadlines the instance's one timer serves; its inputs (a datagram with its sender,
// a time advance) hand back events for the instance to act on.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zellnet/src/CUdpThread.h"
#include "zellnet/src/CXClient.h"
#include "zellnet/src/Deadlines.h"
#include "zellnet/src/LinkEvents.h"
#include "zellnet/src/LinkTimers.h"
#include "zellnet/src/OutgoingStream.h"
#include "zellnet/src/Runtime.h"

namespace zellnet {

class CVideoCtrl {
 public:
  static constexpr int kProbeTimer = 99;
  static constexpr int kScanTimer = 100;
  static constexpr int kSendTimer = 101;
  static constexpr int kPaceTimer = 102;  // adaptive rules: resends and paced sending
  static constexpr int kRelayTimer = 103;  // adaptive rules: the quick relay decision
  static constexpr uint32_t kQuickRelay_ms = 2000;
  static constexpr uint32_t kRelayRetry_ms = 250;
  // Adaptive rules: an envelope moves the sending back to the relay only when no direct
  // packet came for this long (packets in flight during a switch do not flap the path).
  static constexpr uint32_t kDirectQuiet_ms = 1000;
  // Adaptive rules: a classic peer may punch this long before it takes the relay's packets;
  // until it answered, resends do not count against the link.
  static constexpr uint32_t kPeerPunchLimit_ms = 30000;
  static constexpr uint32_t kProbePeriod_ms = 5000;
  static constexpr int kProbeTicks = 5;
  static constexpr uint32_t kScanPeriod_ms = 50;
  static constexpr int kScanReach = 200;
  static constexpr uint32_t kSendPeriod_ms = 100;
  static constexpr uint32_t kPacePeriod_ms = 5;
  static constexpr uint32_t kAssumedRtt_ms = 100;  // for pacing before the first sample
  static constexpr int kStatTicks = 300;
  static constexpr size_t kSlotSize = kEnvelopeHeaderSize + kSegmentHeaderSize + kMaxSegmentPayload;
  static constexpr uint32_t kKeepAliveAfter_ms = 8000;
  static constexpr uint32_t kSilenceLimit_ms = 30000;
  static constexpr uint32_t kBrakeSilence_ms = 10000;
  static constexpr uint32_t kMaxTransmissions = 10;

  // Datagrams leave through `socket`.
  CVideoCtrl(DatagramOut& socket, Runtime& runtime, TimerRules rules);

  // --- set-up ---
  // `ip` is an address the server announced for the peer; probes and their answers are taken
  // only from such addresses. Ports come from the wire: to one outside 1..65535 nothing is
  // sent, but the timers run as usual, so the attempt still ends.
  void ProbeBase(uint32_t ip, uint32_t port, uint32_t b, uint32_t a);
  void StartScan(uint32_t ip, uint32_t port, uint32_t b, uint32_t a);
  // Carries the link through the server from now on (unless it is up already). With
  // `keepProbing` (the quick relay decision) punching goes on, and a probe that gets
  // through later moves the link to the direct path.
  void SwitchToRelay(const std::string& server, uint32_t peerIp, uint32_t peerPort, uint32_t ownIp,
                     uint32_t ownPort, bool keepProbing = false);
  bool established() const { return m_bEstablished; }
  bool relayed() const { return m_bRelay; }
  bool punching() const { return !m_bEstablished || m_bPunching; }
  uint32_t destIp() const { return m_dwDestIp; }
  int destPort() const { return m_nDestPort; }

  // --- inputs ---
  // A datagram on the link socket from `senderIp` (an address value) and `senderPort`;
  // false when it is rejected.
  bool OnDatagram(ByteSpan datagram, uint32_t senderIp, int senderPort, const SendSource& source,
                  LinkEvents& events);
  // Runs the timers due at `now`, one at a time; returns the next deadline (none while no
  // timer runs). It stops early after a timer that handed back an event, so the instance
  // acts on it first: a deadline not after `now` asks for another call.
  std::optional<Tick> Advance(Tick now, const SendSource& source, LinkEvents& events);
  std::optional<Tick> NextDeadline() const { return m_timers.Earliest(); }
  // Adaptive rules: new data just queued leaves now as far as the window and pacing allow
  // (never resends or ends the link, so it hands back no event).
  void Kick(const SendSource& source);
  // A single unreliable datagram to the link destination.
  void SendUnreliable(ByteSpan message);
  // The stop notice: one segment at the next send sequence, never resent.
  void SendStopNotice();

  // Figures for tests and diagnostics.
  uint32_t totalSent() const { return m_dwTotalSent; }
  const CUdpThread& window() const { return m_sendWindow; }
  uint16_t nextReceive() const { return m_nNextReceive; }
  uint32_t sendLimit() const { return static_cast<uint32_t>(m_nSendLimit); }

 private:
  enum class Step { kSent, kIdle, kFull, kEnded };
  // The input under way: what it may send from, where its events go.
  struct Input {
    const SendSource& source;
    LinkEvents& events;
  };
  void SendTick(const Input& in);
  // One action of the window: a due resend, else a new segment when there is room and data.
  Step SendOne(Tick now, const Input& in);
  // Adaptive rules: as many actions as the window and the pacer allow.
  void Pump(Tick now, bool fromTick, const Input& in);
  void KeepAliveOrLose(Tick now, LinkEvents& events);
  void UpdatePaceTimer(bool moreWaits);
  void StartTimer(int id, uint32_t period_ms) { m_timers.Start(id - kProbeTimer, period_ms, m_runtime.Now()); }
  void StopTimer(int id) { m_timers.Stop(id - kProbeTimer); }
  void OnTimer(int id, const Input& in);
  void OnProbeTick(LinkEvents& events);
  void OnScanTick(LinkEvents& events);

  bool OnProbe(ByteSpan datagram, LinkEvents& events);
  bool OnProbeAnswer(ByteSpan datagram, LinkEvents& events);
  bool OnSegment(ByteSpan datagram, bool inEnvelope, LinkEvents& events);
  bool OnAck(ByteSpan datagram, bool inEnvelope, const Input& in);
  // Adaptive rules: sends the acknowledgement of the segment received before `seq` again.
  void RepeatAck(uint16_t seq);
  bool OnKeepAlive(ByteSpan datagram, bool inEnvelope);
  bool OnEnvelope(ByteSpan datagram, const Input& in);
  bool Dispatch(ByteSpan packet, bool inEnvelope, const Input& in);
  bool FromDestination() const;
  bool FromServer() const;
  // A link packet of the peer: directly from the link destination's address and port, or,
  // in relay mode, only inside an envelope from the server. Under the adaptive rules both
  // paths are open once each has been proven, so nothing in flight is lost at a switch.
  bool FromPeer(bool inEnvelope) const;
  // Adaptive rules: a link packet of the peer came on this path; send on it too.
  void FollowPeer(bool inEnvelope);
  void StartPunching();
  void OnRelayTimer(LinkEvents& events);
  void StopPunching();
  // The sender is one of the addresses announced for the peer.
  bool FromAnnouncedPeer() const;
  void Announce(uint32_t ip);

  // Sends `packet` to the link destination, in an envelope in relay mode.
  void Send(ByteSpan packet);
  // Sends `datagram` as it is: to the server in relay mode, else to the link destination.
  void SendOnPath(ByteSpan datagram);
  Envelope EnvelopeFor(ByteSpan packet) const;
  // The saved segment of `slot` as the current path carries it.
  ByteSpan SlotOnPath(uint8_t slot);
  void SendProbe(int port);
  // Sends a new segment around `chunk` and keeps it for resending.
  void SendSegment(ByteSpan chunk, Tick now);
  void Retransmit(uint8_t slot, Tick now);
  bool adaptive() const { return m_rules == TimerRules::kAdaptive; }
  void BecomeEstablished(Tick lastReceive);
  void LinkLost(LinkEvents& events);
  uint32_t& StatAt(std::array<uint32_t, kStatTicks>& counters) { return counters[m_dwTick % kStatTicks]; }

  DatagramOut& m_socket;
  Runtime& m_runtime;
  Deadlines<kRelayTimer - kProbeTimer + 1> m_timers;
  TimerRules m_rules;
  Pacer m_pacer;
  bool m_bPaceTimer = false;
  bool m_bBraked = false;  // the rate brake held the last send tick

  uint32_t m_dwFromIp = 0;  // the sender of the datagram being handled
  int m_nFromPort = 0;
  uint32_t m_dwDestIp = 0;  // the peer's direct address (punching target, then proven)
  int m_nDestPort = 0;
  uint32_t m_dwServerIp = 0;  // relay mode: where envelopes go
  bool m_bEstablished = false;
  bool m_bRelay = false;        // packets leave inside envelopes
  bool m_bRelayOpen = false;    // envelopes of the peer are taken
  bool m_bDirectOpen = false;   // direct packets from the destination are taken
  bool m_bPunching = false;     // adaptive: relayed early, probes go on
  bool m_bRelayTimer = false;   // the quick relay decision was scheduled
  bool m_bHeardPeer = false;    // a link packet of the peer was accepted
  Tick m_dwPunchStart = 0;
  Tick m_dwLastDirect = 0;
  uint16_t m_nNextSend = 0;
  CUdpThread m_sendWindow;
  std::vector<uint8_t> m_sendSlots;          // 256 × kSlotSize: envelope room, then the segment
  std::array<uint16_t, 256> m_segmentLength{};
  std::array<uint16_t, 256> m_sendLength{};  // as last sent, envelope included
  std::vector<uint8_t> m_receiveSlots;  // 256 × 980
  std::array<uint16_t, 256> m_receiveLength{};
  std::array<bool, 256> m_bOccupied{};
  uint16_t m_nNextReceive = 0;
  bool m_bRepeatAck = false;  // adaptive: m_nRepeatAck holds the last acknowledged sequence
  uint16_t m_nRepeatAck = 0;
  uint32_t m_dwA = 0, m_dwB = 0;  // the peer's and our ID half 1, for probes
  uint32_t m_dwRelayA = 0, m_dwRelayB = 0, m_dwRelayC = 0, m_dwRelayD = 0;  // relay addressing
  uint32_t m_dwTotalSent = 0;
  // Rolling figures over the last 300 send ticks. Per-tick counters are 32-bit: one tick
  // can carry far more than 65,535 bytes when acknowledgements drive the sending.
  uint64_t m_nSentSum = 0, m_nAckedSum = 0, m_nRetransSum = 0;
  int64_t m_nSendLimit = 0;
  uint32_t m_dwTick = 0;
  std::array<uint32_t, kStatTicks> m_sentPerTick{}, m_ackedPerTick{}, m_retransPerTick{};
  int m_nScanOffset = 0;
  std::vector<uint32_t> m_announced;  // the peer's public and local addresses
  Tick m_dwLastSend = 0;
  Tick m_dwLastReceive = 0;
  int m_nProbeTicks = 0;
};

}  // namespace zellnet
