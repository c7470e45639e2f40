// Value and slider position mappings of the exposure and strobe tabs.
#include "ExposureMappings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

int Trunc(double aValue) { return static_cast<int>(aValue); }

// Formats one number into a text; the two-decimal texts are all short.
std::string Format(const char* aFormat, double aValue) {
  char lText[64];
  std::snprintf(lText, sizeof(lText), aFormat, aValue);
  return lText;
}

// The texts' thousandths are taken in single precision, as the camera's utilities have always shown them.
constexpr float kThousandth = 0.001f;

}  // namespace

// A decade takes 100 positions: 50 gives 169, cut from 169.9. Values below 1 have no logarithm
// here and give aLowest.
int LogPosition(int aValue, int aLowest) {
  if (aValue < 1) return aLowest;
  return Trunc(100.0 * std::log10(double(aValue)));
}

int LogPositionMin(int aMinimum) { return LogPosition(aMinimum, 0); }

// The extra position makes the exact maximum reachable: 5000 ends at 370, where LogValue() returns
// 5000, while 369 gives 4897.
int LogPositionMax(int aMaximum) { return LogPosition(aMaximum, 0) + 1; }

int LogValue(int aPos, int aLastPos, int aMinimum, int aMaximum) {
  const int lValue = aPos >= aLastPos ? aMaximum : Trunc(std::pow(10.0, aPos / 100.0));
  // The inner max keeps the bounds in order, which std::clamp requires.
  return std::clamp(lValue, aMinimum, std::max(aMinimum, aMaximum));
}

int DecadePosition(int aValue, int aLowest) {
  if (aValue < 1) return aLowest;
  const int lDecade = Trunc(std::log10(double(aValue)));
  // The hundreds hold the decade, the rest the leading digits times ten: 250 gives 225, and
  // DecadeValue(225) gives 250.
  return Trunc((aValue / std::pow(10.0, lDecade) + 10.0 * lDecade) * 10.0);
}

int DecadeValue(int aPos) {
  if (aPos < 0) return 0;
  const int lDecade = aPos / 100;
  const int lStep = aPos % 100;
  const double lPower = std::pow(10.0, lDecade);
  if (lStep < 10) return Trunc(lPower);
  return Trunc(lPower * lStep * 0.1);
}

int DecadeLineSize(int aPos, int aLineSize) {
  // Below 110, ten positions make one whole value; remainders below 10 are a gap that
  // DecadePosition() leaves out. Both call for steps of ten.
  const bool lCoarse = aPos < 110 || aPos % 100 < 10;
  if (lCoarse && aLineSize == 1) return 10;
  if (!lCoarse && aLineSize == 10) return 1;
  return aLineSize;
}

// A rate of 30 gives 33333; zero or less gives 0 instead of dividing.
int RateToTime(int aValue) { return aValue > 0 ? 1000000 / aValue : 0; }

std::string MicrosecondText(int aValue) {
  if (aValue >= 1000) return Format("%6.2fmSec", double(float(aValue) * kThousandth));
  return Format("%6.2fuSec", double(aValue));
}

std::string MillisecondText(int aValue) {
  if (aValue >= 1000) return Format("%6.2fSec", double(float(aValue) * kThousandth));
  return Format("%6.2fmSec", double(aValue));
}

std::string RangeLabel(int aValue) { return std::to_string(aValue); }
