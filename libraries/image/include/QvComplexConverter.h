// Two converters chained through an intermediate image: from the first stage's source type to the
// second stage's destination type. The stages are borrowed and outlive the chain.
#pragma once

#include "QvPixelConverter.h"

class QV_EXPORT QvComplexConverter : public QvPixelConverter {
 public:
  QvComplexConverter(const QvPixelConverter* aFirst, const QvPixelConverter* aSecond);
  ~QvComplexConverter() override;

  uint32_t GetSourceByteSize(uint32_t aCount) const override;
  uint32_t GetDestinationByteSize(uint32_t aCount) const override;
  using QvPixelConverter::GetDestinationByteSize;
  using QvPixelConverter::GetSourceByteSize;

  using QvPixelConverter::Convert;
  // The first stage converts the whole source with the caller's flags; the caller's count, lines and
  // destination geometry apply to the second stage.
  QV_PIXEL_CONVERTER_AREA
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult Convert(const void* aSource, void* aDestination) const override;

  // a and b when the larger is a multiple of both, else a x b.
  static uint32_t Combine(uint32_t aFirst, uint32_t aSecond);

 private:
  const QvPixelConverter* mFirst;
  const QvPixelConverter* mSecond;
};
