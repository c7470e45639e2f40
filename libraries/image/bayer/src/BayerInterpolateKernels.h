// Vector interior loops of the interpolating line bodies, for lines with a row above and a row below.
// The pixel loops start at pixel 1 and return the first pixel they left undone: whole steps, the last
// one moved back to end where the room ends, and the right border never among them. They may scribble
// on the first bytes of the pixels they leave, which the caller writes afterwards.
#pragma once

#include <cstdint>

namespace qv_bayer {

// Samples of aSampleBytes bytes (1, or 2 whose high byte is the value; others: nothing done); aBytes 3
// or 4, aBGR the component order. Writes the colour indexes: the values of identity tables that cover
// every byte, else the caller maps them.
uint32_t InterpolateInterior8(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, uint32_t aWidth,
                              uint32_t aSampleBytes, uint32_t aPhase, uint32_t aBytes, bool aBGR);
// Little-endian 16-bit samples with the identity filter; components min(mean, aTop) >> aShift, low 8
// bits.
uint32_t InterpolateInterior16(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, uint32_t aWidth,
                               uint32_t aPhase, uint32_t aShift, uint32_t aTop, uint32_t aBytes, bool aBGR);

// The colour indexes (means or own samples, before any table) of the 16-bit pixels aX, aX + 1, ... of a
// line with rows above and below, a vector step at a time while a step ends at or before aEnd (at most
// the last column, which is a border), into aRed, aGreen and aBlue from their first entry. Answers how
// many pixels it did: 0 when no step fits or no vector path is on. aX odd.
uint32_t InterpolateIndexes16(const uint8_t* aIn, uint32_t aX, uint32_t aEnd, uint32_t aWidth,
                              uint32_t aPhase, uint16_t* aRed, uint16_t* aGreen, uint16_t* aBlue);

}  // namespace qv_bayer
