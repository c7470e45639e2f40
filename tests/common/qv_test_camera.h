// Camera classes that the tests add to the camera registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvCameraRegistry.h"

namespace qvtest {

// A free-running camera of 8-bit grey with a sensor of any size up to aSize x aSize, whose binning and
// decimation go from aStepMin to aStepMax in both directions.
inline QvCameraLimits GreyTestCameraLimits(uint32_t aSize, unsigned short aStepMin, unsigned short aStepMax) {
  QvCameraLimits lLimits;
  lLimits.mSizeXMin = lLimits.mSizeYMin = 1;
  lLimits.mSizeXMax = lLimits.mSizeYMax = aSize;
  lLimits.mBinningXMin = lLimits.mBinningYMin = lLimits.mDecimationXMin = lLimits.mDecimationYMin = aStepMin;
  lLimits.mBinningXMax = lLimits.mBinningYMax = lLimits.mDecimationXMax = lLimits.mDecimationYMax = aStepMax;
  lLimits.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
  lLimits.mSupportsFreeRunProgrammable = 1;
  return lLimits;
}

// Makes cameras of type Camera (built from a grabber and limits) with the limits it was given.
template <typename Camera = QvCameraInterface>
class TestCameraCreator : public QvCameraCreator {
 public:
  explicit TestCameraCreator(QvCameraLimits aLimits) : mLimits(std::move(aLimits)) {}
  QvCameraInterface* Create(QvGrabber* aGrabber) override { return new Camera(aGrabber, mLimits); }

 private:
  QvCameraLimits mLimits;
};

// Adds the camera class aID named aName, whose cameras have aLimits, to the registry once per
// process; later calls keep the first registration. The registry keeps the creator, so it lives
// until the process ends.
template <typename Camera = QvCameraInterface>
void RegisterTestCamera(uint32_t aID, const char* aName, const QvCameraLimits& aLimits) {
  static std::mutex sMutex;
  static std::map<uint32_t, std::pair<TestCameraCreator<Camera>, bool>> sAdded;
  std::lock_guard<std::mutex> lLock(sMutex);
  auto lAt = sAdded.find(aID);
  if (lAt == sAdded.end()) {
    lAt = sAdded
              .try_emplace(aID, std::piecewise_construct, std::forward_as_tuple(aLimits),
                           std::forward_as_tuple(false))
              .first;
    lAt->second.second =
        QvCameraRegistry::AddCamera(aID, QvString(aName), &lAt->second.first) == QV_RESULT_OK;
  }
  EXPECT_TRUE(lAt->second.second) << "the test camera class " << aName;
}

}  // namespace qvtest
