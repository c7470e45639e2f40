// The public vocabulary of the camera: the identifiers of the parameters every camera declares.
#pragma once

#ifdef __cplusplus
#include <cstdint>

namespace camera_parameter {
enum : uint32_t {
  SIZE_X = 0,
  SIZE_Y = 1,
  OFFSET_X = 2,
  OFFSET_Y = 3,
  DECIMATION_X = 4,
  DECIMATION_Y = 5,
  DECIMATION_BLOCK_X = 6,
  DECIMATION_BLOCK_Y = 7,
  BINNING_X = 8,
  BINNING_Y = 9,
  PIXEL_TYPE = 10,
  TAP_QUANTITY = 11,
  IMAGE_TYPE = 12,
  SYNCHRONIZATION_MODE = 13,
  EXPOSURE_TIME = 14,
  FRAME_RATE = 15,
  DIGITAL_SHIFT = 16,
  TEST_PATTERN = 17,
  IMAGE_FLIP = 18,
  BLACK_LEVEL = 19,
  VENDOR_NAME = 20,
  CAMERA_MODEL = 21,
  PRODUCT_ID = 22,
  SERIAL_NUMBER = 23,
  INTERLACED_INVERSION = 24,
  AUTO_PARAMETER_IMPLEMENTATION = 25,
  STARTING_BAYER_FLAG = 32,
  ADJUST_BAYER_FLAG_WITH_OFFSETS = 33,
  CONVERSION_FLAGS = 34,
  RGB_FILTER_RED_GAIN = 35,
  RGB_FILTER_GREEN_GAIN = 36,
  RGB_FILTER_BLUE_GAIN = 37,
  RGB_FILTER_RED_OFFSET = 38,
  RGB_FILTER_GREEN_OFFSET = 39,
  RGB_FILTER_BLUE_OFFSET = 40,
  GAIN = 64,
  TAP_GAIN = 65,  // + tap, from tap 0 ("Gain 1")
  OFFSET = 96,
  TAP_OFFSET = 97,  // + tap, from tap 0 ("Offset 1")
};
}  // namespace camera_parameter

#endif  // __cplusplus
