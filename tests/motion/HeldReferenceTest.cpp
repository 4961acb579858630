// The detector keeps a held frame as its reference instead of copying it; the outcomes must
// be those of the copying detector, whatever is drawn into the held frame afterwards.
#include <gtest/gtest.h>

#include <QRect>
#include <random>

#include "core/DetectorHook.h"
#include "core/MotionDetector.h"
#include "platform/capture/Overlay.h"

using namespace vigil;

namespace {

constexpr int kW = 64, kH = 48;

// Ten rows of the same ten digits.
std::string Grid(const std::string& row) {
  std::string g;
  for (int r = 0; r < 10; ++r) g += (r ? " " : "") + row;
  return g;
}

// Frames of a scene: steady noise below the thresholds, with a bright block that moves
// now and then, so that some comparisons see motion in some cells and others none.
capture::FramePtr Scene(capture::FramePool& pool, int n) {
  capture::FramePtr f = pool.Acquire(kW, kH);
  std::mt19937 rng(static_cast<unsigned>(n));
  for (auto& b : f->bgr) b = static_cast<uint8_t>(100 + rng() % 6);
  const int bx = (n / 3 % 5) * 12, by = (n / 4 % 4) * 11;
  for (int y = by; y < by + 8; ++y)
    for (int x = bx; x < bx + 9; ++x)
      for (int k = 0; k < 3; ++k) f->row(y)[x * 3 + k] = 250;
  f->number = n;
  f->time_100ns = n * 400'000;
  return f;
}

std::vector<TMotionDetector::Outcome> Outcomes(bool held, bool drawAfter) {
  TMotionDetector d;
  EXPECT_TRUE(d.SetGrid(Grid("5750123456")));
  d.SetEnabled(true);
  capture::FramePool pool(2);
  std::vector<capture::ConstFramePtr> keep;  // every frame stays alive: no buffer is reused
  std::vector<TMotionDetector::Outcome> out;
  struct Held final : TMotionDetector::HeldFrame {
    capture::ConstFramePtr f;
    const uint8_t* Row(int y, uint8_t*) const override { return f->row(y); }
  };
  for (int n = 1; n <= 40; ++n) {
    capture::FramePtr f = Scene(pool, n);
    std::shared_ptr<Held> h;
    // Held frames alternate with copied ones in runs, so every pairing of the two is met.
    if (held && n % 7 < 5) {
      h = std::make_shared<Held>();
      h->f = f;
    }
    out.push_back(d.Process({f->data(), kW, kH, kW * 3, 3, f->time_100ns, n}, h));
    if (drawAfter && !h) capture::DrawAlarmFrame(*f, QRect(n % 30, 3, 20, 30));
    keep.push_back(f);
  }
  return out;
}

void ExpectSame(const std::vector<TMotionDetector::Outcome>& a, const std::vector<TMotionDetector::Outcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  int motions = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].event, b[i].event) << "frame " << i + 1;
    EXPECT_EQ(a[i].cells, b[i].cells) << "frame " << i + 1;
    EXPECT_DOUBLE_EQ(a[i].ratio, b[i].ratio) << "frame " << i + 1;
    motions += a[i].event == TMotionDetector::Event::Motion;
  }
  EXPECT_GT(motions, 5);  // the scene does move
  EXPECT_LT(motions, static_cast<int>(a.size()) - 5);
}

}  // namespace

TEST(HeldReference, GivesTheOutcomesOfACopiedReference) {
  // Copied frames are drawn on after their comparison: the copy taken then must not see it.
  ExpectSame(Outcomes(false, false), Outcomes(true, true));
}

// Every kernel's comparing variant gives the folding variant's result and writes nothing
// through the reference.
TEST(HeldReference, CompareKernelsMatchFoldAndLeaveTheReference) {
  std::mt19937 rng(11);
  for (size_t n : {size_t{0}, size_t{1}, size_t{33}, size_t{64}, size_t{65}, size_t{1921}}) {
    std::vector<uint8_t> cur(n), ref(n), threshold(n), over0(n);
    for (auto* v : {&cur, &ref, &threshold, &over0})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
    for (const FoldRowKernel& k : FoldRowKernels()) {
      std::vector<uint8_t> folded = ref, overFold = over0, overCompare = over0;
      k.fold(cur.data(), folded.data(), threshold.data(), overFold.data(), n);
      const std::vector<uint8_t> before = ref;
      k.compare(cur.data(), ref.data(), threshold.data(), overCompare.data(), n);
      EXPECT_EQ(overCompare, overFold) << k.name << " n " << n;
      EXPECT_EQ(ref, before) << k.name << " n " << n;
    }
  }
}

// The station's path: the hook keeps each compared frame, and the capture thread then draws
// the alarm frame into it (two overlapping rectangles that move every frame). The detector
// must see the camera's bytes only: a still scene never reports motion, and a moving one
// reports what a detector fed clean copies reports.
TEST(HeldReference, HookRestoresWhatTheOverlayCoveredInAKeptFrame) {
  for (bool still : {true, false}) {
    TDetectorHook hook;
    hook.Configure(true, Grid("5555555555"));
    TMotionDetector plain;
    ASSERT_TRUE(plain.SetGrid(Grid("5555555555")));
    plain.SetEnabled(true);
    plain.SetMaxPerSecond(2);
    capture::FramePool pool(12);
    int motions = 0;
    for (int n = 1; n <= 200; ++n) {
      capture::FramePtr f = Scene(pool, still ? 1 : n);
      f->number = n;
      f->time_100ns = n * 400'000;
      const std::vector<uint8_t> clean = f->bgr;
      const auto got = hook.OnSharedFrame(f);
      const auto want = plain.Process({clean.data(), kW, kH, kW * 3, 3, f->time_100ns, n});
      capture::DrawAlarmFrame(*f, QRect(n % 40, n % 20, 24, 20));
      capture::DrawAlarmFrame(*f, QRect(n % 40 + 3, n % 20 + 1, 10, 30));
      ASSERT_EQ(got.has_value(), want.event != TMotionDetector::Event::None) << "frame " << n;
      if (!got) continue;
      EXPECT_EQ(got->motion, want.event == TMotionDetector::Event::Motion) << "frame " << n;
      EXPECT_DOUBLE_EQ(got->ratio, want.event == TMotionDetector::Event::Motion ? want.ratio : 0) << "frame " << n;
      motions += got->motion;
    }
    if (still)
      EXPECT_EQ(motions, 0);
    else
      EXPECT_GT(motions, 3);
  }
}
