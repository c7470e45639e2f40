// The camera's test bench: a grabber connected to the simulated device on an address of the test's own,
// with the library's profile in a folder of the test, and the limits of a small camera.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QvCameraInterface.h"
#include "QvGrabber.h"
#include "QvPixelTypeID.h"
#include "grabber/grabber_bench.h"
#include "qv_address.h"
#include "temp_folder.h"

namespace cameratest {

// A 640 x 480 area-scan camera with two taps of gain and offset.
inline QvCameraLimits SmallLimits() {
  QvCameraLimits l;
  l.mSizeXMin = 4;
  l.mSizeXMax = 640;
  l.mSizeYMin = 1;
  l.mSizeYMax = 480;
  l.mOffsetXMax = 636;
  l.mOffsetYMax = 479;
  l.mDecimationXMax = 4;
  l.mDecimationYMax = 4;
  l.mBinningXMax = 2;
  l.mBinningYMax = 2;
  l.mTapQuantityMax = 2;
  l.mGainOffsetTapCount = 2;
  l.mGainMin = -10;
  l.mGainMax = 100;
  l.mOffsetMin = -5;
  l.mOffsetMax = 50;
  l.mSupportsFreeRunProgrammable = 1;
  l.mSupportsExSyncEdgeControlled = 1;
  l.mExposureTimeMin = 10;
  l.mExposureTimeMax = 10000;
  l.mFrameRateMin = 1;
  l.mFrameRateMax = 60;
  l.mBlackLevelMax = 255;
  l.mDigitalShiftMax = 4;
  l.mTestPatternCount = 3;
  l.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
  l.AddPixelTypeInfo(QvString("Grayscale 12"), GRAYSCALE_12, 2);
  l.AddPixelTypeInfo(QvString("RGB 24"), RGB_24, 1);
  return l;
}

class CameraBench : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
  }
  // A camera on the grabber; fails the test when the camera recorded a failure.
  std::unique_ptr<QvCameraInterface> MakeCamera(const QvCameraLimits& aLimits = SmallLimits()) {
    auto lCamera = std::make_unique<QvCameraInterface>(mGrabber, aLimits);
    EXPECT_EQ(QV_RESULT_OK, lCamera->GetErrorInfo(nullptr)) << qvtest::LastError(*lCamera);
    return lCamera;
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mProfile{"XDG_CONFIG_HOME", mFolder.Path().c_str()};
  grabbertest::GrabberBench mBench{qvtest::OwnAddress("127.44.")};
  QvGrabber mGrabber{false, 0};
};

}  // namespace cameratest
