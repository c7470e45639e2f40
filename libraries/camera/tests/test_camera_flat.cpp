// Runs the C half of the flat camera-library tests (camera_flat.c) against the simulated device, and
// checks what only C++ can see.
#include <gtest/gtest.h>

#include "camera_bench.h"
#include "camera_flat.h"
#include "temp_folder.h"

namespace {

void Expect(const CameraFlatReport& aReport) { EXPECT_EQ(aReport.mFailures, 0) << aReport.mText; }

}  // namespace

TEST(CameraFlat, NullHandlesGiveTheirValues) {
  CameraFlatReport lReport = {};
  CameraFlat_NullHandles(&lReport);
  Expect(lReport);
}

TEST(CameraFlat, RegistryFromC) {
  CameraFlatReport lReport = {};
  CameraFlat_Registry(&lReport);
  Expect(lReport);
}

TEST(CameraFlat, CClientGrabsAFrameThroughTheStandardCamera) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lProfile("XDG_CONFIG_HOME", lFolder.Path().c_str());
  grabbertest::Identity lIdentity;
  lIdentity.mModule = 11;
  lIdentity.mImages = true;
  grabbertest::GrabberBench lBench(qvtest::OwnAddress("127.44."), lIdentity);
  const std::string lBitmap = lFolder.File("frame.bmp");
  CameraFlatReport lReport = {};
  CameraFlat_Session(&lReport, qvtest::OwnAddress("127.44.").c_str(), lBitmap.c_str());
  Expect(lReport);
  // An 8-bit bitmap of 64 x 32 with its palette: header 54, palette 1024, rows of 64 bytes.
  EXPECT_EQ(54u + 1024u + 64u * 32u, qvtest::ReadFile(lBitmap).size());
}

TEST(CameraFlat, HandlesAreRepositoryAddresses) {
  void* lGrabber = QvGrabber_Init(0, 0);
  ASSERT_NE(nullptr, lGrabber);
  auto* lRepository = static_cast<QvParameterRepository*>(lGrabber);
  EXPECT_NE(nullptr, dynamic_cast<QvGrabber*>(lRepository));
  // The error-record functions take the same address.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvGrabber_Connect(lGrabber, nullptr, 0));
  QvErrorInfo lInfo;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvErrorInterface_GetErrorInfo(static_cast<QvErrorInterface*>(lRepository), &lInfo));
  EXPECT_STREQ("No configuration", lInfo.mMessage);
  QvGrabber_Destroy(lGrabber);
}
