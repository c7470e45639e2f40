// Copies pixels unchanged. From an interlaced type to its progressive twin the area loop de-interlaces.
#pragma once

#include "QvPixelConverter.h"

class QV_EXPORT QvIdentityConverter : public QvPixelConverter {
 public:
  QvIdentityConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                      uint32_t aDestinationByteSize);
  ~QvIdentityConverter() override;

  // Two-byte samples packed two pixels in three bytes take (3 x count + 1) / 2 bytes, not 2 x count.
  uint32_t GetSourceByteSize(uint32_t aCount) const override;
  uint32_t GetDestinationByteSize(uint32_t aCount) const override;
  using QvPixelConverter::GetDestinationByteSize;
  using QvPixelConverter::GetSourceByteSize;

  using QvPixelConverter::Convert;
  // A packed image of an odd width has lines that end inside a byte: it is copied only when it has
  // one line; more lines give 18 (QV_RESULT_INVALID_ARGUMENT) with nothing written.
  QV_PIXEL_CONVERTER_AREA
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult Convert(const void* aSource, void* aDestination) const override;

 private:
  bool mPacked;
};
