// Fast paths of the replicating method for the cases a display converts every frame. Each converts
// whole cells from column 0 of two source lines (aFirst, an even line, and aSecond, the line whose
// samples fill the cell's second row) into aOut1 and, when not null, aOut2, and returns how many
// pixels it converted: an even number, at most aCount, 0 when it does not serve the case. The caller
// converts the rest by the cell rule. The output equals the cell rule byte for byte.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "BayerPacking.h"
#include "QvRGBFilter.h"

// 8-bit samples, one byte each. aPhase: 0 GRBG, 1 GBRG, 2 RGGB, 3 BGGR.
QV_INTERNAL uint32_t ReplicateBayerCells8(const uint8_t* aFirst, const uint8_t* aSecond, uint8_t* aOut1,
                                          uint8_t* aOut2, uint32_t aCount, uint32_t aPhase,
                                          const QvRGBFilter& aFilter, BayerPacking aPacking);
// Little-endian 16-bit containers; components through the 16-bit tables (index clamped), shifted.
QV_INTERNAL uint32_t ReplicateBayerCells16(const uint8_t* aFirst, const uint8_t* aSecond, uint8_t* aOut1,
                                           uint8_t* aOut2, uint32_t aCount, uint32_t aPhase, uint32_t aShift,
                                           const QvRGBFilter& aFilter, BayerPacking aPacking);
