// The camera pages' values and the white-balance analysis.
#include "QvCameraDialogs.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "QvCameraInterface.h"
#include "QvErrorInfo.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"

namespace {

// Moves values between a camera and the plain field structures of its pages, and suggests
// white-balance gains from one acquired frame. The fill functions read the camera into the fields
// and the store functions write them back, with a Bayer order travelling as a list index on the
// page and as a flag bit in the camera. The analysis locks a frame, converts it to RGB and passes
// the pixels to the averaging function, under a guard that restores the buffer's queue size.
constexpr uint32_t kStartingBayerFlag = 32, kAdjustBayerFlag = 33, kInterlacedInversion = 24;
constexpr uint32_t kRedGain = 35, kRedOffset = 38;

// The position in this array is the index the page stores, so reordering the entries changes what
// a stored index means.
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
  explicit QueueGuard(QvImageBuffer& aBuffer) : mBuffer(aBuffer), mSize(aBuffer.GetQueueSize()) {
    if (mSize < 2) mBuffer.SetQueueSize(2);
  }
  // Covers the early returns. After an explicit Restore the sizes already match, so this second
  // call changes nothing.
  ~QueueGuard() { Restore(); }
  void Restore() {
    if (mBuffer.GetQueueSize() != mSize) mBuffer.SetQueueSize(mSize);
  }

 private:
  QvImageBuffer& mBuffer;
  uint32_t mSize;
};

}  // namespace

// The first match in table order wins when several order bits are set. A flag with none of them
// asserts and falls back to 0.
int QvBayerIndexFromFlag(uint32_t aFlag) {
  const auto& lFlags = BayerFlags();
  for (int i = 0; i < 4; ++i)
    if ((aFlag & lFlags[size_t(i)]) != 0) return i;
  QV_ASSERT(false);
  return 0;
}

uint32_t QvBayerFlagFromIndex(int aIndex) {
  QV_ASSERT(aIndex >= 0 && aIndex <= 3);
  // Repeats the asserted range so that a bad index still cannot read outside the array if
  // execution continues.
  if (aIndex < 0 || aIndex > 3) return BayerFlags()[0];
  return BayerFlags()[size_t(aIndex)];
}

void QvFillPixelTypePageFields(const QvCameraInterface& aCamera, QvPixelTypePageFields& aFields) {
  const uint32_t lFlag = aCamera.GetParameterInt(kStartingBayerFlag);
  // A flag without an order is legal here, so it is tested first and shown as index 0; passing it
  // on would trip the assertion in QvBayerIndexFromFlag.
  aFields.mBayerIndex = (lFlag & 0xF0) != 0 ? QvBayerIndexFromFlag(lFlag) : 0;
  aFields.mInterpolate = (lFlag & QvPixelConverter::FLAG_BAYER_INTERPOLATE) != 0 ? 1 : 0;
  aFields.mAdjustBayer = aCamera.GetParameterBool(kAdjustBayerFlag) ? 1 : 0;
  aFields.mInvertFields = aCamera.GetParameterBool(kInterlacedInversion) ? 1 : 0;
  const QvCameraLimits& lLimits = aCamera.GetLimits();
  aFields.mArrangements =
      lLimits.mPixelTypes != nullptr ? *lLimits.mPixelTypes : QvCameraLimits::PixelTypeMap{};
  uint8_t lTaps = 1;
  aCamera.GetTapQuantity(lTaps);
  aFields.mTapQuantity = lTaps;
  int64_t lType = 0;
  aCamera.GetPixelType(lType);
  aFields.mPixelTypeID = lType;
}

QvResult QvStorePixelTypePageFields(QvCameraInterface& aCamera, const QvPixelTypePageFields& aFields) {
  // The flag is rebuilt from the index and the interpolation choice alone; other bits of the
  // camera's previous flag are not carried over.
  uint32_t lFlag = QvBayerFlagFromIndex(aFields.mBayerIndex);
  if (aFields.mInterpolate != 0) lFlag |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
  aCamera.SetBayerFlag(lFlag, aFields.mAdjustBayer != 0);
  aCamera.SetInterlacedInversion(aFields.mInvertFields != 0);
  // The BAYER_KEY bits are stripped before the ID reaches the camera. A refusal returns before the
  // tap quantity is tried, with the settings above already made.
  if (aCamera.SetPixelType(aFields.mPixelTypeID & ~QvCameraLimits::BAYER_KEY) != QV_RESULT_OK)
    return aCamera.GetErrorInfo(nullptr);
  if (aCamera.SetTapQuantity(aFields.mTapQuantity) != QV_RESULT_OK) return aCamera.GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}

void QvFillColorAdjustmentFields(const QvCameraInterface& aCamera, QvColorAdjustmentFields& aFields) {
  // The parameter numbers run red, green, blue: 35 to 37 for gains, 38 to 40 for offsets.
  aFields.mRedGain = aCamera.GetParameterDouble(kRedGain);
  aFields.mGreenGain = aCamera.GetParameterDouble(kRedGain + 1);
  aFields.mBlueGain = aCamera.GetParameterDouble(kRedGain + 2);
  aFields.mRedOffset = aCamera.GetParameterInt(kRedOffset);
  aFields.mGreenOffset = aCamera.GetParameterInt(kRedOffset + 1);
  aFields.mBlueOffset = aCamera.GetParameterInt(kRedOffset + 2);
}

void QvStoreColorAdjustmentFields(QvCameraInterface& aCamera, const QvColorAdjustmentFields& aFields) {
  aCamera.SetParameter(kRedGain, aFields.mRedGain);
  aCamera.SetParameter(kRedGain + 1, aFields.mGreenGain);
  aCamera.SetParameter(kRedGain + 2, aFields.mBlueGain);
  aCamera.SetParameter(kRedOffset, aFields.mRedOffset);
  aCamera.SetParameter(kRedOffset + 1, aFields.mGreenOffset);
  aCamera.SetParameter(kRedOffset + 2, aFields.mBlueOffset);
}

// Scales each channel's mean up to the largest one, so no suggested gain is below 1. Means of 50,
// 100 and 200 give gains of 4, 2 and 1.
bool QvBalanceRGB24(const uint8_t* aPixels, uint32_t aPixelCount, QvWhiteBalance& aBalance) {
  double lRed = 0, lGreen = 0, lBlue = 0, lCount = 0;
  for (uint32_t i = 0; i < aPixelCount; ++i) {
    lRed += aPixels[3 * size_t(i)];
    lGreen += aPixels[3 * size_t(i) + 1];
    lBlue += aPixels[3 * size_t(i) + 2];
    lCount += 1;
  }
  if (lCount == 0 || lRed == 0 || lGreen == 0 || lBlue == 0) {
    // A gain cannot lift a channel that carries nothing: the previous suggestions stay.
    aBalance.mText = "Cannot balance: a channel mean is 0";
    return false;
  }
  const double lMeanR = lRed / lCount, lMeanG = lGreen / lCount, lMeanB = lBlue / lCount;
  double lMax = lMeanG > lMeanB ? lMeanG : lMeanB;
  // Strict comparisons suffice: if red ties with the larger of the other two, lMax already holds
  // that value.
  if (lMeanR > lMeanG && lMeanR > lMeanB) lMax = lMeanR;
  aBalance.mRed = lMax / lMeanR;
  aBalance.mGreen = lMax / lMeanG;
  aBalance.mBlue = lMax / lMeanB;
  char lText[160];
  // The means are cut to whole numbers for display only, so 127.9 shows as 127 while the gains use
  // the full value.
  std::snprintf(lText, sizeof(lText),
                "Mean RGB value = (%u, %u, %u),\nSuggested RGB gain = (%3.3f, %3.3f, %3.3f)",
                unsigned(uint32_t(lMeanR) % 256), unsigned(uint32_t(lMeanG) % 256),
                unsigned(uint32_t(lMeanB) % 256), aBalance.mRed, aBalance.mGreen, aBalance.mBlue);
  aBalance.mText = lText;
  return true;
}

// Frame and conversion failures are reported in aMessage. A failed balance leaves it empty and
// explains itself in aBalance.mText.
bool QvAnalyzeWhiteBalance(QvImageBuffer& aBuffer, uint32_t aFlags, bool aConfirmFrame,
                           QvWhiteBalance& aBalance, std::string& aMessage) {
  aMessage.clear();
  QueueGuard lQueue(aBuffer);
  void* lData = nullptr;
  void* lFrame = nullptr;
  uint32_t lSize = 0;
  if (aBuffer.LockForRead(&lData, &lSize, &lFrame, QvBuffer::FLAG_NO_WAIT | QvBuffer::FLAG_ERROR_IF_EMPTY) !=
      QV_RESULT_OK) {
    aMessage = kNoFrame;
    return false;
  }
  const std::unique_ptr<QvPixelType> lRGB(QvPixelTypeFactory::CreatePixelType(RGB_24));
  const QvPixelType& lSource = aBuffer.GetFormat();
  // The frame is still locked here, so this exit has to release it before returning.
  if (lRGB == nullptr || !lRGB->HasConverterFrom(lSource)) {
    aBuffer.SignalReadEnd(lFrame);
    aMessage = "There is no conversion available from the actual pixel type";
    return false;
  }
  const uint32_t lWidth = aBuffer.GetSizeX(), lHeight = aBuffer.GetSizeY();
  std::vector<uint8_t> lConverted(lRGB->GetBufferSizeFor(lWidth, lHeight));
  const QvResult lResult = lRGB->GetConverterFrom(lSource).Convert(
      lData, lWidth, lHeight, lConverted.data(), lWidth, lHeight, lWidth, lHeight, aFlags, 0);
  // Released before the result is checked, so a failed conversion does not keep the frame locked.
  // lData must not be used after this.
  aBuffer.SignalReadEnd(lFrame);
  // Put back now rather than at scope exit, so that the confirming lock below runs with the
  // caller's queue size.
  lQueue.Restore();
  if (lResult != QV_RESULT_OK) {
    aMessage = "Could not convert acquired data to RGB 24-bit";
    return false;
  }
  // Only checks that another frame can be had; its pixels are ignored and the balance comes from
  // the first one.
  if (aConfirmFrame) {
    if (aBuffer.LockForRead(&lData, &lSize, &lFrame,
                            QvBuffer::FLAG_NO_WAIT | QvBuffer::FLAG_ERROR_IF_EMPTY) != QV_RESULT_OK) {
      aMessage = kNoFrame;
      return false;
    }
    aBuffer.SignalReadEnd(lFrame);
  }
  return QvBalanceRGB24(lConverted.data(), lWidth * lHeight, aBalance);
}
