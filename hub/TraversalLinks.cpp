// The traversal server's part in peer links: the connect messages 'j', 'm' and 'l' pass
// between the two clients' login sockets with the public address of the sender's link
// socket filled in, and relay envelopes pass between the two link sockets of a link whose
// requester allowed relaying.
#include <algorithm>
#include <cstdio>

#include "hub/TraversalServer.h"

namespace vigil::hub {

using namespace zellnet;

namespace {
constexpr size_t kAddressOffset = 20;
constexpr size_t kPortOffset = 24;
constexpr size_t kStatusOffset = 28;
// A connect message holds two short texts (a client name and an address); anything longer
// is no honest message, and this bounds the bytes an answer keeps.
constexpr size_t kMaxSetupSize = 300;
// A repeated request is passed on again only this long after the last time: the target
// resends its own answer, and a second request would find it busy with the first.
constexpr uint32_t kForwardAgainAfter_ms = 3000;
// A kept answer goes again at most this often (the requester resends every 2 s).
constexpr uint32_t kRepeatAfter_ms = 1000;
constexpr uint32_t kConnectKept_ms = 60000;

Bytes WithAddress(ByteSpan datagram, uint32_t ip, uint32_t port) {
  Bytes out(datagram.begin(), datagram.end());
  WriteU32(out, kAddressOffset, ip);
  WriteU32(out, kPortOffset, port);
  return out;
}

Tick NonZeroTick(Tick t) { return t == 0 ? 1 : t; }

std::string Text(uint32_t ip, uint16_t port) { return DottedFromValue(ip) + ":" + std::to_string(port); }
}  // namespace

void TraversalServer::OnConnect(ByteSpan datagram, const Source& from) {
  if (datagram.size() > kMaxSetupSize) return;
  auto request = ParseSetup(datagram);
  if (!request) return;
  const Client* requester = Find(request->requester);
  // Only logged-in clients may ask, from the host they logged in from.
  if (!requester || requester->ip != from.from.first) return;
  const Tick now = m_runtime.Now();
  const ConnectKey key{request->requester.id1, request->seq, request->target.id1};
  const Client* target = Find(request->target);

  if (auto it = m_connects.find(key); it != m_connects.end()) {
    Connect& c = it->second;
    if (from.from != c.requesterLink) return;
    if (!c.answer.empty()) {
      // The answer was lost on its way to the requester. It goes again to the requester's
      // own login address, at a bounded rate, and never with more bytes than it asked with.
      c.credit = std::min(c.credit + datagram.size(), 2 * kMaxSetupSize);
      if (c.credit < c.answer.size() || (c.repeated != 0 && !AtLeastAfter(now, c.repeated, kRepeatAfter_ms))) return;
      c.credit -= c.answer.size();
      c.repeated = NonZeroTick(now);
      SendTo(*requester, c.answer);
      return;
    }
    if (target && target->ip == c.targetIp && AtLeastAfter(now, c.forwarded, kForwardAgainAfter_ms)) {
      c.forwarded = NonZeroTick(now);
      SendTo(*target, WithAddress(datagram, from.from.first, from.from.second));
    }
    if (target) return;
  }
  if (!target) {
    // As large as the request, to the address that logged in.
    Bytes offline = WithAddress(datagram, 0, 0);
    offline[1] = cmd::kAnswer;
    offline[kStatusOffset] = status::kOffline;
    SendTo(*requester, offline);
    return;
  }
  // Bounded per requester and in all; the requester's own retries run out meanwhile.
  size_t own = 0;
  for (auto it = m_connects.lower_bound({request->requester.id1, 0, 0});
       it != m_connects.end() && std::get<0>(it->first) == request->requester.id1; ++it)
    ++own;
  if (own >= m_options.maxConnectsPerClient || m_connects.size() >= m_options.maxConnects) {
    ++m_refusedConnects;
    return;
  }
  Connect& c = m_connects[key];
  c.requesterLink = from.from;
  c.requesterVia = from.via;
  c.targetIp = target->ip;
  c.created = c.forwarded = NonZeroTick(now);
  char line[96];
  std::snprintf(line, sizeof line, "connect %x@%x -> %x@%x", request->requester.id1, request->requester.id2,
                request->target.id1, request->target.id2);
  LogEvent(from.from.first, line);
  SendTo(*target, WithAddress(datagram, from.from.first, from.from.second));
}

void TraversalServer::OnAnswer(ByteSpan datagram, const Source& from) {
  if (datagram.size() > kMaxSetupSize) return;
  auto answer = ParseSetup(datagram);
  if (!answer) return;
  auto it = m_connects.find(ConnectKey{answer->requester.id1, answer->seq, answer->target.id1});
  if (it == m_connects.end()) return;
  Connect& c = it->second;
  // Only the target, from the host the request was passed on to, answers.
  if (from.from.first != c.targetIp) return;
  const Client* requester = Find(answer->requester);
  if (!requester || !Find(answer->target)) return;
  if (answer->status == status::kAccept) {
    c.targetLink = from.from;
    c.targetVia = from.via;
  }
  c.answer = WithAddress(datagram, from.from.first, from.from.second);
  SendTo(*requester, c.answer);
}

void TraversalServer::OnConfirm(ByteSpan datagram, const Source& from) {
  if (datagram.size() > kMaxSetupSize) return;
  auto confirm = ParseSetup(datagram);
  if (!confirm) return;
  auto it = m_connects.find(ConnectKey{confirm->requester.id1, confirm->seq, confirm->target.id1});
  const Client* target = Find(confirm->target);
  if (it == m_connects.end() || !target || from.from != it->second.requesterLink) return;
  const Connect& c = it->second;
  // Address 0: the requester allows no relay. Otherwise the target relays to the socket
  // that confirmed, and the two link sockets may use the relay; never one of the hub's own.
  const bool relay = confirm->ip != 0 && c.targetLink.second != 0 && !IsOwn(c.requesterLink) && !IsOwn(c.targetLink);
  if (relay) {
    const RelayKey key = KeyOf(c.requesterLink, c.targetLink);
    auto [r, fresh] = m_relays.try_emplace(key);
    const bool requesterFirst = key.first == c.requesterLink;
    r->second.viaOf[0] = requesterFirst ? c.requesterVia : c.targetVia;
    r->second.viaOf[1] = requesterFirst ? c.targetVia : c.requesterVia;
    r->second.lastUsed = r->second.refilled = m_runtime.Now();
    if (fresh) {
      r->second.tokens = m_options.relayBytesPerSecond;
      LogEvent(from.from.first, "relay ready " + Text(c.requesterLink.first, c.requesterLink.second) + " <-> " +
                                    Text(c.targetLink.first, c.targetLink.second));
    }
  }
  SendTo(*target, relay ? WithAddress(datagram, from.from.first, from.from.second) : WithAddress(datagram, 0, 0));
}

void TraversalServer::OnEnvelope(ByteSpan datagram, const Source& from) {
  auto envelope = ParseEnvelope(datagram);
  if (!envelope || envelope->dstPort > 65535) return;
  const Address to{envelope->dstIp, static_cast<uint16_t>(envelope->dstPort)};
  const RelayKey key = KeyOf(from.from, to);
  auto it = m_relays.find(key);
  if (it == m_relays.end() || to == from.from) return;  // only between the two ends of a confirmed link
  if (!TakeRelayBytes(it->second, datagram.size())) {
    ++m_relayDropped;
    return;
  }
  Send(to, it->second.viaOf[key.first == to ? 0 : 1], datagram);
}

bool TraversalServer::TakeRelayBytes(Relay& relay, size_t bytes) {
  const Tick now = m_runtime.Now();
  const double rate = m_options.relayBytesPerSecond;
  // A bucket of one second's bytes: short bursts pass, a steady excess is dropped.
  relay.tokens = std::min(rate, relay.tokens + rate * ElapsedMs(now, relay.refilled) / 1000.0);
  relay.refilled = now;
  relay.lastUsed = now;
  if (relay.tokens < static_cast<double>(bytes)) return false;
  relay.tokens -= static_cast<double>(bytes);
  return true;
}

void TraversalServer::ExpireLinks(Tick now) {
  std::erase_if(m_connects, [&](const auto& entry) { return MoreThanAfter(now, entry.second.created, kConnectKept_ms); });
  std::erase_if(m_relays, [&](const auto& entry) {
    return MoreThanAfter(now, entry.second.lastUsed, m_options.relayIdle_ms);
  });
}

}  // namespace vigil::hub
