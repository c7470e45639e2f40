// Runs the C half of the flat image library tests (image_flat.c) and checks what only C++ can see.
#include <gtest/gtest.h>

#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "image_flat.h"
#include "recording_converter.h"

namespace {

// Runs test functions written against the C interface inside gtest, then makes C++-only checks on
// the filter a converter hands to its lines. Each C test goes through one wrapper, which registers
// the pixel types it needs, passes in an empty report and turns the failures counted there into a
// gtest failure. The registry outlives a single test, so registration skips identifiers it already
// holds. The last two tests call the flat conversion functions on a recording converter and read
// back the filter seen by each call.
void RegisterFlatTypes() {
  struct Row {
    PixelTypeID mID;
    unsigned short mBits;
    unsigned short mBytes;
    const char* mName;
  };
  const Row kRows[] = {{FLAT_GRAY, 12, 2, "Flat Gray"},
                       {FLAT_NORMALIZED, 12, 2, nullptr},
                       {FLAT_INTERLACED, 8, 1, nullptr},
                       {FLAT_PROGRESSIVE, 8, 1, nullptr}};
  for (const Row& lRow : kRows) {
    if (QvPixelTypeFactory::HasPixelType(lRow.mID)) continue;
    const QvPixelType lType(lRow.mID, lRow.mBits, lRow.mBytes, false);
    ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(lRow.mID, &lType, lRow.mName), QV_RESULT_OK);
  }
}

void RunC(void (*aTest)(ImageFlatReport*)) {
  RegisterFlatTypes();
  // Zeroed for each run, so the failure count starts at 0 and nothing carries over from the test
  // before.
  ImageFlatReport lReport = {};
  aTest(&lReport);
  EXPECT_EQ(lReport.mFailures, 0) << lReport.mText;
}

TEST(ImageFlat, NullHandles) { RunC(&ImageFlat_NullHandles); }
TEST(ImageFlat, Filter) { RunC(&ImageFlat_Filter); }
TEST(ImageFlat, Types) { RunC(&ImageFlat_Types); }
TEST(ImageFlat, Converters) { RunC(&ImageFlat_Converters); }

TEST(ImageFlat, LineAndPixelOnTheirOwnUseTheDefaultFilter) {
  const QvPixelType lType(0x10794, 10, 2, false);
  ASSERT_EQ(QvPixelTypeFactory::RegisterPixelType(0x10794, &lType, nullptr), QV_RESULT_OK);
  RecordingConverter lConverter(0x10794, 0x20794);
  uint8_t lSource[4] = {1, 2, 3, 4}, lDestination[4] = {};
  lConverter.Expect(lSource, lDestination);
  ASSERT_EQ(QvPixelConverter_ConvertLine(&lConverter, lSource, lDestination, 4), QV_RESULT_OK);
  ASSERT_EQ(lConverter.mCalls.size(), 1u);
  ASSERT_NE(lConverter.mCalls[0].mFilter, nullptr);
  // The 10 is the bit size registered above for 0x10794, so the type has to be registered before
  // the conversion.
  EXPECT_EQ(lConverter.mCalls[0].mFilter->GetBitSize(), 10u);
  EXPECT_EQ(lDestination[3], 4);
  // After the line call the context is back to one reference and no filter; the refused pixel call
  // below must leave the count at 1 too.
  const QvPixelConverterContext lFresh = lConverter.Peek();
  EXPECT_EQ(lFresh.mReferenceCount, 1u);
  EXPECT_EQ(lFresh.mFilter, nullptr);
  EXPECT_EQ(QvPixelConverter_ConvertPixel(&lConverter, lSource, lDestination), QV_RESULT_NOT_SUPPORTED);
  EXPECT_EQ(lConverter.Peek().mReferenceCount, 1u);
}

TEST(ImageFlat, AreaWithAFilterHandle) {
  RecordingConverter lConverter(0x10795, 0x20795);
  uint8_t lSource[4] = {}, lDestination[4] = {};
  QvRGBFilter* lFilter = QvRGBFilter_Init(14);
  ASSERT_NE(lFilter, nullptr);
  lConverter.Expect(lSource, lDestination);
  ASSERT_EQ(
      QvPixelConverter_ConvertAreaFilter(&lConverter, lFilter, lSource, 2, 2, lDestination, 2, 2, 2, 2, 0, 0),
      QV_RESULT_OK);
  // A 2 by 2 area is converted as two lines, so index 1 shows that the second line got the
  // caller's filter as well.
  EXPECT_EQ(lConverter.mCalls[1].mFilter, lFilter);
  lConverter.Expect(lSource, lDestination);
  ASSERT_EQ(
      QvPixelConverter_ConvertAreaFilter(&lConverter, nullptr, lSource, 2, 2, lDestination, 2, 2, 2, 2, 0, 0),
      QV_RESULT_OK);
  EXPECT_EQ(lConverter.mCalls[0].mFilter, &lConverter.GetDefaultFilter());
  // The filter stays the test's own after the conversions, which only borrowed it.
  QvRGBFilter_Destroy(lFilter);
}

}  // namespace
