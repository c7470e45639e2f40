// What the full-HD frame benchmarks share: the frame size, a frame of varied bytes, and the loop that
// times one frame's work and counts its pixels.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QvPixelConverter.h"

namespace bench_frames {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kPixels = kWidth * kHeight;

inline std::vector<uint8_t> Frame(size_t aBytes) {
  std::vector<uint8_t> lFrame(aBytes);
  for (size_t i = 0; i < aBytes; ++i) lFrame[i] = uint8_t(i * 37 + (i >> 11));
  return lFrame;
}

// Runs aWork once an iteration; the destination is kept from being optimised away.
template <class Work>
void TimeFrames(benchmark::State& aState, std::vector<uint8_t>& aDestination, Work aWork) {
  for (auto _ : aState) {
    aWork();
    benchmark::DoNotOptimize(aDestination.data());
    benchmark::ClobberMemory();
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kPixels);
}

// A whole frame through a converter's area conversion.
inline void TimeConverter(benchmark::State& aState, const QvPixelConverter& aConverter,
                          const std::vector<uint8_t>& aSource, uint32_t aDestinationBytes, uint32_t aFlags) {
  std::vector<uint8_t> lDestination(size_t(aDestinationBytes) * kPixels);
  TimeFrames(aState, lDestination, [&] {
    aConverter.Convert(aSource.data(), kWidth, kHeight, lDestination.data(), kWidth, kHeight, kWidth, kHeight,
                       aFlags, 0);
  });
}

// The floor: a memcpy of the destination's bytes.
inline void TimeMemcpy(benchmark::State& aState, uint32_t aDestinationBytes) {
  const std::vector<uint8_t> lSource = Frame(size_t(aDestinationBytes) * kPixels);
  std::vector<uint8_t> lDestination(lSource.size());
  TimeFrames(aState, lDestination,
             [&] { std::memcpy(lDestination.data(), lSource.data(), lDestination.size()); });
}

}  // namespace bench_frames
