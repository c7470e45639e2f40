// Live-stream pixel conversions of a full-HD frame: the factory's converter (area conversion, no filter
// given) against a plain per-pixel loop and a memcpy of the destination bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;

void Finish(benchmark::State& aState) { aState.SetItemsProcessed(int64_t(aState.iterations()) * kPixels); }

void Gray8ToRGB32Kit(benchmark::State& aState) {
  std::vector<uint8_t> lSource(kPixels, 0x5A), lDestination(4 * size_t(kPixels));
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(0x10001, 0x20003);
  for (auto _ : aState) {
    lConverter.Convert(lSource.data(), kWidth, kHeight, lDestination.data(), kWidth, kHeight, kWidth, kHeight,
                       0, 0);
    benchmark::DoNotOptimize(lDestination.data());
  }
  Finish(aState);
}

void Gray8ToRGB32Reference(benchmark::State& aState) {
  std::vector<uint8_t> lSource(kPixels, 0x5A), lDestination(4 * size_t(kPixels));
  for (auto _ : aState) {
    const uint8_t* lIn = lSource.data();
    uint8_t* lOut = lDestination.data();
    for (uint32_t i = 0; i < kPixels; ++i) {
      lOut[4 * i] = lOut[4 * i + 1] = lOut[4 * i + 2] = lIn[i];
      lOut[4 * i + 3] = 0;
    }
    benchmark::DoNotOptimize(lDestination.data());
  }
  Finish(aState);
}

void Memcpy(benchmark::State& aState, size_t aBytesPerPixel) {
  std::vector<uint8_t> lSource(aBytesPerPixel * kPixels, 1), lDestination(aBytesPerPixel * kPixels);
  for (auto _ : aState) {
    std::memcpy(lDestination.data(), lSource.data(), lDestination.size());
    benchmark::DoNotOptimize(lDestination.data());
  }
  Finish(aState);
}

}  // namespace

BENCHMARK(Gray8ToRGB32Kit)->Name("GRAYSCALE_8->RGB_32/kit")->Unit(benchmark::kMillisecond);
BENCHMARK(Gray8ToRGB32Reference)->Name("GRAYSCALE_8->RGB_32/reference")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, rgb32, 4)->Name("GRAYSCALE_8->RGB_32/memcpy")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
