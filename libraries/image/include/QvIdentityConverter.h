// Copies pixels unchanged. From an interlaced type to its progressive twin the area loop de-interlaces.
#pragma once

#include "QvPixelConverter.h"

class QV_EXPORT QvIdentityConverter : public QvPixelConverter {
 public:
  QvIdentityConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                      uint32_t aDestinationByteSize);
  ~QvIdentityConverter() override;

  using QvPixelConverter::Convert;
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult Convert(const void* aSource, void* aDestination) const override;
};
