// Grouped numbers, pulse timing limits, cycle texts, the note and the delay panels' values.
#include "PulseGenMappings.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <limits>
#include <utility>

// Turns pulse generator values between text, nanoseconds, ticks and cycles, with no state kept
// between calls. Times move on a grid whose tick is 30 ns times the granularity: the Hold
// functions put a value on that grid and inside its limits, and the Step functions move a
// PulseTiming by one step and return the changed copy. MakePulseCycleTexts expects a timing that
// has been held this way, because it divides by the tick and subtracts a cycle from the delay.
// Numbers are shown in groups of three, 1234567 as "1 234 567", and ReadGroupedNumber reads that
// form back.
std::string GroupDigits(uint64_t aValue) {
  const std::string lDigits = std::to_string(aValue);
  std::string lText;
  const size_t n = lDigits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) lText += ' ';
    lText += lDigits[i];
  }
  return lText;
}

// Spaces are dropped wherever they stand, so "-1 234" gives -1234. Reading stops at the first
// character that is not a digit: "12 ns" gives 12, and text without a leading number gives 0.
int64_t ReadGroupedNumber(std::string_view aText) {
  std::string lText;
  for (char c : aText)
    if (c != ' ') lText += c;
  size_t i = 0;
  while (i < lText.size() && std::isspace(static_cast<unsigned char>(lText[i]))) ++i;
  bool lNegative = false;
  if (i < lText.size() && (lText[i] == '+' || lText[i] == '-')) lNegative = lText[i++] == '-';
  // Beyond the 64-bit range the value stays at its end.
  uint64_t lValue = 0;
  // The negative side reaches one further than the positive, so the limit is 2^63 for a minus sign
  // and 2^63 - 1 otherwise.
  const uint64_t lLimit = lNegative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < lText.size() && std::isdigit(static_cast<unsigned char>(lText[i])); ++i) {
    const uint64_t lDigit = uint64_t(lText[i] - '0');
    // The test is made before multiplying, so the product cannot wrap. Once the limit is reached,
    // further digits leave it there.
    lValue = lValue > (lLimit - lDigit) / 10 ? lLimit : lValue * 10 + lDigit;
  }
  // The magnitude 2^63 does not fit int64_t, so it is answered with the minimum directly instead
  // of being negated.
  if (lNegative) return lValue == lLimit ? std::numeric_limits<int64_t>::min() : -int64_t(lValue);
  return int64_t(lValue);
}

int64_t HoldGranularity(int64_t aValue) { return std::clamp<int64_t>(aValue, 1, kPulseGranularityMax); }

// Rounds down to a whole tick, then clamps to at least one. With granularity 2 the tick is 60 ns:
// 200 becomes 180, and 50 rounds to 0 and is raised to 60. The granularity must not be 0, since
// the tick is a divisor.
int64_t HoldWidth(int64_t aNs, int64_t aGranularity) {
  const int64_t lTick = 30 * aGranularity;
  return std::clamp<int64_t>(aNs / lTick * lTick, lTick, kPulseWidthMaxTicks * lTick);
}

// Works like HoldWidth but with a floor of two ticks, so that the delay shown, which is one cycle
// less, is at least 1. With granularity 1, 100 becomes 90 and 40 becomes 60.
int64_t HoldDelay(int64_t aNs, int64_t aGranularity) {
  const int64_t lTick = 30 * aGranularity;
  return std::clamp<int64_t>(aNs / lTick * lTick, 2 * lTick, kPulseDelayMaxTicks * lTick);
}

// Just the sign of aSign counts, not its size. At a limit the delay stays where it is.
PulseTiming StepPulseDelay(PulseTiming aTiming, int aSign) {
  if (aSign == 0) return aTiming;
  const int64_t lTick = aTiming.Tick();
  aTiming.mDelayNs = std::clamp<int64_t>(aTiming.mDelayNs + (aSign > 0 ? lTick : -lTick), 2 * lTick,
                                         kPulseDelayMaxTicks * lTick);
  return aTiming;
}

PulseTiming StepPulseWidth(PulseTiming aTiming, int aSign) {
  if (aSign == 0) return aTiming;
  const int64_t lTick = aTiming.Tick();
  aTiming.mWidthNs = std::clamp<int64_t>(aTiming.mWidthNs + (aSign > 0 ? lTick : -lTick), lTick,
                                         kPulseWidthMaxTicks * lTick);
  return aTiming;
}

PulseTiming StepPulseGranularity(PulseTiming aTiming, int aSign) {
  if (aSign == 0) return aTiming;
  // The granularity changes first because width and delay are then fitted to the new tick. They
  // keep their nanoseconds as nearly as the grid permits, not their cycle counts: going from 1 to
  // 2, a width of 90 becomes 60 and a delay of 90 becomes 120. Stepping back does not restore the
  // old values.
  aTiming.mGranularity = HoldGranularity(aTiming.mGranularity + (aSign > 0 ? 1 : -1));
  aTiming.mWidthNs = HoldWidth(aTiming.mWidthNs, aTiming.mGranularity);
  aTiming.mDelayNs = HoldDelay(aTiming.mDelayNs, aTiming.mGranularity);
  return aTiming;
}

namespace {

// "(N cycles, Max=M)".
std::string Cycles(int64_t aCycles, const char* aMax) {
  std::string lText("(");
  lText.append(GroupDigits(uint64_t(aCycles)));
  lText.append(" cycles, Max=");
  lText.append(aMax);
  lText.append(")");
  return lText;
}

}  // namespace

PulseCycleTexts MakePulseCycleTexts(const PulseTiming& aTiming) {
  const int64_t lTick = aTiming.Tick();
  const int64_t lWidthCycles = aTiming.mWidthNs / lTick, lDelayCycles = aTiming.mDelayNs / lTick;
  PulseCycleTexts lTexts;
  lTexts.mWidth = Cycles(lWidthCycles, "65 535");
  // The delay is shown one cycle short, and the period is the sum of the two counts shown. With a
  // 30 ns tick, width 60 and delay 90 give 2, 2 and 4 cycles.
  lTexts.mDelay = Cycles(lDelayCycles - 1, "65 535");
  lTexts.mPeriod = Cycles(lWidthCycles + lDelayCycles - 1, "131 070");
  lTexts.mTick = GroupDigits(uint64_t(lTick)) + " ns";
  // Three decimals with a point whatever the locale says.
  const double lPeriod = double(aTiming.mDelayNs + aTiming.mWidthNs);
  const double lHertz = lPeriod > 0 ? 1e9 / lPeriod : 0.0;
  // Adding 0.5 before the cast rounds to the nearest thousandth. A period of 150 ns gives
  // "6666666.667".
  const uint64_t lThousandths = uint64_t(lHertz * 1000.0 + 0.5);
  char lText[64];
  std::snprintf(lText, sizeof(lText), "%" PRIu64 ".%03" PRIu64, lThousandths / 1000, lThousandths % 1000);
  lTexts.mFrequency = lText;
  return lTexts;
}

std::string PulseGenNoteText() {
  // Each line with what follows it: a line break, an empty line between paragraphs, or nothing.
  static constexpr const char* kLine = "\r\n";
  static constexpr const char* kParagraph = "\r\n\r\n";
  // The last two parts have nothing after them, so they join into one paragraph and the note ends
  // without a line break.
  static constexpr std::pair<const char*, const char*> kParts[] = {
      {"Important Note:", kParagraph},
      {"When operating in the CC Trigger - Standard mode:", kLine},
      {"   with Exposure Control set to 'Camera', take caution to ensure that:", kLine},
      {"   Period > First_frame_exposure_Standard + Readout_time", kParagraph},
      {"   with Exposure Control set to 'Pulse Width', take caution to ensure that:", kLine},
      {"   Period > Width + Readout_time", kParagraph},
      {"When operating in the CC Trigger - Double mode:", kLine},
      {"   take caution to ensure that: ", kLine},
      {"   Period > First_frame_exposure_Double + Readout_time", kParagraph},
      {"When operating in the CC Trigger - Fast mode:", kLine},
      {"   take caution to ensure that:", kLine},
      {"   Period > Readout_time", kParagraph},
      {"The camera's Readout_time is equal to 1/frame_rate. This time varies depending on the camera's "
       "operating mode ",
       ""},
      {"( i.e. number of taps, vertical window, etc. ). The current frame rate is displayed in the Orvex "
       "Configurator dialog's 'Speed' indicator box.",
       ""},
  };
  std::string lText;
  for (const auto& [lPart, lAfter] : kParts) {
    lText.append(lPart);
    lText.append(lAfter);
  }
  return lText;
}

int64_t ProgDelayUnitsFromMicroseconds(int64_t aMicroseconds) {
  // Beyond the range the product would overflow: held first.
  const int64_t lMicroseconds = std::clamp<int64_t>(aMicroseconds, 0, kProgDelayUnitMax);
  const int64_t lUnits = std::clamp<int64_t>(lMicroseconds * 990, kProgDelayUnitMin, kProgDelayUnitMax);
  // 990 is 11 times 90, so a product inside the limits is already a multiple of 90, as 10 gives
  // 9900. The rounding matters for a value the clamp has put on a limit.
  return lUnits / 90 * 90;
}

int64_t HoldEncoderTicks(int64_t aTicks) { return std::clamp<int64_t>(aTicks, 0, kEncoderTicksMax); }
