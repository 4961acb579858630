#include "hub/TraversalServer.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vigil::hub {

using namespace zellnet;

namespace {
constexpr int kHousekeepingTimer = 1;
constexpr uint32_t kHousekeeping_ms = 1000;
constexpr size_t kMaxOwnAddresses = 64;

uint32_t NonZero(uint32_t value) { return value == 0 ? 1 : value; }

// IDs are the only secret of a login, so they come from the kernel's random source.
uint32_t RandomU32() {
  uint32_t value = 0;
  for (;;) {
    const ssize_t n = ::getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno != EINTR) throw std::runtime_error("no random source");
  }
}
}  // namespace

TraversalServer::TraversalServer(Runtime& runtime, TraversalOptions options, LogLine log)
    : m_runtime(runtime),
      m_options(std::move(options)),
      m_log(std::move(log)),
      m_logins(m_options.loginsPerSource, m_options.loginsInAll, m_options.limitInterval_ms),
      m_logLines(m_options.logLinesPerSource, m_options.logLinesInAll, m_options.limitInterval_ms) {}

TraversalServer::~TraversalServer() = default;

bool TraversalServer::Start() {
  m_socket = m_runtime.Bind(m_options.address, m_options.port, [this] { OnReadable(); });
  const std::string where = (m_options.address.empty() ? "0.0.0.0" : m_options.address) + ":" +
                            std::to_string(m_options.port);
  if (!m_socket) {
    m_log("traversal: cannot listen on UDP " + where);
    return false;
  }
  m_window = m_runtime.CreateWindow([this](int) { OnTimer(); });
  if (!m_window) {
    m_socket.reset();
    m_log("traversal: no event loop");
    return false;
  }
  m_boundIp = m_options.address.empty() ? 0 : ValueFromDotted(m_options.address).value_or(0);
  m_lastReport = m_runtime.Now();
  m_window->StartTimer(kHousekeepingTimer, kHousekeeping_ms);
  m_log("traversal: listening on UDP " + where);
  return true;
}

void TraversalServer::OnReadable() {
  std::array<uint8_t, kMaxDatagram> buffer;
  // A bounded batch per notification keeps the loop responsive; the notifier repeats.
  for (int i = 0; i < 64; ++i) {
    Source source;
    const int n = m_socket->ReceiveTo(buffer, source.from.first, source.from.second, source.via);
    if (n < 0) return;
    ++m_traffic.datagramsIn;
    m_traffic.bytesIn += static_cast<uint64_t>(n);
    const ByteSpan datagram(buffer.data(), static_cast<size_t>(n));
    if (source.via != 0 && m_ownIps.size() < kMaxOwnAddresses) m_ownIps.insert(source.via);
    // Nobody honest sends from port 0 or from the hub's own socket.
    if (source.from.second == 0 || IsOwn(source.from) || !AcceptDatagram(datagram)) continue;
    try {
      Handle(datagram, source);
    } catch (const std::exception& e) {
      m_log(std::string("traversal: dropped a datagram: ") + e.what());
    }
  }
}

void TraversalServer::Handle(ByteSpan datagram, const Source& from) {
  switch (datagram[1]) {
    case cmd::kLogin: OnLogin(datagram, from); break;
    case cmd::kAlive: OnAlive(datagram, from); break;
    case cmd::kLogout: OnLogout(datagram, from); break;
    case cmd::kConnect: OnConnect(datagram, from); break;
    case cmd::kAnswer: OnAnswer(datagram, from); break;
    case cmd::kConfirm: OnConfirm(datagram, from); break;
    case cmd::kEnvelope: OnEnvelope(datagram, from); break;
    default: break;
  }
}

void TraversalServer::OnLogin(ByteSpan datagram, const Source& from) {
  auto request = ParseLoginRequest(datagram);
  if (!request) return;
  // The sender's address is unconfirmed: a bounded number of answers per source and in all
  // keeps the hub from being a reflector towards a forged address.
  if (!m_logins.Allow(from.from.first, m_runtime.Now())) return;
  if (request->version.rfind("2.", 0) != 0) {
    Send(from.from, from.via, BuildLoginRefusal(request->seq, "update"));
    return;
  }
  // A repeated request (the answer was lost) gets the same IDs again.
  if (auto known = m_byAddress.find(from.from); known != m_byAddress.end()) {
    Client& c = m_clients.at(known->second);
    c.lastSeen = m_runtime.Now();
    SendTo(c, BuildLoginAcceptance(request->seq, c.ip, c.port, c.id1, c.id2));
    return;
  }
  if (!MakeRoom()) {
    ++m_refusedFull;
    return;
  }
  Client c;
  c.id1 = NewId1();
  c.id2 = NonZero(RandomU32());
  c.ip = from.from.first;
  c.port = from.from.second;
  c.via = from.via;
  c.lastSeen = m_runtime.Now();
  c.order = m_nextOrder++;
  m_clients.emplace(c.id1, c);
  if (m_directory) m_directory->Add(c.id1, c.id2);
  m_byAddress[from.from] = c.id1;
  m_unconfirmed.insert({c.order, c.id1});
  LogEvent(c.ip, "login " + Describe(c));
  SendTo(c, BuildLoginAcceptance(request->seq, c.ip, c.port, c.id1, c.id2));
}

uint32_t TraversalServer::NewId1() {
  for (;;) {
    const uint32_t id1 = RandomU32();
    if (id1 != 0 && !m_clients.count(id1)) return id1;
  }
}

bool TraversalServer::MakeRoom() {
  if (m_clients.size() < m_options.maxClients) return true;
  // Spoofed logins never confirm their address, so they go before any real client does.
  if (m_unconfirmed.empty()) return false;
  Remove(m_unconfirmed.begin()->second, "evicted, table full");
  return true;
}

TraversalServer::Client* TraversalServer::Find(const IdPair& ids) {
  auto it = m_clients.find(ids.id1);
  if (it == m_clients.end() || it->second.id2 != ids.id2) return nullptr;
  return &it->second;
}

TraversalServer::Client* TraversalServer::FindAt(const IdPair& ids, const Address& from) {
  Client* c = Find(ids);
  return c && Address{c->ip, c->port} == from ? c : nullptr;
}

void TraversalServer::OnAlive(ByteSpan datagram, const Source& from) {
  auto ids = ParseIdPair(datagram);
  if (!ids) return;
  // Only from the address that logged in: the IDs are no secret once shared with a viewer.
  // A client whose NAT moved it hears nothing, reports the logout and logs in anew.
  Client* c = FindAt(*ids, from.from);
  if (!c) return;
  c->lastSeen = m_runtime.Now();
  c->probed = false;
  if (from.via != 0) c->via = from.via;
  if (!c->confirmed) {
    c->confirmed = true;
    m_unconfirmed.erase({c->order, c->id1});
  }
  if (datagram[0] == kAliveTag) SendTo(*c, BuildKeepAliveAnswer(kAliveTag));
}

void TraversalServer::OnLogout(ByteSpan datagram, const Source& from) {
  auto ids = ParseIdPair(datagram);
  if (!ids) return;
  if (Client* c = FindAt(*ids, from.from)) Remove(c->id1, "logged out");
}

void TraversalServer::Remove(uint32_t id1, const char* why) {
  auto it = m_clients.find(id1);
  if (it == m_clients.end()) return;
  LogEvent(it->second.ip, "logout " + Describe(it->second) + ": " + why);
  m_byAddress.erase({it->second.ip, it->second.port});
  m_unconfirmed.erase({it->second.order, id1});
  if (m_directory) m_directory->Remove(it->second.id1, it->second.id2);
  m_clients.erase(it);
}

void TraversalServer::OnTimer() {
  const Tick now = m_runtime.Now();
  std::vector<std::pair<uint32_t, const char*>> gone;
  for (auto& [id1, c] : m_clients) {
    if (!c.confirmed) {
      // A real client confirms its address with its first keep-alive within seconds; the
      // others are never probed, so a forged login draws no datagram later on.
      if (MoreThanAfter(now, c.lastSeen, m_options.probeAfter_ms)) gone.emplace_back(id1, "never confirmed");
    } else if (MoreThanAfter(now, c.lastSeen, m_options.expireAfter_ms)) {
      gone.emplace_back(id1, "silent");
    } else if (!c.probed && MoreThanAfter(now, c.lastSeen, m_options.probeAfter_ms)) {
      c.probed = true;
      SendTo(c, BuildServerProbe(c.id2));
    }
  }
  for (const auto& [id1, why] : gone) Remove(id1, why);
  ExpireLinks(now);
  ReportDropped(now);
}

void TraversalServer::ReportDropped(Tick now) {
  if (!AtLeastAfter(now, m_lastReport, m_options.limitInterval_ms)) return;
  m_lastReport = now;
  const uint64_t logins = m_logins.TakeDropped();
  const uint64_t lines = m_logLines.TakeDropped();
  if (logins == 0 && lines == 0 && m_refusedFull == 0 && m_refusedConnects == 0) return;
  char text[240];
  std::snprintf(text, sizeof text,
                "traversal: in the last %u s dropped %llu logins over the rate, %llu logins with the table "
                "full (%zu clients), %llu connect requests over the bounds, %llu log lines",
                m_options.limitInterval_ms / 1000, static_cast<unsigned long long>(logins),
                static_cast<unsigned long long>(m_refusedFull), m_clients.size(),
                static_cast<unsigned long long>(m_refusedConnects), static_cast<unsigned long long>(lines));
  m_log(text);
  m_refusedFull = m_refusedConnects = 0;
}

bool TraversalServer::IsOwn(const Address& a) const {
  if (a.second != m_options.port) return false;
  // Address values keep the first octet in the low byte: 127.x.y.z reaches a socket bound
  // to every address.
  const bool loopback = (a.first & 0xff) == 127;
  return a.first == 0 || a.first == m_boundIp || m_ownIps.count(a.first) || (m_boundIp == 0 && loopback);
}

void TraversalServer::Send(const Address& to, uint32_t via, ByteSpan bytes) {
  if (to.second == 0 || IsOwn(to)) return;  // never to itself: that would loop for ever
  if (!m_socket->SendFrom(via, to.first, to.second, bytes)) return;
  ++m_traffic.datagramsOut;
  m_traffic.bytesOut += bytes.size();
}

void TraversalServer::LogEvent(uint32_t source, const std::string& line) {
  if (m_logLines.Allow(source, m_runtime.Now())) m_log(line);
}

std::string TraversalServer::Describe(const Client& c) const {
  char text[80];
  std::snprintf(text, sizeof text, "%x@%x from %s:%u", c.id1, c.id2, DottedFromValue(c.ip).c_str(),
                static_cast<unsigned>(c.port));
  return text;
}

}  // namespace vigil::hub
