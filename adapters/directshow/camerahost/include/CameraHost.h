// The grabber and camera holder behind the source filter and the GStreamer source element: one per
// process, shared by every filter, pin and element; it connects the first suitable device of a
// configuration file (or the entry named), makes its camera object and grabs one image per sample into
// a sample's memory, converted to 24-bit or 32-bit RGB, or hands the image as it came to the caller.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvCameraInterface.h"
#include "QvChannel.h"
#include "QvErrorInfo.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"

// The memory of a device-independent bitmap with a grey palette: what the preview shows and what the
// bottom-up order copies samples from.
class QV_INTERNAL PreviewBitmap {
 public:
  // aHeight < 0: rows from the top.
  PreviewBitmap(int32_t aWidth, int32_t aHeight, uint16_t aBitCount);

  int32_t Width() const { return mWidth; }
  int32_t Height() const { return mHeight; }
  uint16_t BitCount() const { return mBitCount; }
  uint32_t Stride() const { return mStride; }
  uint32_t ImageSize() const { return uint32_t(mPixels.size()); }
  uint8_t* Pixels() { return mPixels.data(); }
  const uint8_t* Pixels() const { return mPixels.data(); }
  // Entry i = (i, i, i), as blue, green, red, reserved.
  const std::vector<uint8_t>& Palette() const { return mPalette; }

  // Copies into and paints from the pixels take the busy flag; false when it was taken.
  bool TryBeginUse();
  void EndUse();

  // The bitmap as a BMP file: file header, the 40-byte header, the palette, the pixels.
  bool WriteBmp(const std::string& aPath) const;

 private:
  int32_t mWidth, mHeight;
  uint16_t mBitCount;
  uint32_t mStride;
  std::vector<uint8_t> mPixels;
  std::vector<uint8_t> mPalette;
  std::atomic<int32_t> mBusy{0};
};

// A caller's image that PaintPreview copies the preview into (rows of aStride bytes).
struct PreviewImage {
  uint8_t* mData = nullptr;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mStride = 0;
  uint16_t mBitCount = 0;  // must be the bitmap's
};

// What the device said of one grabbed image.
struct HostImageInfo {
  uint32_t mImageID = 0;
  uint32_t mTimestamp = 0;
  uint32_t mStatus = 0;
};

class QV_INTERNAL CameraHost {
 public:
  using RepaintCallback = std::function<void()>;
  // Called with the grabbed image's memory while it is locked for reading.
  using ImageConsumer = std::function<void(const void* aData, uint32_t aSize, const HostImageInfo& aInfo)>;

  CameraHost();
  virtual ~CameraHost();
  CameraHost(const CameraHost&) = delete;
  CameraHost& operator=(const CameraHost&) = delete;

  // Connects the "Default" entry of the configuration (or the first), makes and sets up the camera;
  // aRepaint stands for the preview window (null: none). The reason of a failure is in ErrorText.
  virtual bool Connect(RepaintCallback aRepaint, const std::string& aConfigPath);
  virtual bool StartGrabbing(uint32_t aChannel);
  virtual bool StopGrabbing(uint32_t aChannel);
  virtual bool UpdatePreview(uint32_t aChannel);
  virtual void PaintPreview(PreviewImage& aImage);
  // Whole image of mImage, rows back to back, into aDestination; false without a converter.
  virtual bool CopyToBGR32(uint8_t* aDestination, const void* aSource);
  virtual bool CopyToRGB24(uint8_t* aDestination, const void* aSource);
  virtual bool CopyTo8Bit(uint8_t* aDestination, const void* aSource, int32_t aFlag);
  virtual void PreviewThreadBody();
  virtual bool Setup();
  virtual bool CreatePreview();
  virtual bool DeletePreview();

  // One synchronous grab of aChannel into aData (aSize bytes, rows of the sample's stride) in the
  // output bit depth and row order. False when there is no camera or the grab failed.
  bool FillFrame(uint8_t* aData, uint32_t aSize, const QvChannel& aChannel);
  // One image of the host's shape (aSource) into a sample as FillFrame writes it.
  void FillSample(const void* aSource, uint8_t* aData, uint32_t aSize);
  // The image every sample is grabbed into: its size and pixel type (made at connection).
  bool SetImageShape(uint16_t aWidth, uint16_t aHeight, const PixelTypeID& aPixelType);
  // One synchronous grab of aChannel; aConsumer sees the image as it came. The grab's result; a grab
  // whose image cannot be read gives QV_RESULT_NO_AVAILABLE_DATA. Another thread ends a waiting grab
  // with AbortGrab.
  QvResult GrabImage(const QvChannel& aChannel, const ImageConsumer& aConsumer);
  void AbortGrab(const QvChannel& aChannel);
  // Whether the device answers a register read: after a grab that timed out, it tells an image lost on
  // the way from a device that is gone.
  bool DeviceAnswers();
  // Whole image of the host's shape into aDestination as aTarget, with the converter's flags, aLineGap
  // bytes after each row; false without a converter or when it fails.
  bool ConvertImage(const void* aSource, const PixelTypeID& aTarget, uint32_t aFlags, uint8_t* aDestination,
                    uint32_t aLineGap);
  PixelTypeID ImagePixelType() const;
  // The camera's Bayer phase (the converters' FLAG_BAYER_* value) and frame rate (0: the camera has no
  // frame rate of its own), as read at connection.
  uint32_t BayerFlag() const { return mBayerFlag; }
  double FrameRate() const { return mFrameRate; }
  // The configuration entry Connect selects: "" for "Default", or the first entry when there is none.
  void SetEntryName(const std::string& aName) { mEntryName = aName; }
  const std::string& EntryName() const { return mEntryName; }
  // Connect as the application connects a configuration's entry: the device by its address, never given
  // one by a broadcast, and a camera whose settings the file lacks keeps its defaults. Off: the filter's
  // rules (an entry with a hardware address assigns its address; the camera's settings are required).
  void SetConnectAsApplication(bool aOn) { mAsApplication = aOn; }

  bool HasCamera() const { return mCamera != nullptr; }
  bool IsGrabbing(uint32_t aChannel) const;
  QvGrabber& Grabber() { return *mGrabber; }
  QvCameraInterface* Camera() const { return mCamera.get(); }
  uint16_t Width() const { return mWidth; }
  uint16_t Height() const { return mHeight; }
  const std::string& CameraClassName() const { return mCameraClassName; }
  std::string ErrorText() const { return mError.mMessage; }
  PreviewBitmap* Preview() const { return mPreview.get(); }

  int32_t BitDepth() const { return mBitDepth.load(); }
  void SetBitDepth(int32_t aBits) { mBitDepth.store(aBits); }
  int32_t RowOrder() const { return mRowOrder.load(); }
  // The page's change, read once per sample.
  void ExchangeRowOrder(int32_t aOrder) { mRowOrder.exchange(aOrder); }

 protected:
  bool ConvertTo(const PixelTypeID& aTarget, uint32_t aBytesPerPixel, uint8_t* aDestination,
                 const void* aSource, uint32_t aLineGap);
  void Fail(const char* aMessage, QvResult aResult);
  void Fail(const QvErrorInterface& aFrom);

  std::unique_ptr<QvCameraInterface> mCamera;
  QvImageBuffer mImage{1, 1, GRAYSCALE_8};
  std::unique_ptr<QvGrabber> mGrabber;
  QvErrorInfo mError{};
  std::string mCameraClassName;
  RepaintCallback mRepaint;
  std::unique_ptr<PreviewBitmap> mPreview;
  std::thread mPreviewThread;
  std::atomic<int32_t> mPreviewStop{0};
  uint16_t mWidth = 0, mHeight = 0;
  uint16_t mDecimationX = 0, mDecimationY = 0, mBinningX = 0, mBinningY = 0;
  std::mutex mLock;
  std::atomic<int32_t> mBitDepth{32};
  std::atomic<int32_t> mRowOrder{0};
  std::string mEntryName;
  uint32_t mBayerFlag = 0;
  double mFrameRate = 0;
  bool mAsApplication = false;
};

// The host this filter uses: it keeps its settings (configuration file, row order) in a settings file,
// read at construction and written at destruction.
class QV_INTERNAL SourceCameraHost : public CameraHost {
 public:
  SourceCameraHost();
  ~SourceCameraHost() override;
  void PreviewThreadBody() override {}
  bool CreatePreview() override;

  std::string ConfigPath() const;
  void SetConfigPath(const std::string& aPath);
  const std::string& SettingsPath() const { return mSettingsPath; }

  // The settings file's folder: <user configuration folder>/Durnex Inc.
  static std::string SettingsFolder();
  // The configuration file without settings: config.xml in the installation root.
  static std::string DefaultConfigPath();
  // The configuration file the settings file names, or DefaultConfigPath without one; and its row
  // order (0 without one). Read without making a host.
  static std::string ConfigPathSetting();
  static int32_t RowOrderSetting();
  // What the settings file's version values say.
  static std::string DriverVersionText();
  static std::string ClassVersionText();

  void ReadSettings();
  void WriteSettings() const;

 private:
  mutable std::mutex mPathLock;
  std::string mConfigPath;
  std::string mSettingsPath;
};

// The process's host: made by the first filter, shared by all, deleted with the last holder.
QV_INTERNAL std::shared_ptr<SourceCameraHost> CurrentHost();
// The host, made when there is none; *aMade says whether it was made now.
QV_INTERNAL std::shared_ptr<SourceCameraHost> AcquireHost(bool* aMade);
