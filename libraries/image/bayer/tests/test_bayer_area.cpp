// What a Bayer area conversion prepares and how its lines are dispatched, through the catalogue's
// converters and a member that records its line calls.
#include <gtest/gtest.h>

#include "BayerPrivate.h"
#include "ConverterContext.h"
#include "QvRGBFilter.h"
#include "bayer_support.h"

namespace {

// Runs small area conversions and checks three things: the state prepared for the line bodies,
// which body is called for which line, and the destination bytes. Most tests go through
// ConvertArea and compare the result with a second conversion or with bytes worked out by hand.
// The prepared state is read through LastPreparedBayerState after a conversion, because the
// thread's own context is cleared by then. RecordingBayer instead looks at that context from
// inside its line bodies, while the conversion is still running. The ramps provide samples that
// differ from one another, so that a wrong phase shows in the pixels.
Bytes Ramp8(uint32_t aCount) {
  Bytes lBytes(aCount);
  for (uint32_t i = 0; i < aCount; ++i) lBytes[i] = uint8_t(3 + 5 * i);
  return lBytes;
}

// Samples are stored low byte first. The step of 37 is odd, so values repeat only after 1024
// samples, and from the seventh sample on (40 + 37 * 6 = 262) the high byte is in use too.
Bytes Ramp10(uint32_t aCount) {
  Bytes lBytes;
  for (uint32_t i = 0; i < aCount; ++i) {
    const uint32_t lSample = (40 + 37 * i) % 1024;
    lBytes.push_back(uint8_t(lSample));
    lBytes.push_back(uint8_t(lSample >> 8));
  }
  return lBytes;
}

TEST(BayerArea, DefaultPhaseAndSeveralPhaseFlags) {
  struct Case {
    PixelTypeID mSource;
    uint32_t mFlags;      // what the caller gives
    uint32_t mDecodedAs;  // the phase flag that gives the same image
  };
  // With no phase flag the source type's own phase applies: 0x10 for the BAYER_RGB types, 0x40 for
  // the BAYER_RGGB ones. With several flags the lowest bit wins, also over the type's phase: 0xF0
  // on BAYER_RGGB_8 decodes as 0x10, and 0xC0 on BAYER_RGB_10 as 0x40.
  const Case kCases[] = {
      {.mSource = BAYER_RGB_10, .mFlags = 0, .mDecodedAs = 0x10},
      {.mSource = BAYER_RGB_8, .mFlags = 0, .mDecodedAs = 0x10},
      {.mSource = BAYER_RGGB_8, .mFlags = 0, .mDecodedAs = 0x40},
      {.mSource = BAYER_RGGB_10, .mFlags = 0, .mDecodedAs = 0x40},
      {.mSource = BAYER_RGGB_12, .mFlags = 0, .mDecodedAs = 0x40},
      {.mSource = BAYER_RGGB_10, .mFlags = 0x30, .mDecodedAs = 0x10},
      {.mSource = BAYER_RGGB_8, .mFlags = 0xF0, .mDecodedAs = 0x10},
      {.mSource = BAYER_RGB_10, .mFlags = 0xC0, .mDecodedAs = 0x40},
  };
  for (const Case& lCase : kCases) {
    const bool lWide = lCase.mSource != BAYER_RGB_8 && lCase.mSource != BAYER_RGGB_8;
    const Bytes lSource = lWide ? Ramp10(16) : Ramp8(16);
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lCase.mSource, RGB_24);
    const Bytes lOut = ConvertArea(lConverter, lSource, 8, 2, 8, 2, lCase.mFlags, 0);
    EXPECT_EQ(lOut, ConvertArea(lConverter, lSource, 8, 2, 8, 2, lCase.mDecodedAs, 0))
        << std::hex << lCase.mSource << " " << lCase.mFlags;
    // The phases give different images, so the comparison above tells them apart.
    EXPECT_NE(lOut, ConvertArea(lConverter, lSource, 8, 2, 8, 2, lCase.mDecodedAs ^ 0x50, 0));
  }
}

TEST(BayerArea, PreparedPhasesAndNeighbourTable) {
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(BAYER_RGB_8, RGB_32);
  // All zero, since this test looks at the prepared state and not at the pixels.
  const Bytes lSource(640 * 2);
  struct Case {
    uint32_t mFlags, mEven, mOdd;
  };
  // The phase number is the position of the lowest flag counted from 0x10, and the odd lines get 3
  // minus it: 0x20 gives 1 and 2.
  const Case kCases[] = {{0x10, 0, 3}, {0x20, 1, 2}, {0x40, 2, 1}, {0x80, 3, 0}, {0x30, 0, 3}, {0xC0, 2, 1}};
  for (const Case& lCase : kCases) {
    ConvertArea(lConverter, lSource, 640, 2, 640, 2, lCase.mFlags, 0);
    const QvBayerState& lState = LastPreparedBayerState();
    EXPECT_EQ(lState.mPhaseEven, lCase.mEven) << std::hex << lCase.mFlags;
    EXPECT_EQ(lState.mPhaseOdd, lCase.mOdd) << std::hex << lCase.mFlags;
  }
  const QvBayerState& lState = LastPreparedBayerState();
  // The table holds four entries for each neighbour, two columns apart, at 4 * (3 * row + column),
  // with rows above, same, below and columns centre, left, right. Above left is group 1, so
  // entries 4 to 7 start at -640 - 1 = -641; below centre is group 6, so entries 24 to 27 start at
  // 640.
  const int32_t kAboveLeft[] = {-641, -639, -637, -635};
  const int32_t kBelowCentre[] = {640, 642, 644, 646};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lState.mNeighbourOffsets[4 + k], kAboveLeft[k]) << k;
    EXPECT_EQ(lState.mNeighbourOffsets[24 + k], kBelowCentre[k]) << k;
    EXPECT_EQ(lState.mNeighbourOffsets[32 + k], 641 + 2 * k) << k;  // below, right
    EXPECT_EQ(lState.mNeighbourOffsets[12 + k], 2 * k) << k;        // same line, centre
  }
  EXPECT_EQ(lState.mSourceWidth, 640u);
  EXPECT_EQ(lState.mLineCount, 2u);
  // The thread's context keeps nothing of it once the conversion is over.
  QvPixelConverterContext* lContext = TakePixelConverterContext();
  EXPECT_EQ(lContext->mBayer.mSourceWidth, 0u);
  // Entry 24 was 640 during the conversion, so a zero here shows that the table was cleared as
  // well.
  EXPECT_EQ(lContext->mBayer.mNeighbourOffsets[24], 0);
  // Pairs with the take above; Record keeps the same pairing.
  ReleasePixelConverterContext(lContext);
}

// A member whose line bodies record what they see instead of converting.
class RecordingBayer : public QvBayerRGB8ToRGB24 {
 public:
  struct Call {
    bool mInterpolated;
    uint32_t mLine, mLinesPerConvert, mWidth;
  };
  RecordingBayer() : QvBayerRGB8ToRGB24(0x207E0, false, 0, FLAG_BAYER_RGGB) {}
  // Mutable because the overridden line bodies are const and still have to append to it.
  mutable std::vector<Call> mCalls;

 protected:
  // Neither body touches the destination, so the buffer ConvertArea returns holds nothing to
  // check; the test reads mCalls instead.
  QvResult ConvertLineReplicated(const void*, void*, uint32_t) const override { return Record(false); }
  QvResult ConvertLineInterpolated(const void*, void*, uint32_t) const override { return Record(true); }

 private:
  // Takes the context of the running conversion, so the line number, the lines per call and the
  // width are the ones a real line body would see at that moment.
  QvResult Record(bool aInterpolated) const {
    QvPixelConverterContext* lContext = TakePixelConverterContext();
    mCalls.push_back(
        {aInterpolated, lContext->mCurrentLine, GetLinesPerConvert(), lContext->mBayer.mSourceWidth});
    ReleasePixelConverterContext(lContext);
    return QV_RESULT_OK;
  }
};

TEST(BayerArea, LinesPerConvertAndLineDispatch) {
  // Kept to the end: the factory holds it for its pair.
  static RecordingBayer& lConverter = *new RecordingBayer;
  EXPECT_EQ(lConverter.GetLinesPerConvert(), 2u);  // no conversion running on this thread
  const Bytes lSource(6 * 4);
  // 0x100 asks for interpolation; without it the lines are replicated.
  for (uint32_t lFlags : {0u, 0x100u}) {
    // The converter is static and outlives each pass, so the calls of the previous pass must go
    // first.
    lConverter.mCalls.clear();
    ConvertArea(lConverter, lSource, 6, 4, 6, 4, lFlags, 0);
    const bool lInterpolate = lFlags != 0;
    // An assertion that stops the test, as the loop below relies on the count. Four lines take two
    // replicated calls of two lines, or four interpolated calls of one.
    ASSERT_EQ(lConverter.mCalls.size(), lInterpolate ? 4u : 2u);
    for (size_t i = 0; i < lConverter.mCalls.size(); ++i) {
      const RecordingBayer::Call& lCall = lConverter.mCalls[i];
      EXPECT_EQ(lCall.mInterpolated, lInterpolate);
      EXPECT_EQ(lCall.mLine, lInterpolate ? i : 2 * i);
      EXPECT_EQ(lCall.mLinesPerConvert, lInterpolate ? 1u : 2u);
      EXPECT_EQ(lCall.mWidth, 6u);
    }
  }
}

TEST(BayerArea, LineConversionOutsideAnAreaConversion) {
  for (const Member& lMember : kMembers) {
    const Bytes lSource(64, 0x33);
    Bytes lOut(96, kCanary);
    // Without an area conversion there is no prepared width or neighbour table, so a lone line
    // must be refused before anything is written. Eight pixels need at most 16 source and 48
    // destination bytes, well inside both buffers.
    EXPECT_EQ(lMember.Converter().Convert(lSource.data(), lOut.data(), 8u), QV_RESULT_INVALID_ARGUMENT)
        << lMember.mName;
    EXPECT_EQ(lOut, Bytes(96, kCanary)) << lMember.mName;
  }
}

TEST(BayerArea, RGB16From10BitSamples) {
  // GRBG: greens 512, red 1023, blue 0; shift 2 gives 255, 128, 0.
  const Bytes lSource = {0x00, 0x02, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x02};
  const Bytes lOut =
      ConvertArea(QvPixelTypeFactory::GetConverter(BAYER_RGB_10, RGB_16), lSource, 2, 2, 2, 2, 0x10, 0);
  // 255, 128, 0 packs to 0xFC00, low byte first. Both greens are 512, so the four pixels are
  // equal.
  EXPECT_EQ(lOut, (Bytes{0x00, 0xFC, 0x00, 0xFC, 0x00, 0xFC, 0x00, 0xFC}));
}

TEST(BayerArea, NormalizedSourcesReadTheHighByte) {
  const QvPixelConverter& lConverter =
      QvPixelTypeFactory::GetConverter(BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, RGB_24);
  EXPECT_EQ(lConverter.GetSourceByteSize(), 2u);
  // As GRBG the high bytes are green 10, red 20, blue 30 and green 40. The left pixel takes the
  // first line's green, giving 20, 10, 30, and the right one the second line's, giving 20, 40, 30;
  // both lines come out the same.
  const Bytes lSource = {0x01, 10, 0x02, 20, 0x03, 30, 0x04, 40};
  Bytes lOtherLowBytes = lSource;
  for (size_t i = 0; i < lOtherLowBytes.size(); i += 2) lOtherLowBytes[i] = 0xFF;
  const Bytes lOut = ConvertArea(lConverter, lSource, 2, 2, 2, 2, 0x10, 0);
  EXPECT_EQ(lOut, (Bytes{20, 10, 30, 20, 40, 30, 20, 10, 30, 20, 40, 30}));
  EXPECT_EQ(ConvertArea(lConverter, lOtherLowBytes, 2, 2, 2, 2, 0x10, 0), lOut);
}

TEST(BayerArea, BlueFirstDestinationsExchangeRedAndBlue) {
  const struct {
    PixelTypeID mSource, mRGB, mBGR;
    uint32_t mBytes;
  } kPairs[] = {{BAYER_RGB_10, RGB_24, BGR_24, 3},
                {BAYER_RGB_10, RGB_32, BGR_32, 4},
                {BAYER_RGGB_8, RGB_24, BGR_24, 3},
                {BAYER_RGGB_8, RGB_32, BGR_32, 4},
                {BAYER_RGGB_10 | PIXEL_TYPE_NORMALIZED, RGB_32, BGR_32, 4}};
  for (const auto& lPair : kPairs) {
    // Also serves the 8-bit sources, which read the first 16 of its 32 bytes as samples.
    const Bytes lSource = Ramp10(4 * 4);
    const Bytes lRGB =
        ConvertArea(QvPixelTypeFactory::GetConverter(lPair.mSource, lPair.mRGB), lSource, 4, 4, 4, 4, 0, 0);
    Bytes lBGR =
        ConvertArea(QvPixelTypeFactory::GetConverter(lPair.mSource, lPair.mBGR), lSource, 4, 4, 4, 4, 0, 0);
    // Exchanging bytes 0 and 2 of each pixel makes the blue-first image comparable byte for byte;
    // a fourth byte stays in place and must be 0.
    for (size_t i = 0; i < lBGR.size(); i += lPair.mBytes) std::swap(lBGR[i], lBGR[i + 2]);
    EXPECT_EQ(lBGR, lRGB) << std::hex << lPair.mSource;
    if (lPair.mBytes == 4) {
      for (size_t i = 3; i < lRGB.size(); i += 4) EXPECT_EQ(lRGB[i], 0) << i;
    }
  }
}

TEST(BayerArea, NormalizedToNormalizedRGB48KeepsTheSamples) {
  // GRBG words: G 0xFFC0, R 0x8040 / B 0x0040, H 0x1234. The default filter of a normalized source has
  // 16-bit tables, so nothing is clamped.
  const Bytes lSource = {0xC0, 0xFF, 0x40, 0x80, 0x40, 0x00, 0x34, 0x12};
  const Bytes lOut =
      ConvertArea(QvPixelTypeFactory::GetConverter(BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, RGB_48_NORMALIZED),
                  lSource, 2, 2, 2, 2, 0, 0);
  // Two pixels of red, green, blue, each word low byte first: 0x8040, 0xFFC0, 0x0040, then the
  // same red and blue with green 0x1234. Replication gives the second line the same bytes.
  const Bytes lLine = {0x40, 0x80, 0xC0, 0xFF, 0x40, 0x00, 0x40, 0x80, 0x34, 0x12, 0x40, 0x00};
  Bytes lExpected = lLine;
  lExpected.insert(lExpected.end(), lLine.begin(), lLine.end());
  EXPECT_EQ(lOut, lExpected);
  // The caller's filter replaces it: a 10-bit filter clamps every word to its last entry, 1023.
  const QvRGBFilter lFilter(10);
  Bytes lClamped(12 * 2);
  ASSERT_EQ(QvPixelTypeFactory::GetConverter(BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, RGB_48_NORMALIZED)
                .Convert(lFilter, lSource.data(), 2, 2, lClamped.data(), 2, 2, 2, 2, 0, 0),
            QV_RESULT_OK);
  for (size_t i = 0; i < lClamped.size(); i += 2) {
    const uint32_t lWord = lClamped[i] | (lClamped[i + 1] << 8);
    // A bound rather than an exact value, because 0x0040 is 64 and lies inside the 10-bit table,
    // while the other three words lie past its end.
    EXPECT_LE(lWord, 1023u) << i;
  }
}

}  // namespace
