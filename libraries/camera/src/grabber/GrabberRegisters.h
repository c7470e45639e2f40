// The device registers of the grabber's image settings, for the grabber and its tests.
#pragma once

#include <cstdint>

#include "DeviceParameterIDs.h"
#include "GrabberParameterIDs.h"
#include "QvDeviceRegisters.h"

namespace grabber_register {
enum : uint32_t {
  IMAGE_SIZE = 0x0C,
  WINDOW_X = 0x10,
  WINDOW_Y = 0x14,
  IMAGE_FORMAT = 0x18,
  GRAB_CONTROL = 0x1C,
  WATER_LEVEL = 0x30,
  PIXEL_OPTIONS = 0x40,
  SIGNAL = 0x60,  // the Camera Link extension's signal register
  TAP_CONTROL = 0x100,
  TAP_WINDOWING_X1 = 0x104,  // then Y of tap 1, X and Y of taps 2 and 3, in pairs
  TAP_OFFSET0 = 0x11C,       // to 0x128
  TAP_LINE_PITCH = 0x130,
};
// A channel's copy of a register lies at address | channel << 16.
constexpr uint32_t CHANNEL_SHIFT = 16;
// Tap control: the device can rebuild the tap layout itself.
constexpr uint32_t TAP_CONTROL_PRESENT = 1u << 27;
constexpr uint32_t TAP_CONTROL_ENABLED = 1u << 28;
}  // namespace grabber_register

// The bits of a channel's grab-control word.
namespace grab_control {
constexpr uint32_t kImageCountMask = 0xFF;
constexpr uint32_t kRecord = 1u << 12;
constexpr uint32_t kSendRecorded = 2u << 12;
constexpr uint32_t kRecordingModeMask = 3u << 12;
constexpr uint32_t kRetrigger = 1u << 14;
constexpr uint32_t kFlush = 1u << 15;
constexpr uint32_t kGPIOTrigger = 1u << 28;
constexpr uint32_t kPipeCountMask = 3u << 29;
constexpr uint32_t kContinuous = 1u << 31;
}  // namespace grab_control

// Device configuration words of hardware tap reconstruction.
namespace grabber_config {
enum : uint16_t {
  TAP_WIDTH = CONFIG_TAP_WIDTH,
  TAP_HEIGHT_WRITE = CONFIG_TAP_HEIGHT,
  TAP_HEIGHT_READ = CONFIG_TAP_HEIGHT_READ,
};
// Set when the sensor dimension is given; bits 0-14 hold the count.
constexpr uint16_t SENSOR_DEFINED = 0x8000;
}  // namespace grabber_config
