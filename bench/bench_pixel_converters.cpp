// Live-stream pixel conversions of a full-HD frame: the factory's converter (area conversion, no filter
// given) against a plain per-pixel loop of the same conversion, a memcpy of the destination bytes and,
// where the build found OpenCV, OpenCV's single-thread cvtColor (with convertScaleAbs first where OpenCV
// needs two calls). With OpenCV the run ends with a table of kit / OpenCV time ratios (medians when the
// run has repetitions); run it pinned to one core, the rounds interleaved, e.g. with the arguments
// --benchmark_filter='kit|opencv' --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// under taskset -c 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "bench_frames.h"

#ifdef QV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using bench_frames::Frame;
using bench_frames::kHeight;
using bench_frames::kPixels;
using bench_frames::kWidth;

using Reference = void (*)(const uint8_t* aIn, uint8_t* aOut);

// What OpenCV does for the same conversion: the calls and the element types of source and result.
struct OpenCv {
  // Selects the branch OpenCvCall runs. convertScaleAbs gives only 8-bit results, so conversions
  // that end in 16-bit samples use kConvertTo, and kScaleCvt narrows to 8 bits before the colour
  // step. A row left at kNone gets no OpenCV benchmark.
  enum Kind { kNone, kCvt, kScaleCvt, kScale, kConvertTo };
  Kind mKind = kNone;
  int mSourceType = 0;     // CV_8UC1, CV_16UC1, ...
  int mCode = 0;           // cvtColor code
  double mScale = 1;       // convertScaleAbs / convertTo scale
  // Read for kConvertTo only; convertScaleAbs settles its own result type, so the kGray8 in the
  // kScale rows only documents it.
  int mScaledType = 0;     // the type convertScaleAbs or convertTo gives
  // Must not be null, because Finalize looks at its first character to decide whether there is a
  // note to print.
  const char* mNote = "";  // when OpenCV has no such conversion: which one stands in
};

// One conversion to measure. mName is the stem of its benchmark names ("/kit", "/opencv" and so on
// are appended) and the key by which RatioReporter pairs the times, so it must be unique in the
// table.
struct HotPath {
  const char* mName;
  PixelTypeID mSource, mDestination;
  // Both sizes are multiplied by kPixels to size the buffers. A packed source needs 3,110,400
  // bytes for a frame, and the 2 given in its row allocates 4,147,200.
  uint32_t mSourceBytes, mDestinationBytes;  // a pixel's; the packed sources: 3 bytes a pair
  Reference mReference;                      // null: no plain loop written for it
  uint32_t mFlags;
  OpenCv mOpenCv;
};

// Reads sample i as little-endian, byte by byte, so neither the host's byte order nor the buffer's
// alignment matters: bytes 34 12 give 0x1234.
uint32_t Sample(const uint8_t* aIn, uint32_t i) { return aIn[2 * i] | (aIn[2 * i + 1] << 8); }

// The cast keeps the low eight bits after the shift, so bits above the sample's depth wrap away
// instead of saturating: with a shift of 2, 0x03FF gives 0xFF and 0xABCD gives 0xF3.
template <uint32_t Shift, uint32_t Mask>
void Gray16To8(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) aOut[i] = uint8_t((Sample(aIn, i) & Mask) >> Shift);
}
// Masks to the sample's depth, shifts down to eight bits and repeats the grey value in three
// bytes: for 10 bits, 1023 >> 2 = 255. The fourth byte is written as 0.
template <uint32_t Shift, uint32_t Mask>
void Gray16To32(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    const uint8_t g = uint8_t((Sample(aIn, i) & Mask) >> Shift);
    aOut[4 * i] = aOut[4 * i + 1] = aOut[4 * i + 2] = g;
    aOut[4 * i + 3] = 0;
  }
}
// Serves RGB_32 and BGR_32 alike, since the three colour bytes are equal and their order cannot
// show.
void Gray8To32(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    aOut[4 * i] = aOut[4 * i + 1] = aOut[4 * i + 2] = aIn[i];
    aOut[4 * i + 3] = 0;
  }
}
void Gray8To24(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) aOut[3 * i] = aOut[3 * i + 1] = aOut[3 * i + 2] = aIn[i];
}
// Drops each pixel's fourth byte and, when BGR is true, swaps the first and third: 10 20 30 00
// becomes 30 20 10, or 10 20 30 when it is false.
template <bool BGR>
void RGB32To24(const uint8_t* aIn, uint8_t* aOut) {
  for (uint32_t i = 0; i < kPixels; ++i) {
    aOut[3 * i] = aIn[4 * i + (BGR ? 2 : 0)];
    aOut[3 * i + 1] = aIn[4 * i + 1];
    aOut[3 * i + 2] = aIn[4 * i + (BGR ? 0 : 2)];
  }
}

#ifdef QV_BENCH_OPENCV
// Variadic because the fields are separated by commas, which the preprocessor would otherwise take
// for further macro arguments.
#define QV_CV(...) \
  OpenCv { __VA_ARGS__ }
constexpr int kGray8 = CV_8UC1, kGray16 = CV_16UC1;
#else
// Discards its arguments, so the cv:: codes and kGray8 in the table need not exist in a build
// without OpenCV. Each row then keeps the default, kNone.
#define QV_CV(...) \
  OpenCv {}
#endif

const uint32_t kInterpolate = QvPixelConverter::FLAG_BAYER_INTERPOLATE;
// The packed sources: three bytes a pair, counted here as two bytes a pixel (the frame is larger).
const char* const kNoUnpack = "no unpacking of packed pairs: convertScaleAbs of 16-bit samples stands in";
const char* const kNoUnpack16 = "no unpacking of packed pairs: convertTo of 16-bit samples stands in";

// The registered benchmarks keep pointers to these rows, so the table must have static lifetime
// and stand before kRegistered, which walks it during start-up. OpenCV's scales match the shifts
// of the plain loops (1.0 / 16 for a shift of 4), but it rounds where they truncate: 24 gives 2
// against 1. Only times are compared, not pixels.
const HotPath kHotPaths[] = {
    {"GRAYSCALE_8->RGB_32", GRAYSCALE_8, RGB_32, 1, 4, &Gray8To32, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_GRAY2RGBA)},
    {"GRAYSCALE_8->BGR_32", GRAYSCALE_8, BGR_32, 1, 4, &Gray8To32, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_GRAY2BGRA)},
    {"GRAYSCALE_8->RGB_24", GRAYSCALE_8, RGB_24, 1, 3, &Gray8To24, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_GRAY2RGB)},
    {"GRAYSCALE_8->BGR_24", GRAYSCALE_8, BGR_24, 1, 3, &Gray8To24, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_GRAY2BGR)},
    {"GRAYSCALE_10->GRAYSCALE_8", GRAYSCALE_10, GRAYSCALE_8, 2, 1, &Gray16To8<2, 0xffff>, 0,
     QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 4, kGray8)},
    {"GRAYSCALE_12->GRAYSCALE_8", GRAYSCALE_12, GRAYSCALE_8, 2, 1, &Gray16To8<4, 0xffff>, 0,
     QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 16, kGray8)},
    {"GRAYSCALE_16->GRAYSCALE_8", GRAYSCALE_16, GRAYSCALE_8, 2, 1, &Gray16To8<8, 0xffff>, 0,
     QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 256, kGray8)},
    {"GRAYSCALE_12_NORMALIZED->GRAYSCALE_8", GRAYSCALE_12_NORMALIZED, GRAYSCALE_8, 2, 1,
     &Gray16To8<8, 0xffff>, 0, QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 256, kGray8)},
    {"GRAYSCALE_10->RGB_32", GRAYSCALE_10, RGB_32, 2, 4, &Gray16To32<2, 1023>, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGBA, 1.0 / 4, kGray8)},
    {"GRAYSCALE_12->RGB_32", GRAYSCALE_12, RGB_32, 2, 4, &Gray16To32<4, 4095>, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGBA, 1.0 / 16, kGray8)},
    {"GRAYSCALE_16->RGB_32", GRAYSCALE_16, RGB_32, 2, 4, &Gray16To32<8, 0xffff>, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGBA, 1.0 / 256, kGray8)},
    {"GRAYSCALE_16->BGR_32", GRAYSCALE_16, BGR_32, 2, 4, &Gray16To32<8, 0xffff>, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2BGRA, 1.0 / 256, kGray8)},
    {"GRAYSCALE_10->RGB_24", GRAYSCALE_10, RGB_24, 2, 3, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGB, 1.0 / 4, kGray8)},
    {"GRAYSCALE_12->BGR_24", GRAYSCALE_12, BGR_24, 2, 3, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2BGR, 1.0 / 16, kGray8)},
    {"GRAYSCALE_16->RGB_24", GRAYSCALE_16, RGB_24, 2, 3, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGB, 1.0 / 256, kGray8)},
    {"GRAYSCALE_10->GRAYSCALE_16", GRAYSCALE_10, GRAYSCALE_16, 2, 2, nullptr, 0,
     QV_CV(OpenCv::kConvertTo, kGray16, 0, 64, kGray16)},
    {"GRAYSCALE_12_NORMALIZED->GRAYSCALE_12", GRAYSCALE_12_NORMALIZED, GRAYSCALE_12, 2, 2, nullptr, 0,
     QV_CV(OpenCv::kConvertTo, kGray16, 0, 1.0 / 16, kGray16)},
    {"GRAYSCALE_12_PACKED->GRAYSCALE_12", GRAYSCALE_12 | PIXEL_TYPE_PACKED, GRAYSCALE_12, 2, 2, nullptr, 0,
     QV_CV(OpenCv::kConvertTo, kGray16, 0, 1.0 / 16, kGray16, kNoUnpack16)},
    {"GRAYSCALE_10_PACKED->GRAYSCALE_8", GRAYSCALE_10 | PIXEL_TYPE_PACKED, GRAYSCALE_8, 2, 1, nullptr, 0,
     QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 4, kGray8, kNoUnpack)},
    {"GRAYSCALE_12_PACKED->GRAYSCALE_8", GRAYSCALE_12 | PIXEL_TYPE_PACKED, GRAYSCALE_8, 2, 1, nullptr, 0,
     QV_CV(OpenCv::kScale, kGray16, 0, 1.0 / 16, kGray8, kNoUnpack)},
    {"GRAYSCALE_12_PACKED->RGB_24", GRAYSCALE_12 | PIXEL_TYPE_PACKED, RGB_24, 2, 3, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_GRAY2RGB, 1.0 / 16, kGray8)},
    {"YUV_8->RGB_24", YUV_8, RGB_24, 2, 3, nullptr, 0, QV_CV(OpenCv::kCvt, CV_8UC2, cv::COLOR_YUV2RGB_YUYV)},
    {"YUV_8->BGR_24", YUV_8, BGR_24, 2, 3, nullptr, 0, QV_CV(OpenCv::kCvt, CV_8UC2, cv::COLOR_YUV2BGR_YUYV)},
    {"YUV_8->RGB_32", YUV_8, RGB_32, 2, 4, nullptr, 0, QV_CV(OpenCv::kCvt, CV_8UC2, cv::COLOR_YUV2RGBA_YUYV)},
    {"YUV_8->BGR_32", YUV_8, BGR_32, 2, 4, nullptr, 0, QV_CV(OpenCv::kCvt, CV_8UC2, cv::COLOR_YUV2BGRA_YUYV)},
    {"YUV_10->RGB_24", YUV_10, RGB_24, 4, 3, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, CV_16UC2, cv::COLOR_YUV2RGB_YUYV, 1.0 / 4, CV_8UC2)},
    {"YUV_10->BGR_32", YUV_10, BGR_32, 4, 4, nullptr, 0,
     QV_CV(OpenCv::kScaleCvt, CV_16UC2, cv::COLOR_YUV2BGRA_YUYV, 1.0 / 4, CV_8UC2)},
    {"BAYER_RGGB_8->RGB_24/replicated", BAYER_RGGB_8, RGB_24, 1, 3, nullptr, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_BayerBG2RGB)},
    {"BAYER_RGGB_8->BGR_32/replicated", BAYER_RGGB_8, BGR_32, 1, 4, nullptr, 0,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_BayerBG2BGRA)},
    {"BAYER_RGGB_8->RGB_24/interpolated", BAYER_RGGB_8, RGB_24, 1, 3, nullptr, kInterpolate,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_BayerBG2RGB)},
    {"BAYER_RGGB_8->BGR_24/interpolated", BAYER_RGGB_8, BGR_24, 1, 3, nullptr, kInterpolate,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_BayerBG2BGR)},
    {"BAYER_RGGB_8->BGR_32/interpolated", BAYER_RGGB_8, BGR_32, 1, 4, nullptr, kInterpolate,
     QV_CV(OpenCv::kCvt, kGray8, cv::COLOR_BayerBG2BGRA)},
    {"BAYER_RGB_12->RGB_24/interpolated", BAYER_RGB_12, RGB_24, 2, 3, nullptr, kInterpolate,
     QV_CV(OpenCv::kScaleCvt, kGray16, cv::COLOR_BayerGR2RGB, 1.0 / 16, kGray8)},
    {"RGB_32->BGR_24", RGB_32, BGR_24, 4, 3, &RGB32To24<true>, 0,
     QV_CV(OpenCv::kCvt, CV_8UC4, cv::COLOR_RGBA2BGR)},
    {"RGB_32->RGB_24", RGB_32, RGB_24, 4, 3, &RGB32To24<false>, 0,
     QV_CV(OpenCv::kCvt, CV_8UC4, cv::COLOR_RGBA2RGB)},
};

// The source frame: 12-bit samples for the Bayer 12 source, varied bytes otherwise.
std::vector<uint8_t> Source(const HotPath& aPath) {
  std::vector<uint8_t> lFrame = Frame(size_t(aPath.mSourceBytes) * kPixels);
  // The odd bytes are the high halves of little-endian samples; clearing their upper four bits
  // keeps each sample within 0 to 4095.
  if (aPath.mSource == BAYER_RGB_12)
    for (size_t i = 1; i < lFrame.size(); i += 2) lFrame[i] &= 0x0F;
  return lFrame;
}

// Frames on 64-byte boundaries, as cv::Mat allocates them, so that both sides start alike.
struct AlignedFrame {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
  // bytes become 128, while 128 stay 128.
  explicit AlignedFrame(size_t aBytes)
      : mBytes(static_cast<uint8_t*>(std::aligned_alloc(64, (aBytes + 63) / 64 * 64))) {}
  ~AlignedFrame() { std::free(mBytes); }
  // The frame owns its block, so a copy would free the same memory twice.
  AlignedFrame(const AlignedFrame&) = delete;
  AlignedFrame& operator=(const AlignedFrame&) = delete;
  uint8_t* mBytes;
};

// Times the converter the factory returns for the row's two pixel types. Fetching it, building the
// source and touching the destination all happen before the loop, so only Convert is measured.
void Kit(benchmark::State& aState, const HotPath* aPath) {
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(aPath->mSource, aPath->mDestination);
  const std::vector<uint8_t> lFrame = Source(*aPath);
  AlignedFrame lSource(lFrame.size()), lDestination(size_t(aPath->mDestinationBytes) * kPixels);
  std::memcpy(lSource.mBytes, lFrame.data(), lFrame.size());
  std::memset(lDestination.mBytes, 0,
              size_t(aPath->mDestinationBytes) * kPixels);  // its pages, outside the timing
  for (auto _ : aState) {
    lConverter.Convert(lSource.mBytes, kWidth, kHeight, lDestination.mBytes, kWidth, kHeight, kWidth, kHeight,
                       aPath->mFlags, 0);
    // Nothing reads the destination afterwards; these two calls make the compiler treat its bytes
    // as used, so that the writes must really happen.
    benchmark::DoNotOptimize(lDestination.mBytes);
    benchmark::ClobberMemory();
  }
  // Items are pixels, not bytes, so rates stay comparable between formats of different sizes.
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kPixels);
}

// Needs a row whose mReference is not null; the registration below checks that.
void ReferenceLoop(benchmark::State& aState, const HotPath* aPath) {
  const std::vector<uint8_t> lSource = Source(*aPath);
  std::vector<uint8_t> lDestination(size_t(aPath->mDestinationBytes) * kPixels);
  bench_frames::TimeFrames(aState, lDestination,
                           [&] { aPath->mReference(lSource.data(), lDestination.data()); });
}

// Depends on the destination's size alone, so rows with equal mDestinationBytes time the same
// copy, 6,220,800 bytes for a 24-bit result.
void Memcpy(benchmark::State& aState, const HotPath* aPath) {
  bench_frames::TimeMemcpy(aState, aPath->mDestinationBytes);
}

#ifdef QV_BENCH_OPENCV
void OpenCvCall(benchmark::State& aState, const HotPath* aPath) {
  const OpenCv& lCv = aPath->mOpenCv;
  // cv::Mat takes rows before columns. A matrix allocated this way has no gaps between its rows,
  // which lets one memcpy fill it.
  cv::Mat lSource(int(kHeight), int(kWidth), lCv.mSourceType);
  const std::vector<uint8_t> lBytes = Frame(lSource.total() * lSource.elemSize());
  std::memcpy(lSource.data, lBytes.data(), lBytes.size());
  // The same 12-bit limit that Source applies, here on whole samples.
  if (aPath->mSource == BAYER_RGB_12) lSource &= cv::Scalar(0x0FFF);
  // Declared outside the lambda so that their memory is reused: OpenCV allocates a result again
  // only when its size or type changes.
  cv::Mat lScaled, lDestination;
  auto lRun = [&] {
    switch (lCv.mKind) {
      case OpenCv::kCvt:
        cv::cvtColor(lSource, lDestination, lCv.mCode);
        break;
      case OpenCv::kScaleCvt:
        // The channel count is kept, so a CV_16UC2 source becomes CV_8UC2, the layout the YUYV
        // codes expect.
        cv::convertScaleAbs(lSource, lScaled, lCv.mScale);
        cv::cvtColor(lScaled, lDestination, lCv.mCode);
        break;
      case OpenCv::kScale:
        cv::convertScaleAbs(lSource, lDestination, lCv.mScale);
        break;
      case OpenCv::kConvertTo:
        lSource.convertTo(lDestination, lCv.mScaledType, lCv.mScale);
        break;
      case OpenCv::kNone:
        break;
    }
  };
  lRun();  // allocates the results once, outside the timing
  for (auto _ : aState) {
    lRun();
    benchmark::DoNotOptimize(lDestination.data);
    benchmark::ClobberMemory();
  }
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kPixels);
}

// Collects each benchmark's time (the median aggregate when there are repetitions, else the median of
// its runs) and prints kit / OpenCV per conversion at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Lets the base class print the runs as usual, then stores their times for Finalize. Of the
  // aggregates only the median is kept; a single run that failed is left out.
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& lRun : aRuns) {
      // The run name carries no aggregate suffix, so a median and the runs behind it share one
      // key, such as "YUV_8->RGB_24/kit".
      const std::string lName = lRun.run_name.str();
      if (lRun.run_type == Run::RT_Aggregate) {
        // The adjusted time is in the benchmark's own unit, milliseconds as registered below,
        // which is what the table's headings state.
        if (lRun.aggregate_name == "median") mMedian[lName] = lRun.GetAdjustedRealTime();
      } else if (!lRun.error_occurred) {
        mTimes[lName].push_back(lRun.GetAdjustedRealTime());
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nkit / OpenCV, single thread, %ux%u (below 1.00: the kit is faster)\n", kWidth, kHeight);
    std::printf("%-42s %10s %10s %7s\n", "conversion", "kit ms", "OpenCV ms", "ratio");
    for (const HotPath& lPath : kHotPaths) {
      const std::string lName = lPath.mName;
      double lKit = 0, lCv = 0;
      // A row needs both times. One that was filtered out, failed or has no OpenCV counterpart is
      // skipped, and the last test keeps the division below from a zero divisor.
      if (!Time(lName + "/kit", lKit) || !Time(lName + "/opencv", lCv) || lCv <= 0) continue;
      const std::string lNote =
          lPath.mOpenCv.mNote[0] != '\0' ? std::string("  (") + lPath.mOpenCv.mNote + ")" : "";
      std::printf("%-42s %10.3f %10.3f %7.2f%s\n", lPath.mName, lKit, lCv, lKit / lCv, lNote.c_str());
    }
    std::fflush(stdout);
  }

 private:
  // Prefers the library's median and falls back to the stored runs. Returns false, with aTime
  // untouched, when the name has neither.
  bool Time(const std::string& aName, double& aTime) {
    if (auto lMedian = mMedian.find(aName); lMedian != mMedian.end()) {
      aTime = lMedian->second;
      return true;
    }
    auto lTimes = mTimes.find(aName);
    if (lTimes == mTimes.end() || lTimes->second.empty()) return false;
    // Sorts a copy, leaving the collected times in the order they ran.
    std::vector<double> lSorted = lTimes->second;
    std::sort(lSorted.begin(), lSorted.end());
    // For an even count this is the upper of the two middle values: of four runs, index 2, the
    // third smallest.
    aTime = lSorted[lSorted.size() / 2];
    return true;
  }

  std::map<std::string, double> mMedian;
  std::map<std::string, std::vector<double>> mTimes;
};
#endif

// The initialiser runs before main, so the benchmarks are registered by the time main starts them.
// lPath is a reference into kHotPaths, so &lPath stays valid after the loop; a copy of the row
// here would leave the benchmarks with dangling pointers.
const bool kRegistered = [] {
  for (const HotPath& lPath : kHotPaths) {
    const std::string lName = lPath.mName;
    benchmark::RegisterBenchmark((lName + "/kit").c_str(), Kit, &lPath)->Unit(benchmark::kMillisecond);
    if (lPath.mReference != nullptr)
      benchmark::RegisterBenchmark((lName + "/reference").c_str(), ReferenceLoop, &lPath)
          ->Unit(benchmark::kMillisecond);
#ifdef QV_BENCH_OPENCV
    if (lPath.mOpenCv.mKind != OpenCv::kNone)
      benchmark::RegisterBenchmark((lName + "/opencv").c_str(), OpenCvCall, &lPath)
          ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark((lName + "/memcpy").c_str(), Memcpy, &lPath)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

// Written out instead of BENCHMARK_MAIN because the OpenCV build passes its own reporter.
int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so whatever is left is unrecognised and ends
  // the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef QV_BENCH_OPENCV
  cv::setNumThreads(0);  // OpenCV runs its functions on the calling thread only
  RatioReporter lReporter;
  // The reporter given here replaces the default console one; RatioReporter still prints the usual
  // lines through its base class. Its Finalize, called at the end of the run, adds the ratio
  // table.
  benchmark::RunSpecifiedBenchmarks(&lReporter);
#else
  std::printf("OpenCV not found at configure time (libopencv-dev): the kit runs without it beside.\n");
  benchmark::RunSpecifiedBenchmarks();
#endif
  benchmark::Shutdown();
  return 0;
}
