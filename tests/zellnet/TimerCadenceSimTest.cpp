// The link's timers as the peer sees them on the wire: the 5 s base probes, the 50 ms port
// scan, the 100 ms send tick of the classic rules and the 2 s relay decision of the
// adaptive ones keep their exact periods and phase.
#include <algorithm>
#include <map>
#include <vector>

#include "PeerFixture.h"

namespace zellnet::test {
namespace {

// Two public hosts whose direct datagrams never arrive, so punching runs its full course;
// A's probes to B and A's segments through the relay are recorded with their send times.
struct Blocked {
  PeerNet p{nat::kNone, nat::kNone};
  uint32_t a = 0, b = 0, server = 0;
  std::vector<std::pair<uint64_t, uint32_t>> probes;  // time, probed port
  std::map<uint16_t, uint64_t> firstSent;             // segment sequence -> first transmission
  bool dropAcks = false;

  explicit Blocked(TimerRules rules) {
    a = p.PublicIp(p.a());
    b = p.PublicIp(p.b());
    server = *ValueFromDotted(kServerIp);
    p.net.SetDropRule([this](const sim::Packet& packet) { return Watch(packet); });
    if (!p.Start()) return;
    p.a().dlg->SetTimerRules(rules);
    p.b().dlg->SetTimerRules(rules);
  }

  ~Blocked() { p.net.SetDropRule(nullptr); }  // the instances' stop notices outlive the records

  // A connects to B and comes up through the relay; A's first probe opens `probes`.
  bool ConnectThroughRelay() {
    return p.a().dlg->Connect(p.b().Id().c_str(), 1) == 1 &&
           p.net.RunUntil([&] { return p.a().Has(NK_EVENT_CONNECTED); }, 30000) && !probes.empty();
  }

  bool Watch(const sim::Packet& packet) {
    const uint64_t now = p.net.now_ms();
    const ByteSpan bytes = packet.bytes;
    if (packet.srcIp == a && packet.dstIp == b && bytes.size() > 1 && bytes[1] == cmd::kProbe)
      if (auto probe = ParseProbe(bytes)) probes.emplace_back(now, probe->port);
    if ((packet.srcIp == a && packet.dstIp == b) || (packet.srcIp == b && packet.dstIp == a)) return true;
    if (packet.srcIp == a && packet.dstIp == server && packet.dstPort == kServerPort && bytes.size() > 1 &&
        bytes[1] == cmd::kEnvelope)
      if (auto envelope = ParseEnvelope(bytes); envelope && envelope->inner[1] == cmd::kSegment)
        if (auto segment = ParseSegment(envelope->inner)) firstSent.emplace(segment->seq, now);
    // B's acknowledgements through the relay.
    if (dropAcks && packet.srcIp == server && packet.dstIp == a && bytes.size() > 1 && bytes[1] == cmd::kEnvelope)
      if (auto envelope = ParseEnvelope(bytes); envelope && envelope->inner[1] == cmd::kAck) return true;
    return false;
  }
};

TEST(ZellnetTimerCadence, ClassicProbesScanAndSendTickKeepTheirPeriods) {
  Blocked w(TimerRules::kClassic);
  ASSERT_TRUE(w.ConnectThroughRelay());
  const uint64_t t0 = w.probes.front().first;
  const uint32_t port = w.probes.front().second;
  EXPECT_EQ(w.p.net.now_ms() - t0, 20150u) << "the scan's end hands the link to the relay";

  // Base probes at 0, 5, 10, 15 and 20 s. The scan ticks every 50 ms from 50 ms on: the
  // port and 200 above it, one silent tick at the turn, 200 below it; the next tick ends it.
  std::vector<std::pair<uint64_t, uint32_t>> expected;
  for (uint64_t t = 0; t <= 20000; t += 5000) expected.emplace_back(t, port);
  for (uint32_t k = 1; k <= 201; ++k) expected.emplace_back(50 * k, port + k - 1);
  for (uint32_t k = 203; k <= 402; ++k) expected.emplace_back(50 * k, port - (k - 202));
  std::vector<std::pair<uint64_t, uint32_t>> seen;
  for (auto [t, probed] : w.probes) seen.emplace_back(t - t0, probed);
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);


  // Unacknowledged, the classic sender puts one new segment out per 100 ms tick, on the
  // tick's phase, until the first resend falls due.
  w.dropAcks = true;
  const Bytes record(900, 7);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(w.p.a().dlg->SendData(record.data(), 900, 1, 1), 1);
  ASSERT_TRUE(w.p.net.RunUntil([&] { return w.firstSent.size() >= 11; }, 5000));
  const uint64_t up = t0 + 20150;
  std::vector<uint64_t> offsets;
  for (const auto& [seq, t] : w.firstSent) offsets.push_back(t - up);
  for (size_t i = 0; i + 1 < offsets.size(); ++i) EXPECT_EQ(offsets[i + 1] - offsets[i], 100u) << i;
  EXPECT_EQ(offsets.front() % 100, 0u) << "on the send tick's phase";
}

TEST(ZellnetTimerCadence, AdaptiveRelayDecisionAfterTwoSecondsWhileProbesGoOn) {
  Blocked w(TimerRules::kAdaptive);
  ASSERT_TRUE(w.ConnectThroughRelay());
  const uint64_t t0 = w.probes.front().first;
  const uint32_t port = w.probes.front().second;
  EXPECT_EQ(w.p.net.now_ms() - t0, 2000u);
  w.p.net.RunFor(11000);
  std::vector<uint64_t> atPort;
  for (auto [t, probed] : w.probes)
    if (probed == port) atPort.push_back(t - t0);
  // The base probes go on after the relay took over, their timer restarted then: at 0, 7
  // and 12 s (the scan's own probe of the port came at 50 ms).
  EXPECT_EQ(atPort, (std::vector<uint64_t>{0, 50, 7000, 12000}));
}

}  // namespace
}  // namespace zellnet::test
