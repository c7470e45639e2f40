// What the extension factory makes for one device, decoded from its identification and its feature
// registers 240 and 344, apart from the creating itself so that every profile can be checked alone.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

struct ExtensionPlanInput {
  uint8_t mDeviceID = 0;
  uint8_t mModuleID = 0;
  uint8_t mVendorID = 0;
  uint8_t mVersionMajor = 0;
  uint8_t mVersionMinor = 0;
  bool mMaster = true;  // "Data Sending Mode Master"
  bool mCapabilitiesRead = false;
  uint32_t mCapabilities = 0;  // register 240
  bool mStreamingRead = false;
  uint32_t mStreaming = 0;  // register 344
};

struct ExtensionPlan {
  // The register tables of the timing blocks end here; a count beyond is cut to it.
  static constexpr uint32_t PULSE_GENERATOR_MAX = 4;
  static constexpr uint32_t SINGLE_BLOCK_MAX = 1;

  bool mAny = false;  // false on a multicast slave: nothing at all
  bool mFlowControl = false;
  uint32_t mPulseGenerators = 0;
  uint32_t mRescalers = 0;
  uint32_t mDelayers = 0;
  uint32_t mCounters = 0;
  uint32_t mRescalerMaximum = 0;
  bool mLookUpTable = false;
  bool mControlBits = false;
  bool mDebouncing = false;
  bool mFunctionSelect = false;
  bool mTimestamp = false;
  bool mTimestampTriggers = false;
  bool mInterrupts = false;
  bool mStreamingInterface = false;
  bool mCut = false;  // register 240 asked for more blocks than the tables have
};

QV_INTERNAL ExtensionPlan PlanExtensions(const ExtensionPlanInput& aInput);
