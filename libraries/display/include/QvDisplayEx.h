// QvDisplayEx: live images in a window whose client area is a grid of sub-displays, each with its own
// converter, back buffer, view and frame counts; QvDisplayInfo, the record of one sub-display.
#pragma once

#include <cstdint>

#include "QvBuffer.h"
#include "QvErrorInfo.h"
#include "QvGate.h"
#include "QvPerfMonitor.h"
#include "QvPixelTypeID.h"

class QvImageBuffer;
class QvPixelConverter;
class QvRGBFilter;
class QvDisplayThread;
class CDisplaySurface;

// Rectangles as (left, top, right, bottom), right and bottom excluded.
struct QvDisplayRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A set of rectangles: the regions of a sub-display (area, visible image, background).
struct QvDisplayRegion {
  QvDisplayRect mRects[4];
  uint32_t mCount = 0;
};

class QV_EXPORT QvDisplayInfo {
 public:
  QvDisplayInfo();
  ~QvDisplayInfo();
  QvDisplayInfo(const QvDisplayInfo&) = delete;
  QvDisplayInfo& operator=(const QvDisplayInfo&) = delete;

  bool mRefillBackground;
  bool mRestoreSurfaces;
  bool mReinitDisplay;
  QvDisplayRect mSourceRect;
  QvDisplayRect mDestinationRect;
  int32_t mOffsetX;
  int32_t mOffsetY;
  double mZoomRatio;
  uint32_t mImageWidth;
  uint32_t mImageHeight;
  QvPerfMonitor mPerfMonitor;
  QvImageBuffer* mImageBuffer;
  const QvPixelConverter* mConverter;
  const QvRGBFilter* mRGBFilter;
  QvDisplayThread* mThread;
  uint32_t mFlags;
  CDisplaySurface* mBackBuffer;
  uint32_t mLastImageID;
  uint32_t mLastTimestamp;
  QvBuffer::ImageStatus mLastImageStatus;
  QvDisplayRegion mImageRegion;
  QvDisplayRegion mAreaRegion;
  QvDisplayRegion mBackgroundRegion;
  QvGate mCommandGate;
  uint32_t mCommand;
  int32_t mMoveX, mMoveY;
  double mRequestedRatio;
  QvDisplayRect mShownDestination;
  QvDisplayRect mShownSource;
  const uint8_t* mShownData;
  uint32_t mShownBitDepth;
  uint32_t mShownWidth, mShownHeight;
  uint32_t mShownPacked;
};

class QV_EXPORT QvDisplayEx : public QvErrorInterface {
 public:
  static const unsigned long FLAG_INVERT_DEINTERLACING = 0x1;
  static const unsigned long FLAG_WAIT = 0x2;
  static const unsigned long FLAG_KEEP_CONVERTER = 0x4;
  static const unsigned long FLAG_BAYER_GRBG = 0x10;
  static const unsigned long FLAG_BAYER_GBRG = 0x20;
  static const unsigned long FLAG_BAYER_RGGB = 0x40;
  static const unsigned long FLAG_BAYER_BGGR = 0x80;
  static const unsigned long FLAG_BAYER_INTERPOLATE = 0x100;
  static const unsigned short DEFAULT_POSITION = 0xFFFF;
  static const unsigned short DEFAULT_SIZE = 0xFFFF;
  static constexpr double ZOOM_FACTOR = 1.5;

  QvDisplayEx();
  ~QvDisplayEx() override;
  QvDisplayEx(const QvDisplayEx&) = delete;
  QvDisplayEx& operator=(const QvDisplayEx&) = delete;

  virtual bool IsOpened() const;
  virtual bool IsUsingExternalWindow() const;
  // A window handle is the window's QWidget.
  virtual void* GetWindowHandle() const;
  virtual bool IsDisplaying(unsigned short aSub) const;
  virtual QvResult GetSize(unsigned short& aWidth, unsigned short& aHeight) const;
  virtual QvResult GetPosition(short& aX, short& aY) const;
  virtual unsigned short GetSubDisplayCount() const;
  virtual QvResult GetSubDisplay(unsigned short aSub, short& aX, short& aY, unsigned short& aWidth,
                                 unsigned short& aHeight) const;
  virtual QvResult GetSubDisplayIndex(unsigned short aX, unsigned short aY, unsigned short& aSub) const;
  virtual QvResult SetSubDisplayFlag(unsigned short aSub, unsigned long aFlags);
  virtual unsigned long GetSubDisplayFlag(unsigned short aSub) const;
  virtual QvResult FocusOnSubDisplay(unsigned short aSub, bool aFocus);
  virtual bool IsFocusedOnSubDisplay() const;
  virtual unsigned short GetFocusedSubDisplay() const;
  virtual QvResult ZoomFit(unsigned short aSub);
  virtual QvResult ZoomFullRes(unsigned short aSub);
  virtual QvResult ZoomIn(unsigned short aSub);
  virtual QvResult ZoomOut(unsigned short aSub);
  virtual QvResult ZoomRatio(unsigned short aSub, double aRatio);
  virtual QvResult GetZoomRatio(unsigned short aSub, double& aRatio) const;
  virtual QvResult Move(short aX, short aY);
  virtual QvResult Move(unsigned short aSub, int aX, int aY);
  virtual QvResult Center(unsigned short aSub);
  virtual QvResult CenterLock(unsigned short aSub, bool aLock);
  virtual QvResult IsCenterLocked(unsigned short aSub, bool& aLocked) const;
  virtual QvResult SetBackgroundColor(unsigned char aRed, unsigned char aGreen, unsigned char aBlue);
  virtual QvResult GetBackgroundColor(unsigned char& aRed, unsigned char& aGreen, unsigned char& aBlue) const;
  virtual QvResult SetRGBMode(unsigned long aMode);
  virtual unsigned long GetRGBMode() const;
  virtual QvResult Open(void* aWindow, unsigned short aColumns, unsigned short aRows, bool aFullScreen);
  virtual QvResult Open(void* aParent, unsigned short aX, unsigned short aY, unsigned short aWidth,
                        unsigned short aHeight, unsigned short aColumns, unsigned short aRows,
                        bool aFullScreen);
  virtual QvResult Close();
  virtual QvResult Resize(unsigned short aWidth, unsigned short aHeight);
  virtual QvResult SetWindowTitle(const char* aTitle);
  virtual QvResult GetWindowTitle(char* aBuffer, unsigned long aSize) const;
  virtual bool IsMaximized() const;
  virtual QvResult MaximizeWindow();
  virtual bool IsMinimized() const;
  virtual QvResult MinimizeWindow();
  virtual QvResult RestoreWindow();
  virtual QvResult FocusOnWindow();
  virtual QvResult Display(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags);
  virtual QvResult Display(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                           unsigned short aHeight, int64_t aPixelType, unsigned short aSub,
                           unsigned long aFlags);
  virtual QvResult StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags);
  virtual QvResult StopDisplaying();
  virtual QvResult StopDisplaying(unsigned short aSub);
  virtual QvResult SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter);
  virtual QvResult RemoveRGBFilter(unsigned short aSub);
  virtual bool HasRGBFilter(unsigned short aSub) const;
  virtual const QvPerfMonitor& GetPerformanceMonitor(unsigned short aSub) const;
  virtual QvBuffer::ImageStatus GetLastImageStatus(unsigned short aSub) const;
  virtual unsigned long GetLastImageID(unsigned short aSub) const;
  virtual unsigned long GetLastTimestamp(unsigned short aSub) const;
  virtual bool OnCreate();
  virtual void OnMove(unsigned int aX, unsigned int aY);
  virtual void OnSize(unsigned int aWidth, unsigned int aHeight);
  virtual void OnPaint();
  virtual void OnMinMaxInfo(unsigned long& aMinWidth, unsigned long& aMinHeight, unsigned long& aMaxWidth,
                            unsigned long& aMaxHeight);
  virtual void OnClose();

  QvResult SetMemoryType(unsigned long aType);
  unsigned long GetMemoryType() const;
  const QvDisplayInfo& GetSubDisplayInfo(unsigned short aSub) const;
  void UpdateWndPixelInfo();

  static unsigned short GetSystemDisplayCount();
  static QvResult SetCurrentSystemDisplay(unsigned short aIndex);
  static unsigned short GetCurrentSystemDisplay();
  static void PerformGUIMessagePump();
  static bool PumpGUIMessage();
  static unsigned short GetColumnCount(unsigned short aCount);
  static unsigned short GetRowCount(unsigned short aCount);
  static unsigned long GetCurrentDisplayWidth();
  static unsigned long GetCurrentDisplayHeight();

  struct Internal;

 protected:
  QvResult ProcessGUICommand(unsigned short aSub);
  QvResult ChangeZoom(unsigned short aSub, double aRatio);

 private:
  QvResult InternalDisplay(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                           unsigned short aHeight, unsigned short aSub, unsigned long aFlags);
  QvResult UpdateSubDisplay(unsigned short aSub);
  QvResult InitDisplay(unsigned short aWidth, unsigned short aHeight, bool aFullScreen);
  QvResult CloseDisplay();
  QvResult CreateBackBuffer(unsigned int aSub);
  QvResult CloseBackBuffer(unsigned int aSub);
  QvResult UpdateScrollBars(unsigned short aSub, int aX, int aY, int aWidth, int aHeight);
  QvResult FinishOpen(unsigned short aWidth, unsigned short aHeight);
  // Helpers of the image pipeline.
  void ViewGeometry(unsigned short aSub, short aX, short aY, unsigned short aW, unsigned short aH);
  void FillBackground(unsigned short aSub);
  QvResult Fail(const char* aMessage, QvResult aResult, uint32_t aLine, uint32_t aOSError = 0) const;
  bool CheckOpen(const char* aName, QvResult* aResult) const;
  bool CheckSub(unsigned short aSub, const char* aName, QvResult* aResult) const;
  friend class QvWindow;

  Internal* mInternal;
};
