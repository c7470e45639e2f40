// Live-stream pixel conversions of a full-HD frame: the factory's converter (area conversion, no filter
// given) against a plain per-pixel loop of the same conversion and a memcpy of the destination bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "bench_frames.h"

namespace {

using bench_frames::Frame;
using bench_frames::kHeight;
using bench_frames::kPixels;
using bench_frames::kWidth;

using Reference = void (*)(const uint8_t* aIn, uint8_t* aOut);

struct HotPath {
  const char* mName;
  PixelTypeID mSource, mDestination;
  uint32_t mSourceBytes, mDestinationBytes;
  Reference mReference;  // null: no plain loop written for it
};

uint32_t Sample(const uint8_t* aIn, uint32_t i) { return aIn[2 * i] | (aIn[2 * i + 1] << 8); }

template <uint32_t Shift, uint32_t Mask>
void Gray16To8(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) aOut[i] = uint8_t((Sample(aIn, i) & Mask) >> Shift);
}
template <uint32_t Shift, uint32_t Mask>
void Gray16To32(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    const uint8_t g = uint8_t((Sample(aIn, i) & Mask) >> Shift);
    aOut[4 * i] = aOut[4 * i + 1] = aOut[4 * i + 2] = g;
    aOut[4 * i + 3] = 0;
  }
}
void Gray8To32(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    aOut[4 * i] = aOut[4 * i + 1] = aOut[4 * i + 2] = aIn[i];
    aOut[4 * i + 3] = 0;
  }
}
void Gray8To24(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) aOut[3 * i] = aOut[3 * i + 1] = aOut[3 * i + 2] = aIn[i];
}
template <bool BGR>
void RGB32To24(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    aOut[3 * i] = aIn[4 * i + (BGR ? 2 : 0)];
    aOut[3 * i + 1] = aIn[4 * i + 1];
    aOut[3 * i + 2] = aIn[4 * i + (BGR ? 0 : 2)];
  }
}

const HotPath kHotPaths[] = {
    {"GRAYSCALE_8->RGB_32", 0x10001, 0x20003, 1, 4, &Gray8To32},
    {"GRAYSCALE_8->BGR_32", 0x10001, 0x20007, 1, 4, &Gray8To32},
    {"GRAYSCALE_8->RGB_24", 0x10001, 0x20002, 1, 3, &Gray8To24},
    {"GRAYSCALE_8->BGR_24", 0x10001, 0x20006, 1, 3, &Gray8To24},
    {"GRAYSCALE_10->GRAYSCALE_8", 0x10002, 0x10001, 2, 1, &Gray16To8<2, 0xffff>},
    {"GRAYSCALE_12->GRAYSCALE_8", 0x10003, 0x10001, 2, 1, &Gray16To8<4, 0xffff>},
    {"GRAYSCALE_16->GRAYSCALE_8", 0x10005, 0x10001, 2, 1, &Gray16To8<8, 0xffff>},
    {"GRAYSCALE_10->RGB_32", 0x10002, 0x20003, 2, 4, &Gray16To32<2, 1023>},
    {"GRAYSCALE_12->RGB_32", 0x10003, 0x20003, 2, 4, &Gray16To32<4, 4095>},
    {"GRAYSCALE_16->RGB_32", 0x10005, 0x20003, 2, 4, &Gray16To32<8, 0xffff>},
    {"YUV_8->RGB_24", 0x40001, 0x20002, 2, 3, nullptr},
    {"YUV_8->BGR_24", 0x40001, 0x20006, 2, 3, nullptr},
    {"YUV_8->RGB_32", 0x40001, 0x20003, 2, 4, nullptr},
    {"YUV_8->BGR_32", 0x40001, 0x20007, 2, 4, nullptr},
    {"RGB_32->BGR_24", 0x20003, 0x20006, 4, 3, &RGB32To24<true>},
    {"RGB_32->RGB_24", 0x20003, 0x20002, 4, 3, &RGB32To24<false>},
};

void Kit(benchmark::State& aState, const HotPath* aPath) {
  bench_frames::TimeConverter(aState, QvPixelTypeFactory::GetConverter(aPath->mSource, aPath->mDestination),
                              Frame(size_t(aPath->mSourceBytes) * kPixels), aPath->mDestinationBytes, 0);
}

void ReferenceLoop(benchmark::State& aState, const HotPath* aPath) {
  const std::vector<uint8_t> lSource = Frame(size_t(aPath->mSourceBytes) * kPixels);
  std::vector<uint8_t> lDestination(size_t(aPath->mDestinationBytes) * kPixels);
  bench_frames::TimeFrames(aState, lDestination,
                           [&] { aPath->mReference(lSource.data(), lDestination.data()); });
}

void Memcpy(benchmark::State& aState, const HotPath* aPath) {
  bench_frames::TimeMemcpy(aState, aPath->mDestinationBytes);
}

const bool kRegistered = [] {
  for (const HotPath& lPath : kHotPaths) {
    const std::string lName = lPath.mName;
    benchmark::RegisterBenchmark((lName + "/kit").c_str(), Kit, &lPath)->Unit(benchmark::kMillisecond);
    if (lPath.mReference != nullptr)
      benchmark::RegisterBenchmark((lName + "/reference").c_str(), ReferenceLoop, &lPath)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((lName + "/memcpy").c_str(), Memcpy, &lPath)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
