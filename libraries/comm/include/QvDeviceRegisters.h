// The device's register and configuration-word addresses and the bits and masks of their values, as
// the host reads and writes them and the engine serves them. Registers are 32-bit words at byte
// addresses; configuration words are 16-bit words at byte addresses.
#pragma once

#include <cstdint>

// Registers.
enum : uint32_t {
  REGISTER_CONTROL = 4,
  REGISTER_PACKET_SIZE = 8,
  REGISTER_IMAGE_SIZE = 12,
  REGISTER_WIDTH = 16,
  REGISTER_HEIGHT = 20,
  REGISTER_PIXEL_FORMAT = 24,
  REGISTER_GRAB_CONTROL = 28,  // the last grab-control word of the channel
  // Also the addresses of the interrupt channel's mask command and acknowledge.
  REGISTER_INTERRUPT_MASK = 56,
  REGISTER_INTERRUPT_ACKNOWLEDGE = 60,
  // The device extensions' blocks and the extension features.
  REGISTER_GPIO_FUNCTION_SELECT = 112,
  REGISTER_GPIO_LOOK_UP_TABLE_ACCESS = 116,
  REGISTER_GPIO_INPUT_CONFIGURATION = 120,
  REGISTER_DEBOUNCING_INPUTS_0_1 = 148,
  REGISTER_DEBOUNCING_INPUTS_2_3 = 204,
  REGISTER_EXTENSION_CAPABILITIES = 240,
  REGISTER_GPIO_INTERRUPTS = 244,
  REGISTER_CAPABILITIES = 252,
  REGISTER_STREAMING_INTERFACE = 344,
  REGISTER_BULK_CAPABILITIES = 348,
};

// Bits of the control register: writing CONTROL_RESET resets the device; CONTROL_DATA_GENERATOR turns
// the device's test image generator on.
constexpr uint32_t CONTROL_RESET = 0x40000000;
constexpr uint32_t CONTROL_DATA_GENERATOR = 0x2;

// The grab-control word's bits that ask for images, as the device takes the word and keeps it in
// register 28: a continuous stream, or a count of images. A word with neither stops the channel.
constexpr uint32_t GRAB_CONTROL_CONTINUOUS = 0x80000000;
constexpr uint32_t GRAB_CONTROL_IMAGE_COUNT_MASK = 0xFF;
constexpr bool GrabControlAsksForImages(uint32_t aWord) {
  return (aWord & (GRAB_CONTROL_CONTINUOUS | GRAB_CONTROL_IMAGE_COUNT_MASK)) != 0;
}

// The packet size register keeps 14 bits.
constexpr uint32_t PACKET_SIZE_MASK = 0x3FFF;

// The capability register's bits mean something only with this bit set.
constexpr uint32_t CAPABILITIES_VALID = 0x80000000;

// The GPIO look-up table's access word: entry bits 0-15 (outputs Q0-Q15) in bits 0-15, the entry index
// in bits 16-23, entry bits 16 and 17 (Q16, Q17) in bits 26 and 27. A word with LUT_ACCESS_WRITE stores
// its entry; one without selects the entry that the next read of the register returns in the same
// layout. LUT_ACCESS_LAST marks the last entry of a table write, and every selection.
constexpr uint32_t LUT_ACCESS_WRITE = 0x80000000;
constexpr uint32_t LUT_ACCESS_LAST = 0x20000000;
constexpr uint32_t LUT_ENTRY_MASK = 0x3FFFF;
constexpr uint32_t LutAccessWord(uint32_t aIndex, uint32_t aEntry) {
  return (aEntry & 0xFFFF) | (aIndex & 0xFF) << 16 | (aEntry >> 16 & 3) << 26;
}
constexpr uint32_t LutAccessIndex(uint32_t aWord) { return aWord >> 16 & 0xFF; }
constexpr uint32_t LutAccessEntry(uint32_t aWord) { return (aWord & 0xFFFF) | (aWord >> 26 & 3) << 16; }

// The GPIO input configuration word: input i's 4-bit source, bits 0-1 in bits 2i and 2i+1, bits 2-3
// in bits 16+2i and 17+2i.
constexpr uint32_t GpioInputField(uint32_t aInput, uint32_t aSource) {
  return (aSource & 3) << (2 * aInput) | (aSource >> 2 & 3) << (16 + 2 * aInput);
}
constexpr uint32_t GpioInputSource(uint32_t aWord, uint32_t aInput) {
  return (aWord >> (2 * aInput) & 3) | (aWord >> (16 + 2 * aInput) & 3) << 2;
}

// Configuration words.
enum : uint16_t {
  CONFIG_PACKET_SIZE_ENABLE = 0,
  CONFIG_INTER_PACKET_DELAY = 4,  // ticks of 30 ns
  CONFIG_MULTICAST_GROUP = 6,
  // Hardware tap reconstruction: the tap width, and the tap height that is written at one address and
  // read back from another.
  CONFIG_TAP_WIDTH = 10,
  CONFIG_TAP_HEIGHT = 12,
  CONFIG_TAP_HEIGHT_READ = 16,
  CONFIG_HEARTBEAT_EXPIRATION = 18,
  CONFIG_MULTITARGET = 20,
};
