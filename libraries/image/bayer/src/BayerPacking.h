// The destination layouts that the Bayer line bodies write.
#pragma once

#include <cstdint>

enum class BayerPacking : uint8_t {
  RGB16,  // one little-endian word: r >> 3 in bits 15-11, g >> 2 in bits 10-5, b >> 3 in bits 4-0
  RGB24,  // bytes r, g, b
  BGR24,  // bytes b, g, r
  RGB32,  // bytes r, g, b, 0
  BGR32,  // bytes b, g, r, 0
  RGB48,  // three little-endian words r, g, b (16-bit values)
};
