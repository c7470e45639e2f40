// Runs the C half of the flat image buffer tests (image_buffer_flat.c) and checks what only C++ can see.
#include <gtest/gtest.h>

#include "image_buffer_flat.h"
#include "image_test.h"
#include "qv_test.h"

namespace {

// The overload is picked by the signature of the C function. The report starts zeroed, so the
// count is 0 and the text is an empty string until a check fails.
void RunC(void (*aTest)(ImageBufferFlatReport*)) {
  ImageBufferFlatReport lReport = {};
  aTest(&lReport);
  EXPECT_EQ(lReport.mFailures, 0) << lReport.mText;
}

void RunC(void (*aTest)(ImageBufferFlatReport*, const char*)) {
  // The folder outlives the call, so the path handed to C stays valid throughout.
  qvtest::TempFolder lFolder;
  ImageBufferFlatReport lReport = {};
  aTest(&lReport, lFolder.Path().c_str());
  EXPECT_EQ(lReport.mFailures, 0) << lReport.mText;
}

}  // namespace

TEST(ImageBufferFlat, NullHandlesAndNames) { RunC(&ImageBufferFlat_NullHandles); }
TEST(ImageBufferFlat, Shape) { RunC(&ImageBufferFlat_Shape); }
TEST(ImageBufferFlat, Files) { RunC(&ImageBufferFlat_Files); }

TEST(ImageBufferFlat, HandlesAreTaggedLibraryObjects) {
  QvImageBuffer* lBuffer = QvImageBuffer_Init();
  ASSERT_NE(nullptr, lBuffer);
  EXPECT_NE(nullptr, dynamic_cast<QvBuffer*>(lBuffer));
  // The text kept with the object names the source file of the flat functions, which shows that
  // Init created it there.
  EXPECT_NE(std::string::npos, std::string(QvObject::HeaderOf(lBuffer)).find("QvImageBufferFlat.cpp"));
  QvImageBuffer_Destroy(lBuffer);
}
