/* QvDisplayEx: live images in a window whose client area is a grid of sub-displays, each with its own
   converter, back buffer, view, frame counts and display thread; QvDisplayInfo, the record of one
   sub-display; and the flat functions, which C clients include this header for. */
#pragma once

#include "QvImageBuffer.h"

/* The pending view command of a sub-display, applied at its next drawing. */
typedef enum DisplayCommand {
  // Zero means that nothing is waiting: a record whose mCommand is 0 keeps its view at the next
  // drawing.
  QV_DISPLAY_COMMAND_NONE = 0,
  QV_DISPLAY_COMMAND_FIT = 1,
  QV_DISPLAY_COMMAND_ZOOM_IN = 2,
  QV_DISPLAY_COMMAND_ZOOM_OUT = 3,
  QV_DISPLAY_COMMAND_FULL_RES = 4,
  QV_DISPLAY_COMMAND_MOVE = 5,
  QV_DISPLAY_COMMAND_RATIO = 6,
  QV_DISPLAY_COMMAND_CENTER = 7
} DisplayCommand;

#ifdef __cplusplus
#include <atomic>
#include <cstdint>
#include <vector>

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
  // Width is right minus left, so (0, 0, 640, 480) covers 640 by 480 pixels. All four values at 0,
  // the default, stand for no rectangle at all, and the drawing code tests for exactly that.
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A set of rectangles: the regions of a sub-display (area, visible image, background).
struct QvDisplayRegion {
  // Four entries are enough, as cutting one rectangle out of another leaves at most a band above,
  // below, left and right. Only the first mCount entries are valid.
  QvDisplayRect mRects[4];
  uint32_t mCount = 0;
};

// The fields fall into the view (offsets and zoom), the current drawing (rectangles, regions, back
// buffer) and a snapshot of the image last converted (the mShown fields). The pipeline changes the
// drawing and the snapshot while it holds the display's state gate, so code on another thread must
// take that gate before it reads them.
class QV_EXPORT QvDisplayInfo {
 public:
  QvDisplayInfo();
  ~QvDisplayInfo();
  // Not copyable: mBackBuffer is a raw pointer that CloseBackBuffer deletes, and a second record
  // with the same pointer would delete it again.
  QvDisplayInfo(const QvDisplayInfo&) = delete;
  QvDisplayInfo& operator=(const QvDisplayInfo&) = delete;

  // Set, for instance, when the image size changes or the window is repainted, and cleared by
  // FillBackground. While it is false, new images are drawn without painting their surroundings
  // again.
  bool mRefillBackground;
  // InternalDisplay reads it from the record of sub-display 0, where it stands for the whole
  // display: the surfaces are restored on the existing device before the next image is converted.
  bool mRestoreSurfaces;
  // Also read from sub-display 0. It makes the next image, whichever sub-display it is for, close
  // the device and create a new one, which clears mRestoreSurfaces as well.
  bool mReinitDisplay;
  // The visible part of the image, in image pixels. ViewGeometry derives it back from the clipped
  // mDestinationRect, so the two must change together or the blit scales wrongly.
  QvDisplayRect mSourceRect;
  QvDisplayRect mDestinationRect;
  // Distance of the image's corner from the sub-display's corner in window pixels, not scaled by
  // the zoom. With the area at x 100, an offset of 10 and a zoom of 2, image column 5 lands at 5 *
  // 2 + 110 = 120.
  int32_t mOffsetX;
  int32_t mOffsetY;
  // Window pixels per image pixel: 0.5 halves the image. ViewGeometry divides by it, so it must
  // not be 0.
  double mZoomRatio;
  // The size the back buffer is made for. Images are capped at 32767 before they are compared with
  // it, so the value 65535 matches none and forces a new buffer at the next image.
  uint32_t mImageWidth;
  uint32_t mImageHeight;
  QvPerfMonitor mPerfMonitor;
  QvImageBuffer* mImageBuffer;
  // Turns the source pixel type into the display's. The pipeline replaces the pointer without
  // deleting the old converter.
  const QvPixelConverter* mConverter;
  // The address of the caller's filter, not a copy: the filter must live until it is removed or
  // replaced.
  const QvRGBFilter* mRGBFilter;
  // While this thread is displaying, Display refuses images for the sub-display from other
  // threads.
  QvDisplayThread* mThread;
  // Written by SetSubDisplayFlag on any thread while the display thread reads it.
  std::atomic<uint32_t> mFlags;
  // Null while there is no buffer, as after CloseDisplay or a failed creation, so drawing code
  // must test it first.
  CDisplaySurface* mBackBuffer;
  // ID, timestamp and status describe the last image read from a QvImageBuffer. They are updated
  // even when the status keeps the image off the screen, and displaying caller memory leaves them
  // unchanged.
  uint32_t mLastImageID;
  uint32_t mLastTimestamp;
  QvBuffer::ImageStatus mLastImageStatus;
  // FillBackground computes the three regions together, so between two fills they describe the
  // layout of the last one.
  QvDisplayRegion mImageRegion;
  QvDisplayRegion mAreaRegion;
  QvDisplayRegion mBackgroundRegion;
  // A thread that needs both gates takes the state gate first; the opposite order could deadlock
  // with a thread that is drawing.
  QvGate mCommandGate;
  // Holds one DisplayCommand at a time: this is a single slot, not a queue.
  uint32_t mCommand;
  int32_t mMoveX, mMoveY;
  double mRequestedRatio;
  // Taken over when an image is converted, because every repaint computes mDestinationRect and
  // mSourceRect anew.
  QvDisplayRect mShownDestination;
  QvDisplayRect mShownSource;
  // The pointer passed to Display, stored but not owned. Nothing here keeps that memory valid once
  // Display has returned.
  const uint8_t* mShownData;
  // 8 unless the source type is one of the 10 and 12 bit types in kShownDepths.
  uint32_t mShownBitDepth;
  uint32_t mShownWidth, mShownHeight;
  // 1 when two pixels share three bytes, 0 otherwise.
  uint32_t mShownPacked;
  // The shown image's bytes while the display has its own window: the pixel information reads them
  // under the state gate, as the caller's memory may be gone by then.
  std::vector<uint8_t> mShownCopy;
};

// Display checks an image and picks its converter, then InternalDisplay converts it into the
// sub-display's back buffer and blits the visible part. OnPaint goes through UpdateSubDisplay,
// which blits that same buffer again without needing the image. These stages take the state gate
// and call methods that take it again, so the gate must let the same thread enter more than once.
class QV_EXPORT QvDisplayEx : public QvErrorInterface {
 public:
  static const unsigned long FLAG_INVERT_DEINTERLACING = 0x1;
  // For the Display that reads a QvImageBuffer, this decides whether the read may block until an
  // image arrives.
  static const unsigned long FLAG_WAIT = 0x2;
  // Saves the converter lookup for each image. The caller must then stay with one pixel type,
  // since the kept converter is not compared with the type of the new image.
  static const unsigned long FLAG_KEEP_CONVERTER = 0x4;
  // The Bayer bits are handed on to the converter. They have no effect when the image already has
  // the display's pixel type, as it is copied then.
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
  // A result other than QV_RESULT_OK means that there is no area to draw in, as for a sub-display
  // hidden by the focus.
  virtual QvResult GetSubDisplay(unsigned short aSub, short& aX, short& aY, unsigned short& aWidth,
                                 unsigned short& aHeight) const;
  virtual QvResult GetSubDisplayIndex(unsigned short aX, unsigned short aY, unsigned short& aSub) const;
  virtual QvResult SetSubDisplayFlag(unsigned short aSub, unsigned long aFlags);
  virtual unsigned long GetSubDisplayFlag(unsigned short aSub) const;
  // While a focus is set, Display answers QV_RESULT_NOT_FOUND for the other sub-displays and
  // OnPaint skips them. Their back buffers stay as they are.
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
  // The image stays locked for reading during conversion and drawing, and is released before the
  // call returns.
  virtual QvResult Display(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags);
  // aSize may be larger than the pixel type needs for aWidth by aHeight, but not smaller. The
  // conversion has finished when the call returns.
  virtual QvResult Display(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                           unsigned short aHeight, int64_t aPixelType, unsigned short aSub,
                           unsigned long aFlags);
  virtual QvResult StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags);
  virtual QvResult StopDisplaying();
  virtual QvResult StopDisplaying(unsigned short aSub);
  // Keeps a reference to aFilter, so passing a temporary would leave the display with a dangling
  // pointer.
  virtual QvResult SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter);
  virtual QvResult RemoveRGBFilter(unsigned short aSub);
  virtual bool HasRGBFilter(unsigned short aSub) const;
  // Refers to the live monitor inside the sub-display's record, or to a shared placeholder when
  // the display is closed or aSub is out of range.
  virtual const QvPerfMonitor& GetPerformanceMonitor(unsigned short aSub) const;
  // On failure the status has all bits set, so the bits that mark an image as not displayable are
  // set too.
  virtual QvBuffer::ImageStatus GetLastImageStatus(unsigned short aSub) const;
  // 4294967295 on failure, with the reason recorded as an error.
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

  // Defined in a private header, which keeps the Qt types of the window and timer away from users
  // of this class.
  struct Internal;

 protected:
  // ViewGeometry calls this after setting the uncut rectangles and before mapping them, so a
  // change of zoom or offset counts in the same drawing.
  QvResult ProcessGUICommand(unsigned short aSub);
  QvResult ChangeZoom(unsigned short aSub, double aRatio);

 private:
  // Expects the sub-display's converter to be set already, as it uses it without a null test.
  QvResult InternalDisplay(const unsigned char* aData, unsigned long aSize, unsigned short aWidth,
                           unsigned short aHeight, unsigned short aSub, unsigned long aFlags);
  QvResult UpdateSubDisplay(unsigned short aSub);
  QvResult InitDisplay(unsigned short aWidth, unsigned short aHeight, bool aFullScreen);
  QvResult CloseDisplay();
  QvResult CreateBackBuffer(unsigned int aSub);
  QvResult CloseBackBuffer(unsigned int aSub);
  QvResult UpdateScrollBars(unsigned short aSub, int aX, int aY, int aWidth, int aHeight);
  QvResult FinishOpen(unsigned short aWidth, unsigned short aHeight);
  template <class Store>
  QvResult Request(unsigned short aSub, const char* aName, uint32_t aCommand, Store&& aStore);
  bool CheckSubQuietly(unsigned short aSub, QvResult* aResult) const;
  bool SubArea(unsigned short aSub, QvDisplayRect* aArea) const;
  void RefreshScrollBars(unsigned short aSub);
  // Helpers of the image pipeline.
  void ViewGeometry(unsigned short aSub, short aX, short aY, unsigned short aW, unsigned short aH);
  void FillBackground(unsigned short aSub);
  // Const, so that getters such as GetLastImageID can report an error as well.
  QvResult Fail(const char* aMessage, QvResult aResult, uint32_t aLine, uint32_t aOSError = 0) const;
  bool CheckOpen(const char* aName, QvResult* aResult) const;
  // On false the caller returns *aResult or its own neutral value and must not index mSubDisplays
  // with aSub.
  bool CheckSub(unsigned short aSub, const char* aName, QvResult* aResult) const;
  friend class QvWindow;

  Internal* mInternal;
};
#else
// C sees an incomplete type, so a C client can hold and pass the pointer but cannot create or copy
// a display itself.
typedef struct QvDisplayEx QvDisplayEx;
typedef struct QvPerfMonitor QvPerfMonitor;
#endif /* __cplusplus */

/* Flat functions: the handle is the display made by QvDisplayEx_Init. A null handle gives
   QV_RESULT_INVALID_ARGUMENT, 0 or a null pointer, and does nothing; nothing is recorded. Booleans are
   ints: any value other than 0 is true, results are 1 or 0. Errors are read through the object. */
QV_FLAT QvDisplayEx* QvDisplayEx_Init(void) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_Destroy(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_Center(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_CenterLock(QvDisplayEx* aHandle, uint16_t aSub, int aLock) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_Close(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_Display(QvDisplayEx* aHandle, QvImageBuffer* aBuffer, uint16_t aSub,
                                     uint32_t aFlags) QV_NOEXCEPT;
// C has no overloading, so the Display that takes caller memory needs a name of its own.
QV_FLAT QvResult QvDisplayEx_DisplayUser(QvDisplayEx* aHandle, const unsigned char* aData, uint32_t aSize,
                                         uint16_t aWidth, uint16_t aHeight, int64_t aPixelType, uint16_t aSub,
                                         uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_FocusOnSubDisplay(QvDisplayEx* aHandle, uint16_t aSub, int aFocus) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_FocusOnWindow(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_GetBackgroundColor(QvDisplayEx* aHandle, unsigned char* aRed,
                                                unsigned char* aGreen, unsigned char* aBlue) QV_NOEXCEPT;
// Apart from QvDisplayEx_Init, the functions without a handle stand for static members and need no
// display object.
QV_FLAT uint16_t QvDisplayEx_GetColumnCount(uint16_t aCount) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetCurrentDisplayHeight(void) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetCurrentDisplayWidth(void) QV_NOEXCEPT;
QV_FLAT uint16_t QvDisplayEx_GetCurrentSystemDisplay(void) QV_NOEXCEPT;
QV_FLAT uint16_t QvDisplayEx_GetFocusedSubDisplay(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetLastImageID(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetLastImageStatus(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetLastTimestamp(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT const QvPerfMonitor* QvDisplayEx_GetPerformanceMonitor(QvDisplayEx* aHandle,
                                                               uint16_t aSub) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetRGBMode(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT uint16_t QvDisplayEx_GetRowCount(uint16_t aCount) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_GetSubDisplay(QvDisplayEx* aHandle, uint16_t aSub, int16_t* aX, int16_t* aY,
                                           uint16_t* aWidth, uint16_t* aHeight) QV_NOEXCEPT;
QV_FLAT uint16_t QvDisplayEx_GetSubDisplayCount(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvDisplayEx_GetSubDisplayFlag(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_GetSubDisplayIndex(QvDisplayEx* aHandle, uint16_t aX, uint16_t aY,
                                                uint16_t* aSub) QV_NOEXCEPT;
QV_FLAT uint16_t QvDisplayEx_GetSystemDisplayCount(void) QV_NOEXCEPT;
QV_FLAT void* QvDisplayEx_GetWindowHandle(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_GetWindowTitle(QvDisplayEx* aHandle, char* aBuffer, uint32_t aSize) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_GetZoomRatio(QvDisplayEx* aHandle, uint16_t aSub, double* aRatio) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_HasRGBFilter(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
// The answer goes into a bool, not an int as in the queries that return it directly, so the caller
// must pass the address of a real bool.
QV_FLAT QvResult QvDisplayEx_IsCenterLocked(QvDisplayEx* aHandle, uint16_t aSub, bool* aLocked) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsDisplaying(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsFocusedOnSubDisplay(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsMaximized(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsMinimized(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsOpened(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_IsUsingExternalWindow(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_MaximizeWindow(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_MinimizeWindow(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_Move(QvDisplayEx* aHandle, uint16_t aSub, int32_t aX, int32_t aY) QV_NOEXCEPT;
// Stands for the Move overload without a sub-display, which takes a window position;
// QvDisplayEx_Move shifts the image of one sub-display.
QV_FLAT QvResult QvDisplayEx_MoveWindow(QvDisplayEx* aHandle, int16_t aX, int16_t aY) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_OnClose(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_OnCreate(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_OnMinMaxInfo(QvDisplayEx* aHandle, uint32_t* aMinWidth, uint32_t* aMinHeight,
                                      uint32_t* aMaxWidth, uint32_t* aMaxHeight) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_OnMove(QvDisplayEx* aHandle, uint32_t aX, uint32_t aY) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_OnPaint(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_OnSize(QvDisplayEx* aHandle, uint32_t aWidth, uint32_t aHeight) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_Open(QvDisplayEx* aHandle, void* aParent, uint16_t aX, uint16_t aY,
                                  uint16_t aWidth, uint16_t aHeight, uint16_t aColumns, uint16_t aRows,
                                  int aFullScreen) QV_NOEXCEPT;
// The overload that takes an existing window, hence no position or size here.
QV_FLAT QvResult QvDisplayEx_OpenEx(QvDisplayEx* aHandle, void* aWindow, uint16_t aColumns, uint16_t aRows,
                                    int aFullScreen) QV_NOEXCEPT;
QV_FLAT void QvDisplayEx_PerformGUIMessagePump(void) QV_NOEXCEPT;
QV_FLAT int QvDisplayEx_PumpGUIMessage(void) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_RemoveRGBFilter(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ResizeWindow(QvDisplayEx* aHandle, uint16_t aWidth,
                                          uint16_t aHeight) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_RestoreWindow(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_SetBackgroundColor(QvDisplayEx* aHandle, unsigned char aRed,
                                                unsigned char aGreen, unsigned char aBlue) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_SetCurrentSystemDisplay(uint16_t aIndex) QV_NOEXCEPT;
// A pointer where the class takes a reference, as C has none.
QV_FLAT QvResult QvDisplayEx_SetRGBFilter(QvDisplayEx* aHandle, uint16_t aSub,
                                          const QvRGBFilter* aFilter) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_SetRGBMode(QvDisplayEx* aHandle, uint32_t aMode) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_SetSubDisplayFlag(QvDisplayEx* aHandle, uint16_t aSub,
                                               uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_SetWindowTitle(QvDisplayEx* aHandle, const char* aTitle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_StartDisplaying(QvDisplayEx* aHandle, QvImageBuffer* aBuffer, uint16_t aSub,
                                             uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_StopDisplaying(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
// The overload without a sub-display index, which covers them all.
QV_FLAT QvResult QvDisplayEx_StopDisplayingAll(QvDisplayEx* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ZoomFit(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ZoomFullRes(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ZoomIn(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ZoomOut(QvDisplayEx* aHandle, uint16_t aSub) QV_NOEXCEPT;
QV_FLAT QvResult QvDisplayEx_ZoomRatio(QvDisplayEx* aHandle, uint16_t aSub, double aRatio) QV_NOEXCEPT;
