// The decoding of register 240 and the identification into the factory's plan.
#include "ExtensionPlan.h"

#include "QvDeviceList.h"

namespace {

constexpr uint32_t kValid = 0x80000000u;

uint32_t Cut(uint32_t aCount, uint32_t aMax, bool& aCut) {
  if (aCount <= aMax) return aCount;
  aCut = true;
  return aMax;
}

}  // namespace

ExtensionPlan PlanExtensions(const ExtensionPlanInput& aInput) {
  ExtensionPlan lPlan;
  const bool lNone = aInput.mModuleID == 255;
  // Without a valid register 240, the defaults of the identification.
  lPlan.mPulseGenerators = lNone ? 0 : 2;
  if (aInput.mDeviceID == 5 && aInput.mModuleID == 11 && aInput.mVendorID == 18) lPlan.mPulseGenerators = 4;
  lPlan.mFunctionSelect = aInput.mModuleID == 1 || aInput.mModuleID == 2 || aInput.mModuleID == 5;
  const uint32_t lCaps = aInput.mCapabilities;
  if (aInput.mCapabilitiesRead && (lCaps & kValid) != 0) {
    lPlan.mPulseGenerators = Cut(lCaps & 7, ExtensionPlan::PULSE_GENERATOR_MAX, lPlan.mCut);
    lPlan.mRescalers = Cut(lCaps >> 4 & 7, ExtensionPlan::SINGLE_BLOCK_MAX, lPlan.mCut);
    lPlan.mDelayers = Cut(lCaps >> 8 & 7, ExtensionPlan::SINGLE_BLOCK_MAX, lPlan.mCut);
    lPlan.mCounters = Cut(lCaps >> 12 & 7, ExtensionPlan::SINGLE_BLOCK_MAX, lPlan.mCut);
    // Range code 1 gives 16 bits; 0 and the undefined 2 and 3 give 12.
    lPlan.mRescalerMaximum = (lCaps >> 25 & 3) == 1 ? 65535 : 4095;
    lPlan.mTimestamp = true;
    lPlan.mTimestampTriggers = (lCaps >> 18 & 1) != 0;
    lPlan.mFunctionSelect = (lCaps >> 23 & 1) != 0;
    lPlan.mDebouncing = (lCaps >> 16 & 1) != 0;
  }
  // A multicast slave has no extensions.
  if (!aInput.mMaster) return ExtensionPlan{};
  lPlan.mAny = true;
  lPlan.mFlowControl = true;
  lPlan.mLookUpTable = !lNone;
  lPlan.mControlBits = !lNone;
  lPlan.mInterrupts =
      !lNone && QvDeviceList::CompareVersions(aInput.mVersionMajor, aInput.mVersionMinor, 3, 50) >= 0;
  lPlan.mStreamingInterface = aInput.mStreamingRead && (aInput.mStreaming & kValid) != 0;
  return lPlan;
}
