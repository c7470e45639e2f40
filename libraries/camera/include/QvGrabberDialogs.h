// How the grabber reaches its pages. The camera library links no user-interface toolkit: its
// user-interface library (libQvCamLibUi.so) registers a provider when it is loaded, and the grabber's
// dialog members load that library from the binaries folder at their first call without a provider.
// The pages' values live in plain records that the grabber fills and stores without the toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QvTypes.h"

class QvCameraInterface;
class QvErrorInterface;
class QvGrabber;
class QvImageBuffer;
class QvParameterRepository;
struct QvColorAdjustmentFields;
struct QvPixelTypePageFields;

// One channel of the grabber settings page.
struct QvGrabberChannelFields {
  int mForceSingleShot = 0;
  int mFrameSkip = 0;
  int mGpioTrigger = 0;
  int mRetrigger = 0;
  uint32_t mPipeCount = 0;
};

// The grabber settings page's values; a page before its grabber filled it holds these.
struct QvGrabberPageFields {
  int mTestPattern = 0;
  int mWaterLevelIndex = -1;
  int mPixelShiftingIndex = -1;
  int mInvertPixelData = 0;
  int mPortMappingIndex = -1;
  int mMaxPendingResends = 0;
  int mInsertImageSequenceID = 0;
  uint32_t mChannelCount = 0;
  std::vector<QvGrabberChannelFields> mChannels;
  int mGpioTriggerPresent = 0;
  int mRetriggerPresent = 0;
  int mMediumPresent = 0;
  int mMediumModeIndex = -1;
  uint32_t mSynchronizationGroup = 1;
  int mSecondPortMappingIndex = -1;
  // Which of the optional settings the grabber has: the page disables the others.
  bool mHasImageSequence = false;
  bool mHasWaterLevel = false;
  bool mHasPixelShifting = false;
  bool mHasPixelInversion = false;
  bool mHasPortMapping = false;
};

// The tap reconstruction page's values.
struct QvTapReconstructionFields {
  int mEnabled = 0;
  int mTimeMultiplexed = 0;
  int mSensorHeight = 0;
  int mSensorWidth = 0;
  int mLargestSensorHeight = 16383;
  int mLargestSensorWidth = 16383;
  bool mSegmented = false;
  uint32_t mTapsPerRow = 2;
  uint32_t mTapsPerColumn = 1;
  bool mRightToLeft[4] = {false, false, false, false};
  bool mBottomToTop[4] = {false, false, false, false};
  // The camera linked to the grabber, or null: the page follows its tap quantity and image type,
  // which reach the grabber only when the camera updates it.
  const QvCameraInterface* mCamera = nullptr;
};

// One numeric setting of the image settings page with its smallest and largest allowed value.
struct QvImageSetting {
  uint32_t mValue = 0;
  uint32_t mMin = 0;
  uint32_t mMax = 0;
};

// The image settings page's values. The camera fills the window, binning, decimation and image type
// from its parameters and limits; the grabber and its device give the rest.
struct QvImagePageFields {
  QvImageSetting mWidth, mHeight, mOffsetX, mOffsetY, mBinningX, mBinningY, mDecimationX, mDecimationY;
  QvImageSetting mDecimationBlockX{0, 1, 4}, mDecimationBlockY{0, 1, 4};
  int mUndefinedWidth = 0;
  int mUndefinedHeight = 0;
  int mImageTypeIndex = -1;  // 0 area scan, 1 line scan
  int mImageTypeFixed = 0;
  int mFieldModeIndex = -1;
  // The device's firmware version (undefined windowing from 3.52 on), whether the grabber has an
  // automatic internal retrigger on channel 0 and whether it is on, and whether the pixel type is
  // interlaced (the field mode texts).
  uint32_t mVersionMajor = 0;
  uint32_t mVersionMinor = 0;
  bool mHasRetrigger = false;
  bool mRetriggerOn = false;
  bool mInterlaced = false;
};

// What the grabber gives the image settings page: undefined width and height, field mode, firmware and
// retrigger. Stored in the camera's order: undefined width, undefined height, ... field mode.
QV_EXPORT void QvFillImagePageGrabberFields(const QvGrabber& aGrabber, QvImagePageFields& aFields);

// The grabber's values as its settings page shows them, and their store in the order of the apply
// (the stores' results are not examined: a refused value stays as it was).
QV_EXPORT void QvFillGrabberPageFields(const QvGrabber& aGrabber, QvGrabberPageFields& aFields);
QV_EXPORT void QvStoreGrabberPageFields(QvGrabber& aGrabber, const QvGrabberPageFields& aFields);
QV_EXPORT void QvFillTapReconstructionFields(const QvGrabber& aGrabber, QvTapReconstructionFields& aFields);
QV_EXPORT void QvStoreTapReconstructionFields(QvGrabber& aGrabber, const QvTapReconstructionFields& aFields);

class QvGrabberDialogProvider {
 public:
  virtual ~QvGrabberDialogProvider() = default;
  // A parent is a QWidget or null; a sheet a qvp::ui::PropertySheet; a page a qvp::ui::PropertyPage.
  virtual QvResult ShowDialog(QvGrabber& aGrabber, void* aParent) = 0;
  // Each adds its page to the sheet and answers it (null when none was added).
  virtual void* AddGrabberPage(QvGrabber& aGrabber, void* aSheet, const QvGrabberPageFields& aFields) = 0;
  // "Grabber Features" with the grabber's extensions, when one of them has something to show.
  virtual void* AddFeaturesPage(QvGrabber& aGrabber, void* aSheet) = 0;
  // Marked advanced when the sheet is the kit's settings sheet.
  virtual void* AddTapReconstructionPage(QvGrabber& aGrabber, void* aSheet,
                                         const QvTapReconstructionFields& aFields) = 0;
  // A page titled aTitle over the given repositories (a grabber over other grabbers shows theirs this
  // way); none is added, and null answered, when none of them has a parameter that is not hidden.
  virtual void* AddRepositoryPage(void* /*aSheet*/, const char* /*aTitle*/,
                                  const std::vector<QvParameterRepository*>& /*aRepositories*/) {
    return nullptr;
  }
  // The values of a page that AddGrabberPage or AddTapReconstructionPage made.
  virtual const QvGrabberPageFields& GetGrabberPageFields(void* aPage) = 0;
  virtual const QvTapReconstructionFields& GetTapReconstructionFields(void* aPage) = 0;

  // The camera's sheet (a QvPropertySheet) with its caption, parent and advanced mode, the advanced
  // check box shown.
  // Null when no dialog can be shown here, the reason recorded in the camera.
  virtual void* CreateCameraSheet(QvCameraInterface& aCamera, const char* aCaption, void* aParent,
                                  bool aAdvanced) = 0;
  // Whether a page of the sheet comes from a camera module rather than from the kit.
  virtual bool HasModulePages(void* aSheet) = 0;
  // A generic page of the repository's parameters, captioned with its name.
  virtual void AddParameterPage(void* aSheet, QvParameterRepository& aRepository, const char* aCaption) = 0;
  // Runs the sheet modally on the page captioned aStartPage, then deletes it and its pages. OK gives
  // aStartPage the active page's caption; aAdvanced takes the sheet's mode. Answers 0 for OK, else
  // QV_RESULT_ABORTED (or the reason the dialog cannot be shown, in the camera).
  virtual QvResult RunCameraSheet(QvCameraInterface& aCamera, void* aSheet, std::string& aStartPage,
                                  bool& aAdvanced) = 0;
  // The camera's pages; each hands itself to the camera's OnApply.
  virtual void* AddImagePage(QvCameraInterface& aCamera, void* aSheet, const QvImagePageFields& aFields) = 0;
  virtual void* AddPixelTypePage(QvCameraInterface& aCamera, void* aSheet,
                                 const QvPixelTypePageFields& aFields) = 0;
  // Marked advanced when the sheet is the kit's settings sheet.
  virtual void* AddColorAdjustmentPage(QvCameraInterface& aCamera, void* aSheet, QvImageBuffer* aBuffer,
                                       uint32_t aFlags, const QvColorAdjustmentFields& aFields) = 0;
  virtual const QvImagePageFields& GetImagePageFields(void* aPage) = 0;
  virtual const QvPixelTypePageFields& GetPixelTypePageFields(void* aPage) = 0;
  virtual const QvColorAdjustmentFields& GetColorAdjustmentFields(void* aPage) = 0;

  // The modal "Select Camera" dialog over the camera registry, cameras of identifier aID only (0: all).
  // aName: the camera shown selected at the start and, after OK, the camera chosen. Answers 0 for OK,
  // QV_RESULT_ABORTED otherwise, or the reason no dialog can be shown (recorded in aOwner).
  virtual QvResult SelectCamera(QvErrorInterface& aOwner, void* aParent, uint32_t aID,
                                std::string& aName) = 0;
};

// The user-interface library registers itself (and null as it unloads). The provider is not owned.
QV_EXPORT void QvSetGrabberDialogProvider(QvGrabberDialogProvider* aProvider) noexcept;
// The registered provider, loading the user-interface library first when there is none; null when it
// cannot be loaded (the reason in the grabber's error record when a grabber is given).
QV_EXPORT QvGrabberDialogProvider* QvGetGrabberDialogProvider(const QvGrabber* aGrabber) noexcept;
