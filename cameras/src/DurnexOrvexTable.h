// The family's parameter table, shared by the camera class and its process-wide values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex {

enum class Kind { kText, kInteger, kBool, kFloating, kLiveInteger, kLiveFloating };

struct ParameterInfo {
  const char* mName;
  Kind mKind;
  double mMin, mMax, mDefault;  // exact for every integer of the table
};

constexpr size_t PARAMETER_COUNT = 49;
extern const ParameterInfo kParameters[PARAMETER_COUNT];
bool IsFloating(Kind aKind);
// A pause of the camera objects, on the clock in force.
void Pause(uint32_t aMilliseconds);

// A pause of the camera objects, on the clock in force (tests see it through their pause hook).
void CameraPause(uint32_t aMilliseconds);

}  // namespace orvex
