// The trigger tab's pure parts: which control groups a trigger set-up enables, the first-frame
// times' logarithmic slider mapping (position · 0.01 as the exponent) and the frame count's text.
#pragma once

#include <string>

#include "QvTypes.h"

// Trigger source as the radio group holds it: 0 off, 1 external, 2 CC; mode 0 Standard, 1 Fast,
// 2 Double; exposure control 0 camera, 1 pulse width.
struct TriggerEnabling {
  bool mModeRadios = false;
  bool mFrames = false;
  bool mStandard = false;
  bool mDouble = false;
  bool mExposureRadios = false;
  bool mDelayAndEdgeRadios = false;
  bool operator==(const TriggerEnabling&) const = default;
};

// The external trigger does not consult the exposure control.
QV_EXPORT TriggerEnabling DecideTriggerEnabling(int aTriggerType, int aTriggerMode, int aExposureControl);

// trunc(10^(p · 0.01)), the last position giving aMaximum exactly; then held within aMinimum..aMaximum.
QV_EXPORT int FirstFrameTime(int aPos, int aLastPos, int aMinimum, int aMaximum);

// "CONT" above 250 frames, else the number.
QV_EXPORT std::string TriggerDurationText(int aFrames);
