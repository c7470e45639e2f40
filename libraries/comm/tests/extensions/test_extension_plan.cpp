// The factory's plan for each device profile: block counts, presence and the rescaler maximum from
// the identification and the feature registers, without a device.
#include <gtest/gtest.h>

#include "extensions/ExtensionPlan.h"

namespace {

// Checks plans computed purely from input values: each table row starts from one baseline device,
// changes a few inputs and states the plan it must give. The defaults here are the plan for that
// baseline, so an empty mExpected means the change made no difference, and a row names only the
// fields that do change. Altering a default therefore alters what many rows demand. One loop hands
// each input to PlanExtensions and compares the result field by field.
struct Expected {
  bool mAny = true;
  uint32_t mPulseGenerators = 2;
  uint32_t mRescalers = 0, mDelayers = 0, mCounters = 0, mRescalerMaximum = 0;
  bool mLookUpTable = true, mControlBits = true, mDebouncing = false, mFunctionSelect = false;
  bool mTimestamp = false, mTimestampTriggers = false, mInterrupts = true, mStreamingInterface = false;
  bool mCut = false;
};

// Register 240 valid (bit 31) with further bits.
constexpr uint32_t Valid(uint32_t aBits) { return 0x80000000u | aBits; }

}  // namespace

TEST(ExtensionPlan, ProfilesGiveTheirBlocks) {
  struct Case {
    const char* mName;
    ExtensionPlanInput mInput;
    Expected mExpected;
  };
  // The low bits are full of ones but bit 31 is clear, so the register must be ignored even though
  // it was read. The blocks then follow from the module and the version: two pulse generators,
  // look-up table, control bits and interrupts.
  const ExtensionPlanInput kModule3 = {.mDeviceID = 1,
                                       .mModuleID = 3,
                                       .mVersionMajor = 3,
                                       .mVersionMinor = 50,
                                       .mCapabilitiesRead = true,
                                       .mCapabilities = 0x0000FFFF};
  // aInput is taken by value, so each row changes its own copy and kModule3 stays the common
  // baseline.
  auto With = [](ExtensionPlanInput aInput, auto aChange) {
    aChange(aInput);
    return aInput;
  };
  // For a valid register the rows fix these fields, shown on 0x02841113: the lowest hex digit, 3,
  // is the pulse generators, the next three digits give one each of the other counted blocks, bit
  // 18 gives triggers, bit 23 function select, and bits 25 and 26 hold the range code, here 1.
  // Code 1 means a maximum of 65535; codes 0, 2 and 3 give 4095.
  const Case kCases[] = {
      {.mName = "240 invalid, module 3, device 1, vendor 0, 3.50", .mInput = kModule3, .mExpected = {}},
      {.mName = "the same with register 344 bit 31",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        i.mStreamingRead = true;
                        i.mStreaming = 0x80000000u;
                      }),
       .mExpected = {.mStreamingInterface = true}},
      {.mName = "344 with bit 31 clear",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        i.mStreamingRead = true;
                        // Every bit except 31 is set, so only bit 31 can decide.
                        i.mStreaming = 0x7FFFFFFFu;
                      }),
       .mExpected = {}},
      {.mName = "344 unreadable",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mStreaming = 0x80000000u; }),
       .mExpected = {}},
      {.mName = "version 3.49",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mVersionMinor = 49; }),
       .mExpected = {.mInterrupts = false}},
      {.mName = "version 4.0",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        // Minor 0 is below 50, yet interrupts stay: the major number has to be
                        // compared before the minor one.
                        i.mVersionMajor = 4;
                        i.mVersionMinor = 0;
                      }),
       .mExpected = {}},
      {.mName = "module 255",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        // This module loses the baseline's blocks, but the streaming interface
                        // still appears, because it depends on register 344 and not on the module.
                        i.mModuleID = 255;
                        i.mStreamingRead = true;
                        i.mStreaming = 0x80000000u;
                      }),
       .mExpected = {.mPulseGenerators = 0,
                     .mLookUpTable = false,
                     .mControlBits = false,
                     .mInterrupts = false,
                     .mStreamingInterface = true}},
      {.mName = "device 5, module 11, vendor 18",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        i.mDeviceID = 5;
                        i.mModuleID = 11;
                        i.mVendorID = 18;
                      }),
       .mExpected = {.mPulseGenerators = 4}},
      {.mName = "module 1 without register 240",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        i.mModuleID = 1;
                        // The value looks valid and has bit 23 set, but it was not read and must
                        // not be used. Taken as valid it would give no pulse generators; the
                        // expected two show that module 1 itself supplies the function select.
                        i.mCapabilitiesRead = false;
                        i.mCapabilities = Valid(0x00800000);
                      }),
       .mExpected = {.mFunctionSelect = true}},
      {.mName = "module 1, valid 240 with bit 23 clear",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        i.mModuleID = 1;
                        // A valid register outranks the module: with bit 23 clear there is no
                        // function select although the module is 1. The lowest digit gives one
                        // pulse generator and bit 16 the debouncing.
                        i.mCapabilities = Valid(0x00010001);
                      }),
       .mExpected =
           {.mPulseGenerators = 1, .mRescalerMaximum = 4095, .mDebouncing = true, .mTimestamp = true}},
      {.mName = "valid 240: one of each, triggers, function select, range 1",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mCapabilities = Valid(0x02841113); }),
       .mExpected = {.mPulseGenerators = 3,
                     .mRescalers = 1,
                     .mDelayers = 1,
                     .mCounters = 1,
                     .mRescalerMaximum = 65535,
                     .mFunctionSelect = true,
                     .mTimestamp = true,
                     .mTimestampTriggers = true}},
      {.mName = "range code 2",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mCapabilities = Valid(0x04000000); }),
       .mExpected = {.mPulseGenerators = 0, .mRescalerMaximum = 4095, .mTimestamp = true}},
      {.mName = "range code 3",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mCapabilities = Valid(0x06000000); }),
       .mExpected = {.mPulseGenerators = 0, .mRescalerMaximum = 4095, .mTimestamp = true}},
      {.mName = "a count of 7 everywhere is cut to the register tables",
       .mInput = With(kModule3, [](ExtensionPlanInput& i) { i.mCapabilities = Valid(0x00007777); }),
       .mExpected = {.mPulseGenerators = 4,
                     .mRescalers = 1,
                     .mDelayers = 1,
                     .mCounters = 1,
                     .mRescalerMaximum = 4095,
                     .mTimestamp = true,
                     .mCut = true}},
      {.mName = "a multicast slave has nothing",
       .mInput = With(kModule3,
                      [](ExtensionPlanInput& i) {
                        // The register would offer debouncing, function select and counts of 7,
                        // but a slave gets none of it. mCut stays false too, since no count is
                        // taken that could be cut.
                        i.mMaster = false;
                        i.mCapabilities = Valid(0x00817777);
                      }),
       .mExpected = {.mAny = false,
                     .mPulseGenerators = 0,
                     .mLookUpTable = false,
                     .mControlBits = false,
                     .mInterrupts = false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    const ExtensionPlan lPlan = PlanExtensions(c.mInput);
    const Expected& e = c.mExpected;
    EXPECT_EQ(e.mAny, lPlan.mAny);
    // Flow control has no expectation of its own: it is present exactly when the plan has
    // anything.
    EXPECT_EQ(e.mAny, lPlan.mFlowControl);
    EXPECT_EQ(e.mPulseGenerators, lPlan.mPulseGenerators);
    EXPECT_EQ(e.mRescalers, lPlan.mRescalers);
    EXPECT_EQ(e.mDelayers, lPlan.mDelayers);
    EXPECT_EQ(e.mCounters, lPlan.mCounters);
    EXPECT_EQ(e.mRescalerMaximum, lPlan.mRescalerMaximum);
    EXPECT_EQ(e.mLookUpTable, lPlan.mLookUpTable);
    EXPECT_EQ(e.mControlBits, lPlan.mControlBits);
    EXPECT_EQ(e.mDebouncing, lPlan.mDebouncing);
    EXPECT_EQ(e.mFunctionSelect, lPlan.mFunctionSelect);
    EXPECT_EQ(e.mTimestamp, lPlan.mTimestamp);
    EXPECT_EQ(e.mTimestampTriggers, lPlan.mTimestampTriggers);
    EXPECT_EQ(e.mInterrupts, lPlan.mInterrupts);
    EXPECT_EQ(e.mStreamingInterface, lPlan.mStreamingInterface);
    EXPECT_EQ(e.mCut, lPlan.mCut);
  }
}
