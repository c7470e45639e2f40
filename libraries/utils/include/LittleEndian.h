// Little-endian byte access for the wire packets and the records shared with the drivers: every
// multi-byte field is read and written byte by byte, whatever the host's order and alignment.
#pragma once

#include <cstdint>

inline uint16_t GetLE16(const uint8_t* aBytes) { return uint16_t(aBytes[0] | (aBytes[1] << 8)); }

inline uint32_t GetLE32(const uint8_t* aBytes) {
  return uint32_t(aBytes[0]) | (uint32_t(aBytes[1]) << 8) | (uint32_t(aBytes[2]) << 16) |
         (uint32_t(aBytes[3]) << 24);
}

inline void PutLE16(uint8_t* aBytes, uint16_t aValue) {
  aBytes[0] = uint8_t(aValue);
  aBytes[1] = uint8_t(aValue >> 8);
}

inline void PutLE32(uint8_t* aBytes, uint32_t aValue) {
  aBytes[0] = uint8_t(aValue);
  aBytes[1] = uint8_t(aValue >> 8);
  aBytes[2] = uint8_t(aValue >> 16);
  aBytes[3] = uint8_t(aValue >> 24);
}
