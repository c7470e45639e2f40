// The camera's private record: its limits, its grabber, its five RGB filters and its dialog state.
#pragma once

#include <array>
#include <memory>

#include "QvCameraLimits.h"
#include "QvParameterRepository.h"
#include "QvRGBFilter.h"

class QvCameraInterface;
class QvGrabber;

class QvCameraInterfaceInternal {
 public:
  QvCameraInterfaceInternal(QvCameraInterface& aCamera, QvGrabber* aGrabber, const QvCameraLimits& aLimits);
  ~QvCameraInterfaceInternal();

  // The grabber's change callback: follows "Undefined Size X" and "Undefined Size Y".
  static uint32_t OnGrabberParameterChanged(uint32_t aCallbackID, uint32_t aIndex, uint32_t aID,
                                            const char* aName, void* aContext, int aTestOnly,
                                            const char* aValueS, int64_t aValueI, double aValueD);
  // Takes the camera off its grabber's list and forgets the grabber (under the grabber's camera lock).
  void Unbind();
  // Puts back the callback that the grabber held before this camera registered its own.
  void RestoreGrabberCallback();
  // Withdraws this camera's callback, only while it is the registered one.
  void WithdrawGrabberCallback();

  QvCameraLimits mLimits;
  QvCameraInterface* mCamera;
  QvGrabber* mGrabber;
  // For 8, 10, 12, 14 and 16-bit sources.
  std::array<std::unique_ptr<QvRGBFilter>, 5> mRGBFilters;
  void* mImagePage = nullptr;
  void* mPixelTypePage = nullptr;
  void* mRGBFilterPage = nullptr;
  QvString mStartPageCaption;
  bool mAddParameterPage = false;
  bool mShowAdvanced = false;
  bool mAllowNoBayerPhase = false;

 private:
  QvParameterCallback mPreviousCallback = nullptr;
  void* mPreviousContext = nullptr;
};
