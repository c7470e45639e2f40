// The pulse generator and trigger delay panels' pure parts: numbers grouped by thousands with blanks
// and read back, the pulse timing held to whole ticks within the generators' limits, the texts of
// cycles and frequency, the note, and the delay panels' values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QvTypes.h"

// A blank before every group of three digits counted from the right, never at the start.
QV_EXPORT std::string GroupDigits(uint64_t aValue);
// Every blank removed, then a signed decimal: leading white space and a sign, digits up to the first
// other character, 0 without a digit.
QV_EXPORT int64_t ReadGroupedNumber(std::string_view aText);

// The pulse timing: ticks of 30 ns x granularity; width 1 to 65535 ticks, delay 2 to 65536 ticks.
struct PulseTiming {
  int64_t mGranularity = 1;
  int64_t mWidthNs = 30;
  int64_t mDelayNs = 60;
  int64_t Tick() const { return 30 * mGranularity; }
  bool operator==(const PulseTiming&) const = default;
};
inline constexpr int64_t kPulseGranularityMax = 65535;
inline constexpr int64_t kPulseWidthMaxTicks = 65535;
inline constexpr int64_t kPulseDelayMaxTicks = 65536;

// The granularity factor held within 1 and 65535.
QV_EXPORT int64_t HoldGranularity(int64_t aValue);
// Cut down to whole ticks, then held within one tick and 65535 ticks.
QV_EXPORT int64_t HoldWidth(int64_t aNs, int64_t aGranularity);
// Cut down to whole ticks, then held within two ticks and 65536 ticks.
QV_EXPORT int64_t HoldDelay(int64_t aNs, int64_t aGranularity);
// An arrow step (aSign +1 or -1) of the delay, the width or the granularity; 0 changes nothing.
QV_EXPORT PulseTiming StepPulseDelay(PulseTiming aTiming, int aSign);
QV_EXPORT PulseTiming StepPulseWidth(PulseTiming aTiming, int aSign);
QV_EXPORT PulseTiming StepPulseGranularity(PulseTiming aTiming, int aSign);

// The texts beside the values: width, delay and period in cycles, the tick's length, the frequency.
struct PulseCycleTexts {
  std::string mWidth, mDelay, mPeriod, mTick, mFrequency;
};
QV_EXPORT PulseCycleTexts MakePulseCycleTexts(const PulseTiming& aTiming);

// The note under the pulse generator, its lines joined with CR LF as the panel shows it.
QV_EXPORT std::string PulseGenNoteText();

// The programmable delay: the edit's microseconds n as units of 1/990 us, held within one and 65535
// delayer ticks of 90 units and cut to whole ticks.
QV_EXPORT int64_t ProgDelayUnitsFromMicroseconds(int64_t aMicroseconds);
inline constexpr int64_t kProgDelayUnitMin = 90;
inline constexpr int64_t kProgDelayUnitMax = 5898150;
// The encoder delay: held within 0 and 4294967295 pulses.
QV_EXPORT int64_t HoldEncoderTicks(int64_t aTicks);
inline constexpr int64_t kEncoderTicksMax = 4294967295LL;
