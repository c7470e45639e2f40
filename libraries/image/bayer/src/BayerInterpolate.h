// Bilinear demosaicing of one destination line: each pixel keeps its own sample, and each missing
// colour is the mean of that colour's samples among the neighbours present in a 3 x 3 window.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "BayerPacking.h"
#include "QvPixelConverter.h"

// aIn is the first sample of the current source line, aOut the first pixel of the destination line;
// aCount pixels are written, nothing else. From aContext the bodies read mBayer (phases, neighbour
// offsets, source width: the lines above and below are mSourceWidth samples away), mCurrentLine,
// mDestinationHeight, mSourceHeight and mFilter; a line has a neighbour row above when it is not
// line 0, and below only when the next line is inside both the destination and the source.
//
// Samples of 16-bit containers (little-endian words; table indexes clamped to the filter's entry
// count - 1; 8-bit components are the low byte of the entry shifted right by aShift modulo 32, RGB48
// components the entry itself).
QV_INTERNAL void InterpolateBayerLine16(const QvPixelConverterContext& aContext, const uint8_t* aIn,
                                        uint8_t* aOut, uint32_t aCount, uint32_t aShift,
                                        BayerPacking aPacking);
// Samples of aSampleBytes bytes whose last byte is the value, mapped through the 8-bit tables.
QV_INTERNAL void InterpolateBayerLine8(const QvPixelConverterContext& aContext, const uint8_t* aIn,
                                       uint8_t* aOut, uint32_t aCount, uint32_t aSampleBytes,
                                       BayerPacking aPacking);
