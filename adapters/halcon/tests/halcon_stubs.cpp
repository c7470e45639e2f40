// The loading program's side of the package's functions, as the tests see them.
#include "halcon_bench.h"

extern "C" {
Herror HNewImagePtr(Hproc_handle, Himage* aImage, int32_t aKind, int32_t aWidth, int32_t aHeight,
                    void* aPixels, int32_t) {
  const size_t lBytes = size_t(aWidth) * size_t(aHeight) * (aKind == 1 ? 1 : 2);
  const uint8_t* lPixels = static_cast<const uint8_t*>(aPixels);
  halcontest::ImageCalls().push_back({aImage, aKind, aWidth, aHeight, {lPixels, lPixels + lBytes}});
  return halcontest::ImageAnswer();
}
}
