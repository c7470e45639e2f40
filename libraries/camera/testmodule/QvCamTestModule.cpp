// A camera module for the loader's tests: one camera class registered by a static creator, as every
// camera module does. Built outside the binaries folder so that no program loads it by itself.
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"

namespace {

struct TestModuleCreator : QvCameraCreator {
  TestModuleCreator() {
    QvCameraRegistry::AddCamera(QvCameraRegistry::GetCameraID(200, 1), QvString("Test Module Camera"),
                                QvString("Test Module Company"), this);
  }
  QvCameraInterface* Create(QvGrabber* aGrabber) override {
    QvCameraLimits lLimits;
    lLimits.mSizeXMax = 64;
    lLimits.mSizeYMax = 32;
    return new QvCameraInterface(aGrabber, lLimits);
  }
};

TestModuleCreator sCreator;

}  // namespace
