// Fuzz target of the signal names reader: any bytes as "gpio.xml", read for a few device identities.
// Every label kept is a whole item's text or an alias's, never past sixteen per input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lut/GPIOSignalNames.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lInput = qvfuzz::WriteInput("gpio.xml", aData, aSize);
  const GPIOIdentity kIdentities[] = {
      {.mModuleID = 0, .mSubModuleID = 0, .mVersionMajor = 0, .mVersionMinor = 0},
      {.mModuleID = 3, .mSubModuleID = 3, .mVersionMajor = 3, .mVersionMinor = 10},
      {.mModuleID = 255, .mSubModuleID = 255, .mVersionMajor = 255, .mVersionMinor = 255},
  };
  for (const GPIOIdentity& lIdentity : kIdentities) {
    const GPIOLabels lLabels = LoadSignalNames(lInput, lIdentity);
    if (lLabels.size() != GPIO_INPUT_COUNT || lLabels[0].size() != GPIO_LABEL_COUNT) abort();
  }
  return 0;
}
