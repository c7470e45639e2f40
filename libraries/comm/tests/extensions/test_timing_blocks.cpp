// The timing blocks against the simulated device: the register words of pulse generators, rescaler,
// counter and delayer both ways, the values they derive, the rescaler's advice, their index and slave
// refusals, documents of the older layout, and the device's members that reach them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "QvCounter.h"
#include "QvDelayer.h"
#include "QvDevice.h"
#include "device/QvDeviceInternal.h"
#include "QvPulseGenerator.h"
#include "QvRescaler.h"
#include "QvXMLDocument.h"
#include "extension_bench.h"
#include "temp_folder.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Profile;
namespace dp = device_parameter;

namespace {

// Register 240: four pulse generators, one rescaler of 16 bits, one delayer, one counter.
constexpr uint32_t kAllBlocks = 0x82001114u;

// The defaults give version 3.63 with all blocks. Tests narrow register 240 instead: its lowest
// digit counts pulse generators and the next one rescalers, so 0x80000002 is two pulse generators
// alone and 0x80000010 one rescaler alone. Setting 0x02000000 as well turns that rescaler from 12
// bits into 16.
Profile Timing(uint8_t aMajor = 3, uint8_t aMinor = 63, uint32_t aBlocks = kAllBlocks) {
  return {.mMajor = aMajor, .mMinor = aMinor, .mRegisters = {{240, aBlocks}}};
}

// A connected device of a profile.
struct ConnectedTimingDevice {
  // A constructor cannot use gtest's ASSERT macros, which return from the function, so a failed
  // connect is only recorded and the test body still runs.
  ConnectedTimingDevice(const char* aAddress, Profile aProfile) : mBench(aAddress, std::move(aProfile)) {
    EXPECT_EQ(QV_RESULT_OK, mBench.Device().Connect(0)) << qvtest::LastError(mBench.Device());
  }
  // The ID picks both type and index: pulse generators start at 0, the rescaler is 16, the counter
  // 32 and the delayer 48. Block(2) is therefore the third pulse generator.
  QvDeviceExtension& Block(uint32_t aID) { return mBench.Extension<QvDeviceExtension>(aID); }
  // Changes a register behind the block's back, as the device itself would, so the block's stored
  // parameters stay as they were until a load or a direct read. A failing ASSERT leaves only this
  // helper, not the calling test.
  void Poke(uint32_t aAddress, uint32_t aValue) {
    ASSERT_EQ(QV_RESULT_OK, mBench.Engine().WriteRegister(aAddress, aValue));
  }
  Bench mBench;
};

// Wraps the given block elements in a version 2.1 document. The file name is fixed, so a second
// call with the same folder replaces the first file. The camera's name matters to a caller that
// loads through the device; the others walk to input_output themselves.
std::unique_ptr<QvXMLDocument> OlderTimingDocument(const qvtest::TempFolder& aFolder,
                                                   const std::string& aInputOutput) {
  const std::string lFile = aFolder.File("older.xml");
  qvtest::WriteFile(lFile, "<configuration version=\"2.1\"><camera name=\"Line 3\"><input_output>" +
                               aInputOutput + "</input_output></camera></configuration>");
  auto lDocument = std::make_unique<QvXMLDocument>(lFile.c_str());
  // EXPECT because the function returns a value, which ASSERT does not allow. A document that
  // failed to load is still handed back.
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument());
  return lDocument;
}

}  // namespace

// The expected period is (width + delay + 1) * (granularity + 1) * 30 ns. The first case gives
// (4096 + 1024 + 1) * 1 * 30 = 153630, the second (1 + 1 + 1) * 65536 * 30 = 5898240. The
// frequency is 1e9 divided by that period. The second case also holds the largest granularity,
// where the factor no longer fits 16 bits.
TEST(PulseGenerator, PeriodAndFrequencyFollowTheStoredValues) {
  struct Case {
    int64_t mWidth, mDelay, mGranularity;
    int64_t mPeriod;
    double mFrequency;
  };
  const Case kCases[] = {
      {.mWidth = 4096, .mDelay = 1024, .mGranularity = 0, .mPeriod = 153630, .mFrequency = 6509.145},
      {.mWidth = 1, .mDelay = 1, .mGranularity = 65535, .mPeriod = 5898240, .mFrequency = 169.542},
  };
  ConnectedTimingDevice lSetup("127.50.1.1", Timing());
  QvDeviceExtension& lPulse = lSetup.Block(0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mPeriod);
    ASSERT_EQ(QV_RESULT_OK, lPulse.SetParameter(0u, c.mWidth));
    ASSERT_EQ(QV_RESULT_OK, lPulse.SetParameter(1u, c.mDelay));
    ASSERT_EQ(QV_RESULT_OK, lPulse.SetParameter(2u, c.mGranularity));
    // Nothing is saved before this read, so the derived values must come from the stored
    // parameters and not from the registers.
    EXPECT_NEAR(c.mFrequency, lPulse.GetParameterDouble(6u), 0.001);
    int64_t lPeriod = 0;
    ASSERT_EQ(QV_RESULT_OK, lPulse.GetParameter(5u, lPeriod));
    EXPECT_EQ(c.mPeriod, lPeriod);
    EXPECT_NE(QV_RESULT_OK, lPulse.SetParameter(5u, int64_t(1))) << "read-only";
  }
}

// Pulse generator 2 lives in registers 128 and 132. The first word holds the width in its upper
// half and the delay in its lower half. The second holds the granularity in the lower half, the
// periodic flag at bit 16 and the trigger mode from bit 18.
TEST(PulseGenerator, RegisterWordsBothWays) {
  ConnectedTimingDevice lSetup("127.50.1.2", Timing());
  QvDeviceExtension& lPulse = lSetup.Block(2);
  for (auto [lID, lValue] : {std::pair<uint32_t, int64_t>{0, 0x1234}, {1, 0x56}, {2, 7}, {4, 3}})
    ASSERT_EQ(QV_RESULT_OK, lPulse.SetParameter(lID, lValue));
  ASSERT_EQ(QV_RESULT_OK, lPulse.SetParameter(3u, true));
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lPulse.SaveToDevice()) << qvtest::LastError(lPulse);
  EXPECT_EQ(0x12340056u, lSetup.mBench.Register(128));
  // Mode 3 shifted by 2 is 12, plus 1 for periodic makes 0xD in the upper half; granularity 7
  // fills the lower half.
  EXPECT_EQ(0x000D0007u, lSetup.mBench.Register(132));

  // Trigger mode 5 is out of range: it keeps its value, the rest loads.
  lSetup.Poke(132, 0x00140005u);
  // In the upper half 0x14 is mode 5 shifted by 2 with the periodic bit clear. The load still
  // reports success, so a caller learns of the refused mode only by finding the old value 3 in
  // place.
  ASSERT_EQ(QV_RESULT_OK, lPulse.LoadFromDevice());
  EXPECT_EQ(5u, lPulse.GetParameterInt(2u));
  EXPECT_FALSE(lPulse.GetParameterBool(3u));
  EXPECT_EQ(3u, lPulse.GetParameterInt(4u));
}

// The largest granularity depends on the version, and the major number has to be weighed before
// the minor: 4.0 gets the wide range although its minor number is below 63.
TEST(PulseGenerator, GranularityRangeAndAttributes) {
  struct Case {
    uint8_t mMajor, mMinor;
    int64_t mMax;
  };
  for (const Case& c : {Case{3, 62, 255}, Case{3, 63, 65535}, Case{4, 0, 65535}}) {
    SCOPED_TRACE(std::to_string(c.mMajor) + "." + std::to_string(c.mMinor));
    ConnectedTimingDevice lSetup("127.50.1.3", Timing(c.mMajor, c.mMinor));
    int64_t lMin = -1, lMax = 0;
    ASSERT_EQ(QV_RESULT_OK, lSetup.Block(1).GetParameterRange(2u, lMin, lMax));
    EXPECT_EQ(0, lMin);
    EXPECT_EQ(c.mMax, lMax);
  }
  // The loop's devices are destroyed at the end of each pass, so the address can be used again
  // here.
  ConnectedTimingDevice lSetup("127.50.1.3", Timing());
  // Generator 0 is the one whose parameters are shown to every user level; on the others tested
  // each parameter is advanced.
  for (uint32_t lIndex : {0u, 1u, 3u}) {
    const QvDeviceExtension& lPulse = lSetup.Block(lIndex);
    EXPECT_EQ("Pulse Generator " + std::to_string(lIndex), lPulse.GetName().c_str());
    for (uint32_t i = 0; i < lPulse.GetParameterCount(); ++i)
      EXPECT_EQ(lIndex > 0, lPulse.IsAdvancedByIndex(i)) << lIndex << "/" << i;
    EXPECT_TRUE(lPulse.IsPersistentByIndex(0));
    // Parameter 5 is the period, which is derived from the stored values and so is not persisted.
    EXPECT_FALSE(lPulse.IsPersistentByIndex(5));
    EXPECT_TRUE(lPulse.IsReadOnlyByIndex(6));
  }
}

TEST(PulseGenerator, IndexAndSlaveRefusals) {
  // Two generators make 0 and 1 the valid indices, so 2 is the first one beyond. The block can
  // still be constructed with it; the refusal comes when it loads or saves.
  ConnectedTimingDevice lSetup("127.50.1.4", Timing(3, 63, 0x80000002u));
  QvDevice& lDevice = lSetup.mBench.Device();
  ASSERT_EQ(2u, lDevice.GetPulseGeneratorCount());
  QvPulseGenerator lBeyond(lDevice, 2);
  lSetup.mBench.Forget();
  for (QvResult lResult : {lBeyond.LoadFromDevice(), lBeyond.SaveToDevice()}) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lResult);
    EXPECT_EQ("Invalid Pulse Generator index", qvtest::LastError(lBeyond));
    EXPECT_EQ("pulsegeneratorextension", qvtest::LastErrorSource(lBeyond));
  }
  // The index has to be checked before any register is touched, since a late check would write to
  // addresses that belong to no generator of this device.
  EXPECT_EQ(0u, lSetup.mBench.Writes());
}

// A document is taken whole or not at all. With no element for this ID the load succeeds and keeps
// the defaults; with an element that lacks a child it fails, and the delay and width that were
// present are not taken over either. A width of 0, which the parameter does not accept, is raised
// to 1.
TEST(PulseGenerator, OlderDocuments) {
  struct Case {
    const char* mName;
    std::string mElement;
    QvResult mResult;
    int64_t mWidth, mDelay, mTriggerMode;
  };
  const Case kCases[] = {
      {.mName = "level_triggered instead of trigger_mode, width 0",
       .mElement = "<pulse_generator id=\"1\"><delay>5</delay><width>0</width><granularity>2</granularity>"
                   "<periodic>1</periodic><level_triggered>1</level_triggered></pulse_generator>",
       .mResult = QV_RESULT_OK,
       .mWidth = 1,
       .mDelay = 5,
       .mTriggerMode = 1},
      {.mName = "another block's element only",
       .mElement = "<pulse_generator id=\"0\"><delay>5</delay><width>6</width><granularity>2</granularity>"
                   "<periodic>1</periodic><trigger_mode>2</trigger_mode></pulse_generator>",
       .mResult = QV_RESULT_OK,
       .mWidth = 4096,
       .mDelay = 1024,
       .mTriggerMode = 0},
      {.mName = "a child missing",
       .mElement = "<pulse_generator id=\"1\"><delay>5</delay><width>6</width><granularity>2</granularity>"
                   "<periodic>1</periodic></pulse_generator>",
       .mResult = ~QvResult(0),
       .mWidth = 4096,
       .mDelay = 1024,
       .mTriggerMode = 0},
  };
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Bench lBench("127.50.1.5", Timing(3, 63, 0x80000002u));
    // The flag keeps the connect from loading the blocks out of the device, so the defaults 4096,
    // 1024 and 0 are still there to compare with when the document changes nothing.
    ASSERT_EQ(QV_RESULT_OK, lBench.Device().Connect(QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT));
    auto lDocument = OlderTimingDocument(lFolder, c.mElement);
    QvDeviceExtension& lPulse = lBench.Extension<QvDeviceExtension>(1);
    // The block looks for its element below the current position, so the document has to stand on
    // input_output before LoadFromXML.
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("camera"));
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("input_output"));
    const QvResult lResult = lPulse.LoadFromXML(*lDocument);
    // The failing case names no particular code: its ~QvResult(0) only marks the result as
    // something other than OK.
    if (c.mResult == QV_RESULT_OK) {
      EXPECT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lPulse);
    } else {
      EXPECT_NE(QV_RESULT_OK, lResult);
    }
    EXPECT_EQ(c.mWidth, lPulse.GetParameterInt(0u));
    EXPECT_EQ(c.mDelay, lPulse.GetParameterInt(1u));
    EXPECT_EQ(c.mTriggerMode, lPulse.GetParameterInt(4u));
  }
}

TEST(Rescaler, InputAndOutputFrequency) {
  struct Case {
    const char* mName;
    uint32_t mDividerMaximum;  // 240's range bit decides it
    uint32_t mControl, mMeasurement;
    QvResult mInputResult;
    double mInput;
  };
  const Case kCases[] = {
      {.mName = "1000 ticks, divider 1",
       .mDividerMaximum = 65535,
       .mControl = 1u << 16,
       .mMeasurement = 1000,
       .mInputResult = QV_RESULT_OK,
       .mInput = 33333.33},
      {.mName = "divider 0 is too slow",
       .mDividerMaximum = 65535,
       .mControl = 0,
       .mMeasurement = 1000,
       .mInputResult = QV_RESULT_NOT_FOUND,
       .mInput = 0},
      {.mName = "multiplier field 3 has no factor to test",
       .mDividerMaximum = 65535,
       .mControl = 3u << 8,
       .mMeasurement = 1000,
       .mInputResult = QV_RESULT_OK,
       .mInput = 33333.33},
      {.mName = "no input, 16 bits",
       .mDividerMaximum = 65535,
       .mControl = 1u << 16,
       .mMeasurement = 65535,
       .mInputResult = QV_RESULT_OK,
       .mInput = 0},
      {.mName = "no input, 12 bits",
       .mDividerMaximum = 4095,
       .mControl = 1u << 16,
       .mMeasurement = 4095,
       .mInputResult = QV_RESULT_OK,
       .mInput = 0},
      {.mName = "above 33 MHz",
       .mDividerMaximum = 65535,
       .mControl = 1000u << 16,
       .mMeasurement = 1,
       .mInputResult = QV_RESULT_INVALID_ARGUMENT,
       .mInput = 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The two words differ in the range bit alone. The size matters because 4095 means no input on
    // 12 bits but is an ordinary measurement on 16.
    ConnectedTimingDevice lSetup("127.50.2.1",
                                 Timing(3, 63, c.mDividerMaximum == 65535 ? 0x82000010u : 0x80000010u));
    EXPECT_EQ(c.mDividerMaximum, lSetup.mBench.Device().GetRescalerSize());
    QvDeviceExtension& lRescaler = lSetup.Block(16);
    // No load follows, yet the expected result changes with this word: the input frequency is
    // worked out from the control register on the device and not from the stored divider and
    // multiplier.
    lSetup.Poke(192, c.mControl);
    lSetup.Poke(200, c.mMeasurement);
    double lInput = -1;
    EXPECT_EQ(c.mInputResult, lRescaler.GetParameter(7u, lInput)) << qvtest::LastError(lRescaler);
    if (c.mInputResult == QV_RESULT_OK) {
      EXPECT_NEAR(c.mInput, lInput, 0.01);
    }
    if (c.mInputResult == QV_RESULT_NOT_FOUND) {
      EXPECT_EQ("Input frequency too slow.", qvtest::LastError(lRescaler));
    }
  }
  // The output from the stored, not yet saved, settings.
  ConnectedTimingDevice lSetup("127.50.2.1", Timing());
  QvDeviceExtension& lRescaler = lSetup.Block(16);
  ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(1u, int64_t(2)));
  ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(2u, int64_t(139)));
  lSetup.Poke(200, 1000);
  // Multiplier field 2 stands for a factor of 4096. The output period is 1000 * 139 / 4096 = 33.9
  // ticks, cut to 33 whole ticks or 990 ns, which is 1010101.01 Hz. Without the cut the result
  // would be about 982000 Hz.
  EXPECT_NEAR(1010101.01, lRescaler.GetParameterDouble(8u), 0.01);
  lSetup.Poke(200, 65535);
  // The all-ones measurement is treated as no input here too, and is not put through the division.
  EXPECT_EQ(0.0, lRescaler.GetParameterDouble(8u));
}

// Setting the target (9) fills three advice parameters: granularity (10), multiplier (11) and
// divider (12). It leaves the working settings for the caller to change. When no advice is
// possible the call still succeeds, and the advice stays at its defaults 0, 0 and 1.
TEST(Rescaler, TargetFrequencyRecommendsTheClosestSettings) {
  struct Advice {
    int64_t mGranularity = 0, mMultiplier = 0, mDivider = 1;  // the defaults: nothing recommended
    bool operator==(const Advice&) const = default;
  };
  struct Case {
    const char* mName;
    int64_t mGranularity;
    uint32_t mMeasurement;
    int64_t mTarget;
    bool mCheckOnly;
    QvResult mResult;
    Advice mAdvice;
  };
  // For 10 Hz the product 1000 * 256 * 53333 is 13653248000, above the 4294967296 that 32 bits
  // hold, so the search needs 64-bit arithmetic. For 1 Hz the target period is 33333333 ticks, and
  // with a measurement of 100 even a factor of 1 would need a divider of 333333, far beyond 65535.
  const Case kCases[] = {
      {.mName = "1 MHz from 1000 ticks",
       .mGranularity = 0,
       .mMeasurement = 1000,
       .mTarget = 1000000,
       .mCheckOnly = false,
       .mResult = QV_RESULT_OK,
       .mAdvice = {.mGranularity = 0, .mMultiplier = 2, .mDivider = 139}},
      {.mName = "check only",
       .mGranularity = 0,
       .mMeasurement = 1000,
       .mTarget = 1000000,
       .mCheckOnly = true,
       .mResult = QV_RESULT_OK,
       .mAdvice = {}},
      {.mName = "10 Hz at granularity 256: the products leave 32 bits",
       .mGranularity = 3,
       .mMeasurement = 1000,
       .mTarget = 10,
       .mCheckOnly = false,
       .mResult = QV_RESULT_OK,
       .mAdvice = {.mGranularity = 3, .mMultiplier = 2, .mDivider = 53333}},
      {.mName = "1 Hz: every divider beyond the maximum",
       .mGranularity = 0,
       .mMeasurement = 100,
       .mTarget = 1,
       .mCheckOnly = false,
       .mResult = QV_RESULT_OK,
       .mAdvice = {}},
      {.mName = "no measurement",
       .mGranularity = 0,
       .mMeasurement = 0,
       .mTarget = 1000000,
       .mCheckOnly = false,
       .mResult = QV_RESULT_OK,
       .mAdvice = {}},
      {.mName = "target 0",
       .mGranularity = 0,
       .mMeasurement = 1000,
       .mTarget = 0,
       .mCheckOnly = false,
       .mResult = QV_RESULT_OK,
       .mAdvice = {}},
      {.mName = "above 33 MHz",
       .mGranularity = 0,
       .mMeasurement = 1000,
       .mTarget = 33000001,
       .mCheckOnly = false,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mAdvice = {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // Each case gets a new device, so advice from an earlier case cannot pass for the defaults.
    ConnectedTimingDevice lSetup("127.50.2.2", Timing());
    QvDeviceExtension& lRescaler = lSetup.Block(16);
    ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(0u, c.mGranularity));
    // The advice is computed from the measurement at the moment the target is set, so the register
    // must be filled before SetParameter.
    lSetup.Poke(200, c.mMeasurement);
    EXPECT_EQ(c.mResult, lRescaler.SetParameter(9u, c.mTarget, c.mCheckOnly)) << qvtest::LastError(lRescaler);
    const Advice lAdvice = {.mGranularity = lRescaler.GetParameterInt(10u),
                            .mMultiplier = lRescaler.GetParameterInt(11u),
                            .mDivider = lRescaler.GetParameterInt(12u)};
    EXPECT_TRUE(c.mAdvice == lAdvice)
        << lAdvice.mGranularity << " " << lAdvice.mMultiplier << " " << lAdvice.mDivider;
    // The target itself is stored only when the call succeeds and is not a mere check; otherwise
    // it keeps its default of 1. A target of 0 is stored although it yields no advice.
    EXPECT_EQ(c.mResult == QV_RESULT_OK && !c.mCheckOnly ? c.mTarget : 1, lRescaler.GetParameterInt(9u));
  }
}

// Register 192 carries the divider in its upper half and the multiplier from bit 8, with input and
// granularity sharing the low byte. Register 196 carries the backup window in its upper half, the
// backup input from bit 4 and the backup mode at bit 0.
TEST(Rescaler, RegisterWordsBothWays) {
  ConnectedTimingDevice lSetup("127.50.2.3", Timing());
  QvDeviceExtension& lRescaler = lSetup.Block(16);
  for (auto [lID, lValue] : {std::pair<uint32_t, int64_t>{3, 4}, {0, 1}, {1, 2}, {2, 1000}, {5, 100}, {6, 3}})
    ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(lID, lValue));
  ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(4u, true));
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lRescaler.SaveToDevice()) << qvtest::LastError(lRescaler);
  // Window 100 is 0x64, backup input 3 gives 0x30 and the enabled backup mode adds 1.
  EXPECT_EQ(0x00640031u, lSetup.mBench.Register(196));
  // Divider 1000 is 0x03E8, multiplier field 2 gives 0x200, and input 4 with granularity 1 makes
  // 0x24.
  EXPECT_EQ(0x03E80224u, lSetup.mBench.Register(192));
  // A divider field of 0 loads as 1.
  lSetup.Poke(192, 0x00000224u);
  ASSERT_EQ(QV_RESULT_OK, lRescaler.LoadFromDevice());
  EXPECT_EQ(1u, lRescaler.GetParameterInt(2u));

  ConnectedTimingDevice lSmall("127.50.2.4", Timing(3, 63, 0x80000010u));
  QvDeviceExtension& lTwelve = lSmall.Block(16);
  EXPECT_EQ(0u, lTwelve.GetParameterInt(13u)) << "12 bits";
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lTwelve.SetParameter(2u, int64_t(4096)));
  // 4096 is one more than 12 bits hold. Unlike a divider of 0, which is corrected to 1, a divider
  // above the maximum makes the whole load fail.
  lSmall.Poke(192, 4096u << 16);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lTwelve.LoadFromDevice()) << "the divider stops the load";
}

// Register 208 holds the up event from bit 0, the down event from bit 4, the clear event from bit
// 8 and the clear input from bit 16. Saving 1, 0, 4 and 6 therefore gives 0x00060401.
TEST(Counter, ControlWordCompareAndCount) {
  ConnectedTimingDevice lSetup("127.50.3.1", Timing());
  QvDeviceExtension& lCounter = lSetup.Block(32);
  for (auto [lID, lValue] : {std::pair<uint32_t, int64_t>{0, 1}, {1, 0}, {2, 4}, {3, 6}})
    ASSERT_EQ(QV_RESULT_OK, lCounter.SetParameter(lID, lValue));
  ASSERT_EQ(QV_RESULT_OK, lCounter.SaveToDevice());
  EXPECT_EQ(0x00060401u, lSetup.mBench.Register(208));
  lSetup.Poke(208, 0x00070563u);
  // One field out of range does not stop the others: the down event keeps its 0 while up event 3,
  // clear event 5 and clear input 7 are taken from the same word.
  ASSERT_EQ(QV_RESULT_OK, lCounter.LoadFromDevice());
  EXPECT_EQ(3u, lCounter.GetParameterInt(0u));
  EXPECT_EQ(0u, lCounter.GetParameterInt(1u)) << "down event 6 is out of range";
  EXPECT_EQ(5u, lCounter.GetParameterInt(2u));
  EXPECT_EQ(7u, lCounter.GetParameterInt(3u));

  // The compare value goes straight to 212 and is read back from it without a write.
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lCounter.SetParameter(4u, int64_t(1000)));
  EXPECT_EQ(1000u, lSetup.mBench.Register(212));
  EXPECT_EQ(QV_RESULT_OK, lCounter.SetParameter(4u, int64_t(7), true));
  EXPECT_EQ(1000u, lSetup.mBench.Register(212)) << "check only";
  lSetup.Poke(212, 1234);
  // Forget drops the record of earlier writes, among them the compare value set above, so the
  // count below covers the read alone.
  lSetup.mBench.Forget();
  EXPECT_EQ(1234u, lCounter.GetParameterInt(4u));
  EXPECT_EQ(0u, lSetup.mBench.Writes());

  lSetup.Poke(216, 77);
  EXPECT_EQ(77u, lCounter.GetParameterInt(5u));
  lSetup.Poke(216, 78);
  // The second value proves that the count is fetched on each read; a cached 77 would fail here.
  EXPECT_EQ(78u, lCounter.GetParameterInt(5u));
  EXPECT_NE(QV_RESULT_OK, lCounter.SetParameter(5u, int64_t(1))) << "read-only";
}

// Register 144 holds the delay in its upper half, the reference from bit 4 and the input from bit
// 0, so 11, 2 and 4 give 0x000B0024.
TEST(Delayer, ControlWordAndOlderInput) {
  ConnectedTimingDevice lSetup("127.50.4.1", Timing());
  QvDeviceExtension& lDelayer = lSetup.Block(48);
  for (auto [lID, lValue] : {std::pair<uint32_t, int64_t>{0, 11}, {1, 2}, {2, 4}})
    ASSERT_EQ(QV_RESULT_OK, lDelayer.SetParameter(lID, lValue));
  ASSERT_EQ(QV_RESULT_OK, lDelayer.SaveToDevice());
  EXPECT_EQ(0x000B0024u, lSetup.mBench.Register(144));
  lSetup.Poke(144, 0);
  ASSERT_EQ(QV_RESULT_OK, lDelayer.LoadFromDevice());
  EXPECT_EQ(11u, lDelayer.GetParameterInt(0u)) << "a delay of 0 is out of range";
  EXPECT_EQ(0u, lDelayer.GetParameterInt(1u));
  EXPECT_EQ(0u, lDelayer.GetParameterInt(2u));

  qvtest::TempFolder lFolder;
  // The input of an older document is not taken over as a number: 5 becomes 1, while 0 stays 0.
  for (auto [lInput, lExpected] : {std::pair<int, int64_t>{5, 1}, {0, 0}}) {
    auto lDocument =
        OlderTimingDocument(lFolder, "<delayer id=\"0\"><delay>3</delay><reference>1</reference><input>" +
                                         std::to_string(lInput) + "</input></delayer>");
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("camera"));
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement("input_output"));
    ASSERT_EQ(QV_RESULT_OK, lDelayer.LoadFromXML(*lDocument)) << qvtest::LastError(lDelayer);
    EXPECT_EQ(lExpected, lDelayer.GetParameterInt(2u));
    EXPECT_EQ(3u, lDelayer.GetParameterInt(0u));
  }
}

// A slave gets no blocks from the factory; handed one, each refuses to write with its own text.
TEST(TimingBlocks, SlaveRefusesToSave) {
  Bench lBench("127.50.5.1", Timing());
  QvDevice& lDevice = lBench.Device();
  // The mode is set before Connect, because it is during the connect that the device decides
  // whether to create its blocks.
  lDevice.SetParameter(dp::DATA_SENDING_MODE_MASTER, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  ASSERT_EQ(0u, lDevice.GetExtensionCount());
  // The device owns what it is given.
  QvDeviceExtension* const kBlocks[] = {new QvPulseGenerator(lDevice, 0), new QvRescaler(lDevice, 65535, 0),
                                        new QvCounter(lDevice, 0), new QvDelayer(lDevice, 0)};
  for (QvDeviceExtension* lBlock : kBlocks)
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetInternal()->AddExtension(*lBlock));
  const char* const kTexts[] = {
      "Cannot set pulse generators in multicast slave mode!", "Cannot set Rescaler in multicast slave mode!",
      "Cannot set Counter in multicast slave mode!", "Cannot set delayer in multicast slave mode!"};
  lBench.Forget();
  for (size_t i = 0; i < std::size(kBlocks); ++i) {
    EXPECT_EQ(QV_RESULT_STATE_ERROR, kBlocks[i]->SaveToDevice());
    EXPECT_EQ(kTexts[i], qvtest::LastError(*kBlocks[i]));
  }
  // On a master, setting the compare value writes register 212 at once. A slave accepts the value
  // but must not send it, which the write count on the next line checks.
  EXPECT_EQ(QV_RESULT_OK, kBlocks[2]->SetParameter(4u, int64_t(9))) << "stored only";
  EXPECT_EQ(0u, lBench.Writes());
  // Reading is allowed.
  lBench.Engine().WriteRegister(144, uint32_t(0x00050013u));
  EXPECT_EQ(QV_RESULT_OK, kBlocks[3]->LoadFromDevice());
  EXPECT_EQ(5u, kBlocks[3]->GetParameterInt(0u));
}

// Each setter changes the block and saves it in one call, and each getter reads the device afresh,
// which is why registers are changed between the two. A getter that returned the stored parameters
// would still report the values set before.
TEST(TimingBlocks, DeviceMembers) {
  ConnectedTimingDevice lSetup("127.50.6.1", Timing());
  QvDevice& lDevice = lSetup.mBench.Device();
  EXPECT_EQ(4u, lDevice.GetPulseGeneratorCount());
  EXPECT_EQ(1u, lDevice.GetRescalerCount());
  EXPECT_EQ(1u, lDevice.GetCounterCount());
  EXPECT_EQ(1u, lDevice.GetDelayerCount());
  EXPECT_EQ(65535u, lDevice.GetRescalerSize());

  // The member takes the delay before the width, the reverse of their order in the register word:
  // 0x56 ends up in the lower half and 0x1234 in the upper.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetPulseGenerator(2, 0x56, 0x1234, 7, true, 3))
      << qvtest::LastError(lDevice);
  EXPECT_EQ(0x12340056u, lSetup.mBench.Register(128));
  EXPECT_EQ(0x000D0007u, lSetup.mBench.Register(132));
  lSetup.Poke(128, 0x00090008u);
  uint16_t lDelay = 0, lWidth = 0;
  uint8_t lGranularity = 0, lMode = 0;
  bool lPeriodic = false;
  // Only register 128 was changed, so delay and width are new while granularity, periodic and mode
  // still show what the setter wrote to 132.
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPulseGenerator(2, &lDelay, &lWidth, &lGranularity, &lPeriodic, &lMode));
  EXPECT_EQ(8, lDelay);
  EXPECT_EQ(9, lWidth);
  EXPECT_EQ(7, lGranularity);
  EXPECT_TRUE(lPeriodic);
  EXPECT_EQ(3, lMode);

  ASSERT_EQ(QV_RESULT_OK, lDevice.SetCounter(0, 1, 0, 4, 6));
  EXPECT_EQ(0x00060401u, lSetup.mBench.Register(208));
  // 4000000000 is above the largest signed 32-bit number, 2147483647, so a signed step on the way
  // to the register would show here.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetCounterCompareValue(0, 4000000000u));
  EXPECT_EQ(4000000000u, lSetup.mBench.Register(212));
  lSetup.Poke(212, 12);
  lSetup.Poke(216, 34);
  uint32_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetCounterCompareValue(0, &lValue));
  EXPECT_EQ(12u, lValue);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetCurrentCounterValue(0, &lValue));
  EXPECT_EQ(34u, lValue);

  ASSERT_EQ(QV_RESULT_OK, lDevice.SetDelayer(0, 11, 2, 4));
  EXPECT_EQ(0x000B0024u, lSetup.mBench.Register(144));
  lSetup.Poke(144, 0x00050013u);
  uint8_t lReference = 0, lInput = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDelayer(0, &lDelay, &lReference, &lInput));
  EXPECT_EQ(5, lDelay);
  EXPECT_EQ(1, lReference);
  EXPECT_EQ(3, lInput);

  // A failure of the block is the device's: pulse generator 1 refuses a width of 0.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SetPulseGenerator(1, 1, 0, 0, false, 0));
}

// This profile sets no register 240, so the device offers no blocks. Each member must then fail
// with NOT_FOUND on the missing block before it reaches a register.
TEST(TimingBlocks, MembersWithoutTheBlockTouchNothing) {
  ConnectedTimingDevice lSetup("127.50.6.2", {.mModuleID = 255, .mMajor = 2, .mMinor = 1});
  QvDevice& lDevice = lSetup.mBench.Device();
  EXPECT_EQ(0u, lDevice.GetPulseGeneratorCount());
  EXPECT_EQ(0u, lDevice.GetRescalerSize());
  lSetup.mBench.Forget();
  uint16_t lDelay = 0, lWidth = 0;
  uint8_t lByte = 0, lOther = 0;
  bool lPeriodic = false;
  uint32_t lValue = 0;
  const QvResult kResults[] = {lDevice.SetPulseGenerator(0, 1, 1, 0, false, 0),
                               lDevice.GetPulseGenerator(0, &lDelay, &lWidth, &lByte, &lPeriodic, &lOther),
                               lDevice.SetCounter(0, 1, 0, 1, 5),
                               lDevice.SetCounterCompareValue(0, 5),
                               lDevice.GetCounterCompareValue(0, &lValue),
                               lDevice.GetCurrentCounterValue(0, &lValue),
                               lDevice.SetDelayer(0, 1, 0, 0),
                               lDevice.GetDelayer(0, &lDelay, &lByte, &lOther)};
  for (QvResult lResult : kResults) EXPECT_EQ(QV_RESULT_NOT_FOUND, lResult);
  // The text is compared in full, so a change to its wording has to be made here as well.
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lDevice));
  EXPECT_EQ(0u, lSetup.mBench.Writes());
}

// The device is connected when the document is loaded, and no save follows: LoadFromXML on the
// device must bring the settings into the registers itself.
TEST(TimingBlocks, OlderDocumentLoadedAndWrittenAtOnce) {
  Bench lBench("127.50.7.1", Timing());
  QvDevice& lDevice = lBench.Device();
  // The name has to equal that of the camera element in the document.
  lDevice.SetParameter(dp::DEVICE_NAME, "Line 3");
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  qvtest::TempFolder lFolder;
  auto lDocument = OlderTimingDocument(
      lFolder,
      "<GPIO><look_up_table/><input0>0</input0><input1>0</input1><input2>0</input2><input3>0</input3>"
      "<input4>0</input4><input5>0</input5><input6>0</input6><input7>0</input7></GPIO>"
      "<pulse_generator id=\"2\"><delay>86</delay><width>4660</width><granularity>7</granularity>"
      "<periodic>1</periodic><trigger_mode>3</trigger_mode></pulse_generator>"
      "<rescaler id=\"0\"><granularity>1</granularity><divider>1000</divider>"
      "<multiplicator>2</multiplicator><input>4</input><backup_mode>1</backup_mode>"
      "<backup_window>100</backup_window><backup_input>3</backup_input></rescaler>"
      "<counter id=\"0\"><up_event>1</up_event><down_event>0</down_event><clear_event>4"
      "</clear_event><clear_input>6</clear_input><compare_value>1000</compare_value></counter>"
      "<delayer id=\"0\"><delay>11</delay><reference>2</reference><input>4</input></delayer>");
  ASSERT_EQ(QV_RESULT_OK, lDevice.LoadFromXML(*lDocument)) << qvtest::LastError(lDevice);
  // The settings are those of the tests above, so the words agree with theirs: width 4660 is
  // 0x1234 and delay 86 is 0x56. The delayer's word differs, ending in 0x21 and not 0x24, because
  // the older input 4 is loaded as 1.
  const std::pair<uint32_t, uint32_t> kWords[] = {{128, 0x12340056u}, {132, 0x000D0007u}, {196, 0x00640031u},
                                                  {192, 0x03E80224u}, {208, 0x00060401u}, {212, 1000u},
                                                  {144, 0x000B0021u}};
  for (const auto& [lAddress, lWord] : kWords) EXPECT_EQ(lWord, lBench.Register(lAddress)) << lAddress;
}

// Two pulse generators are built on one device that was never connected, so the description must
// be available without a connection and must serve the second block as well as the first.
TEST(TimingBlocks, OneDescriptionServesEveryBlockOfAType) {
  QvDevice lDevice;
  QvPulseGenerator lFirst(lDevice, 0);
  QvPulseGenerator lSecond(lDevice, 1);
  for (const QvPulseGenerator* lPulse : {&lFirst, &lSecond})
    EXPECT_EQ(0u, std::string(lPulse->GetParameterDescription(0u).c_str()).find("Length of the pulse"));
  QvRescaler lRescaler(lDevice, 4095, 0);
  EXPECT_EQ(0u, std::string(lRescaler.GetParameterDescription(12u).c_str()).find("Divider for the target"));
}
