// The data channel on the simulated network: integrity through loss, duplication and
// reordering, the size limits of records and datagrams, keep-alive and the loss-of-link
// rules, and the hub's relay rate.
#include <map>
#include <random>
#include <set>

#include "PeerFixture.h"

namespace zellnet::test {
namespace {

using Message = std::pair<int, Bytes>;

std::vector<Message> RandomMessages(std::mt19937& random, size_t totalBytes) {
  std::vector<Message> messages;
  size_t total = 0;
  while (total < totalBytes) {
    // Mostly small and medium records, now and then the largest one.
    size_t size = random() % 8 == 0 ? 64996 : random() % 12000;
    Bytes payload(size);
    for (auto& byte : payload) byte = static_cast<uint8_t>(random());
    total += size;
    messages.emplace_back(static_cast<int>(random() % 256), std::move(payload));
  }
  return messages;
}

// Feeds `messages` into the instance's send ring as room appears.
struct Feeder {
  CEnVideoDlg& dlg;
  const std::vector<Message>& messages;
  size_t next = 0;
  void Pump() {
    while (next < messages.size() &&
           dlg.SendData(messages[next].second.data(), static_cast<int>(messages[next].second.size()),
                        static_cast<uint8_t>(messages[next].first), 1) == 1)
      ++next;
  }
};

struct PathCase {
  const char* name;
  const NatKind* a;
  const NatKind* b;
  int relayed;
};

// Either side may run either timer rules: the wire is the same.
struct IntegrityCase {
  const char* name;
  const NatKind* a;
  const NatKind* b;
  int relayed;
  double loss;
  TimerRules rulesA, rulesB;
};

class ZellnetDataIntegrity : public testing::TestWithParam<IntegrityCase> {};

TEST_P(ZellnetDataIntegrity, EveryRecordArrivesOnceInOrderThroughLossDuplicationAndReordering) {
  const IntegrityCase& c = GetParam();
  PeerNet p(*c.a, *c.b, 11);
  p.net.SetProfile({c.loss, 0.05, 20, 30});
  ASSERT_TRUE(p.Start());
  p.a().dlg->SetTimerRules(c.rulesA);
  p.b().dlg->SetTimerRules(c.rulesB);
  ASSERT_TRUE(p.ConnectAndWait(true));
  ASSERT_EQ(p.a().dlg->IsFromServer(), c.relayed);
  std::mt19937 random(5);
  const auto forward = RandomMessages(random, 2'500'000);
  const auto backward = RandomMessages(random, 300'000);
  Feeder toB{*p.a().dlg, forward}, toA{*p.b().dlg, backward};
  const bool done = p.net.RunUntil([&] {
    toB.Pump();
    toA.Pump();
    return p.b().rec.data.size() >= forward.size() && p.a().rec.data.size() >= backward.size();
  }, 60 * 60 * 1000);
  ASSERT_TRUE(done) << "B has " << p.b().rec.data.size() << " of " << forward.size();
  EXPECT_TRUE(p.b().rec.data == forward);
  EXPECT_TRUE(p.a().rec.data == backward);
  EXPECT_EQ(p.a().rec.events, (std::vector<int>{NK_EVENT_LOGIN, NK_EVENT_CONNECTED})) << "the link held";
  EXPECT_GT(p.net.counters().duplicated, 100u);
}

constexpr auto kAdaptive = TimerRules::kAdaptive;
constexpr auto kClassic = TimerRules::kClassic;
INSTANTIATE_TEST_SUITE_P(
    Paths, ZellnetDataIntegrity,
    testing::Values(
        IntegrityCase{"direct1", &nat::kPortRestricted, &nat::kFullCone, 0, 0.01, kAdaptive, kAdaptive},
        IntegrityCase{"direct5", &nat::kPortRestricted, &nat::kFullCone, 0, 0.05, kAdaptive, kAdaptive},
        IntegrityCase{"direct10", &nat::kPortRestricted, &nat::kFullCone, 0, 0.10, kAdaptive, kAdaptive},
        IntegrityCase{"relayed5", &nat::kSymmetricRandom, &nat::kSymmetric, 1, 0.05, kAdaptive, kAdaptive},
        IntegrityCase{"classic5", &nat::kPortRestricted, &nat::kFullCone, 0, 0.05, kClassic, kClassic},
        IntegrityCase{"adaptiveToClassic5", &nat::kPortRestricted, &nat::kFullCone, 0, 0.05, kAdaptive, kClassic},
        IntegrityCase{"classicToAdaptive5", &nat::kPortRestricted, &nat::kFullCone, 0, 0.05, kClassic, kAdaptive},
        IntegrityCase{"relayedMixed5", &nat::kSymmetricRandom, &nat::kSymmetric, 1, 0.05, kClassic, kAdaptive}),
    [](const auto& info) { return std::string(info.param.name); });

class ZellnetDataLimits : public testing::TestWithParam<PathCase> {};

TEST_P(ZellnetDataLimits, LargestRecordAndDatagramsIntoTheReceiveRing) {
  PeerNet p(*GetParam().a, *GetParam().b);
  ASSERT_TRUE(p.Start(false));
  ASSERT_TRUE(p.ConnectAndWait(true));
  CEnVideoDlg& a = *p.a().dlg;
  CEnVideoDlg& b = *p.b().dlg;
  Bytes largest(64996);
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<uint8_t>(i ^ (i >> 8));
  EXPECT_EQ(a.SendData(largest.data(), 64997, 7, 1), 0) << "a record that could never leave is refused";
  ASSERT_EQ(a.SendData(largest.data(), 64996, 7, 1), 1);
  Bytes into(65000);
  ASSERT_TRUE(p.net.RunUntil([&] { return b.ReadData(into.data(), 64999) != 0; }, 10000) == false)
      << "a buffer one byte short of payload plus 4 leaves the record queued";
  ASSERT_EQ(b.ReadData(into.data(), 65000), 7 << 16 | 64996);
  EXPECT_TRUE(std::equal(largest.begin(), largest.end(), into.begin()));

  // The receiver reads at most 5,000 bytes of a datagram; an envelope takes 20 of them.
  const int largestDatagram = GetParam().relayed ? 4976 : 4996;
  for (int size : {0, largestDatagram + 1, largestDatagram}) ASSERT_EQ(a.SendData(largest.data(), size, 3, 0), 1);
  p.net.RunFor(500);
  EXPECT_EQ(b.ReadData(into.data(), 65000), 3 << 16 | 0);
  EXPECT_EQ(b.ReadData(into.data(), 65000), 3 << 16 | largestDatagram);
  EXPECT_EQ(b.ReadData(into.data(), 65000), 0) << "the oversized datagram was dropped";
  EXPECT_EQ(a.SendData(largest.data(), 200000, 3, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ZellnetDataLimits,
                         testing::Values(PathCase{"direct", &nat::kNone, &nat::kRestricted, 0},
                                         PathCase{"relayed", &nat::kSymmetricRandom, &nat::kPortRestricted, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that vanishes: an idle link notices it through the keep-alive rule (30 s without
// any packet), a busy one when a segment is due for its eleventh transmission.
struct VanishCase {
  const char* name;
  bool sending;
  uint32_t min_ms, max_ms;
};

class ZellnetVanishingPeer : public testing::TestWithParam<VanishCase> {};

TEST_P(ZellnetVanishingPeer, LinkLostInTime) {
  PeerNet p(nat::kFullCone, nat::kRestricted);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.ConnectAndWait(true));
  p.net.RunFor(60000);  // idle: keep-alives hold the link
  EXPECT_EQ(p.a().rec.events, (std::vector<int>{NK_EVENT_LOGIN, NK_EVENT_CONNECTED}));
  p.CutOff(p.b());
  const uint64_t cut = p.net.now_ms();
  Bytes data(4000, 1);
  if (GetParam().sending) {
    ASSERT_EQ(p.a().dlg->SendData(data.data(), 4000, 1, 1), 1);
  }
  ASSERT_TRUE(p.net.RunUntil([&] { return p.a().Has(NK_EVENT_DISCONNECTED); }, 60000));
  const uint64_t took = p.net.now_ms() - cut;
  EXPECT_GE(took, GetParam().min_ms);
  EXPECT_LE(took, GetParam().max_ms);
  EXPECT_EQ(p.a().rec.events, (std::vector<int>{NK_EVENT_LOGIN, NK_EVENT_CONNECTED, NK_EVENT_DISCONNECTED}));
  EXPECT_EQ(p.a().Status(), vigil::test::Gbk("连接成功！")) << "a lost link leaves the text alone";
  char buffer[8];
  EXPECT_EQ(p.a().dlg->ReadData(buffer, sizeof buffer), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZellnetVanishingPeer,
                         testing::Values(VanishCase{"idle", false, 22000, 31000},
                                         VanishCase{"sending", true, 15000, 18500}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a path faster than the millisecond clock every acknowledgement arrives in the tick its
// segment left in; the adaptive sender must keep the window full from the acknowledgements
// alone (no wait for a timer), and a record pushed on the idle link leaves at once.
TEST(ZellnetAdaptive, KeepsTheWindowFullOnAPathFasterThanTheClock) {
  PeerNet p(nat::kFullCone, nat::kFullCone);
  p.net.SetProfile({0, 0, 0, 0});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.ConnectAndWait(true));
  p.net.RunFor(1000);  // the hello records are through
  Bytes record(8000, 5);
  uint64_t sent = 0;
  const uint64_t start = p.net.now_ms();
  ASSERT_TRUE(p.net.RunUntil([&] {
    while (sent < 400 && p.a().dlg->SendData(record.data(), 8000, 1, 1) == 1) ++sent;
    return p.b().rec.data.size() == 400;
  }, 60000));
  EXPECT_LE(p.net.now_ms() - start, 50u) << "3.2 MB with a round trip of 0 ms";
  const uint64_t quiet = p.net.now_ms();
  ASSERT_EQ(p.a().dlg->SendData("now", 3, 2, 1), 1);
  ASSERT_TRUE(p.net.RunUntil([&] { return p.b().rec.data.size() == 401; }, 1000));
  EXPECT_LE(p.net.now_ms() - quiet, 1u) << "not held for a send tick";
}

// Every seventh acknowledgement from B is lost once. An adaptive receiver repeats each
// acknowledgement with the next one, so the sender never resends for a lost one (only the last
// segment has no next); a classic receiver acknowledges once, and the same losses cost resends.
struct LostAckCase {
  const char* name;
  TimerRules rulesB;
  bool repeated;
};
class ZellnetLostAcks : public testing::TestWithParam<LostAckCase> {};

TEST_P(ZellnetLostAcks, RepeatedAcknowledgementsSpareTheResend) {
  std::set<uint16_t> lostOnce;  // outlive the network: its drop rule sees the last datagrams
  std::map<uint16_t, int> transmissions;
  PeerNet p(nat::kFullCone, nat::kFullCone);
  p.net.SetProfile({0, 0, 20, 0});
  ASSERT_TRUE(p.Start());
  p.b().dlg->SetTimerRules(GetParam().rulesB);
  ASSERT_TRUE(p.ConnectAndWait(true));
  p.net.RunFor(1000);  // the hello records are through
  const uint32_t aIp = p.PublicIp(p.a()), bIp = p.PublicIp(p.b());
  p.net.SetDropRule([&lostOnce, &transmissions, aIp, bIp](const sim::Packet& packet) {
    if (packet.srcIp == aIp && packet.dstIp == bIp) {
      if (auto segment = ParseSegment(packet.bytes)) ++transmissions[segment->seq];
    } else if (packet.srcIp == bIp && packet.dstIp == aIp) {
      auto seq = ParseAck(packet.bytes);
      return seq && *seq % 7 == 3 && lostOnce.insert(*seq).second;
    }
    return false;
  });
  const Bytes record(8000, 7);
  int queued = 0;
  ASSERT_TRUE(p.net.RunUntil([&] {
    while (queued < 150 && p.a().dlg->SendData(record.data(), 8000, 1, 1) == 1) ++queued;
    return p.b().rec.data.size() == 150;
  }, 120000));
  p.net.RunFor(3000);  // a resend of the last segment, if any, is done
  ASSERT_GT(lostOnce.size(), 100u);
  int resent = 0;
  for (const auto& [seq, count] : transmissions)
    if (seq != transmissions.rbegin()->first) resent += count - 1;
  if (GetParam().repeated)
    EXPECT_EQ(resent, 0);
  else
    EXPECT_GT(resent, 100);
}

INSTANTIATE_TEST_SUITE_P(Receivers, ZellnetLostAcks,
                         testing::Values(LostAckCase{"adaptive", TimerRules::kAdaptive, true},
                                         LostAckCase{"classic", TimerRules::kClassic, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZellnetRelay, EachLinkKeepsToTheHubsByteRate) {
  vigil::hub::TraversalOptions options;
  options.relayBytesPerSecond = 40000;
  PeerNet p(nat::kSymmetricRandom, nat::kSymmetricRandom, 3, options);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.ConnectAndWait(true));
  ASSERT_EQ(p.a().dlg->IsFromServer(), 1);
  std::mt19937 random(9);
  const auto messages = RandomMessages(random, 400'000);
  Feeder feeder{*p.a().dlg, messages};
  const uint64_t start = p.net.now_ms();
  ASSERT_TRUE(p.net.RunUntil([&] {
    feeder.Pump();
    return p.b().rec.data.size() == messages.size();
  }, 30 * 60 * 1000));
  const double seconds = static_cast<double>(p.net.now_ms() - start) / 1000.0;
  EXPECT_TRUE(p.b().rec.data == messages) << "what the hub dropped was resent";
  EXPECT_GE(seconds, 400'000 / 40000.0 - 1.0) << "no faster than the hub lets it";
  EXPECT_EQ(p.a().rec.events, (std::vector<int>{NK_EVENT_LOGIN, NK_EVENT_CONNECTED}));
}

}  // namespace
}  // namespace zellnet::test

namespace zellnet::test {
namespace {

// Relayed early, an adaptive link moves to the direct path once a probe gets through. The
// segments whose envelopes were lost just before the switch are resent bare on the direct
// path, and the record arrives whole.
TEST(ZellnetPathSwitch, SegmentsSentInEnvelopesAreResentDirectAfterTheSwitch) {
  // Declared before the network: its instances' stop notices pass the drop rule at the end.
  bool direct = false, dropEnvelopes = false;
  std::set<uint16_t> enveloped, resentDirect;
  PeerNet p(nat::kNone, nat::kNone);
  const uint32_t a = p.PublicIp(p.a()), b = p.PublicIp(p.b()), server = *ValueFromDotted(kServerIp);
  p.net.SetDropRule([&, a, b, server](const sim::Packet& packet) {
    const ByteSpan bytes = packet.bytes;
    if (packet.srcIp == a && packet.dstIp == server && bytes[1] == cmd::kEnvelope) {
      auto envelope = ParseEnvelope(bytes);
      auto segment = envelope ? ParseSegment(envelope->inner) : std::nullopt;
      if (segment) enveloped.insert(segment->seq);
      return segment && dropEnvelopes;
    }
    if (packet.srcIp == a && packet.dstIp == b && direct)
      if (auto segment = ParseSegment(bytes); segment && enveloped.count(segment->seq)) resentDirect.insert(segment->seq);
    const bool between = (packet.srcIp == a && packet.dstIp == b) || (packet.srcIp == b && packet.dstIp == a);
    return between && !direct;
  });
  ASSERT_TRUE(p.Start());
  p.a().dlg->SetTimerRules(TimerRules::kAdaptive);
  p.b().dlg->SetTimerRules(TimerRules::kAdaptive);
  ASSERT_TRUE(p.ConnectAndWait(true));
  p.net.RunFor(1000);
  ASSERT_EQ(p.a().dlg->IsFromServer(), 1);

  Bytes record(60000);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 13);
  dropEnvelopes = true;
  ASSERT_EQ(p.a().dlg->SendData(record.data(), static_cast<int>(record.size()), 4, 1), 1);
  direct = true;
  ASSERT_TRUE(p.net.RunUntil([&] { return !p.b().rec.data.empty(); }, 20000));
  p.net.SetDropRule(nullptr);
  EXPECT_EQ(p.b().rec.data[0], (Message{4, record}));
  EXPECT_EQ(p.a().dlg->IsFromServer(), 0);
  EXPECT_FALSE(resentDirect.empty()) << "segments first sent in envelopes went out again bare";
}

}  // namespace
}  // namespace zellnet::test
