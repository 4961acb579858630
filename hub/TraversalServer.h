// The traversal service of vigil-hub: hands out ID halves at login, answers keep-alives,
// forgets silent clients, forwards the connect messages between two clients' login sockets
// with the public addresses filled in, and relays envelopes between the two link sockets of
// a confirmed link, each link within its own byte rate. It runs on any zellnet runtime: the
// real one in vigil-hub, the simulated network in tests.
//
// Anyone may send it anything, so: every client entry is tied to the address that logged
// in; IDs come from the kernel's random source; an unconfirmed sender never gets more bytes
// than it sent; logins and log lines are limited per source; every table is bounded; and
// nothing is ever sent to the hub's own addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "hub/LoginDirectory.h"
#include "hub/SourceLimiter.h"
#include "zellnet/src/Runtime.h"

namespace vigil::hub {

struct TraversalOptions {
  std::string address;            // empty: every local address
  uint16_t port = zellnet::kServerPort;
  size_t maxClients = 100000;     // bounds the client table
  uint32_t probeAfter_ms = 30000;   // silence after which a confirmed client is probed
  uint32_t expireAfter_ms = 60000;  // silence after which the client is logged out
  uint32_t relayBytesPerSecond = 1 << 20;  // per relayed link; more is dropped
  uint32_t relayIdle_ms = 120000;          // a relayed link unused this long is forgotten
  size_t maxConnects = 20000;              // pending connect requests, in all
  size_t maxConnectsPerClient = 4;         // pending connect requests of one requester
  uint32_t loginsPerSource = 200;          // logins answered per source address and interval (a shared NAT has many)
  uint32_t loginsInAll = 10000;            // logins answered per interval, in all
  uint32_t logLinesPerSource = 5;          // login and connect lines per source and interval
  uint32_t logLinesInAll = 100;            // login and connect lines per interval, in all
  uint32_t limitInterval_ms = 10000;
};

class TraversalServer {
 public:
  using LogLine = std::function<void(const std::string&)>;
  TraversalServer(zellnet::Runtime& runtime, TraversalOptions options, LogLine log);
  ~TraversalServer();
  // Binds the socket and starts the housekeeping timer; false (with a log line) on failure.
  bool Start();
  // Keeps `directory` (which must outlive the server) in step with the logged-in clients.
  void PublishLogins(LoginDirectory* directory) { m_directory = directory; }
  size_t clientCount() const { return m_clients.size(); }
  size_t connectCount() const { return m_connects.size(); }
  size_t relayCount() const { return m_relays.size(); }
  uint64_t relayDropped() const { return m_relayDropped; }

  struct Traffic {
    uint64_t datagramsIn = 0, bytesIn = 0, datagramsOut = 0, bytesOut = 0;
  };
  const Traffic& traffic() const { return m_traffic; }

 private:
  using Address = std::pair<uint32_t, uint16_t>;
  // Where a datagram came from and the local address it was sent to (0: unknown).
  struct Source {
    Address from;
    uint32_t via = 0;
  };
  struct Client {
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    uint32_t ip = 0;  // public address value and port: the address that logged in
    uint16_t port = 0;
    uint32_t via = 0;  // the hub's address it logged in to
    zellnet::Tick lastSeen = 0;
    bool confirmed = false;  // has sent a keep-alive or probe reply: its address is real
    bool probed = false;
    uint64_t order = 0;      // login order, for evicting unconfirmed clients first
  };
  // One connect request, by requester ID half 1, request sequence and target ID half 1.
  using ConnectKey = std::tuple<uint32_t, uint8_t, uint32_t>;
  struct Connect {
    Address requesterLink;  // where the request came from: the requester's link socket
    uint32_t requesterVia = 0;
    uint32_t targetIp = 0;  // the target's login address when the request was passed on
    Address targetLink;     // where the accepting answer came from
    uint32_t targetVia = 0;
    zellnet::Bytes answer;  // the last answer passed on, for a repeated request
    size_t credit = 0;      // request bytes not yet paid back to the requester
    zellnet::Tick forwarded = 0;
    zellnet::Tick repeated = 0;
    zellnet::Tick created = 0;
  };
  // A confirmed link that may be relayed, keyed by its two link sockets (lower one first).
  struct Relay {
    uint32_t viaOf[2] = {0, 0};  // the hub's address each end uses, in key order
    zellnet::Tick lastUsed = 0;
    zellnet::Tick refilled = 0;
    double tokens = 0;  // bytes that may pass now
  };
  using RelayKey = std::pair<Address, Address>;
  static RelayKey KeyOf(const Address& a, const Address& b) { return a < b ? RelayKey{a, b} : RelayKey{b, a}; }

  void OnReadable();
  void Handle(zellnet::ByteSpan datagram, const Source& from);
  void OnLogin(zellnet::ByteSpan datagram, const Source& from);
  void OnAlive(zellnet::ByteSpan datagram, const Source& from);
  void OnLogout(zellnet::ByteSpan datagram, const Source& from);
  void OnConnect(zellnet::ByteSpan datagram, const Source& from);
  void OnAnswer(zellnet::ByteSpan datagram, const Source& from);
  void OnConfirm(zellnet::ByteSpan datagram, const Source& from);
  void OnEnvelope(zellnet::ByteSpan datagram, const Source& from);
  bool TakeRelayBytes(Relay& relay, size_t bytes);
  void ExpireLinks(zellnet::Tick now);
  Client* Find(const zellnet::IdPair& ids);
  // The client whose IDs these are, when `from` is the address it logged in from.
  Client* FindAt(const zellnet::IdPair& ids, const Address& from);
  uint32_t NewId1();
  bool MakeRoom();
  void Remove(uint32_t id1, const char* why);
  void OnTimer();
  void ReportDropped(zellnet::Tick now);
  bool IsOwn(const Address& a) const;
  void Send(const Address& to, uint32_t via, zellnet::ByteSpan bytes);
  void SendTo(const Client& c, zellnet::ByteSpan bytes) { Send({c.ip, c.port}, c.via, bytes); }
  // A login or connect line, within the per-source budget.
  void LogEvent(uint32_t source, const std::string& line);
  std::string Describe(const Client& c) const;

  zellnet::Runtime& m_runtime;
  TraversalOptions m_options;
  LogLine m_log;
  std::unique_ptr<zellnet::Endpoint> m_socket;
  std::unique_ptr<zellnet::Window> m_window;
  uint32_t m_boundIp = 0;           // 0: every local address
  std::set<uint32_t> m_ownIps;      // local addresses datagrams arrived at
  uint64_t m_nextOrder = 0;
  std::unordered_map<uint32_t, Client> m_clients;  // by ID half 1
  std::map<Address, uint32_t> m_byAddress;
  std::set<std::pair<uint64_t, uint32_t>> m_unconfirmed;  // (order, ID half 1)
  std::map<ConnectKey, Connect> m_connects;
  std::map<RelayKey, Relay> m_relays;
  uint64_t m_relayDropped = 0;
  SourceLimiter m_logins;
  SourceLimiter m_logLines;
  uint64_t m_refusedFull = 0;
  uint64_t m_refusedConnects = 0;
  zellnet::Tick m_lastReport = 0;
  Traffic m_traffic;
  LoginDirectory* m_directory = nullptr;
};

}  // namespace vigil::hub
