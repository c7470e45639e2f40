// The catalogue the library registers at load: its types with their names, and which conversions exist.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CataloguePrivate.h"
#include "QvBayerConverters.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypes.h"

namespace {

// Pins down the pixel types the library registers and the conversions between them, using one
// table of identifiers and names. Some tests query the factory by properties and compare the
// outcome with the table; others walk the table, list each source's destinations and look at the
// converters behind them. The last tests convert real buffers, to compare chained converters with
// their stages and to check how far a source is read. The expected totals follow from the table
// and the registered converters, so a new type or conversion moves several numbers at once.
struct Registered {
  PixelTypeID mID;
  const char* mName;
};

// Identifiers must be distinct, because they become map keys and a repeated one would lower the
// count of 122. Names may repeat: 0x20003 and 0x20007 are both called RGB 32-bits.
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
  // A type in another colour space would go unseen by the walk, so a new space has to be added
  // here, and a new tap layout in the list below.
  const int64_t kSpaces[] = {PIXEL_TYPE_GRAYSCALE, 0x20000, 0x40000};
  // 0 stands for types without a special tap layout.
  const int64_t kTaps[] = {0,
                           PIXEL_TYPE_DUAL_LEFT_RIGHT,
                           PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
                           PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LINES};
  // 64 depths, 3 spaces, 6 tap layouts and 32 flag sets make 36864 queries. Most match nothing,
  // and a count of 0 skips the inner loop.
  for (uint32_t lBits = 1; lBits <= 64; ++lBits)
    for (int64_t lSpace : kSpaces)
      for (int64_t lTap : kTaps)
        for (int lFlags = 0; lFlags < 32; ++lFlags) {
          // Each bit of lFlags switches one property, so 0 to 31 covers their combinations: 5
          // means normalized and interlaced. Bayer needs a bit of its own because its types share
          // the space 0x20000 with RGB.
          const bool lN = lFlags & 1, lP = lFlags & 2, lI = lFlags & 4, lPl = lFlags & 8, lB = lFlags & 16;
          // Several types can share the same properties, so the count comes first and the index
          // then picks each of them.
          const uint32_t lCount =
              QvPixelTypeFactory::CountPixelTypes(lBits, lSpace, lN, lP, lI, lPl, lTap, lB);
          for (uint32_t lIndex = 0; lIndex < lCount; ++lIndex) {
            // CreatePixelType hands over a new object, which the unique_ptr frees at the end of
            // each round.
            std::unique_ptr<QvPixelType> lType(
                QvPixelTypeFactory::CreatePixelType(lBits, lSpace, lN, lP, lI, lPl, lTap, lB, lIndex));
            ASSERT_NE(lType, nullptr);
            const PixelTypeID lID = lType->GetTypeID();
            // emplace reports false when the identifier is already there, so a type that answers
            // to two property sets fails here.
            EXPECT_TRUE(lFound.emplace(lID, QvPixelTypeFactory::GetPixelTypeName(lID)).second)
                << std::hex << lID;
          }
        }
  // Other tests of this program register types of their own, with identifiers far from the catalogue's.
  std::map<PixelTypeID, std::string> lExpected;
  for (const Registered& lRow : kCatalogue) lExpected.emplace(lRow.mID, lRow.mName);
  // Guards the table itself: a repeated identifier would be dropped silently by emplace and leave
  // fewer than 122.
  ASSERT_EQ(lExpected.size(), 122u);
  for (auto lIt = lFound.begin(); lIt != lFound.end();) {
    // Ignores types of other tests, such as 0x107C4 with low byte 0xC4. A stray type with a low
    // byte below 0x70 stays in and fails the comparison, as does any that the table lists under
    // another name.
    if ((lIt->first & 0xff) >= 0x70 && lExpected.count(lIt->first) == 0)
      lIt = lFound.erase(lIt);
    else
      ++lIt;
  }
  EXPECT_EQ(lFound, lExpected);
}

TEST(Catalogue, UnregisteredIdentifiers) {
  // These are table entries without the packed bit 0x400000: 0x410400, 0x440003 and 0x440005 are
  // registered, their unpacked forms are not.
  for (PixelTypeID lID : {0x10400, 0x40003, 0x40005}) {
    EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(lID)) << std::hex << lID;
    EXPECT_STREQ(QvPixelTypeFactory::GetPixelTypeName(lID), "Unregistered pixel type");
  }
  // The last four are the 8-bit types 0x10001 and 0x40001 with the normalized bit 0x100000, with
  // and without the interlaced bit 0x200000. Neither type has a normalized form.
  for (PixelTypeID lID : {0x80001, 0x110001, 0x310001, 0x140001, 0x340001})
    EXPECT_FALSE(QvPixelTypeFactory::HasPixelType(lID)) << std::hex << lID;
}

TEST(Catalogue, BufferSizesAndClones) {
  struct Case {
    PixelTypeID mID;
    uint32_t mWidth, mHeight, mSize;
  };
  // 640 x 480 is 307200 pixels. Packed 10-bit takes 1.5 bytes for each, 460800, and unpacked
  // 10-bit takes 2. RGB_24 takes 4 unpacked or planar and 3 packed. The last row has 308321
  // pixels, an odd number: they round up to 154161 pairs of 3 bytes, which gives 462483.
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
  // The exact class matters: what the factory holds is the base class, so sizes and the Bayer flag
  // must be stored as data, and an override in a derived class would be lost.
  EXPECT_EQ(typeid(lBayer), typeid(QvPixelType));
  EXPECT_EQ(lBayer.GetPixelBitSize(), 10);
  // The packed type still reports 2 whole bytes a pixel, so this number can't be used to work out
  // the size of a packed buffer.
  EXPECT_EQ(lBayer.GetPixelByteSize(), 2);
  EXPECT_TRUE(lBayer.IsBayerPattern());
  // Its default identifier 0x40003 is one the factory doesn't know, as tested above; a type object
  // can exist without being registered.
  const QvYUV8_444 lDefault;
  EXPECT_EQ(lDefault.GetTypeID(), 0x40003);
  EXPECT_EQ(lDefault.GetPixelByteSize(), 3);
  // The identifier passed in replaces the default one, while the depth still comes from the class.
  const QvGrayscale10 lPacked(0x610002);
  EXPECT_EQ(lPacked.GetTypeID(), 0x610002);
  EXPECT_EQ(lPacked.GetPixelBitSize(), 10);
}

// Asks for index 0, 1, 2 and so on until the factory answers false, and keeps the factory's order.
// A source without conversions gives an empty list.
std::vector<PixelTypeID> DestinationsFrom(PixelTypeID aSource) {
  std::vector<PixelTypeID> lDestinations;
  PixelTypeID lDestination = 0;
  for (uint32_t lIndex = 0; QvPixelTypeFactory::EnumConverterFrom(lIndex, aSource, lDestination); ++lIndex)
    lDestinations.push_back(lDestination);
  return lDestinations;
}

TEST(Catalogue, DestinationsOfEachSourceFamily) {
  // The six display formats that most source families reach; the rows below name what comes on
  // top.
  const std::vector<PixelTypeID> kDisplay = {0x20001, 0x20002, 0x20003, 0x20006, 0x20007, 0x820002};
  // Goes through a set, which sorts the identifiers and drops repeats. The sorting is needed
  // because the comparison with the factory's list is also one of order.
  auto With = [&](std::vector<PixelTypeID> aMore) {
    std::set<PixelTypeID> lAll(kDisplay.begin(), kDisplay.end());
    lAll.insert(aMore.begin(), aMore.end());
    return std::vector<PixelTypeID>(lAll.begin(), lAll.end());
  };
  struct Case {
    PixelTypeID mSource;
    std::vector<PixelTypeID> mDestinations;
  };
  // Each row contains its own source, as a type converts to itself. Rows written without With
  // reach no display format: 0x610002, for instance, leads only to its de-interlaced form 0x410002
  // and to itself.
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
      // Bayer: every family, with RGB_48 from the 16-bit containers and the woven, unpacked and
      // reordered forms reaching their base type.
      {.mSource = 0x20011, .mDestinations = With({0x20004, 0x20011})},
      {.mSource = 0x120011, .mDestinations = With({0x120004, 0x120011})},
      {.mSource = 0x220011, .mDestinations = With({0x20004, 0x20011, 0x220011})},
      {.mSource = 0x320014, .mDestinations = With({0x120004, 0x120014, 0x320014})},
      {.mSource = 0x420011, .mDestinations = With({0x20004, 0x120004, 0x20011, 0x420011})},
      {.mSource = 0x1420014, .mDestinations = With({0x20004, 0x120004, 0x20014, 0x1420014})},
      {.mSource = 0x2420011, .mDestinations = {0x2420011}},
      {.mSource = 0x20012, .mDestinations = With({0x20004, 0x20012})},
      {.mSource = 0x120015, .mDestinations = With({0x120004, 0x120015})},
      {.mSource = 0x420015, .mDestinations = With({0x20004, 0x120004, 0x20015, 0x420015})},
      {.mSource = 0x1420012, .mDestinations = With({0x20004, 0x120004, 0x20012, 0x1420012})},
      {.mSource = 0x8420015, .mDestinations = {0x8420015}},
      {.mSource = 0x20010, .mDestinations = With({0x20010})},
      {.mSource = 0x20013, .mDestinations = With({0x20013})},
      {.mSource = 0x2020010, .mDestinations = With({0x20010, 0x2020010})},
      {.mSource = 0x8020013, .mDestinations = With({0x20013, 0x8020013})},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(DestinationsFrom(lCase.mSource), lCase.mDestinations) << std::hex << lCase.mSource;
  // Six display formats and five grayscale ones make 11. The interlaced source has three besides
  // the six, so 9.
  EXPECT_EQ(DestinationsFrom(0x10002).size(), 11u);
  EXPECT_EQ(DestinationsFrom(0x210002).size(), 9u);
}

TEST(Catalogue, PairsAndByteSizes) {
  struct Pair {
    PixelTypeID mSource, mDestination;
    bool mHas;
  };
  // Direction counts: 0x20006 to 0x20002 is absent although the opposite pair exists. 0x10400 is
  // not a registered type, and asking about it answers false without an error.
  const Pair kPairs[] = {{0x20004, 0x20002, false},  {0x20006, 0x20002, false},  {0x2420011, 0x20011, false},
                         {0x410002, 0x10004, false}, {0x610002, 0x410002, true}, {0x220011, 0x20011, true},
                         {0x10400, 0x20002, false},  {0x440005, 0x20003, true}};
  for (const Pair& lPair : kPairs)
    EXPECT_EQ(QvPixelTypeFactory::HasConverter(lPair.mSource, lPair.mDestination), lPair.mHas)
        << std::hex << lPair.mSource << " " << lPair.mDestination;

  struct Sizes {
    PixelTypeID mSource, mDestination;
    uint32_t mSourceBytes, mDestinationBytes;
  };
  // The source size belongs to the pair and not to the type alone: 0x20002 is read at 4 bytes a
  // pixel on the way to itself, but at 3 on the way to the planar 0x820002. Buffers must be sized
  // from the converter.
  const Sizes kSizes[] = {{0x20002, 0x20002, 4, 3},  {0x20003, 0x20003, 4, 4},  {0x10001, 0x10001, 1, 1},
                          {0x20002, 0x820002, 3, 3}, {0x440003, 0x20007, 3, 4}, {0x40001, 0x20001, 2, 2},
                          {0x20001, 0x20006, 2, 3}};
  for (const Sizes& lCase : kSizes) {
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lCase.mSource, lCase.mDestination);
    EXPECT_EQ(lConverter.GetSourceByteSize(), lCase.mSourceBytes) << std::hex << lCase.mSource;
    EXPECT_EQ(lConverter.GetDestinationByteSize(), lCase.mDestinationBytes) << std::hex << lCase.mSource;
  }
}

TEST(Catalogue, PairsFromTheCatalogueTypesAndWhoHoldsThem) {
  const CatalogueCounts lCounts = GetCatalogueCounts();
  EXPECT_EQ(lCounts.mObjects, 685u);
  EXPECT_EQ(lCounts.mChains, 229u);
  // Holds addresses, so that the walk below can ask whether the very object the factory hands out
  // is one of the listed converters.
  const std::set<const QvPixelConverter*> lStatics(lCounts.mConverters.begin(), lCounts.mConverters.end());
  uint32_t lPairs = 0, lHeldByStatics = 0;
  // Walks table rows only, so sources registered by other tests don't change the totals.
  for (const Registered& lRow : kCatalogue) {
    for (PixelTypeID lDestination : DestinationsFrom(lRow.mID)) {
      ++lPairs;
      // Counts pairs, comparing converters by address and not by their source and destination
      // types.
      if (lStatics.count(&QvPixelTypeFactory::GetConverter(lRow.mID, lDestination)) != 0) ++lHeldByStatics;
    }
  }
  // 671 pairs are served by listed converters and the remaining 144 by others, 815 together.
  // Adding a conversion from a table type changes the total and one of the two parts.
  EXPECT_EQ(lPairs, 815u);
  EXPECT_EQ(lHeldByStatics, 671u);
  EXPECT_EQ(lPairs - lHeldByStatics, 144u);
}

TEST(Catalogue, BayerDestinationsInFactoryOrder) {
  // Written out in full and not through With, so the rising order is stated here and not produced
  // by a sort in the test.
  EXPECT_EQ(DestinationsFrom(0x20011), (std::vector<PixelTypeID>{0x20001, 0x20002, 0x20003, 0x20004, 0x20006,
                                                                 0x20007, 0x20011, 0x820002}));
}

// The default phase of every Bayer converter the factory hands out: RGGB for the RGGB types of all three
// depths (their names say RGGB), GRBG for the others.
TEST(Catalogue, BayerDefaultPhaseFollowsTheTypeName) {
  uint32_t lBayer = 0;
  for (const Registered& lRow : kCatalogue) {
    for (PixelTypeID lDestination : DestinationsFrom(lRow.mID)) {
      const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lRow.mID, lDestination);
      uint32_t lFlag = 0;
      // The two Bayer families are told apart by a cast, since the flag is read through each
      // class. A converter of neither kind, such as a plain copy, is skipped and not counted.
      if (auto* l16 = dynamic_cast<const QvBayerRGB16ToRGB*>(&lConverter))
        lFlag = l16->GetDefaultBayerFlag();
      else if (auto* l8 = dynamic_cast<const QvBayerRGB8ToRGB*>(&lConverter))
        lFlag = l8->GetDefaultBayerFlag();
      else
        continue;
      ++lBayer;
      // Keeps the low 16 bits and so drops the property and colour space bits: 0x1420014 and
      // 0x20014 both give 0x14 and are judged alike.
      const uint32_t lFormat = uint32_t(lRow.mID & 0xFFFF);
      const bool lRGGB = lFormat == 0x13 || lFormat == 0x14 || lFormat == 0x15;
      EXPECT_EQ(lFlag, lRGGB ? QvPixelConverter::FLAG_BAYER_RGGB : QvPixelConverter::FLAG_BAYER_GRBG)
          << std::hex << lRow.mID << " " << lDestination;
    }
  }
  // Without this count the test would also pass if the casts matched nothing.
  EXPECT_EQ(lBayer, 58u);
}

}  // namespace

namespace {

// Converts a whole image with no flags and no gap and gives back the output. aSource must hold the
// converter's source size for the full area, as its length isn't checked. A failed conversion is
// reported with EXPECT, because the ASSERT macros of gtest can't be used in a function that
// returns a value.
std::vector<uint8_t> ConvertArea(const QvPixelConverter& aConverter, const std::vector<uint8_t>& aSource,
                                 uint32_t aWidth, uint32_t aHeight) {
  std::vector<uint8_t> lOut(aConverter.GetDestinationByteSize(aWidth * aHeight));
  EXPECT_EQ(aConverter.Convert(aSource.data(), aWidth, aHeight, lOut.data(), aWidth, aHeight, aWidth, aHeight,
                               0, 0),
            QV_RESULT_OK);
  return lOut;
}

// The chains from packed Bayer sources give what their stages give one after the other.
TEST(Catalogue, PackedBayerChainsStageByStage) {
  constexpr uint32_t kWidth = 8, kHeight = 4;
  // Two bytes a pixel, 64 in all, is more than the 48 that 32 packed pixels need at 1.5 bytes
  // each.
  std::vector<uint8_t> lPacked(kWidth * kHeight * 2);
  // The step of 37 is odd, so the 64 bytes all differ and a swapped or misplaced byte changes the
  // result.
  for (size_t i = 0; i < lPacked.size(); ++i) lPacked[i] = uint8_t(i * 37 + 11);

  // Built here with the stages' arguments; their pairs are taken, so the factory keeps its own.
  const QvBayerRGB16ToRGB24 lToRGB24(0x20011, false, 2, QvPixelConverter::FLAG_BAYER_GRBG);
  const QvBayerRGB16ToRGB48 lToNormalized48(0x120011, true, QvPixelConverter::FLAG_BAYER_GRBG);

  // Both unpackers come from the factory, while the Bayer stages are the local objects above; the
  // chain under test is then compared with this mixture.
  const QvPixelConverter& lDualUnpack = QvPixelTypeFactory::GetConverter(0x1420011, 0x20011);
  // Read from the inside out: unpack to 0x20011, interpolate to RGB_24, then split into planes.
  // The last stage reads three bytes a pixel, unlike the conversion of 0x20002 to itself, which
  // reads four.
  const std::vector<uint8_t> lPlanar =
      ConvertArea(QvPixelTypeFactory::GetConverter(0x20002, 0x820002),
                  ConvertArea(lToRGB24, ConvertArea(lDualUnpack, lPacked, kWidth, kHeight), kWidth, kHeight),
                  kWidth, kHeight);
  EXPECT_EQ(ConvertArea(QvPixelTypeFactory::GetConverter(0x1420011, 0x820002), lPacked, kWidth, kHeight),
            lPlanar);

  const QvPixelConverter& lUnpack = QvPixelTypeFactory::GetConverter(0x420011, 0x20011);
  // The unpacked data is of type 0x20011 but goes to a converter made for 0x120011. A buffer
  // carries no type, so the converter takes the values as they are.
  const std::vector<uint8_t> l48 =
      ConvertArea(lToNormalized48, ConvertArea(lUnpack, lPacked, kWidth, kHeight), kWidth, kHeight);
  EXPECT_EQ(ConvertArea(QvPixelTypeFactory::GetConverter(0x420011, 0x120004), lPacked, kWidth, kHeight), l48);
  // The unpacker's values go to RGB_48 unchanged (the 16-bit default filter of normalized sources).
  EXPECT_NE(l48, std::vector<uint8_t>(l48.size(), 0));
}

// Every source of three bytes a pixel (RGB_24 packed or not, BGR_24, RGB_8_3, 4:4:4 YUV and YCrCb, and
// their planar and interlaced forms) is read no further than its converters' source size: an image of
// exactly that many bytes a pixel converts without a read past its end (which the address sanitizer
// reports). Unpacked RGB_24 sits in memory four bytes a pixel, as the image buffers and bitmaps hold it.
TEST(Catalogue, ThreeByteSourcesAreReadNoFurtherThanTheirSourceSize) {
  struct Shape {
    uint32_t mWidth, mHeight;
  };
  // One pixel, a line shorter than the pipelining, and lines that leave tails of every length.
  const Shape kShapes[] = {{1, 1}, {3, 1}, {7, 5}, {65, 3}};
  // Count what the filter below lets through, so that the test can't pass by skipping everything.
  uint32_t lSources = 0, lPairs = 0;
  for (const Registered& lRow : kCatalogue) {
    // Selects by the size the type reports, which is 3 even for 0x20002 although some of its
    // converters read 4 bytes a pixel.
    if (QvPixelTypeFactory::GetPixelType(lRow.mID).GetPixelByteSize() != 3) continue;
    ++lSources;
    for (PixelTypeID lDestination : DestinationsFrom(lRow.mID)) {
      ++lPairs;
      const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lRow.mID, lDestination);
      // Taken from each converter, because two destinations of the same source can differ in how
      // much they read.
      const uint32_t lStride = lConverter.GetSourceByteSize();
      EXPECT_GE(lStride, 3u) << std::hex << lRow.mID << " to " << lDestination;
      for (const Shape& lShape : kShapes) {
        const uint32_t lPixels = lShape.mWidth * lShape.mHeight;
        // Allocated to the byte, so that a read past the end leaves the allocation.
        std::unique_ptr<uint8_t[]> lSource(new uint8_t[size_t(lPixels) * lStride]);
        // The new array starts uninitialised, so each byte is set before a converter may read it.
        for (uint32_t i = 0; i < lPixels * lStride; ++i) lSource[i] = uint8_t(i * 29 + 7);
        // Eight bytes a pixel and 16 more leave room to spare, 1576 bytes for 65 x 3. The output
        // isn't compared; this part is about how far the source is read.
        std::vector<uint8_t> lOut(size_t(lPixels) * 8 + 16, 0xA5);
        EXPECT_EQ(lConverter.Convert(lSource.get(), lShape.mWidth, lShape.mHeight, lOut.data(), lShape.mWidth,
                                     lShape.mHeight, lShape.mWidth, lShape.mHeight, 0, 0),
                  QV_RESULT_OK)
            << std::hex << lRow.mID << " to " << lDestination << std::dec << ", " << lShape.mWidth << "x"
            << lShape.mHeight;
      }
    }
  }
  // The twelve are five RGB_24 and BGR_24 forms, three of RGB 3 X 8-bits and four 4:4:4 ones. A
  // new type of three bytes a pixel raises the number.
  EXPECT_EQ(lSources, 12u);
  EXPECT_GT(lPairs, 20u);

  // The pixels of unpacked RGB_24 are the first three bytes of each four, whatever the destination.
  constexpr uint32_t kWidth = 5, kHeight = 2;
  std::vector<uint8_t> lRGB(kWidth * kHeight * 4);
  // All 40 bytes differ, the fourth of each pixel included, so a converter that took the unused
  // byte or stepped by three would be noticed.
  for (size_t i = 0; i < lRGB.size(); ++i) lRGB[i] = uint8_t(i * 11 + 3);
  // mBytes is the distance between output pixels and mBGR tells that the first and third bytes
  // trade places.
  struct Expectation {
    PixelTypeID mDestination;
    uint32_t mBytes;
    bool mBGR;
  };
  for (const Expectation& lCase : {Expectation{0x20002, 3, false}, Expectation{0x20006, 3, true},
                                   Expectation{0x20003, 4, false}, Expectation{0x20007, 4, true}}) {
    const std::vector<uint8_t> lOut =
        ConvertArea(QvPixelTypeFactory::GetConverter(0x20002, lCase.mDestination), lRGB, kWidth, kHeight);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      const uint8_t* lPixel = lOut.data() + lCase.mBytes * i;
      // Pixel 1 starts at source byte 4 with 47, 58 and 69. In 0x20002 it lands on bytes 3 to 5 in
      // that order, in 0x20006 as 69, 58, 47. The fourth byte of the 32-bit outputs is not looked
      // at.
      EXPECT_EQ(lPixel[lCase.mBGR ? 2 : 0], lRGB[4 * i]) << std::hex << lCase.mDestination << " pixel " << i;
      EXPECT_EQ(lPixel[1], lRGB[4 * i + 1]) << std::hex << lCase.mDestination << " pixel " << i;
      EXPECT_EQ(lPixel[lCase.mBGR ? 0 : 2], lRGB[4 * i + 2])
          << std::hex << lCase.mDestination << " pixel " << i;
    }
  }
  // RGB_16 keeps the top bits of the same triple.
  const std::vector<uint8_t> l565 =
      ConvertArea(QvPixelTypeFactory::GetConverter(0x20002, 0x20001), lRGB, kWidth, kHeight);
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    // Puts the word together low byte first, so the check doesn't depend on the byte order of the
    // machine.
    const uint16_t lWord = uint16_t(l565[2 * i] | (l565[2 * i + 1] << 8));
    // Red has the top five bits, green the middle six and blue the low five, each cut and not
    // rounded. Pixel 1 with 47, 58 and 69 gives 5, 14 and 8, which is the word 10696.
    EXPECT_EQ(lWord >> 11, lRGB[4 * i] >> 3) << i;
    EXPECT_EQ((lWord >> 5) & 63, lRGB[4 * i + 1] >> 2) << i;
    EXPECT_EQ(lWord & 31, lRGB[4 * i + 2] >> 3) << i;
  }
}

}  // namespace
