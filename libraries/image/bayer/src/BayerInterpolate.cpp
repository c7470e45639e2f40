#include "BayerInterpolate.h"

#include <algorithm>
#include <cstddef>

#include "BayerInterpolateKernels.h"
#include "QvRGBFilter.h"

namespace {

constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// Colour of a sample in phase aPhase: on the current line or on a line next to it, by column parity.
constexpr int kSiteColours[4][2][2] = {
    {{kBlue, kGreen}, {kGreen, kRed}},  // GRBG
    {{kRed, kGreen}, {kGreen, kBlue}},  // GBRG
    {{kGreen, kBlue}, {kRed, kGreen}},  // RGGB
    {{kGreen, kRed}, {kBlue, kGreen}},  // BGGR
};

inline uint32_t Mean(uint32_t aSum, uint32_t aCount) {
  switch (aCount) {
    case 0:
      return 0;  // no sample of that colour around: index 0
    case 1:
      return aSum;
    case 2:
      return aSum >> 1;
    case 3:
      return aSum / 3;
    default:
      return aSum >> 2;
  }
}

// The last byte of each aStep-byte sample.
struct Samples8 {
  uint32_t mStep;
  uint32_t operator()(const uint8_t* aRow, uint32_t x) const { return aRow[size_t(x) * mStep + mStep - 1]; }
  size_t RowBytes(uint32_t aWidth) const { return size_t(aWidth) * mStep; }
};
// Little-endian 16-bit containers.
struct Samples16 {
  uint32_t operator()(const uint8_t* aRow, uint32_t x) const {
    return uint32_t(aRow[2 * size_t(x)]) | uint32_t(aRow[2 * size_t(x) + 1]) << 8;
  }
  size_t RowBytes(uint32_t aWidth) const { return 2 * size_t(aWidth); }
};

// The rows around the current line: 0 above, 1 current, 2 below; null when not present.
struct Rows {
  const uint8_t* mRow[3];
  uint32_t mPhase;
};

// The rule itself, for any pixel: each missing colour is the mean of its samples among the neighbours
// present (rows present, columns 0 to aCount - 1, not the pixel itself).
template <class S>
void BorderIndexes(const S& aFetch, const Rows& aRows, uint32_t x, uint32_t aCount, uint32_t (&aIndex)[3]) {
  uint32_t lSum[3] = {0, 0, 0}, lCount[3] = {0, 0, 0};
  for (int lRow = 0; lRow < 3; ++lRow) {
    if (aRows.mRow[lRow] == nullptr) continue;
    for (int lDx = -1; lDx <= 1; ++lDx) {
      if ((lDx < 0 && x == 0) || (lDx > 0 && x + 1 >= aCount) || (lRow == 1 && lDx == 0)) continue;
      const uint32_t lX = x + lDx;
      const int lColour = kSiteColours[aRows.mPhase][lRow == 1][lX & 1];
      lSum[lColour] += aFetch(aRows.mRow[lRow], lX);
      ++lCount[lColour];
    }
  }
  for (int c = 0; c < 3; ++c) aIndex[c] = Mean(lSum[c], lCount[c]);
  aIndex[kSiteColours[aRows.mPhase][1][x & 1]] = aFetch(aRows.mRow[1], x);
}

// The same rule for a pixel with both columns beside it present.
template <class S>
inline void InnerIndexes(const S& aFetch, const Rows& aRows, uint32_t x, uint32_t (&aIndex)[3]) {
  const uint8_t* lCurrent = aRows.mRow[1];
  const int lOwn = kSiteColours[aRows.mPhase][1][x & 1];
  const uint32_t lSides = aFetch(lCurrent, x - 1) + aFetch(lCurrent, x + 1);
  uint32_t lVertical = 0, lDiagonal = 0, lRows = 0;
  for (int lRow = 0; lRow < 3; lRow += 2) {
    if (aRows.mRow[lRow] == nullptr) continue;
    lVertical += aFetch(aRows.mRow[lRow], x);
    lDiagonal += aFetch(aRows.mRow[lRow], x - 1) + aFetch(aRows.mRow[lRow], x + 1);
    ++lRows;
  }
  aIndex[lOwn] = aFetch(lCurrent, x);
  if (lOwn == kGreen) {
    const int lSide = kSiteColours[aRows.mPhase][1][(x + 1) & 1];
    aIndex[lSide] = lSides >> 1;
    aIndex[2 - lSide] = Mean(lVertical, lRows);
  } else {
    aIndex[kGreen] = Mean(lSides + lVertical, 2 + lRows);
    aIndex[2 - lOwn] = Mean(lDiagonal, 2 * lRows);
  }
}

// Colour values from indexes: the 8-bit tables, or the 16-bit tables (index clamped by the filter) with
// the shift taken modulo 32 and the low 8 bits kept; RGB48 keeps the whole 16-bit entry.
struct Values8 {
  const QvRGBFilter& mFilter;
  void operator()(const uint32_t (&aIndex)[3], uint32_t (&aValue)[3]) const {
    aValue[0] = mFilter.GetRedValue8(aIndex[0]);
    aValue[1] = mFilter.GetGreenValue8(aIndex[1]);
    aValue[2] = mFilter.GetBlueValue8(aIndex[2]);
  }
};
struct Values16 {
  const QvRGBFilter& mFilter;
  uint32_t mShift;
  bool mWide;
  void operator()(const uint32_t (&aIndex)[3], uint32_t (&aValue)[3]) const {
    aValue[0] = mFilter.GetRedValue16(aIndex[0]);
    aValue[1] = mFilter.GetGreenValue16(aIndex[1]);
    aValue[2] = mFilter.GetBlueValue16(aIndex[2]);
    if (!mWide)
      for (uint32_t& lValue : aValue) lValue = (lValue >> mShift) & 0xFF;
  }
};

template <BayerPacking P>
constexpr uint32_t kPixelBytes = BayerPixelBytes(P);

// Which rows a line has: above unless it is line 0; below only when the next line lies inside both
// the destination and the source, so that no line reads outside the image.
template <class S>
Rows LineRows(const QvPixelConverterContext& aContext, const S& aFetch, const uint8_t* aIn) {
  const uint64_t N = aContext.mCurrentLine;
  const size_t lRowBytes = aFetch.RowBytes(aContext.mBayer.mSourceWidth);
  const bool lBelow = N + 1 < aContext.mDestinationHeight && N + 1 < aContext.mSourceHeight;
  Rows lRows;
  lRows.mRow[0] = N > 0 ? aIn - lRowBytes : nullptr;
  lRows.mRow[1] = aIn;
  lRows.mRow[2] = lBelow ? aIn + lRowBytes : nullptr;
  lRows.mPhase = ((N & 1) ? aContext.mBayer.mPhaseOdd : aContext.mBayer.mPhaseEven) & 3;
  return lRows;
}

// A 16-bit line whose inner indexes a vector loop computes, to be mapped and packed here.
struct VectorIndexes {
  const uint8_t* mIn;
  uint32_t mWidth;
};

// Pixel 0, the inner pixels from aFirst (those before it done by a vector loop, or with aIndexes their
// indexes from one), the last pixel.
template <BayerPacking P, class S, class M>
void ConvertLine(const S& aFetch, const M& aValues, const Rows& aRows, uint8_t* aOut, uint32_t aCount,
                 uint32_t aFirst, const VectorIndexes* aIndexes) {
  uint32_t lIndex[3], lValue[3];
  auto Emit = [&](uint32_t x) {
    aValues(lIndex, lValue);
    BayerPackPixel<P>(aOut + size_t(x) * kPixelBytes<P>, lValue[0], lValue[1], lValue[2]);
  };
  if (aCount == 0) return;
  BorderIndexes(aFetch, aRows, 0, aCount, lIndex);
  Emit(0);
  if (aCount == 1) return;
  uint32_t x = aFirst < 1 ? 1 : aFirst;
  if (aIndexes != nullptr) {
    constexpr uint32_t kChunk = 128;
    uint16_t lChunk[3][kChunk];
    for (;;) {
      const uint32_t lEnd = uint32_t(std::min<uint64_t>(uint64_t(x) + kChunk, aCount - 1));
      const uint32_t lDone = qv_bayer::InterpolateIndexes16(aIndexes->mIn, x, lEnd, aIndexes->mWidth,
                                                            aRows.mPhase, lChunk[0], lChunk[1], lChunk[2]);
      if (lDone == 0) break;
      for (uint32_t i = 0; i < lDone; ++i) {
        for (int c = 0; c < 3; ++c) lIndex[c] = lChunk[c][i];
        Emit(x + i);
      }
      x += lDone;
    }
  }
  for (; x + 1 < aCount; ++x) {
    InnerIndexes(aFetch, aRows, x, lIndex);
    Emit(x);
  }
  BorderIndexes(aFetch, aRows, aCount - 1, aCount, lIndex);
  Emit(aCount - 1);
}

template <class S, class M>
void ByPacking(BayerPacking aPacking, const S& aFetch, const M& aValues, const Rows& aRows, uint8_t* aOut,
               uint32_t aCount, uint32_t aFirst, const VectorIndexes* aIndexes = nullptr) {
  switch (aPacking) {
    case BayerPacking::RGB16:
      return ConvertLine<BayerPacking::RGB16>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
    case BayerPacking::RGB24:
      return ConvertLine<BayerPacking::RGB24>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
    case BayerPacking::BGR24:
      return ConvertLine<BayerPacking::BGR24>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
    case BayerPacking::RGB32:
      return ConvertLine<BayerPacking::RGB32>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
    case BayerPacking::BGR32:
      return ConvertLine<BayerPacking::BGR32>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
    case BayerPacking::RGB48:
      return ConvertLine<BayerPacking::RGB48>(aFetch, aValues, aRows, aOut, aCount, aFirst, aIndexes);
  }
}

// Pixels of indexes, as the vector loops write them, to colour values through the 8-bit tables.
void MapIndexes(const QvRGBFilter& aFilter, uint8_t* aPixels, uint32_t aCount, uint32_t aBytes, bool aBGR) {
  for (uint32_t i = 0; i < aCount; ++i, aPixels += aBytes) {
    const uint8_t lRed = aPixels[aBGR ? 2 : 0], lBlue = aPixels[aBGR ? 0 : 2];
    aPixels[aBGR ? 2 : 0] = aFilter.GetRedValue8(lRed);
    aPixels[1] = aFilter.GetGreenValue8(aPixels[1]);
    aPixels[aBGR ? 0 : 2] = aFilter.GetBlueValue8(lBlue);
  }
}

// The filter in use; a line converted outside an area conversion may find none, and then takes the
// identity of 16 bits, whose 8-bit tables are the identity too.
const QvRGBFilter& FilterOf(const QvPixelConverterContext& aContext) {
  static const QvRGBFilter sIdentity(16);
  return aContext.mFilter != nullptr ? *aContext.mFilter : sIdentity;
}

}  // namespace

void InterpolateBayerLine16(const QvPixelConverterContext& aContext, const uint8_t* aIn, uint8_t* aOut,
                            uint32_t aCount, uint32_t aShift, BayerPacking aPacking) {
  if (aCount == 0) return;
  const Samples16 lFetch;
  const QvRGBFilter& lFilter = FilterOf(aContext);
  const Rows lRows = LineRows(aContext, lFetch, aIn);
  uint32_t lFirst = 1;
  bool lBGR = false;
  const uint32_t lBytes = BayerVectorBytes(aPacking, lBGR);
  // Lines with both neighbour rows take a vector loop: all the way to the pixels for the display's
  // layouts with the identity filter, else for the indexes, which the tables then map.
  const VectorIndexes lIndexes{aIn, aContext.mBayer.mSourceWidth};
  const VectorIndexes* lIndexesBy = nullptr;
  if (lRows.mRow[0] != nullptr && lRows.mRow[2] != nullptr) {
    if (lBytes != 0 && lFilter.IsIdentity())
      lFirst = qv_bayer::InterpolateInterior16(aIn, aOut, aCount, aContext.mBayer.mSourceWidth, lRows.mPhase,
                                               aShift, lFilter.GetEntryCount() - 1, lBytes, lBGR);
    else
      lIndexesBy = &lIndexes;
  }
  const Values16 lValues{lFilter, aShift & 31, aPacking == BayerPacking::RGB48};
  ByPacking(aPacking, lFetch, lValues, lRows, aOut, aCount, lFirst, lIndexesBy);
}

void InterpolateBayerLine8(const QvPixelConverterContext& aContext, const uint8_t* aIn, uint8_t* aOut,
                           uint32_t aCount, uint32_t aSampleBytes, BayerPacking aPacking) {
  if (aCount == 0 || aSampleBytes == 0) return;
  const Samples8 lFetch{aSampleBytes};
  const QvRGBFilter& lFilter = FilterOf(aContext);
  const Rows lRows = LineRows(aContext, lFetch, aIn);
  uint32_t lFirst = 1;
  bool lBGR = false;
  const uint32_t lBytes = BayerVectorBytes(aPacking, lBGR);
  if (lBytes != 0 && lRows.mRow[0] != nullptr && lRows.mRow[2] != nullptr) {
    lFirst = qv_bayer::InterpolateInterior8(aIn, aOut, aCount, aContext.mBayer.mSourceWidth, aSampleBytes,
                                            lRows.mPhase, lBytes, lBGR);
    // The vector loop writes the indexes; they are the colour values only with identity tables that
    // cover every byte, else they go through the tables here.
    if (lFirst > 1 && !(lFilter.IsIdentity() && lFilter.GetEntryCount() >= 256))
      MapIndexes(lFilter, aOut + lBytes, lFirst - 1, lBytes, lBGR);
  }
  const Values8 lValues{lFilter};
  ByPacking(aPacking, lFetch, lValues, lRows, aOut, aCount, lFirst);
}
