// The device registers of the grabber's image settings and the device parameters the grabber reads,
// for the grabber and its tests.
#pragma once

#include <cstdint>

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

// The device parameters the grabber reads.
namespace grabber_device {
enum : uint32_t {
  MODULE_ID = 1,
  VERSION_MAJOR = 4,
  VERSION_MINOR = 5,
  ENABLE_HEARTBEAT = 19,
  DATA_SENDING_MODE = 23,
  DATA_SENDING_MODE_MASTER = 24,
  CHANNEL_COUNT = 26,
};
}  // namespace grabber_device

// The grabber's parameter identifiers.
namespace grabber_parameter {
enum : uint32_t {
  SIZE_X = 0,
  SIZE_Y = 1,
  UNDEFINED_SIZE_X = 2,
  UNDEFINED_SIZE_Y = 3,
  OFFSET_X = 4,
  OFFSET_Y = 5,
  DECIMATION_X = 6,
  DECIMATION_Y = 7,
  DECIMATION_BLOCK_X = 8,
  DECIMATION_BLOCK_Y = 9,
  PIXEL_DEPTH = 10,
  TAP_QUANTITY = 11,
  RGN_ENABLED = 12,
  LINE_SCAN = 13,
  INTERLACED = 14,
  NORMALIZED = 15,
  PACKED = 16,
  INTERLACED_FIELD_MODE = 17,
  IMAGE_SEQUENCE_IN_DATA = 18,
  WATER_LEVEL = 19,
  BAD_IMAGE_PASSTHROUGH = 20,
  IGNORE_MISSING_PACKETS = 21,
  MAXIMUM_PENDING_REQUESTS = 22,
  PIXEL_SHIFTING = 23,
  PIXEL_INVERSION = 24,
  PORT_MAPPING = 25,
  IMAGE_SIZE = 32,
  CHANNEL_COUNT = 33,
  MULTI_CHANNEL = 34,
  SINGLE_MODE_CHANNEL_ID = 35,
  ENABLE_HARDWARE_TAP_RECONSTRUCTION = 36,
  TAP_RECONSTRUCTION_SEGMENTED = 37,
  TAP_RECONSTRUCTION_TIME_MULTIPLEXED = 38,
  TAP_RECONSTRUCTION_TAPS_PER_ROW = 39,
  TAP_RECONSTRUCTION_TAPS_PER_COLUMN = 40,
  TAP_RECONSTRUCTION_SENSOR_WIDTH = 41,
  TAP_RECONSTRUCTION_SENSOR_HEIGHT = 42,
  FORCE_SINGLE_SHOT = 64,  // + channel
  FRAME_SKIP = 80,
  GPIO_TRIGGER = 96,
  AUTOMATIC_INTERNAL_RETRIGGER = 112,
  PIPE_COUNT = 128,
  TAP_RIGHT_TO_LEFT = 144,  // + tap
  TAP_BOTTOM_TO_TOP = 160,
  GRABBING_BUFFER = 256,
  GRABBING_FLAGS = 257,
  SUPPORTS_SEPARATE_CHANNEL_WINDOWING = 1024,
};
constexpr uint32_t CHANNEL_MAX = 4;
}  // namespace grabber_parameter
