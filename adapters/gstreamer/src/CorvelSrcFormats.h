// The outputs the source element offers for a camera image: which GStreamer formats, in the order of
// preference, and how each is made from the image (copied as it came, or through the kit's
// converters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QvPixelTypeID.h"

namespace corvelsrc {

enum class OutputKind { RAW_VIDEO, BAYER };

struct OutputFormat {
  OutputKind mKind = OutputKind::RAW_VIDEO;
  // The caps' format field: "GRAY8", "GRAY16_LE", "BGRx", "RGB", "BGR", or a Bayer order.
  std::string mName;
  // Copied as it came when the image's type is the target; otherwise converted into mTarget.
  bool mCopy = false;
  PixelTypeID mTarget = 0;
  uint32_t mBytesPerPixel = 1;
};

// The Bayer order of the converters' phase flag (0: the phase they take without one).
const char* BayerOrderName(uint32_t aBayerFlag);

// The formats for an image of aPixelType, best first; empty when none can be made.
std::vector<OutputFormat> OutputFormatsFor(const PixelTypeID& aPixelType);

// A row of the output: whole 32-bit words, as GStreamer lays out raw video and Bayer rows.
inline uint32_t OutputStride(uint32_t aWidth, uint32_t aBytesPerPixel) {
  return (aWidth * aBytesPerPixel + 3) & ~3u;
}

}  // namespace corvelsrc
