// The names of the pixel type constants: text and identifier map both ways.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeNames.h"

TEST(PixelTypeNames, NamesAndIdentifiersMapBothWays) {
  struct Case {
    const char* mName;
    PixelTypeID mTypeID;
  } lCases[] = {{"GRAYSCALE_8", GRAYSCALE_8},
                {"BAYER_RGGB_8", BAYER_RGGB_8},
                {"RGB_24", RGB_24},
                {"YUV_10_INTERLACED_NORMALIZED", YUV_10_INTERLACED_NORMALIZED}};
  for (const Case& lCase : lCases) {
    PixelTypeID lFound = 0;
    EXPECT_EQ(1, QvPixelTypeNames_FindConstant(lCase.mName, &lFound)) << lCase.mName;
    EXPECT_EQ(lCase.mTypeID, lFound) << lCase.mName;
    EXPECT_STREQ(lCase.mName, QvPixelTypeNames_GetConstantName(lCase.mTypeID));
  }
  PixelTypeID lUntouched = 7;
  for (const char* lName : {"rgb_24", "RGB_2", "BITMAP_8", "PIXEL_TYPE_RGB", ""}) {
    EXPECT_EQ(0, QvPixelTypeNames_FindConstant(lName, &lUntouched)) << lName;
  }
  EXPECT_EQ(0, QvPixelTypeNames_FindConstant(nullptr, &lUntouched));
  EXPECT_EQ(7, lUntouched);
  EXPECT_EQ(nullptr, QvPixelTypeNames_GetConstantName(0x7777));
}

TEST(PixelTypeNames, EachNameLeadsBackToItsIdentifier) {
  // Walks the identifiers a constant could have: a name given to two identifiers would lead one astray.
  int lNamed = 0;
  for (PixelTypeID lSpace : {PIXEL_TYPE_GRAYSCALE, PIXEL_TYPE_RGB, PIXEL_TYPE_YUV}) {
    for (PixelTypeID lModifiers : {0x0, 0x100000, 0x200000, 0x300000}) {
      for (PixelTypeID lFormat = 0; lFormat < 0x800; ++lFormat) {
        const PixelTypeID lTypeID = lSpace | lModifiers | lFormat;
        if (const char* lName = QvPixelTypeNames_GetConstantName(lTypeID)) {
          ++lNamed;
          PixelTypeID lFound = 0;
          EXPECT_EQ(1, QvPixelTypeNames_FindConstant(lName, &lFound)) << lName;
          EXPECT_EQ(lTypeID, lFound) << lName;
        }
      }
    }
  }
  EXPECT_EQ(53, lNamed);
}

// The names table, the catalogue and the automation enumeration all come from the one list of
// QvPixelTypeID.h: each name of the list maps to its value both ways (or, for a name the list keeps for
// scripting only, to nothing), scripted values survive the enumeration's 32 bits, and every type the
// catalogue registers is a type of the list, with modifier bits at most.
TEST(PixelTypeNames, TheListIsTheNamesTheCatalogueAndTheEnumeration) {
  struct Row {
    const char* mName;
    PixelTypeID mTypeID;
    int mUses;
  };
  const Row kRows[] = {
#define QV_TEST_ROW(aName, aValue, aUses) {#aName, aName, aUses},
      QV_PIXEL_TYPES(QV_TEST_ROW)
#undef QV_TEST_ROW
  };
  std::set<PixelTypeID> lNamed;
  int lScripted = 0;
  for (const Row& lRow : kRows) {
    PixelTypeID lFound = -1;
    if ((lRow.mUses & QV_PIXEL_TYPE_NAMED) != 0) {
      lNamed.insert(lRow.mTypeID);
      EXPECT_STREQ(lRow.mName, QvPixelTypeNames_GetConstantName(lRow.mTypeID));
      EXPECT_EQ(1, QvPixelTypeNames_FindConstant(lRow.mName, &lFound)) << lRow.mName;
      EXPECT_EQ(lRow.mTypeID, lFound) << lRow.mName;
    } else {
      EXPECT_EQ(nullptr, QvPixelTypeNames_GetConstantName(lRow.mTypeID)) << lRow.mName;
      EXPECT_EQ(0, QvPixelTypeNames_FindConstant(lRow.mName, &lFound)) << lRow.mName;
    }
    if ((lRow.mUses & QV_PIXEL_TYPE_SCRIPTED) != 0) {
      ++lScripted;
      EXPECT_EQ(lRow.mTypeID, PixelTypeID(int32_t(lRow.mTypeID))) << lRow.mName;
    }
  }
  EXPECT_EQ(53u, lNamed.size());
  EXPECT_EQ(39, lScripted);

  // Every registered type, found through the factory's own enumeration; the ones other tests of this
  // program register lie far from the catalogue's (low byte 0x70 and up).
  const PixelTypeID kLayout = PIXEL_TYPE_PACKED | PIXEL_TYPE_PLANAR | PIXEL_TYPE_TAP_MASK;
  const PixelTypeID kSamples = PIXEL_TYPE_INTERLACED | PIXEL_TYPE_NORMALIZED;
  std::set<PixelTypeID> lRegistered;
  for (uint32_t lBits = 1; lBits <= 64; ++lBits)
    for (int64_t lSpace : {PIXEL_TYPE_GRAYSCALE, PIXEL_TYPE_RGB, PIXEL_TYPE_YUV})
      for (int64_t lTap : {PixelTypeID(0), PIXEL_TYPE_DUAL_LEFT_RIGHT, PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT, PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
                           PIXEL_TYPE_DUAL_LINES})
        for (int lFlags = 0; lFlags < 32; ++lFlags) {
          const bool lN = lFlags & 1, lP = lFlags & 2, lI = lFlags & 4, lPl = lFlags & 8, lB = lFlags & 16;
          const uint32_t lCount =
              QvPixelTypeFactory::CountPixelTypes(lBits, lSpace, lN, lP, lI, lPl, lTap, lB);
          for (uint32_t lIndex = 0; lIndex < lCount; ++lIndex) {
            std::unique_ptr<QvPixelType> lType(
                QvPixelTypeFactory::CreatePixelType(lBits, lSpace, lN, lP, lI, lPl, lTap, lB, lIndex));
            if (lType != nullptr && (lType->GetTypeID() & 0xff) < 0x70)
              lRegistered.insert(lType->GetTypeID());
          }
        }
  EXPECT_EQ(122u, lRegistered.size());
  for (PixelTypeID lTypeID : lRegistered) {
    const PixelTypeID lPlain = lTypeID & ~kLayout;
    EXPECT_TRUE(lNamed.count(lPlain) != 0 || lNamed.count(lPlain & ~kSamples) != 0) << std::hex << lTypeID;
  }
}
