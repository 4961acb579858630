// A peer link under forged datagrams on the simulated network: segments and probes from a
// third host, a bare segment from the server's address on a relayed link, the link mode of
// a peer on the server's host, connect answers with hostile ports and address texts, and a
// record header that breaks the stream.
#include <gtest/gtest.h>

#include "PeerFixture.h"

namespace zellnet::test {
namespace {

const uint32_t kHub = *ValueFromDotted(kServerIp);
const uint32_t kAttacker = *ValueFromDotted("10.0.0.66");

// Watches what each side's link socket sends, so the test knows the ports to forge for.
struct LinkWatch {
  explicit LinkWatch(PeerNet& p) : p_(p) {}
  ~LinkWatch() { p_.net.SetDropRule({}); }  // the network outlives this watch
  // Installs the watch; `cut` drops what it returns true for.
  void Install(std::function<bool(const sim::Packet&)> cut = {}) {
    p_.net.SetDropRule([this, cut](const sim::Packet& packet) {
      if (packet.dstIp == kHub && (packet.bytes[1] == cmd::kConnect || packet.bytes[1] == cmd::kEnvelope))
        aLink = {packet.srcIp, packet.srcPort};
      if (packet.dstIp == kHub && packet.bytes[1] == cmd::kAnswer) bLink = {packet.srcIp, packet.srcPort};
      if (packet.dstIp == kAttacker) ++toAttacker;
      return cut && cut(packet);
    });
  }
  PeerNet& p_;
  std::pair<uint32_t, uint16_t> aLink{}, bLink{};
  int toAttacker = 0;
};

Bytes Record(const char* text) {
  return BuildDataRecord(7, ByteSpan(reinterpret_cast<const uint8_t*>(text), std::strlen(text)));
}

struct SegmentForgery {
  const char* name;
  const NatKind* kind;  // both sides
  bool fromHub;         // the forger uses the server's address and port, else a third host
  uint32_t segments;    // forged sequence numbers, from 0
};

class ZellnetSegmentForgery : public testing::TestWithParam<SegmentForgery> {};

// Sequence numbers from 0, each segment a whole record: none may be delivered, and the
// peer's own data still arrives afterwards.
TEST_P(ZellnetSegmentForgery, ForgedSegmentsAreNotDelivered) {
  PeerNet p(*GetParam().kind, *GetParam().kind);
  LinkWatch watch(p);
  watch.Install();
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.ConnectAndWait(true));
  const auto [aIp, aPort] = watch.aLink;
  const auto [bIp, bPort] = watch.bLink;
  const Bytes evil = Record("EVIL!");
  for (uint32_t seq = 0; seq < GetParam().segments; ++seq) {
    sim::Packet forged{GetParam().fromHub ? kHub : kAttacker, GetParam().fromHub ? kServerPort : bPort, aIp, aPort,
                       BuildSegment(static_cast<uint16_t>(seq), evil)};
    p.net.Inject(std::move(forged));
    if (seq % 256 == 0) p.net.RunFor(1);
  }
  p.net.RunFor(100);
  ASSERT_EQ(p.b().dlg->SendData("hello", 5, 7, 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return !p.a().rec.data.empty(); }, 10000));
  p.net.RunFor(1000);
  ASSERT_EQ(p.a().rec.data.size(), 1u) << "forged records were delivered";
  EXPECT_EQ(p.a().rec.data[0], (std::pair<int, Bytes>{7, Bytes{'h', 'e', 'l', 'l', 'o'}}));
  (void)bIp;
}

INSTANTIATE_TEST_SUITE_P(Table, ZellnetSegmentForgery,
                         testing::Values(SegmentForgery{"directFromAThirdHost", &nat::kNone, false, 65536},
                                         SegmentForgery{"relayedBareFromTheServer", &nat::kSymmetricRandom, true, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the two sides punch, a third host sends each of them a probe and a probe answer with
// the right ID fields: neither side links to it, and they still link to each other.
TEST(ZellnetProbeForgery, ProbesFromAThirdHostDoNotWinTheLink) {
  PeerNet p(nat::kNone, nat::kNone);
  LinkWatch watch(p);
  bool punching = true;  // the honest probes are held back for a while
  watch.Install([&](const sim::Packet& packet) {
    return punching && packet.dstIp != kHub && packet.srcIp != kHub && packet.dstIp != kAttacker;
  });
  ASSERT_TRUE(p.Start());
  ASSERT_EQ(p.a().dlg->Connect(p.b().Id().c_str(), 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return watch.bLink.second != 0; }, 2000));
  p.net.RunFor(200);
  const uint32_t a1 = p.a().dlg->m_dwID1, b1 = p.b().dlg->m_dwID1;
  for (uint16_t attackerPort : {7000, 7001}) {
    // To A (the requester): an answer as if from B; to B: a probe as if from A.
    p.net.Inject({kAttacker, attackerPort, watch.aLink.first, watch.aLink.second,
                  BuildProbeAnswer(0, watch.aLink.second, a1)});
    p.net.Inject({kAttacker, attackerPort, watch.aLink.first, watch.aLink.second,
                  BuildSegment(0, BuildProbeAnswer(0, watch.aLink.second, a1))});
    p.net.Inject({kAttacker, attackerPort, watch.bLink.first, watch.bLink.second, BuildProbe(watch.bLink.second, b1)});
  }
  p.net.RunFor(1000);
  EXPECT_FALSE(p.a().Has(NK_EVENT_CONNECTED));
  EXPECT_NE(p.b().Status(), PeerNet::kLinkUpText);
  punching = false;
  ASSERT_TRUE(p.net.RunUntil([&] { return p.a().Has(NK_EVENT_CONNECTED) && p.b().Status() == PeerNet::kLinkUpText; },
                             30000));
  ASSERT_EQ(p.a().dlg->SendData("to B", 4, 1, 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return !p.b().rec.data.empty(); }, 5000));
  // The quick relay decision may carry the link through the hub first; the direct path
  // follows once a probe gets through.
  EXPECT_TRUE(p.net.RunUntil([&] { return p.a().dlg->IsFromServer() == 0 && p.b().dlg->IsFromServer() == 0; }, 30000));
  EXPECT_EQ(watch.toAttacker, 0) << "a side sent to the forger";
}

// A segment in the peer's name whose record header announces 65,535 bytes, more than a record
// may hold: the side that reads it ends the link at once with a stop notice, the other side
// hears the notice and ends too, both report the end, and the two link again.
TEST(ZellnetOversizedRecord, EndsTheLinkOnBothSides) {
  PeerNet p(nat::kNone, nat::kNone);
  LinkWatch watch(p);
  int nextFromB = -1;  // A's next expected sequence once the link is idle
  watch.Install([&](const sim::Packet& packet) {
    if (packet.srcIp == watch.bLink.first && packet.srcPort == watch.bLink.second && packet.bytes[1] == cmd::kSegment)
      if (auto segment = ParseSegment(packet.bytes)) nextFromB = std::max(nextFromB, segment->seq + 1);
    return false;
  });
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.ConnectAndWait(true));
  ASSERT_EQ(p.b().dlg->SendData("before", 6, 7, 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return !p.a().rec.data.empty(); }, 5000));
  p.net.RunFor(1000);
  ASSERT_GT(nextFromB, 0);
  const auto [aIp, aPort] = watch.aLink;
  const auto [bIp, bPort] = watch.bLink;
  const Bytes oversized = {0, cmd::kRecord, 0xff, 0xff, 'x', 'y'};
  p.net.Inject({bIp, bPort, aIp, aPort, BuildSegment(static_cast<uint16_t>(nextFromB), oversized)});
  ASSERT_TRUE(p.net.RunUntil([&] { return p.a().Has(NK_EVENT_DISCONNECTED) && p.b().Has(NK_EVENT_DISCONNECTED); }, 1000))
      << "the link stayed open after a broken stream";
  EXPECT_EQ(p.a().Status(), vigil::test::Gbk("停止!"));
  EXPECT_EQ(p.a().rec.data.size(), 1u);

  p.a().rec = {};
  p.b().rec = {};
  ASSERT_TRUE(p.ConnectAndWait(true, 10000));
  ASSERT_EQ(p.b().dlg->SendData("after", 5, 7, 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return !p.a().rec.data.empty(); }, 5000));
  EXPECT_EQ(p.a().rec.data[0], (std::pair<int, Bytes>{7, Bytes{'a', 'f', 't', 'e', 'r'}}));
}

// A direct link to a peer that runs on the server's own host is still direct.
TEST(ZellnetLinkMode, APeerOnTheServersHostIsDirect) {
  PeerNet p(nat::kNone, nat::kNone);
  ASSERT_TRUE(p.Start());
  PeerSide c;
  c.dlg = CEnVideoDlg::Create(p.serverHost, &Recorder::Callback, reinterpret_cast<uintptr_t>(&c.rec));
  ASSERT_EQ(c.dlg->Login(kServerIp, kSerial), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return c.Has(NK_EVENT_LOGIN); }, 2000));
  ASSERT_EQ(p.a().dlg->Connect(c.Id().c_str(), 0), 1);  // no relay allowed: direct or nothing
  ASSERT_TRUE(p.net.RunUntil([&] { return p.a().Has(NK_EVENT_CONNECTED) && c.Has(NK_EVENT_CONNECTED); }, 30000));
  EXPECT_EQ(p.a().dlg->IsFromServer(), 0);
  EXPECT_EQ(c.dlg->IsFromServer(), 0);
}

// Connect answers from a scripted server: a port beyond 16 bits and a local address that is a
// name. Nothing is sent to such a port or to what the name means; the link falls back as usual.
class ZellnetHostileAnswer : public SimFixture {
 protected:
  ZellnetHostileAnswer() : server(serverHost) {}
  ScriptedServer server;
};

TEST_F(ZellnetHostileAnswer, WirePortsAndAddressTextsAreChecked) {
  const uint32_t named = *ValueFromDotted("10.0.0.77");
  net.AddName("probe.example", "10.0.0.77");
  int toNamed = 0;
  net.SetDropRule([&](const sim::Packet& packet) { return toNamed += packet.dstIp == named, false; });
  CreateClient();
  ASSERT_EQ(dlg->Login(kServerIp, kSerial), 1);
  net.RunFor(50);
  server.Reply(BuildLoginAcceptance((*server.Last(cmd::kLogin))[0], 0x0200000a, 20000, 0x1234, 0x5678));
  const std::string loginHost = server.lastHost;  // answers go to the login socket
  const uint16_t loginPort = server.lastPort;
  net.RunFor(50);
  ASSERT_EQ(dlg->Connect("5@6", 1), 1);
  net.RunFor(50);
  auto request = ParseSetup(*server.Last(cmd::kConnect));
  ASSERT_TRUE(request);
  SetupMessage answer = *request;
  answer.command = cmd::kAnswer;
  answer.ip = named;
  answer.port = 0x7fffffff;  // the scan would add to it
  answer.name = "ZellClient";
  answer.localAddress = "probe.example:ffffffff";
  server.socket->SendTo(loginHost, loginPort, BuildSetup(answer));
  net.RunFor(21000);
  EXPECT_EQ(toNamed, 0);
  EXPECT_EQ(Status(NK_STATUS_TEXT), G("连接成功！")) << "the scan ran out and the link went to the relay";
  EXPECT_EQ(dlg->IsFromServer(), 1);
  net.SetDropRule({});  // `toNamed` ends before the network
}

}  // namespace
}  // namespace zellnet::test
