// Bayer conversions of a full-HD frame, by replication and by interpolation: the factory's converter
// (area conversion, no filter given, the source type's default phase) against a plain per-pixel loop
// of the same rule and a memcpy of the destination bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "bench_frames.h"

namespace {

using bench_frames::kHeight;
using bench_frames::kPixels;
using bench_frames::kWidth;

struct Pair {
  const char* mName;
  PixelTypeID mSource, mDestination;
  uint32_t mSourceBytes, mDestinationBytes;
  uint32_t mPhase;  // the source type's default: 0 GRBG, 2 RGGB
  uint32_t mShift;  // 16-bit containers: the right shift to 8 bits
  bool mBGR;
};

const Pair kPairs[] = {
    {"BAYER_RGGB_8->RGB_24", BAYER_RGGB_8, RGB_24, 1, 3, 2, 0, false},
    {"BAYER_RGGB_8->BGR_24", BAYER_RGGB_8, BGR_24, 1, 3, 2, 0, true},
    {"BAYER_RGGB_8->BGR_32", BAYER_RGGB_8, BGR_32, 1, 4, 2, 0, true},
    {"BAYER_RGB_12->RGB_24", BAYER_RGB_12, RGB_24, 2, 3, 0, 4, false},
};

// The plain loops read samples and write pixels one at a time, with the identity tables of the default
// filter: an 8-bit sample is its own value, a 12-bit one is clamped to 4095 and shifted.
uint32_t Sample(const Pair& aPair, const uint8_t* aIn, uint32_t y, uint32_t x) {
  const size_t i = size_t(y) * kWidth + x;
  return aPair.mSourceBytes == 1 ? aIn[i] : uint32_t(aIn[2 * i]) | uint32_t(aIn[2 * i + 1]) << 8;
}
uint32_t Value(const Pair& aPair, uint32_t aIndex) {
  return aPair.mSourceBytes == 1 ? aIndex : (std::min(aIndex, 4095u) >> aPair.mShift) & 0xFF;
}
int Colour(const Pair& aPair, uint32_t y, uint32_t x) {
  static const char* const kCells[4] = {"GRBG", "GBRG", "RGGB", "BGGR"};
  const char c = kCells[aPair.mPhase][2 * (y & 1) + (x & 1)];
  return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}
void Put(const Pair& aPair, uint8_t* aOut, size_t aPixel, const uint32_t (&aIndex)[3]) {
  uint8_t* p = aOut + aPixel * aPair.mDestinationBytes;
  const uint32_t r = Value(aPair, aIndex[0]), g = Value(aPair, aIndex[1]), b = Value(aPair, aIndex[2]);
  p[0] = uint8_t(aPair.mBGR ? b : r);
  p[1] = uint8_t(g);
  p[2] = uint8_t(aPair.mBGR ? r : b);
  if (aPair.mDestinationBytes == 4) p[3] = 0;
}

void InterpolatedLoop(const Pair& aPair, const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t lSum[3] = {0, 0, 0}, lCount[3] = {0, 0, 0}, lIndex[3];
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t yy = int64_t(y) + dy, xx = int64_t(x) + dx;
          if (yy < 0 || yy >= kHeight || xx < 0 || xx >= kWidth || (dy == 0 && dx == 0)) continue;
          const int c = Colour(aPair, uint32_t(yy), uint32_t(xx));
          lSum[c] += Sample(aPair, aIn, uint32_t(yy), uint32_t(xx));
          ++lCount[c];
        }
      for (int c = 0; c < 3; ++c)
        lIndex[c] = lCount[c] == 0 ? 0 : lCount[c] == 3 ? lSum[c] / 3 : lSum[c] >> (lCount[c] / 2);
      lIndex[Colour(aPair, y, x)] = Sample(aPair, aIn, y, x);
      Put(aPair, aOut, size_t(y) * kWidth + x, lIndex);
    }
}

// Each 2 x 2 cell gives two pixels, the same on both lines: red and blue of the cell, the left pixel
// with the first line's green and the right one with the second line's.
void ReplicatedLoop(const Pair& aPair, const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t y = 0; y < kHeight; y += 2)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t lIndex[3] = {0, 0, 0};
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t xx = x & ~1u; xx < (x & ~1u) + 2; ++xx) {
          const int c = Colour(aPair, y + dy, xx);
          if (c != 1 || dy == (x & 1)) lIndex[c] = Sample(aPair, aIn, y + dy, xx);
        }
      Put(aPair, aOut, size_t(y) * kWidth + x, lIndex);
      Put(aPair, aOut, size_t(y + 1) * kWidth + x, lIndex);
    }
}

std::vector<uint8_t> Frame(const Pair& aPair) {
  std::vector<uint8_t> lFrame = bench_frames::Frame(size_t(aPair.mSourceBytes) * kPixels);
  if (aPair.mSourceBytes == 2)
    for (size_t i = 1; i < lFrame.size(); i += 2) lFrame[i] &= 0x0F;  // 12-bit samples
  return lFrame;
}

void Kit(benchmark::State& aState, const Pair* aPair, uint32_t aFlags) {
  bench_frames::TimeConverter(aState, QvPixelTypeFactory::GetConverter(aPair->mSource, aPair->mDestination),
                              Frame(*aPair), aPair->mDestinationBytes, aFlags);
}

void Reference(benchmark::State& aState, const Pair* aPair, bool aInterpolate) {
  const std::vector<uint8_t> lSource = Frame(*aPair);
  std::vector<uint8_t> lDestination(size_t(aPair->mDestinationBytes) * kPixels);
  bench_frames::TimeFrames(aState, lDestination, [&] {
    if (aInterpolate)
      InterpolatedLoop(*aPair, lSource.data(), lDestination.data());
    else
      ReplicatedLoop(*aPair, lSource.data(), lDestination.data());
  });
}

void Memcpy(benchmark::State& aState, const Pair* aPair) {
  bench_frames::TimeMemcpy(aState, aPair->mDestinationBytes);
}

const bool kRegistered = [] {
  for (const Pair& lPair : kPairs) {
    for (bool lInterpolate : {false, true}) {
      const std::string lName = std::string(lPair.mName) + (lInterpolate ? "/interpolated" : "/replicated");
      const uint32_t lFlags = lInterpolate ? QvPixelConverter::FLAG_BAYER_INTERPOLATE : 0;
      benchmark::RegisterBenchmark((lName + "/kit").c_str(), Kit, &lPair, lFlags)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((lName + "/reference").c_str(), Reference, &lPair, lInterpolate)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((lName + "/memcpy").c_str(), Memcpy, &lPair)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
