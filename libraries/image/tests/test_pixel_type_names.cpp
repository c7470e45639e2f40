// The names of the pixel type constants: text and identifier map both ways.
#include <gtest/gtest.h>

#include <string>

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
