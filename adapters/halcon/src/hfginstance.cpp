/*
 * Drives one opened device from connection to finished image objects. Opening connects the grabber
 * and creates the camera object; a changed setting then makes the next apply choose a pixel type,
 * update the camera, and size the ring buffers and the work memory. A grab aims at the current
 * ring buffer, the index is fetched and advanced, and the copy reads that buffer, so the three
 * calls must come in that order. The copy relies on the image kind, converter and work memory left
 * by the last apply.
 */
#include "hfginstance.h"

#include <cstdio>
#include <cstring>

#include "QvCameraRegistry.h"
#include "QvChannel.h"
#include "QvErrorInfo.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"

namespace {

const QvChannel& Channel0() {
  static const QvChannel sChannel(0, QvString(""));
  return sChannel;
}

// Made at load, gone at unload: the target of every colour conversion.
struct PlanarRGB24Holder {
  QvPixelType* mType = QvPixelTypeFactory::CreatePixelType(PixelTypeID(RGB_24 | PIXEL_TYPE_PLANAR));
  ~PlanarRGB24Holder() { delete mType; }
};
// Built during this file's static initialisation, so another file's static initialiser must not
// call FGPlanarRGB24: it could run first and dereference a null pointer.
const PlanarRGB24Holder sPlanarRGB24;

// Rounds up: 1281 by 2 gives 641. aBy must not be zero, which ApplySettings checks before calling.
uint32_t CeilDiv(uint32_t aValue, uint32_t aBy) { return (aValue + aBy - 1) / aBy; }

}  // namespace

const QvPixelType& FGPlanarRGB24() { return *sPlanarRGB24.mType; }

// The buffers start as 1 x 1 placeholders; ApplySettings gives them their real size once the
// camera's is known.
FGInstance::FGInstance(QvConfig* aConfig, const QvString& aDeviceName, uint16_t aNumBuffers)
    : mConfig(aConfig), mDeviceName(aDeviceName), mNumBuffers(aNumBuffers), mGrabber(true, 0) {
  QV_ASSERT(mNumBuffers > 0);
  mBuffers = new QvImageBuffer*[mNumBuffers];
  for (uint16_t i = 0; i < mNumBuffers; ++i) mBuffers[i] = new QvImageBuffer(1, 1, GRAYSCALE_8);
}

// Reception is stopped before the buffers are deleted, since a running grab may still be filling
// them.
FGInstance::~FGInstance() {
  if (mCamera != nullptr && mGrabber.IsGrabbing(Channel0())) mGrabber.StopGrabbing(Channel0());
  if (mContinuous) mGrabber.StopContinuous(Channel0());
  for (uint16_t i = 0; i < mNumBuffers; ++i) delete mBuffers[i];
  delete[] mBuffers;
  delete[] mWorkBuffer;
  mWorkBufferSize = 0;
  // The camera goes before the grabber it is bound to; the grabber (a member) goes after this body.
  delete mCamera;
  mCamera = nullptr;
}

QvResult FGInstance::Open(FGInstanceRecord* aFGInstance) {
  // An instance is opened once; a second call would overwrite mCamera and leak the first camera.
  QV_ASSERT(mCamera == 0);
  // The lookup must precede Connect, which is handed the configuration but not the device name.
  QvResult lResult = mConfig->FindDeviceByName(mDeviceName);
  if (lResult != QV_RESULT_OK) return lResult;
  lResult = mGrabber.Connect(*mConfig, 0);
  if (lResult != QV_RESULT_OK) return lResult;
  QvCameraRegistry lRegistry;
  lResult = lRegistry.FindCamera(QvString(aFGInstance->camera_type));
  if (lResult != QV_RESULT_OK) return lResult;
  return lRegistry.CreateCamera(&mCamera, &mGrabber);
}

// mSettingsChanged is cleared only at the very end, so after a failure at any step the next Grab
// tries the whole sequence again.
QvResult FGInstance::ApplySettings(FGInstanceRecord* aFGInstance) {
  if (!mSettingsChanged) return QV_RESULT_OK;
  try {
    const PixelTypeID lType = SelectPixelType(aFGInstance);
    if (lType == 0) return QV_RESULT_INVALID_ARGUMENT;
    QvResult lResult = mCamera->SetParameter(camera_parameter::PIXEL_TYPE, int64_t(lType), false);
    if (lResult != QV_RESULT_OK) return lResult;
    lResult = mCamera->UpdateToCamera(false);
    if (lResult != QV_RESULT_OK) return lResult;
    // Read after UpdateToCamera so the buffers follow the camera object's updated values. A
    // decimation of zero skips the resize, which would otherwise divide by zero.
    uint16_t lSizeX = 0, lSizeY = 0, lDecimationX = 0, lDecimationY = 0;
    mCamera->GetParameter(camera_parameter::SIZE_X, lSizeX);
    mCamera->GetParameter(camera_parameter::SIZE_Y, lSizeY);
    mCamera->GetParameter(camera_parameter::DECIMATION_X, lDecimationX);
    mCamera->GetParameter(camera_parameter::DECIMATION_Y, lDecimationY);
    if (lDecimationX != 0 && lDecimationY != 0) {
      for (uint16_t i = 0; i < mNumBuffers; ++i)
        mBuffers[i]->SetCapacity(CeilDiv(lSizeX, lDecimationX), CeilDiv(lSizeY, lDecimationY), lType);
    }
    const QvImageBuffer& lBuffer = *mBuffers[mCurrentBuffer];
    const QvPixelType& lFormat = lBuffer.GetFormat();
    // The work memory serves two uses, reordering an interlaced frame in its own format and
    // holding three colour planes, so it takes the larger size.
    uint32_t lWorkSize = lFormat.GetBufferSizeFor(lBuffer.GetSizeX(), lBuffer.GetSizeY());
    const uint32_t lRGBSize = FGPlanarRGB24().GetBufferSizeFor(lBuffer.GetSizeX(), lBuffer.GetSizeY());
    if (lRGBSize > lWorkSize) lWorkSize = lRGBSize;
    if (lWorkSize > mWorkBufferSize) {
      delete[] mWorkBuffer;
      // Pointer and size are reset before the allocation: if new throws, the destructor does not
      // delete the old block twice and the size claims no memory.
      mWorkBuffer = nullptr;
      mWorkBufferSize = 0;
      mWorkBuffer = new uint8_t[lWorkSize];
      mWorkBufferSize = lWorkSize;
    }
    mConverter = QvPixelTypeFactory::FindConverter(lFormat.GetTypeID(), FGPlanarRGB24().GetTypeID());
    mSettingsChanged = false;
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& aError) {
    // No window to show it in: the message goes to standard error.
    fprintf(stderr, "Internal parameter value: %s\n", aError.mMessage);
    return aError.mResult;
  } catch (...) {
    // A failed allocation of the work memory ends up here, so no exception reaches the package's
    // callbacks.
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
}

// Returns 0 for an unknown colour space, which ApplySettings reports as an invalid argument. Also
// sets the record's channel count and, for gray, the image kind. Depths without a case fall back
// to 8 bits: "yuv" at depth 12 gives YUV_8.
PixelTypeID FGInstance::SelectPixelType(FGInstanceRecord* aFGInstance) {
  uint16_t lDepth = 0;
  bool lNormalized = false, lInterlaced = false;
  mGrabber.GetParameter(grabber_parameter::PIXEL_DEPTH, lDepth);
  mGrabber.GetParameter(grabber_parameter::NORMALIZED, lNormalized);
  mGrabber.GetParameter(grabber_parameter::INTERLACED, lInterlaced);
  const QvString lSpace(aFGInstance->color_space);
  PixelTypeID lType = 0;
  if (lSpace == "gray") {
    switch (lDepth) {
      case 10:
        lType = GRAYSCALE_10;
        break;
      case 12:
        lType = GRAYSCALE_12;
        break;
      case 14:
        lType = GRAYSCALE_14;
        break;
      case 16:
        lType = GRAYSCALE_16;
        break;
      default:
        lType = GRAYSCALE_8;
        break;
    }
    // Decided before the flags below are added; an interlaced GRAYSCALE_8 would no longer compare
    // equal and would get 1024. The colour branches leave the kind alone because CopyToHalcon
    // passes 1 for each plane.
    mImageKind = lType == GRAYSCALE_8 ? 1 : 1024;
    aFGInstance->num_channels = 1;
  } else if (lSpace == "yuv") {
    lType = lDepth == 10 ? YUV_10 : YUV_8;
    aFGInstance->num_channels = 3;
  } else if (lSpace == "rgb") {
    lType = lDepth == 10 ? BAYER_RGB_10 : lDepth == 12 ? BAYER_RGB_12 : BAYER_RGB_8;
    aFGInstance->num_channels = 3;
  } else {
    return 0;
  }
  if (lNormalized) lType |= PIXEL_TYPE_NORMALIZED;
  if (lInterlaced) lType |= PIXEL_TYPE_INTERLACED;
  return lType;
}

// Does not advance the ring; NextBufferIndex does. With a single buffer, a queued grab targets the
// same buffer the copy is about to read.
QvResult FGInstance::Grab(FGInstanceRecord* aFGInstance, uint32_t aFlags) {
  if (mSettingsChanged) ApplySettings(aFGInstance);
  return mCamera->GetGrabber().Grab(Channel0(), *mBuffers[mCurrentBuffer], aFlags);
}

// Leaves mGrabPending alone, so callers clear it themselves.
void FGInstance::DropPendingGrab() {
  if (mCamera == nullptr) return;
  // The engine ends the channel's queued receptions as aborted, so collecting their frames is bounded.
  mGrabber.AbortGrab(Channel0());
  for (uint16_t i = 0; i < mNumBuffers; ++i) {
    mBuffers[i]->Wait();
    mBuffers[i]->ClearQueue();
  }
}

// Returns the buffer the last Grab aimed at, then moves on: three buffers give 0, 1, 2, 0, while
// one gives 0 each time.
uint16_t FGInstance::NextBufferIndex() {
  const uint16_t lIndex = mCurrentBuffer;
  if (++mCurrentBuffer >= mNumBuffers) mCurrentBuffer = 0;
  return lIndex;
}

// Makes one image object for a grayscale frame and three for a colour one, so aImage needs room
// for three.
QvResult FGInstance::CopyToHalcon(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage,
                                  int32_t* aNumImage, uint16_t aBufferIndex) {
  QV_ASSERT(aFGInstance != 0);
  QV_ASSERT(aBufferIndex < mNumBuffers);
  (void)aFGInstance;
  QvImageBuffer& lBuffer = *mBuffers[aBufferIndex];
  void* lData = nullptr;
  uint32_t lSize = 0;
  // The frame of the grab just made, or of the one queued before: a frame in reception is waited for
  // (its reception ends within the device's time-outs); with none, the copy fails at once rather than
  // wait for a grab that will never come.
  QvResult lResult =
      lBuffer.LockForRead(&lData, &lSize, QvBuffer::FLAG_OLDEST_OR_NEXT | QvBuffer::FLAG_ERROR_IF_EMPTY);
  if (lResult != QV_RESULT_OK) return lResult;
  const QvPixelType& lFormat = lBuffer.GetFormat();
  const PixelTypeID lType = lFormat.GetTypeID();
  const uint32_t lWidth = lBuffer.GetSizeX(), lHeight = lBuffer.GetSizeY();
  lResult = QV_RESULT_OK;
  if ((lType & PIXEL_TYPE_COLORSPACE_MASK) == PIXEL_TYPE_GRAYSCALE) {
    void* lPixels = lData;
    if ((lType & PIXEL_TYPE_INTERLACED) != 0) {
      // The frame holds field one's lines, then field two's: interleave them into the work buffer.
      const uint32_t lLine = lFormat.GetBufferSizeFor(lWidth, 1);
      const uint32_t lFieldOne = (lHeight + 1) / 2;
      const uint8_t* lSource = static_cast<const uint8_t*>(lData);
      for (uint32_t lRow = 0; lRow < lHeight; ++lRow) {
        const uint32_t lFrom = lRow % 2 == 0 ? lRow / 2 : lFieldOne + lRow / 2;
        memcpy(mWorkBuffer + size_t(lRow) * lLine, lSource + size_t(lFrom) * lLine, lLine);
      }
      lPixels = mWorkBuffer;
    }
    // The image has the frame's own size: the record's size over its resolutions can exceed it.
    if (HNewImagePtr(aProcID, aImage, mImageKind, int32_t(lWidth), int32_t(lHeight), lPixels, 0) ==
        H_MSG_TRUE)
      *aNumImage = 1;
    else
      lResult = QV_RESULT_INTERNAL_ERROR;
  } else if (mConverter == nullptr) {
    // A colour frame with no way to the package's planes gives no image: the grab fails rather than
    // report success with image objects that were never made.
    lResult = QV_RESULT_NOT_SUPPORTED;
  } else if (mConverter->Convert(lData, lWidth, lHeight, mWorkBuffer, lWidth, lHeight, lWidth, lHeight, 0,
                                 0) != QV_RESULT_OK) {
    lResult = QV_RESULT_INTERNAL_ERROR;
  } else {
    *aNumImage = 3;
    // The planes lie back to back without padding: at 640 x 480 they start at 0, 307200 and
    // 614400.
    const size_t lPlane = size_t(lWidth) * lHeight;
    for (int p = 0; p < 3; ++p) {
      if (HNewImagePtr(aProcID, aImage + p, 1, int32_t(lWidth), int32_t(lHeight), mWorkBuffer + p * lPlane,
                       0) != H_MSG_TRUE) {
        lResult = QV_RESULT_INTERNAL_ERROR;
        break;
      }
    }
  }
  // Every path after a successful lock must reach this line, which is why failures above set
  // lResult instead of returning.
  lBuffer.SignalReadEnd();
  return lResult;
}

uint32_t FGInstance::GetCameraParameterCount() const {
  QV_ASSERT(mCamera != 0);
  return mCamera->GetParameterCount();
}

// Positions run from 0 to GetCameraParameterCount() - 1. Needs an open camera, which FGInfo checks
// first.
void FGInstance::GetCameraParameterName(uint32_t aPosition, QvString& aName) const {
  QV_ASSERT(mCamera != 0);
  aName = mCamera->GetParameterNameByIndex(aPosition);
}
