#include <algorithm>

#include "GrayscalePrivate.h"

// The source identifier of the dual-lines layout: GRAYSCALE_8 with its two lines interleaved.
QvDualLinesGrayscale8ToGrayscale8::QvDualLinesGrayscale8ToGrayscale8()
    : QvPixelConverter(GRAYSCALE_8 | PIXEL_TYPE_DUAL_LINES, GRAYSCALE_8, 1, 1, 4, 1) {}
QvDualLinesGrayscale8ToGrayscale8::~QvDualLinesGrayscale8ToGrayscale8() = default;

QvResult QvDualLinesGrayscale8ToGrayscale8::Convert(const void* aSource, uint32_t aSourceWidth,
                                                    uint32_t aSourceHeight, void* aDestination,
                                                    uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                                    uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                                    uint32_t aLineGap) const {
  // The line parity is measured from this area's first line, kept with the calling thread.
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  const uint8_t* lOuterStart = lContext->mDestinationStart;
  lContext->mDestinationStart = static_cast<const uint8_t*>(aDestination);
  const QvResult lResult =
      QvPixelConverter::Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                                aDestinationHeight, aCount, aLines, aFlags, aLineGap);
  lContext->mDestinationStart = lOuterStart;
  return lResult;
}

QvResult QvDualLinesGrayscale8ToGrayscale8::Convert(const void* aSource, void* aDestination,
                                                    uint32_t aCount) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  const uint8_t* lSource = static_cast<const uint8_t*>(aSource);
  uint8_t* lDestination = static_cast<uint8_t*>(aDestination);
  uint32_t lCount = aCount;
  if (lContext->mDestinationStart != nullptr && lContext->mDestinationStride != 0) {
    const size_t y = size_t(lDestination - lContext->mDestinationStart) / lContext->mDestinationStride;
    const size_t lLine = lContext->mSourceLineBytes;
    // Bytes the source holds from the current line's start on; an odd line reads the line before,
    // one byte in.
    const bool lOdd = (y & 1) != 0;
    const size_t lReadLine = lOdd ? y - 1 : y;
    if (lOdd) lSource = lSource - lLine + 1;
    const size_t lHeld =
        lContext->mSourceHeight > lReadLine ? (lContext->mSourceHeight - lReadLine) * lLine : 0;
    const size_t lAvailable = lOdd && lHeld > 0 ? lHeld - 1 : lHeld;
    // Pixel k reads byte 2k: the last line of an odd height has no partner and is cut short.
    lCount = uint32_t(std::min<size_t>(aCount, (lAvailable + 1) / 2));
  }
  for (uint32_t k = 0; k < lCount; ++k) lDestination[k] = lSource[2 * k];
  return QV_RESULT_OK;
}
