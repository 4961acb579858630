// One detector comparison of a 640×480 frame against copying that frame with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/MotionDetector.h"

namespace {

constexpr int kW = 640, kH = 480;

std::vector<uint8_t> Picture(unsigned seed) {
  std::vector<uint8_t> px(kW * kH * 3);
  std::mt19937 rng(seed);
  for (auto& b : px) b = static_cast<uint8_t>(100 + rng() % 8);  // noise below every threshold
  return px;
}

void BM_Memcpy640x480(benchmark::State& state) {
  auto src = Picture(1);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

// Every cell checked at threshold 5, every frame compared.
void ArmEveryCell(vigil::TMotionDetector& d) {
  std::string grid;
  for (int r = 0; r < 10; ++r) grid += (r ? " " : "") + std::string(10, '5');
  d.SetGrid(grid);
  d.SetEnabled(true);
  d.SetMaxPerSecond(0);
}

// The worst case: no motion anywhere, so every checked pixel is visited; every cell checked.
void BM_DetectorCompare640x480(benchmark::State& state) {
  std::vector<uint8_t> a = Picture(1), b = Picture(2);
  vigil::TMotionDetector d;
  ArmEveryCell(d);
  int64_t n = 0;
  for (int i = 0; i < 4; ++i, ++n) d.Process({(i % 2 ? a : b).data(), kW, kH, kW * 3, 3, n, n + 1});
  for (auto _ : state) {
    ++n;
    auto out = d.Process({(n % 2 ? a : b).data(), kW, kH, kW * 3, 3, n, n});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}

// A picture held by its owner, as the station's capture frames are: the detector keeps it as
// its reference instead of copying it.
class HeldPicture : public vigil::TMotionDetector::HeldFrame {
 public:
  explicit HeldPicture(const std::vector<uint8_t>& px) : px_(px) {}
  const uint8_t* Row(int y, uint8_t*) const override { return px_.data() + static_cast<size_t>(y) * kW * 3; }

 private:
  const std::vector<uint8_t>& px_;
};

// The same comparison as the station makes it: both frames come with their holders, so the
// pass only reads.
void BM_DetectorCompareHeld640x480(benchmark::State& state) {
  std::vector<uint8_t> a = Picture(1), b = Picture(2);
  auto heldA = std::make_shared<HeldPicture>(a), heldB = std::make_shared<HeldPicture>(b);
  vigil::TMotionDetector d;
  ArmEveryCell(d);
  int64_t n = 0;
  auto process = [&](int64_t i, int64_t number) {
    return d.Process({(i % 2 ? a : b).data(), kW, kH, kW * 3, 3, i, number}, i % 2 ? heldA : heldB);
  };
  for (int i = 0; i < 4; ++i, ++n) process(i, n + 1);
  for (auto _ : state) {
    ++n;
    auto out = process(n, n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}

// One kernel of the comparison over the whole frame, row by row as the detector runs it.
void BM_Kernel640x480(benchmark::State& state, vigil::FoldRowKernel kernel) {
  std::vector<uint8_t> a = Picture(1), b = Picture(2), ref = Picture(3);
  std::vector<uint8_t> threshold(kW * 3, 116), over(kW * 3);
  int64_t n = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& cur = ++n % 2 ? a : b;
    for (int y = 0; y < kH; ++y)
      kernel.fold(cur.data() + y * kW * 3, ref.data() + y * kW * 3, threshold.data(), over.data(), kW * 3);
    benchmark::DoNotOptimize(over.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy640x480);
BENCHMARK(BM_DetectorCompare640x480);
BENCHMARK(BM_DetectorCompareHeld640x480);

int main(int argc, char** argv) {
  for (const vigil::FoldRowKernel& k : vigil::FoldRowKernels())
    benchmark::RegisterBenchmark((std::string("BM_Kernel640x480/") + k.name).c_str(), BM_Kernel640x480, k);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
