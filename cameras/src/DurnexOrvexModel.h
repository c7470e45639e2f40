// What a model gives the family: its name, image size, and its values of nine family parameters.
#pragma once

#include <cstdint>

#include "DurnexOrvex.h"

struct DurnexOrvex::ModelValues {
  struct Integer {
    int64_t mDefault, mMin, mMax;
  };
  struct Floating {
    double mDefault, mMin, mMax;
  };
  const char* mName;
  uint32_t mSizeX, mSizeY, mSizeYMin;
  bool mOneTapOnly;  // only the one-tap pixel types
  // Left, right, top, bottom, shutter time, long integration time, strobe position.
  Integer mIntegers[7];
  Floating mGain;  // both channels
};
