/*
 * Takes a camera from a configuration file to pixels for a preview or a video sample. Connecting
 * loads the file, links the grabber, creates the camera object and sizes one image buffer from the
 * camera's settings. A grab then fills that buffer, which is locked for reading, converted and
 * released again, so a pointer into it is good only between the lock and the release. The preview
 * lives in a bitmap of its own with a busy flag, and a thread turns arriving frames into repaint
 * calls. The source variant adds a settings file, read when the host is made and written when it
 * is destroyed, and the process shares one such host through a weak pointer.
 */
#include "CameraHost.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <qvp/file_read.h>
#include <qvp/private_profile.h>
#include <qvp/profile.h>

#include "DShowBase.h"
#include "QvBuffer.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvPerfMonitor.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvXMLDocument.h"

namespace {

// Counts the terminating null, so a stored path has at most 259 characters.
constexpr size_t kPathLength = 260;
constexpr size_t kClassNameLength = 128;

// Rounds up: 1001 over 2 gives 501, where plain division would drop the last partial pixel. The
// divisor must not be 0.
uint32_t CeilDiv(uint32_t aValue, uint32_t aDivisor) { return (aValue + aDivisor - 1) / aDivisor; }

// The entry's address texts: empty, or "[]" as a configuration holds for no address, count as none.
bool HasAddressText(const QvConfig& aConfig, uint32_t aID) {
  // A parameter that cannot be read counts as no address too.
  QvString lText;
  if (aConfig.GetParameter(aID, lText) != QV_RESULT_OK) return false;
  return !lText.empty() && !(lText == "[]");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// PreviewBitmap

PreviewBitmap::PreviewBitmap(int32_t aWidth, int32_t aHeight, uint16_t aBitCount)
    : mWidth(aWidth),
      mHeight(aHeight),
      mBitCount(aBitCount),
      mStride(dsbase::BitmapStride(aWidth, aBitCount)) {
  // A negative height tells the row order, and only its magnitude counts here. It is widened
  // before the negation because the lowest 32-bit value has no positive counterpart.
  const int64_t lRows = aHeight < 0 ? -int64_t(aHeight) : aHeight;
  // Zeroed, so a bitmap painted before the first conversion shows black. A 640 by -480 bitmap of
  // 24 bits has rows of 1920 bytes and 921600 bytes in all.
  mPixels.assign(size_t(lRows) * mStride, 0);
  mPalette.resize(256 * 4);
  // A grey ramp of four bytes per entry: entry 128 holds 128, 128, 128, 0.
  for (uint32_t i = 0; i < 256; ++i) {
    mPalette[i * 4] = mPalette[i * 4 + 1] = mPalette[i * 4 + 2] = uint8_t(i);
    mPalette[i * 4 + 3] = 0;
  }
}

// Claims the bitmap by swapping the flag from 0 to 1 in one atomic step, so of two threads only
// one gets true. It does not wait; the loser gets false at once and must leave the pixels alone.
bool PreviewBitmap::TryBeginUse() {
  int32_t lFree = 0;
  return mBusy.compare_exchange_strong(lFree, 1);
}

// To be called only by the one whose TryBeginUse returned true: the flag does not record its
// owner, and a stray call would release another thread's claim.
void PreviewBitmap::EndUse() { mBusy.store(0); }

// Writes the file header, the info header, the palette and the pixels in that order, with the sign
// of the height kept so that a reader knows the row order. The busy flag is not claimed here, so
// the caller must keep the pixels from changing meanwhile.
bool PreviewBitmap::WriteBmp(const std::string& aPath) const {
  dsbase::BitmapInfoHeader lHeader{};
  lHeader.biSize = 40;
  lHeader.biWidth = mWidth;
  lHeader.biHeight = mHeight;
  lHeader.biPlanes = 1;
  lHeader.biBitCount = mBitCount;
  lHeader.biCompression = dsbase::BI_RGB;
  lHeader.biSizeImage = ImageSize();
  lHeader.biClrUsed = 256;
  // The palette is written for every bit count, so the pixels always begin at byte 1078.
  const uint32_t lOffset = 14 + 40 + 1024;
  const uint32_t lFileSize = lOffset + ImageSize();
  uint8_t lFileHeader[14] = {'B', 'M'};
  // Copied bytewise because the size field sits at offset 2 and the pixel offset at 10, neither
  // aligned for a struct member. The bytes not set stay 0.
  memcpy(lFileHeader + 2, &lFileSize, 4);
  memcpy(lFileHeader + 10, &lOffset, 4);
  std::ofstream lFile(aPath, std::ios::binary | std::ios::trunc);
  lFile.write(reinterpret_cast<const char*>(lFileHeader), sizeof(lFileHeader));
  lFile.write(reinterpret_cast<const char*>(&lHeader), sizeof(lHeader));
  lFile.write(reinterpret_cast<const char*>(mPalette.data()), std::streamsize(mPalette.size()));
  lFile.write(reinterpret_cast<const char*>(mPixels.data()), std::streamsize(mPixels.size()));
  // A failed open or write leaves the stream in its failed state, so this one test covers the
  // steps above.
  return lFile.good();
}

// ---------------------------------------------------------------------------------------------------
// CameraHost

CameraHost::CameraHost() : mGrabber(std::make_unique<QvGrabber>(true, 0)) {}

// The preview thread reads the camera pointer and the image, so it is joined before either goes.
// The camera was created on the grabber and therefore goes before the link is closed.
CameraHost::~CameraHost() {
  mPreviewStop = 1;
  mImage.AbortRead();
  if (mPreviewThread.joinable()) mPreviewThread.join();
  mCamera.reset();
  if (mGrabber->IsConnected()) mGrabber->Disconnect();
  DeletePreview();
}

// A message longer than the error's buffer is cut. Passing it through "%s" keeps a percent sign in
// a path or a name from being read as a format.
void CameraHost::Fail(const char* aMessage, QvResult aResult) {
  snprintf(mError.mMessage, sizeof(mError.mMessage), "%s", aMessage);
  mError.mResult = uint32_t(aResult);
}

// Takes the error over from the object that failed, so it must be called while that object still
// exists.
void CameraHost::Fail(const QvErrorInterface& aFrom) { aFrom.GetErrorInfo(&mError); }

// Goes from the file to the document, the configuration entry, the link, the camera object and its
// settings, and last to the image and the preview. The first step that fails ends it, with the
// reason kept by Fail for the caller to show.
bool CameraHost::Connect(RepaintCallback aRepaint, const std::string& aConfigPath) {
  mRepaint = std::move(aRepaint);
  // A configuration file that cannot be read is named with the reason, so that the user can mend the
  // path in the settings file or the file's rights.
  // Looked at as the loader reads it, never opened for reading as it is: a FIFO would block the host.
  std::string lText;
  // The text is the loader's own for a file it cannot open, so that every program says it alike.
  if (const qvp::FileReadResult lRead = qvp::ReadSettingsFile(aConfigPath, lText); !lRead) {
    const std::string lWhy = "Could not open the file " + aConfigPath + ": " + lRead.Reason();
    Fail(lWhy.c_str(), QV_RESULT_CANNOT_OPEN_FILE);
    return false;
  }
  // The text read above only proves that the file can be read; the document loads it again from
  // the path.
  QvXMLDocument lDocument{QvString(aConfigPath.c_str())};
  if (lDocument.LoadDocument() != QV_RESULT_OK) {
    Fail(lDocument);
    return false;
  }
  // A value the configuration refuses (out of its range, say) is told by the configuration, which names
  // it; the document read well and has nothing to say.
  QvConfig lConfig;
  if (lConfig.LoadFromXML(lDocument) != QV_RESULT_OK) {
    Fail(lConfig);
    return false;
  }
  // A name that was asked for must exist, since falling back could open another device than the
  // one meant. Without a name the entry "Default" is taken, or else the first one.
  if (!mEntryName.empty()) {
    if (lConfig.FindDeviceByName(QvString(mEntryName.c_str())) != QV_RESULT_OK) {
      const std::string lText = "The configuration has no device entry named \"" + mEntryName + "\"";
      Fail(lText.c_str(), QV_RESULT_NOT_FOUND);
      return false;
    }
  } else if (lConfig.FindDeviceByName(QvString("Default")) != QV_RESULT_OK) {
    lConfig.GoFirst();
  }
  // The device is given the entry's address only when the entry names its hardware address too:
  // without it the assignment cannot but fail, and the connection with it. As the application, a host
  // that connects by the address alone never broadcasts an assignment.
  const uint32_t lFlags = !mAsApplication && HasAddressText(lConfig, 11) && HasAddressText(lConfig, 10)
                              ? QvDevice::FLAG_SET_IP_ON_CONNECT
                              : 0;
  if (mGrabber->Connect(lConfig, lFlags) != QV_RESULT_OK) {
    Fail(*mGrabber);
    return false;
  }
  QvString lType;
  lConfig.GetParameter(ENTRY_DEVICE_TYPE, lType);
  mCameraClassName = lType.c_str();
  // Only the stored name is cut, to 127 characters; the registry below is asked with the full
  // type.
  if (mCameraClassName.size() > kClassNameLength - 1) {
    lConfig.SetErrorInfo("Buffer size is too small", QV_RESULT_INVALID_ARGUMENT, __FILE__, __LINE__, 0);
    mCameraClassName.resize(kClassNameLength - 1);
  }
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  if (lRegistry.FindCamera(lType) != QV_RESULT_OK ||
      lRegistry.CreateCamera(&lCamera, mGrabber.get()) != QV_RESULT_OK) {
    mGrabber->Disconnect();
    Fail(lRegistry);
    return false;
  }
  // From here the host owns the camera object.
  mCamera.reset(lCamera);
  // A file without the camera's settings (an entry by its address alone) leaves the application's camera
  // with its defaults; the application's rule, for a host that follows it.
  const QvResult lLoaded = mCamera->LoadFromXML(lDocument);
  const bool lDefaults = mAsApplication && lLoaded == QV_RESULT_NOT_FOUND;
  // A failed load skips the update by short circuit, while a camera left with its defaults is
  // still updated.
  if ((lLoaded != QV_RESULT_OK && !lDefaults) || mCamera->UpdateToCamera(false) != QV_RESULT_OK) {
    // The error is copied out before the camera that holds it is destroyed.
    Fail(*mCamera);
    mCamera.reset();
    mGrabber->Disconnect();
    return false;
  }
  // Must come before CreatePreview, which takes its size from the width and height set here.
  Setup();
  if (!CreatePreview()) {
    Fail("Cannot make the preview bitmap", QV_RESULT_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// Works out the image size the camera delivers: binning is applied first, then decimation, each
// rounding up. A width of 1001 with binning 2 and decimation 2 becomes 501 and then 251.
bool CameraHost::Setup() {
  uint16_t lSizeX = 0, lSizeY = 0;
  mCamera->GetParameter(camera_parameter::SIZE_X, lSizeX);
  mCamera->GetParameter(camera_parameter::SIZE_Y, lSizeY);
  mCamera->GetParameter(camera_parameter::DECIMATION_X, mDecimationX);
  mCamera->GetParameter(camera_parameter::DECIMATION_Y, mDecimationY);
  mCamera->GetParameter(camera_parameter::BINNING_X, mBinningX);
  mCamera->GetParameter(camera_parameter::BINNING_Y, mBinningY);
  // A factor of 0 would divide by zero, so in that case the earlier width and height stay.
  if (mDecimationX != 0 && mDecimationY != 0 && mBinningX != 0 && mBinningY != 0) {
    mWidth = uint16_t(CeilDiv(CeilDiv(lSizeX, mBinningX), mDecimationX));
    mHeight = uint16_t(CeilDiv(CeilDiv(lSizeY, mBinningY), mDecimationY));
  }
  // The starting value stands if the camera does not set another.
  int64_t lPixelType = GRAYSCALE_8;
  mCamera->GetEffectivePixelType(lPixelType);
  mBayerFlag = mCamera->GetBayerFlag();
  // A camera whose frame rate has no range has none of its own.
  const QvCameraLimits& lLimits = mCamera->GetLimits();
  double lRate = 0;
  // A result of 0 stands for no rate of the camera's own: the limits are equal, the parameter
  // cannot be read, or its value is not above 0.
  mFrameRate = lLimits.mFrameRateMin != lLimits.mFrameRateMax &&
                       mCamera->GetParameter(camera_parameter::FRAME_RATE, lRate) == QV_RESULT_OK && lRate > 0
                   ? lRate
                   : 0;
  return SetImageShape(mWidth, mHeight, lPixelType);
}

// The size is stored even when the buffer refuses its capacity. The conversions read the stored
// size and the buffer's format together, so the two should be changed through this method.
bool CameraHost::SetImageShape(uint16_t aWidth, uint16_t aHeight, const PixelTypeID& aPixelType) {
  mWidth = aWidth;
  mHeight = aHeight;
  return mImage.SetCapacity(aWidth, aHeight, aPixelType) == QV_RESULT_OK;
}

bool CameraHost::CreatePreview() {
  DeletePreview();
  // The negative height marks the first row in memory as the top one, and 24 bits match the RGB_24
  // pixels that UpdatePreview writes.
  mPreview = std::make_unique<PreviewBitmap>(mWidth, -int32_t(mHeight), 24);
  return mPreview != nullptr;
}

// The busy flag is part of the bitmap and goes with it, so it cannot guard this step: no update or
// paint may be running.
bool CameraHost::DeletePreview() {
  mPreview.reset();
  return true;
}

bool CameraHost::IsGrabbing(uint32_t aChannel) const {
  return mCamera != nullptr && mGrabber->IsGrabbing(QvChannel(aChannel, QvString("")));
}

// The flag is cleared before the thread starts, or the thread could see the old stop and end at
// once. A thread that has ended stays joinable until it is joined, so a new one starts only after
// StopGrabbing.
bool CameraHost::StartGrabbing(uint32_t aChannel) {
  if (!mPreviewThread.joinable()) {
    mPreviewStop = 0;
    mPreviewThread = std::thread([this] { PreviewThreadBody(); });
  }
  QvPerfMonitor& lMonitor = mGrabber->GetPerformanceMonitor(QvChannel(0, QvString("")));
  lMonitor.Reset();
  lMonitor.StartContinuous();
  return mGrabber->StartGrabbing(QvChannel(aChannel, QvString("")), mImage, 0) == QV_RESULT_OK;
}

bool CameraHost::StopGrabbing(uint32_t aChannel) {
  // Set before the read is aborted; otherwise the thread could wake, find no stop and wait again.
  mPreviewStop = 1;
  // A preview thread waiting for the frame being received lets go.
  mImage.AbortRead();
  if (mPreviewThread.joinable()) mPreviewThread.join();
  mGrabber->GetPerformanceMonitor(QvChannel(0, QvString(""))).StopContinuous();
  mGrabber->StopGrabbing(QvChannel(aChannel, QvString("")));
  return true;
}

// Uses the lock only as the sign that a frame has come and touches no pixels. A failed lock goes
// back to the loop's test, which is where an aborted wait meets the stop flag.
void CameraHost::PreviewThreadBody() {
  while (mPreviewStop == 0 && mCamera != nullptr) {
    void* lData = nullptr;
    uint32_t lSize = 0;
    if (mImage.LockForRead(&lData, &lSize, QvBuffer::FLAG_ERROR_IF_EMPTY) != QV_RESULT_OK) continue;
    // Released before the callback, so that a repaint does not hold up the buffer.
    mImage.SignalReadEnd();
    if (mRepaint) mRepaint();
  }
}

// Grabs one image and converts it into the preview bitmap. True means that the bitmap holds the
// new image; false can also mean that a painter had the bitmap, and the repaint is requested even
// then.
bool CameraHost::UpdatePreview(uint32_t aChannel) {
  if (mCamera == nullptr || mPreview == nullptr) return false;
  // As with a sample, a failed grab keeps the camera: the next update grabs again.
  if (mGrabber->Grab(QvChannel(aChannel, QvString("")), mImage, 0) != QV_RESULT_OK) return false;
  void* lData = nullptr;
  uint32_t lSize = 0;
  if (mImage.LockForRead(&lData, &lSize, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK) return false;
  bool lCopied = false;
  if (mPreview->TryBeginUse()) {
    // The gap is what the bitmap's row has beyond the pixels: a width of 642 needs 1926 bytes in a
    // row of 1928, so 2 are skipped.
    lCopied = ConvertTo(RGB_24, 3, mPreview->Pixels(), lData, mPreview->Stride() - uint32_t(mWidth) * 3);
    mPreview->EndUse();
  }
  mImage.SignalReadEnd();
  if (mRepaint) mRepaint();
  return lCopied;
}

// Copies the part that both images share, starting at the first row and column. A different bit
// count or a busy bitmap leaves the target as it was, since no conversion or waiting is done here.
void CameraHost::PaintPreview(PreviewImage& aImage) {
  if (mPreview == nullptr || aImage.mData == nullptr || aImage.mBitCount != mPreview->BitCount()) return;
  if (!mPreview->TryBeginUse()) return;
  const uint32_t lRows = std::min<uint32_t>(aImage.mHeight, mHeight);
  const uint32_t lBytes = std::min<uint32_t>(aImage.mWidth, mWidth) * mPreview->BitCount() / 8;
  // Row by row, because the two images may have different strides.
  for (uint32_t i = 0; i < lRows; ++i)
    memcpy(aImage.mData + size_t(i) * aImage.mStride, mPreview->Pixels() + size_t(i) * mPreview->Stride(),
           lBytes);
  mPreview->EndUse();
}

// The source format is that of the image buffer, so aSource must point to pixels of that format
// and of the host's width and height. The unnamed argument has no effect. False means that no
// converter links the two types or that the conversion failed.
bool CameraHost::ConvertTo(const PixelTypeID& aTarget, uint32_t, uint8_t* aDestination, const void* aSource,
                           uint32_t aLineGap) {
  const PixelTypeID lSource = mImage.GetFormat().GetTypeID();
  const QvPixelConverter* lConverter = QvPixelTypeFactory::FindConverter(lSource, aTarget);
  return lConverter != nullptr && lConverter->Convert(aSource, mWidth, mHeight, aDestination, mWidth, mHeight,
                                                      mWidth, mHeight, 0, aLineGap) == QV_RESULT_OK;
}

// Differs from ConvertTo in that the caller chooses the converter's flags, which are 0 there.
bool CameraHost::ConvertImage(const void* aSource, const PixelTypeID& aTarget, uint32_t aFlags,
                              uint8_t* aDestination, uint32_t aLineGap) {
  const PixelTypeID lSource = mImage.GetFormat().GetTypeID();
  const QvPixelConverter* lConverter = QvPixelTypeFactory::FindConverter(lSource, aTarget);
  return lConverter != nullptr && lConverter->Convert(aSource, mWidth, mHeight, aDestination, mWidth, mHeight,
                                                      mWidth, mHeight, aFlags, aLineGap) == QV_RESULT_OK;
}

PixelTypeID CameraHost::ImagePixelType() const { return mImage.GetFormat().GetTypeID(); }

// The consumer runs while the image is locked for reading, so it must copy what it wants to keep:
// the pointer is not its own after the call returns.
QvResult CameraHost::GrabImage(const QvChannel& aChannel, const ImageConsumer& aConsumer) {
  if (mCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult = mGrabber->Grab(aChannel, mImage, 0);
  if (lResult != QV_RESULT_OK) return lResult;
  void* lSource = nullptr;
  uint32_t lSize = 0;
  if (mImage.LockForRead(&lSource, &lSize, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK)
    return QV_RESULT_NO_AVAILABLE_DATA;
  // Read under the lock, so that the number, time and status belong to the pixels handed over.
  HostImageInfo lInfo;
  lInfo.mImageID = mImage.GetReadImageID();
  lInfo.mTimestamp = mImage.GetReadTimestamp();
  lInfo.mStatus = mImage.GetReadImageStatus();
  aConsumer(lSource, lSize, lInfo);
  mImage.SignalReadEnd();
  return QV_RESULT_OK;
}

void CameraHost::AbortGrab(const QvChannel& aChannel) { mGrabber->AbortGrab(aChannel); }

// Asks the device for one register instead of relying on the connected state, which alone does not
// show that it still replies.
bool CameraHost::DeviceAnswers() {
  if (!mGrabber->IsConnected()) return false;
  uint32_t lValue = 0;
  return mGrabber->GetDevice().ReadRegisters(uint32_t(0), &lValue, 1, 0) == QV_RESULT_OK;
}

// Rows are packed without a gap, so the target needs width times height times 4 bytes, 1228800 for
// 640 by 480.
bool CameraHost::CopyToBGR32(uint8_t* aDestination, const void* aSource) {
  return ConvertTo(BGR_32, 4, aDestination, aSource, 0);
}

// Packed as well: a row of 642 pixels takes 1926 bytes here, not the 1928 of a bitmap row.
bool CameraHost::CopyToRGB24(uint8_t* aDestination, const void* aSource) {
  return ConvertTo(RGB_24, 3, aDestination, aSource, 0);
}

bool CameraHost::CopyTo8Bit(uint8_t* aDestination, const void* aSource, int32_t aFlag) {
  return ConvertTo(aFlag == 1 ? 1 : 0, 1, aDestination, aSource, 0);
}

// False ends the stream. True only lets it go on: when no image can be locked, or the image does
// not fit, the sample keeps its former bytes.
bool CameraHost::FillFrame(uint8_t* aData, uint32_t aSize, const QvChannel& aChannel) {
  if (mCamera == nullptr) return false;
  // A failed grab leaves the camera: the stream ends, and the next run grabs again.
  if (mGrabber->Grab(aChannel, mImage, 0) != QV_RESULT_OK) return false;
  void* lSource = nullptr;
  uint32_t lSourceSize = 0;
  if (mImage.LockForRead(&lSource, &lSourceSize, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK) return true;
  FillSample(lSource, aData, aSize);
  mImage.SignalReadEnd();
  return true;
}

// Converts the image to the sample's bit depth and row order. A depth other than 24 is handled as
// four bytes per pixel.
void CameraHost::FillSample(const void* aSource, uint8_t* aData, uint32_t aSize) {
  const int32_t lBits = BitDepth();
  const uint32_t lBytes = lBits == 24 ? 3 : 4;
  const PixelTypeID lTarget = lBits == 24 ? RGB_24 : BGR_32;
  // Sample rows are whole 32-bit words: a 24-bit row of a width not a multiple of 4 leaves a gap.
  const uint32_t lStride = dsbase::BitmapStride(mWidth, uint32_t(lBits));
  // A width of 641 at 24 bits uses 1923 bytes of a 1924-byte row, a gap of 1; at 32 bits there is
  // no gap.
  const uint32_t lGap = lStride - uint32_t(mWidth) * lBytes;
  if (size_t(lStride) * mHeight > aSize) return;  // a sample of another type: the image does not fit
  // The gap is unsigned, so the converter can only step forward through the target. That is why
  // the reversal needs a second pass, in which row 0 of 480 lands in row 479.
  if (RowOrder() == 1) {
    // The image's rows go to the sample's from the last up, through a copy of the bitmap's shape.
    std::vector<uint8_t> lRows(size_t(lStride) * mHeight);
    if (!ConvertTo(lTarget, lBytes, lRows.data(), aSource, lGap)) return;
    for (uint32_t i = 0; i < mHeight; ++i)
      memcpy(aData + size_t(mHeight - 1 - i) * lStride, lRows.data() + size_t(i) * lStride, lStride);
  } else {
    ConvertTo(lTarget, lBytes, aData, aSource, lGap);
  }
}

// ---------------------------------------------------------------------------------------------------
// SourceCameraHost

SourceCameraHost::SourceCameraHost() {
  // Set first, because ReadSettings falls back on the current path when the file names none.
  mConfigPath = DefaultConfigPath();
  ReadSettings();
}

// Runs before the base class's destructor, while the path and the row order are still there to be
// saved.
SourceCameraHost::~SourceCameraHost() { WriteSettings(); }

bool SourceCameraHost::CreatePreview() {
  DeletePreview();
  // The positive height marks the rows as stored from the bottom up, unlike in the base class's
  // preview.
  mPreview = std::make_unique<PreviewBitmap>(mWidth, int32_t(mHeight), uint16_t(BitDepth()));
  return mPreview != nullptr;
}

// Returns a copy made under the lock, so a later SetConfigPath does not change the caller's text.
std::string SourceCameraHost::ConfigPath() const {
  std::lock_guard<std::mutex> lLock(mPathLock);
  return mConfigPath;
}

void SourceCameraHost::SetConfigPath(const std::string& aPath) {
  std::lock_guard<std::mutex> lLock(mPathLock);
  // A longer path is cut to 259 characters without a report.
  mConfigPath = aPath.substr(0, kPathLength - 1);
}

std::string SourceCameraHost::SettingsFolder() { return qvp::UserConfigFolder() + "/Durnex Inc."; }

std::string SourceCameraHost::DefaultConfigPath() { return qvp::InstallationRoot() + "/config.xml"; }

std::string SourceCameraHost::DriverVersionText() { return "1.005 (linux)"; }

std::string SourceCameraHost::ClassVersionText() {
  char lText[128];
  snprintf(lText, sizeof(lText), "%s%s %d.%d.%d.%d", "CorvelDShowSource", " (linux)", 1, 1, 0, 0);
  return lText;
}

// Reads the settings file at each call and leaves the host's path out of it, so the answer can
// differ from ConfigPath until the settings are written.
std::string SourceCameraHost::ConfigPathSetting() {
  const std::string lPath = qvp::GetPrivateProfileString(
      "GENERAL", "CONFIG_FILE", "", SettingsFolder() + "/CorvelDShowSource.ini", kPathLength);
  return lPath.empty() ? DefaultConfigPath() : lPath;
}

// Brings the number to the same two values as ReadSettings: 5 gives 1, while -3 or a missing key
// gives 0.
int32_t SourceCameraHost::RowOrderSetting() {
  return qvp::GetPrivateProfileInt("GENERAL", "TOP_BOTTOM", 0, SettingsFolder() + "/CorvelDShowSource.ini") >
                 0
             ? 1
             : 0;
}

void SourceCameraHost::ReadSettings() {
  // Also the path that WriteSettings writes to later.
  mSettingsPath = SettingsFolder() + "/CorvelDShowSource.ini";
  const std::string lPath =
      qvp::GetPrivateProfileString("GENERAL", "CONFIG_FILE", ConfigPath(), mSettingsPath, kPathLength);
  if (!lPath.empty()) SetConfigPath(lPath);
  // Read as text first, because the number alone cannot tell a missing key from a 0. A missing key
  // leaves the row order as it is.
  const std::string lOrder =
      qvp::GetPrivateProfileString("GENERAL", "TOP_BOTTOM", "", mSettingsPath, kPathLength);
  if (!lOrder.empty()) {
    // Only the two orders exist: above 0 is bottom-up, anything else top-down.
    const int32_t lValue = qvp::GetPrivateProfileInt("GENERAL", "TOP_BOTTOM", 0, mSettingsPath);
    mRowOrder = lValue > 0 ? 1 : 0;
  }
}

void SourceCameraHost::WriteSettings() const {
  // The folder has no counterpart made by the system: made here (a failed write is not reported).
  const std::string lFolder = SettingsFolder();
  const std::string lParent = qvp::UserConfigFolder();
  // The parent goes first, as mkdir makes one level only. A folder that already exists makes the
  // call fail, which does no harm.
  mkdir(lParent.c_str(), 0755);
  mkdir(lFolder.c_str(), 0755);
  qvp::WritePrivateProfileString("DRIVER", "VERSION", DriverVersionText(), mSettingsPath);
  qvp::WritePrivateProfileString("CLASS", "VERSION", ClassVersionText(), mSettingsPath);
  qvp::WritePrivateProfileString("GENERAL", "CONFIG_FILE", ConfigPath(), mSettingsPath);
  qvp::WritePrivateProfileString("GENERAL", "TOP_BOTTOM", std::to_string(RowOrder()), mSettingsPath);
}

// ---------------------------------------------------------------------------------------------------
// The process's host

namespace {
// Guards the pointer below, not the host it leads to.
std::mutex gHostLock;
// Weak, so that it does not keep the host alive: when the last holder lets go, the host is
// destroyed and saves its settings.
std::weak_ptr<SourceCameraHost> gCameraHost;
}  // namespace

// Gives null when no host is alive and does not make one.
std::shared_ptr<SourceCameraHost> CurrentHost() {
  std::lock_guard<std::mutex> lLock(gHostLock);
  return gCameraHost.lock();
}

// The look-up and the making happen under one lock, so two callers at once get the same host. A
// caller told that the host was made has one that is not connected yet.
std::shared_ptr<SourceCameraHost> AcquireHost(bool* aMade) {
  std::lock_guard<std::mutex> lLock(gHostLock);
  std::shared_ptr<SourceCameraHost> lHost = gCameraHost.lock();
  *aMade = lHost == nullptr;
  if (lHost == nullptr) {
    // The constructor runs with the lock held, so it must not call CurrentHost or AcquireHost: the
    // mutex is not recursive and would block.
    lHost = std::make_shared<SourceCameraHost>();
    gCameraHost = lHost;
  }
  return lHost;
}
