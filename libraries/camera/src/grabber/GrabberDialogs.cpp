// The grabber's dialog members, the values of its pages, and the registry of the user-interface
// library that provides the pages.
#include "QvGrabberDialogs.h"

#include <atomic>
#include <mutex>
#include <string>

#include "GrabberRegisters.h"
#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "QvGrabber.h"
#include "QvGrabberInternal.h"
#include "QvModule.h"

namespace gp = grabber_parameter;
namespace gd = device_parameter;

namespace {

// The device's test pattern, and the medium grabber's own settings.
constexpr uint32_t kMediumMode = 512, kSynchronizationGroup = 513, kSecondPortMapping = 514;

// Null until the user-interface library registers itself. It is atomic because it is read and
// stored without gLoadMutex, which lets the library register while a loading thread still holds
// that mutex.
std::atomic<QvGrabberDialogProvider*> gProvider{nullptr};

// A linked camera's limits may keep the device's own pages out of its sheet.
bool DevicePagesAllowed(const QvCameraInterface* aCamera) {
  // Without a linked camera there are no limits to consult, and the device's pages are allowed.
  return aCamera == nullptr || aCamera->GetLimits().mHasDevicePages != 0;
}
// Lets one thread at a time try to load the user-interface library; the registration itself does
// not take it.
std::mutex gLoadMutex;

// Reads a parameter that this grabber may lack, giving the caller's substitute instead of asking
// for an absent one.
int Int(const QvGrabber& aGrabber, uint32_t aID, int aAbsent) {
  return aGrabber.HasParameter(aID) ? static_cast<int>(aGrabber.GetParameterInt(aID)) : aAbsent;
}

// Stores whose results are not examined: a refused value keeps the parameter as it was.
void Store(QvGrabber& aGrabber, uint32_t aID, int64_t aValue) { aGrabber.SetParameter(aID, aValue); }
void StoreIfPresent(QvGrabber& aGrabber, uint32_t aID, int64_t aValue) {
  // Skips parameters this grabber does not have, so a page's default for a missing setting is
  // never sent to it.
  if (aGrabber.HasParameter(aID)) Store(aGrabber, aID, aValue);
}

}  // namespace

// Takes a snapshot of the parameters for the page. The presence flags tell the page which settings
// exist, and the values of missing ones are filled with substitutes. QvStoreGrabberPageFields is
// the reverse direction.
void QvFillGrabberPageFields(const QvGrabber& aGrabber, QvGrabberPageFields& aFields) {
  aFields.mTestPattern = aGrabber.GetDevice().GetParameterBool(gd::DATA_GENERATOR) ? 1 : 0;
  aFields.mHasImageSequence = aGrabber.HasParameter(gp::IMAGE_SEQUENCE_IN_DATA);
  aFields.mHasWaterLevel = aGrabber.HasParameter(gp::WATER_LEVEL);
  aFields.mHasPixelShifting = aGrabber.HasParameter(gp::PIXEL_SHIFTING);
  aFields.mHasPixelInversion = aGrabber.HasParameter(gp::PIXEL_INVERSION);
  aFields.mHasPortMapping = aGrabber.HasParameter(gp::PORT_MAPPING);
  aFields.mWaterLevelIndex = Int(aGrabber, gp::WATER_LEVEL, 1);
  // The page counts in steps of two: a parameter value of 4 becomes index 2, and storing
  // multiplies it back to 4.
  aFields.mPixelShiftingIndex = Int(aGrabber, gp::PIXEL_SHIFTING, 0) / 2;
  aFields.mInvertPixelData = Int(aGrabber, gp::PIXEL_INVERSION, 0) != 0 ? 1 : 0;
  aFields.mPortMappingIndex = Int(aGrabber, gp::PORT_MAPPING, 0);
  aFields.mInsertImageSequenceID = Int(aGrabber, gp::IMAGE_SEQUENCE_IN_DATA, 0) != 0 ? 1 : 0;
  aFields.mMaxPendingResends = Int(aGrabber, gp::MAXIMUM_PENDING_REQUESTS, 0);
  aFields.mChannelCount = aGrabber.GetParameterInt(gp::CHANNEL_COUNT);
  // Per-channel parameters are numbered from a base, so testing the base asks about channel 0, and
  // its answer stands for the whole page.
  aFields.mGpioTriggerPresent = aGrabber.HasParameter(gp::GPIO_TRIGGER) ? 1 : 0;
  aFields.mRetriggerPresent = aGrabber.HasParameter(gp::AUTOMATIC_INTERNAL_RETRIGGER) ? 1 : 0;
  // Replaces whatever the caller's structure held, so a reused one keeps no channels from an
  // earlier fill.
  aFields.mChannels.assign(aFields.mChannelCount, QvGrabberChannelFields{});
  for (uint32_t c = 0; c < aFields.mChannelCount; ++c) {
    QvGrabberChannelFields& lChannel = aFields.mChannels[c];
    lChannel.mForceSingleShot = Int(aGrabber, gp::FORCE_SINGLE_SHOT + c, 0) != 0 ? 1 : 0;
    // The channel is added to the base identifier: channel 2 reads FRAME_SKIP + 2.
    lChannel.mFrameSkip = Int(aGrabber, gp::FRAME_SKIP + c, 0);
    lChannel.mGpioTrigger = Int(aGrabber, gp::GPIO_TRIGGER + c, 0) != 0 ? 1 : 0;
    lChannel.mRetrigger = Int(aGrabber, gp::AUTOMATIC_INTERNAL_RETRIGGER + c, 0) != 0 ? 1 : 0;
    lChannel.mPipeCount = static_cast<uint32_t>(Int(aGrabber, gp::PIPE_COUNT + c, 0));
  }
  // The presence of this parameter is what marks a medium grabber. On others these fields are left
  // as the caller passed them.
  if (aGrabber.HasParameter(kMediumMode)) {
    aFields.mMediumPresent = 1;
    // An index of -1 stands for a missing setting, since 0 is a valid choice.
    aFields.mMediumModeIndex = Int(aGrabber, kMediumMode, -1);
    aFields.mSynchronizationGroup = static_cast<uint32_t>(Int(aGrabber, kSynchronizationGroup, 1));
    aFields.mSecondPortMappingIndex = Int(aGrabber, kSecondPortMapping, -1);
  }
}

// Writes the page's values back without reporting failures: a refused value does not stop the ones
// after it, and the caller gets no result.
void QvStoreGrabberPageFields(QvGrabber& aGrabber, const QvGrabberPageFields& aFields) {
  // The test pattern belongs to the device, not to the grabber, so it is set there.
  aGrabber.GetDevice().SetParameter(gd::DATA_GENERATOR, aFields.mTestPattern != 0);
  StoreIfPresent(aGrabber, gp::WATER_LEVEL, aFields.mWaterLevelIndex);
  StoreIfPresent(aGrabber, gp::PIXEL_SHIFTING, int64_t(aFields.mPixelShiftingIndex) * 2);
  StoreIfPresent(aGrabber, gp::PIXEL_INVERSION, aFields.mInvertPixelData);
  StoreIfPresent(aGrabber, gp::PORT_MAPPING, aFields.mPortMappingIndex);
  StoreIfPresent(aGrabber, gp::MAXIMUM_PENDING_REQUESTS, aFields.mMaxPendingResends);
  StoreIfPresent(aGrabber, gp::IMAGE_SEQUENCE_IN_DATA, aFields.mInsertImageSequenceID);
  const uint32_t lCount = aGrabber.GetParameterInt(gp::CHANNEL_COUNT);
  // Bounded by both counts because the grabber's channel count is read afresh: with 4 channels now
  // and 2 in the fields, only the first 2 are stored.
  for (uint32_t c = 0; c < lCount && c < aFields.mChannels.size(); ++c) {
    const QvGrabberChannelFields& lChannel = aFields.mChannels[c];
    // These three are attempted for each channel, while the two trigger settings below are stored
    // only where the grabber has them.
    Store(aGrabber, gp::FRAME_SKIP + c, lChannel.mFrameSkip);
    Store(aGrabber, gp::FORCE_SINGLE_SHOT + c, lChannel.mForceSingleShot);
    Store(aGrabber, gp::PIPE_COUNT + c, lChannel.mPipeCount);
    StoreIfPresent(aGrabber, gp::GPIO_TRIGGER + c, lChannel.mGpioTrigger);
    StoreIfPresent(aGrabber, gp::AUTOMATIC_INTERNAL_RETRIGGER + c, lChannel.mRetrigger);
  }
  if (aGrabber.HasParameter(kMediumMode)) {
    Store(aGrabber, kMediumMode, aFields.mMediumModeIndex);
    Store(aGrabber, kSynchronizationGroup, aFields.mSynchronizationGroup);
    Store(aGrabber, kSecondPortMapping, aFields.mSecondPortMappingIndex);
  }
}

// Missing parameters show as two taps per row and one per column with everything switched off. The
// sensor limits and the camera are not set here; AddPropertyPage adds them from the linked camera.
void QvFillTapReconstructionFields(const QvGrabber& aGrabber, QvTapReconstructionFields& aFields) {
  aFields.mEnabled = Int(aGrabber, gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION, 0) != 0 ? 1 : 0;
  aFields.mSegmented = Int(aGrabber, gp::TAP_RECONSTRUCTION_SEGMENTED, 0) != 0;
  aFields.mTimeMultiplexed = Int(aGrabber, gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED, 0) != 0 ? 1 : 0;
  aFields.mTapsPerRow = static_cast<uint32_t>(Int(aGrabber, gp::TAP_RECONSTRUCTION_TAPS_PER_ROW, 2));
  aFields.mTapsPerColumn = static_cast<uint32_t>(Int(aGrabber, gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN, 1));
  aFields.mSensorWidth = Int(aGrabber, gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, 0);
  aFields.mSensorHeight = Int(aGrabber, gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, 0);
  // Each of the four taps has its own parameter, numbered from the base: tap 3 reads
  // TAP_RIGHT_TO_LEFT + 3.
  for (uint32_t t = 0; t < 4; ++t) {
    aFields.mRightToLeft[t] = Int(aGrabber, gp::TAP_RIGHT_TO_LEFT + t, 0) != 0;
    aFields.mBottomToTop[t] = Int(aGrabber, gp::TAP_BOTTOM_TO_TOP + t, 0) != 0;
  }
}

// Stores without checking for presence, since AddPropertyPage offers this page only to a grabber
// that has the enabling parameter. Refused values are passed over silently.
void QvStoreTapReconstructionFields(QvGrabber& aGrabber, const QvTapReconstructionFields& aFields) {
  Store(aGrabber, gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION, aFields.mEnabled);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_SEGMENTED, aFields.mSegmented ? 1 : 0);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED, aFields.mTimeMultiplexed);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_TAPS_PER_ROW, aFields.mTapsPerRow);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN, aFields.mTapsPerColumn);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, aFields.mSensorWidth);
  Store(aGrabber, gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, aFields.mSensorHeight);
  for (uint32_t t = 0; t < 4; ++t) {
    Store(aGrabber, gp::TAP_RIGHT_TO_LEFT + t, aFields.mRightToLeft[t] ? 1 : 0);
    Store(aGrabber, gp::TAP_BOTTOM_TO_TOP + t, aFields.mBottomToTop[t] ? 1 : 0);
  }
}

void QvFillImagePageGrabberFields(const QvGrabber& aGrabber, QvImagePageFields& aFields) {
  aFields.mUndefinedWidth = aGrabber.IsUndefinedSizeX() ? 1 : 0;
  aFields.mUndefinedHeight = aGrabber.IsUndefinedSizeY() ? 1 : 0;
  aFields.mFieldModeIndex = aGrabber.GetInterlacedFieldMode();
  aFields.mVersionMajor = aGrabber.GetDevice().GetParameterInt(gd::VERSION_MAJOR);
  aFields.mVersionMinor = aGrabber.GetDevice().GetParameterInt(gd::VERSION_MINOR);
  aFields.mHasRetrigger = aGrabber.HasParameter(gp::AUTOMATIC_INTERNAL_RETRIGGER);
  // Uses the flag set just above, so the parameter is read only where it exists and the field is
  // otherwise false.
  aFields.mRetriggerOn = aFields.mHasRetrigger && aGrabber.GetParameterBool(gp::AUTOMATIC_INTERNAL_RETRIGGER);
}

// Only the pointer is kept, so the provider must outlive its use here. Storing null makes the next
// request try to load the library again.
void QvSetGrabberDialogProvider(QvGrabberDialogProvider* aProvider) noexcept { gProvider.store(aProvider); }

// Returns a registered provider without locking and otherwise loads the library on demand. A
// failed attempt is not remembered, so each later call tries again.
QvGrabberDialogProvider* QvGetGrabberDialogProvider(const QvGrabber* aGrabber) noexcept {
  if (QvGrabberDialogProvider* lProvider = gProvider.load()) return lProvider;
  std::string lReason;
  {
    // Threads that waited here check the provider again before loading, so they use what the first
    // one registered.
    std::lock_guard<std::mutex> lLock(gLoadMutex);
    // Loading runs the library's registration.
    if (gProvider.load() == nullptr) QvLoadKitModule("QvCamLibUi", &lReason);
  }
  // The registered pointer decides, not the result of the load: a library that loads without
  // registering a provider still counts as unavailable.
  QvGrabberDialogProvider* lProvider = gProvider.load();
  // Without a grabber there is no object to record the error on, and the caller just gets null.
  if (lProvider == nullptr && aGrabber != nullptr) {
    // The reason is appended only if the load gave one; otherwise the message ends without a
    // colon.
    const std::string lMessage =
        "User interface library is not available" + (lReason.empty() ? "" : ": " + lReason);
    QV_FAIL(aGrabber, lMessage.c_str(), QV_RESULT_NOT_SUPPORTED);
  }
  return lProvider;
}

QvResult QvGrabber::ShowDialog(void* aParentWindow) {
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(this);
  // The getter has already recorded the message on this grabber, so only the code is returned.
  if (lProvider == nullptr) return QV_RESULT_NOT_SUPPORTED;
  return lProvider->ShowDialog(*this, aParentWindow);
}

// Adds the pages in a fixed order: grabber, features, device, tap reconstruction. A failure of the
// device's pages returns early, so the tap page is then not added although the earlier ones were.
QvResult QvGrabber::AddPropertyPage(void* aPropertySheet) {
  QV_ASSERT(aPropertySheet != 0);
  if (aPropertySheet == nullptr) return QV_FAIL(this, "No property sheet", QV_RESULT_INVALID_ARGUMENT);
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(this);
  if (lProvider == nullptr) return QV_RESULT_NOT_SUPPORTED;
  QvGrabberPageFields lFields;
  QvFillGrabberPageFields(*this, lFields);
  // The page is remembered so that OnApply can recognise it by its pointer later.
  mInternal->mGrabberPage = lProvider->AddGrabberPage(*this, aPropertySheet, lFields);
  // The medium grabber shows its extensions elsewhere; the features page stores its values itself.
  if (!HasParameter(kMediumMode)) lProvider->AddFeaturesPage(*this, aPropertySheet);
  // The camera's limits are tested first, so a device whose pages are excluded is not asked at all
  // and cannot fail the call.
  if (DevicePagesAllowed(mInternal->mCamera) && GetDevice().AddPropertyPage(aPropertySheet) != QV_RESULT_OK)
    return SetErrorInfo(GetDevice());
  if (HasParameter(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION)) {
    QvTapReconstructionFields lTap;
    QvFillTapReconstructionFields(*this, lTap);
    // The linked camera knows how large its sensor can be.
    if (const QvCameraInterface* lCamera = mInternal->mCamera) {
      // Taken from the camera's maximum size, so the page can limit what is entered; without a
      // camera these fields keep their initial values.
      lTap.mLargestSensorWidth = int(lCamera->GetLimits().mSizeXMax);
      lTap.mLargestSensorHeight = int(lCamera->GetLimits().mSizeYMax);
      lTap.mCamera = lCamera;
    }
    mInternal->mTapReconstructionPage = lProvider->AddTapReconstructionPage(*this, aPropertySheet, lTap);
  }
  return QV_RESULT_OK;
}

// Finds out which page is applied by comparing it with the pointers AddPropertyPage kept, and
// passes pages it does not recognise on to the device.
QvResult QvGrabber::OnApply(void* aPropertyPage) {
  QV_ASSERT(aPropertyPage != 0);
  if (aPropertyPage == nullptr) return QV_FAIL(this, "No property page", QV_RESULT_INVALID_ARGUMENT);
  // A remembered page exists while it is applied, so its library is loaded.
  QvGrabberDialogProvider* lProvider = gProvider.load();
  // The tap page belongs to the grabber alone, so it is finished here and the device is not told.
  if (lProvider != nullptr && aPropertyPage == mInternal->mTapReconstructionPage) {
    QvStoreTapReconstructionFields(*this, lProvider->GetTapReconstructionFields(aPropertyPage));
    return QV_RESULT_OK;
  }
  // There is no return after storing: the grabber's page goes on to the device's OnApply as well,
  // if device pages are allowed.
  if (lProvider != nullptr && aPropertyPage == mInternal->mGrabberPage)
    QvStoreGrabberPageFields(*this, lProvider->GetGrabberPageFields(aPropertyPage));
  if (DevicePagesAllowed(mInternal->mCamera) && GetDevice().OnApply(aPropertyPage) != QV_RESULT_OK)
    return SetErrorInfo(GetDevice());
  return QV_RESULT_OK;
}
