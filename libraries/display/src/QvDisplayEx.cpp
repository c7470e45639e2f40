// The display object: opening and closing, the grid, the focus, the window operations and settings.
#include "QvDisplayEx.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "CDisplay.h"
#include "DisplayInternal.h"
#include "QvDisplayThread.h"
#include "QvPixelConverter.h"
#include "QvWindow.h"
#include "qvp/ui/application.h"

using namespace qvp::dd;

namespace {
// Counts the windows the library made itself, over all displays of the process. OnCreate adds one,
// ForgetOwnWindow takes one off, and the message pump ends at zero. Windows supplied by the caller
// are not counted.
std::atomic<uint16_t> gOpenWindows{0};
// An index into DisplayDeviceList. It is read when a full-screen window opens, so changing it does
// not move a window that is already open.
std::atomic<uint16_t> gCurrentSystemDisplay{0};
// Set when an own window closes, so that PumpGUIMessage can answer true once more after the last
// window has gone.
std::atomic<bool> gWakePump{false};
}  // namespace

// A new record shows its image at ratio 1.0 from the area's corner, has no command waiting and
// asks for its background to be filled at the first drawing.
QvDisplayInfo::QvDisplayInfo()
    : mRefillBackground(true),
      mRestoreSurfaces(false),
      mReinitDisplay(false),
      mOffsetX(0),
      mOffsetY(0),
      mZoomRatio(1.0),
      mImageWidth(0),
      mImageHeight(0),
      mImageBuffer(nullptr),
      mConverter(nullptr),
      mRGBFilter(nullptr),
      mThread(nullptr),
      mFlags(0),
      mBackBuffer(nullptr),
      mLastImageID(0),
      mLastTimestamp(0),
      mLastImageStatus{0},
      mCommand(0),
      mMoveX(0),
      mMoveY(0),
      mRequestedRatio(0.0),
      mShownData(nullptr),
      mShownBitDepth(8),
      mShownWidth(0),
      mShownHeight(0),
      mShownPacked(0) {}

QvDisplayInfo::~QvDisplayInfo() {
  // The thread goes first because it works on this record, including the buffers released below.
  // The image buffer belongs to the caller and is only forgotten, while the back buffer is owned
  // and deleted.
  delete mThread;
  mThread = nullptr;
  mImageBuffer = nullptr;
  mConverter = nullptr;
  delete mBackBuffer;
  mBackBuffer = nullptr;
  mPerfMonitor.StopContinuous();
}

QvDisplayEx::QvDisplayEx() : mInternal(new Internal()) {}

QvDisplayEx::~QvDisplayEx() {
  if (IsOpened()) Close();
  // Close returns early when a display thread cannot be stopped, and then the window is still
  // here. It is detached before the delete, as wherever this class drops a window, because it
  // holds a pointer to this display.
  if (mInternal->mWindow) {
    mInternal->mWindow->Detach();
    delete mInternal->mWindow.data();
  }
  // Close leaves the records in place; they live until here or until the next opening replaces
  // them.
  for (QvDisplayInfo* info : mInternal->mSubDisplays) delete info;
  delete mInternal;
}

// Records the failure and hands the code back, so a caller can report and leave in a single return
// statement.
QvResult QvDisplayEx::Fail(const char* aMessage, QvResult aResult, uint32_t aLine, uint32_t aOSError) const {
  SetErrorInfo(aMessage, aResult, "QvDisplayEx", aLine, aOSError);
  return aResult;
}

// Writes the result only on failure. Callers leave it uninitialised and must read it only after a
// false answer.
bool QvDisplayEx::CheckOpen(const char* aName, QvResult* aResult) const {
  if (IsOpened()) return true;
  std::string text = std::string("Display must be opened for QvDisplayEx::") + aName + "()";
  *aResult = Fail(text.c_str(), QV_RESULT_STATE_ERROR, __LINE__);
  return false;
}

bool QvDisplayEx::CheckSub(unsigned short aSub, const char* aName, QvResult* aResult) const {
  // The open check has to come first: the grid keeps its last size after Close, so the index alone
  // could look valid on a closed display.
  if (!CheckOpen(aName, aResult)) return false;
  if (aSub < GetSubDisplayCount()) return true;
  std::string text = std::string("Invalid sub-display index for QvDisplayEx::") + aName + "()";
  *aResult = Fail(text.c_str(), QV_RESULT_INVALID_ARGUMENT, __LINE__);
  return false;
}

// Both parts are needed. Open stores the window before the device is set up and raises mOpened at
// the very end, so events arriving in between find the display not yet open.
bool QvDisplayEx::IsOpened() const { return mInternal->mOpened && mInternal->mWindow != nullptr; }

bool QvDisplayEx::IsUsingExternalWindow() const { return IsOpened() && mInternal->mExternalWindow; }

void* QvDisplayEx::GetWindowHandle() const {
  QvResult result;
  if (!CheckOpen("GetWindowHandle", &result)) return nullptr;
  return mInternal->WindowHandle();
}

unsigned short QvDisplayEx::GetSubDisplayCount() const {
  // With 2 rows and 3 columns this is 6, and the valid indices are 0 to 5, counted along each row
  // from the top.
  return static_cast<unsigned short>(mInternal->mRows * mInternal->mColumns);
}

// After a failed re-creation the display stays open without its device: what needs it fails here.
static bool DeviceMissing(const QvDisplayEx::Internal& aInternal) { return aInternal.mDisplay == nullptr; }

// Returns from the method that uses it, so it fits only methods that return QvResult. The do/while
// form makes it one statement that takes a semicolon, and __LINE__ gives the line of the use.
#define QV_NEED_DEVICE()                                                            \
  do {                                                                              \
    if (DeviceMissing(*mInternal))                                                  \
      return Fail("Cannot create DirectDraw device", QV_RESULT_DD_ERROR, __LINE__); \
  } while (0)

QvResult QvDisplayEx::GetSize(unsigned short& aWidth, unsigned short& aHeight) const {
  QvResult result;
  if (!CheckOpen("GetSize", &result)) return result;
  QV_NEED_DEVICE();
  const Rect& b = mInternal->mDisplay->mBounds;
  aWidth = static_cast<unsigned short>(b.Width());
  aHeight = static_cast<unsigned short>(b.Height());
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetPosition(short& aX, short& aY) const {
  QvResult result;
  if (!CheckOpen("GetPosition", &result)) return result;
  QV_NEED_DEVICE();
  aX = static_cast<short>(mInternal->mDisplay->mBounds.left);
  aY = static_cast<short>(mInternal->mDisplay->mBounds.top);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetSubDisplay(unsigned short aSub, short& aX, short& aY, unsigned short& aWidth,
                                    unsigned short& aHeight) const {
  QvResult result;
  if (!CheckSub(aSub, "GetSubDisplay", &result)) return result;
  QV_NEED_DEVICE();
  const Internal& in = *mInternal;
  const Rect& b = in.mDisplay->mBounds;
  // With the focus on, the focused sub-display fills the whole display area. The others have no
  // area at all, so asking for one is an error and not an empty rectangle.
  if (in.mFocused) {
    if (aSub != in.mFocusedSubDisplay)
      return Fail("Display is focused on another sub-display", QV_RESULT_STATE_ERROR, __LINE__);
    aX = static_cast<short>(b.left);
    aY = static_cast<short>(b.top);
    aWidth = static_cast<unsigned short>(b.Width());
    aHeight = static_cast<unsigned short>(b.Height());
    return QV_RESULT_OK;
  }
  // Whole-pixel division: a 640x480 area with 3 columns and 2 rows gives cells of 213x240.
  // Sub-display 4 is in column 1 (4 % 3) and row 1 (4 / 3), so it starts 213 right and 240 down.
  // The pixel column left over at the right belongs to no cell.
  int cellW = b.Width() / in.mColumns, cellH = b.Height() / in.mRows;
  aX = static_cast<short>(b.left + (aSub % in.mColumns) * cellW);
  aY = static_cast<short>(b.top + (aSub / in.mColumns) * cellH);
  aWidth = static_cast<unsigned short>(cellW);
  aHeight = static_cast<unsigned short>(cellH);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetSubDisplayIndex(unsigned short aX, unsigned short aY, unsigned short& aSub) const {
  QvResult result;
  if (!CheckOpen("GetSubDisplayIndex", &result)) return result;
  QV_NEED_DEVICE();
  const Internal& in = *mInternal;
  const Rect& b = in.mDisplay->mBounds;
  // The position counts from the corner of the display area, unlike the result of GetSubDisplay,
  // which includes the area's own position. In a 640x480 area of 3 columns and 2 rows, the point
  // (300, 250) is in row 1 and column 1, so the index is 4. The test for cells below one pixel
  // keeps the divisions from dividing by zero.
  int cellW = b.Width() / in.mColumns, cellH = b.Height() / in.mRows;
  if (aX > b.Width() || aY > b.Height() || cellW < 1 || cellH < 1)
    return Fail("Invalid position", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  aSub = in.mFocused ? in.mFocusedSubDisplay.load()
                     : static_cast<unsigned short>((aY / cellH) * in.mColumns + aX / cellW);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::SetSubDisplayFlag(unsigned short aSub, unsigned long aFlags) {
  QvResult result;
  if (!CheckSub(aSub, "SetSubDisplayFlag", &result)) return result;
  // The new flags replace the old ones; to add one, a caller has to read the present value and
  // combine them.
  mInternal->mSubDisplays[aSub]->mFlags = static_cast<uint32_t>(aFlags);
  return QV_RESULT_OK;
}

unsigned long QvDisplayEx::GetSubDisplayFlag(unsigned short aSub) const {
  QvResult result;
  // Zero is also the answer for a closed display or a bad index, so only the error record tells
  // that apart from a sub-display without flags.
  if (!CheckSub(aSub, "GetSubDisplayFlag", &result)) return 0;
  return mInternal->mSubDisplays[aSub]->mFlags;
}

QvResult QvDisplayEx::FocusOnSubDisplay(unsigned short aSub, bool aFocus) {
  QvResult result;
  if (!CheckSub(aSub, "FocusOnSubDisplay", &result)) return result;
  Internal& in = *mInternal;
  // State and index are compared together. Moving the focus straight from one sub-display to
  // another is therefore accepted, while repeating the same request fails, and so does taking the
  // focus off sub-display 0 right after opening.
  if (in.mFocused == aFocus && in.mFocusedSubDisplay == aSub)
    return Fail("Sub-display is already in that state!", QV_RESULT_STATE_ERROR, __LINE__);
  in.mFocused = aFocus;
  in.mFocusedSubDisplay = aSub;
  // The area of this sub-display changes size with the focus, so its background must be filled
  // again in the repaint that follows.
  in.mSubDisplays[aSub]->mRefillBackground = true;
  OnPaint();
  return QV_RESULT_OK;
}

bool QvDisplayEx::IsFocusedOnSubDisplay() const { return mInternal->mFocused; }
unsigned short QvDisplayEx::GetFocusedSubDisplay() const { return mInternal->mFocusedSubDisplay; }

// Display threads --------------------------------------------------------------------------------

bool QvDisplayEx::IsDisplaying(unsigned short aSub) const {
  QvResult result;
  if (!CheckSub(aSub, "IsDisplaying", &result)) return false;
  QvDisplayThread* thread = mInternal->mSubDisplays[aSub]->mThread;
  // A thread object remains after StopDisplaying for later use, so its presence alone does not
  // mean that it is displaying.
  return thread != nullptr && thread->IsDisplaying();
}

QvResult QvDisplayEx::StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags) {
  QvResult result;
  if (!CheckSub(aSub, "StartDisplaying", &result)) return result;
  if (IsDisplaying(aSub))
    return Fail("Sub-display is already in use by a display thread", QV_RESULT_STATE_ERROR, __LINE__);
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  // Made at the first start and kept in the record, so a later start reuses the same object.
  if (info.mThread == nullptr) info.mThread = QV_NEW QvDisplayThread(*this, aSub, info);
  // Buffer and flags are in place before the thread starts, since it works from this record. Only
  // the buffer's address is kept: the caller must keep the buffer alive until displaying has
  // stopped.
  info.mImageBuffer = &aBuffer;
  info.mFlags = static_cast<uint32_t>(aFlags);
  info.mThread->Start();
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::StopDisplaying(unsigned short aSub) {
  QvResult result;
  if (!CheckSub(aSub, "StopDisplaying", &result)) return result;
  if (!IsDisplaying(aSub))
    return Fail("Sub-display is already in not it use by a display thread", QV_RESULT_STATE_ERROR, __LINE__);
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  // The thread stops before the pointers it works with are cleared; the other order would take
  // them away in the middle of a drawing.
  info.mThread->Stop();
  info.mImageBuffer = nullptr;
  info.mConverter = nullptr;
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::StopDisplaying() {
  for (unsigned short sub = 0; sub < GetSubDisplayCount(); ++sub)
    if (IsDisplaying(sub) && StopDisplaying(sub) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}

// Zoom, pan and scroll bars -----------------------------------------------------------------------

namespace {
// Guards the two rectangles below, which all displays of the process share and which several
// threads may update through their drawing.
std::mutex gScrollMutex;
QvDisplayRect gLastScrollImage, gLastScrollArea;

bool SameRect(const QvDisplayRect& aFirst, const QvDisplayRect& aSecond) {
  return aFirst.left == aSecond.left && aFirst.top == aSecond.top && aFirst.right == aSecond.right &&
         aFirst.bottom == aSecond.bottom;
}
}  // namespace

// Stores the command (and what goes with it) under the record's command gate, then draws the
// sub-display, which applies it.
template <class Store>
QvResult QvDisplayEx::Request(unsigned short aSub, const char* aName, uint32_t aCommand, Store&& aStore) {
  QvResult result;
  if (!CheckSub(aSub, aName, &result)) return result;
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  {
    // The gate covers only the storing. The drawing started below takes the same gate in
    // ProcessGUICommand, so it has to be free again by then.
    QvGateLock lock(info.mCommandGate);
    // There is one slot per sub-display: a command not yet applied is replaced by the next one.
    info.mCommand = aCommand;
    aStore(info);
  }
  result = UpdateSubDisplay(aSub);
  RefreshScrollBars(aSub);
  return result;
}

// The view and the image size change inside the drawing: read under the state gate.
void QvDisplayEx::RefreshScrollBars(unsigned short aSub) {
  QvGateLock lock(mInternal->mStateGate);
  const QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  UpdateScrollBars(aSub, static_cast<int>(info.mImageWidth), static_cast<int>(info.mImageHeight), 0, 0);
}

QvResult QvDisplayEx::ZoomFit(unsigned short aSub) {
  return Request(aSub, "ZoomFit", QV_DISPLAY_COMMAND_FIT, [](QvDisplayInfo&) {});
}
QvResult QvDisplayEx::ZoomFullRes(unsigned short aSub) {
  return Request(aSub, "ZoomFullRes", QV_DISPLAY_COMMAND_FULL_RES, [](QvDisplayInfo&) {});
}
QvResult QvDisplayEx::ZoomIn(unsigned short aSub) {
  return Request(aSub, "ZoomIn", QV_DISPLAY_COMMAND_ZOOM_IN, [](QvDisplayInfo&) {});
}
QvResult QvDisplayEx::ZoomOut(unsigned short aSub) {
  return Request(aSub, "ZoomOut", QV_DISPLAY_COMMAND_ZOOM_OUT, [](QvDisplayInfo&) {});
}

QvResult QvDisplayEx::ZoomRatio(unsigned short aSub, double aRatio) {
  QvResult result;
  if (!CheckSub(aSub, "ZoomRatio", &result)) return result;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(aRatio >= 0.001 && aRatio <= 1000.0))
    return Fail("Invalid zoom ratio, must be between 0.001 and 1000.0", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  // The ratio is stored under the same gate as the command, so the drawing cannot find the command
  // with an older ratio.
  return Request(aSub, "ZoomRatio", QV_DISPLAY_COMMAND_RATIO,
                 [aRatio](QvDisplayInfo& aInfo) { aInfo.mRequestedRatio = aRatio; });
}

QvResult QvDisplayEx::Move(unsigned short aSub, int aX, int aY) {
  return Request(aSub, "MoveSubDisplay", QV_DISPLAY_COMMAND_MOVE, [aX, aY](QvDisplayInfo& aInfo) {
    // Steps add up until a drawing applies them: moves of 5 and 3 that arrive before it shift the
    // image by 8, though the command slot holds a single move.
    aInfo.mMoveX += aX;
    aInfo.mMoveY += aY;
  });
}

// The centring and the lock give their result codes without texts of their own.
bool QvDisplayEx::CheckSubQuietly(unsigned short aSub, QvResult* aResult) const {
  if (!IsOpened())
    *aResult = QV_RESULT_STATE_ERROR;
  else if (aSub >= GetSubDisplayCount())
    *aResult = QV_RESULT_INVALID_ARGUMENT;
  else
    return true;
  return false;
}

QvResult QvDisplayEx::Center(unsigned short aSub) {
  QvResult result;
  // Checked here first so that a bad index or a closed display returns before Request, whose own
  // check would record an error text.
  if (!CheckSubQuietly(aSub, &result)) return result;
  return Request(aSub, "Center", QV_DISPLAY_COMMAND_CENTER, [](QvDisplayInfo&) {});
}

// A lock on the centre keeps nothing yet: the request is taken and the answer is always "not locked".
QvResult QvDisplayEx::CenterLock(unsigned short aSub, bool) {
  QvResult result;
  if (!CheckSubQuietly(aSub, &result)) return result;
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::IsCenterLocked(unsigned short aSub, bool& aLocked) const {
  QvResult result;
  if (!CheckSubQuietly(aSub, &result)) return result;
  aLocked = false;
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetZoomRatio(unsigned short aSub, double& aRatio) const {
  QvResult result;
  if (!CheckSub(aSub, "GetZoomRatio", &result)) return result;
  aRatio = mInternal->mSubDisplays[aSub]->mZoomRatio;
  return QV_RESULT_OK;
}

// The sub-display's area without recording anything: false for one the focus hides.
bool QvDisplayEx::SubArea(unsigned short aSub, QvDisplayRect* aArea) const {
  // Uses the same grid arithmetic as GetSubDisplay, but gives edges instead of a size, with right
  // and bottom just past the last pixel. An out-of-range index, a missing device and a hidden
  // sub-display all answer false and leave the rectangle untouched.
  const Internal& in = *mInternal;
  if (in.mDisplay == nullptr || aSub >= GetSubDisplayCount()) return false;
  if (in.mFocused && aSub != in.mFocusedSubDisplay) return false;
  const Rect& b = in.mDisplay->mBounds;
  if (in.mFocused) {
    *aArea = {b.left, b.top, b.right, b.bottom};
    return true;
  }
  int cellW = b.Width() / in.mColumns, cellH = b.Height() / in.mRows;
  int x = b.left + (aSub % in.mColumns) * cellW, y = b.top + (aSub / in.mColumns) * cellH;
  *aArea = {x, y, x + cellW, y + cellH};
  return true;
}

// Applied inside the drawing of the sub-display (state gate held), with the destination set to the
// whole area and the source to the whole image.
QvResult QvDisplayEx::ProcessGUICommand(unsigned short aSub) {
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  // Held to the end, so a request from another thread cannot change the ratio or the move sums
  // while they are being applied.
  QvGateLock lock(info.mCommandGate);
  uint32_t command = info.mCommand;
  if (command == QV_DISPLAY_COMMAND_NONE) return QV_RESULT_OK;
  // A sub-display that never showed an image has no view to change; its move sums wait.
  if (info.mImageWidth == 0 && info.mImageHeight == 0) {
    info.mCommand = QV_DISPLAY_COMMAND_NONE;
    return QV_RESULT_OK;
  }
  QvDisplayRect area;
  // Leaves before the command is cleared: a command for a sub-display hidden by the focus stays in
  // its slot and is applied once the sub-display is drawn again.
  if (!SubArea(aSub, &area)) return QV_RESULT_OK;
  info.mCommand = QV_DISPLAY_COMMAND_NONE;
  // Splits the free space evenly, using the ratio of the moment, so a new ratio must be set before
  // the call. An 800 pixel wide image at 0.5 in a 640 pixel area gets offset (640 - 400) / 2 =
  // 120; at 1.0 it gets -80, which cuts both sides equally.
  auto center = [&info] {
    const QvDisplayRect& d = info.mDestinationRect;
    const QvDisplayRect& s = info.mSourceRect;
    info.mOffsetX = static_cast<int32_t>(((d.right - d.left) - (s.right - s.left) * info.mZoomRatio) / 2);
    info.mOffsetY = static_cast<int32_t>(((d.bottom - d.top) - (s.bottom - s.top) * info.mZoomRatio) / 2);
  };
  switch (command) {
    case QV_DISPLAY_COMMAND_FIT: {
      int w = area.right - area.left, h = area.bottom - area.top;
      // An area without width or height has no fitting ratio; leaving here avoids the division by
      // zero, and the view stays as it was.
      if (w == 0 || h == 0) return QV_RESULT_OK;
      // The tighter axis decides. For a 1280x720 image in a 640x480 area the quotients are 2 and
      // 1.5, so the ratio becomes 0.5. The image then shows as 640x360, and centring gives the
      // offsets 0 and 60.
      double r = std::max(double(info.mImageWidth) / w, double(info.mImageHeight) / h);
      info.mZoomRatio = 1.0 / r;
      center();
      break;
    }
    case QV_DISPLAY_COMMAND_ZOOM_IN:
      ChangeZoom(aSub, ZOOM_FACTOR);
      break;
    case QV_DISPLAY_COMMAND_ZOOM_OUT:
      ChangeZoom(aSub, 1.0 / ZOOM_FACTOR);
      break;
    case QV_DISPLAY_COMMAND_FULL_RES:
      // ChangeZoom takes a factor on the present ratio, not a target. The reciprocal of the
      // present ratio therefore leads to 1.0, with the anchor point kept as for any other zoom.
      ChangeZoom(aSub, 1.0 / info.mZoomRatio);
      break;
    case QV_DISPLAY_COMMAND_RATIO:
      // The wanted ratio is turned into a factor: going from 0.5 to 2.0 means a factor of 4.
      ChangeZoom(aSub, info.mRequestedRatio / info.mZoomRatio);
      info.mRequestedRatio = 0.0;
      break;
    case QV_DISPLAY_COMMAND_MOVE:
      // The sums are in pixels of the display area and are not scaled by the zoom. They are
      // cleared at once so that the next move does not apply them again.
      info.mOffsetX += info.mMoveX;
      info.mOffsetY += info.mMoveY;
      info.mMoveX = info.mMoveY = 0;
      break;
    case QV_DISPLAY_COMMAND_CENTER:
      center();
      break;
    default:
      return QV_RESULT_OK;
  }
  UpdateScrollBars(aSub, static_cast<int>(info.mImageWidth), static_cast<int>(info.mImageHeight), 0, 0);
  // Set here as well because UpdateScrollBars returns early when its rectangles are unchanged;
  // without a refill, the parts the image has left would keep old pixels.
  info.mRefillBackground = true;
  return QV_RESULT_OK;
}

// On each axis the point kept in place is the area's centre, when the image lies under it: the image
// point there stays there, up to the truncation. An image that does not reach the centre (one smaller
// than the area, or moved aside) keeps the centre of its visible part instead; about the area's centre
// it would grow or shrink away from the area and leave nothing to draw.
namespace {
double ZoomAnchor(int32_t aAreaSize, int32_t aOffset, double aImageSize) {
  const double lCentre = aAreaSize / 2.0;
  // First and last bound the visible part of the image on this axis. In a 640 pixel area, an image
  // 100 pixels long at offset 600 shows from 600 to 640; it does not reach the centre at 320, so
  // the anchor is 620.
  const double lFirst = std::max(0.0, double(aOffset));
  const double lLast = std::min(double(aAreaSize), aOffset + aImageSize);
  // An image wholly outside the area has no visible part, so the area's centre serves there too.
  if (lFirst >= lLast || (lCentre >= aOffset && lCentre <= aOffset + aImageSize)) return lCentre;
  return (lFirst + lLast) / 2.0;
}
}  // namespace

QvResult QvDisplayEx::ChangeZoom(unsigned short aSub, double aFactor) {
  QvDisplayRect area;
  if (!SubArea(aSub, &area)) return QV_RESULT_OK;
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  // Both anchors come from the old ratio and the old offsets, so they must be worked out before
  // either changes.
  const double lAnchorX =
      ZoomAnchor(area.right - area.left, info.mOffsetX, info.mImageWidth * info.mZoomRatio);
  const double lAnchorY =
      ZoomAnchor(area.bottom - area.top, info.mOffsetY, info.mImageHeight * info.mZoomRatio);
  // The distance from the image's corner to the anchor grows by the factor. With anchor 320,
  // offset 120 and factor 2 the shift is 200 and the new offset is -80: the distance was 200 and
  // is now 400, so the same image point stays under the anchor.
  double dx = (lAnchorX - info.mOffsetX) * (aFactor - 1);
  double dy = (lAnchorY - info.mOffsetY) * (aFactor - 1);
  info.mOffsetX -= static_cast<int32_t>(dx);
  info.mOffsetY -= static_cast<int32_t>(dy);
  info.mZoomRatio *= aFactor;
  return QV_RESULT_OK;
}

// The window's scroll bars follow the sub-display updated last, of whichever display.
QvResult QvDisplayEx::UpdateScrollBars(unsigned short aSub, int aImageWidth, int aImageHeight, int, int) {
  QvDisplayRect area;
  if (!IsOpened() || !SubArea(aSub, &area)) return QV_RESULT_OK;
  QvDisplayInfo& info = *mInternal->mSubDisplays[aSub];
  QvDisplayRect image;
  // Places the scaled image in the coordinates of the display area. Its edges may lie outside the
  // area, and that overhang is what there is to scroll.
  image.left = area.left + info.mOffsetX;
  image.top = area.top + info.mOffsetY;
  image.right = image.left + static_cast<int32_t>(aImageWidth * info.mZoomRatio);
  image.bottom = image.top + static_cast<int32_t>(aImageHeight * info.mZoomRatio);
  {
    std::lock_guard<std::mutex> lock(gScrollMutex);
    // An unchanged view ends here, so repeated drawing of a still image neither touches the window
    // nor asks for another background fill.
    if (SameRect(image, gLastScrollImage) && SameRect(area, gLastScrollArea)) return QV_RESULT_OK;
    gLastScrollImage = image;
    gLastScrollArea = area;
  }
  // The mutex is already released when the window is called, so whatever the window does in
  // response cannot block on it. A window supplied by the caller gets no scroll bars from here.
  QvWindow* window = mInternal->mWindow;
  if (window != nullptr && !mInternal->mExternalWindow) window->SetScrollBars(image, area);
  info.mRefillBackground = true;
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::SetBackgroundColor(unsigned char aRed, unsigned char aGreen, unsigned char aBlue) {
  // Packs the colour with red in the high byte: red 255, green 128, blue 0 becomes 0xFF8000.
  // GetBackgroundColor takes it apart in the same order.
  mInternal->mFillColor = aBlue + 256u * aGreen + 65536u * aRed;
  OnPaint();
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetBackgroundColor(unsigned char& aRed, unsigned char& aGreen,
                                         unsigned char& aBlue) const {
  uint32_t c = mInternal->mFillColor;
  // Each cast keeps the low eight bits, so the shifts need no masks.
  aRed = static_cast<unsigned char>(c >> 16);
  aGreen = static_cast<unsigned char>(c >> 8);
  aBlue = static_cast<unsigned char>(c);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::SetRGBMode(unsigned long aMode) {
  if (aMode > 1) return Fail("Invalid RGB mode", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  mInternal->mRGBMode = static_cast<uint32_t>(aMode);
  // The record exists only after an opening, hence the test. On a closed display the mode is just
  // stored and is there for the next opening.
  if (IsOpened()) mInternal->mSubDisplays[0]->mReinitDisplay = true;
  return QV_RESULT_OK;
}
unsigned long QvDisplayEx::GetRGBMode() const { return mInternal->mRGBMode; }

QvResult QvDisplayEx::SetMemoryType(unsigned long aType) {
  if (aType > 1) return Fail("Invalid memory type!", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  mInternal->mMemoryType = static_cast<uint32_t>(aType);
  // Handled like the RGB mode: stored in every case, flagged on the first record only while the
  // display is open.
  if (IsOpened()) mInternal->mSubDisplays[0]->mReinitDisplay = true;
  return QV_RESULT_OK;
}
unsigned long QvDisplayEx::GetMemoryType() const { return mInternal->mMemoryType; }

static QvDisplayInfo& Placeholder() {
  // One object shared by all failing calls of GetSubDisplayInfo, which has to return a reference
  // to something. It is made on first use and holds the constructor's values, such as a zoom ratio
  // of 1.0.
  static QvDisplayInfo placeholder;
  return placeholder;
}

const QvDisplayInfo& QvDisplayEx::GetSubDisplayInfo(unsigned short aSub) const {
  QvResult result;
  if (!CheckSub(aSub, "GetSubDisplayInfo", &result)) return Placeholder();
  // The reference is to the live record, not a copy. It ends when the display is destroyed or
  // opened again, because FinishOpen deletes the old records.
  return *mInternal->mSubDisplays[aSub];
}

// Never waits for the window: the refresh is queued to its thread, at most one at a time.
void QvDisplayEx::UpdateWndPixelInfo() {
  QvWindow* window = mInternal->mWindow;
  if (window != nullptr && !mInternal->mExternalWindow) window->PostPixelInfo();
}

// Opening ------------------------------------------------------------------------------------------

// The screen of the current system display; the default display's when that device is gone.
static QScreen* SystemDisplayScreen() {
  const std::vector<DisplayDeviceEntry>& list = DisplayDeviceList();
  const uint16_t index = gCurrentSystemDisplay;
  QScreen* screen = nullptr;
  // The stored index can be past the end when a device has gone since it was chosen; the primary
  // screen then stands in. That may itself be null, so the caller has to check.
  if (index < list.size() && !list[index].mDefault) screen = qvp::dd::DeviceScreen(list[index].mGuid);
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

static QvResult AppReady() {
  // Screens and widgets need the Qt application object, so this runs before the first use of
  // either, both in the two Open methods and in the screen size queries.
  return qvp::ui::EnsureApplication() == qvp::ui::AppStatus::kReady ? QV_RESULT_OK : QV_RESULT_DD_ERROR;
}

QvResult QvDisplayEx::Open(void* aParent, unsigned short aX, unsigned short aY, unsigned short aWidth,
                           unsigned short aHeight, unsigned short aColumns, unsigned short aRows,
                           bool aFullScreen) {
  Internal& in = *mInternal;
  if (IsOpened())
    return Fail("Display must be close for QvDisplayEx::Open()", QV_RESULT_STATE_ERROR, __LINE__);
  if (aWidth < 4 || aHeight < 1)
    return Fail("Invalid window size, must be larger or equal to 4x1", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  if (aColumns < 1 || aRows < 1)
    return Fail("Invalid grid size, must be at least 1x1", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  if (AppReady() != QV_RESULT_OK)
    return Fail("Could not create display window", QV_RESULT_DD_ERROR, __LINE__);
  QWidget* parent = nullptr;
  if (aParent != nullptr) {
    // The handle is accepted only if LiveWidget finds a widget for it; otherwise the opening fails
    // instead of using the pointer.
    parent = Internal::LiveWidget(aParent);
    if (parent == nullptr) return Fail("Could not create display window", QV_RESULT_DD_ERROR, __LINE__);
  }
  // Each side has its own default, so a caller may give the width and leave the height at 480.
  int width = aWidth == DEFAULT_SIZE ? 640 : aWidth, height = aHeight == DEFAULT_SIZE ? 480 : aHeight;
  // A full-screen window covers the screen of the system display chosen; a windowed one opens on the
  // default display.
  QScreen* screen = aFullScreen ? SystemDisplayScreen() : QGuiApplication::primaryScreen();
  // Without any screen the limits fall back to 640x480, so the clipping below still has something
  // to work with.
  QRect usable = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  QRect full = screen != nullptr ? screen->geometry() : usable;
  int x = aX, y = aY;
  if (!aFullScreen) {
    // The window frame belongs to the window system and is not known before the window shows: the
    // client size is cut to the usable area.
    if (width > usable.width()) {
      x = 0;
      width = usable.width();
    }
    if (height > usable.height()) {
      y = 0;
      height = usable.height();
    }
  }
  // Set before the window exists, because OnCreate reads it to decide whether the window counts as
  // one of the library's own.
  in.mExternalWindow = false;
  auto* window = new QvWindow(this, aFullScreen, parent, false);
  in.mWindow = window;
  // The window's name is also the first title: the pixel information then follows a name, not a bare
  // separator, until the caller gives a title of its own.
  window->SetTitle("QvDisplayEx");
  window->setCursor(Qt::CrossCursor);
  if (aFullScreen) {
    // The flags, the screen and the geometry are all set before the window is shown, so it appears
    // in full size on the chosen screen right away.
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (screen != nullptr) window->setScreen(screen);
    window->setGeometry(full);
  } else {
    window->resize(width, height);
    if (aX != DEFAULT_POSITION || aY != DEFAULT_POSITION)
      window->move(aX == DEFAULT_POSITION ? window->x() : x, aY == DEFAULT_POSITION ? window->y() : y);
  }
  // The window is the timer's parent, so both go together. Its ticks are what ends the wait in
  // PumpGUIMessage when no other event comes.
  in.mTimer = new QTimer(window);
  in.mTimer->setInterval(500);
  in.mTimer->start();
  window->show();
  // A shown window takes the keyboard, whether or not a window manager gives it.
  window->activateWindow();
  // The grid has to be known before FinishOpen, which makes one record for each cell.
  in.mRows = aRows;
  in.mColumns = aColumns;
  in.mFocused = false;
  in.mFocusedSubDisplay = 0;
  QvResult result =
      InitDisplay(static_cast<unsigned short>(width), static_cast<unsigned short>(height), aFullScreen);
  if (result != QV_RESULT_OK) {
    // Undoes the opening: with the window gone and mOpened still false, the caller can try Open
    // again on the same object.
    window->Detach();
    delete window;
    in.mWindow = nullptr;
    return result;
  }
  return FinishOpen(aWidth, aHeight);
}

QvResult QvDisplayEx::Open(void* aWindow, unsigned short aColumns, unsigned short aRows, bool aFullScreen) {
  Internal& in = *mInternal;
  if (IsOpened())
    return Fail("Display must be close for QvDisplayEx::Open()", QV_RESULT_STATE_ERROR, __LINE__);
  if (aColumns < 1 || aRows < 1)
    return Fail("Invalid grid size, must be at least 1x1", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  if (AppReady() != QV_RESULT_OK)
    return Fail("Could not create display window", QV_RESULT_DD_ERROR, __LINE__);
  QWidget* host = Internal::LiveWidget(aWindow);
  if (host == nullptr) return Fail("aWindow parameter must be a HWND!", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  // The host stays the caller's: the library adds a child to it, and on failure or Close deletes
  // that child alone.
  in.mExternalWindow = true;
  host->show();
  // The library's wrapper of the host: a child covering its client area, where the images show.
  auto* window = new QvWindow(this, aFullScreen, host, true);
  // The host's own rectangle starts at 0,0, which is what a child's geometry is measured from.
  window->setGeometry(host->rect());
  window->show();
  in.mWindow = window;
  in.mRows = aRows;
  in.mColumns = aColumns;
  in.mFocused = false;
  in.mFocusedSubDisplay = 0;
  unsigned short width = static_cast<unsigned short>(host->frameGeometry().width());
  unsigned short height = static_cast<unsigned short>(host->frameGeometry().height());
  QvResult result = InitDisplay(width, height, aFullScreen);
  if (result != QV_RESULT_OK) {
    window->Detach();
    delete window;
    in.mWindow = nullptr;
    return result;
  }
  return FinishOpen(width, height);
}

QvResult QvDisplayEx::FinishOpen(unsigned short aWidth, unsigned short aHeight) {
  Internal& in = *mInternal;
  // Records of an earlier opening are dropped only now, so every opening starts with fresh views,
  // flags and counters whatever the old grid was.
  for (QvDisplayInfo* info : in.mSubDisplays) delete info;
  in.mSubDisplays.clear();
  for (int i = 0; i < in.mRows * in.mColumns; ++i) in.mSubDisplays.push_back(new QvDisplayInfo());
  // Raised only after the records exist: from here on the index check passes, and the methods
  // behind it go straight into mSubDisplays.
  in.mOpened = true;
  for (unsigned short sub = 0; sub < GetSubDisplayCount(); ++sub) {
    UpdateSubDisplay(sub);
    // Nothing is shown yet: an empty image, so that no scroll bar takes room from the area.
    UpdateScrollBars(sub, 0, 0, aWidth, aHeight);
  }
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::Close() {
  QvResult result;
  if (!CheckOpen("Close", &result)) return result;
  // The threads are stopped before the state gate is taken. Drawing runs under that gate, so a
  // thread still in the middle of an image can finish instead of being held up by the caller that
  // waits for it.
  result = StopDisplaying();
  if (result != QV_RESULT_OK) return result;
  // Waits for a drawing in progress to end, so that the device is not taken down under it.
  QvGateLock lock(mInternal->mStateGate);
  Internal& in = *mInternal;
  in.mOpened = false;
  CloseDisplay();
  QvWindow* window = in.mWindow;
  // Cleared before the window goes, so anything the window calls on its way out finds the display
  // closed and does not start a second Close.
  in.mWindow = nullptr;
  if (window != nullptr) {
    window->Detach();
    // A window closing by its own event is deleted once that event is over.
    if (window->InClose())
      window->deleteLater();
    else
      delete window;
  }
  return QV_RESULT_OK;
}

// Window operations -----------------------------------------------------------------------------

QvResult QvDisplayEx::Move(short aX, short aY) {
  QvResult result;
  if (!CheckOpen("Move", &result)) return result;
  // Full screen is refused here and in the other window operations below, except for
  // FocusOnWindow.
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot move window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  mInternal->TopWindow()->move(aX, aY);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::Resize(unsigned short aWidth, unsigned short aHeight) {
  QvResult result;
  if (!CheckOpen("Resize", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot resize window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  mInternal->TopWindow()->resize(aWidth, aHeight);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::SetWindowTitle(const char* aTitle) {
  QvResult result;
  if (!CheckOpen("SetWindowTitle", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot change window title in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  if (aTitle == nullptr)
    return Fail("Invalid argument to QvDisplayEx::SetWindowTitle", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  // An own window takes the title through SetTitle, because it adds the pixel information after
  // it; a caller's window simply gets the text.
  if (mInternal->mExternalWindow)
    mInternal->TopWindow()->setWindowTitle(QString::fromUtf8(aTitle));
  else
    mInternal->mWindow->SetTitle(QString::fromUtf8(aTitle));
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::GetWindowTitle(char* aBuffer, unsigned long aSize) const {
  QvResult result;
  if (!CheckOpen("GetWindowTitle", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  if (aBuffer == nullptr || aSize == 0)
    return Fail("Invalid argument to QvDisplayEx::GetWindowTitle", QV_RESULT_INVALID_ARGUMENT, __LINE__);
  // Reads the title the window really shows, so for an own window it can be longer than the text
  // given to SetWindowTitle.
  std::string title = mInternal->TopWindow()->windowTitle().toStdString();
  // Counts UTF-8 bytes and leaves one for the final null: a title of 4 bytes needs a size of at
  // least 5. A size of 0 was refused above, so the subtraction cannot wrap, and a buffer that is
  // too small is left unwritten.
  if (title.size() > aSize - 1) return Fail("Buffer is too small", QV_RESULT_BUFFER_TOO_SMALL, __LINE__);
  std::memcpy(aBuffer, title.c_str(), title.size() + 1);
  return QV_RESULT_OK;
}

bool QvDisplayEx::IsMaximized() const {
  QvResult result;
  if (!CheckOpen("IsMaximized", &result)) return false;
  if (mInternal->mWindow->IsFullScreen()) {
    // False can thus mean "not maximized" or "could not tell"; only the second leaves an entry in
    // the error record.
    Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
    return false;
  }
  return mInternal->TopWindow()->isMaximized();
}

// A closed display is named in the record, as by every other window operation, so that a caller that
// reads the record after the answer does not find some earlier failure's text there.
bool QvDisplayEx::IsMinimized() const {
  QvResult result;
  if (!CheckOpen("IsMinimized", &result)) return false;
  if (mInternal->mWindow->IsFullScreen()) {
    Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
    return false;
  }
  return mInternal->TopWindow()->isMinimized();
}

QvResult QvDisplayEx::MaximizeWindow() {
  QvResult result;
  if (!CheckOpen("MaximizeWindow", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  QWidget* top = mInternal->TopWindow();
  if (top->isMaximized()) return Fail("Window is already maximized", QV_RESULT_STATE_ERROR, __LINE__);
  // Qt keeps the states as separate flags that can be set together, so the minimized one is
  // removed explicitly; the remaining flags are kept.
  top->setWindowState((top->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::MinimizeWindow() {
  QvResult result;
  if (!CheckOpen("MinimizeWindow", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  QWidget* top = mInternal->TopWindow();
  if (top->isMinimized()) return Fail("Window is already minimized", QV_RESULT_STATE_ERROR, __LINE__);
  // The mirror of MaximizeWindow: the maximized flag is dropped, so a later RestoreWindow leads to
  // the normal size.
  top->setWindowState((top->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
  return QV_RESULT_OK;
}

// A closed display is recorded as for IsMinimized: the display control reports the record's text
// with the code.
QvResult QvDisplayEx::RestoreWindow() {
  QvResult result;
  if (!CheckOpen("RestoreWindow", &result)) return result;
  if (mInternal->mWindow->IsFullScreen())
    return Fail("Cannot get window in fullscreen", QV_RESULT_STATE_ERROR, __LINE__);
  QWidget* top = mInternal->TopWindow();
  if (!top->isMinimized() && !top->isMaximized())
    return Fail("Window is already restored", QV_RESULT_STATE_ERROR, __LINE__);
  // Both flags go in one step, so a window that is minimized and also marked as maximized returns
  // straight to its normal size.
  top->setWindowState(top->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  return QV_RESULT_OK;
}

QvResult QvDisplayEx::FocusOnWindow() {
  QvResult result;
  if (!CheckOpen("FocusOnWindow", &result)) return result;
  // The keyboard focus goes to the image window itself and not to the top window, which matters
  // when the images sit inside a caller's window.
  mInternal->mWindow->setFocus();
  return QV_RESULT_OK;
}

// Statics -------------------------------------------------------------------------------------------

unsigned short QvDisplayEx::GetSystemDisplayCount() {
  return static_cast<unsigned short>(DisplayDeviceList().size());
}

QvResult QvDisplayEx::SetCurrentSystemDisplay(unsigned short aIndex) {
  // A static method without a display to report for: a bad index is told by the return code alone,
  // and the earlier choice stays.
  if (aIndex >= GetSystemDisplayCount()) return QV_RESULT_INVALID_ARGUMENT;
  gCurrentSystemDisplay = aIndex;
  return QV_RESULT_OK;
}

unsigned short QvDisplayEx::GetCurrentSystemDisplay() { return gCurrentSystemDisplay; }

unsigned short QvDisplayEx::GetColumnCount(unsigned short aCount) {
  // The smallest square grid that holds the count sets the columns: 5 has a root of about 2.24 and
  // gives 3 columns. A count of 0 gives 1, which also protects the division in GetRowCount.
  auto c = static_cast<unsigned short>(std::ceil(std::sqrt(static_cast<double>(aCount))));
  return c == 0 ? 1 : c;
}

unsigned short QvDisplayEx::GetRowCount(unsigned short aCount) {
  unsigned short c = GetColumnCount(aCount);
  // Rounds up, so a partly filled last row still counts: 5 in 3 columns is 1 row and a rest of 2,
  // hence 2 rows. Two rows of 3 leave one cell empty.
  auto r = static_cast<unsigned short>(aCount / c + (aCount % c != 0 ? 1 : 0));
  return r == 0 ? 1 : r;
}

unsigned long QvDisplayEx::GetCurrentDisplayWidth() {
  // Measures the primary screen, whatever SetCurrentSystemDisplay has chosen. Zero means that
  // there is no application or no screen.
  if (AppReady() != QV_RESULT_OK || QGuiApplication::primaryScreen() == nullptr) return 0;
  return static_cast<unsigned long>(QGuiApplication::primaryScreen()->geometry().width());
}

unsigned long QvDisplayEx::GetCurrentDisplayHeight() {
  if (AppReady() != QV_RESULT_OK || QGuiApplication::primaryScreen() == nullptr) return 0;
  return static_cast<unsigned long>(QGuiApplication::primaryScreen()->geometry().height());
}

bool QvDisplayEx::PumpGUIMessage() {
  // Without this test a call with no own window left could wait for an event that does not come,
  // since the timers went with the windows.
  if (gOpenWindows == 0) return false;
  // One blocking pass of the event loop; the 500 ms timer of every own window bounds the wait.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The exchange reads and clears the flag in one step. When the last window closes during this
  // pass the answer is still true once, so the caller gets a turn to react; the next call returns
  // false at the top.
  return gOpenWindows != 0 || gWakePump.exchange(false);
}

void QvDisplayEx::PerformGUIMessagePump() {
  // Runs until the last own window is gone. Windows supplied by callers do not keep it going, and
  // with no own window it returns at once.
  while (PumpGUIMessage()) {
  }
}

// Hooks ---------------------------------------------------------------------------------------------

bool QvDisplayEx::OnCreate() {
  if (!mInternal->mExternalWindow) ++gOpenWindows;
  return true;
}

// A move matters as much as a resize, because the display's bounds hold its position too; both
// take the same path.
void QvDisplayEx::OnMove(unsigned int, unsigned int) { OnSize(0, 0); }

void QvDisplayEx::OnSize(unsigned int, unsigned int) {
  // Size events also arrive while Open is still building the window; they are ignored here because
  // mOpened is not yet set.
  if (!IsOpened() || DeviceMissing(*mInternal)) return;
  {
    QvGateLock lock(mInternal->mStateGate);
    // Tested again under the gate, since the first look was taken without it and the device may
    // have gone in between.
    if (mInternal->mDisplay) mInternal->mDisplay->RefreshBounds();
  }
  // Follows the gated block because RefreshScrollBars takes the state gate itself. The bounds are
  // new by then, so the bars and the repaint after them use the changed area.
  for (unsigned short sub = 0; sub < GetSubDisplayCount(); ++sub) RefreshScrollBars(sub);
  OnPaint();
}

void QvDisplayEx::OnMinMaxInfo(unsigned long& aMinWidth, unsigned long& aMinHeight, unsigned long& aMaxWidth,
                               unsigned long& aMaxHeight) {
  // The smallest size is the same 4x1 that Open demands.
  aMinWidth = 4;
  aMinHeight = 1;
  aMaxWidth = 16384;
  aMaxHeight = 16384;
}

// The count goes down when the own window is destroyed (QvWindow's destructor), however it closes.
void QvDisplayEx::OnClose() {
  // Set before Close, and even when the display is no longer open, so the pump learns of the
  // closing in every case.
  if (!mInternal->mExternalWindow) gWakePump = true;
  if (IsOpened()) Close();
}

void ForgetOwnWindow() {
  uint16_t count = gOpenWindows;
  // Takes one off but stops at zero: a plain decrement at zero would wrap the 16-bit count to
  // 65535 and keep the pump running. When another thread changes the count first, the exchange
  // fails, loads the new value into count and the loop tests it again.
  while (count != 0 && !gOpenWindows.compare_exchange_weak(count, static_cast<uint16_t>(count - 1))) {
  }
}
