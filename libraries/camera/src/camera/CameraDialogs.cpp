// The camera pages' values and the white-balance analysis.
#include "QvCameraDialogs.h"

#include <array>
#include <cstdio>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QvCameraInterface.h"
#include "QvCameraInterfaceInternal.h"
#include "QvCameraLVDS.h"
#include "QvCameraLink.h"
#include "QvDevice.h"
#include "QvGrabberDialogs.h"
#include "QvErrorInfo.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"

namespace {

// Moves settings between a camera and the plain field structures its property pages show, and
// works out white-balance gains from an acquired frame. AddPropertyPage fills the fields, hands
// them to the dialog provider and remembers the pages it gets back. OnApply compares the applied
// page with those and stores its fields through the matching function, leaving other pages to the
// grabber. ShowDialog creates the sheet, has AddPropertyPage fill it and runs it. The analysis
// locks a frame, converts it to RGB_24 and passes the pixels to QvBalanceRGB24.
constexpr uint32_t kStartingBayerFlag = 32, kAdjustBayerFlag = 33, kConversionFlags = 34,
                   kInterlacedInversion = 24;
// Each is the first of three consecutive IDs in the order red, green, blue: gains are 35, 36 and
// 37, offsets 38, 39 and 40.
constexpr uint32_t kRedGain = 35, kRedOffset = 38;
constexpr uint32_t kDataSendingModeMaster = 24;

// The position in this table is the index the page uses, in both directions: index 2 stands for
// RGGB. Reordering it would change the meaning of every index.
const std::array<uint32_t, 4>& BayerFlags() {
  static const std::array<uint32_t, 4> lFlags = {
      QvPixelConverter::FLAG_BAYER_GRBG, QvPixelConverter::FLAG_BAYER_GBRG, QvPixelConverter::FLAG_BAYER_RGGB,
      QvPixelConverter::FLAG_BAYER_BGGR};
  return lFlags;
}

const char kNoFrame[] = "Could not obtain frame from source.  Acquisition must be in continuous mode.";

// Raises the queue to 2 while a frame is held and puts the size back.
class QueueGuard {
 public:
  // A size of 1 becomes 2 and later goes back to 1; a size of 4 is left alone.
  explicit QueueGuard(QvImageBuffer& aBuffer) : mBuffer(aBuffer), mSize(aBuffer.GetQueueSize()) {
    if (mSize < 2) mBuffer.SetQueueSize(2);
  }
  ~QueueGuard() { Restore(); }
  // May be called early: the destructor calls it again, finds the size already right and does
  // nothing.
  void Restore() {
    if (mBuffer.GetQueueSize() != mSize) mBuffer.SetQueueSize(mSize);
  }

 private:
  QvImageBuffer& mBuffer;
  uint32_t mSize;
};

}  // namespace

// Returns the first table entry whose bits occur in aFlag, so other bits, such as interpolation,
// may be set as well. A flag with no match asserts and gives 0.
int QvBayerIndexFromFlag(uint32_t aFlag) {
  const auto& lFlags = BayerFlags();
  for (int i = 0; i < 4; ++i)
    if ((aFlag & lFlags[size_t(i)]) != 0) return i;
  QV_ASSERT(false);
  return 0;
}

uint32_t QvBayerFlagFromIndex(int aIndex) {
  QV_ASSERT(aIndex >= 0 && aIndex <= 3);
  // Where assertions are off, an index out of range falls back to the first entry, GRBG.
  if (aIndex < 0 || aIndex > 3) return BayerFlags()[0];
  return BayerFlags()[size_t(aIndex)];
}

void QvFillPixelTypePageFields(const QvCameraInterface& aCamera, QvPixelTypePageFields& aFields) {
  const uint32_t lFlag = aCamera.GetParameterInt(kStartingBayerFlag);
  // A value with none of bits 4 to 7 set gives index 0 directly, without running into the
  // assertion in QvBayerIndexFromFlag.
  aFields.mBayerIndex = (lFlag & 0xF0) != 0 ? QvBayerIndexFromFlag(lFlag) : 0;
  aFields.mInterpolate = (lFlag & QvPixelConverter::FLAG_BAYER_INTERPOLATE) != 0 ? 1 : 0;
  aFields.mAdjustBayer = aCamera.GetParameterBool(kAdjustBayerFlag) ? 1 : 0;
  aFields.mInvertFields = aCamera.GetParameterBool(kInterlacedInversion) ? 1 : 0;
  const QvCameraLimits& lLimits = aCamera.GetLimits();
  aFields.mArrangements =
      lLimits.mPixelTypes != nullptr ? *lLimits.mPixelTypes : QvCameraLimits::PixelTypeMap{};
  // The call's result is not looked at, so 1 is what the page shows if the call stores nothing.
  // The pixel type below starts at 0 in the same way.
  uint8_t lTaps = 1;
  aCamera.GetTapQuantity(lTaps);
  aFields.mTapQuantity = lTaps;
  int64_t lType = 0;
  aCamera.GetPixelType(lType);
  aFields.mPixelTypeID = lType;
}

// Stops with the camera's error when the pixel type or the tap quantity is refused; what was set
// before that stays set.
QvResult QvStorePixelTypePageFields(QvCameraInterface& aCamera, const QvPixelTypePageFields& aFields) {
  // Index 3 with interpolation on, for example, becomes FLAG_BAYER_BGGR combined with
  // FLAG_BAYER_INTERPOLATE.
  uint32_t lFlag = QvBayerFlagFromIndex(aFields.mBayerIndex);
  if (aFields.mInterpolate != 0) lFlag |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
  aCamera.SetBayerFlag(lFlag, aFields.mAdjustBayer != 0);
  aCamera.SetInterlacedInversion(aFields.mInvertFields != 0);
  // BAYER_KEY is cleared from the page's ID, so the camera receives the pixel type without it.
  if (aCamera.SetPixelType(aFields.mPixelTypeID & ~QvCameraLimits::BAYER_KEY) != QV_RESULT_OK)
    return aCamera.GetErrorInfo(nullptr);
  if (aCamera.SetTapQuantity(aFields.mTapQuantity) != QV_RESULT_OK) return aCamera.GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}

void QvFillColorAdjustmentFields(const QvCameraInterface& aCamera, QvColorAdjustmentFields& aFields) {
  aFields.mRedGain = aCamera.GetParameterDouble(kRedGain);
  aFields.mGreenGain = aCamera.GetParameterDouble(kRedGain + 1);
  aFields.mBlueGain = aCamera.GetParameterDouble(kRedGain + 2);
  aFields.mRedOffset = aCamera.GetParameterInt(kRedOffset);
  aFields.mGreenOffset = aCamera.GetParameterInt(kRedOffset + 1);
  aFields.mBlueOffset = aCamera.GetParameterInt(kRedOffset + 2);
}

// Writes back the same six IDs that QvFillColorAdjustmentFields reads; the two must stay in step.
void QvStoreColorAdjustmentFields(QvCameraInterface& aCamera, const QvColorAdjustmentFields& aFields) {
  aCamera.SetParameter(kRedGain, aFields.mRedGain);
  aCamera.SetParameter(kRedGain + 1, aFields.mGreenGain);
  aCamera.SetParameter(kRedGain + 2, aFields.mBlueGain);
  aCamera.SetParameter(kRedOffset, aFields.mRedOffset);
  aCamera.SetParameter(kRedOffset + 1, aFields.mGreenOffset);
  aCamera.SetParameter(kRedOffset + 2, aFields.mBlueOffset);
}

// Suggests gains that lift each channel's mean to the highest of the three. Means of 100, 200 and
// 50 give a maximum of 200 and gains of 2, 1 and 4, so no gain is below 1. On failure only mText
// changes.
bool QvBalanceRGB24(const uint8_t* aPixels, uint32_t aPixelCount, QvWhiteBalance& aBalance) {
  double lRed = 0, lGreen = 0, lBlue = 0, lCount = 0;
  for (uint32_t i = 0; i < aPixelCount; ++i) {
    // The index is widened before the multiplication: with a 64-bit size_t, 3 * i cannot wrap,
    // which in 32 bits it would from i = 1431655766.
    lRed += aPixels[3 * size_t(i)];
    lGreen += aPixels[3 * size_t(i) + 1];
    lBlue += aPixels[3 * size_t(i) + 2];
    lCount += 1;
  }
  // The means are divided by the count and the gains by the means, so a zero in any of these has
  // to stop here.
  if (lCount == 0 || lRed == 0 || lGreen == 0 || lBlue == 0) {
    // A gain cannot lift a channel that carries nothing: the previous suggestions stay.
    aBalance.mText = "Cannot balance: a channel mean is 0";
    return false;
  }
  const double lMeanR = lRed / lCount, lMeanG = lGreen / lCount, lMeanB = lBlue / lCount;
  // Ties come out right although the comparisons are strict: with means of 90, 90 and 40, red does
  // not exceed green, and green's 90 is the same maximum.
  double lMax = lMeanG > lMeanB ? lMeanG : lMeanB;
  if (lMeanR > lMeanG && lMeanR > lMeanB) lMax = lMeanR;
  aBalance.mRed = lMax / lMeanR;
  aBalance.mGreen = lMax / lMeanG;
  aBalance.mBlue = lMax / lMeanB;
  char lText[160];
  // The means are cut to whole numbers for the text only, so 127.9 shows as 127 while the gains
  // use the full value. The modulo changes nothing, as a mean of bytes is at most 255.
  std::snprintf(lText, sizeof(lText),
                "Mean RGB value = (%u, %u, %u),\nSuggested RGB gain = (%3.3f, %3.3f, %3.3f)",
                unsigned(uint32_t(lMeanR) % 256), unsigned(uint32_t(lMeanG) % 256),
                unsigned(uint32_t(lMeanB) % 256), aBalance.mRed, aBalance.mGreen, aBalance.mBlue);
  aBalance.mText = lText;
  return true;
}

// Returns false with a reason in aMessage when no frame could be had or converted. When the
// balance itself fails, aMessage stays empty and the reason is in aBalance.mText.
bool QvAnalyzeWhiteBalance(QvImageBuffer& aBuffer, uint32_t aFlags, bool aConfirmFrame,
                           QvWhiteBalance& aBalance, std::string& aMessage) {
  aMessage.clear();
  // Comes before the lock, so that the queue already has its second place while a frame is held
  // here. Its destructor restores the size on the early returns.
  QueueGuard lQueue(aBuffer);
  void* lData = nullptr;
  void* lFrame = nullptr;
  uint32_t lSize = 0;
  // With these flags an empty queue is an error at once instead of a wait.
  if (aBuffer.LockForRead(&lData, &lSize, &lFrame, QvBuffer::FLAG_NO_WAIT | QvBuffer::FLAG_ERROR_IF_EMPTY) !=
      QV_RESULT_OK) {
    aMessage = kNoFrame;
    return false;
  }
  const std::unique_ptr<QvPixelType> lRGB(QvPixelTypeFactory::CreatePixelType(RGB_24));
  const QvPixelType& lSource = aBuffer.GetFormat();
  const QvPixelConverter* lConverter =
      lRGB == nullptr ? nullptr : QvPixelTypeFactory::FindConverter(lSource.GetTypeID(), lRGB->GetTypeID());
  if (lConverter == nullptr) {
    // The frame must go back before this return; the QueueGuard looks after the queue size alone.
    aBuffer.SignalReadEnd(lFrame);
    aMessage = "There is no conversion available from the actual pixel type";
    return false;
  }
  const uint32_t lWidth = aBuffer.GetSizeX(), lHeight = aBuffer.GetSizeY();
  // The converted pixels are a separate copy, so the frame can be returned before they are summed.
  std::vector<uint8_t> lConverted(lRGB->GetBufferSizeFor(lWidth, lHeight));
  const QvResult lResult = lConverter->Convert(lData, lWidth, lHeight, lConverted.data(), lWidth, lHeight,
                                               lWidth, lHeight, aFlags, 0);
  // Signalled before lResult is examined, so a failed conversion returns the frame too. The queue
  // size is restored only after that, when no frame is held any more.
  aBuffer.SignalReadEnd(lFrame);
  lQueue.Restore();
  if (lResult != QV_RESULT_OK) {
    aMessage = "Could not convert acquired data to RGB 24-bit";
    return false;
  }
  if (aConfirmFrame) {
    // Only tests that the source still has a frame to give: its data is not used, and the balance
    // is computed from the first frame.
    if (aBuffer.LockForRead(&lData, &lSize, &lFrame,
                            QvBuffer::FLAG_NO_WAIT | QvBuffer::FLAG_ERROR_IF_EMPTY) != QV_RESULT_OK) {
      aMessage = kNoFrame;
      return false;
    }
    aBuffer.SignalReadEnd(lFrame);
  }
  return QvBalanceRGB24(lConverted.data(), lWidth * lHeight, aBalance);
}

void QvFillImagePageFields(const QvCameraInterface& aCamera, QvImagePageFields& aFields) {
  const QvGrabber& lGrabber = aCamera.GetGrabber();
  const QvCameraLimits& l = aCamera.GetLimits();
  QvFillImagePageGrabberFields(lGrabber, aFields);
  // The literal IDs used below are the same ones that QvStoreImagePageFields writes, so a change
  // here needs the same change there.
  auto lInt = [&aCamera](uint32_t aID) { return aCamera.GetParameterInt(aID); };
  aFields.mWidth = {lInt(0), l.mSizeXMin, l.mSizeXMax};
  aFields.mHeight = {lInt(1), l.mSizeYMin, l.mSizeYMax};
  aFields.mOffsetX = {lInt(2), l.mOffsetXMin, l.mOffsetXMax};
  aFields.mOffsetY = {lInt(3), l.mOffsetYMin, l.mOffsetYMax};
  aFields.mDecimationX = {lInt(4), l.mDecimationXMin, l.mDecimationXMax};
  aFields.mDecimationY = {lInt(5), l.mDecimationYMin, l.mDecimationYMax};
  // For the two decimation blocks only the value is filled in; no limits are taken from the camera
  // for them.
  aFields.mDecimationBlockX.mValue = lInt(6);
  aFields.mDecimationBlockY.mValue = lInt(7);
  aFields.mBinningX = {lInt(8), l.mBinningXMin, l.mBinningXMax};
  aFields.mBinningY = {lInt(9), l.mBinningYMin, l.mBinningYMax};
  // Image Type 0 is line scan, the page's second choice.
  aFields.mImageTypeIndex = lInt(12) == 0 ? 1 : 0;
  // The choice is open only to a camera that supports both line scan and area scan.
  aFields.mImageTypeFixed = l.mSupportsLineScan != 0 && l.mSupportsAreaScan != 0 ? 0 : 1;
  int64_t lType = 0;
  aCamera.GetPixelType(lType);
  aFields.mInterlaced = (lType & PIXEL_TYPE_INTERLACED) != 0;
}

// Settings are applied one by one and the first refusal ends the call, with the earlier ones left
// in place. A grabber's error is passed on through the camera's SetErrorInfo, while a camera's
// error is read from its own record.
QvResult QvStoreImagePageFields(QvCameraInterface& aCamera, const QvImagePageFields& aFields) {
  QvGrabber& lGrabber = aCamera.GetGrabber();
  if (lGrabber.SetUndefinedSizeX(aFields.mUndefinedWidth != 0) != QV_RESULT_OK)
    return aCamera.SetErrorInfo(lGrabber);
  if (lGrabber.SetUndefinedSizeY(aFields.mUndefinedHeight != 0) != QV_RESULT_OK)
    return aCamera.SetErrorInfo(lGrabber);
  // The array order is the order of writing, and it is not the order of the IDs: binning, 8 and 9,
  // goes in before decimation, 4 to 7.
  const std::pair<uint32_t, uint32_t> lValues[] = {{0, aFields.mWidth.mValue},
                                                   {1, aFields.mHeight.mValue},
                                                   {2, aFields.mOffsetX.mValue},
                                                   {3, aFields.mOffsetY.mValue},
                                                   {8, aFields.mBinningX.mValue},
                                                   {9, aFields.mBinningY.mValue},
                                                   {4, aFields.mDecimationX.mValue},
                                                   {5, aFields.mDecimationY.mValue},
                                                   {6, aFields.mDecimationBlockX.mValue},
                                                   {7, aFields.mDecimationBlockY.mValue}};
  for (const auto& [lID, lValue] : lValues) {
    if (aCamera.SetParameter(lID, int64_t(lValue)) != QV_RESULT_OK) return aCamera.GetErrorInfo(nullptr);
  }
  // A negative index is stored as mode 0, since the cast to uint8_t would turn -1 into 255.
  if (lGrabber.SetInterlacedFieldMode(uint8_t(aFields.mFieldModeIndex < 0 ? 0 : aFields.mFieldModeIndex)) !=
      QV_RESULT_OK)
    return aCamera.SetErrorInfo(lGrabber);
  // The reverse of the fill function: index 1 becomes type 0, line scan, and any other index
  // becomes type 1.
  if (aCamera.SetImageType(aFields.mImageTypeIndex == 1 ? 0 : 1) != QV_RESULT_OK)
    return aCamera.GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}

// The camera's dialog.

std::string QvCameraDialogCaption(const QvGrabber& aGrabber) {
  std::string lCaption = "Configuration";
  if (!aGrabber.GetDevice().GetParameterBool(kDataSendingModeMaster)) lCaption += " - Multicast Slave";
  return lCaption;
}

QvResult QvCameraInterface::ShowDialog(void* aParentWindow) {
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(&GetGrabber());
  if (lProvider == nullptr) return SetErrorInfo(GetGrabber());
  QvCameraInterfaceInternal& lInternal = *mInternal;
  const std::string lCaption = QvCameraDialogCaption(GetGrabber());
  void* lSheet =
      lProvider->CreateCameraSheet(*this, lCaption.c_str(), aParentWindow, lInternal.mShowAdvanced);
  if (lSheet == nullptr) return GetErrorInfo(nullptr);
  // Has to run before HasModulePages is asked below, because that question is about the pages on
  // this sheet.
  AddPropertyPage(lSheet);
  // A camera module that brings its own pages knows its parameters better than a generic list; the
  // kit's own Camera Link and LVDS cameras keep their settings in the grabber's pages. A model derived
  // from them is another class and gets the list.
  const std::type_info& lClass = typeid(*this);
  lInternal.mAddParameterPage =
      !lProvider->HasModulePages(lSheet) && lClass != typeid(QvCameraLink) && lClass != typeid(QvCameraLVDS);
  bool lAuto = false;
  GetAutoParameterImplementation(lAuto);
  // Either condition is enough: a QvCameraLink gets no list by its class, but still gets one when
  // lAuto comes back true.
  if (lInternal.mAddParameterPage || lAuto)
    lProvider->AddParameterPage(lSheet, *this, GetName().c_str_ascii());
  // The remembered caption goes in as the start page, and what the run leaves in the string is
  // kept for the next ShowDialog.
  std::string lStart = lInternal.mStartPageCaption.c_str_ascii();
  const QvResult lResult = lProvider->RunCameraSheet(*this, lSheet, lStart, lInternal.mShowAdvanced);
  lInternal.mStartPageCaption = QvString(lStart.c_str());
  return lResult;
}

QvResult QvCameraInterface::AddPropertyPage(void* aPropertySheet) {
  QV_ASSERT(aPropertySheet != 0);
  if (aPropertySheet == nullptr) return QV_FAIL(this, "No property sheet", QV_RESULT_INVALID_ARGUMENT);
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(&GetGrabber());
  if (lProvider == nullptr) return SetErrorInfo(GetGrabber());
  QvCameraInterfaceInternal& lInternal = *mInternal;
  QvGrabber& lGrabber = GetGrabber();
  // Without image pages the two page pointers are not set here, and the sheet gets only the
  // grabber's pages and the color page.
  if (lInternal.mLimits.mHasImagePages != 0) {
    QvImagePageFields lImage;
    QvFillImagePageFields(*this, lImage);
    // The returned pointer is kept because OnApply recognizes a page by comparing addresses.
    lInternal.mImagePage = lProvider->AddImagePage(*this, aPropertySheet, lImage);
    QvPixelTypePageFields lPixel;
    QvFillPixelTypePageFields(*this, lPixel);
    lInternal.mPixelTypePage = lProvider->AddPixelTypePage(*this, aPropertySheet, lPixel);
  }
  // The grabber adds its pages between the camera's image pages and the color page; if it fails,
  // the color page is not added.
  if (lGrabber.AddPropertyPage(aPropertySheet) != QV_RESULT_OK) return SetErrorInfo(lGrabber);
  // The grabbing buffer comes from the grabber itself: a parameter could hold any address.
  QvImageBuffer* lBuffer = lGrabber.GetGrabbingBuffer(QvChannel(0, QvString()));
  // The analysis demosaics with the camera's own conversion flags (its Bayer flag, moved by the window's
  // offsets, interpolation and field order), not with the flags the grab was started with.
  const uint32_t lFlags = GetParameterInt(kConversionFlags);
  QvColorAdjustmentFields lColor;
  QvFillColorAdjustmentFields(*this, lColor);
  lInternal.mRGBFilterPage =
      lProvider->AddColorAdjustmentPage(*this, aPropertySheet, lBuffer, lFlags, lColor);
  return QV_RESULT_OK;
}

// Called with the page being applied. The three remembered pages have their current fields fetched
// from the provider and stored in the camera.
QvResult QvCameraInterface::OnApply(void* aPropertyPage) {
  QV_ASSERT(aPropertyPage != 0);
  if (aPropertyPage == nullptr) return QV_FAIL(this, "No property page", QV_RESULT_INVALID_ARGUMENT);
  QvCameraInterfaceInternal& lInternal = *mInternal;
  // A remembered page exists while it is applied, so its library is loaded.
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(nullptr);
  if (lProvider != nullptr && aPropertyPage == lInternal.mImagePage)
    return QvStoreImagePageFields(*this, lProvider->GetImagePageFields(aPropertyPage));
  if (lProvider != nullptr && aPropertyPage == lInternal.mPixelTypePage)
    return QvStorePixelTypePageFields(*this, lProvider->GetPixelTypePageFields(aPropertyPage));
  if (lProvider != nullptr && aPropertyPage == lInternal.mRGBFilterPage) {
    QvStoreColorAdjustmentFields(*this, lProvider->GetColorAdjustmentFields(aPropertyPage));
    return QV_RESULT_OK;
  }
  // Any page not remembered here goes to the grabber, as does every page when there is no
  // provider.
  if (GetGrabber().OnApply(aPropertyPage) != QV_RESULT_OK) return SetErrorInfo(GetGrabber());
  return QV_RESULT_OK;
}
