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

constexpr PixelTypeID kInterlaced = 0x200000;
constexpr PixelTypeID kNormalized = 0x100000;
constexpr PixelTypeID kPacked = 0x400000;
constexpr PixelTypeID kDualLayouts[] = {0x1000000, 0x2000000, 0x4000000, 0x8000000};
constexpr PixelTypeID kDualLines = 0x10000000;

constexpr PixelTypeID kRGB16 = 0x20001;
constexpr PixelTypeID kRGB24 = 0x20002;
constexpr PixelTypeID kBGR24 = 0x20006;
constexpr PixelTypeID kRGB32 = 0x20003;
constexpr PixelTypeID kBGR32 = 0x20007;
constexpr PixelTypeID kGray8 = 0x10001;

template <class T>
QvPixelType* Make(const PixelTypeID& aTypeID) {
  return new T(aTypeID);
}

struct TypeRow {
  int mGroup;
  PixelTypeID mTypeID;
  QvPixelType* (*mMake)(const PixelTypeID&);
  const char* mName;
  bool mNameGiven;
};

// In registration order; the names of the rows that do not give theirs are what the factory builds.
const TypeRow kTypes[] = {
    {1, 0x20001, Make<QvRGB16>, "RGB 16-bits", false},
    {2, 0x20011, Make<QvBayerRGB10>, "Bayer RGB 10-bits", false},
    {2, 0x220011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Interlaced", false},
    {2, 0x120011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Normalized", false},
    {2, 0x320011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Normalized, Interlaced", false},
    {2, 0x420011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed", false},
    {2, 0x1420011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed, Dual Left+Right output", false},
    {2, 0x2420011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed, Dual Left+Right Inverted output", false},
    {2, 0x4420011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right output", false},
    {2, 0x8420011, Make<QvBayerRGB10>, "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {2, 0x20014, Make<QvBayerRGGB10>, "Bayer RGGB, 10-bits (deprecated)", true},
    {2, 0x220014, Make<QvBayerRGGB10>, "Bayer RGGB 10-bits, Interlaced (deprecated)", true},
    {2, 0x120014, Make<QvBayerRGGB10>, "Bayer RGGB 10-bits, Normalized (deprecated)", true},
    {2, 0x320014, Make<QvBayerRGGB10>, "Bayer RGGB 10-bits, Normalized, Interlaced (deprecated)", true},
    {2, 0x420014, Make<QvBayerRGGB10>, "Bayer RGGB 10-bits, Packed (deprecated)", true},
    {2, 0x1420014, Make<QvBayerRGGB10>, "Bayer RGGB, 10-bits, Packed, Dual Left+Right Output (deprecated)",
     true},
    {2, 0x2420014, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left+Right Inverted Output (deprecated)", true},
    {2, 0x4420014, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Output (deprecated)", true},
    {2, 0x8420014, Make<QvBayerRGGB10>,
     "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {3, 0x20012, Make<QvBayerRGB12>, "Bayer RGB 12-bits", false},
    {3, 0x120012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Normalized", false},
    {3, 0x420012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed", false},
    {3, 0x1420012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed, Dual Left+Right output", false},
    {3, 0x2420012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed, Dual Left+Right Inverted output", false},
    {3, 0x4420012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right output", false},
    {3, 0x8420012, Make<QvBayerRGB12>, "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {3, 0x20015, Make<QvBayerRGGB12>, "Bayer RGGB, 12-bits (deprecated)", true},
    {3, 0x120015, Make<QvBayerRGGB12>, "Bayer RGGB 12-bits, Normalized (deprecated)", true},
    {3, 0x420015, Make<QvBayerRGGB12>, "Bayer RGGB 12-bits, Packed (deprecated)", true},
    {3, 0x1420015, Make<QvBayerRGGB12>, "Bayer RGGB, 12-bits, Packed, Dual Left+Right Output (deprecated)",
     true},
    {3, 0x2420015, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left+Right Inverted Output (deprecated)", true},
    {3, 0x4420015, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Output (deprecated)", true},
    {3, 0x8420015, Make<QvBayerRGGB12>,
     "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {4, 0x20010, Make<QvBayerRGB8>, "Bayer RGB 8-bits", false},
    {4, 0x1020010, Make<QvBayerRGB8>, "Bayer RGB 8-bits, Dual Left+Right output", false},
    {4, 0x2020010, Make<QvBayerRGB8>, "Bayer RGB 8-bits, Dual Left+Right Inverted output", false},
    {4, 0x4020010, Make<QvBayerRGB8>, "Bayer RGB 8-bits, Dual Left Inverted+Right output", false},
    {4, 0x8020010, Make<QvBayerRGB8>, "Bayer RGB 8-bits, Dual Left Inverted+Right Inverted output", false},
    {4, 0x20013, Make<QvBayerRGGB8>, "Bayer RGGB 8-bits (deprecated)", true},
    {4, 0x1020013, Make<QvBayerRGGB8>, "Bayer RGGB, 8-bits, Dual Left+Right Output (deprecated)", true},
    {4, 0x2020013, Make<QvBayerRGGB8>, "Bayer RGGB 8-bits, Dual Left+Right Inverted Output (deprecated)",
     true},
    {4, 0x4020013, Make<QvBayerRGGB8>, "Bayer RGGB 8-bits, Dual Left Inverted+Right Output (deprecated)",
     true},
    {4, 0x8020013, Make<QvBayerRGGB8>,
     "Bayer RGGB 8-bits, Dual Left Inverted+Right Inverted Output (deprecated)", true},
    {5, 0x10002, Make<QvGrayscale10>, "Grayscale 10-bits", false},
    {5, 0x210002, Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced", false},
    {5, 0x110002, Make<QvGrayscale10>, "Grayscale 10-bits, Normalized", false},
    {5, 0x310002, Make<QvGrayscale10>, "Grayscale 10-bits, Normalized, Interlaced", false},
    {5, 0x410002, Make<QvGrayscale10>, "Grayscale 10-bits, Packed", false},
    {5, 0x610002, Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced, Packed", false},
    {5, 0x1410002, Make<QvGrayscale10>, "Grayscale 10-bits, Packed, Dual Left+Right output", false},
    {5, 0x1610002, Make<QvGrayscale10>, "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right output",
     false},
    {5, 0x2410002, Make<QvGrayscale10>, "Grayscale 10-bits, Packed, Dual Left+Right Inverted output", false},
    {5, 0x2610002, Make<QvGrayscale10>,
     "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right Inverted output", false},
    {5, 0x4410002, Make<QvGrayscale10>, "Grayscale 10-bits, Packed, Dual Left Inverted+Right output", false},
    {5, 0x4610002, Make<QvGrayscale10>,
     "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right output", false},
    {5, 0x8410002, Make<QvGrayscale10>, "Grayscale 10-bits, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {5, 0x8610002, Make<QvGrayscale10>,
     "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output", false},
    {6, 0x10003, Make<QvGrayscale12>, "Grayscale 12-bits", false},
    {6, 0x210003, Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced", false},
    {6, 0x110003, Make<QvGrayscale12>, "Grayscale 12-bits, Normalized", false},
    {6, 0x310003, Make<QvGrayscale12>, "Grayscale 12-bits, Normalized, Interlaced", false},
    {6, 0x410003, Make<QvGrayscale12>, "Grayscale 12-bits, Packed", false},
    {6, 0x610003, Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced, Packed", false},
    {6, 0x1410003, Make<QvGrayscale12>, "Grayscale 12-bits, Packed, Dual Left+Right output", false},
    {6, 0x1610003, Make<QvGrayscale12>, "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right output",
     false},
    {6, 0x2410003, Make<QvGrayscale12>, "Grayscale 12-bits, Packed, Dual Left+Right Inverted output", false},
    {6, 0x2610003, Make<QvGrayscale12>,
     "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right Inverted output", false},
    {6, 0x4410003, Make<QvGrayscale12>, "Grayscale 12-bits, Packed, Dual Left Inverted+Right output", false},
    {6, 0x4610003, Make<QvGrayscale12>,
     "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right output", false},
    {6, 0x8410003, Make<QvGrayscale12>, "Grayscale 12-bits, Packed, Dual Left Inverted+Right Inverted output",
     false},
    {6, 0x8610003, Make<QvGrayscale12>,
     "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output", false},
    {7, 0x10004, Make<QvGrayscale14>, "Grayscale 14-bits", false},
    {7, 0x210004, Make<QvGrayscale14>, "Grayscale 14-bits, Interlaced", false},
    {7, 0x110004, Make<QvGrayscale14>, "Grayscale 14-bits, Normalized", false},
    {7, 0x310004, Make<QvGrayscale14>, "Grayscale 14-bits, Normalized, Interlaced", false},
    {8, 0x10005, Make<QvGrayscale16>, "Grayscale 16-bits", false},
    {8, 0x210005, Make<QvGrayscale16>, "Grayscale 16-bits, Interlaced", false},
    {8, 0x110005, Make<QvGrayscale16>, "Grayscale 16-bits, Normalized", false},
    {8, 0x310005, Make<QvGrayscale16>, "Grayscale 16-bits, Normalized, Interlaced", false},
    {9, 0x410400, Make<QvGrayscale4>, "Grayscale 4-bits, Packed", false},
    {10, 0x10001, Make<QvGrayscale8>, "Grayscale 8-bits", false},
    {10, 0x210001, Make<QvGrayscale8>, "Grayscale 8-bits, Interlaced", false},
    {10, 0x1010001, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Left+Right output", false},
    {10, 0x2010001, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Left+Right Inverted output", false},
    {10, 0x4010001, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Left Inverted+Right output", false},
    {10, 0x8010001, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Left Inverted+Right Inverted output", false},
    {10, 0x10010001, Make<QvGrayscale8>, "Grayscale 8-bits, Dual Lines output", false},
    {11, 0x20002, Make<QvRGB24>, "RGB 24-bits", false},
    {11, 0x420002, Make<QvRGB24>, "RGB 24-bits, Packed", false},
    {11, 0x820002, Make<QvRGB24>, "RGB 24-bits, Planar", false},
    {11, 0x20006, Make<QvBGR24>, "BGR 24-bits", true},
    {11, 0x420006, Make<QvBGR24>, "BGR 24-bits, Packed", true},
    {11, 0x2000a, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits)", true},
    {11, 0x42000a, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits), Packed", true},
    {11, 0x82000a, Make<QvRGB8_3>, "RGB 24-bits (3 X 8-bits), Planar", true},
    {12, 0x20003, Make<QvRGB32>, "RGB 32-bits", false},
    {12, 0x20007, Make<QvBGR32>, "RGB 32-bits", false},
    {12, 0x2000b, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits)", true},
    {12, 0x42000b, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits), Packed", true},
    {12, 0x82000b, Make<QvRGB8_4>, "RGB 32-bits (4 X 8-bits), Planar", true},
    {13, 0x20004, Make<QvRGB48>, "RGB 48-bits", false},
    {13, 0x120004, Make<QvRGB48>, "RGB 48-bits, Normalized", false},
    {13, 0x20008, Make<QvRGB48_10Bits>, "RGB 48-bits (3 x 10 bits)", true},
    {13, 0x120008, Make<QvRGB48_10Bits>, "RGB 48-bits (3 x 10 bits), Normalized", true},
    {13, 0x2000c, Make<QvRGB48_12Bits>, "RGB 48-bits (3 x 12 bits)", true},
    {13, 0x12000c, Make<QvRGB48_12Bits>, "RGB 48-bits (3 x 12 bits), Normalized", true},
    {14, 0x20005, Make<QvRGB64>, "RGB 64-bits", false},
    {14, 0x120005, Make<QvRGB64>, "RGB 64-bits, Normalized", false},
    {14, 0x20009, Make<QvRGB64_10Bits>, "RGB 64-bits (4 x 10 bits)", true},
    {14, 0x120009, Make<QvRGB64_10Bits>, "RGB 64-bits (4 x 10 bits), Normalized", true},
    {14, 0x2000d, Make<QvRGB64_12Bits>, "RGB 64-bits (4 x 12 bits)", true},
    {14, 0x12000d, Make<QvRGB64_12Bits>, "RGB 64-bits (4 x 12 bits), Normalized", true},
    {15, 0x40002, Make<QvYUV10>, "YUV 10-bits 4:2:2", true},
    {15, 0x240002, Make<QvYUV10>, "YUV 10-bits 4:2:2, Interlaced", true},
    {15, 0x140002, Make<QvYUV10>, "YUV 10-bits 4:2:2, Normalized", true},
    {15, 0x340002, Make<QvYUV10>, "YUV 10-bits 4:2:2, Normalized, Interlaced", true},
    {16, 0x40001, Make<QvYUV8>, "YUV 8-bits 4:2:2", true},
    {16, 0x240001, Make<QvYUV8>, "YUV 8-bits 4:2:2, Interlaced", true},
    {16, 0x440003, Make<QvYUV8_444>, "YUV 8-bits 4:4:4, Packed", true},
    {16, 0x640003, Make<QvYUV8_444>, "YUV 8-bits 4:4:4, Packed, Interlaced", true},
    {16, 0x440005, Make<QvYCrCb>, "YCrCb 8-bits 4:4:4, Packed", true},
    {16, 0x640005, Make<QvYCrCb>, "YCrCb 8-bits 4:4:4, Packed, Interlaced", true},
};

// The display converters of one source: RGB_16, RGB_24, BGR_24, RGB_32, BGR_32 and the planar chain.
struct Display {
  const QvPixelConverter* mRGB24 = nullptr;
  const QvPixelConverter* mByDestination[5] = {};
  const QvPixelConverter* mPlanar = nullptr;  // the chain through the group's planar converter
};

class Catalogue {
 public:
  Catalogue();
  ~Catalogue() {
    for (auto lIt = mObjects.rbegin(); lIt != mObjects.rend(); ++lIt) delete *lIt;
  }
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  CatalogueCounts Counts() const { return {uint32_t(mObjects.size()), mChains, mObjects}; }

 private:
  template <class T, class... Args>
  T* Add(Args&&... aArgs) {
    T* lObject = new T(static_cast<Args&&>(aArgs)...);
    mObjects.push_back(lObject);
    return lObject;
  }
  const QvPixelConverter* Chain(const QvPixelConverter* aFirst, const QvPixelConverter* aSecond) {
    ++mChains;
    return Add<QvComplexConverter>(aFirst, aSecond);
  }
  // The chains from aFirst through each converter of aDisplay, the planar one included.
  void ChainDisplay(const QvPixelConverter* aFirst, const Display& aDisplay) {
    for (const QvPixelConverter* lSecond : aDisplay.mByDestination) Chain(aFirst, lSecond);
    Chain(aFirst, aDisplay.mPlanar);
  }

  // Builds the five display converters with the three makers and the planar chain through the group's
  // own planar converter.
  template <class Make16, class Make24, class Make32>
  Display DisplaySet(Make16 aMake16, Make24 aMake24, Make32 aMake32) {
    Display lDisplay;
    lDisplay.mByDestination[0] = aMake16();
    lDisplay.mByDestination[1] = aMake24(false);
    lDisplay.mByDestination[2] = aMake24(true);
    lDisplay.mByDestination[3] = aMake32(false);
    lDisplay.mByDestination[4] = aMake32(true);
    lDisplay.mRGB24 = lDisplay.mByDestination[1];
    lDisplay.mPlanar = Chain(lDisplay.mRGB24, mPlanar);
    return lDisplay;
  }

  void RegisterTypes(int aGroup) {
    for (const TypeRow& lRow : kTypes) {
      if (lRow.mGroup != aGroup) continue;
      QvPixelType* lType = lRow.mMake(lRow.mTypeID);
      QvPixelTypeFactory::RegisterPixelType(lRow.mTypeID, lType, lRow.mNameGiven ? lRow.mName : nullptr);
      delete lType;
    }
  }

  // Each group but 1 and 9 chains to planar RGB_24 through its own copy; only group 1's is registered.
  void NewPlanar() { mPlanar = Add<QvRGB24ToRGB24Planar>(kRGB24, 0u); }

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

  std::vector<QvPixelConverter*> mObjects;
  uint32_t mChains = 0;
  const QvPixelConverter* mPlanar = nullptr;
};

void Catalogue::Group1() {
  QvPixelConverter* lTo24 = Add<QvRGB16ToRGB24>(kRGB16, false);
  Add<QvRGB16ToRGB24>(kRGB16, true);
  Add<QvRGB16ToRGB32>(kRGB16, false);
  Add<QvRGB16ToRGB32>(kRGB16, true);
  mPlanar = Add<QvRGB24ToRGB24Planar>(kRGB24, 0u);
  Chain(lTo24, mPlanar);
  RegisterTypes(1);
}

// Groups 2 and 3: Bayer mosaics in 16-bit containers, 10 and 12 bits. The RGGB types of both depths
// decode as RGGB when the caller names no phase, as their names say.
void Catalogue::WideBayerGroup(bool a12) {
  struct Family {
    PixelTypeID mBase;
    uint32_t mFlag;
    int16_t mX, mDualX;  // second-pixel shift of the unpackers, plain and dual-tap
  };
  const Family k10[] = {{0x20011, QvPixelConverter::FLAG_BAYER_GRBG, 4, 4},
                        {0x20014, QvPixelConverter::FLAG_BAYER_RGGB, 6, 6}};
  const Family k12[] = {{0x20012, QvPixelConverter::FLAG_BAYER_GRBG, 4, 2},
                        {0x20015, QvPixelConverter::FLAG_BAYER_RGGB, 4, 2}};
  const uint32_t lShift = a12 ? 4 : 2;
  const uint16_t lMask = a12 ? 0xfff : 0x3ff;
  NewPlanar();
  for (const Family& lFamily : a12 ? k12 : k10) {
    const PixelTypeID lBase = lFamily.mBase;
    const PixelTypeID lNormalized = lBase | kNormalized;
    const uint32_t lFlag = lFamily.mFlag;
    const Display lPlain =
        DisplaySet([&] { return Add<QvBayerRGB16ToRGB16>(lBase, lShift, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB16ToRGB24>(lBase, aBGR, lShift, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB16ToRGB32>(lBase, aBGR, lShift, lFlag); });
    const QvPixelConverter* lPlain48 = Add<QvBayerRGB16ToRGB48>(lBase, false, lFlag);
    // Normalized samples fill the top of their word: the 8-bit converters read its high byte.
    const Display lHigh =
        DisplaySet([&] { return Add<QvBayerRGB8ToRGB16>(lNormalized, 1u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB24>(lNormalized, aBGR, 1u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB32>(lNormalized, aBGR, 1u, lFlag); });
    const QvPixelConverter* lHigh48 = Add<QvBayerRGB16ToRGB48>(lNormalized, true, lFlag);
    if (!a12) {
      // Interlaced sources are woven into their progressive twin first.
      const QvPixelConverter* lWeave = Add<QvIdentityConverter>(lBase | kInterlaced, lBase, 2u, 2u);
      ChainDisplay(lWeave, lPlain);
      Chain(lWeave, lPlain48);
      const QvPixelConverter* lWeaveHigh =
          Add<QvIdentityConverter>(lNormalized | kInterlaced, lNormalized, 2u, 2u);
      ChainDisplay(lWeaveHigh, lHigh);
      Chain(lWeaveHigh, lHigh48);
    }
    for (PixelTypeID lTaps : {PixelTypeID(0), kDualLayouts[0]}) {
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
  NewPlanar();
  const PixelTypeID lBases[] = {0x20010, 0x20013};
  const uint32_t lFlags[] = {QvPixelConverter::FLAG_BAYER_GRBG, QvPixelConverter::FLAG_BAYER_RGGB};
  for (int lIndex = 0; lIndex < 2; ++lIndex) {
    const PixelTypeID lBase = lBases[lIndex];
    const uint32_t lFlag = lFlags[lIndex];
    const Display lDisplay =
        DisplaySet([&] { return Add<QvBayerRGB8ToRGB16>(lBase, 0u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB24>(lBase, aBGR, 0u, lFlag); },
                   [&](bool aBGR) { return Add<QvBayerRGB8ToRGB32>(lBase, aBGR, 0u, lFlag); });
    for (PixelTypeID lDual : kDualLayouts)
      ChainDisplay(Add<QvDualGrayscale8ToGrayscale8>(lBase | lDual, lBase), lDisplay);
  }
  RegisterTypes(4);
}

void Catalogue::GrayscaleGroup(PixelTypeID aGray, uint32_t aBits) {
  NewPlanar();
  const uint32_t lShift = aBits - 8;
  const PixelTypeID lDepths[] = {0x10002, 0x10003, 0x10004, 0x10005};
  const uint32_t lDepthBits[] = {10, 12, 14, 16};
  if (aBits < 16) {
    for (PixelTypeID lSource : {aGray, aGray | kInterlaced}) {
      DisplaySet([&] { return Add<QvGrayscale16ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvGrayscale16ToRGB24>(lSource, aBGR, lShift); },
                 [&](bool aBGR) { return Add<QvGrayscale16ToRGB32>(lSource, aBGR, lShift); });
      Add<QvGrayscale16ToGrayscale8>(lSource, lShift);
    }
  }
  std::vector<PixelTypeID> lHighByte = {aGray | kNormalized, aGray | kNormalized | kInterlaced};
  if (aBits == 16) lHighByte.insert(lHighByte.begin(), {aGray, aGray | kInterlaced});
  for (PixelTypeID lSource : lHighByte) {
    DisplaySet([&] { return Add<QvGrayscale8ToRGB16>(lSource, 1u); },
               [&](bool aBGR) { return Add<QvGrayscale8ToRGB24>(lSource, aBGR, 1u); },
               [&](bool aBGR) { return Add<QvGrayscale8ToRGB32>(lSource, aBGR, 1u); });
    Add<QvGrayscale16NormalizedToGrayscale8>(lSource);
  }
  for (int lIndex = 0; lIndex < 4; ++lIndex) {
    const uint32_t lBits = lDepthBits[lIndex];
    if (lBits > aBits) Add<QvGrayscale16ToGrayscale16LeftShift>(aGray, lDepths[lIndex], lBits - aBits);
    if (lBits < aBits) Add<QvGrayscale16ToGrayscale16RightShift>(aGray, lDepths[lIndex], aBits - lBits);
  }
  for (int lIndex = 0; lIndex < 3; ++lIndex)
    Add<QvGrayscale16ToGrayscale16RightShift>(aGray | kNormalized, lDepths[lIndex], 16 - lDepthBits[lIndex]);

  if (aBits == 10 || aBits == 12) {
    const uint16_t lA = aBits == 10 ? 2 : 4;
    const uint16_t lB = aBits == 10 ? 6 : 8;
    std::vector<PixelTypeID> lPacked = {aGray | kPacked};
    for (PixelTypeID lDual : kDualLayouts) lPacked.push_back(aGray | kPacked | lDual);
    for (PixelTypeID lSource : lPacked) {
      DisplaySet([&] { return Add<QvGrayscale16PackedToRGB16>(lSource, lA, lB); },
                 [&](bool aBGR) { return Add<QvGrayscale16PackedToRGB24>(lSource, aBGR, lA, lB); },
                 [&](bool aBGR) { return Add<QvGrayscale16PackedToRGB32>(lSource, aBGR, lA, lB); });
      Add<QvGrayscale16PackedToGrayscale8>(lSource, lA, lB);
      const bool lPlain = lSource == (aGray | kPacked);
      if (aBits == 10) {
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10002), int16_t(4), uint16_t(0x3ff),
                                              int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10003), int16_t(2), uint16_t(0xfff),
                                              int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10005), int16_t(lPlain ? -2 : 0),
                                              uint16_t(0xffff), int16_t(6));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x110002), int16_t(0), uint16_t(0xffff),
                                              int16_t(6));
      } else {
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10003), int16_t(4), uint16_t(0xfff),
                                              int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10002), int16_t(4), uint16_t(0x3ff),
                                              int16_t(0));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x10005), int16_t(0), uint16_t(0xffff),
                                              int16_t(4));
        Add<QvGrayscale16PackedToGrayscale16>(lSource, PixelTypeID(0x110003), int16_t(0), uint16_t(0xffff),
                                              int16_t(4));
      }
    }
  }
  RegisterTypes(aBits == 10 ? 5 : aBits == 12 ? 6 : aBits == 14 ? 7 : 8);
}

void Catalogue::Group9() {
  RegisterTypes(9);
  Add<QvGrayscale8ToGrayscale4Packed>();
}

void Catalogue::Group10() {
  NewPlanar();
  Display lGray8;
  for (PixelTypeID lSource : {kGray8, kGray8 | kInterlaced}) {
    Display lDisplay = DisplaySet([&] { return Add<QvGrayscale8ToRGB16>(lSource, 0u); },
                                  [&](bool aBGR) { return Add<QvGrayscale8ToRGB24>(lSource, aBGR, 0u); },
                                  [&](bool aBGR) { return Add<QvGrayscale8ToRGB32>(lSource, aBGR, 0u); });
    if (lSource == kGray8) lGray8 = lDisplay;
  }
  std::vector<const QvPixelConverter*> lTaps;
  for (PixelTypeID lDual : kDualLayouts)
    lTaps.push_back(Add<QvDualGrayscale8ToGrayscale8>(kGray8 | lDual, kGray8));
  lTaps.push_back(Add<QvDualLinesGrayscale8ToGrayscale8>());
  for (const QvPixelConverter* lTap : lTaps) {
    const QvPixelConverter* lTo24 = nullptr;
    for (int lIndex = 0; lIndex < 5; ++lIndex) {
      const QvPixelConverter* lChain = Chain(lTap, lGray8.mByDestination[lIndex]);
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
  Add<QvRGB32ToRGB24>(kRGB24, false, 0u);
  Add<QvRGB32ToRGB24>(kRGB24, true, 0u);
  Add<QvRGB32ToRGB32>(kRGB24, false, 0u);
  Add<QvRGB32ToRGB32>(kRGB24, true, 0u);
  for (PixelTypeID lSource : {PixelTypeID(0x420002), PixelTypeID(0x2000a), PixelTypeID(0x42000a)}) {
    Add<QvRGB24ToRGB16>(lSource, 0u);
    Add<QvRGB24ToRGB24>(lSource, false, 0u);
    Add<QvRGB24ToRGB24>(lSource, true, 0u);
    Add<QvRGB24ToRGB32>(lSource, false, 0u);
    Add<QvRGB24ToRGB32>(lSource, true, 0u);
    Add<QvRGB24ToRGB24Planar>(lSource, 0u);
  }
  RegisterTypes(11);
}

void Catalogue::Group12() {
  NewPlanar();
  for (PixelTypeID lSource : {kRGB32, PixelTypeID(0x2000b)}) {
    DisplaySet([&] { return Add<QvRGB32ToRGB16>(lSource, 0u); },
               [&](bool aBGR) { return Add<QvRGB32ToRGB24>(lSource, aBGR, 0u); },
               [&](bool aBGR) { return Add<QvRGB32ToRGB32>(lSource, aBGR, 0u); });
  }
  RegisterTypes(12);
}

void Catalogue::Group13And14(bool a64) {
  NewPlanar();
  const PixelTypeID l10 = a64 ? 0x20009 : 0x20008;
  const PixelTypeID l12 = a64 ? 0x2000d : 0x2000c;
  for (PixelTypeID lSource : {l10, l12}) {
    const uint32_t lShift = lSource == l10 ? 2 : 4;
    if (a64) {
      DisplaySet([&] { return Add<QvRGB64ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvRGB64ToRGB24>(lSource, lShift, aBGR); },
                 [&](bool aBGR) { return Add<QvRGB64ToRGB32>(lSource, lShift, aBGR); });
    } else {
      DisplaySet([&] { return Add<QvRGB48ToRGB16>(lSource, lShift); },
                 [&](bool aBGR) { return Add<QvRGB48ToRGB24>(lSource, lShift, aBGR); },
                 [&](bool aBGR) { return Add<QvRGB48ToRGB32>(lSource, lShift, aBGR); });
    }
  }
  for (PixelTypeID lSource : {l10 | kNormalized, l12 | kNormalized}) {
    if (a64) {
      DisplaySet([&] { return Add<QvRGB32ToRGB16>(lSource, 1u); },
                 [&](bool aBGR) { return Add<QvRGB32ToRGB24>(lSource, aBGR, 1u); },
                 [&](bool aBGR) { return Add<QvRGB32ToRGB32>(lSource, aBGR, 1u); });
    } else {
      DisplaySet([&] { return Add<QvRGB24ToRGB16>(lSource, 1u); },
                 [&](bool aBGR) { return Add<QvRGB24ToRGB24>(lSource, aBGR, 1u); },
                 [&](bool aBGR) { return Add<QvRGB24ToRGB32>(lSource, aBGR, 1u); });
    }
  }
  RegisterTypes(a64 ? 14 : 13);
}

void Catalogue::Group15() {
  NewPlanar();
  for (PixelTypeID lSource : {PixelTypeID(0x40002), PixelTypeID(0x240002)}) {
    DisplaySet([&] { return Add<QvYUV10ToRGB16>(lSource, 2u); },
               [&](bool aBGR) { return Add<QvYUV10ToRGB24>(lSource, aBGR, 2u); },
               [&](bool aBGR) { return Add<QvYUV10ToRGB32>(lSource, aBGR, 2u); });
  }
  for (PixelTypeID lSource : {PixelTypeID(0x140002), PixelTypeID(0x340002)}) {
    DisplaySet([&] { return Add<QvYUV8ToRGB16>(lSource, 1u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB24>(lSource, aBGR, 1u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB32>(lSource, aBGR, 1u); });
  }
  RegisterTypes(15);
}

void Catalogue::Group16() {
  NewPlanar();
  for (PixelTypeID lSource : {PixelTypeID(0x40001), PixelTypeID(0x240001)}) {
    DisplaySet([&] { return Add<QvYUV8ToRGB16>(lSource, 0u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB24>(lSource, aBGR, 0u); },
               [&](bool aBGR) { return Add<QvYUV8ToRGB32>(lSource, aBGR, 0u); });
  }
  // The 4:4:4 formats are registered packed only, so their converters are keyed on those identifiers.
  struct Order {
    PixelTypeID mSource;
    uint32_t mU, mV;
  };
  const Order lOrders[] = {{0x440003, 1, 2}, {0x640003, 1, 2}, {0x440005, 2, 1}, {0x640005, 2, 1}};
  for (const Order& lOrder : lOrders) {
    const PixelTypeID lSource = lOrder.mSource;
    DisplaySet([&] { return Add<QvYUV8444ToRGB16>(lSource, 0u, 0u, lOrder.mU, lOrder.mV); },
               [&](bool aBGR) { return Add<QvYUV8444ToRGB24>(lSource, aBGR, 0u, 0u, lOrder.mU, lOrder.mV); },
               [&](bool aBGR) { return Add<QvYUV8444ToRGB32>(lSource, aBGR, 0u, 0u, lOrder.mU, lOrder.mV); });
  }
  RegisterTypes(16);
}

Catalogue::Catalogue() {
  Group1();
  WideBayerGroup(false);
  WideBayerGroup(true);
  Group4();
  GrayscaleGroup(0x10002, 10);
  GrayscaleGroup(0x10003, 12);
  GrayscaleGroup(0x10004, 14);
  GrayscaleGroup(0x10005, 16);
  Group9();
  Group10();
  Group11();
  Group12();
  Group13And14(false);
  Group13And14(true);
  Group15();
  Group16();
}

// The one static of the catalogue: built when the library loads, destroyed at unload.
const Catalogue sCatalogue;

}  // namespace

CatalogueCounts GetCatalogueCounts() { return sCatalogue.Counts(); }
