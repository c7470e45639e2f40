/*
 * Describes a pixel format by its type ID, bit size, byte size and Bayer mark, and works out
 * buffer sizes from them. Questions about conversion go to the factory by type ID, with the "from"
 * forms asking the other type for its "to" answer. A separate function builds a readable name from
 * the bits of the ID.
 */
#include "QvPixelType.h"

#include <cstdio>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"

// The Bayer mark survives only with the RGB bit set in the ID; a grayscale type created with
// aBayer true reports false.
QvPixelType::QvPixelType(const PixelTypeID& aTypeID, unsigned short aBitSize, unsigned short aByteSize,
                         bool aBayer)
    : mTypeID(aTypeID),
      mBitSize(aBitSize),
      mByteSize(aByteSize),
      mBayer(aBayer && (aTypeID & PIXEL_TYPE_RGB) != 0) {}

QvPixelType::~QvPixelType() = default;

// The caller owns the copy, which is a plain QvPixelType built from the getters.
QvPixelType* QvPixelType::Clone() const {
  return new QvPixelType(GetTypeID(), GetPixelBitSize(), GetPixelByteSize(), IsBayerPattern());
}

const PixelTypeID& QvPixelType::GetTypeID() const { return mTypeID; }
unsigned short QvPixelType::GetPixelBitSize() const { return mBitSize; }
unsigned short QvPixelType::GetPixelByteSize() const { return mByteSize; }
bool QvPixelType::IsBayerPattern() const { return mBayer; }

uint32_t QvPixelType::GetBufferSizeFor(uint32_t aWidth, uint32_t aHeight) const {
  // Computed in 64 bits: a size that does not fit answers the largest value rather than a wrapped one.
  const uint64_t lPixels = uint64_t(aWidth) * aHeight;
  const unsigned short lBits = GetPixelBitSize();
  const bool lPacked = (mTypeID & PIXEL_TYPE_PACKED) != 0;
  uint64_t lBytes;
  if (lPacked && ((mTypeID & PIXEL_TYPE_GRAYSCALE) != 0 || IsBayerPattern()) &&
      (lBits == 10 || lBits == 12)) {
    // Two pixels share three bytes, and an odd total is rounded up to a full pair: 5 pixels count
    // as 6 and take 9 bytes. The rounding is done once for the image, not for each line.
    lBytes = (lPixels + (lPixels & 1)) * 3 / 2;
  } else if (lBits == 24 && GetPixelByteSize() == 3 && !lPacked) {
    // Unpacked 24-bit pixels are given four bytes each here, so 100 pixels need 400 bytes although
    // the byte size is 3.
    lBytes = lPixels * 4;
  } else {
    lBytes = lPixels * GetPixelByteSize();
  }
  return lBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(lBytes);
}

bool QvPixelType::HasConverterTo(const QvPixelType& aOther) const {
  return QvPixelTypeFactory::HasConverter(GetTypeID(), aOther.GetTypeID());
}

// Returns a reference and so cannot answer null; HasConverterTo is the way to ask first.
const QvPixelConverter& QvPixelType::GetConverterTo(const QvPixelType& aOther) const {
  return QvPixelTypeFactory::GetConverter(GetTypeID(), aOther.GetTypeID());
}

bool QvPixelType::HasConverterFrom(const QvPixelType& aOther) const { return aOther.HasConverterTo(*this); }

const QvPixelConverter& QvPixelType::GetConverterFrom(const QvPixelType& aOther) const {
  return aOther.GetConverterTo(*this);
}

// Replaces whatever aName held. The Bayer mark comes from aBayer, not from aType, so the caller
// must pass the matching one. A packed 12-bit Bayer type becomes "Bayer RGB 12-bits, Packed".
void BuildPixelTypeName(const PixelTypeID& aTypeID, const QvPixelType& aType, bool aBayer, QvString& aName) {
  const uint32_t lID = uint32_t(aTypeID);
  switch (lID & PIXEL_TYPE_COLORSPACE_MASK) {
    case PIXEL_TYPE_GRAYSCALE:
      aName = "Grayscale";
      break;
    case PIXEL_TYPE_RGB:
      aName = aBayer ? "Bayer RGB" : "RGB";
      break;
    case PIXEL_TYPE_YUV:
      aName = "YUV";
      break;
    default:
      aName = "Unknown Colorspace";
      break;
  }
  char lBits[16];
  // The largest unsigned short gives " 65535-bits", 11 characters and a terminator, which fits the
  // buffer.
  std::snprintf(lBits, sizeof(lBits), " %u-bits", unsigned(aType.GetPixelBitSize()));
  aName.append(lBits);
  static const struct {
    PixelTypeID mBit;
    const char* mText;
  } kModifiers[] = {
      {PIXEL_TYPE_NORMALIZED, ", Normalized"},
      {PIXEL_TYPE_INTERLACED, ", Interlaced"},
      {PIXEL_TYPE_PACKED, ", Packed"},
      {PIXEL_TYPE_PLANAR, ", Planar"},
      {PIXEL_TYPE_DUAL_LEFT_RIGHT, ", Dual Left+Right output"},
      {PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, ", Dual Left+Right Inverted output"},
      {PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, ", Dual Left Inverted+Right output"},
      {PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, ", Dual Left Inverted+Right Inverted output"},
      {PIXEL_TYPE_DUAL_LINES, ", Dual Lines output"}};
  const uint32_t lTap = lID & PIXEL_TYPE_TAP_MASK;
  for (const auto& lModifier : kModifiers) {
    // Ordinary modifiers are single tests and can add up, in table order. Tap layouts are values
    // of one shared field, so they are compared whole and at most one matches.
    const bool lTapBit = (lModifier.mBit & PIXEL_TYPE_TAP_MASK) != 0;
    // A tap field holding several layouts names none of them.
    if (lTapBit ? lTap == uint32_t(lModifier.mBit) : (lID & lModifier.mBit) != 0) {
      aName.append(lModifier.mText);
    }
  }
}
