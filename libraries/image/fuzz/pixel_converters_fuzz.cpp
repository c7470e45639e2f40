// Fuzz target over every registered conversion. Image bytes and sizes reach the converters from
// cameras and files, so whatever the pair, geometry and flags, a conversion may read only its source
// and write only its destination: both are allocated with exactly the bytes the conversion owns, for
// the address sanitizer to see any access beyond them.
//
// Input: a sequence of cases, each a 12-byte header and its source bytes:
//   u16 pair index (taken modulo the number of registered pairs, in source then destination order)
//   u8  width - 1 (modulo 64), u8 height - 1 (modulo 64)
//   u8  pixels a line (modulo width + 1), u8 lines (modulo height + 1)
//   u16 conversion flags (masked to the de-interlacer order, the four Bayer phases and interpolation)
//   u8  destination line gap (modulo 8)
//   u8  filter: bit 0 set gives a filter, bits 1-3 pick its bit size, bits 4-7 its gains
//   u16 source byte count n, then n bytes that fill the source image cyclically (zeros when n is 0).
// The last case may be cut short: a missing header ends the input, missing source bytes count as 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"

namespace {

struct Pair {
  PixelTypeID mSource;
  PixelTypeID mDestination;
};

// Every registered identifier is a colour space, a base number and modifier bits; trying each
// combination finds them all without a list that could fall behind the catalogue.
std::vector<Pair> AllPairs() {
  std::vector<Pair> lPairs;
  const PixelTypeID kSpaces[] = {0x10000, 0x20000, 0x40000};
  std::vector<PixelTypeID> lBases;
  for (PixelTypeID lLow = 0; lLow <= 0x20; ++lLow) lBases.push_back(lLow);
  lBases.push_back(0x400);
  for (PixelTypeID lSpace : kSpaces) {
    for (PixelTypeID lBase : lBases) {
      for (PixelTypeID lModifiers = 0; lModifiers < 0x200; ++lModifiers) {
        const PixelTypeID lSource = lSpace | lBase | (lModifiers << 20);
        if (!QvPixelTypeFactory::HasPixelType(lSource)) continue;
        PixelTypeID lDestination = 0;
        for (uint32_t lIndex = 0; QvPixelTypeFactory::EnumConverterFrom(lIndex, lSource, lDestination);
             ++lIndex)
          lPairs.push_back({lSource, lDestination});
      }
    }
  }
  return lPairs;
}

const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> sPairs = AllPairs();
  return sPairs;
}

uint16_t Read16(const uint8_t* aData) { return uint16_t(aData[0] | aData[1] << 8); }

// Bytes that a conversion of aLines lines may write: the lines with their gaps between them, or the
// whole image for destinations that are not laid out line by line (planes, packed nibbles).
size_t DestinationBytes(const QvPixelConverter& aConverter, const Pair& aPair, uint32_t aWidth,
                        uint32_t aHeight, uint32_t aLines, uint32_t aGap) {
  const QvPixelType& lDestination = QvPixelTypeFactory::GetPixelType(aPair.mDestination);
  const bool lPlanes =
      (aPair.mDestination & PIXEL_TYPE_PLANAR) != 0 && (aPair.mSource & PIXEL_TYPE_PLANAR) == 0;
  const bool lNibbles = lDestination.GetPixelBitSize() < 8 && aPair.mSource != aPair.mDestination;
  if (lPlanes || lNibbles) {
    return lDestination.GetBufferSizeFor(aWidth, aHeight);
  }
  if (aLines == 0) return 0;
  const size_t lLine = aConverter.GetDestinationByteSize(aWidth);
  return (aLines - 1) * (lLine + aGap) + lLine;
}

// The filter a case's filter byte gives, made once: making one fills tables of up to 64 K entries a
// colour, which cost far more than a conversion of the small images here.
const QvRGBFilter& FilterFor(uint8_t aFilterByte) {
  static std::unique_ptr<QvRGBFilter> sFilters[256];
  std::unique_ptr<QvRGBFilter>& lFilter = sFilters[aFilterByte];
  if (lFilter == nullptr) {
    const uint32_t kBits[] = {8, 10, 12, 14, 16, 8, 10, 16};
    lFilter = std::make_unique<QvRGBFilter>(kBits[(aFilterByte >> 1) & 7]);
    const double lGain = 0.25 + ((aFilterByte >> 4) & 0xF) * 0.25;
    lFilter->SetMultipliers(lGain, 2.0 - lGain / 2, lGain / 2, 3, 0, 1);
  }
  return *lFilter;
}

void RunCase(const uint8_t* aHeader, const uint8_t* aBytes, size_t aByteCount) {
  const std::vector<Pair>& lPairs = Pairs();
  if (lPairs.empty()) return;
  const Pair& lPair = lPairs[Read16(aHeader) % lPairs.size()];
  const uint32_t lWidth = aHeader[2] % 64 + 1;
  const uint32_t lHeight = aHeader[3] % 64 + 1;
  const uint32_t lCount = aHeader[4] % (lWidth + 1);
  const uint32_t lLines = aHeader[5] % (lHeight + 1);
  const uint32_t lFlags = Read16(aHeader + 6) & 0x1F1;
  const uint32_t lGap = aHeader[8] % 8;
  const uint8_t lFilterByte = aHeader[9];

  // PIXEL_CONVERTERS_FUZZ_TRACE=1 names each case before it runs, to find the one a crash belongs to.
  static const bool sTrace = getenv("PIXEL_CONVERTERS_FUZZ_TRACE") != nullptr;
  if (sTrace) {
    fprintf(stderr, "%#llx -> %#llx: %ux%u count %u lines %u flags %#x gap %u filter %#x\n",
            (unsigned long long)lPair.mSource, (unsigned long long)lPair.mDestination, lWidth, lHeight,
            lCount, lLines, lFlags, lGap, lFilterByte);
  }
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lPair.mSource, lPair.mDestination);
  const uint32_t lSourceSize =
      QvPixelTypeFactory::GetPixelType(lPair.mSource).GetBufferSizeFor(lWidth, lHeight);
  const size_t lDestinationSize = DestinationBytes(lConverter, lPair, lWidth, lHeight, lLines, lGap);

  // Exactly sized heap blocks, so that one byte beyond either is an error the sanitizer reports.
  std::unique_ptr<uint8_t[]> lSource(new uint8_t[lSourceSize]);
  for (uint32_t lIndex = 0; lIndex < lSourceSize; ++lIndex)
    lSource[lIndex] = aByteCount == 0 ? 0 : aBytes[lIndex % aByteCount];
  std::unique_ptr<uint8_t[]> lDestination(new uint8_t[lDestinationSize]);
  if (lDestinationSize > 0) memset(lDestination.get(), 0, lDestinationSize);

  if ((lFilterByte & 1) != 0) {
    lConverter.Convert(FilterFor(lFilterByte), lSource.get(), lWidth, lHeight, lDestination.get(), lWidth,
                       lHeight, lCount, lLines, lFlags, lGap);
  } else {
    lConverter.Convert(lSource.get(), lWidth, lHeight, lDestination.get(), lWidth, lHeight, lCount, lLines,
                       lFlags, lGap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  constexpr size_t kHeader = 12;
  while (aSize >= kHeader) {
    const size_t lByteCount = Read16(aData + 10);
    const size_t lAvailable = aSize - kHeader < lByteCount ? aSize - kHeader : lByteCount;
    RunCase(aData, aData + kHeader, lAvailable);
    aData += kHeader + lAvailable;
    aSize -= kHeader + lAvailable;
  }
  return 0;
}
