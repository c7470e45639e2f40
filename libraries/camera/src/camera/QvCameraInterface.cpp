// QvCameraInterface: the private record, the parameter table, construction from the grabber's settings,
// the grabber's change callback and destruction.
#include "QvCameraInterface.h"
#include "QvCameraRegistryInternal.h"

#include <cstdio>
#include <mutex>

#include "CCamLibApp.h"
#include "CameraParameterIDs.h"
#include "GrabberParameterIDs.h"
#include "ParameterAttributes.h"
#include "QvCameraInterfaceInternal.h"
#include "grabber/QvGrabberInternal.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"

namespace {

const char kShowAdvanced[] = "Camera Show advanced configuration pages";
namespace cp = camera_parameter;
namespace gp = grabber_parameter;
// Stands in for the camera's maximum size while the grabber leaves a size undefined. Initialize
// and OnGrabberParameterChanged both use it, so the range is the same whether the size was open
// from the start or opened later.
constexpr int64_t kSizeUnbounded = 0xFFFF;
constexpr int64_t kInt64Max = 0x7FFFFFFFFFFFFFFFLL;

using namespace qv_attributes;

// The base identifier that the grabber's pixel depth gives; 0 for a depth without one.
int64_t BaseTypeForDepth(uint16_t aDepth, bool aRGN, uint16_t aTaps) {
  // The RGN flag counts only for depths 8 and 10, where one tap selects the narrower colour type:
  // depth 8 with RGN gives RGB_24 for one tap and RGB_32 for two. From 12 bits on, flag and taps
  // are ignored. Initialize relies on the 0 of the default case to fall back to the camera's own
  // first type.
  switch (aDepth) {
    case 8:
      return aRGN ? (aTaps == 1 ? RGB_24 : RGB_32) : GRAYSCALE_8;
    case 10:
      return aRGN ? (aTaps == 1 ? RGB_48 : RGB_64) : GRAYSCALE_10;
    case 12:
      return GRAYSCALE_12;
    case 14:
      return GRAYSCALE_14;
    case 16:
      return GRAYSCALE_16;
    case 20:
      return YUV_10;
    case 24:
      return RGB_24 | PIXEL_TYPE_PACKED;
    default:
      return 0;
  }
}

// Links the camera to the grabber unless another camera holds it or one of its channels grabs; a
// refusal is the camera's record.
QvResult LinkToGrabber(QvCameraInterface& aCamera, QvGrabber& aGrabber) {
  // All channels are checked before LinkTo is called, so a refusal for a running channel leaves
  // the link as it was.
  const uint32_t lCount = aGrabber.GetParameterInt(gp::CHANNEL_COUNT);
  for (uint32_t c = 0; c < lCount; ++c) {
    if (aGrabber.IsStarted(QvChannel(c, QvString())))
      return QV_FAIL(&aCamera, "The acquisition is running", QV_RESULT_STATE_ERROR);
  }
  if (aGrabber.LinkTo(aCamera) != QV_RESULT_OK) return aCamera.SetErrorInfo(aGrabber);
  return QV_RESULT_OK;
}

QvString TapName(const char* aBase, uint32_t aTap) {
  // The longest base used here is "Offset"; with a space, ten digits and the final zero it takes
  // 18 of the 32 bytes. A longer base would be cut by snprintf, not overrun the buffer.
  char lName[32];
  snprintf(lName, sizeof(lName), "%s %u", aBase, unsigned(aTap));
  return QvString(lName);
}

}  // namespace

// The private record.

QvCameraInterfaceInternal::QvCameraInterfaceInternal(QvCameraInterface& aCamera, QvGrabber* aGrabber,
                                                     const QvCameraLimits& aLimits)
    : mLimits(aLimits), mCamera(&aCamera), mGrabber(aGrabber), mStartPageCaption("Image Settings") {
  // The order must match the five slots of mRGBFilters: slot 0 holds the 8-bit filter, slot 2 the
  // 12-bit one, slot 4 the 16-bit one.
  const uint32_t lBits[5] = {8, 10, 12, 14, 16};
  for (size_t i = 0; i < mRGBFilters.size(); ++i) mRGBFilters[i] = std::make_unique<QvRGBFilter>(lBits[i]);
  if (CamLibApp() != nullptr) mShowAdvanced = CamLibApp()->GetProfileInt("", kShowAdvanced, 0) != 0;
  // Without a grabber the record stays usable but is on no list and has no callback; Unbind,
  // RestoreGrabberCallback and WithdrawGrabberCallback then return at once.
  if (mGrabber == nullptr) return;
  mGrabber->GetInternal()->mBoundCameras.push_back(&aCamera);
  // The context has to be read before RegisterCallback replaces it. The replaced function comes
  // back as the return value, and the two together are what RestoreGrabberCallback puts back.
  mPreviousContext = mGrabber->GetCallbackContext(QV_PARAMETER_CALLBACK_CHANGED);
  mPreviousCallback =
      mGrabber->RegisterCallback(QV_PARAMETER_CALLBACK_CHANGED, &OnGrabberParameterChanged, this);
}

QvCameraInterfaceInternal::~QvCameraInterfaceInternal() {
  // Each camera writes its own flag as it goes, so with several cameras the one destroyed last
  // decides what the next one reads.
  if (CamLibApp() != nullptr) CamLibApp()->WriteProfileInt("", kShowAdvanced, mShowAdvanced ? 1 : 0);
}

void QvCameraInterfaceInternal::Unbind() {
  if (mGrabber == nullptr) return;
  // The grabber's list must lose this camera before the pointer is cleared, as the pointer is the
  // only way to the list. The callback has to be withdrawn earlier still, since both callback
  // methods do nothing once mGrabber is null.
  std::erase(mGrabber->GetInternal()->mBoundCameras, mCamera);
  mGrabber = nullptr;
}

void QvCameraInterfaceInternal::RestoreGrabberCallback() {
  if (mGrabber == nullptr) return;
  // Every camera registers the same static function, so the context must match too. If camera B
  // registered after camera A, the function still compares equal for A, but the context is B's
  // record and A must leave it alone.
  if (mGrabber->GetCallback(QV_PARAMETER_CALLBACK_CHANGED) != &OnGrabberParameterChanged ||
      mGrabber->GetCallbackContext(QV_PARAMETER_CALLBACK_CHANGED) != this)
    return;
  mGrabber->RegisterCallback(QV_PARAMETER_CALLBACK_CHANGED, mPreviousCallback, mPreviousContext);
}

void QvCameraInterfaceInternal::WithdrawGrabberCallback() {
  if (mGrabber == nullptr) return;
  if (mGrabber->GetCallback(QV_PARAMETER_CALLBACK_CHANGED) != &OnGrabberParameterChanged ||
      mGrabber->GetCallbackContext(QV_PARAMETER_CALLBACK_CHANGED) != this)
    return;
  // Null is registered instead of the saved pair: the saved context may be a record that was
  // deleted after this camera was made, and the grabber would then call into freed memory.
  mGrabber->RegisterCallback(QV_PARAMETER_CALLBACK_CHANGED, nullptr, nullptr);
}

uint32_t QvCameraInterfaceInternal::OnGrabberParameterChanged(uint32_t, uint32_t, uint32_t aID, const char*,
                                                              void* aContext, int, const char*,
                                                              int64_t aValueI, double) {
  // aContext is the record that was passed at registration, so it must stay alive for as long as
  // the callback is registered. Only the identifier and the integer value are used; other
  // parameters pass through without effect.
  auto* lSelf = static_cast<QvCameraInterfaceInternal*>(aContext);
  if (lSelf == nullptr) return QV_RESULT_OK;
  const QvCameraLimits& l = lSelf->mLimits;
  // Only the range moves: a width set while the size was open stays until the user changes it.
  if (aID == gp::UNDEFINED_SIZE_X) {
    // A nonzero value opens the upper bound, zero brings back the camera's own. With mSizeXMax at
    // 2048 the bound goes to 65535 and back to 2048, while the minimum stays the same.
    lSelf->mCamera->SetParameterRange(cp::SIZE_X, int64_t(l.mSizeXMin),
                                      aValueI != 0 ? kSizeUnbounded : int64_t(l.mSizeXMax));
  } else if (aID == gp::UNDEFINED_SIZE_Y) {
    lSelf->mCamera->SetParameterRange(cp::SIZE_Y, int64_t(l.mSizeYMin),
                                      aValueI != 0 ? kSizeUnbounded : int64_t(l.mSizeYMax));
  }
  return QV_RESULT_OK;
}

// The camera.

QvCameraInterface::QvCameraInterface(QvGrabber& aGrabber, const QvCameraLimits& aLimits)
    : QvCameraInterface(&aGrabber, aLimits) {}

// Both constructors end here. A failure of Initialize is not thrown: the object exists all the
// same, and the caller learns of the failure from its error information. With a null grabber that
// gets past the assertion no lock is taken and Initialize reports the invalid argument.
QvCameraInterface::QvCameraInterface(QvGrabber* aGrabber, const QvCameraLimits& aLimits)
    : QvPersistentRepository("Camera Properties", 0xFFFFFFFF), mInternal(nullptr) {
  QV_ASSERT(aGrabber != 0);
  // Cameras made and dropped on one grabber from several threads (a script's free-threaded objects)
  // change its list, its link, its callback and its settings one at a time.
  std::unique_lock<std::recursive_mutex> lLock;
  // lLock is declared outside the condition, so the mutex is held until the constructor ends and
  // covers the record, Initialize and the return of the callback.
  if (aGrabber != nullptr)
    lLock = std::unique_lock<std::recursive_mutex>(aGrabber->GetInternal()->mCameraMutex);
  // The record must exist before Initialize, which reads the grabber and the limits from it.
  // Making it already puts this camera on the grabber's list and registers its callback.
  mInternal = new QvCameraInterfaceInternal(*this, aGrabber, aLimits);
  const QvResult lResult = Initialize();
  // A camera the grabber does not hold leaves the grabber's callback to the camera it holds.
  if (aGrabber == nullptr || !aGrabber->IsLinkedTo(*this)) mInternal->RestoreGrabberCallback();
  // Initialize does not check the result of each setter, so a step may have left an error behind;
  // an overall success removes it.
  if (lResult == QV_RESULT_OK) ClearErrorInfo();
}

// Taking the camera down follows a fixed order: callback, link, running channels, list entry, and
// the record last, because each earlier step still reads it. A grabber that the record still
// points to must be alive here.
QvCameraInterface::~QvCameraInterface() {
  QvCameraRegistryInternal::CameraDestroyed(this);
  QvGrabber* lGrabber = mInternal->mGrabber;
  if (lGrabber != nullptr) {
    // One at a time with the other cameras of the grabber (see the constructor), and with a StopGrabbing
    // of another thread: of the two stops, the second finds the grab stopped.
    std::lock_guard<std::recursive_mutex> lLock(lGrabber->GetInternal()->mCameraMutex);
    // Must come before Unbind, which clears the pointer this call needs. Afterwards the grabber
    // can no longer call into the record that is about to be deleted.
    mInternal->WithdrawGrabberCallback();
    // Only the linked camera stops the grabbing: a refused one never owned the channels.
    if (lGrabber->IsLinkedTo(*this)) {
      lGrabber->UnlinkFrom(*this);
      const uint32_t lCount = lGrabber->GetParameterInt(gp::CHANNEL_COUNT);
      for (uint32_t c = 0; c < lCount; ++c) {
        const QvChannel lChannel(c, QvString());
        if (IsStarted(lChannel)) StopGrabbing(lChannel);
      }
    }
    mInternal->Unbind();
  }
  // The lock is already released here. Deleting the record also writes the advanced-pages flag to
  // the profile.
  delete mInternal;
}

QvGrabber& QvCameraInterface::GetGrabber() const {
  // A camera made with a null grabber, or one already unbound, has nothing to return here; callers
  // must make sure that the grabber is still there.
  QV_ASSERT(mInternal->mGrabber != 0);
  return *mInternal->mGrabber;
}

// Refers to the record's own copy, so the structure given to the constructor need not outlive it,
// but the reference ends with the camera.
const QvCameraLimits& QvCameraInterface::GetLimits() const { return mInternal->mLimits; }

// Registers the parameters first, then links, loads the grabber's configuration, and finally
// copies the grabber's values into the camera. The setters at the end need the registered
// parameters, and the link result decides whether the grabber may be written at all.
QvResult QvCameraInterface::Initialize() {
  GroupParametersInXML(false);
  QvGrabber* lGrabber = mInternal->mGrabber;
  // This exit comes before any registration, so such a camera has none of the parameters below.
  if (lGrabber == nullptr || !lGrabber->IsConnected())
    return QV_FAIL(this, "Grabber is NULL or is not connected", QV_RESULT_INVALID_ARGUMENT);
  QvGrabber& g = *lGrabber;
  const QvCameraLimits& l = mInternal->mLimits;

  // Each registration is followed by its attributes; the advanced and mandatory bits are never set.
  auto lAttributes = [&](uint32_t aID, uint32_t aBits) {
    // Every attribute is written as set or cleared, so a parameter does not keep whatever
    // AddParameter gave it.
    SetReadOnly(aID, (aBits & RO) != 0);
    SetHidden(aID, (aBits & H) != 0);
    SetVolatile(aID, (aBits & V) != 0);
    SetPersistent(aID, (aBits & P) != 0);
    SetAdvanced(aID, false);
    SetAttribute40(aID, (aBits & A40) != 0);
    SetMandatory(aID, false);
  };
  auto lInteger = [&](uint32_t aID, const QvString& aName, int64_t aMin, int64_t aMax, int64_t aDefault,
                      uint32_t aBits, uint32_t aType = QV_PARAMETER_INTEGER) {
    AddParameter(aName, aType, aMin, aMax, aID, aDefault);
    lAttributes(aID, aBits);
  };
  auto lFloating = [&](uint32_t aID, const char* aName, double aMin, double aMax, double aDefault,
                       uint32_t aBits) {
    AddParameter(QvString(aName), QV_PARAMETER_FLOATING_POINT, aMin, aMax, aID, aDefault);
    lAttributes(aID, aBits);
  };
  auto lString = [&](uint32_t aID, const char* aName) {
    AddParameter(QvString(aName), QV_PARAMETER_STRING, aID, QvString());
    lAttributes(aID, RO | H);
  };
  // Replaces the hidden bit that the registration has just written, so it must follow the
  // registration of the same parameter.
  auto lHideWhen = [&](uint32_t aID, bool aHidden) { SetHidden(aID, aHidden); };

  // An undefined size opens only the upper bound; the default remains the camera's maximum. Later
  // changes arrive through OnGrabberParameterChanged.
  lInteger(cp::SIZE_X, "Size X", l.mSizeXMin, g.IsUndefinedSizeX() ? kSizeUnbounded : int64_t(l.mSizeXMax),
           l.mSizeXMax, H | P | A40);
  lInteger(cp::SIZE_Y, "Size Y", l.mSizeYMin, g.IsUndefinedSizeY() ? kSizeUnbounded : int64_t(l.mSizeYMax),
           l.mSizeYMax, H | P | A40);
  lInteger(cp::OFFSET_X, "Offset X", l.mOffsetXMin, l.mOffsetXMax, l.mOffsetXMax, H | P);
  lInteger(cp::OFFSET_Y, "Offset Y", l.mOffsetYMin, l.mOffsetYMax, l.mOffsetYMax, H | P);
  lInteger(cp::DECIMATION_X, "Decimation X", l.mDecimationXMin, l.mDecimationXMax, l.mDecimationXMin,
           H | P | A40);
  lInteger(cp::DECIMATION_Y, "Decimation Y", l.mDecimationYMin, l.mDecimationYMax, l.mDecimationYMin,
           H | P | A40);
  lInteger(cp::DECIMATION_BLOCK_X, "Decimation Block X", QvGrabber::DECIMATION_BLOCK_X_MIN,
           QvGrabber::DECIMATION_BLOCK_X_MAX, 1, H | P | A40);
  lInteger(cp::DECIMATION_BLOCK_Y, "Decimation Block Y", QvGrabber::DECIMATION_BLOCK_Y_MIN,
           QvGrabber::DECIMATION_BLOCK_Y_MAX, 1, H | P | A40);
  lInteger(cp::BINNING_X, "Binning X", l.mBinningXMin, l.mBinningXMax, l.mBinningXMin, H | P | A40);
  lInteger(cp::BINNING_Y, "Binning Y", l.mBinningYMin, l.mBinningYMax, l.mBinningYMin, H | P | A40);
  lInteger(cp::PIXEL_TYPE, "Pixel Type", 0, kInt64Max, GRAYSCALE_8, H | P | A40);
  lInteger(cp::TAP_QUANTITY, "Tap Quantity", l.mTapQuantityMin, l.mTapQuantityMax, l.mTapQuantityMin,
           H | P | A40);

  const int64_t lAreaScan = l.mSupportsAreaScan != 0 ? 1 : 0;
  // 0 is line scan and 1 is area scan, and the bounds leave only what the camera supports: 0 to 0
  // for line scan alone, 1 to 1 for area scan alone, 0 to 1 for both.
  lInteger(cp::IMAGE_TYPE, "Image Type", l.mSupportsLineScan != 0 ? 0 : 1, lAreaScan, lAreaScan, H | P | A40,
           QV_PARAMETER_ENUM);
  AddEnumParameterValue(cp::IMAGE_TYPE, QvString("Line Scan"));
  AddEnumParameterValue(cp::IMAGE_TYPE, QvString("Area Scan"));
  // Set again once both texts are in, so the range that stands is that of the supported types and
  // not of the number of texts.
  SetParameterRange(cp::IMAGE_TYPE, int64_t(l.mSupportsLineScan != 0 ? 0 : 1), lAreaScan);

  // All five texts are added whatever the camera supports, so a mode keeps its number: "Ex Sync
  // Programmable" is 3 even when the modes before it are not supported.
  lInteger(cp::SYNCHRONIZATION_MODE, "Synchronization Mode", 0, 4, 0, P, QV_PARAMETER_ENUM);
  for (const char* lText : {"Free Run Programmable", "Free Run Edge Controlled", "Ex Sync Level Controlled",
                            "Ex Sync Programmable", "Ex Sync Edge Controlled"})
    AddEnumParameterValue(cp::SYNCHRONIZATION_MODE, QvString(lText));
  // With one supported mode or none there is nothing to choose, so the parameter is hidden; it
  // stays registered and can still be read.
  const int lModes = (l.mSupportsFreeRunProgrammable != 0) + (l.mSupportsFreeRunEdgeControlled != 0) +
                     (l.mSupportsExSyncLevelControlled != 0) + (l.mSupportsExSyncProgrammable != 0) +
                     (l.mSupportsExSyncEdgeControlled != 0);
  lHideWhen(cp::SYNCHRONIZATION_MODE, lModes <= 1);

  lInteger(cp::EXPOSURE_TIME, "Exposure Time", l.mExposureTimeMin, l.mExposureTimeMax, l.mExposureTimeMin, P);
  // Equal limits mean a fixed value. The same test hides the frame rate, digital shift and black
  // level below.
  lHideWhen(cp::EXPOSURE_TIME, l.mExposureTimeMin == l.mExposureTimeMax);
  lFloating(cp::FRAME_RATE, "Frame Rate", l.mFrameRateMin, l.mFrameRateMax, l.mFrameRateMax, P);
  lHideWhen(cp::FRAME_RATE, l.mFrameRateMin == l.mFrameRateMax);
  lInteger(cp::DIGITAL_SHIFT, "Digital Shift", l.mDigitalShiftMin, l.mDigitalShiftMax, l.mDigitalShiftMin, P);
  lHideWhen(cp::DIGITAL_SHIFT, l.mDigitalShiftMin == l.mDigitalShiftMax);
  // The upper bound is inclusive: a count of 3 allows 0 to 3, and a count of 0 leaves only 0 and
  // hides the parameter.
  lInteger(cp::TEST_PATTERN, "Test Pattern", 0, l.mTestPatternCount, 0, P);
  lHideWhen(cp::TEST_PATTERN, l.mTestPatternCount == 0);
  lInteger(cp::IMAGE_FLIP, "Image Flip", 0, l.mSupportsImageFlip != 0 ? 1 : 0, 0, P, QV_PARAMETER_BOOL);
  lHideWhen(cp::IMAGE_FLIP, l.mSupportsImageFlip == 0);
  lInteger(cp::BLACK_LEVEL, "Black Level", l.mBlackLevelMin, l.mBlackLevelMax, l.mBlackLevelMin, P);
  lHideWhen(cp::BLACK_LEVEL, l.mBlackLevelMin == l.mBlackLevelMax);
  lString(cp::VENDOR_NAME, "Vendor Name");
  lString(cp::CAMERA_MODEL, "Camera Model");
  lString(cp::PRODUCT_ID, "Product ID");
  lString(cp::SERIAL_NUMBER, "Serial Number");
  lInteger(cp::INTERLACED_INVERSION, "Interlaced Inversion", 0, 1, 0, H | P, QV_PARAMETER_BOOL);
  lInteger(cp::AUTO_PARAMETER_IMPLEMENTATION, "Auto Parameter Implementation", 0, 1, 0, H, QV_PARAMETER_BOOL);
  lInteger(cp::STARTING_BAYER_FLAG, "Starting Bayer Flag", 0, kInt64Max, QvPixelConverter::FLAG_BAYER_GRBG,
           H | P);
  lInteger(cp::ADJUST_BAYER_FLAG_WITH_OFFSETS, "Adjust Bayer Flag with offsets", 0, 1, 0, H | P);
  lInteger(cp::CONVERSION_FLAGS, "Conversion Flags", 0, kInt64Max, 0, RO | H | V);
  lFloating(cp::RGB_FILTER_RED_GAIN, "RGB Filter Red Gain", 0.0001, 1000.0, 1.0, P);
  lFloating(cp::RGB_FILTER_GREEN_GAIN, "RGB Filter Green Gain", 0.0001, 1000.0, 1.0, P);
  lFloating(cp::RGB_FILTER_BLUE_GAIN, "RGB Filter Blue Gain", 0.0001, 1000.0, 1.0, P);
  lInteger(cp::RGB_FILTER_RED_OFFSET, "RGB Filter Red Offset", 0, 0xFFFF, 0, P);
  lInteger(cp::RGB_FILTER_GREEN_OFFSET, "RGB Filter Green Offset", 0, 0xFFFF, 0, P);
  lInteger(cp::RGB_FILTER_BLUE_OFFSET, "RGB Filter Blue Offset", 0, 0xFFFF, 0, P);

  // A camera the grabber does not take writes nothing into it: another camera owns its settings, or
  // a grabbing thread reads them without a lock. Its own values are still copied from the grabber.
  const QvResult lLink = LinkToGrabber(*this, g);
  // Decides from here on whether the grabber may be written; every write below depends on it.
  const bool lTaken = lLink == QV_RESULT_OK;

  // The sensor of a camera replaces the grabber's guess for tap reconstruction.
  if (lTaken && g.HasParameter(gp::TAP_RECONSTRUCTION_SENSOR_WIDTH)) {
    g.SetParameter(gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, int32_t(-1));
    g.SetParameter(gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, int32_t(-1));
  }

  // The first pass also adds the common Gain and Offset, unless they exist already. Identifiers
  // count from 0 and names from 1: a count of 2 gives Gain, Offset, "Gain 1", "Offset 1", "Gain 2"
  // and "Offset 2", and a count of 0 gives none of them.
  for (uint32_t t = 0; t < l.mGainOffsetTapCount; ++t) {
    if (t == 0) {
      if (!HasParameter(cp::GAIN)) lInteger(cp::GAIN, "Gain", l.mGainMin, l.mGainMax, l.mGainMin, P);
      if (!HasParameter(cp::OFFSET))
        lInteger(cp::OFFSET, "Offset", l.mOffsetMin, l.mOffsetMax, l.mOffsetMin, P);
    }
    lInteger(cp::TAP_GAIN + t, TapName("Gain", t + 1), l.mGainMin, l.mGainMax, l.mGainMin, P);
    lInteger(cp::TAP_OFFSET + t, TapName("Offset", t + 1), l.mOffsetMin, l.mOffsetMax, l.mOffsetMin, P);
  }

  // Must precede the fitting below, so that loaded values are also brought inside the camera's
  // limits.
  if (lTaken) g.LoadConfig();

  // The grabber is brought inside the camera's limits, then the camera copies it; a camera the grabber
  // did not take copies the value it would have written.
  auto lFit = [&](auto aGet, auto aSet, auto aMin, auto aMax) {
    // The limits are converted to the getter's type before comparing. A grabber value of 5000 with
    // a maximum of 4096 is written as 4096 and then read back, so the camera takes what the
    // grabber really accepted. When the grabber did not take the camera, 4096 is returned and
    // nothing is written.
    auto lValue = (g.*aGet)();
    using T = decltype(lValue);
    if (lValue < T(aMin)) lValue = T(aMin);
    if (lValue > T(aMax)) lValue = T(aMax);
    if (!lTaken) return lValue;
    (g.*aSet)(lValue);
    return (g.*aGet)();
  };
  SetDecimationX(
      lFit(&QvGrabber::GetDecimationX, &QvGrabber::SetDecimationX, l.mDecimationXMin, l.mDecimationXMax));
  // Copied without fitting: the camera limits hold no block decimation, and the parameter is
  // bounded by the grabber's own constants.
  SetDecimationBlockX(g.GetDecimationBlockX());
  SetDecimationY(
      lFit(&QvGrabber::GetDecimationY, &QvGrabber::SetDecimationY, l.mDecimationYMin, l.mDecimationYMax));
  SetDecimationBlockY(g.GetDecimationBlockY());
  SetOffsetX(lFit(&QvGrabber::GetOffsetX, &QvGrabber::SetOffsetX, l.mOffsetXMin, l.mOffsetXMax));
  SetOffsetY(lFit(&QvGrabber::GetOffsetY, &QvGrabber::SetOffsetY, l.mOffsetYMin, l.mOffsetYMax));
  SetSizeX(lFit(&QvGrabber::GetSizeX, &QvGrabber::SetSizeX, l.mSizeXMin, l.mSizeXMax));
  SetSizeY(lFit(&QvGrabber::GetSizeY, &QvGrabber::SetSizeY, l.mSizeYMin, l.mSizeYMax));
  const uint8_t lTaps = uint8_t(
      lFit(&QvGrabber::GetTapQuantity, &QvGrabber::SetTapQuantity, l.mTapQuantityMin, l.mTapQuantityMax));
  SetTapQuantity(lTaps);

  const QvChannel lChannel0(0, QvString());
  // Line scan needs both the grabber's setting on channel 0 and the camera's support. A camera
  // with line scan only gets 0 in either branch, even on a grabber set to area scan.
  if (g.IsLineScan(lChannel0) && l.mSupportsLineScan != 0)
    SetImageType(0);
  else
    SetImageType(l.mSupportsAreaScan != 0 ? 1 : 0);

  int64_t lType = BaseTypeForDepth(g.GetPixelDepth(), g.IsRGNEnabled(), lTaps);
  // Modifier bits are added only to a real base type; on a 0 they would make it nonzero and defeat
  // the test that follows.
  if (lType != 0) {
    if (g.IsInterlaced()) lType |= PIXEL_TYPE_INTERLACED;
    if (g.IsNormalized()) lType |= PIXEL_TYPE_NORMALIZED;
    if (g.IsPacked()) lType |= PIXEL_TYPE_PACKED;
  }
  // The combined type may be one the factory does not know, for example a depth with a modifier it
  // has no entry for. That case and a depth without a base type both end at the camera's first
  // pixel type.
  if (lType != 0 && QvPixelTypeFactory::HasPixelType(lType))
    SetPixelType(lType);
  else
    SetPixelType(l.GetPixelTypeID(0));
  // Set a second time so that the fitted tap count stands whatever the change of pixel type did to
  // it.
  SetTapQuantity(lTaps);
  // A refused link is reported only now, with the parameters registered and filled, so such a
  // camera can still be read.
  return lLink;
}
