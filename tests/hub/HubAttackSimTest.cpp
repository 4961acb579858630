// The traversal server under forged datagrams on the simulated network: two honest clients,
// A (10.0.0.2) and B (10.0.0.3), and an attacker who can send from any address.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <set>

#include "PeerFixture.h"

namespace zellnet::test {
namespace {

const uint32_t kHub = *ValueFromDotted(kServerIp);
const uint32_t kAttacker = *ValueFromDotted("10.0.0.66");

struct Sent {
  uint64_t datagrams = 0, bytes = 0;
};

class HubAttack : public testing::Test {
 protected:
  explicit HubAttack(vigil::hub::TraversalOptions options = {}) : p(nat::kNone, nat::kNone, 3, options) {
    // Every datagram that leaves a host passes here; the hub's are counted by destination.
    p.net.SetDropRule([this](const sim::Packet& packet) {
      if (packet.srcIp == kHub) {
        Sent& s = fromHub[packet.dstIp];
        ++s.datagrams;
        s.bytes += packet.bytes.size();
        hubOut.push_back(packet);
      }
      return drop && drop(packet);
    });
  }
  void Forge(uint32_t srcIp, uint16_t srcPort, Bytes bytes) {
    injected += bytes.size();
    p.net.Inject({srcIp, srcPort, kHub, kServerPort, std::move(bytes)});
  }
  // The first datagram a client sent to the hub with this command (its address and bytes).
  const sim::Packet* FirstTo(uint8_t command) {
    for (const auto& packet : toHub)
      if (packet.bytes[1] == command) return &packet;
    return nullptr;
  }
  void RecordToHub() {
    drop = [this](const sim::Packet& packet) {
      if (packet.dstIp == kHub) toHub.push_back(packet);
      return false;
    };
  }
  IdPair Ids(PeerSide& side) { return {side.dlg->m_dwID1, side.dlg->m_dwID2}; }

  // Declared before the network, which may still send while it is torn down.
  std::map<uint32_t, Sent> fromHub;
  std::vector<sim::Packet> hubOut, toHub;
  std::function<bool(const sim::Packet&)> drop;
  uint64_t injected = 0;
  PeerNet p;
};

// 1. A kept answer goes again only to a request from the requester's own link socket, at a
// bounded rate, and never with more bytes than that request brought.
TEST_F(HubAttack, AKeptAnswerIsNoAmplifier) {
  ASSERT_TRUE(p.Start());
  RecordToHub();
  ASSERT_TRUE(p.ConnectAndWait(true));
  const sim::Packet* request = FirstTo(cmd::kConnect);
  ASSERT_TRUE(request);
  const sim::Packet j = *request;
  const uint32_t victim = p.PublicIp(p.a());
  const Sent before = fromHub[victim];
  for (int i = 0; i < 2000; ++i) {
    Forge(kAttacker, static_cast<uint16_t>(1000 + i), j.bytes);
    if (i % 2) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  EXPECT_EQ(fromHub[victim].datagrams, before.datagrams) << "a request from elsewhere draws nothing";

  injected = 0;
  const Sent middle = fromHub[victim];
  for (int i = 0; i < 2000; ++i) {
    Forge(j.srcIp, j.srcPort, j.bytes);  // from the requester's own link address
    if (i % 2) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  const uint64_t out = fromHub[victim].bytes - middle.bytes;
  EXPECT_LE(out, injected);
  EXPECT_LE(fromHub[victim].datagrams - middle.datagrams, 2u) << "at most one repeat a second";
}

// 2. Keep-alives and logouts count only from the address that logged in.
TEST_F(HubAttack, ForgedKeepAliveAndLogoutLeaveTheClientAlone) {
  ASSERT_TRUE(p.Start());
  const IdPair a = Ids(p.a());
  Forge(kAttacker, 4444, BuildKeepAlive(a));
  p.net.RunFor(10);
  Forge(kAttacker, 4444, BuildLogout(a));
  p.net.RunFor(10);
  EXPECT_EQ(p.hub->clientCount(), 2u);
  EXPECT_EQ(fromHub[kAttacker].datagrams, 0u) << "no keep-alive answer to the forger";
  ASSERT_TRUE(p.ConnectAndWait(true)) << "B still reaches A: " << p.b().Status();  // A asks B...
  // ...and the other way round, on a fresh link.
  p.a().dlg->StopChat();
  ASSERT_TRUE(p.net.RunUntil([&] { return p.b().Has(NK_EVENT_DISCONNECTED); }, 20000));
  p.net.RunFor(2000);
  p.a().rec.events.clear();
  ASSERT_EQ(p.b().dlg->Connect(p.a().Id().c_str(), 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return p.a().Has(NK_EVENT_CONNECTED); }, 30000));
  p.net.RunFor(120000);
  EXPECT_FALSE(p.a().Has(NK_EVENT_LOGOUT));
}

// 3. IDs cannot be foretold from earlier ones: ID half 1 does not count up, and 624 ID
// halves 2 do not rebuild a Mersenne Twister that gives the next one.
uint32_t Untemper(uint32_t y) {
  y ^= y >> 18;
  y ^= (y << 15) & 0xefc60000u;
  for (int i = 0; i < 5; ++i) y ^= (y << 7) & 0x9d2c5680u;  // undoes y ^= (y << 7) & b
  uint32_t x = y;
  for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
  return x;
}

TEST_F(HubAttack, IdsAreUnpredictable) {
  ASSERT_TRUE(p.hub->Start());
  std::vector<IdPair> ids;
  for (uint32_t i = 0; i < 700; ++i) {
    Forge(*ValueFromDotted("172.16.0.0") + (i << 8), 5000, BuildLoginRequest(1, kServerIp, kSerial));
    p.net.RunFor(1);
  }
  for (const auto& packet : hubOut)
    if (auto answer = ParseLoginAnswer(packet.bytes); answer && answer->kind == AnswerKind::kAccepted)
      ids.push_back({answer->id1, answer->id2});
  ASSERT_EQ(ids.size(), 700u);
  int counting = 0;
  std::set<uint32_t> unique;
  for (size_t i = 0; i < ids.size(); ++i) {
    unique.insert(ids[i].id1);
    if (i > 0 && ids[i].id1 - ids[i - 1].id1 < 16) ++counting;
  }
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_LT(counting, 3) << "ID half 1 counts up";
  // The generator's state goes in through its stream operator.
  std::mt19937 clone;
  std::stringstream text;
  for (size_t i = 0; i < 624; ++i) text << Untemper(ids[i].id2) << ' ';
  text << 624;  // the position: the next call regenerates
  text >> clone;
  int foretold = 0;
  for (size_t i = 624; i < ids.size(); ++i) foretold += clone() == ids[i].id2;
  EXPECT_LT(foretold, 2) << "ID half 2 is Mersenne Twister output";
}

// 4. Only the target's host may answer a request.
TEST_F(HubAttack, AThirdPartyCannotAnswerForTheTarget) {
  ASSERT_TRUE(p.Start());
  drop = [this](const sim::Packet& packet) {
    if (packet.dstIp == kHub) toHub.push_back(packet);
    return packet.dstIp == kHub && packet.bytes[1] == cmd::kAnswer;  // B's answers never arrive
  };
  ASSERT_EQ(p.a().dlg->Connect(p.b().Id().c_str(), 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return FirstTo(cmd::kAnswer) != nullptr; }, 2000));
  Bytes forged = FirstTo(cmd::kAnswer)->bytes;
  Forge(kAttacker, 6666, forged);
  p.net.RunFor(100);
  for (const auto& packet : hubOut)
    if (packet.bytes[1] == cmd::kAnswer) EXPECT_NE(ReadU32(packet.bytes, 20), kAttacker) << "steered to the attacker";
  EXPECT_NE(p.a().Status(), vigil::test::Gbk("开始连接"));
}

// 5. Connect requests make an entry only for a target that is logged in, at most a few per
// requester, and no oversized message is kept.
TEST_F(HubAttack, PendingConnectsAreBounded) {
  ASSERT_TRUE(p.Start());
  const IdPair a = Ids(p.a());
  const IdPair b = Ids(p.b());
  const uint32_t aIp = p.PublicIp(p.a());
  for (uint32_t i = 0; i < 3000; ++i) {
    SetupMessage m;
    m.seq = static_cast<uint8_t>(i);
    m.requester = a;
    m.target = i % 2 ? b : IdPair{i, i};  // half to nobody
    m.name = std::string(200, 'x');
    Forge(aIp, static_cast<uint16_t>(30000 + i), BuildSetup(m));
    if (i % 16 == 0) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  EXPECT_LE(p.hub->connectCount(), 4u);
  SetupMessage big;
  big.requester = a;
  big.target = b;
  big.name = std::string(4000, 'x');
  const size_t before = hubOut.size();
  Forge(aIp, 29999, BuildSetup(big));
  p.net.RunFor(100);
  EXPECT_EQ(hubOut.size(), before) << "an oversized request is not passed on";
}

// 6. The hub never takes a datagram from, nor sends one to, its own address.
TEST_F(HubAttack, TheHubNeverTalksToItself) {
  ASSERT_TRUE(p.Start());
  Forge(kHub, kServerPort, BuildKeepAlive(Ids(p.a())));
  Forge(kHub, kServerPort, BuildLoginRequest(1, kServerIp, kSerial));
  p.net.RunFor(100);
  ASSERT_TRUE(p.ConnectAndWait(true));
  for (const auto& packet : hubOut) EXPECT_NE(packet.dstIp, kHub);
  // Envelopes addressed to the hub itself are not relayed.
  Bytes inner = BuildAck(1);
  Forge(p.PublicIp(p.a()), 40000, BuildEnvelope({kHub, kServerPort, p.PublicIp(p.a()), 40000, inner}));
  p.net.RunFor(100);
  for (const auto& packet : hubOut) EXPECT_NE(packet.dstIp, kHub);
}

// 7. Forged logins: answers and log lines are bounded per source and in all, the drops are
// told in one line, and a login that never confirms its address is never probed.
class HubLoginFlood : public HubAttack {
 protected:
  static vigil::hub::TraversalOptions Options() {
    vigil::hub::TraversalOptions o;
    o.loginsPerSource = 30;
    o.loginsInAll = 500;
    return o;
  }
  HubLoginFlood() : HubAttack(Options()) {}
};

TEST_F(HubLoginFlood, LoginsAndLogLinesAreLimited) {
  ASSERT_TRUE(p.hub->Start());
  const uint32_t victim = *ValueFromDotted("10.0.0.99");
  for (uint32_t i = 0; i < 3000; ++i) {
    Forge(victim, static_cast<uint16_t>(1024 + i), BuildLoginRequest(1, kServerIp, kSerial));
    if (i % 10 == 0) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  EXPECT_LE(fromHub[victim].datagrams, 30u);
  for (uint32_t i = 0; i < 3000; ++i) {
    Forge(*ValueFromDotted("172.16.0.0") + (i << 8), 5000, BuildLoginRequest(1, kServerIp, kSerial));
    if (i % 10 == 0) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  EXPECT_LE(p.hub->clientCount(), 530u);
  EXPECT_LE(p.hubLog.size(), 110u);
  const uint64_t answers = hubOut.size();
  p.net.RunFor(45000);
  EXPECT_EQ(hubOut.size(), answers) << "forged logins are never probed";
  EXPECT_EQ(p.hub->clientCount(), 0u) << "and forgotten";
  bool told = false;
  for (const auto& line : p.hubLog) told |= std::regex_search(line, std::regex("dropped [1-9][0-9]+ logins over the rate"));
  EXPECT_TRUE(told) << "one line tells the drops";
}

}  // namespace
}  // namespace zellnet::test
