// DurnexOrvex: the camera's trigger through the device's GPIO block: the routings of the GPIO programs
// in the look-up table, the CC pulse train of pulse generators 0, 2 and 3 (with counter 0 and control
// bit 0 for program 4) and the two external-trigger delays of counter 0 and delayer 0.
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

#include "DurnexOrvex.h"
#include "DurnexOrvexTable.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvPulseGeneratorSettings.h"

namespace {

// The routings' texts; program 4's last assignment has no line break of its own, the trigger line
// follows it directly (a line break after an assignment is optional in the table's language).
const char* const kProgramTexts[] = {
    "Q1 = I5\r\nQ5 = I1\r\nQ4 = I7\r\n",
    "Q1 = I5\r\nQ10 = I1\r\nQ5 = I2\r\n",
    "Q1 = I5\r\nQ10 = I1\r\nQ17 = I0 & !I2\r\nQ5 = !I2\r\n",
    "Q1 = I5\r\nQ5 = I1\r\n",
    "Q1 = I5\r\nQ4 = I1\r\nQ11 = I0\r\nQ17 = I1\r\nQ10=I3 & !I6",
};
// Indexed by the same program number as kProgramTexts; SetupGPIOProgram appends the entry to the
// program's text. Each entry assigns Q0, which none of the program texts do, so Q0 gets exactly
// one source.
const char* const kTriggerLines[] = {"Q0 = I7\r\n", "Q0 = I2\r\n", "Q0 = !I2\r\n", "Q0 = I1\r\n",
                                     "Q0 = I1\r\n"};
// Bounds the parallel tables kProgramTexts, kTriggerLines and kRoutings. The first two take their
// size from their initializers, so a new program needs an entry in all three as well as a higher
// count here.
constexpr uint32_t kProgramCount = 5;

// One input of a routing: a source by its position, or by its signal name in the input's list.
struct Input {
  uint32_t mInput;
  uint32_t mValue;
  // When set, mValue is ignored and the name is resolved against the device's own list for that
  // input while the routing is applied.
  const char* mSignal;  // null: mValue
};
const Input kRouting0[] = {{0, 0, nullptr}, {1, 0, nullptr}, {5, 1, nullptr}, {7, 0, nullptr}};
// Program 1 loops the trigger through the delayer: Q10 = I1 feeds delayer 0, whose output comes
// back as I2 and drives Q5 and Q0.
const Input kRouting1[] = {{0, 0, nullptr}, {1, 0, nullptr}, {2, 0, "Delayer 0 Output"}, {5, 1, nullptr}};
// Program 2 takes counter 0's comparison as I2; its text and trigger line use it inverted, for
// Q17, Q5 and Q0.
const Input kRouting2[] = {{0, 0, nullptr}, {1, 0, nullptr}, {2, 0, "Counter 0 Equal"}, {5, 1, nullptr}};
const Input kRouting3[] = {{0, 0, nullptr}, {1, 0, nullptr}, {5, 1, nullptr}};
// Program 4 gates the train: Q10 passes pulse generator 2 (I3) only while counter 0 has not
// reached its compare value (!I6). Control bit 0 enters as I0 and leaves on Q11, and pulse
// generator 3 (I1) drives Q4, Q17 and Q0.
const Input kRouting4[] = {{0, 0, "GPIO Control Bit 0"},
                           {1, 0, "Pulse Generator 3 Output"},
                           {3, 0, "Pulse Generator 2 Output"},
                           {5, 1, nullptr},
                           {6, 0, "Counter 0 Equal"}};
// In the order the inputs are set.
const std::span<const Input> kRoutings[kProgramCount] = {kRouting0, kRouting1, kRouting2, kRouting3,
                                                         kRouting4};

// Extension identifiers and the blocks' settings.
constexpr uint32_t kLookUpTable = QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE;
constexpr uint32_t kControlBits = QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS;
constexpr uint32_t kCounter0 = QV_DEVICE_EXTENSION_COUNTER;
constexpr uint32_t kDelayer0 = QV_DEVICE_EXTENSION_DELAYER;
constexpr uint32_t PulseGenerator(uint32_t aIndex) { return QV_DEVICE_EXTENSION_PULSE_GENERATOR + aIndex; }
constexpr uint8_t kRisingEdge = 1, kFallingEdge = 2, kDisabled = 0;
// Codes that select a look-up table output as a block's input; counter 0 and delayer 0 both take
// the Q10 code.
constexpr uint8_t kInputQ10 = 4, kInputQ11 = 5;
constexpr uint8_t kTriggeredOnRisingEdge = 0;
constexpr uint32_t kReferencePulseGenerator1 = 2;
constexpr uint32_t kBaseTickNs = 30;
constexpr uint32_t kControlPulseMs = 10;
// Delayer ticks per microsecond: 990 ticks in 90 us.
constexpr int64_t kDelayTicks = 990, kDelayMicroseconds = 90;

// 25 with the device's record, before anything is touched, when one of the blocks is missing.
QvResult Require(QvDevice& aDevice, std::initializer_list<uint32_t> aExtensions) {
  for (uint32_t lID : aExtensions) {
    if (!aDevice.HasExtension(lID))
      return QV_FAIL(&aDevice, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  }
  return QV_RESULT_OK;
}

// Length of one generator tick in nanoseconds: granularity 0 gives 30, granularity 3 gives 120.
uint32_t TickNs(uint32_t aGranularity) { return (aGranularity + 1) * kBaseTickNs; }

// Writes the timing back with another periodic flag, triggered on the rising edge.
QvResult WritePulse(QvDevice& aDevice, uint16_t aIndex, const QvPulseGeneratorSettings& aSettings,
                    bool aPeriodic) {
  // Delay, width and granularity go back as the raw values that were read, without a detour
  // through nanoseconds, so repeated starts and stops cannot round the timing away.
  return aDevice.SetPulseGenerator(aIndex, aSettings.mDelay, aSettings.mWidth, aSettings.mGranularity,
                                   aPeriodic, kTriggeredOnRisingEdge);
}

}  // namespace

// The result of the read is dropped and the value starts at 0, so a failed read that leaves it
// alone counts as program 0. Setting, starting and querying the pulse train read the parameter
// themselves instead, to return the error.
uint32_t DurnexOrvex::ReadGPIOProgram() const {
  uint32_t lProgram = 0;
  GetParameter(QvString("Orvex GPIO Program"), lProgram);
  return lProgram;
}

QvString DurnexOrvex::GetGPIOProgramTriggerLine() {
  const uint32_t lProgram = ReadGPIOProgram();
  // The bound keeps a parameter value of 5 or more from indexing past the table.
  return QvString(lProgram < kProgramCount ? kTriggerLines[lProgram] : "");
}

// Inverts the trigger input I1 for programs 1 to 3 when the edge parameter is 1. aForce replaces
// both values read, so the inversion then happens whatever the parameters say.
QvString DurnexOrvex::ApplyExternalTriggerEdge(const QvString& aProgram, bool aForce) {
  uint32_t lProgram = ReadGPIOProgram(), lEdge = 0;
  GetParameter(QvString("External Trigger Edge"), lEdge);
  if (aForce) {
    lProgram = 1;
    lEdge = 1;
  }
  // Edits a copy of the same length: "Q10 = I1" becomes "Q10 =!I1". The search starts at index 1
  // so that every match has a character in front to overwrite. It would also hit an input such as
  // I10, which none of the texts use.
  std::string lText = aProgram.c_str();
  if (lProgram < 1 || lProgram > 3 || lEdge != 1) return aProgram;
  // The character before each "I1" becomes the inversion (the texts put a blank there).
  for (size_t lAt = lText.find("I1", 1); lAt != std::string::npos && lAt > 0; lAt = lText.find("I1", lAt + 2))
    lText[lAt - 1] = '!';
  return QvString(lText.c_str());
}

// The routing and text follow aProgram, but the trigger line and the edge follow the stored "Orvex
// GPIO Program" parameter, so that parameter must already hold aProgram. The steps stop at the
// first error and nothing is rolled back: inputs set before it keep their new sources.
QvResult DurnexOrvex::SetupGPIOProgram(uint32_t aProgram) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  if (aProgram >= kProgramCount) return QV_RESULT_INVALID_ARGUMENT;
  QvDevice& lDevice = Device();
  QvResult lResult = QV_RESULT_OK;
  // Programs 1 and 2 also configure a block of their own at the end, so its presence is checked
  // before the table is changed.
  if (aProgram == 1)
    lResult = Require(lDevice, {kLookUpTable, PulseGenerator(1)});
  else if (aProgram == 2)
    lResult = Require(lDevice, {kLookUpTable, kCounter0});
  else
    lResult = Require(lDevice, {kLookUpTable});
  if (lResult != QV_RESULT_OK) return lResult;
  // Dereferencing is allowed only because Require has just found the table.
  QvDeviceExtension& lTable = *lDevice.GetExtension(kLookUpTable);
  for (const Input& lInput : kRoutings[aProgram]) {
    if (lInput.mSignal == nullptr) {
      lResult = lTable.SetParameter(lInput.mInput, lInput.mValue);
    } else {
      // The placeholder -1 is never sent: the input is set only after the lookup has succeeded.
      int64_t lValue = -1;
      lResult = lTable.FindEnumValueByIndex(lInput.mInput, QvString(lInput.mSignal), lValue);
      if (lResult == QV_RESULT_OK) lResult = lTable.SetParameter(lInput.mInput, lValue);
    }
    if (lResult != QV_RESULT_OK) return lResult;
  }
  QvString lText =
      QvString((std::string(kProgramTexts[aProgram]) + GetGPIOProgramTriggerLine().c_str()).c_str());
  // Runs after the trigger line has been joined on, so that Q0 is inverted too. With edge 1,
  // program 3 ends in "Q5 =!I1" and "Q0 =!I1".
  if (aProgram >= 1 && aProgram <= 3) lText = ApplyExternalTriggerEdge(lText, false);
  lResult = lDevice.SetGPIOLookUpTable(lText);
  if (lResult != QV_RESULT_OK) return lResult;
  // Free-running reference for delayer 0. By the formulas of GetCCPulseGeneratorData, delay 1 and
  // width 1 at granularity 0 are 60 ns and 30 ns.
  if (aProgram == 1) return lDevice.SetPulseGenerator(1, 1, 1, 0, true, kTriggeredOnRisingEdge);
  // Ties counter 0 to Q10, which this program drives from I1. The compare value is not touched
  // here; SetExtTriggerEncoderTicks sets it.
  if (aProgram == 2) return lDevice.SetCounter(0, kRisingEdge, kDisabled, kFallingEdge, kInputQ10);
  return QV_RESULT_OK;
}

// The CC pulse train.

QvResult DurnexOrvex::SetCCPulseGeneratorData(int64_t aWidth, int64_t aDelay, uint32_t aGranularity,
                                              uint32_t aCount) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  uint32_t lProgram = 0;
  QvResult lResult = GetParameter(QvString("Orvex GPIO Program"), lProgram);
  if (lResult != QV_RESULT_OK) return lResult;
  QvDevice& lDevice = Device();
  // Counter 0 is required only for a train limited to a number of pulses.
  lResult = aCount == NO_PULSE_COUNT
                ? Require(lDevice, {PulseGenerator(0), PulseGenerator(2), PulseGenerator(3)})
                : Require(lDevice, {PulseGenerator(0), PulseGenerator(2), PulseGenerator(3), kCounter0});
  if (lResult != QV_RESULT_OK) return lResult;
  // Width and delay are in nanoseconds, like the tick. At granularity 0, a width of 100 gives 3
  // ticks, in effect 90 ns.
  const int64_t lTick = int64_t(TickNs(aGranularity));
  // Truncated toward zero; a delay shorter than one tick wraps to 0xFFFFFFFF, which the generator
  // refuses.
  const uint32_t lWidthTicks = uint32_t(aWidth / lTick);
  // The generator's delay counts one tick more than its setting, hence the -1: 1000 ns is 33 whole
  // ticks, stored as 32.
  const uint32_t lDelayTicks = uint32_t(aDelay / lTick - 1);
  // All three generators get the same timing, which StopCCPulseGenerator relies on. Writing them
  // as not periodic leaves the train stopped until StartCCPulseGenerator.
  for (uint16_t lIndex : {0, 2, 3}) {
    lResult = lDevice.SetPulseGenerator(lIndex, lDelayTicks, lWidthTicks, aGranularity, false,
                                        kTriggeredOnRisingEdge);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  // Without a count, counter 0 keeps its earlier setup and compare value.
  if (aCount == NO_PULSE_COUNT) return QV_RESULT_OK;
  lResult = lDevice.SetCounter(0, kRisingEdge, kDisabled, kRisingEdge, kInputQ11);
  if (lResult != QV_RESULT_OK) return lResult;
  return lDevice.SetCounterCompareValue(0, aCount);
}

QvResult DurnexOrvex::GetCCPulseGeneratorData(int64_t& aWidth, int64_t& aDelay, uint32_t& aGranularity,
                                              uint32_t& aCount) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  QvResult lResult = Require(lDevice, {PulseGenerator(0), kCounter0});
  if (lResult != QV_RESULT_OK) return lResult;
  QvPulseGeneratorSettings lPulse;
  lResult = QvReadPulseGenerator(lDevice, 0, lPulse);
  if (lResult != QV_RESULT_OK) return lResult;
  // The granularity comes first because both times are scaled by its tick.
  aGranularity = lPulse.mGranularity;
  const uint32_t lTick = TickNs(aGranularity);
  // Undoes the -1 of the setter: 32 reads back as 33 x 30 = 990 ns for a requested 1000. Widening
  // before the addition keeps a delay of 0xFFFFFFFF from wrapping to 0.
  aDelay = int64_t((uint64_t(lPulse.mDelay) + 1) * lTick);
  aWidth = int64_t(uint64_t(lPulse.mWidth) * lTick);
  return lDevice.GetCounterCompareValue(0, &aCount);
}

QvResult DurnexOrvex::StartCCPulseGenerator() {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  uint32_t lProgram = 0;
  QvResult lResult = GetParameter(QvString("Orvex GPIO Program"), lProgram);
  if (lResult != QV_RESULT_OK) return lResult;
  QvDevice& lDevice = Device();
  QvPulseGeneratorSettings lPulse;
  // Program 0 needs no counter or control bit: making generator 0 periodic is the whole start.
  if (lProgram == 0) {
    lResult = Require(lDevice, {PulseGenerator(0)});
    if (lResult == QV_RESULT_OK) lResult = QvReadPulseGenerator(lDevice, 0, lPulse);
    if (lResult != QV_RESULT_OK) return lResult;
    return WritePulse(lDevice, 0, lPulse, true);
  }
  if (lProgram != 4) return QV_RESULT_NOT_SUPPORTED;
  lResult = Require(lDevice, {PulseGenerator(2), kControlBits, kCounter0});
  if (lResult == QV_RESULT_OK) lResult = QvReadPulseGenerator(lDevice, 2, lPulse);
  if (lResult == QV_RESULT_OK) lResult = WritePulse(lDevice, 2, lPulse, true);
  // One pulse on control bit 0 starts the train.
  if (lResult == QV_RESULT_OK) lResult = lDevice.WriteGPIO(1, 0, false);
  if (lResult != QV_RESULT_OK) return lResult;
  // Holds the pulse for 10 ms before the second write ends it. I0 carries the bit to Q11, the
  // input counter 0 is set to.
  orvex::CameraPause(kControlPulseMs);
  lResult = lDevice.WriteGPIO(0, 1, false);
  if (lResult == QV_RESULT_OK)
    lResult = lDevice.SetCounter(0, kRisingEdge, kDisabled, kRisingEdge, kInputQ11);
  // The pulse limit stays as SetCCPulseGeneratorData left it: the compare value is read and the
  // same number written again after the counter's setup.
  uint32_t lCompare = 0;
  if (lResult == QV_RESULT_OK) lResult = lDevice.GetCounterCompareValue(0, &lCompare);
  if (lResult != QV_RESULT_OK) return lResult;
  return lDevice.SetCounterCompareValue(0, lCompare);
}

// Works without looking at the program, by clearing the periodic flag of all three generators.
// Generator 0's timing is written to generators 2 and 3 as well, so any different timing there is
// lost.
QvResult DurnexOrvex::StopCCPulseGenerator() {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  QvResult lResult = Require(lDevice, {PulseGenerator(0), PulseGenerator(2), PulseGenerator(3)});
  QvPulseGeneratorSettings lPulse;
  if (lResult == QV_RESULT_OK) lResult = QvReadPulseGenerator(lDevice, 0, lPulse);
  for (uint16_t lIndex : {0, 2, 3}) {
    // After a failure the remaining generators are skipped and the first error is returned.
    if (lResult == QV_RESULT_OK) lResult = WritePulse(lDevice, lIndex, lPulse, false);
  }
  return lResult;
}

QvResult DurnexOrvex::IsCCPulseGeneratorStarted(bool& aStarted) {
  // Set first, so that every error return reports a stopped train.
  aStarted = false;
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  uint32_t lProgram = 0;
  QvResult lResult = GetParameter(QvString("Orvex GPIO Program"), lProgram);
  if (lResult != QV_RESULT_OK) return lResult;
  QvDevice& lDevice = Device();
  QvPulseGeneratorSettings lPulse;
  if (lProgram == 0) {
    lResult = Require(lDevice, {PulseGenerator(0)});
    if (lResult == QV_RESULT_OK) lResult = QvReadPulseGenerator(lDevice, 0, lPulse);
    if (lResult != QV_RESULT_OK) return lResult;
    aStarted = lPulse.mPeriodic;
    return QV_RESULT_OK;
  }
  if (lProgram != 4) return QV_RESULT_NOT_SUPPORTED;
  lResult = Require(lDevice, {PulseGenerator(2), kCounter0});
  if (lResult == QV_RESULT_OK) lResult = QvReadPulseGenerator(lDevice, 2, lPulse);
  if (lResult != QV_RESULT_OK) return lResult;
  if (lPulse.mPeriodic) {
    // A train limited to a number of pulses runs until the counter reaches it.
    uint32_t lCurrent = 0, lCompare = 0;
    lDevice.GetCurrentCounterValue(0, &lCurrent);
    lDevice.GetCounterCompareValue(0, &lCompare);
    // Generator 2 stays periodic after the last pulse, so the flag alone is not enough. With a
    // limit of 10, a count of 9 is still running and 10 is finished.
    aStarted = lCurrent < lCompare;
  }
  return QV_RESULT_OK;
}

// The external trigger's delays.

QvResult DurnexOrvex::SetExtTriggerEncoderTicks(uint32_t aTicks) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  const QvResult lResult = Require(lDevice, {kCounter0});
  if (lResult != QV_RESULT_OK) return lResult;
  // This is the same compare value that limits the CC pulse train, so setting either one
  // overwrites the other.
  return lDevice.SetCounterCompareValue(0, aTicks);
}

QvResult DurnexOrvex::GetExtTriggerEncoderTicks(uint32_t& aTicks) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  const QvResult lResult = Require(lDevice, {kCounter0});
  if (lResult != QV_RESULT_OK) return lResult;
  return lDevice.GetCounterCompareValue(0, &aTicks);
}

QvResult DurnexOrvex::SetExtTriggerProgDelay(uint32_t aMicroseconds) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  QvResult lResult = Require(lDevice, {kDelayer0});
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lDevice);
  // Eleven ticks per microsecond, so 90 us gives 990. Multiplying in 64 bits before dividing keeps
  // the result exact for every 32-bit input.
  int64_t lTicks = int64_t(uint64_t(aMicroseconds) * uint64_t(kDelayTicks)) / kDelayMicroseconds;
  // A delay of 0 is sent as one tick, which GetExtTriggerProgDelay reads back as 0 us.
  if (lTicks < 1) lTicks = 1;
  // Pulse generator 1 clocks the delayer; its input is the look-up table's Q10.
  QvDeviceExtension& lDelayer = *lDevice.GetExtension(kDelayer0);
  lResult = lDelayer.SetParameter(delayer_parameter::DELAY, lTicks);
  if (lResult == QV_RESULT_OK)
    lResult = lDelayer.SetParameter(delayer_parameter::REFERENCE, kReferencePulseGenerator1);
  if (lResult == QV_RESULT_OK) lResult = lDelayer.SetParameter(delayer_parameter::INPUT, uint32_t(kInputQ10));
  // Saved only once all three parameters have been accepted, so a refused one keeps the set from
  // being saved.
  if (lResult == QV_RESULT_OK) lResult = lDelayer.SaveToDevice();
  // The error record is taken from the delayer, where the failing call was made; a missing block
  // is reported from the device instead.
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lDelayer);
  return QV_RESULT_OK;
}

// Converts ticks back with truncation. Whole microseconds survive the round trip, since 5 us is
// stored as 55 ticks and 55 x 90 / 990 is 5. The output is written only on success.
QvResult DurnexOrvex::GetExtTriggerProgDelay(uint32_t& aMicroseconds) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  QvDevice& lDevice = Device();
  QvResult lResult = Require(lDevice, {kDelayer0});
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lDevice);
  QvDeviceExtension& lDelayer = *lDevice.GetExtension(kDelayer0);
  uint32_t lDelay = 0, lReference = 0, lInput = 0;
  // Loads the delayer's parameters from the device before they are read, so the answer reflects
  // its state and not the last values set here.
  lResult = lDelayer.LoadFromDevice();
  if (lResult == QV_RESULT_OK) lResult = lDelayer.GetParameter(delayer_parameter::DELAY, lDelay);
  if (lResult == QV_RESULT_OK) lResult = lDelayer.GetParameter(delayer_parameter::REFERENCE, lReference);
  if (lResult == QV_RESULT_OK) lResult = lDelayer.GetParameter(delayer_parameter::INPUT, lInput);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lDelayer);
  // Delay x 90 stays within 32 bits for every delay the delayer takes.
  aMicroseconds = lDelay * uint32_t(kDelayMicroseconds) / uint32_t(kDelayTicks);
  return QV_RESULT_OK;
}
