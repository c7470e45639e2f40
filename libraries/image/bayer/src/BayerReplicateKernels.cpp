#include "BayerReplicateKernels.h"

// No fast path yet: the cell rule does every pixel.
uint32_t ReplicateBayerCells8(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint32_t, uint32_t,
                              const QvRGBFilter&, BayerPacking) {
  return 0;
}
uint32_t ReplicateBayerCells16(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t,
                               const QvRGBFilter&, BayerPacking) {
  return 0;
}
