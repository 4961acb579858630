// Arbitrary datagrams at the traversal server from four kinds of sender: a logged-in client's
// login address, its link socket's address, the hub's own address and a stranger. A flag
// byte can write the client's real ID halves into the message, so the fuzzer reaches the
// paths of known clients. After each input the hub's tables stay within their bounds and it
// has sent nothing to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "hub/TraversalServer.h"
#include "zellnet/sim/SimNet.h"
#include "zellnet/src/CEnVideoDlg.h"

using namespace zellnet;

namespace {

void Ignore(const unsigned char*, int, unsigned char, uintptr_t) {}

struct World {
  sim::Network net{1};
  bool toItself = false;  // before the hub: the hub's end still sends
  sim::Host& server = net.AddHost("10.0.0.1");
  vigil::hub::TraversalServer hub{server, Options(), [](const std::string&) {}};
  std::unique_ptr<CEnVideoDlg> a, b;
  std::pair<uint32_t, uint16_t> aLogin{}, aLink{};

  static vigil::hub::TraversalOptions Options() {
    vigil::hub::TraversalOptions o;
    o.maxClients = 64;
    o.maxConnects = 16;
    return o;
  }
  World() {
    const uint32_t hubIp = *ValueFromDotted("10.0.0.1");
    net.SetDropRule([this, hubIp](const sim::Packet& p) {
      if (p.srcIp == hubIp && p.dstIp == hubIp) toItself = true;
      if (p.dstIp == hubIp && p.bytes.size() > 1 && p.bytes[1] == cmd::kLogin) aLogin = {p.srcIp, p.srcPort};
      if (p.dstIp == hubIp && p.bytes.size() > 1 && p.bytes[1] == cmd::kConnect) aLink = {p.srcIp, p.srcPort};
      return false;
    });
    hub.Start();
    b = CEnVideoDlg::Create(net.AddHost("10.0.0.3"), &Ignore, 0);
    b->Login("10.0.0.1", "0123456789abcdef");
    net.RunFor(100);
    a = CEnVideoDlg::Create(net.AddHost("10.0.0.2"), &Ignore, 0);
    a->Login("10.0.0.1", "0123456789abcdef");
    net.RunFor(100);
    a->Connect(b->m_strMyID.c_str(), 1);
    net.RunFor(2000);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2) return 0;
  Bytes datagram(data + 2, data + size);
  if ((data[1] & 1) && datagram.size() >= 12) {
    WriteU32(datagram, 4, world.a->m_dwID1);
    WriteU32(datagram, 8, world.a->m_dwID2);
  }
  if ((data[1] & 2) && datagram.size() >= 20) {
    WriteU32(datagram, 12, world.b->m_dwID1);
    WriteU32(datagram, 16, world.b->m_dwID2);
  }
  const std::pair<uint32_t, uint16_t> sources[] = {
      world.aLogin, world.aLink, {*ValueFromDotted("10.0.0.1"), kServerPort}, {*ValueFromDotted("10.0.0.66"), 4444}};
  const auto& [ip, port] = sources[data[0] % 4];
  world.net.Inject({ip, port, *ValueFromDotted("10.0.0.1"), kServerPort, std::move(datagram)});
  world.net.RunFor(50);
  if (world.toItself || world.hub.clientCount() > 64 || world.hub.connectCount() > 16) std::abort();
  return 0;
}
