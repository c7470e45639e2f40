#include "CorvelSrcFormats.h"

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"

namespace corvelsrc {

const char* BayerOrderName(uint32_t aBayerFlag) {
  if ((aBayerFlag & QvPixelConverter::FLAG_BAYER_GBRG) != 0) return "gbrg";
  if ((aBayerFlag & QvPixelConverter::FLAG_BAYER_RGGB) != 0) return "rggb";
  if ((aBayerFlag & QvPixelConverter::FLAG_BAYER_BGGR) != 0) return "bggr";
  return "grbg";
}

std::vector<OutputFormat> OutputFormatsFor(const PixelTypeID& aPixelType) {
  std::vector<OutputFormat> lFormats;
  auto lAdd = [&](OutputKind aKind, const char* aName, PixelTypeID aTarget, uint32_t aBytes) {
    if (aPixelType == aTarget) {
      lFormats.push_back({aKind, aName, true, aTarget, aBytes});
    } else if (QvPixelTypeFactory::HasConverter(aPixelType, aTarget)) {
      lFormats.push_back({aKind, aName, false, aTarget, aBytes});
    }
  };
  const bool lGrey = (aPixelType & PIXEL_TYPE_COLORSPACE_MASK) == PIXEL_TYPE_GRAYSCALE;
  const bool lBayer = aPixelType == BAYER_RGB_8 || aPixelType == BAYER_RGGB_8;
  if (lGrey) {
    // Deeper images first as 16 bits, so that nothing is cut unless asked for.
    const bool lDeep = (aPixelType & 0xFF) > (GRAYSCALE_8 & 0xFF);
    if (lDeep) lAdd(OutputKind::RAW_VIDEO, "GRAY16_LE", GRAYSCALE_16, 2);
    lAdd(OutputKind::RAW_VIDEO, "GRAY8", GRAYSCALE_8, 1);
  }
  if (lBayer) {
    // The mosaic as it came; its order is the camera's and is named when the caps are made.
    lFormats.push_back({OutputKind::BAYER, "", true, aPixelType, 1});
  }
  lAdd(OutputKind::RAW_VIDEO, "BGRx", BGR_32, 4);
  lAdd(OutputKind::RAW_VIDEO, "RGB", RGB_24, 3);
  lAdd(OutputKind::RAW_VIDEO, "BGR", BGR_24, 3);
  return lFormats;
}

}  // namespace corvelsrc
