// The older plain members of QvDevice and QvConfig against the simulated device: per extension family,
// what each setter hands the extension and in which order (seen by a set callback on the extension),
// the register words that reach the device, and the getters reading back what the device holds;
// a device without extensions; the device's own settings; the configuration's getters and setters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "extension_bench.h"
#include "trigger_queue.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Profile;
using extensiontest::TriggerQueue;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
using Sets = std::vector<std::pair<uint32_t, int64_t>>;

// Compared as a whole string with the device's last error, so it has to match the library's text
// letter for letter.
const char kNoExtension[] = "Extension with specified ID does not exits!";

// Module 3 at 3.50; register 240 valid with four pulse generators, a 16-bit rescaler, a delayer and a
// counter, debouncing, time-stamp triggers and the function select; 344 with the streaming interface.
Profile CompatAllTypes() { return {.mRegisters = {{240, 0x82851114u}, {344, 0x80000000u}}}; }

// A device connected to its own simulated bench, the starting point of nearly every test here.
// Each test passes a different loopback address. Logs on its extensions must be declared after it,
// so that they are destroyed first, while the extensions they unregister from still exist.
struct Connected {
  explicit Connected(const char* aAddress, Profile aProfile = CompatAllTypes())
      : mBench(aAddress, std::move(aProfile)) {
    // EXPECT rather than ASSERT, because a fatal googletest assertion returns from the enclosing
    // function and cannot be used in a constructor. After a failed connect the test therefore goes
    // on and reports further failures.
    EXPECT_EQ(QV_RESULT_OK, mBench.Device().Connect(0)) << qvtest::LastError(mBench.Device());
    // Connecting may write registers too. Dropping the record here lets a test compare the
    // complete list of writes after its first setter.
    mBench.Forget();
  }
  QvDevice& Device() { return mBench.Device(); }
  QvDeviceExtension& Extension(uint32_t aID) { return mBench.Extension<QvDeviceExtension>(aID); }
  // Changes a register through the engine rather than through an extension, so the extension's
  // parameters keep their old values until they are loaded. That is how the tests tell a getter
  // that asks the device from one that answers from memory. The ASSERT ends only this helper, not
  // the calling test.
  void Poke(uint32_t aAddress, uint32_t aValue) {
    ASSERT_EQ(QV_RESULT_OK, mBench.Engine().WriteRegister(aAddress, aValue));
  }
  Bench mBench;
};

// The parameter writes an extension takes (identifier and value), in order; checks are left out.
class SetLog {
 public:
  // The extension is given this object's address as callback context, so the log must stay where
  // it was built and must not be copied: the destructor of a copy would take away the original's
  // callback.
  explicit SetLog(QvDeviceExtension& aExtension) : mExtension(aExtension) {
    mExtension.RegisterCallback(QV_PARAMETER_CALLBACK_SET, &Record, this);
  }
  // Unregisters before the object goes away; otherwise the next parameter write would call Record
  // with a dangling context.
  ~SetLog() { mExtension.RegisterCallback(QV_PARAMETER_CALLBACK_SET, nullptr, nullptr); }
  // Hands over the list and leaves an empty one behind, so each expectation covers just the writes
  // since the previous Take.
  Sets Take() { return std::exchange(mSets, {}); }

 private:
  static uint32_t Record(uint32_t, uint32_t, uint32_t aID, const char*, void* aContext, int aTestOnly,
                         const char*, int64_t aValueI, double) {
    // The callback also runs for trial writes, marked by a nonzero aTestOnly. Recording those
    // would make values show up that were only being checked.
    if (aTestOnly == 0) static_cast<SetLog*>(aContext)->mSets.emplace_back(aID, aValueI);
    // Zero lets the write go ahead. A callback refuses by returning an error code, as the read
    // callbacks in the last two tests do.
    return 0;
  }
  QvDeviceExtension& mExtension;
  Sets mSets;
};

// Used on error sources, where only the file name at the end matters and not the path before it.
// The length is tested first because the subtraction is unsigned and would wrap for a text shorter
// than the ending.
bool EndsWith(const std::string& aText, const std::string& aEnd) {
  return aText.size() >= aEnd.size() && aText.compare(aText.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
}

}  // namespace

// Covers both overloads of the setter and the getter, which differ in the type of the last
// argument: a trigger mode number or a level-triggered flag. Generator 2 is extension 2 on this
// profile and uses registers 128 and 132.
TEST(BackwardCompatibility, PulseGeneratorInBothForms) {
  Connected lSetup("127.90.1.1");
  QvDevice& lDevice = lSetup.Device();
  SetLog lLog(lSetup.Extension(2));

  // A number last is the trigger mode: width, delay, granularity, periodic, mode, then the save.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetPulseGenerator(2, 0x56, 0x1234, 7, true, 3))
      << qvtest::LastError(lDevice);
  // Parameter 0 is the delay and parameter 1 the width, so the extension receives them in the
  // opposite order to the call's arguments.
  EXPECT_EQ((Sets{{0, 0x1234}, {1, 0x56}, {2, 7}, {3, 1}, {4, 3}}), lLog.Take());
  // Register 128 holds the delay in its upper half and the width in its lower. In 132 the
  // granularity 7 is at the bottom, and the upper half is mode << 2 | periodic: 3 << 2 | 1 = 0xD.
  EXPECT_EQ((Writes{{128, 0x12340056u}, {132, 0x000D0007u}}), lSetup.mBench.RegisterWrites());

  // A bool last picks the level form, which writes trigger mode 1 for level-triggered, 0 otherwise.
  for (const bool lLevel : {true, false}) {
    SCOPED_TRACE(lLevel);
    // Drops the writes of the previous round, since the expectation below compares the whole list.
    lSetup.mBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetPulseGenerator(2, 5, 6, 1, false, lLevel));
    EXPECT_EQ((Sets{{0, 6}, {1, 5}, {2, 1}, {3, 0}, {4, lLevel ? 1 : 0}}), lLog.Take());
    // The mode field starts at bit 18 and the periodic bit 16 is clear here, so with granularity 1
    // the word is 0x00040001 for level-triggered and 0x00000001 otherwise.
    EXPECT_EQ((Writes{{128, 0x00060005u}, {132, (lLevel ? 1u : 0u) << 18 | 1u}}),
              lSetup.mBench.RegisterWrites());
  }

  // Both get forms load first: the device's words come back; only mode 1 reads as level-triggered.
  lSetup.Poke(128, 0x00090008u);
  for (uint32_t lMode = 0; lMode <= 4; ++lMode) {
    SCOPED_TRACE(lMode);
    // Same layout as the setter writes, with periodic on. For mode 4 the upper half is 4 << 2 | 1
    // = 0x11, giving 0x00110021.
    lSetup.Poke(132, (lMode << 2 | 1u) << 16 | 0x21u);
    uint16_t lDelay = 0, lWidth = 0;
    uint8_t lGranularity = 0, lTriggerMode = 99;
    // Both trigger outputs start at a value the getter must not return: 99 is no mode of this
    // loop, and the flag is the opposite of what is expected. A form that leaves its output alone
    // then fails.
    bool lPeriodic = false, lLevel = lMode != 1;
    ASSERT_EQ(QV_RESULT_OK,
              lDevice.GetPulseGenerator(2, &lDelay, &lWidth, &lGranularity, &lPeriodic, &lTriggerMode));
    // The outputs follow the setter's argument order: the first takes the low half of 128, here 8,
    // and the second the high half, here 9.
    EXPECT_EQ(8, lDelay);
    EXPECT_EQ(9, lWidth);
    EXPECT_EQ(0x21, lGranularity);
    EXPECT_TRUE(lPeriodic);
    EXPECT_EQ(lMode, lTriggerMode);
    // Cleared so that the second form has to deliver both values itself instead of passing on what
    // the first one left.
    lDelay = lWidth = 0;
    ASSERT_EQ(QV_RESULT_OK,
              lDevice.GetPulseGenerator(2, &lDelay, &lWidth, &lGranularity, &lPeriodic, &lLevel));
    EXPECT_EQ(8, lDelay);
    EXPECT_EQ(9, lWidth);
    EXPECT_EQ(lMode == 1, lLevel);
  }

  // A refused value is the block's failure, copied into the device; the level form's outputs stay.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SetPulseGenerator(1, 1, 0, 0, false, true));
  // Generator 1 is extension 1. The device must report the same text as the extension that
  // refused, so a caller need not look for the extension to learn the reason.
  EXPECT_EQ(qvtest::LastError(lSetup.Extension(1)), qvtest::LastError(lDevice));
  // From here the load of generator 2 fails on its first word. The outputs are preset to
  // recognisable values so that a partial result would be noticed.
  lSetup.mBench.RefuseReads(128);
  uint16_t lDelay = 77, lWidth = 77;
  uint8_t lGranularity = 77;
  bool lPeriodic = true, lLevel = true;
  EXPECT_NE(QV_RESULT_OK, lDevice.GetPulseGenerator(2, &lDelay, &lWidth, &lGranularity, &lPeriodic, &lLevel));
  EXPECT_EQ(ErrorCode(lSetup.Extension(2)), ErrorCode(lDevice));
  EXPECT_EQ(77, lDelay);
  EXPECT_EQ(77, lWidth);
  EXPECT_EQ(77, lGranularity);
  EXPECT_TRUE(lPeriodic && lLevel);
}

// Goes through the rescaler in three stages that build on each other: settings written and read
// back, the advice worked out from parameters held in memory, and the input frequency computed
// from the tick count that the second stage left in register 200.
TEST(BackwardCompatibility, RescalerSettingsAdviceAndInputFrequency) {
  Connected lSetup("127.90.1.2");
  QvDevice& lDevice = lSetup.Device();
  SetLog lLog(lSetup.Extension(QV_DEVICE_EXTENSION_RESCALER));

  // The backup input (6) before the backup window (5); backup word 196, then control word 192.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetRescaler(0, 1, 2, 1000, 4, true, 3, 100)) << qvtest::LastError(lDevice);
  // By identifier: 0 granularity, 1 multiplier, 2 divider, 3 input, 4 backup on, 6 backup input, 5
  // backup window. The list is compared in order, so exchanging the last two calls in the setter
  // would fail here.
  EXPECT_EQ((Sets{{0, 1}, {1, 2}, {2, 1000}, {3, 4}, {4, 1}, {6, 3}, {5, 100}}), lLog.Take());
  // The window 100 is 0x64 in the upper half. Below it the backup input 3 sits from bit 4 up, and
  // bit 0 switches the backup on: 3 << 4 | 1 = 0x31.
  EXPECT_EQ(0x00640031u, lSetup.mBench.Register(196));
  // The divider 1000 is 0x3E8 in the upper half, and the input 4 is the lowest digit.
  EXPECT_EQ(0x03E80224u, lSetup.mBench.Register(192));

  lSetup.Poke(192, 0x07D00133u);  // divider 2000, multiplier 1, granularity 1, input 3
  lSetup.Poke(196, 0x00C80020u);  // window 200, backup input 2, backup off
  uint8_t lGranularity = 0, lMultiplier = 0, lInput = 0, lBackupInput = 0;
  uint16_t lDivider = 0, lWindow = 0;
  // Starts true because the poked word has the backup off, so the getter has to write the flag.
  bool lBackup = true;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetRescaler(0, &lGranularity, &lMultiplier, &lDivider, &lInput, &lBackup,
                                              &lBackupInput, &lWindow))
      << qvtest::LastError(lDevice);
  EXPECT_EQ(1, lGranularity);
  EXPECT_EQ(1, lMultiplier);
  EXPECT_EQ(2000, lDivider);
  EXPECT_EQ(3, lInput);
  EXPECT_FALSE(lBackup);
  EXPECT_EQ(2, lBackupInput);
  EXPECT_EQ(200, lWindow);

  // The advice for 1 MHz from 1000 ticks at granularity 0: no load, no save, nothing written.
  QvDeviceExtension& lRescaler = lSetup.Extension(QV_DEVICE_EXTENSION_RESCALER);
  // Sets granularity 0, multiplier 0 and divider 1 on the extension without saving. Register 192
  // still holds the word poked above, so an advice that loaded first would start from granularity
  // 1 and divider 2000.
  for (auto [lID, lValue] : {std::pair<uint32_t, int64_t>{0, 0}, {1, 0}, {2, 1}})
    ASSERT_EQ(QV_RESULT_OK, lRescaler.SetParameter(lID, lValue));
  // The measured length of the input period in ticks, which the advice below and the frequency
  // further down both start from.
  lSetup.Poke(200, 1000);
  // Throws away the three sets made just above, so that the count after the call belongs to the
  // call.
  lLog.Take();
  lSetup.mBench.Forget();
  uint32_t lBestDivider = 0;
  ASSERT_EQ(QV_RESULT_OK,
            lDevice.GetBestRescalerSettings(0, 1000000.0, &lGranularity, &lMultiplier, &lBestDivider))
      << qvtest::LastError(lDevice);
  EXPECT_EQ(0, lGranularity);
  EXPECT_EQ(2, lMultiplier);
  EXPECT_EQ(139u, lBestDivider);
  // Asking for advice does leave one trace: the wanted frequency is stored as a parameter of the
  // extension. The settings themselves are only returned, and it is up to the caller to apply
  // them.
  EXPECT_EQ(1u, lLog.Take().size()) << "the target alone";
  EXPECT_EQ(0u, lSetup.mBench.Writes());

  // The measured input: 1000 ticks at divider 1; a divider field of 0 is too slow, and that failure is
  // the rescaler's own, handed back without touching the device's record.
  lSetup.Poke(192, 1u << 16);
  double lFrequency = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetRescalerInputFrequency(0, &lFrequency));
  // Register 200 still holds 1000. At granularity 0 a tick is 30 ns, so the period is 30 µs, which
  // is 33333.33 Hz.
  EXPECT_NEAR(33333.33, lFrequency, 0.01);
  // Emptied before the failing call, because the check below wants to find the device's record
  // still at OK afterwards.
  lDevice.ClearErrorInfo();
  lSetup.Poke(192, 0);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lDevice.GetRescalerInputFrequency(0, &lFrequency));
  // Unlike the pulse generator's failures, this reason can be read only from the extension; a
  // caller who asks the device finds nothing.
  EXPECT_EQ("Input frequency too slow.", qvtest::LastError(lSetup.Extension(QV_DEVICE_EXTENSION_RESCALER)));
  EXPECT_EQ(QV_RESULT_OK, ErrorCode(lDevice));

  // The largest divider a 16-bit rescaler takes, 2^16 - 1.
  EXPECT_EQ(65535u, lDevice.GetRescalerSize());
}

// Counter and delayer each keep their settings in a single word, 208 and 144, so one save is one
// register write. The compare value and the current count have registers of their own, 212 and
// 216.
TEST(BackwardCompatibility, CounterAndDelayer) {
  Connected lSetup("127.90.1.3");
  QvDevice& lDevice = lSetup.Device();
  SetLog lCounterLog(lSetup.Extension(QV_DEVICE_EXTENSION_COUNTER));
  SetLog lDelayerLog(lSetup.Extension(QV_DEVICE_EXTENSION_DELAYER));

  ASSERT_EQ(QV_RESULT_OK, lDevice.SetCounter(0, 1, 0, 4, 6)) << qvtest::LastError(lDevice);
  EXPECT_EQ((Sets{{0, 1}, {1, 0}, {2, 4}, {3, 6}}), lCounterLog.Take());
  // Up event 1 is in the lowest digit, down event 0 in the next, clear event 4 from bit 8 up, and
  // the clear input 6 from bit 16 up.
  EXPECT_EQ((Writes{{208, 0x00060401u}}), lSetup.mBench.RegisterWrites());
  lSetup.Poke(208, 0x00050312u);
  uint8_t lUp = 0, lDown = 0, lClear = 0, lInput = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetCounter(0, &lUp, &lDown, &lClear, &lInput))
      << qvtest::LastError(lDevice);
  // 0x00050312 read from the bottom: up 2, down 1, clear 3, input 5. Four different numbers, so
  // two exchanged outputs cannot go unnoticed.
  EXPECT_EQ((std::vector<int>{2, 1, 3, 5}), (std::vector<int>{lUp, lDown, lClear, lInput}));

  // The compare value goes to 212 at once, without a save of the control word; the reads ask the device.
  lSetup.mBench.Forget();
  // A value above 2^31, which would turn negative if it were held as a signed 32-bit number on its
  // way to the register.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetCounterCompareValue(0, 4000000000u));
  EXPECT_EQ((Writes{{212, 4000000000u}}), lSetup.mBench.RegisterWrites());
  // Different values in 212 and 216, so that the two getters cannot be mixed up or answer with the
  // value just set.
  lSetup.Poke(212, 12);
  lSetup.Poke(216, 34);
  uint32_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetCounterCompareValue(0, &lValue));
  EXPECT_EQ(12u, lValue);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetCurrentCounterValue(0, &lValue));
  EXPECT_EQ(34u, lValue);

  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetDelayer(0, 11, 2, 4)) << qvtest::LastError(lDevice);
  EXPECT_EQ((Sets{{0, 11}, {1, 2}, {2, 4}}), lDelayerLog.Take());
  // The delay 11 is 0xB in the upper half; below it comes the reference 2 from bit 4 up and the
  // input 4 at the bottom.
  EXPECT_EQ((Writes{{144, 0x000B0024u}}), lSetup.mBench.RegisterWrites());
  lSetup.Poke(144, 0x00050013u);
  uint16_t lDelay = 0;
  uint8_t lReference = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDelayer(0, &lDelay, &lReference, &lInput));
  EXPECT_EQ((std::vector<int>{5, 1, 3}), (std::vector<int>{lDelay, lReference, lInput}));
}

// Two members share the look-up table extension: one takes the program as text, the other chooses
// the source of each of the eight inputs. Only the second is checked down to the register word.
TEST(BackwardCompatibility, LookUpTableProgramAndInputs) {
  Connected lSetup("127.90.1.4");
  QvDevice& lDevice = lSetup.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetGPIOLookUpTable("Q0 = I7")) << qvtest::LastError(lDevice);
  // That something was sent is all this asks; the words a program translates to are not compared
  // here.
  EXPECT_NE(0u, lSetup.mBench.Writes());

  lSetup.mBench.Forget();
  // The operator lacks its right-hand side. The program has to be rejected as a whole before
  // anything is sent, so the one already in the device stays as it was.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SetGPIOLookUpTable("Q0 = I7 &"));
  EXPECT_EQ("Error parsing GPIO Look-up table program", qvtest::LastError(lDevice));
  EXPECT_EQ(0u, lSetup.mBench.Writes());

  SetLog lLog(lSetup.Extension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE));
  // Eight different sources, so that two exchanged arguments would change both the sets and the
  // word.
  const uint8_t kSources[8] = {1, 2, 3, 4, 5, 6, 7, 15};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetGPIOConfiguration(1, 2, 3, 4, 5, 6, 7, 15))
      << qvtest::LastError(lDevice);
  Sets lExpected;
  uint32_t lWord = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    lExpected.emplace_back(i, kSources[i]);
    // Input i is parameter i and has its own field in the one register, so the expected word is
    // the fields put together with OR.
    lWord |= GpioInputField(i, kSources[i]);
  }
  EXPECT_EQ(lExpected, lLog.Take());
  EXPECT_EQ(lWord, lSetup.mBench.Register(REGISTER_GPIO_INPUT_CONFIGURATION));

  // Just the first and last fields are filled. The six between must come back as 0, which differs
  // both from the sources set above and from the 0xEE the outputs start with.
  lSetup.Poke(REGISTER_GPIO_INPUT_CONFIGURATION, GpioInputField(0, 9) | GpioInputField(7, 3));
  uint8_t l[8];
  std::memset(l, 0xEE, sizeof(l));
  ASSERT_EQ(QV_RESULT_OK,
            lDevice.GetGPIOConfiguration(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &l[7]))
      << qvtest::LastError(lDevice);
  EXPECT_EQ((std::vector<int>{9, 0, 0, 0, 0, 0, 0, 3}), std::vector<int>(l, l + 8));
}

// Debouncing has two registers with two inputs each, while the function select packs everything
// into one word. Both members also have a shorter form with fewer outputs, which is checked for
// what it loads and what it leaves alone.
TEST(BackwardCompatibility, DebouncingAndFunctionSelect) {
  Connected lSetup("127.90.1.5");
  QvDevice& lDevice = lSetup.Device();
  EXPECT_TRUE(lDevice.SupportsDebouncing());
  EXPECT_TRUE(lDevice.SupportsGPIOFunctionSelect());

  SetLog lDebouncingLog(lSetup.Extension(QV_DEVICE_EXTENSION_DEBOUNCING));
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetDebouncing(2, 3, 0, 65535)) << qvtest::LastError(lDevice);
  EXPECT_EQ((Sets{{0, 2}, {1, 3}, {2, 0}, {3, 65535}}), lDebouncingLog.Take());
  // Inputs 0 and 1 share register 148 and inputs 2 and 3 share 204, the lower-numbered one in the
  // low half. The values 0 and 65535 are the ends of the 16-bit range.
  EXPECT_EQ(0x00030002u, lSetup.mBench.Register(148));
  EXPECT_EQ(0xFFFF0000u, lSetup.mBench.Register(204));
  lSetup.Poke(148, 0x00140015u);
  lSetup.Poke(204, 0x00170016u);
  uint16_t lInputs[4] = {};
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDebouncing(&lInputs[0], &lInputs[1], &lInputs[2], &lInputs[3]));
  EXPECT_EQ((std::vector<int>{0x15, 0x14, 0x16, 0x17}), std::vector<int>(lInputs, lInputs + 4));
  // The two-output form loads all four and gives the first two.
  lSetup.Poke(148, 0x00020001u);
  lSetup.Poke(204, 0x00040003u);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetDebouncing(&lInputs[0], &lInputs[1]));
  EXPECT_EQ(1, lInputs[0]);
  EXPECT_EQ(2, lInputs[1]);
  // Parameter 2 belongs to register 204, which the two-output form does not return. Finding the
  // poked 3 there shows that the form loaded that register as well.
  EXPECT_EQ(3, lSetup.Extension(QV_DEVICE_EXTENSION_DEBOUNCING).GetParameterInt(2u));

  // GPIO 8 to 11 do not exist: the synchronisation mode (parameter 8) keeps its 1 whatever they say.
  QvDeviceExtension& lSelect = lSetup.Extension(QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT);
  // Set before the log is attached, so this write is not part of the list expected below.
  ASSERT_EQ(QV_RESULT_OK, lSelect.SetParameter(8u, int64_t(1)));
  SetLog lSelectLog(lSelect);
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetGPIOFunction(1, 2, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 2, 0, 3))
      << qvtest::LastError(lDevice);
  // The sixteen arguments are GPIO 0 to 7, GPIO 8 to 11, then CC1 to CC4. The first eight become
  // parameters 0 to 7, the middle four are dropped, and the last four become parameters 9 to 12,
  // stepping over parameter 8.
  EXPECT_EQ(
      (Sets{
          {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 3}, {9, 0}, {10, 2}, {11, 0}, {12, 3}}),
      lSelectLog.Take());
  // GPIO n takes two bits from bit 2n and CC n two bits from bit 22 + 2n, so CC2 starts at 26 and
  // CC4 at 30. Bit 17 is the synchronisation mode set earlier. The last term is unsigned because 3
  // << 30 does not fit an int.
  const uint32_t kWord = 0x1 | 0x2 << 2 | 0x3 << 4 | 0x3 << 14 | 1 << 17 | 0x2 << 26 | 0x3u << 30;
  EXPECT_EQ(kWord, lSetup.mBench.Register(112));

  lSetup.Poke(112, 0x2 | 0x1 << 6 | 0x3 << 24);  // GPIO 0 = 2, GPIO 3 = 1, CC1 = 3
  uint8_t l[16];
  std::memset(l, 0xEE, sizeof(l));
  ASSERT_EQ(QV_RESULT_OK,
            lDevice.GetGPIOFunction(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &l[7], &l[8], &l[9],
                                    &l[10], &l[11], &l[12], &l[13], &l[14], &l[15]))
      << qvtest::LastError(lDevice);
  // Outputs 8 to 11 have no field behind them and are still written, with 0. CC1 comes back at
  // index 12.
  EXPECT_EQ((std::vector<int>{2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}), std::vector<int>(l, l + 16));
  std::memset(l, 0xEE, sizeof(l));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetGPIOFunction(&l[0], &l[1], &l[2], &l[3]));
  // The fifth byte keeps its filler, so the short form writes four outputs and no more.
  EXPECT_EQ((std::vector<int>{2, 0, 0, 1, 0xEE}), std::vector<int>(l, l + 5));
}

// The six settings share register 220. The set value and the current count are at 224 and 228 and
// are handled one at a time, without going through the control word.
TEST(BackwardCompatibility, TimestampCounter) {
  Connected lSetup("127.90.1.6");
  QvDevice& lDevice = lSetup.Device();
  EXPECT_TRUE(lDevice.SupportsTimestampCounter());
  SetLog lLog(lSetup.Extension(QV_DEVICE_EXTENSION_TIMESTAMP));

  // Broadcast goes out only with a write, so these stay on the loopback device: the request (false)
  // is handed over after the six settings, then the save.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetTimestampCounter(1, 2, 3, 1, 7, 1, false)) << qvtest::LastError(lDevice);
  // (The save spends the request, which the extension records as one more write of 7.)
  EXPECT_EQ((Sets{{0, 1}, {1, 2}, {2, 3}, {3, 1}, {4, 7}, {5, 1}, {7, 0}, {7, 0}}), lLog.Take());
  EXPECT_EQ((Writes{{220, 0x0002E4D1u}}), lSetup.mBench.RegisterWrites());
  lSetup.Poke(220, 0xFFFD1B1Au);
  uint8_t l[6];
  std::memset(l, 0xEE, sizeof(l));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetTimestampCounter(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]))
      << qvtest::LastError(lDevice);
  // All six values differ from those set above, so they can only come from the poked word.
  EXPECT_EQ((std::vector<int>{2, 2, 4, 2, 0, 0}), std::vector<int>(l, l + 6));
  lLog.Take();  // the load's own writes

  // The set value: the broadcast request first, then the value, written at once (no save of 220).
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetTimestampCounterSetValue(5, false)) << qvtest::LastError(lDevice);
  EXPECT_EQ((Sets{{7, 0}, {8, 5}}), lLog.Take());
  EXPECT_EQ((Writes{{224, 5}}), lSetup.mBench.RegisterWrites());
  lSetup.Poke(224, 77);
  // Uses the top bit of the 32, so the count has to come back unsigned and complete.
  lSetup.Poke(228, 0xFFFFFFF0u);
  uint32_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetTimestampCounterSetValue(&lValue));
  EXPECT_EQ(77u, lValue);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetTimestampCounterCurrentValue(&lValue));
  EXPECT_EQ(0xFFFFFFF0u, lValue);
}

// The test's TriggerQueue plays the device's side of the trigger registers, so beyond the register
// words it can be seen which triggers were really queued.
TEST(BackwardCompatibility, TimestampTriggers) {
  Connected lSetup("127.90.1.7");
  QvDevice& lDevice = lSetup.Device();
  EXPECT_TRUE(lDevice.SupportsTimestampTriggers());
  TriggerQueue lQueue(lSetup.mBench.Engine(), 2);
  SetLog lLog(lSetup.Extension(QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS));
  EXPECT_TRUE(lDevice.IsTimestampTriggerFIFOEmpty());
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOFull());

  ASSERT_EQ(QV_RESULT_OK, lDevice.SetTimestampTrigger(5, 1, 1000)) << qvtest::LastError(lDevice);
  // Parameters 2, 3 and 4 are the mask, the counter and the time. Parameter 5 is set last, when
  // all three are in place.
  EXPECT_EQ((Sets{{2, 5}, {3, 1}, {4, 1000}, {5, 1}}), lLog.Take());
  // The order matters in this comparison: the time must be in 236 before the command word goes to
  // 232. The mask 5 is found from bit 8 up in 0x511.
  EXPECT_EQ((Writes{{236, 1000}, {232, 0x511}}), lSetup.mBench.RegisterWrites());
  EXPECT_EQ((std::vector<TriggerQueue::Entry>{{1, 5, 1000}}), lQueue.Entries());
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOEmpty());

  // Clearing arms mask 0, counter 0, time 0: the command word 8 alone.
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lDevice.ClearTimestampTriggers()) << qvtest::LastError(lDevice);
  EXPECT_EQ((Sets{{2, 0}, {3, 0}, {4, 0}, {5, 1}}), lLog.Take());
  EXPECT_EQ((Writes{{232, 8}}), lSetup.mBench.RegisterWrites());

  ASSERT_EQ(QV_RESULT_OK, lDevice.SetTimestampTrigger(1, 1, 7));
  EXPECT_TRUE(lDevice.IsTimestampTriggerFIFOFull());
  // A full queue refuses the next one: the extension's failure, copied into the device.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lDevice.SetTimestampTrigger(1, 1, 8));
  EXPECT_EQ("Timestamp trigger FIFO is full!", qvtest::LastError(lDevice));

  // A queue whose state cannot be read is neither full nor empty.
  lSetup.mBench.RefuseReads(232);
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOFull());
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOEmpty());
}

TEST(BackwardCompatibility, GPIOInterruptsAndInterPacketDelay) {
  Connected lSetup("127.90.1.8");
  QvDevice& lDevice = lSetup.Device();
  EXPECT_TRUE(lDevice.CanEnableGPIOInterrupts());
  struct Case {
    uint16_t mMask;
    uint32_t mRegister;  // bit k of the mask is parameter k, register bit 28 + k
  };
  // The last mask, 0xFFF2, has bits above the four interrupts. They are dropped: only bit 1
  // remains, register bit 29, and reading back gives 2.
  for (const Case& c :
       {Case{0xF, 0xF0000000u}, Case{0x5, 0x50000000u}, Case{0x0, 0}, Case{0xFFF2, 0x20000000u}}) {
    SCOPED_TRACE(c.mMask);
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetGPIOInterrupts(c.mMask)) << qvtest::LastError(lDevice);
    EXPECT_EQ(c.mRegister, lSetup.mBench.Register(REGISTER_GPIO_INTERRUPTS));
    // Back from the device, whatever the other bits hold.
    lSetup.Poke(REGISTER_GPIO_INTERRUPTS, c.mRegister | 0x0FFFFFFFu);
    // Puts the opposite of bit 0 into the extension's memory. With mask 0x5 parameter 0 becomes
    // false here, and the getter gives 5 only if it loads from the device first.
    lSetup.Extension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS).SetParameter(0u, (c.mMask & 1) == 0);
    // Starts with all bits set, so the getter has to assign the whole mask and not merely add bits
    // to it.
    uint16_t lMask = 0xFFFF;
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetGPIOInterrupts(&lMask)) << qvtest::LastError(lDevice);
    EXPECT_EQ(c.mMask & 0xF, lMask);
  }

  // The delay is the flow control's configuration word 4, written and read as it is.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetInterPacketDelay(120)) << qvtest::LastError(lDevice);
  // This setting is not a register of an extension block, so it is looked up among the
  // configuration words instead.
  EXPECT_EQ(120, lSetup.mBench.Config(CONFIG_INTER_PACKET_DELAY));
  ASSERT_EQ(QV_RESULT_OK, lSetup.mBench.Engine().WriteConfig(CONFIG_INTER_PACKET_DELAY, uint32_t(33)));
  uint16_t lDelay = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetInterPacketDelay(&lDelay));
  EXPECT_EQ(33, lDelay);

  // The number of blocks follows from the profile the device was connected with: four pulse
  // generators and one each of the others.
  EXPECT_EQ(4u, lDevice.GetPulseGeneratorCount());
  EXPECT_EQ(1u, lDevice.GetRescalerCount());
  EXPECT_EQ(1u, lDevice.GetCounterCount());
  EXPECT_EQ(1u, lDevice.GetDelayerCount());
}

// Module 255 has no extension but flow control: every other member ends with the lookup's 25 and
// touches neither the device nor its outputs; the interrupts say they are not supported.
TEST(BackwardCompatibility, WithoutExtensions) {
  Connected lSetup("127.90.2.1", {.mModuleID = 255, .mMajor = 2, .mMinor = 1});
  QvDevice& lDevice = lSetup.Device();
  // Fatal, because the rest of the test has no meaning on a device that does have extensions.
  ASSERT_EQ(1u, lDevice.GetExtensionCount()) << "flow control alone";
  // The counts are unsigned, so a sum of 0 checks the four of them at once.
  EXPECT_EQ(0u, lDevice.GetPulseGeneratorCount() + lDevice.GetRescalerCount() + lDevice.GetCounterCount() +
                    lDevice.GetDelayerCount());
  EXPECT_EQ(0u, lDevice.GetRescalerSize());
  EXPECT_FALSE(lDevice.SupportsDebouncing() || lDevice.SupportsGPIOFunctionSelect() ||
               lDevice.SupportsTimestampCounter() || lDevice.SupportsTimestampTriggers() ||
               lDevice.CanEnableGPIOInterrupts());

  // Every output starts at 7 or true, values a failing getter has no reason to write, so a touched
  // output shows up after the loop.
  uint16_t w[4] = {7, 7, 7, 7};
  uint8_t b[16];
  std::memset(b, 7, sizeof(b));
  bool f[2] = {true, true};
  uint32_t d = 7;
  double lFrequency = 7;
  // Where a member has two forms, the type of the last argument picks one: uint8_t(0) against true
  // for the setter, and a uint8_t pointer against a bool pointer for the getter.
  const std::pair<const char*, std::function<QvResult()>> kMembers[] = {
      {"SetPulseGenerator", [&] { return lDevice.SetPulseGenerator(0, 1, 1, 0, false, uint8_t(0)); }},
      {"SetPulseGenerator level", [&] { return lDevice.SetPulseGenerator(0, 1, 1, 0, false, true); }},
      {"GetPulseGenerator", [&] { return lDevice.GetPulseGenerator(0, &w[0], &w[1], &b[0], &f[0], &b[1]); }},
      {"GetPulseGenerator level",
       [&] { return lDevice.GetPulseGenerator(0, &w[0], &w[1], &b[0], &f[0], &f[1]); }},
      {"SetGPIOLookUpTable", [&] { return lDevice.SetGPIOLookUpTable("Q0 = I1"); }},
      {"SetGPIOConfiguration", [&] { return lDevice.SetGPIOConfiguration(1, 1, 1, 1, 1, 1, 1, 1); }},
      {"GetGPIOConfiguration",
       [&] { return lDevice.GetGPIOConfiguration(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]); }},
      {"SetDebouncing", [&] { return lDevice.SetDebouncing(1, 1, 1, 1); }},
      {"GetDebouncing", [&] { return lDevice.GetDebouncing(&w[0], &w[1], &w[2], &w[3]); }},
      {"GetDebouncing two", [&] { return lDevice.GetDebouncing(&w[0], &w[1]); }},
      {"SetGPIOFunction",
       [&] { return lDevice.SetGPIOFunction(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1); }},
      {"GetGPIOFunction",
       [&] {
         return lDevice.GetGPIOFunction(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9],
                                        &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]);
       }},
      {"GetGPIOFunction four", [&] { return lDevice.GetGPIOFunction(&b[0], &b[1], &b[2], &b[3]); }},
      {"SetRescaler", [&] { return lDevice.SetRescaler(0, 1, 1, 1, 1, true, 1, 1); }},
      {"GetRescaler",
       [&] { return lDevice.GetRescaler(0, &b[0], &b[1], &w[0], &b[2], &f[0], &b[3], &w[1]); }},
      {"GetRescalerInputFrequency", [&] { return lDevice.GetRescalerInputFrequency(0, &lFrequency); }},
      {"GetBestRescalerSettings",
       [&] { return lDevice.GetBestRescalerSettings(0, 1000.0, &b[0], &b[1], &d); }},
      {"SetDelayer", [&] { return lDevice.SetDelayer(0, 1, 1, 1); }},
      {"GetDelayer", [&] { return lDevice.GetDelayer(0, &w[0], &b[0], &b[1]); }},
      {"SetCounter", [&] { return lDevice.SetCounter(0, 1, 1, 1, 1); }},
      {"GetCounter", [&] { return lDevice.GetCounter(0, &b[0], &b[1], &b[2], &b[3]); }},
      {"SetCounterCompareValue", [&] { return lDevice.SetCounterCompareValue(0, 1); }},
      {"GetCounterCompareValue", [&] { return lDevice.GetCounterCompareValue(0, &d); }},
      {"GetCurrentCounterValue", [&] { return lDevice.GetCurrentCounterValue(0, &d); }},
      {"SetTimestampCounter", [&] { return lDevice.SetTimestampCounter(1, 1, 1, 1, 1, 1, false); }},
      {"GetTimestampCounter",
       [&] { return lDevice.GetTimestampCounter(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]); }},
      {"SetTimestampCounterSetValue", [&] { return lDevice.SetTimestampCounterSetValue(1, false); }},
      {"GetTimestampCounterSetValue", [&] { return lDevice.GetTimestampCounterSetValue(&d); }},
      {"GetTimestampCounterCurrentValue", [&] { return lDevice.GetTimestampCounterCurrentValue(&d); }},
      {"SetTimestampTrigger", [&] { return lDevice.SetTimestampTrigger(1, 1, 1); }},
      {"ClearTimestampTriggers", [&] { return lDevice.ClearTimestampTriggers(); }},
      {"WriteGPIO", [&] { return lDevice.WriteGPIO(1, 1, false); }},
      {"ReadGPIO", [&] { return lDevice.ReadGPIO(&w[0], &w[1]); }},
  };
  for (const auto& [lName, lCall] : kMembers) {
    SCOPED_TRACE(lName);
    // Without this the text left by the previous row would satisfy the check, even if the present
    // member recorded nothing.
    lDevice.ClearErrorInfo();
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lCall());
    EXPECT_EQ(kNoExtension, qvtest::LastError(lDevice));
  }
  EXPECT_EQ(std::vector<int>(4, 7), std::vector<int>(w, w + 4));
  EXPECT_EQ(std::vector<int>(16, 7), std::vector<int>(b, b + 16));
  EXPECT_TRUE(f[0] && f[1]);
  EXPECT_EQ(7u, d);
  EXPECT_EQ(7.0, lFrequency);
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOFull());
  EXPECT_FALSE(lDevice.IsTimestampTriggerFIFOEmpty());

  // The interrupt members answer differently from the rest: they report that the feature is
  // missing instead of passing on the failed lookup, and the error's source is the compatibility
  // header itself.
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.SetGPIOInterrupts(1));
  EXPECT_EQ("Not supported", qvtest::LastError(lDevice));
  EXPECT_TRUE(EndsWith(qvtest::LastErrorSource(lDevice), "QvDeviceBackwardCompatibility.h"))
      << qvtest::LastErrorSource(lDevice);
  lDevice.ClearErrorInfo();
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.GetGPIOInterrupts(&w[0]));
  EXPECT_EQ("Not supported", qvtest::LastError(lDevice));
  EXPECT_EQ(7, w[0]);
  // Counts from the connect onwards, so it covers all refused setters above, the interrupts
  // included.
  EXPECT_EQ(0u, lSetup.mBench.Writes());
}

// Settings kept by the device object itself work without a connection, so most of this runs on an
// unconnected QvDevice. Only the data generator and the channel count need the connected one at
// the end.
TEST(BackwardCompatibility, DeviceSettings) {
  QvDevice lDevice;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.GetPacketSize(nullptr));
  EXPECT_EQ("aVal can not be NULL!", qvtest::LastError(lDevice));
  EXPECT_TRUE(EndsWith(qvtest::LastErrorSource(lDevice), "QvDeviceBackwardCompatibility.h"))
      << qvtest::LastErrorSource(lDevice);
  lDevice.ClearErrorInfo();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.GetDataGenEnable(nullptr));
  EXPECT_EQ("aVal can not be NULL!", qvtest::LastError(lDevice));

  // The member pointer types also choose the overload: GetPacketSize exists with and without an
  // output pointer, and mGet can hold just the form that returns the value.
  struct Case {
    const char* mName;
    QvResult (QvDevice::*mSet)(uint32_t);
    uint32_t (QvDevice::*mGet)() const;
    uint32_t mValue;
    // Left empty where the test has no value to refuse.
    std::optional<uint32_t> mRefused;
  };
  const Case kCases[] = {
      {"packet size", &QvDevice::SetPacketSize, &QvDevice::GetPacketSize, 1440, 16225},
      {"answer", &QvDevice::SetAnswerTimeOut, &QvDevice::GetAnswerTimeOut, 2000, 0},
      {"first packet", &QvDevice::SetFirstPacketTimeOut, &QvDevice::GetFirstPacketTimeOut, 7, 600000001},
      {"packet", &QvDevice::SetPacketTimeOut, &QvDevice::GetPacketTimeOut, 250, std::nullopt},
      {"retries", &QvDevice::SetCommandRetryCount, &QvDevice::GetCommandRetryCount, 5, 256},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    ASSERT_EQ(QV_RESULT_OK, (lDevice.*c.mSet)(c.mValue)) << qvtest::LastError(lDevice);
    EXPECT_EQ(c.mValue, (lDevice.*c.mGet)());
    if (c.mRefused) {
      EXPECT_NE(QV_RESULT_OK, (lDevice.*c.mSet)(*c.mRefused));
      // A refused value must leave the accepted one in force, not reset it or cut it to the limit.
      EXPECT_EQ(c.mValue, (lDevice.*c.mGet)());
    }
  }
  uint32_t lSize = 0;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPacketSize(&lSize));
  EXPECT_EQ(1440u, lSize);
  // Not set anywhere in this test, so 5000 is the value a new device starts with.
  EXPECT_EQ(5000u, lDevice.GetRequestTimeOut());

  // Zero as long as there is no connection; the connected device at the end of the test reports 1.
  EXPECT_EQ(0, lDevice.GetChannelCount());

  // Reads that fail (a callback refuses them) give 0 from the value forms.
  const QvParameterCallback lRefuse = [](uint32_t, uint32_t, uint32_t, const char*, void*, int, const char*,
                                         int64_t, double) -> uint32_t { return QV_RESULT_NOT_CONNECTED; };
  // Refuses every parameter read of this device until the callback is taken off again below.
  lDevice.QvParameterRepository::RegisterCallback(QV_PARAMETER_CALLBACK_GET, lRefuse, nullptr);
  for (uint32_t (QvDevice::*lGet)() const :
       {&QvDevice::GetPacketSize, &QvDevice::GetAnswerTimeOut, &QvDevice::GetFirstPacketTimeOut,
        &QvDevice::GetPacketTimeOut, &QvDevice::GetRequestTimeOut, &QvDevice::GetCommandRetryCount})
    EXPECT_EQ(0u, (lDevice.*lGet)());
  lSize = 7;
  // The pointer form still returns OK here and stores 0. A caller therefore has to treat 0 as
  // "could not be read"; the result code does not tell.
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPacketSize(&lSize));
  EXPECT_EQ(0u, lSize);
  // Taken off so that the next failure comes from the missing connection and not from this
  // callback.
  lDevice.QvParameterRepository::RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, nullptr);

  // The data generator is read from the device: not connected, the read's recorded failure.
  bool lOn = true;
  const QvResult lResult = lDevice.GetDataGenEnable(&lOn);
  EXPECT_NE(QV_RESULT_OK, lResult);
  EXPECT_EQ(ErrorCode(lDevice), lResult);
  // This getter, in contrast to the packet size above, reports the failure and keeps the caller's
  // value.
  EXPECT_TRUE(lOn);
  Connected lSetup("127.90.2.2", {.mModuleID = 255, .mMajor = 2, .mMinor = 1});
  ASSERT_EQ(QV_RESULT_OK, lSetup.Device().GetDataGenEnable(&lOn)) << qvtest::LastError(lSetup.Device());
  // lOn was still true from the failed read, so false here was really fetched. The generator is
  // then switched on and read again, to see both states.
  EXPECT_FALSE(lOn);
  ASSERT_EQ(QV_RESULT_OK, lSetup.Device().SetDataGenEnable(true)) << qvtest::LastError(lSetup.Device());
  ASSERT_EQ(QV_RESULT_OK, lSetup.Device().GetDataGenEnable(&lOn));
  EXPECT_TRUE(lOn);
  EXPECT_EQ(1, lSetup.Device().GetChannelCount());
}

// Each typed member stands for a parameter of the configuration. Values set through the old member
// are checked through the generic parameter access by identifier where one is given, then through
// the old getter.
TEST(BackwardCompatibility, ConfigurationMembers) {
  QvConfig lConfig;
  ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());

  struct Text {
    const char* mName;
    QvResult (QvConfig::*mSet)(const char*);
    QvResult (QvConfig::*mGet)(char*, uint32_t) const;
    uint32_t mID;
    const char* mValue;
  };
  const Text kTexts[] = {
      {"address", &QvConfig::SetAddress, &QvConfig::GetAddress, 10, "192.168.7.12"},
      {"name", &QvConfig::SetName, &QvConfig::GetName, 12, "Line 3"},
      {"device type", &QvConfig::SetDeviceType, &QvConfig::GetDeviceType, 13, "Corvel"},
      {"multicast address", &QvConfig::SetMulticastAddress, &QvConfig::GetMulticastAddress, 18, "239.1.2.3"},
  };
  for (const Text& c : kTexts) {
    SCOPED_TRACE(c.mName);
    ASSERT_EQ(QV_RESULT_OK, (lConfig.*c.mSet)(c.mValue)) << qvtest::LastError(lConfig);
    EXPECT_EQ(c.mValue, std::string(lConfig.GetParameterString(c.mID).c_str()));
    const uint32_t lLength = uint32_t(std::strlen(c.mValue));
    char lBuffer[32];
    // The capacity counts the characters: as many as the text has is enough, one less is not.
    std::memset(lBuffer, 'x', sizeof(lBuffer));
    ASSERT_EQ(QV_RESULT_OK, (lConfig.*c.mGet)(lBuffer, lLength));
    EXPECT_STREQ(c.mValue, lBuffer);
    // The first byte after the terminator, which must not have been touched.
    EXPECT_EQ('x', lBuffer[lLength + 1]);
    std::memset(lBuffer, 'x', sizeof(lBuffer));
    EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, (lConfig.*c.mGet)(lBuffer, lLength - 1));
    EXPECT_EQ("Buffer size is too small", qvtest::LastError(lConfig));
    EXPECT_TRUE(EndsWith(qvtest::LastErrorSource(lConfig), "QvConfigBackwardCompatibility.h"))
        << qvtest::LastErrorSource(lConfig);
    // Compares all 32 bytes: a text that does not fit is not cut short, and nothing of it is
    // copied.
    EXPECT_EQ(std::string(sizeof(lBuffer), 'x'), std::string(lBuffer, sizeof(lBuffer)));
  }

  struct Number {
    const char* mName;
    QvResult (QvConfig::*mSet)(uint32_t);
    QvResult (QvConfig::*mGet)(uint32_t*) const;
    uint32_t mValue;
    std::optional<uint32_t> mRefused;
  };
  const Number kNumbers[] = {
      {"answer", &QvConfig::SetAnswerTimeOut, &QvConfig::GetAnswerTimeOut, 2000, 0},
      {"first packet", &QvConfig::SetFirstPacketTimeOut, &QvConfig::GetFirstPacketTimeOut, 7, 600000001},
      {"packet", &QvConfig::SetPacketTimeOut, &QvConfig::GetPacketTimeOut, 250, std::nullopt},
      {"request", &QvConfig::SetRequestTimeOut, &QvConfig::GetRequestTimeOut, 800, 0},
      {"packet size", &QvConfig::SetPacketSize, &QvConfig::GetPacketSize, 1440, 16225},
      {"access mode", &QvConfig::SetAccessMode, &QvConfig::GetAccessMode, 3, 2},
  };
  for (const Number& c : kNumbers) {
    SCOPED_TRACE(c.mName);
    ASSERT_EQ(QV_RESULT_OK, (lConfig.*c.mSet)(c.mValue)) << qvtest::LastError(lConfig);
    uint32_t lValue = 0;
    ASSERT_EQ(QV_RESULT_OK, (lConfig.*c.mGet)(&lValue));
    EXPECT_EQ(c.mValue, lValue);
    if (c.mRefused) {
      const QvResult lResult = (lConfig.*c.mSet)(*c.mRefused);
      EXPECT_NE(QV_RESULT_OK, lResult);
      // The setter must return the same code that it records, so that callers may look at either.
      EXPECT_EQ(lResult, ErrorCode(lConfig)) << "the parameter's own failure";
      ASSERT_EQ(QV_RESULT_OK, (lConfig.*c.mGet)(&lValue));
      EXPECT_EQ(c.mValue, lValue);
    }
  }

  struct Multicast {
    bool mEnabled, mMaster;
    // What the master flag reads back as afterwards, which is not always what was asked for: with
    // multicast off a request for false still reads true, while with multicast on the requested
    // role is stored.
    bool mStoredMaster;
  };
  for (const Multicast& c : {Multicast{false, false, true}, Multicast{false, true, true},
                             Multicast{true, false, false}, Multicast{true, true, true}}) {
    SCOPED_TRACE(std::to_string(c.mEnabled) + std::to_string(c.mMaster));
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetMulticast(c.mEnabled, c.mMaster)) << qvtest::LastError(lConfig);
    EXPECT_EQ(c.mEnabled ? 1u : 0u, lConfig.GetParameterInt(16u));
    EXPECT_EQ(c.mStoredMaster, lConfig.GetParameterBool(17u));
    // Both start as the opposite of the expected result, so the getter has to write each of them.
    bool lEnabled = !c.mEnabled, lMaster = !c.mStoredMaster;
    ASSERT_EQ(QV_RESULT_OK, lConfig.GetMulticast(&lEnabled, &lMaster));
    EXPECT_EQ(c.mEnabled, lEnabled);
    EXPECT_EQ(c.mStoredMaster, lMaster);
  }

  const QvAdapterID lAdapter(QvString("00-11-22-33-44-55"));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SetAdapterID(lAdapter)) << qvtest::LastError(lConfig);
  // Compared with the identifier lAdapter itself reports, not with the literal it was built from,
  // so the check does not depend on how the class writes an identifier.
  EXPECT_EQ(std::string(lAdapter.GetIdentifier().c_str()), lConfig.GetParameterString(9u).c_str());
  QvAdapterID lRead;
  ASSERT_EQ(QV_RESULT_OK, lConfig.GetAdapterID(&lRead));
  EXPECT_EQ(std::string(lAdapter.GetIdentifier().c_str()), lRead.GetIdentifier().c_str());

  // A read that fails (here a callback refuses it): the configuration's recorded failure, outputs kept.
  lConfig.RegisterCallback(
      QV_PARAMETER_CALLBACK_GET,
      [](uint32_t, uint32_t, uint32_t, const char*, void*, int, const char*, int64_t, double) -> uint32_t {
        return QV_RESULT_NOT_CONNECTED;
      },
      nullptr);
  // Seven characters and the terminator would fit, so the failure below cannot be blamed on the
  // buffer.
  char lBuffer[8] = "kept";
  lConfig.ClearErrorInfo();
  const QvResult lResult = lConfig.GetName(lBuffer, 7);
  EXPECT_NE(QV_RESULT_OK, lResult);
  EXPECT_EQ(ErrorCode(lConfig), lResult);
  EXPECT_STREQ("kept", lBuffer);
  // Differs from the identifier still stored in the configuration. If the refused getter assigned
  // its output anyway, lRead would no longer equal this one.
  const QvAdapterID lUnread(QvString("00-11-22-33-44-66"));
  lRead = lUnread;
  EXPECT_EQ(lResult, lConfig.GetAdapterID(&lRead));
  EXPECT_EQ(std::string(lUnread.GetIdentifier().c_str()), lRead.GetIdentifier().c_str());
}
