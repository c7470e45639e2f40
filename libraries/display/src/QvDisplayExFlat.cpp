// The display's flat functions: each forwards to one operation of the display and catches everything.
#include "QvDisplayEx.h"
#include "QvRGBFilter.h"

namespace {

// Runs aCall on a live handle; a null handle, or anything thrown, gives aNeutral.
template <class T, class Call>
T Forward(QvDisplayEx* aHandle, T aNeutral, Call&& aCall) noexcept {
  // The null test comes before the try block because binding aCall's reference parameter to
  // *aHandle needs a real object. The callable does not run at all here, so output arguments of
  // the flat function keep their old contents.
  if (aHandle == nullptr) return aNeutral;
  try {
    return aCall(*aHandle);
  } catch (...) {
    // The function is noexcept, so an exception that got past this handler would end the process
    // through std::terminate. The exception's type and text are dropped; the caller sees only
    // aNeutral.
    return aNeutral;
  }
}

// Variant for operations without a result. With nothing to return, a null handle, a throw and a
// normal run all look the same to the caller.
template <class Call>
void ForwardVoid(QvDisplayEx* aHandle, Call&& aCall) noexcept {
  if (aHandle == nullptr) return;
  try {
    aCall(*aHandle);
  } catch (...) {
  }
}

// Counterpart of Forward for class-level operations that need no display object, so there is no
// handle to test and aNeutral comes back only after a throw.
template <class T, class Call>
T Static(T aNeutral, Call&& aCall) noexcept {
  try {
    return aCall();
  } catch (...) {
    return aNeutral;
  }
}

// Forward hands this back both for a null handle and for an exception, so
// QV_RESULT_INVALID_ARGUMENT from a flat function does not tell which of the two happened.
constexpr QvResult kNoHandle = QV_RESULT_INVALID_ARGUMENT;

}  // namespace

// Works only inside a function whose handle parameter is called aHandle, and aCall must name the
// display d, the lambda's parameter. Capturing by reference is sound because Forward runs the
// lambda before it returns, while the flat function's parameters still exist.
#define QV_FORWARD_RESULT(aCall) \
  Forward<QvResult>(aHandle, kNoHandle, [&](QvDisplayEx& d) -> QvResult { return aCall; })
// The neutral value is aType(0), and the result is cast to aType, so a bool becomes int 1 or 0. A
// 0 can therefore be a real answer, a null handle or a throw. aType must be a single-word type
// name, because it is used in a function-style cast.
#define QV_FORWARD_VALUE(aType, aCall) \
  Forward<aType>(aHandle, aType(0), [&](QvDisplayEx& d) -> aType { return aType(aCall); })

// A failed allocation or a throwing constructor shows up as a null handle, which the other
// functions accept and answer with their neutral value. The caller owns the object and gives it
// back through QvDisplayEx_Destroy.
QvDisplayEx* QvDisplayEx_Init(void) noexcept {
  try {
    return QV_NEW QvDisplayEx();
  } catch (...) {
    return nullptr;
  }
}

// Taking the address of d gives back the pointer the caller passed in, so this deletes the object
// made by QvDisplayEx_Init. Null is ignored, but the caller's own pointer is not cleared and must
// not be used again afterwards.
void QvDisplayEx_Destroy(QvDisplayEx* aHandle) noexcept {
  ForwardVoid(aHandle, [](QvDisplayEx& d) { delete &d; });
}

QvResult QvDisplayEx_Center(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.Center(aSub));
}
// Flags cross this interface as int and are compared with zero, so 1, 2 and -1 all arrive as true.
QvResult QvDisplayEx_CenterLock(QvDisplayEx* aHandle, uint16_t aSub, int aLock) noexcept {
  return QV_FORWARD_RESULT(d.CenterLock(aSub, aLock != 0));
}
QvResult QvDisplayEx_Close(QvDisplayEx* aHandle) noexcept { return QV_FORWARD_RESULT(d.Close()); }
QvResult QvDisplayEx_Display(QvDisplayEx* aHandle, QvImageBuffer* aBuffer, uint16_t aSub,
                             uint32_t aFlags) noexcept {
  // The method takes a reference, so the pointer has to be checked before it is dereferenced. A
  // null buffer and a null handle give the same result code.
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.Display(*aBuffer, aSub, aFlags));
}
// Reaches the Display overload for raw pixel memory instead of an image buffer. The pointer, size
// and dimensions are passed on exactly as given, with no comparison between them at this level.
QvResult QvDisplayEx_DisplayUser(QvDisplayEx* aHandle, const unsigned char* aData, uint32_t aSize,
                                 uint16_t aWidth, uint16_t aHeight, int64_t aPixelType, uint16_t aSub,
                                 uint32_t aFlags) noexcept {
  return QV_FORWARD_RESULT(d.Display(aData, aSize, aWidth, aHeight, aPixelType, aSub, aFlags));
}
QvResult QvDisplayEx_FocusOnSubDisplay(QvDisplayEx* aHandle, uint16_t aSub, int aFocus) noexcept {
  return QV_FORWARD_RESULT(d.FocusOnSubDisplay(aSub, aFocus != 0));
}
QvResult QvDisplayEx_FocusOnWindow(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_RESULT(d.FocusOnWindow());
}
QvResult QvDisplayEx_GetBackgroundColor(QvDisplayEx* aHandle, unsigned char* aRed, unsigned char* aGreen,
                                        unsigned char* aBlue) noexcept {
  // All three outputs are checked before the call, so one null pointer means that none of the
  // colours is written.
  if (aRed == nullptr || aGreen == nullptr || aBlue == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.GetBackgroundColor(*aRed, *aGreen, *aBlue));
}
// The fallback after a throw is 1 here and in QvDisplayEx_GetRowCount, while the other class-level
// getters fall back to 0.
uint16_t QvDisplayEx_GetColumnCount(uint16_t aCount) noexcept {
  return Static<uint16_t>(1, [&] { return QvDisplayEx::GetColumnCount(aCount); });
}
uint32_t QvDisplayEx_GetCurrentDisplayHeight(void) noexcept {
  return Static<uint32_t>(0, [] { return uint32_t(QvDisplayEx::GetCurrentDisplayHeight()); });
}
uint32_t QvDisplayEx_GetCurrentDisplayWidth(void) noexcept {
  return Static<uint32_t>(0, [] { return uint32_t(QvDisplayEx::GetCurrentDisplayWidth()); });
}
uint16_t QvDisplayEx_GetCurrentSystemDisplay(void) noexcept {
  return Static<uint16_t>(0, [] { return QvDisplayEx::GetCurrentSystemDisplay(); });
}
uint16_t QvDisplayEx_GetFocusedSubDisplay(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_VALUE(uint16_t, d.GetFocusedSubDisplay());
}
uint32_t QvDisplayEx_GetLastImageID(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(uint32_t, d.GetLastImageID(aSub));
}
// The status object is unwrapped to its numeric Value, so callers need no knowledge of the status
// class.
uint32_t QvDisplayEx_GetLastImageStatus(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(uint32_t, d.GetLastImageStatus(aSub).Value);
}
uint32_t QvDisplayEx_GetLastTimestamp(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(uint32_t, d.GetLastTimestamp(aSub));
}
// Returns the address of the monitor that the display refers to, not a copy, and no ownership
// passes to the caller. The template argument is spelled out because a bare nullptr would make T
// deduce as std::nullptr_t.
const QvPerfMonitor* QvDisplayEx_GetPerformanceMonitor(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return Forward<const QvPerfMonitor*>(aHandle, nullptr,
                                       [&](QvDisplayEx& d) { return &d.GetPerformanceMonitor(aSub); });
}
uint32_t QvDisplayEx_GetRGBMode(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_VALUE(uint32_t, d.GetRGBMode());
}
uint16_t QvDisplayEx_GetRowCount(uint16_t aCount) noexcept {
  return Static<uint16_t>(1, [&] { return QvDisplayEx::GetRowCount(aCount); });
}
QvResult QvDisplayEx_GetSubDisplay(QvDisplayEx* aHandle, uint16_t aSub, int16_t* aX, int16_t* aY,
                                   uint16_t* aWidth, uint16_t* aHeight) noexcept {
  if (aX == nullptr || aY == nullptr || aWidth == nullptr || aHeight == nullptr)
    return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.GetSubDisplay(aSub, *aX, *aY, *aWidth, *aHeight));
}
uint16_t QvDisplayEx_GetSubDisplayCount(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_VALUE(uint16_t, d.GetSubDisplayCount());
}
uint32_t QvDisplayEx_GetSubDisplayFlag(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(uint32_t, d.GetSubDisplayFlag(aSub));
}
// The position goes in by value and the index comes out through aSub; the returned code tells
// whether the lookup worked, so index 0 stays distinguishable from a failure.
QvResult QvDisplayEx_GetSubDisplayIndex(QvDisplayEx* aHandle, uint16_t aX, uint16_t aY,
                                        uint16_t* aSub) noexcept {
  if (aSub == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.GetSubDisplayIndex(aX, aY, *aSub));
}
uint16_t QvDisplayEx_GetSystemDisplayCount(void) noexcept {
  return Static<uint16_t>(0, [] { return QvDisplayEx::GetSystemDisplayCount(); });
}
void* QvDisplayEx_GetWindowHandle(QvDisplayEx* aHandle) noexcept {
  return Forward<void*>(aHandle, nullptr, [](QvDisplayEx& d) { return d.GetWindowHandle(); });
}
QvResult QvDisplayEx_GetWindowTitle(QvDisplayEx* aHandle, char* aBuffer, uint32_t aSize) noexcept {
  return QV_FORWARD_RESULT(d.GetWindowTitle(aBuffer, aSize));
}
QvResult QvDisplayEx_GetZoomRatio(QvDisplayEx* aHandle, uint16_t aSub, double* aRatio) noexcept {
  if (aRatio == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.GetZoomRatio(aSub, *aRatio));
}
int QvDisplayEx_HasRGBFilter(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(int, d.HasRGBFilter(aSub));
}
// The answer goes through aLocked and the return value carries the result code, unlike the int
// queries below, where 0 also covers a null handle. If the handle is null, *aLocked keeps its
// previous value.
QvResult QvDisplayEx_IsCenterLocked(QvDisplayEx* aHandle, uint16_t aSub, bool* aLocked) noexcept {
  if (aLocked == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.IsCenterLocked(aSub, *aLocked));
}
int QvDisplayEx_IsDisplaying(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_VALUE(int, d.IsDisplaying(aSub));
}
int QvDisplayEx_IsFocusedOnSubDisplay(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_VALUE(int, d.IsFocusedOnSubDisplay());
}
int QvDisplayEx_IsMaximized(QvDisplayEx* aHandle) noexcept { return QV_FORWARD_VALUE(int, d.IsMaximized()); }
int QvDisplayEx_IsMinimized(QvDisplayEx* aHandle) noexcept { return QV_FORWARD_VALUE(int, d.IsMinimized()); }
int QvDisplayEx_IsOpened(QvDisplayEx* aHandle) noexcept { return QV_FORWARD_VALUE(int, d.IsOpened()); }
int QvDisplayEx_IsUsingExternalWindow(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_VALUE(int, d.IsUsingExternalWindow());
}
QvResult QvDisplayEx_MaximizeWindow(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_RESULT(d.MaximizeWindow());
}
QvResult QvDisplayEx_MinimizeWindow(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_RESULT(d.MinimizeWindow());
}
// Passing three arguments picks the Move overload for the image in one sub-display;
// QvDisplayEx_MoveWindow passes two shorts and reaches the overload without a sub-display.
QvResult QvDisplayEx_Move(QvDisplayEx* aHandle, uint16_t aSub, int32_t aX, int32_t aY) noexcept {
  return QV_FORWARD_RESULT(d.Move(static_cast<unsigned short>(aSub), int(aX), int(aY)));
}
QvResult QvDisplayEx_MoveWindow(QvDisplayEx* aHandle, int16_t aX, int16_t aY) noexcept {
  return QV_FORWARD_RESULT(d.Move(static_cast<short>(aX), static_cast<short>(aY)));
}
void QvDisplayEx_OnClose(QvDisplayEx* aHandle) noexcept {
  ForwardVoid(aHandle, [](QvDisplayEx& d) { d.OnClose(); });
}
int QvDisplayEx_OnCreate(QvDisplayEx* aHandle) noexcept { return QV_FORWARD_VALUE(int, d.OnCreate()); }
void QvDisplayEx_OnMinMaxInfo(QvDisplayEx* aHandle, uint32_t* aMinWidth, uint32_t* aMinHeight,
                              uint32_t* aMaxWidth, uint32_t* aMaxHeight) noexcept {
  // There is no result code to return, so a null pointer among the four simply leaves everything
  // untouched.
  if (aMinWidth == nullptr || aMinHeight == nullptr || aMaxWidth == nullptr || aMaxHeight == nullptr) return;
  ForwardVoid(aHandle, [&](QvDisplayEx& d) {
    // The method takes its limits as unsigned long references, a different type from uint32_t and
    // 64 bits wide on some platforms, so locals stand in between. They start with the caller's
    // values: a limit of 320 that the method does not change is written back as 320.
    unsigned long minWidth = *aMinWidth, minHeight = *aMinHeight, maxWidth = *aMaxWidth,
                  maxHeight = *aMaxHeight;
    // The copies back happen only after this call returns. If it throws, ForwardVoid swallows the
    // exception and the caller's four values stay as they were.
    d.OnMinMaxInfo(minWidth, minHeight, maxWidth, maxHeight);
    *aMinWidth = uint32_t(minWidth);
    *aMinHeight = uint32_t(minHeight);
    *aMaxWidth = uint32_t(maxWidth);
    *aMaxHeight = uint32_t(maxHeight);
  });
}
void QvDisplayEx_OnMove(QvDisplayEx* aHandle, uint32_t aX, uint32_t aY) noexcept {
  ForwardVoid(aHandle, [&](QvDisplayEx& d) { d.OnMove(aX, aY); });
}
void QvDisplayEx_OnPaint(QvDisplayEx* aHandle) noexcept {
  ForwardVoid(aHandle, [](QvDisplayEx& d) { d.OnPaint(); });
}
void QvDisplayEx_OnSize(QvDisplayEx* aHandle, uint32_t aWidth, uint32_t aHeight) noexcept {
  ForwardVoid(aHandle, [&](QvDisplayEx& d) { d.OnSize(aWidth, aHeight); });
}
QvResult QvDisplayEx_Open(QvDisplayEx* aHandle, void* aParent, uint16_t aX, uint16_t aY, uint16_t aWidth,
                          uint16_t aHeight, uint16_t aColumns, uint16_t aRows, int aFullScreen) noexcept {
  return QV_FORWARD_RESULT(d.Open(aParent, aX, aY, aWidth, aHeight, aColumns, aRows, aFullScreen != 0));
}
// Uses the Open overload that takes a window and a grid but no position or size, whereas
// QvDisplayEx_Open supplies a parent with both.
QvResult QvDisplayEx_OpenEx(QvDisplayEx* aHandle, void* aWindow, uint16_t aColumns, uint16_t aRows,
                            int aFullScreen) noexcept {
  return QV_FORWARD_RESULT(d.Open(aWindow, aColumns, aRows, aFullScreen != 0));
}
// Has its own try block because Static must return a value and its neutral parameter cannot be of
// type void.
void QvDisplayEx_PerformGUIMessagePump(void) noexcept {
  try {
    QvDisplayEx::PerformGUIMessagePump();
  } catch (...) {
  }
}
// The conditional fixes the result at exactly 1 or 0; a throw also reads as 0.
int QvDisplayEx_PumpGUIMessage(void) noexcept {
  return Static<int>(0, [] { return QvDisplayEx::PumpGUIMessage() ? 1 : 0; });
}
QvResult QvDisplayEx_RemoveRGBFilter(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.RemoveRGBFilter(aSub));
}
QvResult QvDisplayEx_ResizeWindow(QvDisplayEx* aHandle, uint16_t aWidth, uint16_t aHeight) noexcept {
  return QV_FORWARD_RESULT(d.Resize(aWidth, aHeight));
}
QvResult QvDisplayEx_RestoreWindow(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_RESULT(d.RestoreWindow());
}
QvResult QvDisplayEx_SetBackgroundColor(QvDisplayEx* aHandle, unsigned char aRed, unsigned char aGreen,
                                        unsigned char aBlue) noexcept {
  return QV_FORWARD_RESULT(d.SetBackgroundColor(aRed, aGreen, aBlue));
}
// Applies to the class as a whole, not to one display, so it takes no handle; a throw is reported
// with the same code as a bad argument.
QvResult QvDisplayEx_SetCurrentSystemDisplay(uint16_t aIndex) noexcept {
  return Static<QvResult>(QV_RESULT_INVALID_ARGUMENT,
                          [&] { return QvDisplayEx::SetCurrentSystemDisplay(aIndex); });
}
QvResult QvDisplayEx_SetRGBFilter(QvDisplayEx* aHandle, uint16_t aSub, const QvRGBFilter* aFilter) noexcept {
  // A null filter is refused and does not clear the current one; QvDisplayEx_RemoveRGBFilter is
  // the call for that.
  if (aFilter == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.SetRGBFilter(aSub, *aFilter));
}
QvResult QvDisplayEx_SetRGBMode(QvDisplayEx* aHandle, uint32_t aMode) noexcept {
  return QV_FORWARD_RESULT(d.SetRGBMode(aMode));
}
QvResult QvDisplayEx_SetSubDisplayFlag(QvDisplayEx* aHandle, uint16_t aSub, uint32_t aFlags) noexcept {
  return QV_FORWARD_RESULT(d.SetSubDisplayFlag(aSub, aFlags));
}
// The title pointer is handed on without being dereferenced here, so no null test guards it at
// this level.
QvResult QvDisplayEx_SetWindowTitle(QvDisplayEx* aHandle, const char* aTitle) noexcept {
  return QV_FORWARD_RESULT(d.SetWindowTitle(aTitle));
}
QvResult QvDisplayEx_StartDisplaying(QvDisplayEx* aHandle, QvImageBuffer* aBuffer, uint16_t aSub,
                                     uint32_t aFlags) noexcept {
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QV_FORWARD_RESULT(d.StartDisplaying(*aBuffer, aSub, aFlags));
}
QvResult QvDisplayEx_StopDisplaying(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.StopDisplaying(aSub));
}
// Calls StopDisplaying without an index, a different overload from the one that
// QvDisplayEx_StopDisplaying uses for a single sub-display.
QvResult QvDisplayEx_StopDisplayingAll(QvDisplayEx* aHandle) noexcept {
  return QV_FORWARD_RESULT(d.StopDisplaying());
}
QvResult QvDisplayEx_ZoomFit(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.ZoomFit(aSub));
}
QvResult QvDisplayEx_ZoomFullRes(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.ZoomFullRes(aSub));
}
QvResult QvDisplayEx_ZoomIn(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.ZoomIn(aSub));
}
QvResult QvDisplayEx_ZoomOut(QvDisplayEx* aHandle, uint16_t aSub) noexcept {
  return QV_FORWARD_RESULT(d.ZoomOut(aSub));
}
// Sets the ratio that QvDisplayEx_GetZoomRatio reads back; the value is passed through with no
// range check at this level.
QvResult QvDisplayEx_ZoomRatio(QvDisplayEx* aHandle, uint16_t aSub, double aRatio) noexcept {
  return QV_FORWARD_RESULT(d.ZoomRatio(aSub, aRatio));
}
