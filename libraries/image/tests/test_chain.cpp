// Chained and identity converters. Identifiers use format indexes 0x7A0 to 0x7BF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QvComplexConverter.h"
#include "QvIdentityConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "recording_converter.h"

namespace {

// These tests check that two converters joined into one act as a single conversion. The first
// stage turns the source into an intermediate image, and the second reads that image and writes
// the caller's memory, with flags, filter and errors passed along. Recording stages log their
// calls so that counts, offsets and line lengths can be compared, while the identity tests compare
// bytes. Building a chain registers its source and destination pair in the factory that the tests
// share, so no identifier is reused between tests.
struct ChainProbe : QvComplexConverter {
  using QvComplexConverter::GetLinesPerConvert;
  using QvComplexConverter::GetPipeliningSize;
  using QvComplexConverter::QvComplexConverter;
};

// Packed 12-bit samples: two pixels in three bytes.
struct PackedSource : RecordingConverter {
  using RecordingConverter::RecordingConverter;
  // Counts whole pairs: 10 pixels give 10 / 2 * 3 = 15 bytes, and an odd last pixel would add
  // nothing. Overriding this overload hides the one without arguments, hence the
  // using-declaration.
  uint32_t GetSourceByteSize(uint32_t aCount) const override { return aCount / 2 * 3; }
  using RecordingConverter::GetSourceByteSize;
};

TEST(QvComplexConverter, CombineRule) {
  struct Case {
    uint32_t mFirst;
    uint32_t mSecond;
    uint32_t mCombined;
  };
  // When one value divides the other, the larger wins, as 8 does for 4 and 8. Otherwise the result
  // is the product and not the least common multiple: 4 and 6 give 24, not 12.
  const Case kCases[] = {{1, 2, 2},  {2, 1, 2}, {8, 4, 8}, {4, 8, 8},
                         {4, 6, 24}, {3, 3, 3}, {1, 1, 1}, {3, 5, 15}};
  for (const Case& lCase : kCases) {
    EXPECT_EQ(QvComplexConverter::Combine(lCase.mFirst, lCase.mSecond), lCase.mCombined)
        << lCase.mFirst << ", " << lCase.mSecond;
  }
  const RecordingConverter lFirst(0x107A0, 0x107A1, 1, 4), lSecond(0x107A1, 0x207A2, 2, 6);
  // The chain is given pointers to its stages, so they are declared first and destroyed after it.
  const ChainProbe lChain(&lFirst, &lSecond);
  // Both figures follow the combine rule: 1 and 2 lines give 2, while 4 and 6 give 24.
  EXPECT_EQ(lChain.GetLinesPerConvert(), 2u);
  EXPECT_EQ(lChain.GetPipeliningSize(), 24u);
}

TEST(QvComplexConverter, SizesAndPairFromTheStages) {
  const PackedSource lFirst(0x4107A3, 0x107A4, 1, 1, 3, 2);
  const RecordingConverter lSecond(0x107A4, 0x207A5, 1, 1, 2, 4);
  const QvComplexConverter lChain(&lFirst, &lSecond);
  EXPECT_EQ(lChain.GetSourceType(), 0x4107A3);
  EXPECT_EQ(lChain.GetDestinationType(), 0x207A5);
  // Source sizes must come from the first stage's own override: a plain 10 pixels times 3 bytes
  // would give 30 instead of 15. Destination sizes come from the second stage, 10 * 4 = 40.
  EXPECT_EQ(lChain.GetSourceByteSize(10), 15u);
  EXPECT_EQ(lChain.GetSourceByteSize(), 3u);
  EXPECT_EQ(lChain.GetDestinationByteSize(10), 40u);
  EXPECT_EQ(lChain.GetDestinationByteSize(), 4u);
  // The first converter built for the pair registered it; a later chain still converts when called.
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(0x4107A3, 0x207A5), &lChain);
  const QvComplexConverter lLater(&lFirst, &lSecond);
  EXPECT_EQ(&QvPixelTypeFactory::GetConverter(0x4107A3, 0x207A5), &lChain);
  const QvPixelConverter* lPrevious = nullptr;
  // The chain is local to this test, so the factory entry is handed to a static converter, which
  // outlives the test. The previous entry that comes back proves that the later chain had not
  // taken the pair over.
  static const QvIdentityConverter sKeep(0x4107A3, 0x207A5, 3, 4);
  QvPixelTypeFactory::ReplacePixelConverter(sKeep, &lPrevious);
  EXPECT_EQ(lPrevious, &lChain);
}

TEST(QvComplexConverter, FirstStageTakesTheWholeSourceWithTheCallerFlags) {
  RecordingConverter lFirst(0x107A6, 0x107A7), lSecond(0x107A7, 0x207A8, 1, 1, 1, 2);
  const QvComplexConverter lChain(&lFirst, &lSecond);
  const uint32_t kWidth = 8, kHeight = 6;
  std::vector<uint8_t> lSource(kWidth * kHeight, 1);
  // Three lines of four 2-byte pixels, plus 5 bytes of padding for each line: 24 + 15 = 39 bytes.
  std::vector<uint8_t> lDestination(2 * 4 * 3 + 3 * 5);
  lFirst.mSourceBase = lSource.data();
  lSecond.mDestinationBase = lDestination.data();
  ASSERT_EQ(lChain.Convert(lSource.data(), kWidth, kHeight, lDestination.data(), 4, 3, 4, 3, 0x41, 5),
            QV_RESULT_OK);
  // All six source lines go through the first stage at full width, although only three lines of
  // four pixels are wanted in the end.
  ASSERT_EQ(lFirst.mCalls.size(), kHeight);
  for (uint32_t i = 0; i < kHeight; ++i) {
    EXPECT_EQ(lFirst.mCalls[i].mCount, kWidth);
    EXPECT_EQ(lFirst.mCalls[i].mFlags, 0x41u);
    EXPECT_EQ(lFirst.mCalls[i].mSource, ptrdiff_t(i * kWidth));
  }
  ASSERT_EQ(lSecond.mCalls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lSecond.mCalls[i].mCount, 4u);
    EXPECT_EQ(lSecond.mCalls[i].mFlags, 0x41u);
    // The intermediate image keeps the full source width, so its lines are 8 bytes apart even
    // though only 4 pixels of each are read.
    EXPECT_EQ(lSecond.mCalls[i].mSourceLineBytes, kWidth);
    // A destination line starts every 4 * 2 + 5 = 13 bytes, so the calls land at 0, 13 and 26.
    EXPECT_EQ(lSecond.mCalls[i].mDestination, ptrdiff_t(i * (8 + 5)));
  }
}

TEST(QvComplexConverter, FilterReachesBothStages) {
  // The two formats have different bit depths, 12 and 8, so the default filters checked further
  // down can be told apart by stage.
  const QvPixelType l12(0x107A9, 12, 2, false), l8(0x107AA, 8, 1, false);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(0x107A9, &l12, nullptr), QV_RESULT_OK);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(0x107AA, &l8, nullptr), QV_RESULT_OK);
  RecordingConverter lFirst(0x107A9, 0x107AA), lSecond(0x107AA, 0x207AB);
  const QvComplexConverter lChain(&lFirst, &lSecond);
  uint8_t lSource[8] = {}, lDestination[8] = {};
  const QvRGBFilter lFilter(10);
  // The null marks the side where a stage meets the intermediate image, whose address the test
  // cannot know.
  lFirst.Expect(lSource, nullptr);
  lSecond.Expect(nullptr, lDestination);
  ASSERT_EQ(lChain.Convert(lFilter, lSource, 4, 2, lDestination, 4, 2, 4, 2, 0, 0), QV_RESULT_OK);
  ASSERT_EQ(lFirst.mCalls.size(), 2u);
  ASSERT_EQ(lSecond.mCalls.size(), 2u);
  EXPECT_EQ(lFirst.mCalls[1].mFilter, &lFilter);
  EXPECT_EQ(lSecond.mCalls[1].mFilter, &lFilter);
  // Without one, each stage takes the default filter of its own source.
  lFirst.Expect(lSource, nullptr);
  lSecond.Expect(nullptr, lDestination);
  ASSERT_EQ(lChain.Convert(lSource, 4, 2, lDestination, 4, 2, 4, 2, 0, 0), QV_RESULT_OK);
  // Index 0 has to be a call of this second run, since the first run passed the explicit filter.
  EXPECT_EQ(lFirst.mCalls[0].mFilter->GetBitSize(), 12u);
  EXPECT_EQ(lSecond.mCalls[0].mFilter->GetBitSize(), 8u);
  EXPECT_EQ(lFirst.Peek().mReferenceCount, 1u);
}

TEST(QvComplexConverter, FailingFirstStageStopsTheChain) {
  RecordingConverter lInner(0x107AC, 0x107AD), lMiddle(0x107AD, 0x107AE), lLast(0x107AE, 0x207AF);
  // The very first call of the innermost stage fails, so the error has to travel through the
  // nested chain and then the outer one, unchanged.
  lInner.mFailAt = 0;
  lInner.mFailure = QV_RESULT_NOT_SUPPORTED;
  const QvComplexConverter lNested(&lInner, &lMiddle);
  const QvComplexConverter lChain(&lNested, &lLast);
  uint8_t lSource[4] = {}, lDestination[4] = {9, 9, 9, 9};
  lInner.Expect(lSource, nullptr);
  EXPECT_EQ(lChain.Convert(lSource, 2, 2, lDestination, 2, 2, 2, 2, 0, 0), QV_RESULT_NOT_SUPPORTED);
  EXPECT_TRUE(lMiddle.mCalls.empty());
  EXPECT_TRUE(lLast.mCalls.empty());
  // The destination keeps its initial 9 because the last stage, the only one that writes there, is
  // never reached.
  EXPECT_EQ(lDestination[0], 9);
  EXPECT_EQ(lLast.Peek().mReferenceCount, 1u);
  // A line conversion stops at its failing stage too.
  lInner.mCalls.clear();
  EXPECT_EQ(lNested.Convert(lSource, lDestination, 2), QV_RESULT_NOT_SUPPORTED);
  EXPECT_TRUE(lMiddle.mCalls.empty());
}

TEST(QvComplexConverter, DeinterlacesThroughAnIdentityFirstStage) {
  const QvIdentityConverter lDeinterlacer(0x2107B0, 0x107B0, 2, 2);
  RecordingConverter lCopy(0x107B0, 0x107B1, 1, 1, 2, 2);
  const QvComplexConverter lChain(&lDeinterlacer, &lCopy);
  // Four lines of two 2-byte pixels: the first field holds lines a and b, the second c and d.
  const std::vector<uint8_t> lSource = {'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b',
                                        'c', 'c', 'c', 'c', 'd', 'd', 'd', 'd'};
  std::vector<uint8_t> lDestination(16);
  lCopy.Expect(nullptr, lDestination.data());
  ASSERT_EQ(lChain.Convert(lSource.data(), 2, 4, lDestination.data(), 2, 4, 2, 4, 0, 0), QV_RESULT_OK);
  EXPECT_EQ(std::string(lDestination.begin(), lDestination.end()), "aaaaccccbbbbdddd");
  ASSERT_EQ(lChain.Convert(lSource.data(), 2, 4, lDestination.data(), 2, 4, 2, 4, 0x1, 0), QV_RESULT_OK);
  EXPECT_EQ(std::string(lDestination.begin(), lDestination.end()), "ccccaaaaddddbbbb");
}

TEST(QvIdentityConverter, CopiesExactlyTheSourceBytes) {
  const QvIdentityConverter lIdentity(0x107B2, 0x107B3, 3, 3);
  const uint8_t lSource[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t lDestination[10];
  std::memset(lDestination, 0xEE, sizeof(lDestination));
  EXPECT_EQ(lIdentity.Convert(lSource, lDestination, 2), QV_RESULT_OK);
  // Two 3-byte pixels make 6 bytes, so the seventh must still hold the fill value.
  EXPECT_EQ(std::vector<uint8_t>(lDestination, lDestination + 7),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEE}));
  // The overload without a count copies a single pixel, bytes 6 to 8, and leaves byte 9 alone.
  EXPECT_EQ(lIdentity.Convert(lSource + 6, lDestination + 6), QV_RESULT_OK);
  EXPECT_EQ(lDestination[8], 9);
  EXPECT_EQ(lDestination[9], 0xEE);
}

// Packed 10-bit pixels, two in three bytes: lines are 3 x width / 2 bytes, which a two-byte copy per
// pixel would overrun. The catalogue's packed interlaced type weaves through such an identity.
TEST(QvIdentityConverter, PackedPairsKeepTheirLineLength) {
  const QvPixelConverter& lWeave = QvPixelTypeFactory::GetConverter(
      GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED, GRAYSCALE_10 | PIXEL_TYPE_PACKED);
  EXPECT_EQ(lWeave.GetSourceByteSize(4), 6u);
  // Three pixels take 4.5 bytes, rounded up to 5.
  EXPECT_EQ(lWeave.GetSourceByteSize(3), 5u);
  // Four lines of four pixels (6 bytes each): fields a, b then c, d.
  const std::string lSource = "aaaaaabbbbbbccccccdddddd";
  std::vector<uint8_t> lDestination(lSource.size() + 2, '.');
  ASSERT_EQ(lWeave.Convert(lSource.data(), 4, 4, lDestination.data(), 4, 4, 4, 4, 0, 0), QV_RESULT_OK);
  EXPECT_EQ(std::string(lDestination.begin(), lDestination.end()), "aaaaaaccccccbbbbbbdddddd..");

  // An odd width ends lines inside a byte: one line is copied (5 bytes for 3 pixels), more are refused.
  const QvPixelConverter& lCopy =
      QvPixelTypeFactory::GetConverter(GRAYSCALE_10 | PIXEL_TYPE_PACKED, GRAYSCALE_10 | PIXEL_TYPE_PACKED);
  std::fill(lDestination.begin(), lDestination.end(), '.');
  ASSERT_EQ(lCopy.Convert(lSource.data(), 3, 1, lDestination.data(), 3, 1, 3, 1, 0, 0), QV_RESULT_OK);
  EXPECT_EQ(std::string(lDestination.begin(), lDestination.begin() + 7), "aaaaa..");
  std::fill(lDestination.begin(), lDestination.end(), '.');
  // The second line would begin at byte 4.5, which a byte copy cannot address. The call is refused
  // before anything is written, as the untouched first byte shows.
  EXPECT_EQ(lCopy.Convert(lSource.data(), 3, 2, lDestination.data(), 3, 2, 3, 2, 0, 0),
            QV_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lDestination[0], '.');
}

// Five pixels by two lines of interlaced packed 10-bit: 15 bytes, the second field starting at byte 7.5.
// Its one line, read first by the inverted de-interlacer, would run a byte past the image.
TEST(QvIdentityConverter, PackedOddWidthRefusesTheSecondFieldsLine) {
  const QvPixelConverter& lCopy = QvPixelTypeFactory::GetConverter(
      GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
      GRAYSCALE_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED);
  const std::unique_ptr<uint8_t[]> lSource(new uint8_t[15]);  // exactly the image, for the sanitizer
  std::memset(lSource.get(), 'a', 15);
  std::vector<uint8_t> lDestination(10, '.');
  // Asking for a single line is not enough to be accepted at an odd width: where that line starts
  // counts too. Here 0x1 selects the second field.
  EXPECT_EQ(lCopy.Convert(lSource.get(), 5, 2, lDestination.data(), 5, 2, 5, 1, 0x101, 0),
            QV_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lDestination[0], '.');
  // The first field's line starts the image and is copied.
  ASSERT_EQ(lCopy.Convert(lSource.get(), 5, 2, lDestination.data(), 5, 2, 5, 1, 0x100, 0), QV_RESULT_OK);
  // Five pixels take 7.5 bytes, so 8 are copied and the last two of the ten stay as they were.
  EXPECT_EQ(std::string(lDestination.begin(), lDestination.end()), "aaaaaaaa..");
}

// Adds one to each byte: a stage without state, usable from any thread.
struct AddOne : QvPixelConverter {
  AddOne(PixelTypeID aSource, PixelTypeID aDestination)
      : QvPixelConverter(aSource, aDestination, 1, 1, 1, 1) {}
  using QvPixelConverter::Convert;
  // Arithmetic wraps at a byte, so 255 becomes 0. Declaring Convert here would hide the base class
  // overloads without the using-declaration above.
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override {
    for (uint32_t i = 0; i < aCount; ++i) {
      static_cast<uint8_t*>(aDestination)[i] = uint8_t(static_cast<const uint8_t*>(aSource)[i] + 1);
    }
    return QV_RESULT_OK;
  }
  QvResult Convert(const void* aSource, void* aDestination) const override {
    return Convert(aSource, aDestination, 1);
  }
};

TEST(QvComplexConverter, TwoThreadsThroughOneChain) {
  const AddOne lFirst(0x107B4, 0x107B5), lSecond(0x107B5, 0x107B6), lThird(0x107B6, 0x107B7);
  const QvComplexConverter lNested(&lFirst, &lSecond);
  const QvComplexConverter lChain(&lNested, &lThird);
  struct Job {
    uint32_t mWidth;
    uint32_t mHeight;
    uint8_t mSeed;
  };
  // The sizes differ so that an intermediate image shared between the two threads would show up as
  // wrong bytes or a wrong length.
  const Job kJobs[] = {{64, 48, 10}, {33, 7, 200}};
  // Returns the converted image with one separately converted pixel at its end. ASSERT macros need
  // a function returning void, so a failed conversion is reported by dropping the image, which
  // makes the result too short to match a good one.
  auto Run = [&lChain](const Job& aJob) {
    std::vector<uint8_t> lSource(aJob.mWidth * aJob.mHeight);
    for (size_t i = 0; i < lSource.size(); ++i) lSource[i] = uint8_t(aJob.mSeed + i * 7);
    std::vector<uint8_t> lDestination(lSource.size());
    if (lChain.Convert(lSource.data(), aJob.mWidth, aJob.mHeight, lDestination.data(), aJob.mWidth,
                       aJob.mHeight, aJob.mWidth, aJob.mHeight, 0, 0) != QV_RESULT_OK) {
      lDestination.clear();
    }
    uint8_t lPixel = 0;
    // Exercises the single-pixel path through the nested chain as well: with seed 10, pixel 1 is
    // 17 and comes out as 20.
    if (lChain.Convert(&lSource[1], &lPixel) != QV_RESULT_OK) lDestination.clear();
    lDestination.push_back(lPixel);
    return lDestination;
  };
  std::vector<std::vector<uint8_t>> lSerial;
  for (const Job& lJob : kJobs) lSerial.push_back(Run(lJob));
  // The last element is the extra pixel, so the loop stops before it. Three stages add 3 in all,
  // modulo 256: at i = 35, 10 + 245 + 3 = 258 gives 2.
  for (size_t i = 0; i + 1 < lSerial[0].size(); ++i) {
    ASSERT_EQ(lSerial[0][i], uint8_t(10 + i * 7 + 3));
  }
  constexpr int kRounds = 50;
  std::vector<std::vector<uint8_t>> lResults[2];
  std::thread lThreads[2];
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes it while the thread may still be
    // starting. Each thread appends only to its own result list, so the chain is the one converter
    // they share and no lock is needed.
    lThreads[t] = std::thread([&, t] {
      for (int r = 0; r < kRounds; ++r) lResults[t].push_back(Run(kJobs[t]));
    });
  }
  // Both threads must have finished before their lists are read, and the comparisons then run on
  // the main thread.
  for (std::thread& lThread : lThreads) lThread.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(lResults[t].size(), size_t(kRounds));
    for (const auto& lResult : lResults[t]) ASSERT_EQ(lResult, lSerial[t]) << "thread " << t;
  }
}

}  // namespace
