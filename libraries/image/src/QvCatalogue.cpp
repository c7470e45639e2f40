// The catalogue of pixel types and converters that the library offers from the moment it is loaded.
// One object builds everything in a fixed order, group by group: the converters of a group first (the
// first object built for a pair is the one the factory hands out), then the group's types, whose
// registration adds identities only where no converter holds the pair yet.

#include <cstdint>
#include <vector>

#include "CataloguePrivate.h"
#include "GrayscalePrivate.h"
#include "QvBayerConverters.h"
#include "QvComplexConverter.h"
#include "QvGrayscaleConverters.h"
#include "QvIdentityConverter.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypes.h"
#include "QvRGBConverters.h"
#include "QvYUVConverters.h"

namespace {

// Constants typed as PixelTypeID keep sums such as kGray8 | kInterlaced in one type. The braced
// lists in the range-for loops below need that, since a list of mixed types does not compile
// there.
constexpr PixelTypeID kInterlaced = PIXEL_TYPE_INTERLACED;
constexpr PixelTypeID kNormalized = PIXEL_TYPE_NORMALIZED;
constexpr PixelTypeID kPacked = PIXEL_TYPE_PACKED;
// The order counts: WideBayerGroup takes entry 0, left+right, by index, while Group4,
// GrayscaleGroup and Group10 walk the four entries and build their objects in this order.
constexpr PixelTypeID kDualLayouts[] = {PIXEL_TYPE_DUAL_LEFT_RIGHT, PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
                                        PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
                                        PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED};
constexpr PixelTypeID kDualLines = PIXEL_TYPE_DUAL_LINES;

constexpr PixelTypeID kRGB16 = RGB_16;
constexpr PixelTypeID kRGB24 = RGB_24;
constexpr PixelTypeID kBGR24 = BGR_24;
constexpr PixelTypeID kRGB32 = RGB_32;
constexpr PixelTypeID kBGR32 = BGR_32;
constexpr PixelTypeID kGray8 = GRAYSCALE_8;

// Gives a type's constructor the shape of a plain function pointer, which a constructor itself
// cannot have, so a table row can name its class. The caller owns the object returned;
// RegisterTypes deletes it.
template <class T>
QvPixelType* Make(const PixelTypeID& aTypeID) {
  return new T(aTypeID);
}

// One pixel type to register. The table is constant data, and nothing is constructed from a row
// until RegisterTypes reaches the row's group.
struct TypeRow {
  // Matched against the argument of RegisterTypes. A row whose number no group method passes would
  // not be registered, and nothing would report it.
  int mGroup;
  PixelTypeID mTypeID;
  // Called with mTypeID of the same row, so one class serves several rows: QvGrayscale8, for
  // instance, stands behind the progressive, the interlaced and the dual forms.
  QvPixelType* (*mMake)(const PixelTypeID&);
  const char* mName;
  // When false, RegisterTypes passes a null name and mName serves only the reader. Editing mName
  // in such a row changes nothing at run time.
  bool mNameGiven;
};

// In registration order; the names of the rows that do not give theirs are what the factory builds.
const TypeRow kTypes[] = {
    {1, RGB_16, Make<QvRGB16>, "RGB 16-bits", false},
    {2, BAYER_RGB_10, Make<QvBayerRGB10>, "Bayer RGB 10-bits", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_INTERLACED, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Interlaced", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Normalized", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED | PIXEL_TYPE_INTERLACED, Make<QvBayerRGB10>,
     "Bayer RGB 10-bits, Normalized, Interlaced", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_PACKED, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGB10>,
     "Bayer RGB 10-bits, Packed, Dual Left+Right output", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGB10>,
     "Bayer RGB 10-bits, Packed, Dual Left+Right Inverted output", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGB10>,
     "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right output", false},
    {2, BAYER_RGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGB10>,
     "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right Inverted output", false},
    {2, BAYER_RGGB_10, Make<QvBayerRGGB10>, "Bayer RGGB, 10-bits (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_INTERLACED, Make<QvBayerRGGB10>,
     "Bayer RGGB 10-bits, Interlaced (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_NORMALIZED, Make<QvBayerRGGB10>,
     "Bayer RGGB 10-bits, Normalized (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_NORMALIZED | PIXEL_TYPE_INTERLACED, Make<QvBayerRGGB10>,
     "Bayer RGGB 10-bits, Normalized, Interlaced (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_PACKED, Make<QvBayerRGGB10>, "Bayer RGGB 10-bits, Packed (deprecated)",
     true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left+Right Output (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left+Right Inverted Output (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Output (deprecated)", true},
    {2, BAYER_RGGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {3, BAYER_RGB_12, Make<QvBayerRGB12>, "Bayer RGB 12-bits", false},
    {3, BAYER_RGB_12_NORMALIZED, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Normalized", false},
    {3, BAYER_RGB_12 | PIXEL_TYPE_PACKED, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed", false},
    {3, BAYER_RGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGB12>,
     "Bayer RGB 12-bits, Packed, Dual Left+Right output", false},
    {3, BAYER_RGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGB12>,
     "Bayer RGB 12-bits, Packed, Dual Left+Right Inverted output", false},
    {3, BAYER_RGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGB12>,
     "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right output", false},
    {3, BAYER_RGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGB12>,
     "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right Inverted output", false},
    {3, BAYER_RGGB_12, Make<QvBayerRGGB12>, "Bayer RGGB, 12-bits (deprecated)", true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_NORMALIZED, Make<QvBayerRGGB12>,
     "Bayer RGGB 12-bits, Normalized (deprecated)", true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_PACKED, Make<QvBayerRGGB12>, "Bayer RGGB 12-bits, Packed (deprecated)",
     true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left+Right Output (deprecated)", true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left+Right Inverted Output (deprecated)", true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Output (deprecated)", true},
    {3, BAYER_RGGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {4, BAYER_RGB_8, Make<QvBayerRGB8>, "Bayer RGB 8-bits", false},
    {4, BAYER_RGB_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGB8>,
     "Bayer RGB 8-bits, Dual Left+Right output", false},
    {4, BAYER_RGB_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGB8>,
     "Bayer RGB 8-bits, Dual Left+Right Inverted output", false},
    {4, BAYER_RGB_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGB8>,
     "Bayer RGB 8-bits, Dual Left Inverted+Right output", false},
    {4, BAYER_RGB_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGB8>,
     "Bayer RGB 8-bits, Dual Left Inverted+Right Inverted output", false},
    {4, BAYER_RGGB_8, Make<QvBayerRGGB8>, "Bayer RGGB 8-bits (deprecated)", true},
    {4, BAYER_RGGB_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvBayerRGGB8>,
     "Bayer RGGB, 8-bits, Dual Left+Right Output (deprecated)", true},
    {4, BAYER_RGGB_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvBayerRGGB8>,
     "Bayer RGGB 8-bits, Dual Left+Right Inverted Output (deprecated)", true},
    {4, BAYER_RGGB_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvBayerRGGB8>,
     "Bayer RGGB 8-bits, Dual Left Inverted+Right Output (deprecated)", true},
    {4, BAYER_RGGB_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvBayerRGGB8>,
     "Bayer RGGB 8-bits, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {5, GRAYSCALE_10, Make<QvGrayscale10>, "Grayscale 10-bits", false},
    {5, GRAYSCALE_10_INTERLACED, Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced", false},
    {5, GRAYSCALE_10_NORMALIZED, Make<QvGrayscale10>, "Grayscale 10-bits, Normalized", false},
    {5, GRAYSCALE_10_INTERLACED_NORMALIZED, Make<QvGrayscale10>, "Grayscale 10-bits, Normalized, Interlaced",
     false},
    {5, GRAYSCALE_10 | PIXEL_TYPE_PACKED, Make<QvGrayscale10>, "Grayscale 10-bits, Packed", false},
    {5, GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED, Make<QvGrayscale10>,
     "Grayscale 10-bits, Interlaced, Packed", false},
    {5, GRAYSCALE_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvGrayscale10>,
     "Grayscale 10-bits, Packed, Dual Left+Right output", false},
    {5, GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvGrayscale10>,
     "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right output", false},
    {5, GRAYSCALE_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvGrayscale10>,
     "Grayscale 10-bits, Packed, Dual Left+Right Inverted output", false},
    {5, GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
     Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right Inverted output", false},
    {5, GRAYSCALE_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvGrayscale10>,
     "Grayscale 10-bits, Packed, Dual Left Inverted+Right output", false},
    {5, GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
     Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right output", false},
    {5, GRAYSCALE_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvGrayscale10>,
     "Grayscale 10-bits, Packed, Dual Left Inverted+Right Inverted output", false},
    {5, GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
     Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {6, GRAYSCALE_12, Make<QvGrayscale12>, "Grayscale 12-bits", false},
    {6, GRAYSCALE_12_INTERLACED, Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced", false},
    {6, GRAYSCALE_12_NORMALIZED, Make<QvGrayscale12>, "Grayscale 12-bits, Normalized", false},
    {6, GRAYSCALE_12_INTERLACED_NORMALIZED, Make<QvGrayscale12>, "Grayscale 12-bits, Normalized, Interlaced",
     false},
    {6, GRAYSCALE_12 | PIXEL_TYPE_PACKED, Make<QvGrayscale12>, "Grayscale 12-bits, Packed", false},
    {6, GRAYSCALE_12_INTERLACED | PIXEL_TYPE_PACKED, Make<QvGrayscale12>,
     "Grayscale 12-bits, Interlaced, Packed", false},
    {6, GRAYSCALE_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvGrayscale12>,
     "Grayscale 12-bits, Packed, Dual Left+Right output", false},
    {6, GRAYSCALE_12_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvGrayscale12>,
     "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right output", false},
    {6, GRAYSCALE_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvGrayscale12>,
     "Grayscale 12-bits, Packed, Dual Left+Right Inverted output", false},
    {6, GRAYSCALE_12_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
     Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right Inverted output", false},
    {6, GRAYSCALE_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvGrayscale12>,
     "Grayscale 12-bits, Packed, Dual Left Inverted+Right output", false},
    {6, GRAYSCALE_12_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
     Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right output", false},
    {6, GRAYSCALE_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvGrayscale12>,
     "Grayscale 12-bits, Packed, Dual Left Inverted+Right Inverted output", false},
    {6, GRAYSCALE_12_INTERLACED | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
     Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {7, GRAYSCALE_14, Make<QvGrayscale14>, "Grayscale 14-bits", false},
    {7, GRAYSCALE_14_INTERLACED, Make<QvGrayscale14>, "Grayscale 14-bits, Interlaced", false},
    {7, GRAYSCALE_14_NORMALIZED, Make<QvGrayscale14>, "Grayscale 14-bits, Normalized", false},
    {7, GRAYSCALE_14_INTERLACED_NORMALIZED, Make<QvGrayscale14>, "Grayscale 14-bits, Normalized, Interlaced",
     false},
    {8, GRAYSCALE_16, Make<QvGrayscale16>, "Grayscale 16-bits", false},
    {8, GRAYSCALE_16_INTERLACED, Make<QvGrayscale16>, "Grayscale 16-bits, Interlaced", false},
    {8, GRAYSCALE_16_NORMALIZED, Make<QvGrayscale16>, "Grayscale 16-bits, Normalized", false},
    {8, GRAYSCALE_16_INTERLACED_NORMALIZED, Make<QvGrayscale16>, "Grayscale 16-bits, Normalized, Interlaced",
     false},
    {9, GRAYSCALE_4 | PIXEL_TYPE_PACKED, Make<QvGrayscale4>, "Grayscale 4-bits, Packed", false},
    {10, GRAYSCALE_8, Make<QvGrayscale8>, "Grayscale 8-bits", false},
    {10, GRAYSCALE_8_INTERLACED, Make<QvGrayscale8>, "Grayscale 8-bits, Interlaced", false},
    {10, GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT, Make<QvGrayscale8>,
     "Grayscale 8-bits, Dual Left+Right output", false},
    {10, GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED, Make<QvGrayscale8>,
     "Grayscale 8-bits, Dual Left+Right Inverted output", false},
    {10, GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, Make<QvGrayscale8>,
     "Grayscale 8-bits, Dual Left Inverted+Right output", false},
    {10, GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED, Make<QvGrayscale8>,
     "Grayscale 8-bits, Dual Left Inverted+Right Inverted output", false},
    {10, GRAYSCALE_8 | PIXEL_TYPE_DUAL_LINES, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Lines output",
     false},
    {11, RGB_24, Make<QvRGB24>, "RGB 24-bits", false},
    {11, RGB_24 | PIXEL_TYPE_PACKED, Make<QvRGB24>, "RGB 24-bits, Packed", false},
    {11, RGB_24 | PIXEL_TYPE_PLANAR, Make<QvRGB24>, "RGB 24-bits, Planar", false},
    {11, BGR_24, Make<QvBGR24>, "BGR 24-bits", true},
    {11, BGR_24 | PIXEL_TYPE_PACKED, Make<QvBGR24>, "BGR 24-bits, Packed", true},
    {11, RGB_8_3, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits)", true},
    {11, RGB_8_3 | PIXEL_TYPE_PACKED, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits), Packed", true},
    {11, RGB_8_3 | PIXEL_TYPE_PLANAR, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits), Planar", true},
    {12, RGB_32, Make<QvRGB32>, "RGB 32-bits", false},
    {12, BGR_32, Make<QvBGR32>, "RGB 32-bits", false},
    {12, RGB_8_4, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits)", true},
    {12, RGB_8_4 | PIXEL_TYPE_PACKED, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits), Packed", true},
    {12, RGB_8_4 | PIXEL_TYPE_PLANAR, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits), Planar", true},
    {13, RGB_48, Make<QvRGB48>, "RGB 48-bits", false},
    {13, RGB_48_NORMALIZED, Make<QvRGB48>, "RGB 48-bits, Normalized", false},
    {13, RGB_48_10BITS, Make<QvRGB48_10Bits>, "RGB 48-bits (3 x 10 bits)", true},
    {13, RGB_48_10BITS | PIXEL_TYPE_NORMALIZED, Make<QvRGB48_10Bits>, "RGB 48-bits (3 x 10 bits), Normalized",
     true},
    {13, RGB_48_12BITS, Make<QvRGB48_12Bits>, "RGB 48-bits (3 x 12 bits)", true},
    {13, RGB_48_12BITS | PIXEL_TYPE_NORMALIZED, Make<QvRGB48_12Bits>, "RGB 48-bits (3 x 12 bits), Normalized",
     true},
    {14, RGB_64, Make<QvRGB64>, "RGB 64-bits", false},
    {14, RGB_64_NORMALIZED, Make<QvRGB64>, "RGB 64-bits, Normalized", false},
    {14, RGB_64_10BITS, Make<QvRGB64_10Bits>, "RGB 64-bits (4 x 10 bits)", true},
    {14, RGB_64_10BITS | PIXEL_TYPE_NORMALIZED, Make<QvRGB64_10Bits>, "RGB 64-bits (4 x 10 bits), Normalized",
     true},
    {14, RGB_64_12BITS, Make<QvRGB64_12Bits>, "RGB 64-bits (4 x 12 bits)", true},
    {14, RGB_64_12BITS | PIXEL_TYPE_NORMALIZED, Make<QvRGB64_12Bits>, "RGB 64-bits (4 x 12 bits), Normalized",
     true},
    {15, YUV_10, Make<QvYUV10>, "YUV 10-bits 4:2:2", true},
    {15, YUV_10_INTERLACED, Make<QvYUV10>, "YUV 10-bits 4:2:2, Interlaced", true},
    {15, YUV_10_NORMALIZED, Make<QvYUV10>, "YUV 10-bits 4:2:2, Normalized", true},
    {15, YUV_10_INTERLACED_NORMALIZED, Make<QvYUV10>, "YUV 10-bits 4:2:2, Normalized, Interlaced", true},
    {16, YUV_8, Make<QvYUV8>, "YUV 8-bits 4:2:2", true},
    {16, YUV_8_INTERLACED, Make<QvYUV8>, "YUV 8-bits 4:2:2, Interlaced", true},
    {16, YUV_8_444 | PIXEL_TYPE_PACKED, Make<QvYUV8_444>, "YUV 8-bits 4:4:4, Packed", true},
    {16, YUV_8_444 | PIXEL_TYPE_INTERLACED | PIXEL_TYPE_PACKED, Make<QvYUV8_444>,
     "YUV 8-bits 4:4:4, Packed, Interlaced", true},
    {16, YCRCB_8_444 | PIXEL_TYPE_PACKED, Make<QvYCrCb>, "YCrCb 8-bits 4:4:4, Packed", true},
    {16, YCRCB_8_444 | PIXEL_TYPE_INTERLACED | PIXEL_TYPE_PACKED, Make<QvYCrCb>,
     "YCrCb 8-bits 4:4:4, Packed, Interlaced", true},
};

// The display converters of one source: RGB_16, RGB_24, BGR_24, RGB_32, BGR_32 and the planar chain.
struct Display {
  // The same object as mByDestination[1], kept under its own name because the planar chain starts
  // from it. The struct owns nothing; the catalogue's object list does.
  const QvPixelConverter* mRGB24 = nullptr;
  // Indexed 0 RGB_16, 1 RGB_24, 2 BGR_24, 3 RGB_32, 4 BGR_32, as DisplaySet fills it. Group10
  // relies on index 1 being RGB_24.
  const QvPixelConverter* mByDestination[5] = {};
  const QvPixelConverter* mPlanar = nullptr;  // the chain through the group's planar converter
};

// Owner of the built-in converters. The constructor runs the group methods; they create objects
// through Add and Chain, which record them, and hand the group's types to the factory through
// RegisterTypes. Pointers kept elsewhere in the class, and in Display, only refer to objects in
// mObjects and stay valid as long as the catalogue lives.
class Catalogue {
 public:
  // Does the whole build, so a finished Catalogue is already complete and only its counts are read
  // afterwards.
  Catalogue();
  // Deletes in reverse order of building. A chain is always built after the two converters it is
  // given, so it goes before them and does not outlive its parts. Deleting through the base
  // pointer relies on the virtual destructor of QvPixelConverter.
  ~Catalogue() {
    for (auto lIt = mObjects.rbegin(); lIt != mObjects.rend(); ++lIt) delete *lIt;
  }
  // A copy would hold the same raw pointers and delete each converter a second time.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The first number includes the chains, because Chain records its objects through Add; subtract
  // mChains to get the single-step converters. Type objects are not counted, as they are gone once
  // registered.
  CatalogueCounts Counts() const { return {uint32_t(mObjects.size()), mChains, mObjects}; }

 private:
  // Builds one converter, makes the catalogue its owner and returns it with its concrete type. The
  // order of the calls is the order of building, which decides the converter handed out when two
  // serve the same pair, so moving a call can change results.
  template <class T, class... Args>
  T* Add(Args&&... aArgs) {
    // The cast does what std::forward does: arguments reach the constructor with the types the
    // caller wrote, such as 0u or int16_t(4).
    T* lObject = new T(static_cast<Args&&>(aArgs)...);
    mObjects.push_back(lObject);
    return lObject;
  }
  // Joins two existing converters into one, aFirst running before aSecond. The result is itself a
  // converter and may be a part of a further chain, as DisplaySet's planar chain is in
  // ChainDisplay. Both arguments must already be recorded, so that the destructor's reverse order
  // holds.
  const QvPixelConverter* Chain(const QvPixelConverter* aFirst, const QvPixelConverter* aSecond) {
    ++mChains;
    return Add<QvComplexConverter>(aFirst, aSecond);
  }
  // The chains from aFirst through each converter of aDisplay, the planar one included.
  void ChainDisplay(const QvPixelConverter* aFirst, const Display& aDisplay) {
    // Six chains come out of one call: five here and the planar one below. aDisplay must come from
    // DisplaySet, as a default Display would pass null pointers on.
    for (const QvPixelConverter* lSecond : aDisplay.mByDestination) Chain(aFirst, lSecond);
    // This second part is a chain already, RGB_24 and then planar, so the result runs three steps:
    // aFirst, to RGB_24, to planar.
    Chain(aFirst, aDisplay.mPlanar);
  }

  // Builds the five display converters with the three makers and the planar chain through the group's
  // own planar converter.
  template <class Make16, class Make24, class Make32>
  Display DisplaySet(Make16 aMake16, Make24 aMake24, Make32 aMake32) {
    // Adds six objects, five converters and one chain, always in the same order. The makers differ
    // from group to group only in class and arguments; they run inside this call, so their
    // captures by reference stay valid. Callers that need no further chains drop the result, since
    // mObjects already owns the objects.
    Display lDisplay;
    lDisplay.mByDestination[0] = aMake16();
    // The maker's argument is the BGR switch: false gives RGB order, true BGR order, for the
    // 24-bit pair here and the 32-bit pair below.
    lDisplay.mByDestination[1] = aMake24(false);
    lDisplay.mByDestination[2] = aMake24(true);
    lDisplay.mByDestination[3] = aMake32(false);
    lDisplay.mByDestination[4] = aMake32(true);
    lDisplay.mRGB24 = lDisplay.mByDestination[1];
    // Needs mPlanar of the current group, so NewPlanar has to run before the first DisplaySet. The
    // RGB-ordered converter is the one chained, because the planar converter is built for RGB_24
    // sources.
    lDisplay.mPlanar = Chain(lDisplay.mRGB24, mPlanar);
    return lDisplay;
  }

  // Registers the rows of one group in table order. Apart from group 9, the group methods call it
  // last: registration fills in an identity only for a pair without a converter, so the group's
  // own converters have to exist by then.
  void RegisterTypes(int aGroup) {
    for (const TypeRow& lRow : kTypes) {
      if (lRow.mGroup != aGroup) continue;
      // The object serves this one registration. It is built, passed to the factory and deleted
      // within the same pass of the loop, and ownership stays here throughout.
      QvPixelType* lType = lRow.mMake(lRow.mTypeID);
      // The null pointer asks the factory to build the name; a given name replaces it, as for the
      // RGGB rows marked deprecated.
      QvPixelTypeFactory::RegisterPixelType(lRow.mTypeID, lType, lRow.mNameGiven ? lRow.mName : nullptr);
      delete lType;
    }
  }

  // Each group but 1 and 9 chains to planar RGB_24 through its own copy; only group 1's is registered.
  void NewPlanar() { mPlanar = Add<QvRGB24ToRGB24Planar>(kRGB24, 0u); }

  // The group methods are called only from the constructor, in rising group number. Those with a
  // parameter serve several groups: WideBayerGroup 2 and 3, GrayscaleGroup 5 to 8, Group13And14
  // the two in its name.
  void Group1();
  void WideBayerGroup(bool a12);
  void Group4();
  void GrayscaleGroup(PixelTypeID aGray, uint32_t aBits);
  void Group9();
  void Group10();
  void Group11();
  void Group12();
  void Group13And14(bool a64);
  void Group15();
  void Group16();

  // Owns the converters, in the order they were built. The destructor depends on that order, so
  // entries must not be sorted or removed.
  std::vector<QvPixelConverter*> mObjects;
  // How many entries of mObjects came from Chain.
  uint32_t mChains = 0;
  // The planar converter of the group being built, replaced by each NewPlanar. The one before it
  // stays in mObjects, so chains built on it remain valid. Null until Group1 sets it.
  const QvPixelConverter* mPlanar = nullptr;
};

// RGB_16 sources. There is no converter from RGB_16 to itself, so that pair is left to the
// identity that registration adds; this is why DisplaySet, which would make one, is not used.
void Catalogue::Group1() {
  // False selects RGB order. This is the converter the planar chain below starts from, so its
  // result is kept.
  QvPixelConverter* lTo24 = Add<QvRGB16ToRGB24>(kRGB16, false);
  Add<QvRGB16ToRGB24>(kRGB16, true);
  Add<QvRGB16ToRGB32>(kRGB16, false);
  Add<QvRGB16ToRGB32>(kRGB16, true);
  // Built before the planar copies of the later groups, which makes this the object that holds the
  // pair from RGB_24 to planar. Group1 therefore has to stay first in the constructor.
  mPlanar = Add<QvRGB24ToRGB24Planar>(kRGB24, 0u);
  Chain(lTo24, mPlanar);
  RegisterTypes(1);
}

// Groups 2 and 3: Bayer mosaics in 16-bit containers, 10 and 12 bits. The RGGB types of both depths
// decode as RGGB when the caller names no phase, as their names say.
void Catalogue::WideBayerGroup(bool a12) {
  // What differs between the two Bayer families of one depth; the shift and the mask below depend
  // on the depth alone.
  struct Family {
    PixelTypeID mBase;
    // Handed to each Bayer converter of the family as its default phase.
    uint32_t mFlag;
    // Passed to the unpacker ahead of the mask. With a shift of 4 and the 12-bit mask, a pair in
    // bytes 0x21 0x43 0x65 has 0x6543 as the word of bytes 1-2, and its second pixel is 0x6543 >>
    // 4 = 0x654.
    int16_t mX, mDualX;  // second-pixel shift of the unpackers, plain and dual-tap
  };
  const Family k10[] = {{BAYER_RGB_10, QvPixelConverter::FLAG_BAYER_GRBG, 4, 4},
                        {BAYER_RGGB_10, QvPixelConverter::FLAG_BAYER_RGGB, 6, 6}};
  const Family k12[] = {{BAYER_RGB_12, QvPixelConverter::FLAG_BAYER_GRBG, 4, 2},
                        {BAYER_RGGB_12, QvPixelConverter::FLAG_BAYER_RGGB, 4, 2}};
  // Bits to drop from a right-aligned sample to leave its top eight: 10 - 8 = 2 and 12 - 8 = 4, so
  // 0x3ff >> 2 and 0xfff >> 4 both give 0xff.
  const uint32_t lShift = a12 ? 4 : 2;
  // As many one bits as the sample is wide. It clears the bits of the neighbouring pixel that
  // share the unpacked word.
  const uint16_t lMask = a12 ? 0xfff : 0x3ff;
  NewPlanar();
  // The choice works on the arrays themselves only while both have the same number of rows. With
  // different lengths they would decay to pointers, and the loop would no longer compile.
  for (const Family& lFamily : a12 ? k12 : k10) {
    const PixelTypeID lBase = lFamily.mBase;
    const PixelTypeID lNormalized = lBase | kNormalized;
    const uint32_t lFlag = lFamily.mFlag;
    // Kept by name because the weaving and unpacking steps below chain onto the same six
    // converters instead of building new ones.
    const Display lPlain =
        DisplaySet([&] { return Add<QvBayerRGB16ToRGB16>(lBase, lShift, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB16ToRGB24>(lBase, aBGR, lShift, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB16ToRGB32>(lBase, aBGR, lShift, lFlag); });
    // RGB_48 is not among the display formats, so Display has no place for it, and each step that
    // chains to the display set adds this one by a separate call.
    const QvPixelConverter* lPlain48 = Add<QvBayerRGB16ToRGB48>(lBase, false, lFlag);
    // Normalized samples fill the top of their word: the 8-bit converters read its high byte.
    const Display lHigh =
        DisplaySet([&] { return Add<QvBayerRGB8ToRGB16>(lNormalized, 1u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB24>(lNormalized, aBGR, 1u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB32>(lNormalized, aBGR, 1u, lFlag); });
    // The second argument is true here and false for the right-aligned samples above, matching the
    // normalized source identifier.
    const QvPixelConverter* lHigh48 = Add<QvBayerRGB16ToRGB48>(lNormalized, true, lFlag);
    // Only the 10-bit depth has interlaced rows in the type table; group 3 lists none, so there is
    // nothing to weave for 12 bits.
    if (!a12) {
      // Interlaced sources are woven into their progressive twin first.
      const QvPixelConverter* lWeave = Add<QvIdentityConverter>(lBase | kInterlaced, lBase, 2u, 2u);
      // The weaver writes the progressive format that the plain converters read, so each chain is
      // a weave followed by a known conversion. With the 48-bit one that makes seven chains per
      // weaver.
      ChainDisplay(lWeave, lPlain);
      Chain(lWeave, lPlain48);
      const QvPixelConverter* lWeaveHigh =
          Add<QvIdentityConverter>(lNormalized | kInterlaced, lNormalized, 2u, 2u);
      // Normalized samples need a weaver of their own, because the identifiers differ and the
      // converters that follow read the high byte.
      ChainDisplay(lWeaveHigh, lHigh);
      Chain(lWeaveHigh, lHigh48);
    }
    // Two passes: 0 adds no flag and gives the plain packed layout, the other is the left+right
    // dual layout. The cast gives both entries one type.
    for (PixelTypeID lTaps : {PixelTypeID(0), kDualLayouts[0]}) {
      // Unpacks to the right-aligned 16-bit form of the same mosaic, so the demosaicing converters
      // built above can be reused. The plain and the dual layouts take their shift from separate
      // fields.
      const QvPixelConverter* lUnpack = Add<QvGrayscale16PackedToGrayscale16>(
          lBase | kPacked | lTaps, lBase, lTaps == 0 ? lFamily.mX : lFamily.mDualX, lMask, int16_t(0));
      ChainDisplay(lUnpack, lPlain);
      Chain(lUnpack, lPlain48);
      Chain(lUnpack, lHigh48);
    }
  }
  RegisterTypes(a12 ? 3 : 2);
}

// Group 4: 8-bit Bayer mosaics, and their dual-tap forms put back in line order first.
void Catalogue::Group4() {
  // For this group the build comes to 69 objects: one planar copy, and for each of the two bases
  // six from DisplaySet plus four dual layouts of one converter and six chains, 1 + 2 x (6 + 4 x
  // 7). Of these, 2 x (1 + 24) = 50 are chains.
  NewPlanar();
  const PixelTypeID lBases[] = {BAYER_RGB_8, BAYER_RGGB_8};
  // Runs parallel to lBases: the same index has to give a mosaic and its default phase.
  const uint32_t lFlags[] = {QvPixelConverter::FLAG_BAYER_GRBG, QvPixelConverter::FLAG_BAYER_RGGB};
  for (int lIndex = 0; lIndex < 2; ++lIndex) {
    const PixelTypeID lBase = lBases[lIndex];
    const uint32_t lFlag = lFlags[lIndex];
    // The same converter classes as for normalized wide samples, with 0u in place of 1u because a
    // sample here is a single byte.
    const Display lDisplay =
        DisplaySet([&] { return Add<QvBayerRGB8ToRGB16>(lBase, 0u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB24>(lBase, aBGR, 0u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB32>(lBase, aBGR, 0u, lFlag); });
    // Each dual converter writes lBase, the source format of lDisplay, so one display set serves
    // the four layouts.
    for (PixelTypeID lDual : kDualLayouts)
      ChainDisplay(Add<QvDualGrayscale8ToGrayscale8>(lBase | lDual, lBase), lDisplay);
  }
  RegisterTypes(4);
}

// Right-aligned, normalized and, for 10 and 12 bits, packed gray of one depth. aBits must be 10,
// 12, 14 or 16 and agree with aGray: it sets the shifts, picks the blocks that run and selects the
// group to register.
void Catalogue::GrayscaleGroup(PixelTypeID aGray, uint32_t aBits) {
  NewPlanar();
  // Right shift to the top eight bits: 2, 4 or 6. For 16 bits it would be 8, but that depth skips
  // the block that uses it and reads the high byte instead.
  const uint32_t lShift = aBits - 8;
  const PixelTypeID lDepths[] = {GRAYSCALE_10, GRAYSCALE_12, GRAYSCALE_14, GRAYSCALE_16};
  // Runs parallel to lDepths and must keep the same order, as the two loops over depths index
  // both.
  const uint32_t lDepthBits[] = {10, 12, 14, 16};
  if (aBits < 16) {
    // Interlaced gray gets converters of its own here, with no weaving chain in front as the
    // 10-bit Bayer sources have.
    for (PixelTypeID lSource : {aGray, aGray | kInterlaced}) {
      DisplaySet([&] { return Add<QvGrayscale16ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvGrayscale16ToRGB24>(lSource, aBGR, lShift); },
                 [&](bool aBGR) { return Add<QvGrayscale16ToRGB32>(lSource, aBGR, lShift); });
      Add<QvGrayscale16ToGrayscale8>(lSource, lShift);
    }
  }
  // Normalized samples are left-aligned, so their top eight bits are the high byte. The 10-bit
  // value 0x2ab is stored as 0x2ab << 6 = 0xaac0, whose high byte 0xaa equals 0x2ab >> 2, and the
  // 8-bit converters can do the work.
  std::vector<PixelTypeID> lHighByte = {aGray | kNormalized, aGray | kNormalized | kInterlaced};
  // A 16-bit sample fills its word even without the normalized flag, so the plain formats join the
  // list. They go to the front to be built before the normalized ones.
  if (aBits == 16) lHighByte.insert(lHighByte.begin(), {aGray, aGray | kInterlaced});
  for (PixelTypeID lSource : lHighByte) {
    DisplaySet([&] { return Add<QvGrayscale8ToRGB16>(lSource, 1u); },
               [&](bool aBGR) { return Add<QvGrayscale8ToRGB24>(lSource, aBGR, 1u); },
               [&](bool aBGR) { return Add<QvGrayscale8ToRGB32>(lSource, aBGR, 1u); });
    Add<QvGrayscale16NormalizedToGrayscale8>(lSource);
  }
  // From this depth to each other one. For 12 bits that is right by 2 to 10 bits, left by 2 to 14
  // and left by 4 to 16. The depth itself matches neither test, which leaves that pair to the
  // identity added at registration.
  for (int lIndex = 0; lIndex < 4; ++lIndex) {
    const uint32_t lBits = lDepthBits[lIndex];
    if (lBits > aBits) Add<QvGrayscale16ToGrayscale16LeftShift>(aGray, lDepths[lIndex], lBits - aBits);
    if (lBits < aBits) Add<QvGrayscale16ToGrayscale16RightShift>(aGray, lDepths[lIndex], aBits - lBits);
  }
  // Brings normalized samples back to right alignment: 16 - 10 = 6, then 4 and 2. The loop stops
  // before the fourth entry, where the shift would be 0.
  for (int lIndex = 0; lIndex < 3; ++lIndex)
    Add<QvGrayscale16ToGrayscale16RightShift>(aGray | kNormalized, lDepths[lIndex], 16 - lDepthBits[lIndex]);

  // The type table has packed rows for these two depths only, not for 14 or 16 bits.
  if (aBits == 10 || aBits == 12) {
    // Shift that leaves the top eight bits of the first pixel, which sits at the bottom of its
    // word. In bytes 0x21 0x43 0x65 that word is 0x4321: at 12 bits 0x4321 >> 4 has the low byte
    // 0x32, the top of 0x321.
    const uint16_t lA = aBits == 10 ? 2 : 4;
    // Four more than the first shift, because the second pixel starts at bit 4 of its own word. In
    // the same example 0x6543 >> 8 = 0x65 at 12 bits, the top byte of 0x654.
    const uint16_t lB = aBits == 10 ? 6 : 8;
    // Five sources: the plain packed layout and the four dual ones. Each goes to the display
    // formats through direct converters, with no unpacking step before them.
    std::vector<PixelTypeID> lPacked = {aGray | kPacked};
    for (PixelTypeID lDual : kDualLayouts) lPacked.push_back(aGray | kPacked | lDual);
    for (PixelTypeID lSource : lPacked) {
      // The same two shifts serve the five display converters here and the 8-bit gray one after
      // them, so a change to either shift affects them together.
      DisplaySet([&] { return Add<QvGrayscale16PackedToRGB16>(lSource, lA, lB); },
                 [&](bool aBGR) { return Add<QvGrayscale16PackedToRGB24>(lSource, aBGR, lA, lB); },
                 [&](bool aBGR) { return Add<QvGrayscale16PackedToRGB32>(lSource, aBGR, lA, lB); });
      Add<QvGrayscale16PackedToGrayscale8>(lSource, lA, lB);
      const bool lPlain = lSource == (aGray | kPacked);
      if (aBits == 10) {
        // The second pixel is shifted right by 4 and masked to ten bits: 0x6543 >> 4 = 0x654, and
        // 0x654 & 0x3ff = 0x254.
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_10, int16_t(4), uint16_t(0x3ff), int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_12, int16_t(2), uint16_t(0xfff), int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_16, int16_t(lPlain ? -2 : 0),
                                              uint16_t(0xffff), int16_t(6));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_10_NORMALIZED, int16_t(0), uint16_t(0xffff),
                                              int16_t(6));
      } else {
        // As for ten bits, with the wider mask: 0x6543 >> 4 = 0x654 is kept whole by 0xfff.
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_12, int16_t(4), uint16_t(0xfff), int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_10, int16_t(4), uint16_t(0x3ff), int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_16, int16_t(0), uint16_t(0xffff),
                                              int16_t(4));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, GRAYSCALE_12_NORMALIZED, int16_t(0), uint16_t(0xffff),
                                              int16_t(4));
      }
    }
  }
  // Maps 10, 12 and 14 bits to groups 5, 6 and 7; the last branch takes what is left, which is 16
  // bits and group 8.
  RegisterTypes(aBits == 10 ? 5 : aBits == 12 ? 6 : aBits == 14 ? 7 : 8);
}

// The one group that registers its types before building. The converter goes from 8-bit to packed
// 4-bit gray, so it does not compete with an identity of the 4-bit type. No display set is made,
// hence no planar copy either.
void Catalogue::Group9() {
  RegisterTypes(9);
  Add<QvGrayscale8ToGrayscale4Packed>();
}

// 8-bit gray, then the five layouts that must be put back in order first. The display converters
// are built once for the plain format and shared by those layouts through chains.
void Catalogue::Group10() {
  NewPlanar();
  // Filled by the pass for kGray8 in the loop below. That source has to stay in the loop's list,
  // or the chains further down would be built on null pointers.
  Display lGray8;
  for (PixelTypeID lSource : {kGray8, kGray8 | kInterlaced}) {
    Display lDisplay = DisplaySet([&] { return Add<QvGrayscale8ToRGB16>(lSource, 0u); },
                                  [&](bool aBGR) { return Add<QvGrayscale8ToRGB24>(lSource, aBGR, 0u); },
                                  [&](bool aBGR) { return Add<QvGrayscale8ToRGB32>(lSource, aBGR, 0u); });
    // Only the progressive set is kept, because the reordering converters write plain GRAYSCALE_8.
    if (lSource == kGray8) lGray8 = lDisplay;
  }
  std::vector<const QvPixelConverter*> lTaps;
  for (PixelTypeID lDual : kDualLayouts)
    lTaps.push_back(Add<QvDualGrayscale8ToGrayscale8>(kGray8 | lDual, kGray8));
  // Takes no identifiers, unlike the four before it: the class serves a single pair of formats. It
  // comes last, so its chains are built after those of the left and right layouts.
  lTaps.push_back(Add<QvDualLinesGrayscale8ToGrayscale8>());
  // ChainDisplay is not used here because the planar chain nests the other way round: reorder and
  // RGB_24 are joined first, then planar is added. Each of the five layouts still gets six chains,
  // 30 in total.
  for (const QvPixelConverter* lTap : lTaps) {
    const QvPixelConverter* lTo24 = nullptr;
    for (int lIndex = 0; lIndex < 5; ++lIndex) {
      const QvPixelConverter* lChain = Chain(lTap, lGray8.mByDestination[lIndex]);
      // Index 1 is RGB_24, the format the planar converter reads.
      if (lIndex == 1) lTo24 = lChain;
    }
    Chain(lTo24, mPlanar);
  }
  RegisterTypes(10);
}

void Catalogue::Group11() {
  NewPlanar();
  // Unpacked RGB_24 is read four bytes a pixel; its planar pair is group 1's.
  Add<QvRGB32ToRGB16>(kRGB24, 0u);
  // RGB_24 to itself is a real converter, not an identity: the source has four bytes a pixel and
  // the output three.
  Add<QvRGB32ToRGB24>(kRGB24, false, 0u);
  Add<QvRGB32ToRGB24>(kRGB24, true, 0u);
  Add<QvRGB32ToRGB32>(kRGB24, false, 0u);
  Add<QvRGB32ToRGB32>(kRGB24, true, 0u);
  // These three sources hold three bytes a pixel, so they share the RGB24 converter classes,
  // unlike the unpacked format above. The casts give the list a single type.
  for (PixelTypeID lSource :
       {PixelTypeID(RGB_24 | PIXEL_TYPE_PACKED), RGB_8_3, PixelTypeID(RGB_8_3 | PIXEL_TYPE_PACKED)}) {
    Add<QvRGB24ToRGB16>(lSource, 0u);
    Add<QvRGB24ToRGB24>(lSource, false, 0u);
    Add<QvRGB24ToRGB24>(lSource, true, 0u);
    Add<QvRGB24ToRGB32>(lSource, false, 0u);
    Add<QvRGB24ToRGB32>(lSource, true, 0u);
    // The planar format is reached in one step from these sources, so this group adds nothing to
    // the chain count.
    Add<QvRGB24ToRGB24Planar>(lSource, 0u);
  }
  RegisterTypes(11);
}

// Both sources have four bytes a pixel and go through the same classes. RGB_32 to itself gets a
// converter here, so registration adds no identity for that pair.
void Catalogue::Group12() {
  NewPlanar();
  for (PixelTypeID lSource : {kRGB32, RGB_8_4}) {
    DisplaySet([&] { return Add<QvRGB32ToRGB16>(lSource, 0u); },
               [&](bool aBGR) { return Add<QvRGB32ToRGB24>(lSource, aBGR, 0u); },
               [&](bool aBGR) { return Add<QvRGB32ToRGB32>(lSource, aBGR, 0u); });
  }
  RegisterTypes(12);
}

// Three or four 16-bit components a pixel, chosen by a64, each at 10 and 12 bits. Right-aligned
// samples need the wide converters with a shift; normalized ones are served by the 8-bit
// converters reading high bytes.
void Catalogue::Group13And14(bool a64) {
  NewPlanar();
  const PixelTypeID l10 = a64 ? RGB_64_10BITS : RGB_48_10BITS;
  const PixelTypeID l12 = a64 ? RGB_64_12BITS : RGB_48_12BITS;
  for (PixelTypeID lSource : {l10, l12}) {
    // Drops a component to its top eight bits, 10 - 8 or 12 - 8. A third depth added to the list
    // would silently get 4.
    const uint32_t lShift = lSource == l10 ? 2 : 4;
    if (a64) {
      // These constructors take the shift before the BGR switch, the reverse of most converters
      // here. Swapped arguments would still compile, since bool and integer convert to each other,
      // so check the order when copying a line.
      DisplaySet([&] { return Add<QvRGB64ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvRGB64ToRGB24>(lSource, lShift, aBGR); },
                 [&](bool aBGR) { return Add<QvRGB64ToRGB32>(lSource, lShift, aBGR); });
    } else {
      // The same argument order as the four-component classes: shift first, then the BGR switch.
      DisplaySet([&] { return Add<QvRGB48ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvRGB48ToRGB24>(lSource, lShift, aBGR); },
                 [&](bool aBGR) { return Add<QvRGB48ToRGB32>(lSource, lShift, aBGR); });
    }
  }
  for (PixelTypeID lSource : {l10 | kNormalized, l12 | kNormalized}) {
    if (a64) {
      // Four components a pixel, so the RGB32 classes fit, with 1u making them read the high byte
      // of each 16-bit component.
      DisplaySet([&] { return Add<QvRGB32ToRGB16>(lSource, 1u); },
                 [&](bool aBGR) { return Add<QvRGB32ToRGB24>(lSource, aBGR, 1u); },
                 [&](bool aBGR) { return Add<QvRGB32ToRGB32>(lSource, aBGR, 1u); });
    } else {
      // The same with three components a pixel, through the RGB24 classes.
      DisplaySet([&] { return Add<QvRGB24ToRGB16>(lSource, 1u); },
                 [&](bool aBGR) { return Add<QvRGB24ToRGB24>(lSource, aBGR, 1u); },
                 [&](bool aBGR) { return Add<QvRGB24ToRGB32>(lSource, aBGR, 1u); });
    }
  }
  RegisterTypes(a64 ? 14 : 13);
}

void Catalogue::Group15() {
  NewPlanar();
  // Right-aligned 10-bit samples, shifted by 10 - 8 = 2. Interlaced sources have direct
  // converters, without a weaving step.
  for (PixelTypeID lSource : {YUV_10, YUV_10_INTERLACED}) {
    DisplaySet([&] { return Add<QvYUV10ToRGB16>(lSource, 2u); },
               [&](bool aBGR) { return Add<QvYUV10ToRGB24>(lSource, aBGR, 2u); },
               [&](bool aBGR) { return Add<QvYUV10ToRGB32>(lSource, aBGR, 2u); });
  }
  // Normalized samples carry their top eight bits in the high byte, so the 8-bit YUV classes take
  // over, with 1u where Group16 passes 0u.
  for (PixelTypeID lSource : {YUV_10_NORMALIZED, YUV_10_INTERLACED_NORMALIZED}) {
    DisplaySet([&] { return Add<QvYUV8ToRGB16>(lSource, 1u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB24>(lSource, aBGR, 1u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB32>(lSource, aBGR, 1u); });
  }
  RegisterTypes(15);
}

void Catalogue::Group16() {
  NewPlanar();
  // The 4:2:2 formats, one byte a sample; progressive and interlaced each get a full display set.
  for (PixelTypeID lSource : {YUV_8, YUV_8_INTERLACED}) {
    DisplaySet([&] { return Add<QvYUV8ToRGB16>(lSource, 0u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB24>(lSource, aBGR, 0u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB32>(lSource, aBGR, 0u); });
  }
  // The 4:4:4 formats are registered packed only, so their converters are keyed on those identifiers.
  struct Order {
    PixelTypeID mSource;
    // Passed on as the last two arguments of the 4:4:4 converters. The YCrCb rows give 2 and 1
    // where the YUV rows give 1 and 2, so one set of classes serves both component orders.
    uint32_t mU, mV;
  };
  const Order lOrders[] = {{YUV_8_444 | PIXEL_TYPE_PACKED, 1, 2},
                           {YUV_8_444 | PIXEL_TYPE_INTERLACED | PIXEL_TYPE_PACKED, 1, 2},
                           {YCRCB_8_444 | PIXEL_TYPE_PACKED, 2, 1},
                           {YCRCB_8_444 | PIXEL_TYPE_INTERLACED | PIXEL_TYPE_PACKED, 2, 1}};
  // Four display sets, one for each row, each with its own planar chain through the copy made at
  // the top of this method.
  for (const Order& lOrder : lOrders) {
    const PixelTypeID lSource = lOrder.mSource;
    DisplaySet([&] { return Add<QvYUV8444ToRGB16>(lSource, 0u, 0u, lOrder.mU, lOrder.mV); },
               [&](bool aBGR) { return Add<QvYUV8444ToRGB24>(lSource, aBGR, 0u, 0u, lOrder.mU, lOrder.mV); },
               [&](bool aBGR) { return Add<QvYUV8444ToRGB32>(lSource, aBGR, 0u, 0u, lOrder.mU, lOrder.mV); });
  }
  RegisterTypes(16);
}

// Runs the groups in rising number. The order is part of the behaviour: where two groups build a
// converter for the same pair, the earlier one wins, as group 1's planar converter does over the
// later copies.
Catalogue::Catalogue() {
  Group1();
  WideBayerGroup(false);
  WideBayerGroup(true);
  Group4();
  // The two arguments have to name the same depth; nothing checks them against each other.
  GrayscaleGroup(GRAYSCALE_10, 10);
  GrayscaleGroup(GRAYSCALE_12, 12);
  GrayscaleGroup(GRAYSCALE_14, 14);
  GrayscaleGroup(GRAYSCALE_16, 16);
  Group9();
  Group10();
  Group11();
  Group12();
  // False builds group 13 with three components a pixel, true group 14 with four.
  Group13And14(false);
  Group13And14(true);
  Group15();
  Group16();
}

// The one static of the catalogue: built when the library loads, destroyed at unload.
const Catalogue sCatalogue;

}  // namespace

// Reads the static above, so it is meaningful only once this file's statics have been built. C++
// does not fix that order between source files, so do not call it from the initializer of a static
// elsewhere.
CatalogueCounts GetCatalogueCounts() { return sCatalogue.Counts(); }
