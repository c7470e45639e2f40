#include "BayerReplicate.h"

#include <cstddef>

#include "BayerReplicateKernels.h"

namespace {

// Where each colour of a cell sits: 0 first-line left, 1 first-line right, 2 second-line left,
// 3 second-line right. The upper green is the first line's, the lower green the second line's.
struct CellPositions {
  uint8_t mRed, mUpperGreen, mLowerGreen, mBlue;
};
constexpr CellPositions kCellPositions[4] = {
    {1, 0, 3, 2},  // GRBG
    {2, 0, 3, 1},  // GBRG
    {0, 1, 2, 3},  // RGGB: the greens cross
    {3, 1, 2, 0},  // BGGR: the greens cross
};

// Reads the samples of a source line (none: every sample 0) and maps them through the filter.
template <BayerPacking P, bool Wide>
class Cells {
 public:
  Cells(const QvRGBFilter& aFilter, const BayerSamples& aSamples)
      : mFilter(aFilter),
        mShift(aSamples.mShift & 31),
        mStep(Wide ? 2 : aSamples.mSampleBytes),
        mOffset(Wide ? 0 : aSamples.mSampleBytes - 1) {}

  uint32_t Sample(const uint8_t* aLine, uint32_t aColumn) const {
    if (aLine == nullptr) return 0;
    const uint8_t* lAt = aLine + size_t(aColumn) * mStep + mOffset;
    if constexpr (Wide)
      return uint32_t(lAt[0]) | (uint32_t(lAt[1]) << 8);
    else
      return lAt[0];
  }

  // The 16-bit tables clamp their index to the entry count - 1, so stray upper bits stay inside.
  uint32_t Red(uint32_t aSample) const {
    if constexpr (!Wide) return mFilter.GetRedValue8(aSample);
    return Reduce(mFilter.GetRedValue16(aSample));
  }
  uint32_t Green(uint32_t aSample) const {
    if constexpr (!Wide) return mFilter.GetGreenValue8(aSample);
    return Reduce(mFilter.GetGreenValue16(aSample));
  }
  uint32_t Blue(uint32_t aSample) const {
    if constexpr (!Wide) return mFilter.GetBlueValue8(aSample);
    return Reduce(mFilter.GetBlueValue16(aSample));
  }

 private:
  uint32_t Reduce(uint32_t aValue) const {
    if constexpr (P == BayerPacking::RGB48) return aValue;
    return (aValue >> mShift) & 0xFF;
  }

  const QvRGBFilter& mFilter;
  uint32_t mShift;
  uint32_t mStep;
  uint32_t mOffset;
};

struct LinePair {
  const uint8_t* mFirst;
  const uint8_t* mSecond;  // null: a row of zeros
  uint8_t* mOut1;
  uint8_t* mOut2;  // null: one destination line only
  uint32_t mCount;
  uint32_t mWidth;  // samples in a source line
  uint32_t mPhase;
};

// The cell rule from column aFrom (even) to the end of the pair.
template <BayerPacking P, bool Wide>
void ReplicateFrom(const LinePair& aPair, uint32_t aFrom, const QvRGBFilter& aFilter,
                   const BayerSamples& aSamples) {
  constexpr size_t kBytes = BayerPixelBytes(P);
  const Cells<P, Wide> lCells(aFilter, aSamples);
  const CellPositions& lAt = kCellPositions[aPair.mPhase];
  uint32_t lSamples[4];
  auto Write = [&](uint32_t aColumn, bool aBoth) {
    const uint32_t lRed = lCells.Red(lSamples[lAt.mRed]);
    const uint32_t lUpper = lCells.Green(lSamples[lAt.mUpperGreen]);
    const uint32_t lBlue = lCells.Blue(lSamples[lAt.mBlue]);
    BayerPackPixel<P>(aPair.mOut1 + aColumn * kBytes, lRed, lUpper, lBlue);
    if (aPair.mOut2 != nullptr) BayerPackPixel<P>(aPair.mOut2 + aColumn * kBytes, lRed, lUpper, lBlue);
    if (!aBoth) return;
    const uint32_t lLower = lCells.Green(lSamples[lAt.mLowerGreen]);
    BayerPackPixel<P>(aPair.mOut1 + (aColumn + 1) * kBytes, lRed, lLower, lBlue);
    if (aPair.mOut2 != nullptr) BayerPackPixel<P>(aPair.mOut2 + (aColumn + 1) * kBytes, lRed, lLower, lBlue);
  };

  uint32_t lColumn = aFrom;
  for (; lColumn + 1 < aPair.mCount; lColumn += 2) {
    lSamples[0] = lCells.Sample(aPair.mFirst, lColumn);
    lSamples[1] = lCells.Sample(aPair.mFirst, lColumn + 1);
    lSamples[2] = lCells.Sample(aPair.mSecond, lColumn);
    lSamples[3] = lCells.Sample(aPair.mSecond, lColumn + 1);
    Write(lColumn, true);
  }
  if (lColumn < aPair.mCount) {
    // An odd count: the last pixel is the left one of its cell. Its right column is the next one when
    // the line goes on, else the right column of the cell before, else nothing.
    const uint32_t lCount = aPair.mCount;
    const bool lHasRight = lCount < aPair.mWidth || lCount >= 2;
    const uint32_t lRight = lCount < aPair.mWidth ? lCount : lCount - 2;
    lSamples[0] = lCells.Sample(aPair.mFirst, lColumn);
    lSamples[1] = lHasRight ? lCells.Sample(aPair.mFirst, lRight) : 0;
    lSamples[2] = lCells.Sample(aPair.mSecond, lColumn);
    lSamples[3] = lHasRight ? lCells.Sample(aPair.mSecond, lRight) : 0;
    Write(lColumn, false);
  }
}

template <bool Wide>
void Replicate(const LinePair& aPair, uint32_t aFrom, const QvRGBFilter& aFilter,
               const BayerSamples& aSamples, BayerPacking aPacking) {
  switch (aPacking) {
    case BayerPacking::RGB16:
      return ReplicateFrom<BayerPacking::RGB16, Wide>(aPair, aFrom, aFilter, aSamples);
    case BayerPacking::RGB24:
      return ReplicateFrom<BayerPacking::RGB24, Wide>(aPair, aFrom, aFilter, aSamples);
    case BayerPacking::BGR24:
      return ReplicateFrom<BayerPacking::BGR24, Wide>(aPair, aFrom, aFilter, aSamples);
    case BayerPacking::RGB32:
      return ReplicateFrom<BayerPacking::RGB32, Wide>(aPair, aFrom, aFilter, aSamples);
    case BayerPacking::BGR32:
      return ReplicateFrom<BayerPacking::BGR32, Wide>(aPair, aFrom, aFilter, aSamples);
    case BayerPacking::RGB48:
      return ReplicateFrom<BayerPacking::RGB48, Wide>(aPair, aFrom, aFilter, aSamples);
  }
}

}  // namespace

int BayerPhaseOf(uint32_t aFlags) {
  if ((aFlags & QvPixelConverter::FLAG_BAYER_GRBG) != 0) return 0;
  if ((aFlags & QvPixelConverter::FLAG_BAYER_GBRG) != 0) return 1;
  if ((aFlags & QvPixelConverter::FLAG_BAYER_RGGB) != 0) return 2;
  if ((aFlags & QvPixelConverter::FLAG_BAYER_BGGR) != 0) return 3;
  return -1;
}

QvResult ReplicateBayerLines(const QvPixelConverterContext& aContext, const QvRGBFilter& aFilter,
                             const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, const BayerSamples& aSamples,
                             BayerPacking aPacking) {
  const int lPhase = BayerPhaseOf(aContext.mFlags);
  if (lPhase < 0) return QV_RESULT_INVALID_ARGUMENT;

  // The second lines start whole strides on, counted in bytes as the area conversion counts them, also
  // for 16-bit pixels after an odd line gap: the next call's lines then follow without a byte lost.
  LinePair lPair{aIn,
                 aIn + aContext.mSourceLineBytes,
                 aOut,
                 aOut + aContext.mDestinationStride,
                 aCount,
                 aContext.mBayer.mSourceWidth,
                 uint32_t(lPhase)};
  const QvBayerState& lState = aContext.mBayer;
  if (lState.mLineCount != 0) {
    // Inside a Bayer area conversion: the last line of an odd count stands alone.
    const uint32_t lLine = aContext.mCurrentLine;
    if (lLine + 1 >= lState.mLineCount) lPair.mOut2 = nullptr;
    if (lLine + 1 >= aContext.mSourceHeight)
      lPair.mSecond = lLine > 0 ? aIn - aContext.mSourceLineBytes : nullptr;
  }
  if (lPair.mWidth == 0) lPair.mWidth = aCount;

  uint32_t lDone = 0;
  const uint32_t lWhole = aCount & ~1u;
  if (lPair.mSecond != nullptr && lWhole > 0) {
    // The fast paths serve the display layouts; they write whole cells from column 0.
    if (aSamples.mWide && aPacking != BayerPacking::RGB48) {
      lDone = ReplicateBayerCells16(lPair.mFirst, lPair.mSecond, lPair.mOut1, lPair.mOut2, lWhole,
                                    uint32_t(lPhase), aSamples.mShift, aFilter, aPacking);
    } else if (!aSamples.mWide && aSamples.mSampleBytes == 1) {
      lDone = ReplicateBayerCells8(lPair.mFirst, lPair.mSecond, lPair.mOut1, lPair.mOut2, lWhole,
                                   uint32_t(lPhase), aFilter, aPacking);
    }
    lDone &= ~1u;
    if (lDone > lWhole) lDone = lWhole;
  }
  if (aSamples.mWide)
    Replicate<true>(lPair, lDone, aFilter, aSamples, aPacking);
  else
    Replicate<false>(lPair, lDone, aFilter, aSamples, aPacking);
  return QV_RESULT_OK;
}
