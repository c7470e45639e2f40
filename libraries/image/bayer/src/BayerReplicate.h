// The replicating method: each 2 x 2 cell of two source lines becomes two pixels, written to both
// destination lines. The left pixel takes the cell's red, the green of its first line and its blue; the
// right pixel the same red and blue with the green of its second line.
#pragma once

#include <cstdint>

#include "BayerPacking.h"
#include "QvPixelConverter.h"
#include "QvRGBFilter.h"

// How the samples of a source line are read and mapped.
struct BayerSamples {
  bool mWide;             // little-endian 16-bit samples through the 16-bit tables
  uint32_t mShift;        // wide samples: right shift of the table values (modulo 32; none for RGB48)
  uint32_t mSampleBytes;  // 8-bit samples: bytes a sample, the value in the last one
};

// Phase number of the first phase flag present (0 GRBG, 1 GBRG, 2 RGGB, 3 BGGR), or -1 for none.
int BayerPhaseOf(uint32_t aFlags);

// One call of the replicating method for the line pair that starts at aIn, from the calling thread's
// context: 18 when its flags name no phase, else 0. It reads nothing outside the source lines that the
// area conversion covers and writes nothing outside its destination lines:
// - an odd count ends with a single left pixel, whose right-column samples come from column aCount
//   when the line has it, else from column aCount - 2, else are 0;
// - the last line of an odd line count is written alone, its second row coming from the source line
//   below when the source has it, else from the line above, else 0.
QvResult ReplicateBayerLines(const QvPixelConverterContext& aContext, const QvRGBFilter& aFilter,
                             const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, const BayerSamples& aSamples,
                             BayerPacking aPacking);
