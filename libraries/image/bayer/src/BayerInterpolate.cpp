#include "BayerInterpolate.h"

// Placeholder bodies until the interpolating method lands: they write nothing.
void InterpolateBayerLine16(const QvPixelConverterContext&, const uint8_t*, uint8_t*, uint32_t, uint32_t,
                            BayerPacking) {}
void InterpolateBayerLine8(const QvPixelConverterContext&, const uint8_t*, uint8_t*, uint32_t, uint32_t,
                           BayerPacking) {}
