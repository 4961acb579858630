// The send window's bookkeeping: which acknowledgements count, how the base slides, when a
// slot falls due, and the 16-bit wrap of sequence numbers; the link's timer deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "zellnet/src/CEnThreadData.h"
#include "zellnet/src/CUdpThread.h"
#include "zellnet/src/Deadlines.h"

namespace zellnet {
namespace {

// A window with `count` segments sent from sequence `first` on (the base walked there first).
CUdpThread WindowAt(uint16_t first, int count, Tick now) {
  CUdpThread w;
  for (uint32_t s = 0; s < first; ++s) {
    w.MarkSent(static_cast<uint8_t>(s), now);
    EXPECT_TRUE(w.Acknowledge(static_cast<uint16_t>(s)));
  }
  for (int i = 0; i < count; ++i) w.MarkSent(static_cast<uint8_t>(first + i), now);
  return w;
}

TEST(ZellnetSendWindow, AcknowledgementsThatCountAndTheSlidingBase) {
  CUdpThread w = WindowAt(100, 5, 0);
  EXPECT_FALSE(w.Acknowledge(99)) << "already slid past";
  EXPECT_FALSE(w.Acknowledge(100 + 31)) << "more than 30 ahead";
  EXPECT_FALSE(w.Acknowledge(105)) << "not in flight";
  EXPECT_TRUE(w.Acknowledge(102));
  EXPECT_FALSE(w.Acknowledge(102)) << "a duplicate";
  EXPECT_EQ(w.base(), 100);
  EXPECT_TRUE(w.Acknowledge(100));
  EXPECT_EQ(w.base(), 101);
  EXPECT_TRUE(w.Acknowledge(101));
  EXPECT_EQ(w.base(), 103) << "slides past every acknowledged slot at its front";
  EXPECT_EQ(w.span(), 2);
}

TEST(ZellnetSendWindow, WrapsFrom65535ToZero) {
  CUdpThread w = WindowAt(65534, 4, 0);  // 65534, 65535, 0, 1
  EXPECT_TRUE(w.Acknowledge(0));
  EXPECT_TRUE(w.Acknowledge(65534));
  EXPECT_TRUE(w.Acknowledge(65535));
  EXPECT_EQ(w.base(), 1);
  EXPECT_TRUE(w.Acknowledge(1));
  EXPECT_EQ(w.base(), 2);
  EXPECT_EQ(w.span(), 0);
}

TEST(ZellnetSendWindow, WindowRoomAndDueRetransmissions) {
  CUdpThread w;
  for (int i = 0; i < CUdpThread::kWindow; ++i) {
    ASSERT_EQ(w.AskForWork(static_cast<Tick>(i)).kind, CUdpThread::WorkKind::kNewData);
    w.MarkSent(static_cast<uint8_t>(i), static_cast<Tick>(i));
  }
  EXPECT_EQ(w.AskForWork(1000).kind, CUdpThread::WorkKind::kNothing) << "30 in flight";
  EXPECT_EQ(w.AskForWork(1500).kind, CUdpThread::WorkKind::kNothing) << "due only more than 1.5 s later";
  // Every due slot comes up once per round (from wherever the cursor stands), with its
  // transmission count.
  for (int round = 1; round <= 2; ++round) {
    const Tick now = 1501u + 2000u * static_cast<Tick>(round - 1) + 100u;
    std::set<int> slots;
    for (int i = 0; i < CUdpThread::kWindow; ++i) {
      auto work = w.AskForWork(now);
      ASSERT_EQ(work.kind, CUdpThread::WorkKind::kRetransmit) << round << " " << i;
      slots.insert(work.slot);
      EXPECT_EQ(work.count, static_cast<uint32_t>(round));
      w.MarkResent(work.slot, now);
    }
    EXPECT_EQ(slots.size(), static_cast<size_t>(CUdpThread::kWindow));
    EXPECT_EQ(*slots.rbegin(), CUdpThread::kWindow - 1);
    EXPECT_EQ(w.AskForWork(now).kind, CUdpThread::WorkKind::kNothing);
  }
  EXPECT_TRUE(w.Acknowledge(0));
  EXPECT_EQ(w.AskForWork(10000).kind, CUdpThread::WorkKind::kRetransmit) << "the others are still due";
}

// --- adaptive rules ---------------------------------------------------------------------

// The timeout from round-trip samples with jitter: never below the 200 ms floor or the round
// trip itself, and not far above the round trip plus four deviations.
TEST(ZellnetResendTime, FollowsTheMeasuredRoundTrip) {
  struct Row {
    uint32_t rtt, jitter;
  };
  for (const Row row : {Row{10, 0}, Row{10, 5}, Row{50, 10}, Row{100, 0}, Row{100, 40}, Row{200, 50}, Row{500, 0},
                        Row{500, 200}}) {
    RttEstimator e;
    EXPECT_EQ(e.rto(), 1000u) << "before any sample";
    std::mt19937 random(row.rtt);
    for (int i = 0; i < 200; ++i)
      e.Sample(row.rtt - row.jitter / 2 + (row.jitter ? static_cast<uint32_t>(random() % (row.jitter + 1)) : 0));
    SCOPED_TRACE(testing::Message() << "rtt " << row.rtt << " jitter " << row.jitter);
    EXPECT_NEAR(e.srtt(), row.rtt, row.jitter / 4.0 + 2);
    EXPECT_GE(e.rto(), std::max(200u, row.rtt));
    EXPECT_LE(e.rto(), std::max(200u, row.rtt + 4 * row.jitter + 4));
    // Backed off per resend, held at the cap (or the timeout when that is larger).
    EXPECT_EQ(e.BackedOff(1, 2000), std::min(2 * e.rto(), std::max(2000u, e.rto())));
    EXPECT_EQ(e.BackedOff(10, 2000), std::max(2000u, e.rto()));
  }
  RttEstimator slow;
  slow.Sample(1000);
  slow.Sample(100);
  EXPECT_GT(slow.rto(), 1000u) << "a sudden fall keeps the deviation up for a while";
}

// Segments 0..4 sent in order; acknowledgements are per segment.
CUdpThread AdaptiveWindow(Tick now) {
  CUdpThread w(TimerRules::kAdaptive);
  for (uint8_t s = 0; s < 5; ++s) w.MarkSent(s, now);
  return w;
}

TEST(ZellnetFastResend, AfterThreeLaterAcknowledgementsNotAfterAReorderingOfTwo) {
  CUdpThread w = AdaptiveWindow(0);
  ASSERT_TRUE(w.Acknowledge(1));
  ASSERT_TRUE(w.Acknowledge(2));
  EXPECT_EQ(w.AskForWork(10).kind, CUdpThread::WorkKind::kNewData) << "two later acks: a reordering, not a loss";
  ASSERT_TRUE(w.Acknowledge(0));  // the late one arrives
  ASSERT_TRUE(w.Acknowledge(4));
  EXPECT_EQ(w.AskForWork(10).kind, CUdpThread::WorkKind::kNewData) << "3 has seen one later ack only";

  CUdpThread lost = AdaptiveWindow(0);
  for (uint16_t s : {1, 2, 3}) ASSERT_TRUE(lost.Acknowledge(s));
  auto work = lost.AskForWork(10);
  ASSERT_EQ(work.kind, CUdpThread::WorkKind::kRetransmit) << "long before the 1 s initial timeout";
  EXPECT_EQ(work.slot, 0);
  EXPECT_EQ(work.count, 1u);
  lost.MarkResent(0, 10);
  EXPECT_EQ(lost.AskForWork(20).kind, CUdpThread::WorkKind::kNewData) << "once per loss";
  // Acks of segments sent before the resend do not count against it again.
  ASSERT_TRUE(lost.Acknowledge(4));
  EXPECT_EQ(lost.AskForWork(20).kind, CUdpThread::WorkKind::kNewData);
  // The resent segment's acknowledgement gives no round-trip sample (Karn's rule).
  std::optional<Tick> sentOnce;
  ASSERT_TRUE(lost.Acknowledge(0, &sentOnce));
  EXPECT_FALSE(sentOnce);
  EXPECT_EQ(lost.span(), 0);
}

TEST(ZellnetFastResend, TimeoutBacksOffPerResendAndAppliesAcrossTheWrap) {
  const Tick start = 0xffffff00u;  // the tick counter wraps during the test
  CUdpThread w(TimerRules::kAdaptive);
  for (uint32_t s = 0; s < 65535; s += 255) {  // walk the base up to the 16-bit wrap
    w.MarkSent(static_cast<uint8_t>(s), start);
    ASSERT_TRUE(w.Acknowledge(static_cast<uint16_t>(s)));
    for (uint32_t t = s + 1; t < s + 255 && t < 65535; ++t) {
      w.MarkSent(static_cast<uint8_t>(t), start);
      ASSERT_TRUE(w.Acknowledge(static_cast<uint16_t>(t)));
    }
  }
  while (w.base() != 65535) {
    w.MarkSent(static_cast<uint8_t>(w.base()), start);
    ASSERT_TRUE(w.Acknowledge(w.base()));
  }
  w.rtt() = RttEstimator();
  w.rtt().Sample(100);  // timeout 300 ms
  ASSERT_EQ(w.rtt().rto(), 300u);
  w.MarkSent(static_cast<uint8_t>(65535), start);
  w.MarkSent(0, start);
  std::optional<Tick> sentOnce;
  ASSERT_TRUE(w.Acknowledge(0, &sentOnce));
  EXPECT_EQ(sentOnce, start) << "sent once: a round-trip sample";
  EXPECT_EQ(w.AskForWork(start + 299).kind, CUdpThread::WorkKind::kNewData);
  Tick now = start + 300;
  for (uint32_t resend = 1; resend <= 4; ++resend) {
    auto work = w.AskForWork(now);
    ASSERT_EQ(work.kind, CUdpThread::WorkKind::kRetransmit) << resend;
    EXPECT_EQ(work.slot, 255);
    EXPECT_EQ(work.count, resend);
    w.MarkResent(work.slot, now);
    const uint32_t wait = std::min(300u << resend, CUdpThread::kBackOffCap_ms);
    EXPECT_EQ(w.AskForWork(now + wait - 1).kind, CUdpThread::WorkKind::kNewData) << resend;
    now += wait;
  }
  EXPECT_TRUE(w.Acknowledge(65535));
  EXPECT_EQ(w.base(), 1);
}

}  // namespace
}  // namespace zellnet

namespace zellnet {
namespace {

TEST(ZellnetSendRing, AnEmptyRingTakesTheLargestRecordWhereverItsOffsetsStand) {
  CEnThreadData ring(65936);
  const std::array<uint8_t, 4> header{1, 'h', 0, 0};
  std::vector<uint8_t> payload(30000), out(65000);
  ASSERT_TRUE(ring.Push(header, payload));
  ASSERT_TRUE(ring.PopRaw(out));  // empty again, its offsets in the middle
  payload.resize(64996);
  ASSERT_TRUE(ring.Push(header, payload));
  EXPECT_EQ(ring.PopRaw(out), 65000u);
  EXPECT_TRUE(ring.empty());
}

// Periodic timers as deadlines: on time they keep their phase; a tick that comes late (a
// busy event loop) runs once and the next falls a period after it, never a burst of the
// missed ones; equal deadlines run in the order the timers were armed; the clock may wrap.
TEST(ZellnetDeadlines, PeriodsPhaseLateTicksTiesAndTheWrap) {
  for (const Tick start : {Tick{1000}, Tick{0xffffffc0}}) {
    Deadlines<3> timers;
    EXPECT_FALSE(timers.Earliest());
    timers.Start(0, 100, start);
    timers.Start(1, 50, start + 50);  // due together with timer 0, armed after it
    EXPECT_EQ(timers.Earliest(), start + 100);
    EXPECT_FALSE(timers.TakeDue(start + 99));
    EXPECT_EQ(timers.TakeDue(start + 100), 0u);
    EXPECT_EQ(timers.TakeDue(start + 100), 1u);
    EXPECT_FALSE(timers.TakeDue(start + 100));
    EXPECT_EQ(timers.Earliest(), start + 150);  // timer 1 again; timer 0 at +200

    // Late by more than a period: each runs once, then keeps the new phase.
    EXPECT_EQ(timers.TakeDue(start + 470), 1u);
    EXPECT_EQ(timers.TakeDue(start + 470), 0u);
    EXPECT_FALSE(timers.TakeDue(start + 470));
    EXPECT_EQ(timers.Earliest(), start + 520);
    EXPECT_EQ(timers.TakeDue(start + 520), 1u);
    EXPECT_FALSE(timers.TakeDue(start + 569));
    EXPECT_EQ(timers.TakeDue(start + 570), 0u);  // its phase after the late tick

    // Restarted inside its own tick, a timer takes the new period from then on.
    timers.Start(0, 250, start + 570);
    timers.Stop(1);
    timers.Start(2, 0, start + 570);  // a zero period still waits a millisecond
    EXPECT_EQ(timers.Earliest(), start + 571);
    EXPECT_EQ(timers.TakeDue(start + 571), 2u);
    timers.Stop(2);
    EXPECT_EQ(timers.Earliest(), start + 820);
    timers.StopAll();
    EXPECT_FALSE(timers.Earliest());
  }
}

}  // namespace
}  // namespace zellnet
