#include "QvIdentityConverter.h"

#include <cstring>

QvIdentityConverter::QvIdentityConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                         uint32_t aSourceByteSize, uint32_t aDestinationByteSize)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, 1, 1) {}

QvIdentityConverter::~QvIdentityConverter() = default;

QvResult QvIdentityConverter::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  std::memcpy(aDestination, aSource, GetSourceByteSize(aCount));
  return QV_RESULT_OK;
}

QvResult QvIdentityConverter::Convert(const void* aSource, void* aDestination) const {
  std::memcpy(aDestination, aSource, GetSourceByteSize(1));
  return QV_RESULT_OK;
}
