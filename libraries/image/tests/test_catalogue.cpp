// The catalogue the library registers at load: its types with their names, and which conversions exist.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypes.h"

namespace {

struct Registered {
  PixelTypeID mID;
  const char* mName;
};

const Registered kCatalogue[] = {
    {0x20001, "RGB 16-bits"},
    {0x20011, "Bayer RGB 10-bits"},
    {0x220011, "Bayer RGB 10-bits, Interlaced"},
    {0x120011, "Bayer RGB 10-bits, Normalized"},
    {0x320011, "Bayer RGB 10-bits, Normalized, Interlaced"},
    {0x420011, "Bayer RGB 10-bits, Packed"},
    {0x1420011, "Bayer RGB 10-bits, Packed, Dual Left+Right output"},
    {0x2420011, "Bayer RGB 10-bits, Packed, Dual Left+Right Inverted output"},
    {0x4420011, "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right output"},
    {0x8420011, "Bayer RGB 10-bits, Packed, Dual Left Inverted+Right Inverted output"},
    {0x20014, "Bayer RGGB, 10-bits (deprecated)"},
    {0x220014, "Bayer RGGB 10-bits, Interlaced (deprecated)"},
    {0x120014, "Bayer RGGB 10-bits, Normalized (deprecated)"},
    {0x320014, "Bayer RGGB 10-bits, Normalized, Interlaced (deprecated)"},
    {0x420014, "Bayer RGGB 10-bits, Packed (deprecated)"},
    {0x1420014, "Bayer RGGB, 10-bits, Packed, Dual Left+Right Output (deprecated)"},
    {0x2420014, "Bayer RGGB, 10-bits, Packed, Dual Left+Right Inverted Output (deprecated)"},
    {0x4420014, "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Output (deprecated)"},
    {0x8420014, "Bayer RGGB, 10-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)"},
    {0x20012, "Bayer RGB 12-bits"},
    {0x120012, "Bayer RGB 12-bits, Normalized"},
    {0x420012, "Bayer RGB 12-bits, Packed"},
    {0x1420012, "Bayer RGB 12-bits, Packed, Dual Left+Right output"},
    {0x2420012, "Bayer RGB 12-bits, Packed, Dual Left+Right Inverted output"},
    {0x4420012, "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right output"},
    {0x8420012, "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right Inverted output"},
    {0x20015, "Bayer RGGB, 12-bits (deprecated)"},
    {0x120015, "Bayer RGGB 12-bits, Normalized (deprecated)"},
    {0x420015, "Bayer RGGB 12-bits, Packed (deprecated)"},
    {0x1420015, "Bayer RGGB, 12-bits, Packed, Dual Left+Right Output (deprecated)"},
    {0x2420015, "Bayer RGGB, 12-bits, Packed, Dual Left+Right Inverted Output (deprecated)"},
    {0x4420015, "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Output (deprecated)"},
    {0x8420015, "Bayer RGGB, 12-bits, Packed, Dual Left Inverted+Right Inverted Output (deprecated)"},
    {0x20010, "Bayer RGB 8-bits"},
    {0x1020010, "Bayer RGB 8-bits, Dual Left+Right output"},
    {0x2020010, "Bayer RGB 8-bits, Dual Left+Right Inverted output"},
    {0x4020010, "Bayer RGB 8-bits, Dual Left Inverted+Right output"},
    {0x8020010, "Bayer RGB 8-bits, Dual Left Inverted+Right Inverted output"},
    {0x20013, "Bayer RGGB 8-bits (deprecated)"},
    {0x1020013, "Bayer RGGB, 8-bits, Dual Left+Right Output (deprecated)"},
    {0x2020013, "Bayer RGGB 8-bits, Dual Left+Right Inverted Output (deprecated)"},
    {0x4020013, "Bayer RGGB 8-bits, Dual Left Inverted+Right Output (deprecated)"},
    {0x8020013, "Bayer RGGB 8-bits, Dual Left Inverted+Right Inverted Output (deprecated)"},
    {0x10002, "Grayscale 10-bits"},
    {0x210002, "Grayscale 10-bits, Interlaced"},
    {0x110002, "Grayscale 10-bits, Normalized"},
    {0x310002, "Grayscale 10-bits, Normalized, Interlaced"},
    {0x410002, "Grayscale 10-bits, Packed"},
    {0x610002, "Grayscale 10-bits, Interlaced, Packed"},
    {0x1410002, "Grayscale 10-bits, Packed, Dual Left+Right output"},
    {0x1610002, "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right output"},
    {0x2410002, "Grayscale 10-bits, Packed, Dual Left+Right Inverted output"},
    {0x2610002, "Grayscale 10-bits, Interlaced, Packed, Dual Left+Right Inverted output"},
    {0x4410002, "Grayscale 10-bits, Packed, Dual Left Inverted+Right output"},
    {0x4610002, "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right output"},
    {0x8410002, "Grayscale 10-bits, Packed, Dual Left Inverted+Right Inverted output"},
    {0x8610002, "Grayscale 10-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output"},
    {0x10003, "Grayscale 12-bits"},
    {0x210003, "Grayscale 12-bits, Interlaced"},
    {0x110003, "Grayscale 12-bits, Normalized"},
    {0x310003, "Grayscale 12-bits, Normalized, Interlaced"},
    {0x410003, "Grayscale 12-bits, Packed"},
    {0x610003, "Grayscale 12-bits, Interlaced, Packed"},
    {0x1410003, "Grayscale 12-bits, Packed, Dual Left+Right output"},
    {0x1610003, "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right output"},
    {0x2410003, "Grayscale 12-bits, Packed, Dual Left+Right Inverted output"},
    {0x2610003, "Grayscale 12-bits, Interlaced, Packed, Dual Left+Right Inverted output"},
    {0x4410003, "Grayscale 12-bits, Packed, Dual Left Inverted+Right output"},
    {0x4610003, "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right output"},
    {0x8410003, "Grayscale 12-bits, Packed, Dual Left Inverted+Right Inverted output"},
    {0x8610003, "Grayscale 12-bits, Interlaced, Packed, Dual Left Inverted+Right Inverted output"},
    {0x10004, "Grayscale 14-bits"},
    {0x210004, "Grayscale 14-bits, Interlaced"},
    {0x110004, "Grayscale 14-bits, Normalized"},
    {0x310004, "Grayscale 14-bits, Normalized, Interlaced"},
    {0x10005, "Grayscale 16-bits"},
    {0x210005, "Grayscale 16-bits, Interlaced"},
    {0x110005, "Grayscale 16-bits, Normalized"},
    {0x310005, "Grayscale 16-bits, Normalized, Interlaced"},
    {0x410400, "Grayscale 4-bits, Packed"},
    {0x10001, "Grayscale 8-bits"},
    {0x210001, "Grayscale 8-bits, Interlaced"},
    {0x1010001, "Grayscale 8-bits, Dual Left+Right output"},
    {0x2010001, "Grayscale 8-bits, Dual Left+Right Inverted output"},
    {0x4010001, "Grayscale 8-bits, Dual Left Inverted+Right output"},
    {0x8010001, "Grayscale 8-bits, Dual Left Inverted+Right Inverted output"},
    {0x10010001, "Grayscale 8-bits, Dual Lines output"},
    {0x20002, "RGB 24-bits"},
    {0x420002, "RGB 24-bits, Packed"},
    {0x820002, "RGB 24-bits, Planar"},
    {0x20006, "BGR 24-bits"},
    {0x420006, "BGR 24-bits, Packed"},
    {0x2000a, "RGB 24-bits (3 X 8-bits)"},
    {0x42000a, "RGB 24-bits (3 X 8-bits), Packed"},
    {0x82000a, "RGB 24-bits (3 X 8-bits), Planar"},
    {0x20003, "RGB 32-bits"},
    {0x20007, "RGB 32-bits"},
    {0x2000b, "RGB 32-bits (4 X 8-bits)"},
    {0x42000b, "RGB 32-bits (4 X 8-bits), Packed"},
    {0x82000b, "RGB 32-bits (4 X 8-bits), Planar"},
    {0x20004, "RGB 48-bits"},
    {0x120004, "RGB 48-bits, Normalized"},
    {0x20008, "RGB 48-bits (3 x 10 bits)"},
    {0x120008, "RGB 48-bits (3 x 10 bits), Normalized"},
    {0x2000c, "RGB 48-bits (3 x 12 bits)"},
    {0x12000c, "RGB 48-bits (3 x 12 bits), Normalized"},
    {0x20005, "RGB 64-bits"},
    {0x120005, "RGB 64-bits, Normalized"},
    {0x20009, "RGB 64-bits (4 x 10 bits)"},
    {0x120009, "RGB 64-bits (4 x 10 bits), Normalized"},
    {0x2000d, "RGB 64-bits (4 x 12 bits)"},
    {0x12000d, "RGB 64-bits (4 x 12 bits), Normalized"},
    {0x40002, "YUV 10-bits 4:2:2"},
    {0x240002, "YUV 10-bits 4:2:2, Interlaced"},
    {0x140002, "YUV 10-bits 4:2:2, Normalized"},
    {0x340002, "YUV 10-bits 4:2:2, Normalized, Interlaced"},
    {0x40001, "YUV 8-bits 4:2:2"},
    {0x240001, "YUV 8-bits 4:2:2, Interlaced"},
    {0x440003, "YUV 8-bits 4:4:4, Packed"},
    {0x640003, "YUV 8-bits 4:4:4, Packed, Interlaced"},
    {0x440005, "YCrCb 8-bits 4:4:4, Packed"},
    {0x640005, "YCrCb 8-bits 4:4:4, Packed, Interlaced"},
};

TEST(Catalogue, TheRegisteredTypesAreExactlyTheCatalogueWithTheirNames) {
  // Walks every combination of properties, so that a type registered outside the table shows up too.
  std::map<PixelTypeID, std::string> lFound;
  const int64_t kSpaces[] = {PIXEL_TYPE_GRAYSCALE, 0x20000, 0x40000};
  const int64_t kTaps[] = {0,
                           PIXEL_TYPE_DUAL_LEFT_RIGHT,
                           PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
                           PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LINES};
  for (uint32_t lBits = 1; lBits <= 64; ++lBits)
    for (int64_t lSpace : kSpaces)
      for (int64_t lTap : kTaps)
        for (int lFlags = 0; lFlags < 32; ++lFlags) {
          const bool lN = lFlags & 1, lP = lFlags & 2, lI = lFlags & 4, lPl = lFlags & 8, lB = lFlags & 16;
          const uint32_t lCount =
              QvPixelTypeFactory::CountPixelTypes(lBits, lSpace, lN, lP, lI, lPl, lTap, lB);
          for (uint32_t lIndex = 0; lIndex < lCount; ++lIndex) {
            std::unique_ptr<QvPixelType> lType(
                QvPixelTypeFactory::CreatePixelType(lBits, lSpace, lN, lP, lI, lPl, lTap, lB, lIndex));
            ASSERT_NE(lType, nullptr);
            const PixelTypeID lID = lType->GetTypeID();
            EXPECT_TRUE(lFound.emplace(lID, QvPixelTypeFactory::GetPixelTypeName(lID)).second)
                << std::hex << lID;
          }
        }
  // Other tests of this program register types of their own, with identifiers far from the catalogue's.
  std::map<PixelTypeID, std::string> lExpected;
  for (const Registered& lRow : kCatalogue) lExpected.emplace(lRow.mID, lRow.mName);
  ASSERT_EQ(lExpected.size(), 122u);
  for (auto lIt = lFound.begin(); lIt != lFound.end();) {
    if ((lIt->first & 0xff) >= 0x70 && lExpected.count(lIt->first) == 0)
      lIt = lFound.erase(lIt);
    else
      ++lIt;
  }
  EXPECT_EQ(lFound, lExpected);
}

TEST(Catalogue, UnregisteredIdentifiers) {
  for (PixelTypeID lID : {0x10400, 0x40003, 0x40005}) {
    EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(lID)) << std::hex << lID;
    EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(lID), "Unregistered pixel type");
  }
  for (PixelTypeID lID : {0x80001, 0x110001, 0x310001, 0x140001, 0x340001})
    EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(lID)) << std::hex << lID;
}

TEST(Catalogue, BufferSizesAndClones) {
  struct Case {
    PixelTypeID mID;
    uint32_t mWidth, mHeight, mSize;
  };
  const Case kCases[] = {{.mID = 0x410002, .mWidth = 640, .mHeight = 480, .mSize = 460800},
                         {.mID = 0x20002, .mWidth = 640, .mHeight = 480, .mSize = 1228800},
                         {.mID = 0x820002, .mWidth = 640, .mHeight = 480, .mSize = 1228800},
                         {.mID = 0x420002, .mWidth = 640, .mHeight = 480, .mSize = 921600},
                         {.mID = 0x2000a, .mWidth = 640, .mHeight = 480, .mSize = 921600},
                         {.mID = 0x440003, .mWidth = 640, .mHeight = 480, .mSize = 921600},
                         {.mID = 0x20011, .mWidth = 640, .mHeight = 480, .mSize = 614400},
                         {.mID = 0x420011, .mWidth = 641, .mHeight = 481, .mSize = 462483}};
  for (const Case& lCase : kCases)
    EXPECT_EQ(QvPixelTypeFactory::GetPixelType(lCase.mID).GetBufferSizeFor(lCase.mWidth, lCase.mHeight),
              lCase.mSize)
        << std::hex << lCase.mID;
  // The factory keeps plain copies with the class's sizes and Bayer flag.
  const QvPixelType& lBayer = QvPixelTypeFactory::GetPixelType(0x1420014);
  EXPECT_EQ(typeid(lBayer), typeid(QvPixelType));
  EXPECT_EQ(lBayer.GetPixelBitSize(), 10);
  EXPECT_EQ(lBayer.GetPixelByteSize(), 2);
  EXPECT_TRUE(lBayer.IsBayerPattern());
  const QvYUV8_444 lDefault;
  EXPECT_EQ(lDefault.GetTypeID(), 0x40003);
  EXPECT_EQ(lDefault.GetPixelByteSize(), 3);
  const QvGrayscale10 lPacked(0x610002);
  EXPECT_EQ(lPacked.GetTypeID(), 0x610002);
  EXPECT_EQ(lPacked.GetPixelBitSize(), 10);
}

std::vector<PixelTypeID> DestinationsFrom(PixelTypeID aSource) {
  std::vector<PixelTypeID> lDestinations;
  PixelTypeID lDestination = 0;
  for (uint32_t lIndex = 0; QvPixelTypeFactory::EnumConverterFrom(lIndex, aSource, lDestination); ++lIndex)
    lDestinations.push_back(lDestination);
  return lDestinations;
}

TEST(Catalogue, DestinationsOfEachSourceFamily) {
  const std::vector<PixelTypeID> kDisplay = {0x20001, 0x20002, 0x20003, 0x20006, 0x20007, 0x820002};
  auto With = [&](std::vector<PixelTypeID> aMore) {
    std::set<PixelTypeID> lAll(kDisplay.begin(), kDisplay.end());
    lAll.insert(aMore.begin(), aMore.end());
    return std::vector<PixelTypeID>(lAll.begin(), lAll.end());
  };
  struct Case {
    PixelTypeID mSource;
    std::vector<PixelTypeID> mDestinations;
  };
  const Case kCases[] = {
      {.mSource = 0x10002, .mDestinations = With({0x10001, 0x10002, 0x10003, 0x10004, 0x10005})},
      {.mSource = 0x210002, .mDestinations = With({0x10001, 0x10002, 0x210002})},
      {.mSource = 0x110002, .mDestinations = With({0x10001, 0x10002, 0x10003, 0x10004, 0x110002})},
      {.mSource = 0x10005, .mDestinations = With({0x10001, 0x10002, 0x10003, 0x10004, 0x10005})},
      {.mSource = 0x410002, .mDestinations = With({0x10001, 0x10002, 0x10003, 0x10005, 0x110002, 0x410002})},
      {.mSource = 0x1410003,
       .mDestinations = With({0x10001, 0x10002, 0x10003, 0x10005, 0x110003, 0x1410003})},
      {.mSource = 0x610002, .mDestinations = {0x410002, 0x610002}},
      {.mSource = 0x2010001, .mDestinations = With({0x10001, 0x2010001})},
      {.mSource = 0x10010001, .mDestinations = With({0x10001, 0x10010001})},
      {.mSource = 0x10001, .mDestinations = With({0x10001, 0x410400})},
      {.mSource = 0x20002, .mDestinations = With({})},
      {.mSource = 0x42000a, .mDestinations = With({0x42000a})},
      {.mSource = 0x440003, .mDestinations = With({0x440003})},
      {.mSource = 0x640005, .mDestinations = With({0x440005, 0x640005})},
      {.mSource = 0x340002, .mDestinations = With({0x140002, 0x340002})},
      {.mSource = 0x12000d, .mDestinations = With({0x12000d})},
      {.mSource = 0x20007, .mDestinations = {0x20007}},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(DestinationsFrom(lCase.mSource), lCase.mDestinations) << std::hex << lCase.mSource;
  EXPECT_EQ(DestinationsFrom(0x10002).size(), 11u);
  EXPECT_EQ(DestinationsFrom(0x210002).size(), 9u);
}

TEST(Catalogue, PairsAndByteSizes) {
  struct Pair {
    PixelTypeID mSource, mDestination;
    bool mHas;
  };
  const Pair kPairs[] = {{0x20004, 0x20002, false},  {0x20006, 0x20002, false},  {0x2420011, 0x20011, false},
                         {0x410002, 0x10004, false}, {0x610002, 0x410002, true}, {0x220011, 0x20011, true},
                         {0x40003, 0x20002, false},  {0x440005, 0x20003, true}};
  for (const Pair& lPair : kPairs)
    EXPECT_EQ(QvPixelTypeFactory::HasConverter(lPair.mSource, lPair.mDestination), lPair.mHas)
        << std::hex << lPair.mSource << " " << lPair.mDestination;

  struct Sizes {
    PixelTypeID mSource, mDestination;
    uint32_t mSourceBytes, mDestinationBytes;
  };
  const Sizes kSizes[] = {{0x20002, 0x20002, 4, 3},  {0x20003, 0x20003, 4, 4},  {0x10001, 0x10001, 1, 1},
                          {0x20002, 0x820002, 3, 3}, {0x440003, 0x20007, 3, 4}, {0x40001, 0x20001, 2, 2},
                          {0x20001, 0x20006, 2, 3}};
  for (const Sizes& lCase : kSizes) {
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lCase.mSource, lCase.mDestination);
    EXPECT_EQ(lConverter.GetSourceByteSize(), lCase.mSourceBytes) << std::hex << lCase.mSource;
    EXPECT_EQ(lConverter.GetDestinationByteSize(), lCase.mDestinationBytes) << std::hex << lCase.mSource;
  }
}

TEST(Catalogue, PairsFromTheCatalogueTypes) {
  // 815 once the Bayer converters join: their statics will hold 228 pairs, 4 of which (interlaced
  // 10-bit Bayer to progressive) the factory's identities hold until then.
  uint32_t lPairs = 0;
  for (const Registered& lRow : kCatalogue) lPairs += uint32_t(DestinationsFrom(lRow.mID).size());
  EXPECT_EQ(lPairs, 815u - 228u + 4u);
}

}  // namespace
