// The area conversion loop, seen through a converter that records its line conversions. Identifiers
// use format indexes 0x7C0 to 0x7DF.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "recording_converter.h"

namespace {

// Drives the area form of Convert through a RecordingConverter and checks what each line call was
// given: line number, offsets, flags, filter and geometry. A test first calls Expect with its
// buffers, which empties the record and sets the bases for the offsets, then converts, then reads
// mCalls. Peek shows afterwards whether the thread's context was given back. The record belongs to
// the converter and outlives a conversion, so Expect has to come before each conversion whose
// calls are counted.
constexpr PixelTypeID kGray = 0x107C0;
constexpr PixelTypeID kOut = 0x107C1;

// Byte i holds i + 1, so copied data differs from a zeroed destination starting with the first
// byte. The sizes used here stay far below 256, where the values would repeat.
std::vector<uint8_t> Ramp(size_t aSize) {
  std::vector<uint8_t> lBytes(aSize);
  for (size_t i = 0; i < aSize; ++i) lBytes[i] = uint8_t(i + 1);
  return lBytes;
}

TEST(AreaLoop, FlagsGetTheDefaultBayerPhase) {
  RecordingConverter lConverter(kGray, kOut);
  const std::vector<uint8_t> lSource = Ramp(4);
  std::vector<uint8_t> lDestination(4);
  struct Case {
    uint32_t mFlags;
    uint32_t mSeen;
  };
  // 0x10 is added when the flags carry no phase: 0 becomes 0x10, 0x100 becomes 0x110 and 0x1
  // becomes 0x11. 0x41 and 0x80 already have one and pass unchanged.
  const Case kCases[] = {{0, 0x10}, {0x100, 0x110}, {0x41, 0x41}, {0x80, 0x80}, {0x1, 0x11}};
  for (const Case& lCase : kCases) {
    // Needed in each round, because the record would otherwise grow and the check for a single
    // call would fail.
    lConverter.Expect(lSource.data(), lDestination.data());
    ASSERT_EQ(lConverter.Convert(lSource.data(), 4, 1, lDestination.data(), 4, 1, 4, 1, lCase.mFlags, 0),
              QV_RESULT_OK);
    ASSERT_EQ(lConverter.mCalls.size(), 1u);
    EXPECT_EQ(lConverter.mCalls[0].mFlags, lCase.mSeen) << std::hex << lCase.mFlags;
  }
  lConverter.Expect(lSource.data(), lDestination.data());
  // An area of no lines is a success that makes no line call.
  EXPECT_EQ(lConverter.Convert(lSource.data(), 4, 1, lDestination.data(), 4, 1, 4, 0, 0, 0), QV_RESULT_OK);
  EXPECT_TRUE(lConverter.mCalls.empty());
}

TEST(AreaLoop, LinesPerConvertStepsAndGapBytesStayUntouched) {
  RecordingConverter lConverter(kGray, 0x107C2, 2);
  // Five bytes of pixels and three of gap make a destination stride of 8, while the source lines
  // stay 5 apart.
  const uint32_t kWidth = 5, kHeight = 6, kGap = 3, kStride = kWidth + kGap;
  const std::vector<uint8_t> lSource = Ramp(kWidth * kHeight);
  // The ramp ends at 30, so a gap byte that still reads 0xEE was not written.
  std::vector<uint8_t> lDestination(kStride * kHeight, 0xEE);
  lConverter.Expect(lSource.data(), lDestination.data());
  ASSERT_EQ(lConverter.Convert(lSource.data(), kWidth, kHeight, lDestination.data(), kWidth, kHeight, kWidth,
                               kHeight, 0, kGap),
            QV_RESULT_OK);
  ASSERT_EQ(lConverter.mCalls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lConverter.mCalls[i].mLine, 2 * i);
    EXPECT_EQ(lConverter.mCalls[i].mSource, ptrdiff_t(2 * i * kWidth));
    EXPECT_EQ(lConverter.mCalls[i].mDestination, ptrdiff_t(2 * i * kStride));
    EXPECT_EQ(lConverter.mCalls[i].mDestinationStride, kStride);
    EXPECT_EQ(lConverter.mCalls[i].mSourceLineBytes, kWidth);
  }
  for (uint32_t lLine = 0; lLine < kHeight; ++lLine) {
    for (uint32_t x = 0; x < kStride; ++x) {
      // Within the width the source byte is expected, beyond it the fill value.
      const uint8_t lExpected = x < kWidth ? lSource[lLine * kWidth + x] : 0xEE;
      ASSERT_EQ(lDestination[lLine * kStride + x], lExpected) << "line " << lLine << ", byte " << x;
    }
  }
}

TEST(AreaLoop, PlanarDestinationGetsPlaneOffsetsAndSourceWidthStride) {
  RecordingConverter lConverter(kGray, kOut | PIXEL_TYPE_PLANAR, 1, 1, 1, 3);
  const std::vector<uint8_t> lSource = Ramp(6 * 4);
  std::vector<uint8_t> lDestination(3 * 6 * 4);
  lConverter.Expect(lSource.data(), lDestination.data());
  // Source width 6, destination width 5 and gap 7 all differ, so each expected number below can
  // come from just one of them.
  ASSERT_EQ(lConverter.Convert(lSource.data(), 6, 4, lDestination.data(), 5, 4, 5, 2, 0, 7), QV_RESULT_OK);
  ASSERT_EQ(lConverter.mCalls.size(), 2u);
  const LineCall& lSecond = lConverter.mCalls[1];
  EXPECT_EQ(lSecond.mPlaneOffsets[0], 0u);
  // A plane is destination width times height, 5 x 4 = 20 bytes, and the third plane starts at 40.
  EXPECT_EQ(lSecond.mPlaneOffsets[1], 20u);
  EXPECT_EQ(lSecond.mPlaneOffsets[2], 40u);
  // For a planar destination the stride is the source width, 6; destination width plus gap would
  // be 12.
  EXPECT_EQ(lSecond.mDestinationStride, 6u);
  EXPECT_EQ(lSecond.mDestination, 6);
}

TEST(AreaLoop, Deinterlacing) {
  constexpr PixelTypeID kInterlaced = 0x2107C3;
  RecordingConverter lConverter(kInterlaced, 0x107C3);
  struct Step {
    uint32_t mLine;
    uint32_t mSourceLine;
    uint32_t mDestinationLine;
    bool operator==(const Step&) const = default;
  };
  struct Case {
    uint32_t mHeight;
    uint32_t mLines;
    uint32_t mFlags;
    std::vector<Step> mSteps;
  };
  const Case kCases[] = {
      {.mHeight = 4, .mLines = 4, .mFlags = 0, .mSteps = {{0, 0, 0}, {2, 1, 2}, {0, 2, 1}, {2, 3, 3}}},
      {.mHeight = 4, .mLines = 4, .mFlags = 0x1, .mSteps = {{0, 2, 0}, {2, 3, 2}, {0, 0, 1}, {2, 1, 3}}},
      // Odd heights: the first field holds the extra line.
      {.mHeight = 5,
       .mLines = 5,
       .mFlags = 0,
       .mSteps = {{0, 0, 0}, {2, 1, 2}, {4, 2, 4}, {0, 3, 1}, {2, 4, 3}}},
      {.mHeight = 5, .mLines = 5, .mFlags = 0x1, .mSteps = {{0, 3, 0}, {2, 4, 2}, {0, 0, 1}, {2, 1, 3}}},
      // Odd line counts stop below them.
      {.mHeight = 4, .mLines = 3, .mFlags = 0, .mSteps = {{0, 0, 0}, {2, 1, 2}, {0, 2, 1}}},
      {.mHeight = 3, .mLines = 4, .mFlags = 0, .mSteps = {{0, 0, 0}, {2, 1, 2}, {0, 2, 1}}},
      {.mHeight = 1, .mLines = 1, .mFlags = 0, .mSteps = {{0, 0, 0}}},
      // Inverted, the only line belongs on line 1, beyond the destination.
      {.mHeight = 1, .mLines = 1, .mFlags = 0x1, .mSteps = {}},
      {.mHeight = 4, .mLines = 1, .mFlags = 0, .mSteps = {{0, 0, 0}}},
      {.mHeight = 4, .mLines = 0, .mFlags = 0, .mSteps = {}},
  };
  const uint32_t kWidth = 3;
  for (const Case& lCase : kCases) {
    // Exact sizes: a read or write beyond them shows under the address sanitizer.
    const std::vector<uint8_t> lSource = Ramp(kWidth * lCase.mHeight);
    std::vector<uint8_t> lDestination(kWidth * lCase.mLines);
    lConverter.Expect(lSource.data(), lDestination.data());
    ASSERT_EQ(lConverter.Convert(lSource.data(), kWidth, lCase.mHeight, lDestination.data(), kWidth,
                                 lCase.mLines, kWidth, lCase.mLines, lCase.mFlags, 0),
              QV_RESULT_OK);
    std::vector<Step> lSteps;
    for (const LineCall& lCall : lConverter.mCalls) {
      lSteps.push_back(
          {lCall.mLine, uint32_t(lCall.mSource / kWidth), uint32_t(lCall.mDestination / kWidth)});
    }
    EXPECT_TRUE(lSteps == lCase.mSteps) << lCase.mHeight << " lines into " << lCase.mLines << ", flags "
                                        << lCase.mFlags << ": " << lSteps.size() << " steps";
  }
}

TEST(AreaLoop, DefaultFilterBySourceType) {
  struct Case {
    PixelTypeID mSource;
    unsigned short mBits;
    // False leaves the identifier unknown to the factory, which is what the last row tests.
    bool mRegister;
    uint32_t mFilterBits;
  };
  // Depths of 8, 10, 12, 14 and 16 bits get a filter of their own size; 9 and 24 bits fall back to
  // 16.
  const Case kCases[] = {
      {0x107C4, 8, true, 8},
      {0x107C5, 9, true, 16},
      {0x107C6, 10, true, 10},
      {0x107C7, 12, true, 12},
      {0x107C8, 14, true, 14},
      {0x207C9, 24, true, 16},
      {0x107CA, 16, true, 16},
      // Samples at the top of 16 bits, and sources the factory does not know, take the 16-bit filter.
      {0x1107CB, 10, true, 16},
      {0x107CC, 10, false, 16},
  };
  const std::vector<uint8_t> lSource = Ramp(2);
  std::vector<uint8_t> lDestination(2);
  for (const Case& lCase : kCases) {
    if (lCase.mRegister) {
      // lType lives for one round only; the factory keeps its own copy of what it is given.
      const QvPixelType lType(lCase.mSource, lCase.mBits, 2, false);
      ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(lCase.mSource, &lType, nullptr), QV_RESULT_OK);
    }
    RecordingConverter lConverter(lCase.mSource, kOut);
    lConverter.Expect(lSource.data(), lDestination.data());
    ASSERT_EQ(lConverter.Convert(lSource.data(), 2, 1, lDestination.data(), 2, 1, 2, 1, 0, 0), QV_RESULT_OK);
    ASSERT_EQ(lConverter.mCalls.size(), 1u);
    ASSERT_NE(lConverter.mCalls[0].mFilter, nullptr);
    EXPECT_EQ(lConverter.mCalls[0].mFilter->GetBitSize(), lCase.mFilterBits) << std::hex << lCase.mSource;
    EXPECT_TRUE(lConverter.mCalls[0].mFilter->IsIdentity());
    // Compares addresses: the line call sees the converter's own default filter, not an equal one.
    EXPECT_EQ(lConverter.mCalls[0].mFilter, &lConverter.GetDefaultFilter());
  }
}

TEST(AreaLoop, CallerFilterThenNoContextLeft) {
  RecordingConverter lConverter(kGray, kOut);
  const std::vector<uint8_t> lSource = Ramp(8);
  std::vector<uint8_t> lDestination(8);
  const QvRGBFilter lFilter(12);
  lConverter.Expect(lSource.data(), lDestination.data());
  ASSERT_EQ(lConverter.Convert(lFilter, lSource.data(), 4, 2, lDestination.data(), 4, 2, 4, 2, 0x20, 0),
            QV_RESULT_OK);
  ASSERT_EQ(lConverter.mCalls.size(), 2u);
  EXPECT_EQ(lConverter.mCalls[1].mFilter, &lFilter);
  // Peek takes a context and releases it, so a count of 1 is its own reference. A context left
  // behind by the conversion would show a higher count or the old filter and flags.
  const QvPixelConverterContext lFresh = lConverter.Peek();
  EXPECT_EQ(lFresh.mReferenceCount, 1u);
  EXPECT_EQ(lFresh.mFilter, nullptr);
  EXPECT_EQ(lFresh.mFlags, 0u);
  EXPECT_EQ(lFresh.mSourceLineBytes, 0u);
  EXPECT_EQ(lFresh.mCurrentLine, 0u);
  lConverter.Expect(lSource.data(), lDestination.data());
  // The same converter without a filter must return to its default one; the caller's filter held
  // for one conversion.
  ASSERT_EQ(lConverter.Convert(lSource.data(), 4, 2, lDestination.data(), 4, 2, 4, 2, 0, 0), QV_RESULT_OK);
  EXPECT_EQ(lConverter.mCalls[0].mFilter, &lConverter.GetDefaultFilter());
  EXPECT_EQ(lConverter.Peek().mReferenceCount, 1u);
}

TEST(AreaLoop, FailingLineStopsWithItsCode) {
  RecordingConverter lConverter(kGray, kOut);
  // Calls count from 0, so the second of three lines fails.
  lConverter.mFailAt = 1;
  lConverter.mFailure = QV_RESULT_NOT_SUPPORTED;
  const std::vector<uint8_t> lSource = Ramp(12);
  std::vector<uint8_t> lDestination(12);
  const QvRGBFilter lFilter(8);
  lConverter.Expect(lSource.data(), lDestination.data());
  EXPECT_EQ(lConverter.Convert(lFilter, lSource.data(), 4, 3, lDestination.data(), 4, 3, 4, 3, 0, 0),
            QV_RESULT_NOT_SUPPORTED);
  // The failing call is recorded before it answers, hence two; the third line is not attempted.
  EXPECT_EQ(lConverter.mCalls.size(), 2u);
  // The error path has to give the context back just as success does.
  const QvPixelConverterContext lFresh = lConverter.Peek();
  EXPECT_EQ(lFresh.mReferenceCount, 1u);
  EXPECT_EQ(lFresh.mFilter, nullptr);
}

TEST(AreaLoop, ExceptionReleasesTheContext) {
  // Overriding one Convert hides the other overloads, so the using-declaration brings the area
  // form back into reach.
  struct Throwing : RecordingConverter {
    using RecordingConverter::Convert;
    using RecordingConverter::RecordingConverter;
    QvResult Convert(const void*, void*, uint32_t) const override {
      // The guard gives up this call's own reference while the exception unwinds. A count above 1
      // afterwards would therefore come from the area loop.
      QvPixelConverterContextGuard lGuard(GetContext());
      throw 7;
    }
  };
  Throwing lConverter(kGray, kOut);
  uint8_t lSource[4] = {}, lDestination[4] = {};
  EXPECT_THROW(lConverter.Convert(lSource, 4, 1, lDestination, 4, 1, 4, 1, 0, 0), int);
  EXPECT_EQ(lConverter.Peek().mReferenceCount, 1u);
}

TEST(AreaLoop, BaseLineAndPixelConversionsAreNotSupported) {
  // Overrides nothing, so the line and pixel conversions of the base class itself answer the
  // calls.
  struct Bare : QvPixelConverter {
    Bare() : QvPixelConverter(kGray, 0x107CD, 1, 1, 1, 1) {}
  };
  const Bare lBare;
  uint8_t lSource[4] = {}, lDestination[4] = {};
  EXPECT_EQ(lBare.Convert(lSource, lDestination, 4), QV_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(lBare.Convert(lSource, lDestination), QV_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(lBare.GetSourceByteSize(7), 7u);
}

}  // namespace
