// The readable names of the GPIO look-up table's signal sources, read from "gpio.xml" for one device:
// per input, up to sixteen labels in the order of the input's 4-bit source values.
#pragma once

#include <qvp/visibility.h>

#include <array>
#include <cstdint>
#include <string>

#include "QvString.h"

struct GPIOIdentity {
  uint8_t mModuleID = 0;
  uint8_t mSubModuleID = 0;
  uint8_t mVersionMajor = 0;
  uint8_t mVersionMinor = 0;
};

constexpr uint32_t GPIO_INPUT_COUNT = 8;
constexpr uint32_t GPIO_LABEL_COUNT = 16;
using GPIOLabels = std::array<std::array<QvString, GPIO_LABEL_COUNT>, GPIO_INPUT_COUNT>;

// The labels the file at aPath gives the device: its "default" definitions, then those of each
// matching "module" and of that module's applicable "version" elements, each followed by its matching
// "sub_module". All empty when the file cannot be read or has no "labels" section with a "default".
QV_INTERNAL GPIOLabels LoadSignalNames(const std::string& aPath, const GPIOIdentity& aIdentity);

// The file beside the libraries.
QV_INTERNAL std::string GPIOSignalNamesPath();
