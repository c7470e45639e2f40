#include "QvIdentityConverter.h"

#include <cstring>

#include "QvPixelTypeID.h"

namespace {

// The packed 10- and 12-bit formats are the only packed ones with two-byte pixels.
bool IsPackedPairs(const PixelTypeID& aType, uint32_t aByteSize) {
  return (aType & PIXEL_TYPE_PACKED) != 0 && aByteSize == 2;
}

uint32_t PackedBytes(uint32_t aCount) { return uint32_t((uint64_t(aCount) * 3 + 1) / 2); }

}  // namespace

QvIdentityConverter::QvIdentityConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                         uint32_t aSourceByteSize, uint32_t aDestinationByteSize)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, 1, 1),
      mPacked(IsPackedPairs(aSource, aSourceByteSize) && IsPackedPairs(aDestination, aDestinationByteSize)) {}

QvIdentityConverter::~QvIdentityConverter() = default;

uint32_t QvIdentityConverter::GetSourceByteSize(uint32_t aCount) const {
  return mPacked ? PackedBytes(aCount) : QvPixelConverter::GetSourceByteSize(aCount);
}

uint32_t QvIdentityConverter::GetDestinationByteSize(uint32_t aCount) const {
  return mPacked ? PackedBytes(aCount) : QvPixelConverter::GetDestinationByteSize(aCount);
}

QvResult QvIdentityConverter::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                      void* aDestination, uint32_t aDestinationWidth,
                                      uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                      uint32_t aFlags, uint32_t aLineGap) const {
  // In an odd-width packed image every line after the first starts inside a byte, where a line copy
  // cannot begin: refuse whatever reads or writes such a line. A single line read second field first
  // comes from inside the source too.
  const bool lSecondFieldFirst = (GetSourceType() & PIXEL_TYPE_INTERLACED) != 0 &&
                                 (aFlags & FLAG_INVERT_DEINTERLACER) != 0 && aSourceHeight > 1;
  const bool lLaterSourceLine = aLines > 1 || (aLines == 1 && lSecondFieldFirst);
  if (mPacked && ((lLaterSourceLine && aSourceWidth % 2 != 0) || (aLines > 1 && aDestinationWidth % 2 != 0)))
    return QV_RESULT_INVALID_ARGUMENT;
  return QvPixelConverter::Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                                   aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

QvResult QvIdentityConverter::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  std::memcpy(aDestination, aSource, GetSourceByteSize(aCount));
  return QV_RESULT_OK;
}

QvResult QvIdentityConverter::Convert(const void* aSource, void* aDestination) const {
  std::memcpy(aDestination, aSource, QvPixelConverter::GetSourceByteSize(1));
  return QV_RESULT_OK;
}
