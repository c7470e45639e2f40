// The trigger tab's enabling table, first-frame mapping and frame count text.
#include "TriggerMappings.h"

#include <algorithm>
#include <cmath>

TriggerEnabling DecideTriggerEnabling(int aTriggerType, int aTriggerMode, int aExposureControl) {
  TriggerEnabling lOn;
  if (aTriggerType != 1 && aTriggerType != 2) return lOn;
  const bool lStandard = aTriggerMode == 0, lDouble = aTriggerMode == 2;
  lOn.mModeRadios = true;
  lOn.mFrames = lStandard;
  if (aTriggerType == 1) {
    lOn.mStandard = lStandard;
    lOn.mDouble = lDouble;
    lOn.mExposureRadios = true;
    lOn.mDelayAndEdgeRadios = true;
    return lOn;
  }
  // The CC trigger: the pulse width, when it sets the exposure, leaves no first-frame time to set.
  const bool lCamera = aExposureControl == 0;
  lOn.mStandard = lStandard && lCamera;
  lOn.mDouble = lDouble && lCamera;
  lOn.mExposureRadios = !(aTriggerMode == 1);
  return lOn;
}

int FirstFrameTime(int aPos, int aLastPos, int aMinimum, int aMaximum) {
  const int lTime = aPos >= aLastPos ? aMaximum : static_cast<int>(std::pow(10.0, aPos * 0.01));
  return std::clamp(lTime, aMinimum, std::max(aMinimum, aMaximum));
}

std::string TriggerDurationText(int aFrames) { return aFrames > 250 ? "CONT" : std::to_string(aFrames); }
