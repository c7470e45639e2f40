// The device's UDP ports, the one definition that the host libraries, the software device engine and
// the drivers all use: commands and their answers, interrupts, and data channel n at DEVICE_PORT_DATA + n.
#pragma once

#include <cstdint>

constexpr uint16_t DEVICE_PORT_COMMAND = 20200;
constexpr uint16_t DEVICE_PORT_INTERRUPT = 20201;
constexpr uint16_t DEVICE_PORT_DATA = 20202;
