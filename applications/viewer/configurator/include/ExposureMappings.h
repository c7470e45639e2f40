// The exposure, strobe and frame-rate tabs' mappings between values and slider positions, and their
// texts. Real numbers become integers by truncation toward zero. A value below 1 has no logarithm
// and a rate or time of 0 has no inverse: such a value maps to the slider's lowest position, and an
// inverse of 0 stays 0 (a camera whose model matches no record has ranges of zeros).
#pragma once

#include <string>

#include "QvTypes.h"

// trunc(100 · log10 v), or aLowest for v below 1.
QV_EXPORT int LogPosition(int aValue, int aLowest);
// The logarithmic slider's range for a value range: trunc(100 · log10 min) to trunc(100 · log10 max) + 1.
QV_EXPORT int LogPositionMin(int aMinimum);
QV_EXPORT int LogPositionMax(int aMaximum);
// trunc(10^(p / 100)), the last position (aLastPos) giving aMaximum exactly; then held within
// aMinimum..aMaximum.
QV_EXPORT int LogValue(int aPos, int aLastPos, int aMinimum, int aMaximum);

// By decades: 100 positions a decade, the first ten of each giving its power of ten.
QV_EXPORT int DecadePosition(int aValue, int aLowest);
QV_EXPORT int DecadeValue(int aPos);
// The arrow keys' step on a decade slider after a move: 10 below position 110 and on x00..x09, else
// 1; a line size other than 1 or 10 stays.
QV_EXPORT int DecadeLineSize(int aPos, int aLineSize);

// trunc(1000000 / v): frame rate to frame time and back; 0 for v of 0 or less.
QV_EXPORT int RateToTime(int aValue);

// A time in microseconds: "%6.2fmSec" from 1000 on, else "%6.2fuSec".
QV_EXPORT std::string MicrosecondText(int aValue);
// A time in milliseconds: "%6.2fSec" from 1000 on, else "%6.2fmSec".
QV_EXPORT std::string MillisecondText(int aValue);
// "%d".
QV_EXPORT std::string RangeLabel(int aValue);
