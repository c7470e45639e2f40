// QvDispComp: the display control. One QvDisplayEx in front of scripts and forms: a host places the
// control, initialises it, opens a display of one or more sub-displays and hands it images, as image
// buffer objects, as tokens of library buffers or as raw pixels.
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>
#include <QvDialogs.h>
#include <QvDisplayEx.h>
#include <QvImageBuffer.h>
#include <QvRGBFilter.h>

#include <map>
#include <memory>
#include <vector>

#include "QvAutoFramework.h"
#include "QvAutoMembers.h"
#include "QvAutoScript.h"
#include "QvDispComp.h"
#include "qvp/module_path.h"
#include "qvp/ui/application.h"
#include "qvp/ui/color_dialog.h"
#include "qvp/ui/menu.h"

namespace qvauto {
namespace {

using qvdisp::CLSID_QvDisplay;
using qvdisp::DIID__DQvDisplay;
using qvdisp::DIID__DQvDisplayEvents;
using qvdisp::IID_IQvControlWidget;
using qvdisp::IID_IQvImageBuffer;
using qvdisp::IID_IQvRGBFilter;
using qvdisp::IQvControlWidget;
using qvdisp::LIBID_QVDISPCOMPLib;

// Monitor() creates an object of this class and asks it for this interface. It then calls
// SetPrivateHandle by name, so the component needs nothing of the other one at build time beyond
// these two identities.
constexpr CLSID CLSID_QvPerfMonitor = MakeGuid("{03295450-7AC8-4CF5-9181-B1E8C6B80F43}");
constexpr IID IID_IQvPerfMonitor = MakeGuid("{1033127E-968A-412F-812B-8D1F32F4A497}");

// These two codes are what a caller gets from SetNotSupported() and GetNotSupported(). The error
// text is reported separately, so both helpers return these constants instead of the result of
// ReportError().
constexpr HRESULT CTL_E_SETNOTSUPPORTED = Code(0x800A017Fu);
constexpr HRESULT CTL_E_GETNOTSUPPORTED = Code(0x800A018Au);
// Tells an object that has the right interface but yields no usable handle from one that is
// missing or of the wrong kind, which is reported as kInvalidArgument.
constexpr uint32_t kInvalidObject = 17;
// Used by PutStarted() when a script writes IsStarted = true or IsStopped = false: the property
// exists and can stop the display, but it cannot start it.
constexpr uint32_t kReadOnly = 26;
// A new control without a container gets this client size.
constexpr int kTopLevelWidth = 320;
constexpr int kTopLevelHeight = 240;

// The context menus' commands.
enum : int {
  // The numbers link the menu tables to OnCommand() and to FindMenuItem() in BuildContextMenu(). A
  // command must not be 0, because contextMenuEvent() takes 0 to mean that nothing was chosen.
  ID_PROPERTIES = 40001,
  ID_ZOOM_FIT = 40002,
  ID_ZOOM_FULL_RES = 40003,
  ID_ZOOM_IN = 40004,
  ID_ZOOM_OUT = 40005,
  ID_ZOOM_USER = 40006,
  ID_FOCUS = 40007,
  ID_RECENTER = 40009,
  ID_LOCK_CENTER = 40010,
  ID_BACKGROUND = 40011,
  // Appears in menu 201 alone. OnCommand() has no case for it, so it would fall to the default and
  // do nothing.
  ID_DUMMY = 32768,
  ID_CLOSE_PROPERTIES = 32769,
};

using qvp::ui::MenuKind;
using qvp::ui::MenuSpec;

// Menu 122 (the grid), menu 123 (a focused sub-display) and menu 201, which is never shown: it names
// the command that the properties dialog sends back when it closes.
#define QV_DISPLAY_MENU_BODY                                                                       \
  {MenuKind::kSeparator}, {MenuKind::kItem, ID_ZOOM_FIT, "Zoom Fit"},                              \
      {MenuKind::kItem, ID_ZOOM_FULL_RES, "Zoom 1:1"}, {MenuKind::kItem, ID_ZOOM_IN, "Zoom In"},   \
      {MenuKind::kItem, ID_ZOOM_OUT, "Zoom Out"}, {MenuKind::kItem, ID_ZOOM_USER, "Zoom User..."}, \
      {MenuKind::kSeparator}, {MenuKind::kItem, ID_RECENTER, "Recenter"},                          \
      {MenuKind::kItem, ID_LOCK_CENTER, "Lock on center"}, {MenuKind::kSeparator},                 \
      {MenuKind::kItem, ID_BACKGROUND, "Background..."}, {MenuKind::kSeparator},                   \
      {MenuKind::kItem, ID_PROPERTIES, "Properties..."}, {MenuKind::kEndPopup},
// Menus 122 and 123 share their body through the macro and differ in the text of the first item.
// Both texts carry ID_FOCUS, since OnCommand() toggles the focus: "Focus" enters a sub-display and
// "Return" leaves it. The body brings its own kEndPopup, which closes the "Main" popup opened
// here.
constexpr MenuSpec kMenu122[] = {
    {MenuKind::kPopup, 0, "Main"}, {MenuKind::kItem, ID_FOCUS, "Focus"}, QV_DISPLAY_MENU_BODY};
constexpr MenuSpec kMenu123[] = {
    {MenuKind::kPopup, 0, "Main"}, {MenuKind::kItem, ID_FOCUS, "Return"}, QV_DISPLAY_MENU_BODY};
#undef QV_DISPLAY_MENU_BODY
constexpr MenuSpec kMenu201[] = {{MenuKind::kPopup, 0, "Main"},
                                 {MenuKind::kItem, ID_DUMMY, "Dummy"},
                                 {MenuKind::kItem, ID_CLOSE_PROPERTIES, "Close Properties"},
                                 {MenuKind::kEndPopup}};

// The control's members. Read-only properties have a put too, which refuses.
// clang-format off
#define QVAUTO_DQVDISPLAY_MEMBERS(X) \
  X(GET, 1, DialogBased, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 1, DialogBased, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 2, FlagAllowScroll, ((Retval, int32_t, aVal))) \
  X(PUT, 2, FlagAllowScroll, ((In, int32_t, aVal))) \
  X(GET, 3, FlagWait, ((Retval, int32_t, aVal))) \
  X(PUT, 3, FlagWait, ((In, int32_t, aVal))) \
  X(GET, 4, IsClosed, ((Retval, int32_t, aVal))) \
  X(PUT, 4, IsClosed, ((In, int32_t, aVal))) \
  X(GET, 5, IsOpened, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 5, IsOpened, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 6, IsStarted, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 6, IsStarted, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 7, IsStopped, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 7, IsStopped, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 8, PerformanceMonitor, ((Retval, IUnknown*, aVal))) \
  X(PUT, 8, PerformanceMonitor, ((In, IUnknown*, aVal))) \
  X(GET, 9, FlagInvertDeinterlacing, ((Retval, int32_t, aVal))) \
  X(PUT, 9, FlagInvertDeinterlacing, ((In, int32_t, aVal))) \
  X(METHOD, 10, Open, ((In, IUnknown*, aBuf))) \
  X(METHOD, 11, Close, ()) \
  X(METHOD, 12, Display, ((In, IUnknown*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 13, StartDisplaying, ((In, IUnknown*, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 14, StopDisplaying, ()) \
  X(METHOD, 15, Initialize, ((In, IUnknown*, aBuf))) \
  X(GET, 16, FlagBayerGRBG, ((Retval, int32_t, aVal))) \
  X(PUT, 16, FlagBayerGRBG, ((In, int32_t, aVal))) \
  X(GET, 17, FlagBayerGBRG, ((Retval, int32_t, aVal))) \
  X(PUT, 17, FlagBayerGBRG, ((In, int32_t, aVal))) \
  X(GET, 18, FlagBayerRGGB, ((Retval, int32_t, aVal))) \
  X(PUT, 18, FlagBayerRGGB, ((In, int32_t, aVal))) \
  X(GET, 19, FlagBayerBGGR, ((Retval, int32_t, aVal))) \
  X(PUT, 19, FlagBayerBGGR, ((In, int32_t, aVal))) \
  X(GET, 20, FlagBayerInterpolate, ((Retval, int32_t, aVal))) \
  X(PUT, 20, FlagBayerInterpolate, ((In, int32_t, aVal))) \
  X(GET, 21, SubDisplayCount, ((Retval, int32_t, aVal))) \
  X(PUT, 21, SubDisplayCount, ((In, int32_t, aVal))) \
  X(GET, 22, BackgroundColor, ((Retval, uint32_t, aVal))) \
  X(PUT, 22, BackgroundColor, ((In, uint32_t, aVal))) \
  X(GET, 23, BGRMode, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 23, BGRMode, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 24, SystemDisplayCount, ((Retval, int32_t, aVal))) \
  X(PUT, 24, SystemDisplayCount, ((In, int32_t, aVal))) \
  X(GET, 25, CurrentSystemDisplay, ((Retval, int32_t, aVal))) \
  X(PUT, 25, CurrentSystemDisplay, ((In, int32_t, aVal))) \
  X(GET, 26, IsFocusedOnSubDisplay, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 26, IsFocusedOnSubDisplay, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 27, FocusedSubDisplay, ((Retval, int32_t, aVal))) \
  X(PUT, 27, FocusedSubDisplay, ((In, int32_t, aVal))) \
  X(GET, 28, WindowTitle, ((Retval, BSTR, aVal))) \
  X(PUT, 28, WindowTitle, ((In, BSTR, aVal))) \
  X(GET, 29, Maximized, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 29, Maximized, ((In, VARIANT_BOOL, aVal))) \
  X(GET, 30, Minimized, ((Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 30, Minimized, ((In, VARIANT_BOOL, aVal))) \
  X(METHOD, 31, StartDisplaying2, ((In, int32_t, aBuf), (In, int32_t, aFlags))) \
  X(METHOD, 32, UpdateDisplay, ()) \
  X(METHOD, 33, OpenEx, ((In, int32_t, aPosX), (In, int32_t, aPosY), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aColumns), (In, int32_t, aRows), (In, VARIANT_BOOL, aFullScreen))) \
  X(METHOD, 34, OpenEx2, ((In, int32_t, aColumns), (In, int32_t, aRows), (In, VARIANT_BOOL, aFullScreen))) \
  X(METHOD, 35, StartDisplayingEx, ((In, IUnknown*, aBuf), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 36, StartDisplayingEx2, ((In, int32_t, aBuf), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 37, StopDisplayingEx, ((In, int32_t, aIndex))) \
  X(METHOD, 38, GetSize, ((Out, int32_t, aSizeX), (Out, int32_t, aSizeY))) \
  X(METHOD, 39, GetPosition, ((Out, int32_t, aPosX), (Out, int32_t, aPosY))) \
  X(METHOD, 40, GetSubDisplay, ((In, int32_t, aIndex), (Out, int32_t, aPosX), (Out, int32_t, aPosY), (Out, int32_t, aSizeX), (Out, int32_t, aSizeY))) \
  X(METHOD, 41, GetSubDisplayIndex, ((In, int32_t, aPosX), (In, int32_t, aPosY), (Out, int32_t, aIndex))) \
  X(GET, 42, SubDisplayFlag, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(PUT, 42, SubDisplayFlag, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(METHOD, 43, ZoomFit, ((In, int32_t, aIndex))) \
  X(METHOD, 44, ZoomFullRes, ((In, int32_t, aIndex))) \
  X(METHOD, 45, ZoomIn, ((In, int32_t, aIndex))) \
  X(METHOD, 46, ZoomOut, ((In, int32_t, aIndex))) \
  X(METHOD, 47, ZoomRatio, ((In, int32_t, aIndex), (In, double, aRatio))) \
  X(METHOD, 48, GetZoomRatio, ((In, int32_t, aIndex), (Out, double, aRatio))) \
  X(METHOD, 49, Move, ((In, int32_t, aIndex), (In, int32_t, aTransX), (In, int32_t, aTransY))) \
  X(METHOD, 50, FocusOnSubDisplay, ((In, int32_t, aIndex), (In, VARIANT_BOOL, aEnabled))) \
  X(METHOD, 51, Center, ((In, int32_t, aIndex))) \
  X(METHOD, 52, CenterLock, ((In, int32_t, aIndex), (In, VARIANT_BOOL, aLocked))) \
  X(GET, 53, CenterLocked, ((In, int32_t, aIndex), (Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 53, CenterLocked, ((In, int32_t, aIndex), (In, VARIANT_BOOL, aVal))) \
  X(METHOD, 54, MoveWindow, ((In, int32_t, aPosX), (In, int32_t, aPosY))) \
  X(METHOD, 55, ResizeWindow, ((In, int32_t, aSizeX), (In, int32_t, aSizeY))) \
  X(GET, 56, ColumnCount, ((In, int32_t, aSubDisplayCount), (Retval, int32_t, aVal))) \
  X(PUT, 56, ColumnCount, ((In, int32_t, aSubDisplayCount), (In, int32_t, aVal))) \
  X(GET, 57, RowCount, ((In, int32_t, aSubDisplayCount), (Retval, int32_t, aVal))) \
  X(PUT, 57, RowCount, ((In, int32_t, aSubDisplayCount), (In, int32_t, aVal))) \
  X(METHOD, 58, MaximizeWindow, ()) \
  X(METHOD, 59, MinimizeWindow, ()) \
  X(METHOD, 60, RestoreWindow, ()) \
  X(METHOD, 61, DisplayEx, ((In, IUnknown*, aBuf), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 62, DisplayEx2, ((In, int32_t, aBuf), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(GET, 63, LastImageStatus, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(PUT, 63, LastImageStatus, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(GET, 64, LastImageID, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(PUT, 64, LastImageID, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(GET, 65, LastTimestamp, ((In, int32_t, aIndex), (Retval, int32_t, aVal))) \
  X(PUT, 65, LastTimestamp, ((In, int32_t, aIndex), (In, int32_t, aVal))) \
  X(GET, 66, HasRGBFilter, ((In, int32_t, aIndex), (Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 66, HasRGBFilter, ((In, int32_t, aIndex), (In, VARIANT_BOOL, aVal))) \
  X(METHOD, 67, RemoveRGBFilter, ((In, int32_t, aIndex))) \
  X(METHOD, 68, SetRGBFilter, ((In, int32_t, aIndex), (In, IUnknown*, aFilter))) \
  X(METHOD, 69, SetRGBFilter2, ((In, int32_t, aIndex), (In, int32_t, aFilter))) \
  X(METHOD, 70, DisplayBuffer, ((InPtr, VARIANT, aBuffer), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aPixelTypeID), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 71, DisplayBuffer2, ((In, int32_t, aBuffer), (In, int32_t, aSizeX), (In, int32_t, aSizeY), (In, int32_t, aPixelTypeID), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(GET, 72, IsDisplayingEx, ((In, int32_t, aIndex), (Retval, VARIANT_BOOL, aVal))) \
  X(PUT, 72, IsDisplayingEx, ((In, int32_t, aIndex), (In, VARIANT_BOOL, aVal))) \
  X(GET, 73, PerformanceMonitorEx, ((In, int32_t, aIndex), (Retval, IUnknown*, aVal))) \
  X(PUT, 73, PerformanceMonitorEx, ((In, int32_t, aIndex), (In, IUnknown*, aVal))) \
  X(GET, 74, DEFAULT_POSITION, ((Retval, int32_t, aVal))) \
  X(PUT, 74, DEFAULT_POSITION, ((In, int32_t, aVal))) \
  X(GET, 75, DEFAULT_SIZE, ((Retval, int32_t, aVal))) \
  X(PUT, 75, DEFAULT_SIZE, ((In, int32_t, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(_DQvDisplay, QVAUTO_DQVDISPLAY_MEMBERS)

QVAUTO_DEFINE_CONTROL_TABLE(DisplayTable, "_DQvDisplay", DIID__DQvDisplay,
                            "Dispatch interface for QvDisplay Control", QVAUTO_DQVDISPLAY_MEMBERS)

const DispInterface kDisplayEventsTable{
    "_DQvDisplayEvents", DIID__DQvDisplayEvents, "Event interface for QvDisplay Control", {}};

// Automation booleans are 16-bit values in which true is -1, not 1. A C++ bool therefore has to go
// through here before it reaches a script, and incoming values are compared with VARIANT_FALSE
// rather than with VARIANT_TRUE.
constexpr VARIANT_BOOL Bool(bool aValue) { return aValue ? VARIANT_TRUE : VARIANT_FALSE; }
// Keeps the low 16 bits, the width in which the display takes its indexes and sizes: 3 stays 3, -1
// becomes 65535 and 65537 becomes 1. Code that must tell a negative value apart has to test it
// before the conversion, as SubDisplayAt() does.
uint16_t U16(int32_t aValue) { return static_cast<uint16_t>(aValue); }

// Calls a member of a dual interface by name, so that only its dispatch table is relied on.
HRESULT CallByName(IUnknown* aObject, const IID& aIid, const char* aName, std::vector<VARIANT> aArgs,
                   VARIANT* aResult) {
  // The answer is received as an IDispatch pointer, so aIid has to name an interface that derives
  // from IDispatch. The ComPtr holds the extra reference for the length of the call and gives it
  // back on each way out.
  ComPtr<IDispatch> lDispatch;
  if (FAILED(aObject->QueryInterface(aIid, lDispatch.ReceiveVoid())) || !lDispatch) return E_NOINTERFACE;
  return qvauto::script::Method(lDispatch.Get(), aName, std::move(aArgs), aResult);
}

// The control is a Qt widget and a COM object at once, and its life follows the reference count:
// Release() deletes it. The display itself is mObj, held by the Wrapper base and attached by
// Initialize(). A script therefore calls Initialize() first, then one of the Open methods, then
// the display methods; until Initialize() most members answer NotInitialized().
class DisplayControl final : public QWidget,
                             public DispatchImpl<_DQvDisplay, DisplayControl>,
                             public IPersistPropertyBag,
                             public ISupportErrorInfo,
                             public IQvControlWidget,
                             public qvdisp::IQvControlVerbs,
                             public Wrapper<QvDisplayEx> {
 public:
  // The module count goes up for as long as the control lives, so that DllCanUnloadNow() answers
  // S_FALSE and the code is not unloaded under a living widget. The destructor takes the count
  // back as its last step.
  DisplayControl() {
    qvp::Trace("Display::Display()\n");
    ++ModuleLocks();
    SetIdentity(Identity());
    resize(kTopLevelWidth, kTopLevelHeight);
  }
  // The order matters. The properties dialog holds a reference to *mObj and the tokens point at
  // monitors of the display, so both go before Detach() gives the display up. The filter copies in
  // mFilters are a member and are destroyed after this body, when the display no longer converts
  // with them.
  ~DisplayControl() override {
    qvp::Trace("Display::~Display()\n");
    CloseProperties();
    ReleaseMonitorTokens();
    Detach();
    --ModuleLocks();
  }

  static const DispInterface& Table(_DQvDisplay*) { return DisplayTable(); }
  // Several bases derive from IUnknown, so a plain conversion of this would be ambiguous. The path
  // through _DQvDisplay is the agreed one, and QueryInterface() answers IID_IUnknown with the same
  // pointer, as COM's identity rule asks.
  IUnknown* Identity() { return static_cast<_DQvDisplay*>(this); }

  // IUnknown
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    // The output is set to null before the interface is looked up, so a caller that gets
    // E_NOINTERFACE also finds a null pointer and not an old value.
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    // Each interface needs its own static_cast, because the bases lie at different addresses
    // within the object. A new COM base must get a branch here, or containers cannot reach it.
    if (aIid == IID_IUnknown || aIid == IID_IDispatch || aIid == DIID__DQvDisplay) {
      *aObject = static_cast<_DQvDisplay*>(this);
    } else if (aIid == IID_IPersist || aIid == IID_IPersistPropertyBag) {
      *aObject = static_cast<IPersistPropertyBag*>(this);
    } else if (aIid == IID_ISupportErrorInfo) {
      *aObject = static_cast<ISupportErrorInfo*>(this);
    } else if (aIid == IID_IQvControlWidget) {
      *aObject = static_cast<IQvControlWidget*>(this);
    } else if (aIid == qvdisp::IID_IQvControlVerbs) {
      *aObject = static_cast<qvdisp::IQvControlVerbs*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // The reference added here belongs to the caller, who gives it back with Release().
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  // The count is copied to a local first: after the delete, mRefs no longer exists and could not
  // be read for the return value.
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  // Rich error information is offered for the dispatch interface, the one under which SetError()
  // and the two "not supported" helpers report.
  HRESULT InterfaceSupportsErrorInfo(const IID& aIid) override {
    return aIid == DIID__DQvDisplay ? S_OK : S_FALSE;
  }
  QWidget* Widget() override { return this; }
  HRESULT DoVerb(int32_t aVerb) override;

  // Persistence: the one property DialogBased, under version 1.0.
  HRESULT GetClassID(CLSID* aClsid) override {
    if (aClsid == nullptr) return E_POINTER;
    *aClsid = CLSID_QvDisplay;
    return S_OK;
  }
  HRESULT InitNew() override {
    OnResetState();
    return S_OK;
  }
  // A bag that has no DialogBased, or cannot deliver it, is not a failure: the control keeps the
  // value it has and the call still answers S_OK. A loaded value does not set the modified mark.
  HRESULT Load(IPropertyBag* aBag, IErrorLog* aLog) override {
    if (aBag == nullptr) return E_POINTER;
    OnResetState();
    VARIANT lValue{};
    // The type set before the read tells the property bag which type is wanted, so the value can
    // be read from boolVal afterwards.
    lValue.vt = VT_BOOL;
    const HRESULT lResult = ReadBagValue(aBag, aLog, "DialogBased", &lValue);
    if (SUCCEEDED(lResult)) mDialogBased = lValue.boolVal != VARIANT_FALSE;
    VariantClear(&lValue);
    return S_OK;
  }
  // The version goes out first, then the property. A failed write ends the save at once and leaves
  // mModified as it was, so the control still counts as changed.
  HRESULT Save(IPropertyBag* aBag, int32_t aClearDirty, int32_t) override {
    if (aBag == nullptr) return E_POINTER;
    VARIANT lVersion{};
    lVersion.vt = VT_I4;
    // The major number sits in the upper 16 bits and the minor one in the lower 16: 0x00010000 is
    // 1 and 0.
    lVersion.lVal = 0x00010000;  // property-set version 1.0
    if (HRESULT lResult = WriteBagValue(aBag, "_Version", &lVersion); FAILED(lResult)) return lResult;
    VARIANT lValue{};
    lValue.vt = VT_BOOL;
    lValue.boolVal = Bool(mDialogBased);
    if (HRESULT lResult = WriteBagValue(aBag, "DialogBased", &lValue); FAILED(lResult)) return lResult;
    // The mark is cleared after both writes have succeeded, and only if the container asks for it.
    // A container that saves a copy passes 0 and the control stays modified.
    if (aClearDirty != 0) mModified = false;
    return S_OK;
  }

  // The framework's defaults only: the persistent property keeps its value.
  void OnResetState() {}

  // Wrapper: a failure ends the call as an automation exception.
  HRESULT SetError(uint32_t aCode, const char* aText) override {
    return ReportError(CLSID_QvDisplay, DIID__DQvDisplay, aCode, aText);
  }
  // Turns a status of the display library into an automation result. 0 is success and becomes
  // S_OK, which the callers test with FAILED(). Any other code is reported with the text the
  // display holds for its last error, so this must run before another call to the display can
  // replace that text.
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    if (mObj != nullptr) mObj->GetErrorInfo(&lInfo);
    return SetError(aCode, lInfo.mMessage);
  }

  // True after a property change that succeeded, through put_DialogBased(), Modify() or
  // StatusModified(), until Save() clears it.
  bool Modified() const { return mModified; }

  // The container's ambient user mode: run time unless the parent says design time.
  bool AmbientUserMode() const {
    // Without a parent, and with a parent that lacks the property, lMode is an invalid QVariant,
    // and both count as run time. A parent with "UserMode" set to false gives false.
    const QWidget* lParent = parentWidget();
    const QVariant lMode = lParent != nullptr ? lParent->property("UserMode") : QVariant();
    return !lMode.isValid() || lMode.toBool();
  }

  // The commands of the context menus; without a display they do nothing.
  void OnCommand(int aId) {
    // Closing the dialog comes before the test for a display, so it works without one as well.
    if (aId == ID_CLOSE_PROPERTIES) return CloseProperties();
    if (mObj == nullptr) return;
    // The index is copied at the start because some commands open a dialog. Mouse events handled
    // meanwhile can change mCurrentSubDisplay, and the command must still reach the sub-display it
    // was asked for.
    const uint16_t lSub = mCurrentSubDisplay;
    switch (aId) {
      case ID_FOCUS:
        // The focus is toggled from the display's own state, so the same command serves both
        // "Focus" and "Return". With one sub-display there is nothing to single out and the
        // command is ignored.
        if (mObj->GetSubDisplayCount() > 1) mObj->FocusOnSubDisplay(lSub, !mObj->IsFocusedOnSubDisplay());
        break;
      case ID_ZOOM_FIT:
        mObj->ZoomFit(lSub);
        break;
      case ID_ZOOM_FULL_RES:
        mObj->ZoomFullRes(lSub);
        break;
      case ID_ZOOM_IN:
        mObj->ZoomIn(lSub);
        break;
      case ID_ZOOM_OUT:
        mObj->ZoomOut(lSub);
        break;
      case ID_ZOOM_USER: {
        QvZoomRatioDialog lDialog(this);
        QPointer<DisplayControl> lSelf = this;
        // The conditions run from left to right: the current ratio is read into the dialog first,
        // and if that fails the dialog is not shown. The new ratio is applied after OK alone.
        if (mObj->GetZoomRatio(lSub, lDialog.mRatio) == QV_RESULT_OK && lDialog.DoModal() == qvp::ui::IDOK &&
            lSelf && mObj != nullptr)
          mObj->ZoomRatio(lSub, lDialog.mRatio);
        break;
      }
      case ID_RECENTER:
        mObj->Center(lSub);
        break;
      case ID_LOCK_CENTER: {
        bool lLocked = false;
        // A state that cannot be read counts as unlocked, so the command then asks for the lock.
        // BuildContextMenu() shows the item unticked in the same case, which keeps the tick and
        // the effect of a click in step.
        if (mObj->IsCenterLocked(lSub, lLocked) != QV_RESULT_OK) lLocked = false;
        mObj->CenterLock(lSub, !lLocked);
        break;
      }
      case ID_BACKGROUND: {
        unsigned char r = 0, g = 0, b = 0;
        mObj->GetBackgroundColor(r, g, b);
        QPointer<DisplayControl> lSelf = this;
        // The colour travels as one number with red in the lowest byte. Red 255, green 128 and
        // blue 0 give 255 + 256 * 128 = 33023; on the way back the low byte is 255 and the next
        // one, after a shift by 8, is 128. An empty result leaves the background as it is.
        const std::optional<uint32_t> lChosen = qvp::ui::ChooseColor(this, r + 256u * g + 65536u * b);
        // lSelf is tested before mObj, because mObj is a member of the control and the control may
        // have been destroyed while the dialog was up.
        if (lChosen && lSelf && mObj != nullptr)
          mObj->SetBackgroundColor(uint8_t(*lChosen), uint8_t(*lChosen >> 8), uint8_t(*lChosen >> 16));
        break;
      }
      case ID_PROPERTIES: {
        // The menu item is disabled while a dialog exists, so a second request is not expected. In
        // a build without assertions the next line still drops it, which keeps mProperties the one
        // pointer to the one dialog.
        assert(mProperties == nullptr && "mProperties == 0");
        if (mProperties != nullptr) break;
        // The dialog's notification is routed through a QPointer, so a call that comes after the
        // control has gone does nothing. The dialog also gets the address of mPointerSubDisplay,
        // not its value, and so can read what mouseMoveEvent() last stored there.
        QPointer<DisplayControl> lSelf = this;
        mProperties = new QvProperties(
            this,
            [lSelf] {
              if (lSelf) lSelf->OnCommand(ID_CLOSE_PROPERTIES);
            },
            *mObj, &mPointerSubDisplay);
        mProperties->Create(this);
        break;
      }
      default:
        break;
    }
  }

  // The popup of the context menu as it shows: 123 while focused, 122 otherwise, with its states.
  QMenu* BuildContextMenu() {
    // Needs a display, which contextMenuEvent() checks before it calls. The returned menu has no
    // parent, so the caller must delete it.
    const bool lFocused = mObj->IsFocusedOnSubDisplay();
    QMenu* lAll = lFocused ? qvp::ui::BuildMenu(kMenu123) : qvp::ui::BuildMenu(kMenu122);
    // BuildMenu() returns a menu whose first entry is the "Main" popup of the table. What the user
    // sees is that popup, not the menu around it.
    QMenu* lMenu = lAll->actions().at(0)->menu();
    // The popup is taken out of lAll before lAll is deleted, or it would be destroyed with its
    // parent. The window flags are passed along because setParent() with a parent alone would
    // reset them, and the menu would no longer be a popup window.
    lMenu->setParent(nullptr, lMenu->windowFlags());
    lMenu->setObjectName(lFocused ? "123" : "122");
    delete lAll;
    qvp::ui::FindMenuItem(lMenu, ID_PROPERTIES)->setEnabled(mProperties == nullptr);
    // Ticked while the sub-display's centre lock is on, as the display reports it; unticked when the
    // display reports none.
    QAction* lLock = qvp::ui::FindMenuItem(lMenu, ID_LOCK_CENTER);
    bool lLocked = false;
    lLock->setCheckable(true);
    lLock->setChecked(mObj->IsCenterLocked(mCurrentSubDisplay, lLocked) == QV_RESULT_OK && lLocked);
    // The same condition as in OnCommand(), so an enabled item is one that has an effect.
    qvp::ui::FindMenuItem(lMenu, ID_FOCUS)->setEnabled(mObj->GetSubDisplayCount() > 1);
    return lMenu;
  }

  QvProperties* Properties() const { return mProperties; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // An opened display draws the whole widget itself. In the other cases the mode decides: at run
    // time the widget is filled with black if there is no display at all and left unpainted if
    // there is one that is not opened; at design time it shows a white box with the component's
    // name.
    if (mObj != nullptr && mObj->IsOpened()) {
      mObj->OnPaint();
      return;
    }
    if (AmbientUserMode()) {
      if (!mDialogBased) {
        if (mObj == nullptr) QPainter(this).fillRect(rect(), Qt::black);
        return;
      }
      // A dialog-based control takes no room on the form: its display has a window of its own.
      if (mSavedWidth == 0) {
        mSavedWidth = width();
        mSavedHeight = height();
        resize(0, 0);
      }
      return;
    }
    // The container may have switched from run time to design time, and a control that was shrunk
    // needs its old extent before it can draw the box.
    RestoreExtent();
    QPainter lPainter(this);
    lPainter.fillRect(rect(), Qt::white);
    lPainter.setPen(Qt::black);
    lPainter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, "QvDispComp");
  }
  void moveEvent(QMoveEvent* aEvent) override {
    QWidget::moveEvent(aEvent);
    if (mObj != nullptr) mObj->OnSize(static_cast<unsigned>(x()), static_cast<unsigned>(y()));
  }
  void resizeEvent(QResizeEvent* aEvent) override {
    QWidget::resizeEvent(aEvent);
    if (mObj != nullptr) mObj->OnSize(static_cast<unsigned>(width()), static_cast<unsigned>(height()));
  }
  void wheelEvent(QWheelEvent* aEvent) override {
    // SubDisplayAt() stores the sub-display under the pointer in mCurrentSubDisplay, which
    // OnCommand() then acts on. The wheel thus zooms what the pointer is over and not what was
    // clicked last.
    if (mObj != nullptr && SubDisplayAt(aEvent->position().toPoint(), &mCurrentSubDisplay))
      OnCommand(aEvent->angleDelta().y() > 0 ? ID_ZOOM_IN : ID_ZOOM_OUT);
    QWidget::wheelEvent(aEvent);
  }
  void mouseMoveEvent(QMouseEvent* aEvent) override {
    const QPoint lPoint = aEvent->position().toPoint();
    // A drag moves the image by the step since the previous event: from (100, 50) to (110, 45) it
    // calls Move() with 10 and -5. The target stays the sub-display in which the button was
    // pressed, even when the pointer crosses into another one.
    if (mDragging) {
      // If the release was not seen, or did not hit a sub-display, mDragging is still set. The
      // first move without the left button ends the drag here.
      if ((aEvent->buttons() & Qt::LeftButton) && mObj != nullptr)
        mObj->Move(mCurrentSubDisplay, lPoint.x() - mLastPoint.x(), lPoint.y() - mLastPoint.y());
      else
        mDragging = false;
    }
    // Stored on each move, so that the next step is measured from here and not from the start of
    // the drag.
    mLastPoint = lPoint;
    if (mObj != nullptr) SubDisplayAt(lPoint, &mPointerSubDisplay);
    QWidget::mouseMoveEvent(aEvent);
  }
  void mousePressEvent(QMouseEvent* aEvent) override {
    // A press that hits no sub-display starts no drag and leaves mCurrentSubDisplay unchanged.
    // Otherwise the press position becomes the point from which the first move is measured.
    if (aEvent->button() == Qt::LeftButton && mObj != nullptr &&
        SubDisplayAt(aEvent->position().toPoint(), &mCurrentSubDisplay)) {
      mDragging = true;
      mLastPoint = aEvent->position().toPoint();
    }
    QWidget::mousePressEvent(aEvent);
  }
  void mouseReleaseEvent(QMouseEvent* aEvent) override {
    if (aEvent->button() == Qt::LeftButton && mObj != nullptr &&
        SubDisplayAt(aEvent->position().toPoint(), &mCurrentSubDisplay))
      mDragging = false;
    QWidget::mouseReleaseEvent(aEvent);
  }
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override {
    if (aEvent->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(aEvent);
    if (mObj != nullptr) SubDisplayAt(aEvent->position().toPoint(), &mCurrentSubDisplay);
    // QWidget's handling of a double click calls mousePressEvent(), which is overridden here, so
    // the second press also starts a drag. The release that follows, or the next move without the
    // button, ends it.
    QWidget::mouseDoubleClickEvent(aEvent);
    if (mObj == nullptr) return;
    if (mObj->GetSubDisplayCount() > 1) return OnCommand(ID_FOCUS);
    // One sub-display: from 1:1 to the fit and back.
    double lRatio = 0;
    // A ratio that cannot be read counts as not being 1:1, so the double click then goes to full
    // resolution.
    const bool lFullRes = mObj->GetZoomRatio(mCurrentSubDisplay, lRatio) == QV_RESULT_OK && lRatio == 1.0;
    OnCommand(lFullRes ? ID_ZOOM_FIT : ID_ZOOM_FULL_RES);
  }
  void contextMenuEvent(QContextMenuEvent* aEvent) override {
    if (mObj == nullptr || !SubDisplayAt(aEvent->pos(), &mCurrentSubDisplay)) return;
    QMenu* lMenu = BuildContextMenu();
    activateWindow();
    // exec() runs an event loop of its own, in which the control can be destroyed. The menu is a
    // local without a parent and does not go with the control, so it can still be read and deleted
    // afterwards; the command is sent only if the control is still there.
    QPointer<DisplayControl> lSelf = this;
    QAction* lChosen = lMenu->exec(mapToGlobal(aEvent->pos()));
    // The id is read before the menu is deleted, because the chosen action is deleted with it. 0
    // stands for a menu closed without a choice.
    const int lId = qvp::ui::MenuItemId(lChosen);
    delete lMenu;
    if (lSelf && lId != 0) OnCommand(lId);
  }
  void showEvent(QShowEvent* aEvent) override {
    QWidget::showEvent(aEvent);
    // A control inside a container gets its size from there, so its own limits are left alone.
    if (!isWindow()) return;
    // The tracking limits of a control that is a window of its own.
    unsigned long lMinW = 4, lMinH = 1, lMaxW = static_cast<unsigned long>(maximumWidth()),
                  lMaxH = static_cast<unsigned long>(maximumHeight());
    // The four limits go in with the widget's present values and the display may change them
    // through the references. Without a display the starting values are applied: at least 4 x 1,
    // at most the widget's current maximum.
    if (mObj != nullptr) mObj->OnMinMaxInfo(lMinW, lMinH, lMaxW, lMaxH);
    setMinimumSize(static_cast<int>(lMinW), static_cast<int>(lMinH));
    // Qt accepts no widget size above QWIDGETSIZE_MAX, so larger limits are cut to it before the
    // conversion to int.
    setMaximumSize(static_cast<int>(std::min<unsigned long>(lMaxW, QWIDGETSIZE_MAX)),
                   static_cast<int>(std::min<unsigned long>(lMaxH, QWIDGETSIZE_MAX)));
  }
  bool event(QEvent* aEvent) override {
    switch (aEvent->type()) {
      case QEvent::ParentChange:
        // The user mode is a property of the parent, so the control has to watch the parent's
        // events to notice a change. eventFilter() receives them from here on.
        if (parentWidget() != nullptr) parentWidget()->installEventFilter(this);
        break;
      // The settings change and the display change of the window system.
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
        // The display is told through a mark in the information of sub-display 0. That structure
        // is handed out as const, hence the cast. The marks are set only while the display is
        // open, and the event still goes on to QWidget below.
        if (mObj != nullptr && mObj->IsOpened())
          const_cast<QvDisplayInfo&>(mObj->GetSubDisplayInfo(0)).mRestoreSurfaces = true;
        break;
      case QEvent::ScreenChangeInternal:
        if (mObj != nullptr && mObj->IsOpened())
          const_cast<QvDisplayInfo&>(mObj->GetSubDisplayInfo(0)).mReinitDisplay = true;
        break;
      default:
        break;
    }
    return QWidget::event(aEvent);
  }
  // A change of the container's user mode repaints the control (and gives a shrunk one its extent
  // back at design time, as it cannot paint at 0 x 0).
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    // The filter stays installed on a former parent after the control has moved, so events are
    // compared with the present one. The name of the property is not checked: a change to another
    // property merely costs a repaint.
    if (aWatched == parentWidget() && aEvent->type() == QEvent::DynamicPropertyChange) {
      if (!AmbientUserMode()) RestoreExtent();
      update();
    }
    return QWidget::eventFilter(aWatched, aEvent);
  }

 public:
  HRESULT Call(_DQvDisplay*, const DispMember& aMember, void* const* aArgs) {
    return CallMember(static_cast<_DQvDisplay*>(this), aMember, aArgs);
  }

  HRESULT get_DialogBased(VARIANT_BOOL* aVal) override { return Deliver(aVal, Bool(mDialogBased)); }
  HRESULT put_DialogBased(VARIANT_BOOL aVal) override {
    mDialogBased = aVal != VARIANT_FALSE;
    // Nothing is resized here. The repaint requested here leads to paintEvent(), which takes the
    // control's room away at run time if it is now dialog-based.
    update();
    mModified = true;
    return S_OK;
  }
  // The flags and constants: read only.
  HRESULT get_FlagAllowScroll(int32_t* aVal) override { return Deliver(aVal, 0); }
  HRESULT put_FlagAllowScroll(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagWait(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::FLAG_WAIT); }
  HRESULT put_FlagWait(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagInvertDeinterlacing(int32_t* aVal) override {
    return Flag(aVal, QvDisplayEx::FLAG_INVERT_DEINTERLACING);
  }
  HRESULT put_FlagInvertDeinterlacing(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagBayerGRBG(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::FLAG_BAYER_GRBG); }
  HRESULT put_FlagBayerGRBG(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagBayerGBRG(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::FLAG_BAYER_GBRG); }
  HRESULT put_FlagBayerGBRG(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagBayerRGGB(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::FLAG_BAYER_RGGB); }
  HRESULT put_FlagBayerRGGB(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagBayerBGGR(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::FLAG_BAYER_BGGR); }
  HRESULT put_FlagBayerBGGR(int32_t) override { return SetNotSupported(); }
  HRESULT get_FlagBayerInterpolate(int32_t* aVal) override {
    return Flag(aVal, QvDisplayEx::FLAG_BAYER_INTERPOLATE);
  }
  HRESULT put_FlagBayerInterpolate(int32_t) override { return SetNotSupported(); }
  HRESULT get_DEFAULT_POSITION(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::DEFAULT_POSITION); }
  HRESULT put_DEFAULT_POSITION(int32_t) override { return SetNotSupported(); }
  HRESULT get_DEFAULT_SIZE(int32_t* aVal) override { return Flag(aVal, QvDisplayEx::DEFAULT_SIZE); }
  HRESULT put_DEFAULT_SIZE(int32_t) override { return SetNotSupported(); }

  // Closed and opened: of a dialog-based control only, whose display a put can close.
  HRESULT get_IsClosed(int32_t* aVal) override {
    if (!mDialogBased) return GetNotSupported();
    // The member's type is a 32-bit integer but the value is still an automation boolean, so a
    // closed display reads as -1 and an open one as 0.
    return Value(aVal, [](QvDisplayEx& d) { return int32_t(Bool(!d.IsOpened())); });
  }
  HRESULT put_IsClosed(int32_t aVal) override {
    // Any value but 0 closes the display. Writing 0 would mean opening it, which takes a size or a
    // buffer and is left to the Open methods. put_IsOpened() is the mirror of this: there false
    // closes and true is refused.
    if (!mDialogBased || aVal == 0) return SetNotSupported();
    return Status([](QvDisplayEx& d) { return d.Close(); });
  }
  HRESULT get_IsOpened(VARIANT_BOOL* aVal) override {
    if (!mDialogBased) return GetNotSupported();
    return Value(aVal, [](QvDisplayEx& d) { return Bool(d.IsOpened()); });
  }
  HRESULT put_IsOpened(VARIANT_BOOL aVal) override {
    if (!mDialogBased || aVal != VARIANT_FALSE) return SetNotSupported();
    return Status([](QvDisplayEx& d) { return d.Close(); });
  }
  HRESULT get_IsStarted(VARIANT_BOOL* aVal) override { return GetDisplaying(aVal, true); }
  HRESULT put_IsStarted(VARIANT_BOOL aVal) override { return PutStarted(aVal != VARIANT_FALSE); }
  HRESULT get_IsStopped(VARIANT_BOOL* aVal) override { return GetDisplaying(aVal, false); }
  // IsStopped is IsStarted turned round. Writing true passes false to PutStarted(), which stops
  // the display; writing false asks for a start and is refused as read only.
  HRESULT put_IsStopped(VARIANT_BOOL aVal) override { return PutStarted(aVal == VARIANT_FALSE); }
  HRESULT get_PerformanceMonitor(IUnknown** aVal) override { return Monitor(0, aVal); }
  HRESULT put_PerformanceMonitor(IUnknown*) override { return SetNotSupported(); }
  HRESULT get_PerformanceMonitorEx(int32_t aIndex, IUnknown** aVal) override {
    return Monitor(U16(aIndex), aVal);
  }
  HRESULT put_PerformanceMonitorEx(int32_t, IUnknown*) override { return SetNotSupported(); }

  HRESULT Initialize(IUnknown*) override {
    // The tokens go first, because they lead to monitors of the display that is about to be given
    // up. The filter copies are cleared after Detach(), since the old display converts with them
    // until then. A monitor object handed out earlier loses its token by this call. The argument
    // is not used.
    ReleaseMonitorTokens();
    // A previous display goes first, so that one exists at a time.
    Detach();
    mFilters.clear();
    return Attach(new (__FILE__, __LINE__) QvDisplayEx(), true);
  }
  HRESULT Close() override {
    return Status([](QvDisplayEx& d) { return d.Close(); });
  }
  // The display methods meet in two helpers: ImageObject() for buffer objects and ImageToken() for
  // library tokens. The last argument is false to show one image and true to start displaying.
  // Variants without an index work on sub-display 0.
  HRESULT Display(IUnknown* aBuf, int32_t aFlags) override { return ImageObject(aBuf, 0, aFlags, false); }
  HRESULT StartDisplaying(IUnknown* aBuf, int32_t aFlags) override {
    return ImageObject(aBuf, 0, aFlags, true);
  }
  HRESULT StartDisplaying2(int32_t aBuf, int32_t aFlags) override {
    return ImageToken(aBuf, 0, aFlags, true);
  }
  HRESULT StopDisplaying() override {
    // Without a display there is nothing to stop, which counts as success here. StopDisplayingEx()
    // goes through Status() and reports the missing display as an error.
    return mObj != nullptr ? SetStatusError(mObj->StopDisplaying(0)) : S_OK;
  }
  HRESULT DisplayEx(IUnknown* aBuf, int32_t aIndex, int32_t aFlags) override {
    return ImageObject(aBuf, U16(aIndex), aFlags, false);
  }
  HRESULT DisplayEx2(int32_t aBuf, int32_t aIndex, int32_t aFlags) override {
    return ImageToken(aBuf, U16(aIndex), aFlags, false);
  }
  HRESULT StartDisplayingEx(IUnknown* aBuf, int32_t aIndex, int32_t aFlags) override {
    return ImageObject(aBuf, U16(aIndex), aFlags, true);
  }
  HRESULT StartDisplayingEx2(int32_t aBuf, int32_t aIndex, int32_t aFlags) override {
    return ImageToken(aBuf, U16(aIndex), aFlags, true);
  }
  HRESULT StopDisplayingEx(int32_t aIndex) override {
    const uint16_t lSub = U16(aIndex);
    return Status([&](QvDisplayEx& d) { return d.StopDisplaying(lSub); });
  }

  HRESULT get_SubDisplayCount(int32_t* aVal) override {
    return Value(aVal, [](QvDisplayEx& d) { return int32_t(d.GetSubDisplayCount()); });
  }
  HRESULT put_SubDisplayCount(int32_t) override { return SetNotSupported(); }
  HRESULT get_BackgroundColor(uint32_t* aVal) override {
    // Before Initialize() the colour reads as 0, which is black, without an error. Writing it does
    // need a display.
    if (mObj == nullptr) return Deliver(aVal, 0u);
    unsigned char r = 0, g = 0, b = 0;
    mObj->GetBackgroundColor(r, g, b);
    // Red is in the lowest byte, the same order as in the colour dialog: red 1, green 2 and blue 3
    // give 1 + 512 + 196608 = 197121.
    return Deliver(aVal, uint32_t(r) + uint32_t(g) * 256u + uint32_t(b) * 65536u);
  }
  HRESULT put_BackgroundColor(uint32_t aVal) override {
    return Modify([&](QvDisplayEx& d) {
      d.SetBackgroundColor(uint8_t(aVal & 0xFF), uint8_t((aVal >> 8) & 0xFF), uint8_t((aVal >> 16) & 0xFF));
    });
  }
  HRESULT get_BGRMode(VARIANT_BOOL* aVal) override {
    // The library keeps the opposite sense: its RGB mode 0 is BGRMode true, and 1 is false.
    return Value(aVal, [](QvDisplayEx& d) { return Bool(d.GetRGBMode() == 0); });
  }
  HRESULT put_BGRMode(VARIANT_BOOL aVal) override {
    const bool lBgr = aVal != VARIANT_FALSE;
    return Modify([&](QvDisplayEx& d) { d.SetRGBMode(lBgr ? 0 : 1); });
  }
  HRESULT get_SystemDisplayCount(int32_t* aVal) override {
    // The library function is static, but the call goes through Value(), so the control must still
    // be initialised. The same holds for the current system display, both when it is read and when
    // it is set.
    return Value(aVal, [](QvDisplayEx&) { return int32_t(QvDisplayEx::GetSystemDisplayCount()); });
  }
  HRESULT put_SystemDisplayCount(int32_t) override { return SetNotSupported(); }
  HRESULT get_CurrentSystemDisplay(int32_t* aVal) override {
    return Value(aVal, [](QvDisplayEx&) { return int32_t(QvDisplayEx::GetCurrentSystemDisplay()); });
  }
  HRESULT put_CurrentSystemDisplay(int32_t aVal) override {
    const uint16_t lIndex = U16(aVal);
    return StatusModified([&](QvDisplayEx&) { return QvDisplayEx::SetCurrentSystemDisplay(lIndex); });
  }
  HRESULT get_IsFocusedOnSubDisplay(VARIANT_BOOL* aVal) override {
    return Value(aVal, [](QvDisplayEx& d) { return Bool(d.IsFocusedOnSubDisplay()); });
  }
  HRESULT put_IsFocusedOnSubDisplay(VARIANT_BOOL) override { return SetNotSupported(); }
  HRESULT get_FocusedSubDisplay(int32_t* aVal) override {
    return Value(aVal, [](QvDisplayEx& d) { return int32_t(d.GetFocusedSubDisplay()); });
  }
  HRESULT put_FocusedSubDisplay(int32_t) override { return SetNotSupported(); }
  HRESULT get_WindowTitle(BSTR* aVal) override {
    // The buffer is filled with zeros, and its last byte is set to 0 again after the call, so the
    // text ends within the 4096 bytes even if the display uses them all. A missing display or a
    // failed read gives an empty title and not an error.
    std::vector<char> lText(4096, 0);
    if (mObj == nullptr || mObj->GetWindowTitle(lText.data(), static_cast<unsigned long>(lText.size())) != 0)
      lText[0] = 0;
    lText.back() = 0;
    *aVal = BstrFromUtf8(lText.data());
    return S_OK;
  }
  HRESULT put_WindowTitle(BSTR aVal) override {
    const std::string lTitle = Narrow(aVal);
    return StatusModified([&](QvDisplayEx& d) { return d.SetWindowTitle(lTitle.c_str()); });
  }
  HRESULT get_Maximized(VARIANT_BOOL* aVal) override {
    return Value(aVal, [](QvDisplayEx& d) { return Bool(d.IsMaximized()); });
  }
  HRESULT put_Maximized(VARIANT_BOOL) override { return SetNotSupported(); }
  HRESULT get_Minimized(VARIANT_BOOL* aVal) override {
    return Value(aVal, [](QvDisplayEx& d) { return Bool(d.IsMinimized()); });
  }
  HRESULT put_Minimized(VARIANT_BOOL) override { return SetNotSupported(); }

  HRESULT UpdateDisplay() override {
    // Unlike most members this one does not report a missing display: there is nothing to update,
    // and the answer is S_OK.
    if (mObj != nullptr) mObj->OnSize(0, 0);
    return S_OK;
  }
  HRESULT OpenEx(int32_t aPosX, int32_t aPosY, int32_t aSizeX, int32_t aSizeY, int32_t aColumns,
                 int32_t aRows, VARIANT_BOOL aFullScreen) override {
    const uint16_t x = U16(aPosX), y = U16(aPosY), w = U16(aSizeX), h = U16(aSizeY);
    const uint16_t c = U16(aColumns), r = U16(aRows);
    const bool lFull = aFullScreen != VARIANT_FALSE;
    // The null parent gives the display a window of its own at the given place, whether or not the
    // control is dialog-based. OpenEx2() hands over this widget instead and so takes neither a
    // position nor a size.
    return Status([&](QvDisplayEx& d) { return d.Open(nullptr, x, y, w, h, c, r, lFull); });
  }
  HRESULT OpenEx2(int32_t aColumns, int32_t aRows, VARIANT_BOOL aFullScreen) override {
    const uint16_t c = U16(aColumns), r = U16(aRows);
    const bool lFull = aFullScreen != VARIANT_FALSE;
    return Status([&](QvDisplayEx& d) { return d.Open(static_cast<QWidget*>(this), c, r, lFull); });
  }

  HRESULT get_SubDisplayFlag(int32_t aIndex, int32_t* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) { return static_cast<int32_t>(d.GetSubDisplayFlag(lSub)); });
  }
  HRESULT put_SubDisplayFlag(int32_t aIndex, int32_t aVal) override {
    const uint16_t lSub = U16(aIndex);
    // The way through uint32_t keeps the upper half clear where unsigned long has 64 bits: the
    // flag word -2147483648 becomes 0x80000000, while a direct conversion would extend the sign
    // and set all the upper bits as well.
    const auto lFlags = static_cast<unsigned long>(static_cast<uint32_t>(aVal));
    return StatusModified([&](QvDisplayEx& d) { return d.SetSubDisplayFlag(lSub, lFlags); });
  }
  HRESULT ZoomFit(int32_t aIndex) override { return Zoom(43, U16(aIndex)); }
  HRESULT ZoomFullRes(int32_t aIndex) override { return Zoom(44, U16(aIndex)); }
  HRESULT ZoomIn(int32_t aIndex) override { return Zoom(45, U16(aIndex)); }
  HRESULT ZoomOut(int32_t aIndex) override { return Zoom(46, U16(aIndex)); }
  HRESULT ZoomRatio(int32_t aIndex, double aRatio) override {
    const uint16_t lSub = U16(aIndex);
    return Status([&](QvDisplayEx& d) { return d.ZoomRatio(lSub, aRatio); });
  }
  HRESULT Move(int32_t aIndex, int32_t aTransX, int32_t aTransY) override {
    const uint16_t lSub = U16(aIndex);
    return Status([&](QvDisplayEx& d) { return d.Move(lSub, aTransX, aTransY); });
  }
  HRESULT FocusOnSubDisplay(int32_t aIndex, VARIANT_BOOL aEnabled) override {
    const uint16_t lSub = U16(aIndex);
    const bool lOn = aEnabled != VARIANT_FALSE;
    return Status([&](QvDisplayEx& d) { return d.FocusOnSubDisplay(lSub, lOn); });
  }
  HRESULT Center(int32_t aIndex) override {
    const uint16_t lSub = U16(aIndex);
    return Status([&](QvDisplayEx& d) { return d.Center(lSub); });
  }
  HRESULT CenterLock(int32_t aIndex, VARIANT_BOOL aLocked) override {
    const uint16_t lSub = U16(aIndex);
    const bool lLock = aLocked != VARIANT_FALSE;
    return Status([&](QvDisplayEx& d) { return d.CenterLock(lSub, lLock); });
  }
  HRESULT get_CenterLocked(int32_t aIndex, VARIANT_BOOL* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) {
      bool lLocked = false;
      d.IsCenterLocked(lSub, lLocked);
      return Bool(lLocked);
    });
  }
  HRESULT put_CenterLocked(int32_t, VARIANT_BOOL) override { return SetNotSupported(); }
  HRESULT MoveWindow(int32_t aPosX, int32_t aPosY) override {
    // Window positions are signed, since a window can lie to the left of or above the origin: -10
    // stays -10 here, whereas U16() would make it 65526.
    const auto x = static_cast<short>(aPosX), y = static_cast<short>(aPosY);
    return Status([&](QvDisplayEx& d) { return d.Move(x, y); });
  }
  HRESULT ResizeWindow(int32_t aSizeX, int32_t aSizeY) override {
    const uint16_t w = U16(aSizeX), h = U16(aSizeY);
    return Status([&](QvDisplayEx& d) { return d.Resize(w, h); });
  }
  HRESULT get_ColumnCount(int32_t aSubDisplayCount, int32_t* aVal) override {
    // Computed from the number given and not from the open display, so ColumnCount and RowCount
    // work before Initialize() too.
    return Deliver(aVal, int32_t(QvDisplayEx::GetColumnCount(U16(aSubDisplayCount))));
  }
  HRESULT put_ColumnCount(int32_t, int32_t) override { return SetNotSupported(); }
  HRESULT get_RowCount(int32_t aSubDisplayCount, int32_t* aVal) override {
    return Deliver(aVal, int32_t(QvDisplayEx::GetRowCount(U16(aSubDisplayCount))));
  }
  HRESULT put_RowCount(int32_t, int32_t) override { return SetNotSupported(); }
  HRESULT MaximizeWindow() override {
    return Status([](QvDisplayEx& d) { return d.MaximizeWindow(); });
  }
  HRESULT MinimizeWindow() override {
    return Status([](QvDisplayEx& d) { return d.MinimizeWindow(); });
  }
  HRESULT RestoreWindow() override {
    return Status([](QvDisplayEx& d) { return d.RestoreWindow(); });
  }
  // What the receive engine recorded for a sub-display's last image: read only.
  HRESULT get_LastImageStatus(int32_t aIndex, int32_t* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal,
                 [&](QvDisplayEx& d) { return static_cast<int32_t>(d.GetLastImageStatus(lSub).Value); });
  }
  HRESULT put_LastImageStatus(int32_t, int32_t) override { return SetNotSupported(); }
  HRESULT get_LastImageID(int32_t aIndex, int32_t* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) { return static_cast<int32_t>(d.GetLastImageID(lSub)); });
  }
  HRESULT put_LastImageID(int32_t, int32_t) override { return SetNotSupported(); }
  HRESULT get_LastTimestamp(int32_t aIndex, int32_t* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) { return static_cast<int32_t>(d.GetLastTimestamp(lSub)); });
  }
  HRESULT put_LastTimestamp(int32_t, int32_t) override { return SetNotSupported(); }
  HRESULT get_HasRGBFilter(int32_t aIndex, VARIANT_BOOL* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) { return Bool(d.HasRGBFilter(lSub)); });
  }
  HRESULT put_HasRGBFilter(int32_t, VARIANT_BOOL) override { return SetNotSupported(); }
  HRESULT get_IsDisplayingEx(int32_t aIndex, VARIANT_BOOL* aVal) override {
    const uint16_t lSub = U16(aIndex);
    return Value(aVal, [&](QvDisplayEx& d) { return Bool(d.IsDisplaying(lSub)); });
  }
  HRESULT put_IsDisplayingEx(int32_t, VARIANT_BOOL) override { return SetNotSupported(); }
  HRESULT RemoveRGBFilter(int32_t aIndex) override {
    const uint16_t lSub = U16(aIndex);
    return Status([&](QvDisplayEx& d) { return d.RemoveRGBFilter(lSub); });
  }
  HRESULT SetRGBFilter2(int32_t aIndex, int32_t aFilter) override {
    // Tested here because ApplyFilter() uses mObj without a test of its own.
    if (mObj == nullptr) return NotInitialized();
    const QvRGBFilter* lFilter = ResolveHandle<QvRGBFilter>(static_cast<uint32_t>(aFilter));
    if (lFilter == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return ApplyFilter(U16(aIndex), *lFilter);
  }
  HRESULT DisplayBuffer2(int32_t aBuffer, int32_t aSizeX, int32_t aSizeY, int32_t aPixelTypeID,
                         int32_t aIndex, int32_t aFlags) override {
    if (mObj == nullptr) return NotInitialized();
    // The number is not an address but the handle of a memory area known to the framework. Its
    // recorded size goes to the display together with the data, and an unknown number is refused
    // before anything is read.
    const qvauto::MemoryArea* lBlock = qvauto::ResolveMemory(aBuffer);
    if (lBlock == nullptr) return SetError(kInvalidArgument, "Invalid image buffer");
    return ShowRaw(lBlock->mData, lBlock->mSize, aSizeX, aSizeY, aPixelTypeID, U16(aIndex), aFlags);
  }

 private:
  bool SubDisplayAt(QPoint aPoint, uint16_t* aSub) {
    // The test has to come before U16(), which would turn -1 into 65535, a position far to the
    // right. On failure *aSub keeps its value, so the callers' mCurrentSubDisplay goes on naming
    // the last sub-display that was hit. The caller must have checked mObj.
    if (aPoint.x() < 0 || aPoint.y() < 0) return false;
    unsigned short lSub = 0;
    if (mObj->GetSubDisplayIndex(U16(aPoint.x()), U16(aPoint.y()), lSub) != QV_RESULT_OK) return false;
    *aSub = lSub;
    return true;
  }
  void RestoreExtent() {
    // 0 means that the control was not shrunk and has nothing to restore. Clearing the saved
    // extent at the end lets a later paint at run time shrink the control again.
    if (mSavedWidth == 0) return;
    resize(mSavedWidth, mSavedHeight);
    mSavedWidth = 0;
    mSavedHeight = 0;
  }
  void CloseProperties() {
    if (mProperties == nullptr) return;  // the dialog's destruction notifies once more
    QvProperties* lProperties = mProperties;
    // The member is cleared before the delete, because the dialog's destruction comes back here
    // through ID_CLOSE_PROPERTIES. That second call finds null and returns; with the old pointer
    // still in place the dialog would be deleted twice.
    mProperties = nullptr;
    delete lProperties;
  }

  static HRESULT ReadBagValue(IPropertyBag* aBag, IErrorLog* aLog, const char* aName, VARIANT* aValue) {
    BSTR lName = BstrFromUtf8(aName);
    const HRESULT lResult = aBag->Read(lName, aValue, aLog);
    // The name was allocated for this one call and is freed whether the read succeeded or not.
    SysFreeString(lName);
    return lResult;
  }
  static HRESULT WriteBagValue(IPropertyBag* aBag, const char* aName, VARIANT* aValue) {
    BSTR lName = BstrFromUtf8(aName);
    const HRESULT lResult = aBag->Write(lName, aValue);
    SysFreeString(lName);
    return lResult;
  }

  HRESULT SetNotSupported() {
    // Code 0 goes in with the text and the result is dropped: the caller is to see the control
    // error code and not whatever ReportError() makes of the 0.
    ReportError(CLSID_QvDisplay, DIID__DQvDisplay, 0, "Set not supported");
    return CTL_E_SETNOTSUPPORTED;
  }
  HRESULT GetNotSupported() {
    ReportError(CLSID_QvDisplay, DIID__DQvDisplay, 0, "Get not supported");
    return CTL_E_GETNOTSUPPORTED;
  }
  HRESULT NotInitialized() { return SetError(kNotInitialized, kNotInitializedText); }

  template <class T>
  static HRESULT Deliver(T* aOut, T aValue) {
    *aOut = aValue;
    return S_OK;
  }
  static HRESULT Flag(int32_t* aOut, uint32_t aValue) { return Deliver(aOut, static_cast<int32_t>(aValue)); }
  // A value read from the display, which must exist; the output is written only then.
  template <class T, class F>
  HRESULT Value(T* aOut, F aRead) {
    // Lets the getters consist of the read alone: aRead gets the display by reference and need not
    // test for null.
    if (mObj == nullptr) return NotInitialized();
    *aOut = aRead(*mObj);
    return S_OK;
  }
  template <class F>
  HRESULT Status(F aCall) {
    // The counterpart of Value() for calls that answer with a library status, which is turned into
    // an automation result here.
    if (mObj == nullptr) return NotInitialized();
    return SetStatusError(aCall(*mObj));
  }
  template <class F>
  HRESULT StatusModified(F aCall) {
    const HRESULT lResult = Status(aCall);
    // A call that failed changed nothing worth saving, so the mark is set on success alone.
    if (SUCCEEDED(lResult)) mModified = true;
    return lResult;
  }
  template <class F>
  HRESULT Modify(F aCall) {
    // For setters of the display that return no status: once a display exists, the change counts
    // as done.
    if (mObj == nullptr) return NotInitialized();
    aCall(*mObj);
    mModified = true;
    return S_OK;
  }

  HRESULT GetDisplaying(VARIANT_BOOL* aOut, bool aStarted) {
    // The state of sub-display 0 answers for the control. While it is displaying, IsStarted
    // compares true with true and reads true, and IsStopped compares true with false and reads
    // false.
    return Value(aOut, [&](QvDisplayEx& d) { return Bool(d.IsDisplaying(0) == aStarted); });
  }
  // aStart: the value written asks the sub-displays to run, which the property cannot do.
  HRESULT PutStarted(bool aStart) {
    // Starting needs an image buffer, which a boolean cannot carry; that is what the
    // StartDisplaying methods are for.
    if (aStart) return SetError(kReadOnly, "Read only properties");
    return Status([](QvDisplayEx& d) { return d.StopDisplaying(); });
  }

  // The library image buffer of an image buffer object, or a failure already reported.
  HRESULT ResolveImageObject(IUnknown* aBuf, QvImageBuffer** aBuffer) {
    ComPtr<IUnknown> lQueried;
    // First of three steps: the object must have the image buffer interface, must give a handle,
    // and the handle must lead to a library buffer. Each step has its own error. The caller has to
    // rule out a null aBuf beforehand.
    if (FAILED(aBuf->QueryInterface(IID_IQvImageBuffer, lQueried.ReceiveVoid())) || !lQueried)
      return SetError(kInvalidArgument, "Invalid object");
    VARIANT lHandle{};
    // The handle may come back as another variant type, so it is converted in place to a 32-bit
    // integer before lVal is read.
    if (FAILED(CallByName(lQueried.Get(), IID_IQvImageBuffer, "GetPrivateHandle", {}, &lHandle)) ||
        FAILED(VariantChangeType(&lHandle, &lHandle, 0, VT_I4))) {
      VariantClear(&lHandle);
      return SetError(kInvalidObject, "Invalid object");
    }
    *aBuffer = ResolveHandle<QvImageBuffer>(static_cast<uint32_t>(lHandle.lVal));
    // The buffer is borrowed: it belongs to the caller's object, and no reference to that object
    // is kept here after the return.
    if (*aBuffer == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return S_OK;
  }

  HRESULT ShowOrStart(QvImageBuffer& aBuffer, uint16_t aSub, int32_t aFlags, bool aStart) {
    // Widened through uint32_t for the same reason as in put_SubDisplayFlag(): flag 31 must not
    // spread into the upper bits.
    const auto lFlags = static_cast<unsigned long>(static_cast<uint32_t>(aFlags));
    // A start reports every status but 0 as an error. The exception for QV_RESULT_NOT_FOUND
    // further down is for showing a single image.
    if (aStart) return SetStatusError(mObj->StartDisplaying(aBuffer, aSub, lFlags));
    const QvResult lResult = mObj->Display(aBuffer, aSub, lFlags);
    // Not shown because another sub-display has the window, or no converter: not a failure here.
    return lResult == QV_RESULT_NOT_FOUND ? S_OK : SetStatusError(lResult);
  }

  HRESULT ImageObject(IUnknown* aBuf, uint16_t aSub, int32_t aFlags, bool aStart) {
    // The argument is judged before the state, so a null buffer on a control that is not
    // initialised is reported as an invalid buffer. ImageToken() keeps the same order. Both test
    // mObj here, since ShowOrStart() relies on it.
    if (aBuf == nullptr) return SetError(kInvalidArgument, "Invalid image buffer");
    if (mObj == nullptr) return NotInitialized();
    QvImageBuffer* lBuffer = nullptr;
    if (HRESULT lResult = ResolveImageObject(aBuf, &lBuffer); FAILED(lResult)) return lResult;
    return ShowOrStart(*lBuffer, aSub, aFlags, aStart);
  }

  HRESULT ImageToken(int32_t aToken, uint16_t aSub, int32_t aFlags, bool aStart) {
    if (aToken == 0) return SetError(kInvalidArgument, "Invalid image buffer");
    if (mObj == nullptr) return NotInitialized();
    QvImageBuffer* lBuffer = ResolveHandle<QvImageBuffer>(static_cast<uint32_t>(aToken));
    if (lBuffer == nullptr) return SetError(kInvalidArgument, "Invalid image buffer");
    return ShowOrStart(*lBuffer, aSub, aFlags, aStart);
  }

  HRESULT Open(IUnknown* aBuf) override {
    if (mObj == nullptr) return NotInitialized();
    // These defaults stand when no buffer is given, which is allowed: the display then chooses its
    // own size.
    uint16_t lWidth = QvDisplayEx::DEFAULT_SIZE, lHeight = QvDisplayEx::DEFAULT_SIZE;
    if (aBuf != nullptr) {
      QvImageBuffer* lBuffer = nullptr;
      // A buffer that is given but cannot be resolved ends the call, even when the display would
      // open inside the widget and not use the image's size.
      if (HRESULT lResult = ResolveImageObject(aBuf, &lBuffer); FAILED(lResult)) return lResult;
      lWidth = static_cast<uint16_t>(lBuffer->GetSizeX());
      lHeight = static_cast<uint16_t>(lBuffer->GetSizeY());
    }
    // A dialog-based control opens a separate window, sized after the image if there was one.
    // Otherwise the display opens inside this widget, and lWidth and lHeight are not used. Both
    // ways give one column and one row.
    if (mDialogBased)
      return SetStatusError(mObj->Open(nullptr, QvDisplayEx::DEFAULT_POSITION, QvDisplayEx::DEFAULT_POSITION,
                                       lWidth, lHeight, 1, 1, false));
    return SetStatusError(mObj->Open(static_cast<QWidget*>(this), 1, 1, false));
  }

  HRESULT GetSize(int32_t* aX, int32_t* aY) override {
    if (mObj == nullptr) return NotInitialized();
    unsigned short w = 0, h = 0;
    // The display writes into locals of its own 16-bit types, and the caller's variables are set
    // only after the status is known to be good. A failed call therefore leaves them untouched.
    // The other getters with output arguments below work in the same way.
    if (HRESULT lResult = SetStatusError(mObj->GetSize(w, h)); FAILED(lResult)) return lResult;
    *aX = w;
    *aY = h;
    return S_OK;
  }
  HRESULT GetPosition(int32_t* aX, int32_t* aY) override {
    if (mObj == nullptr) return NotInitialized();
    short x = 0, y = 0;
    if (HRESULT lResult = SetStatusError(mObj->GetPosition(x, y)); FAILED(lResult)) return lResult;
    *aX = x;
    *aY = y;
    return S_OK;
  }
  HRESULT GetSubDisplay(int32_t aIndex, int32_t* aX, int32_t* aY, int32_t* aW, int32_t* aH) override {
    if (mObj == nullptr) return NotInitialized();
    const uint16_t lSub = U16(aIndex);
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    if (HRESULT lResult = SetStatusError(mObj->GetSubDisplay(lSub, x, y, w, h)); FAILED(lResult))
      return lResult;
    *aX = x;
    *aY = y;
    *aW = w;
    *aH = h;
    return S_OK;
  }
  HRESULT GetSubDisplayIndex(int32_t aX, int32_t aY, int32_t* aOut) override {
    if (mObj == nullptr) return NotInitialized();
    unsigned short lSub = 0;
    if (HRESULT lResult = SetStatusError(mObj->GetSubDisplayIndex(U16(aX), U16(aY), lSub)); FAILED(lResult))
      return lResult;
    *aOut = lSub;
    return S_OK;
  }
  HRESULT GetZoomRatio(int32_t aIndex, double* aOut) override {
    if (mObj == nullptr) return NotInitialized();
    double lRatio = 0;
    if (HRESULT lResult = SetStatusError(mObj->GetZoomRatio(U16(aIndex), lRatio)); FAILED(lResult))
      return lResult;
    *aOut = lRatio;
    return S_OK;
  }
  HRESULT Zoom(DISPID aId, uint16_t aSub) {
    return Status([&](QvDisplayEx& d) {
      // aId is the member's number in QVAUTO_DQVDISPLAY_MEMBERS, passed by the four methods
      // ZoomFit(), ZoomFullRes(), ZoomIn() and ZoomOut(). The default stands for 46, so a further
      // zoom member needs a case of its own.
      switch (aId) {
        case 43:
          return d.ZoomFit(aSub);
        case 44:
          return d.ZoomFullRes(aSub);
        case 45:
          return d.ZoomIn(aSub);
        default:
          return d.ZoomOut(aSub);
      }
    });
  }

  // The display converts with the very filter it is handed for as long as it shows, while the script's
  // filter object may be changed or released right after the call: the display gets a copy that the
  // control keeps until another filter replaces it or the display goes.
  HRESULT ApplyFilter(uint16_t aSub, const QvRGBFilter& aFilter) {
    std::unique_ptr<QvRGBFilter> lCopy;
    // An exception must not leave a COM method, so a copy that throws ends as a null pointer and
    // is reported as lack of memory.
    try {
      lCopy.reset(new (__FILE__, __LINE__) QvRGBFilter(aFilter));
    } catch (...) {
      lCopy.reset();
    }
    if (lCopy == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    // The display is switched to the new copy first. Only then does the assignment below destroy
    // the previous copy for this sub-display, which the display used until now. If the switch
    // fails, the previous copy stays in the map and the new one is destroyed on return.
    const QvResult lResult = mObj->SetRGBFilter(aSub, *lCopy);
    if (lResult == QV_RESULT_OK) mFilters[aSub] = std::move(lCopy);
    return SetStatusError(lResult);
  }
  HRESULT SetRGBFilter(int32_t aIndex, IUnknown* aFilter) override {
    if (mObj == nullptr) return NotInitialized();
    if (aFilter == nullptr) return SetError(kInvalidArgument, "Invalid object");
    ComPtr<IUnknown> lQueried;
    // The same three steps as in ResolveImageObject(), for a filter: interface, handle, library
    // object. The filter found is borrowed from the script's object and is copied by ApplyFilter()
    // before this method returns.
    if (FAILED(aFilter->QueryInterface(IID_IQvRGBFilter, lQueried.ReceiveVoid())) || !lQueried)
      return SetError(kInvalidArgument, "Invalid object");
    VARIANT lHandle{};
    if (FAILED(CallByName(lQueried.Get(), IID_IQvRGBFilter, "GetPrivateHandle", {}, &lHandle)) ||
        FAILED(VariantChangeType(&lHandle, &lHandle, 0, VT_I4))) {
      VariantClear(&lHandle);
      return SetError(kInvalidObject, "Invalid object");
    }
    const QvRGBFilter* lFilter = ResolveHandle<QvRGBFilter>(static_cast<uint32_t>(lHandle.lVal));
    if (lFilter == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return ApplyFilter(U16(aIndex), *lFilter);
  }

  HRESULT ShowRaw(const void* aData, size_t aSize, int32_t aW, int32_t aH, int32_t aType, uint16_t aSub,
                  int32_t aFlags) {
    // Needs mObj, which both callers have tested. The byte count goes along with the pointer so
    // that the display can compare it with what width, height and pixel type require.
    const QvResult lResult = mObj->Display(
        static_cast<const unsigned char*>(aData), static_cast<unsigned long>(aSize), U16(aW), U16(aH),
        static_cast<int64_t>(aType), aSub, static_cast<unsigned long>(static_cast<uint32_t>(aFlags)));
    // The same exception as in ShowOrStart(): an image that was not shown for this reason is no
    // error to the script.
    return lResult == QV_RESULT_NOT_FOUND ? S_OK : SetStatusError(lResult);
  }
  // The display is told the array's own byte count, so that its size check refuses an array shorter
  // than the image instead of reading past it.
  HRESULT DisplayBuffer(VARIANT* aBuffer, int32_t aW, int32_t aH, int32_t aType, int32_t aIndex,
                        int32_t aFlags) override {
    if (mObj == nullptr) return NotInitialized();
    // An array passed by value is accepted. With VT_BYREF set, the variant holds a pointer to the
    // array pointer instead, and parray must not be read, so that form ends in the error below.
    const SAFEARRAY* lArray =
        (aBuffer->vt & VT_ARRAY) != 0 && (aBuffer->vt & VT_BYREF) == 0 ? aBuffer->parray : nullptr;
    // Taking VT_ARRAY (0x2000) away leaves the element type: 0x2011 becomes 0x11, which is VT_UI1.
    // Other bits stay in and make the comparison fail.
    const VARTYPE lElement = static_cast<VARTYPE>(aBuffer->vt & ~VT_ARRAY);
    if (lArray == nullptr || (lElement != VT_UI1 && lElement != VT_I1) || lArray->cDims != 1 ||
        lArray->cbElements != 1)
      return SetError(kInvalidArgument, "DisplayBuffer needs a safe-array aBuffer parameter!");
    // With one dimension and elements of one byte, both checked above, the element count is also
    // the number of bytes.
    return ShowRaw(lArray->pvData, lArray->rgsabound[0].cElements, aW, aH, aType, U16(aIndex), aFlags);
  }

  // A performance-monitor object of the network component over a sub-display's monitor, which it
  // borrows through a token of this control: the token goes with the display.
  HRESULT Monitor(uint16_t aSub, IUnknown** aOut) {
    if (mObj == nullptr) return NotInitialized();
    ComPtr<IUnknown> lCreated;
    // The monitor object comes from another component, so it is created through COM and fails if
    // that component is not registered. Failures up to here leave no token behind.
    if (FAILED(CoCreateInstance(CLSID_QvPerfMonitor, nullptr, 7, IID_IUnknown, lCreated.ReceiveVoid())) ||
        !lCreated || FAILED(OleRun(lCreated.Get())))
      return SetError(kNotEnoughMemory, "Not enough memory");
    ComPtr<IUnknown> lMonitor;
    if (FAILED(lCreated->QueryInterface(IID_IQvPerfMonitor, lMonitor.ReceiveVoid())) || !lMonitor)
      return SetError(kNotEnoughMemory, "Not enough memory");
    auto* lLibrary = const_cast<QvPerfMonitor*>(&mObj->GetPerformanceMonitor(aSub));
    const uint32_t lToken = RegisterHandle(lLibrary, Identity());
    // Noted before the token is handed over, so that ReleaseMonitorTokens() gives it back even if
    // the call below fails.
    mMonitorTokens.push_back(lToken);
    VARIANT lIgnored{};
    VARIANT lHandle{};
    lHandle.vt = VT_I4;
    lHandle.lVal = static_cast<int32_t>(lToken);
    VARIANT lBorrowed{};
    lBorrowed.vt = VT_I4;
    const HRESULT lSet =
        CallByName(lMonitor.Get(), IID_IQvPerfMonitor, "SetPrivateHandle", {lHandle, lBorrowed}, &lIgnored);
    VariantClear(&lIgnored);
    if (FAILED(lSet)) return SetError(kInvalidObject, "Cannot create COM wrapper");
    *aOut = lMonitor.Detach();
    return S_OK;
  }
  void ReleaseMonitorTokens() {
    // Must run while the display still exists, because the tokens name its monitors. Clearing the
    // list keeps a second call, such as the destructor's after Initialize(), from releasing a
    // token twice.
    for (uint32_t lToken : mMonitorTokens) ReleaseHandle(lToken);
    mMonitorTokens.clear();
  }

  RefCount mRefs;
  // The Part's fields, in order.
  bool mDialogBased = false;
  // The extent from before a dialog-based control was shrunk to 0 x 0. A width of 0 marks that
  // nothing is saved, and both paintEvent() and RestoreExtent() go by it.
  int mSavedWidth = 0;
  int mSavedHeight = 0;
  // The sub-display that the menu commands, the wheel and a drag act on. Mouse events set it
  // through SubDisplayAt(); a position outside the sub-displays leaves it unchanged.
  uint16_t mCurrentSubDisplay = 0;
  // Written by mouseMoveEvent() alone and kept apart from mCurrentSubDisplay, so that moving the
  // pointer does not change the target of a command. The properties dialog holds its address.
  uint16_t mPointerSubDisplay = 0;
  // Owned by the control and null while no dialog is open. CloseProperties() is the one place that
  // deletes it.
  QvProperties* mProperties = nullptr;
  bool mDragging = false;
  QPoint mLastPoint;
  // What the control framework keeps: the modified mark and the tokens of the monitors handed out.
  bool mModified = false;
  std::vector<uint32_t> mMonitorTokens;
  // The copies of the colour filters the display converts with, per sub-display; they outlive the
  // display, which the destructor deletes first.
  std::map<uint16_t, std::unique_ptr<QvRGBFilter>> mFilters;
};

// The control's property page: it carries no settings.
class DisplayPropPage final : public QWidget, public IQvControlWidget {
 public:
  DisplayPropPage() {
    // The page counts as a user of the module just like the control, and its destructor takes the
    // count back.
    ++ModuleLocks();
    setWindowTitle("General");
    // Dialog 200: 250 x 62 dialog units.
    resize(375, 101);
    auto* lText = new QLabel(
        "TODO: Place controls to manipulate properties of QvDisplay Control on this dialog.", this);
    lText->setObjectName("-1");
    lText->setWordWrap(true);
    // The label keeps the same margin on both sides of the 375 pixels: 15 + 345 + 15.
    lText->setGeometry(15, 15, 345, 40);
  }
  ~DisplayPropPage() override { --ModuleLocks(); }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    // The page answers to these two interfaces alone. A container reaches it through Widget(),
    // since it has no properties to apply.
    if (aIid != IID_IUnknown && aIid != IID_IQvControlWidget) return E_NOINTERFACE;
    *aObject = static_cast<IQvControlWidget*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  QWidget* Widget() override { return this; }

 private:
  RefCount mRefs;
};

// The Properties verb shows the page in a modal frame with OK and Cancel; the others activate.
HRESULT DisplayControl::DoVerb(int32_t aVerb) {
  // Every verb other than the properties verb, known or not, activates the window and succeeds.
  if (aVerb != qvdisp::OLEIVERB_PROPERTIES) {
    activateWindow();
    return S_OK;
  }
  QDialog lFrame(this);
  lFrame.setWindowTitle("QvDisplay Control Properties");
  auto* lLayout = new QVBoxLayout(&lFrame);
  auto* lPage = new DisplayPropPage();
  // The page is counted like any other COM object, while the layout and the buttons belong to the
  // frame and go with it.
  lPage->AddRef();
  lLayout->addWidget(lPage);
  auto* lButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &lFrame);
  QObject::connect(lButtons, &QDialogButtonBox::accepted, &lFrame, &QDialog::accept);
  QObject::connect(lButtons, &QDialogButtonBox::rejected, &lFrame, &QDialog::reject);
  lLayout->addWidget(lButtons);
  const int lAnswer = lFrame.exec();
  // Adding the page to the layout made it a child of the frame. It is taken out again before the
  // frame is destroyed at the end of the function; Release() then deletes it as the last
  // reference, where otherwise the frame would delete it as well.
  lPage->setParent(nullptr);
  lPage->Release();
  // Both answers are success codes, so a caller that wants to know about Cancel has to compare
  // with S_FALSE and not use FAILED().
  return lAnswer == QDialog::Accepted ? S_OK : S_FALSE;
}

// Makes sure a Qt application runs on the calling thread before the control's widget is made.
template <class Made>
class DisplayFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_IClassFactory) return E_NOINTERFACE;
    *aObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The factories are global objects and are not deleted at zero. A reference to one counts on the
  // module instead and keeps it loaded; the returned number is therefore the module's count and
  // not that of the factory.
  uint32_t AddRef() override { return static_cast<uint32_t>(++ModuleLocks()); }
  uint32_t Release() override { return static_cast<uint32_t>(--ModuleLocks()); }
  HRESULT CreateInstance(IUnknown* aOuter, const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    // The control cannot be part of an outer object: its QueryInterface() knows nothing of one.
    if (aOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // Qt needs its application object before the first widget is constructed, so this comes before
    // the new below. If none can be had, the reason goes out as error text and the call fails.
    const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
    if (lStatus != qvp::ui::AppStatus::kReady) {
      ReportError(CLSID_QvDisplay, DIID__DQvDisplay, 0, qvp::ui::Describe(lStatus));
      return E_FAIL;
    }
    auto* lObject = new (std::nothrow) Made();
    if (lObject == nullptr) return E_OUTOFMEMORY;
    // This reference guards the object during the query. If the query succeeds, the count goes
    // from 1 to 2 and Release() leaves the caller's 1. If it fails, Release() brings it from 1 to
    // 0 and deletes the object, and *aObject stays null.
    lObject->AddRef();
    const HRESULT lResult = lObject->QueryInterface(aIid, aObject);
    lObject->Release();
    return lResult;
  }
  HRESULT LockServer(int32_t aLock) override {
    // A lock counts on the module like a living object, so each call with a value other than 0
    // must be matched by one with 0 before the module can be unloaded.
    aLock ? ++ModuleLocks() : --ModuleLocks();
    return S_OK;
  }
};

// One factory for each class, alive as long as the module. ClassObjectOf() hands out references to
// them.
DisplayFactory<DisplayControl> gDisplayFactory;
DisplayFactory<DisplayPropPage> gPropPageFactory;

// The function passes its own address, which lies in this module, so the path found is that of the
// component and not that of the program that loaded it.
std::string ModulePath() { return qvp::ModuleFileName(reinterpret_cast<const void*>(&ModulePath)); }

// The control class: a control, insertable, apartment-threaded, with its status bits and toolbox
// picture; the property page class beside it.
ClassRegistration ControlClass() {
  ClassRegistration lClass;
  lClass.mClsid = CLSID_QvDisplay;
  lClass.mDescription = "QvDisplay Control";
  lClass.mProgId = "QVDISPCOMP.QvDisplay.1";
  lClass.mModulePath = ModulePath();
  lClass.mThreadingModel = "Apartment";
  lClass.mTypeLib = LIBID_QVDISPCOMPLib;
  lClass.mProgrammable = false;
  lClass.mControl = true;
  // The toolbox entry joins the module's path and a bitmap number; it names number 1, the one
  // number that QvAutoBitmap() answers.
  lClass.mValues = {{"Insertable", ""},
                    {"MiscStatus", "131473"},
                    {"ToolboxBitmap32", ModulePath() + ", 1"},
                    {"Version", "1.0"}};
  return lClass;
}
ClassRegistration PageClass() {
  ClassRegistration lClass;
  lClass.mClsid = qvdisp::CLSID_DisplayPropPage;
  lClass.mDescription = "Display Property Page";
  lClass.mProgId = "QVDISPCOMP.QvDisplayPropPage.1";
  lClass.mModulePath = ModulePath();
  lClass.mThreadingModel = "Apartment";
  // Unlike the control's class, the page's registration names no type library and does not mark
  // the class as a control.
  lClass.mProgrammable = false;
  return lClass;
}

HRESULT RegisterServer() {
  const std::string lModule = ModulePath();
  // The type library and the interfaces come before the classes, and the first failure ends the
  // registration. Keys written up to then stay, so a repeated call has to be able to write them
  // again.
  if (FAILED(RegisterTypeLibKeys(LIBID_QVDISPCOMPLib, "1.0", "QvDispComp ActiveX Control module", lModule)) ||
      FAILED(RegisterInterfaceKeys(DIID__DQvDisplay, "_DQvDisplay", LIBID_QVDISPCOMPLib)) ||
      FAILED(RegisterInterfaceKeys(kDisplayEventsTable.mIid, kDisplayEventsTable.mName, LIBID_QVDISPCOMPLib)))
    return SELFREG_E_TYPELIB;
  if (FAILED(RegisterClassKeys(ControlClass())) || FAILED(RegisterClassKeys(PageClass())))
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT UnregisterServer() {
  // The results for the interfaces are ignored, so keys that are already missing do not stop the
  // removal. A failure at the type library does, and the class keys are then left in place.
  UnregisterInterfaceKeys(DIID__DQvDisplay);
  UnregisterInterfaceKeys(DIID__DQvDisplayEvents);
  if (FAILED(UnregisterTypeLibKeys(LIBID_QVDISPCOMPLib, "1.0"))) return SELFREG_E_TYPELIB;
  if (FAILED(UnregisterClassKeys(ControlClass())) || FAILED(UnregisterClassKeys(PageClass())))
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT ClassObjectOf(const CLSID& aClsid, const IID& aIid, void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  // The reference that the query adds belongs to the caller. The answer for an unknown class
  // leaves *aObject null.
  if (aClsid == CLSID_QvDisplay) return gDisplayFactory.QueryInterface(aIid, aObject);
  if (aClsid == qvdisp::CLSID_DisplayPropPage) return gPropPageFactory.QueryInterface(aIid, aObject);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Toolbox bitmap 1: a small screen of four sub-displays, drawn here.
QImage ToolboxBitmap() {
  QImage lImage(16, 15, QImage::Format_RGB32);
  lImage.fill(QColor(192, 192, 192));
  QPainter lPainter(&lImage);
  // The screen covers columns 1 to 14 and rows 1 to 11 of the 16 x 15 picture. The four tiles of 5
  // x 4 start at columns 2 and 9 and rows 2 and 7, which leaves a black frame of one pixel, a gap
  // of two columns and one of a single row. The last rectangle is the stand below.
  lPainter.fillRect(1, 1, 14, 11, Qt::black);
  lPainter.fillRect(2, 2, 5, 4, QColor(0, 128, 255));
  lPainter.fillRect(9, 2, 5, 4, QColor(0, 200, 0));
  lPainter.fillRect(2, 7, 5, 4, QColor(255, 200, 0));
  lPainter.fillRect(9, 7, 5, 4, QColor(255, 64, 64));
  lPainter.fillRect(6, 12, 4, 2, Qt::darkGray);
  return lImage;
}

}  // namespace
}  // namespace qvauto

// The component's strings: 1 and 2 the type names, 200 the page's caption.
extern "C" __attribute__((visibility("default"))) const char* QvAutoString(int32_t aId) {
  // The texts are literals: the pointers stay valid while the module is loaded and must not be
  // freed by the caller. A number without a text gives null.
  switch (aId) {
    case 1:
      return "QvDisplay Control";
    case 2:
      return "Display Property Page";
    case 100:
      return "QvDispComp";
    case 200:
      return "General";
    default:
      return nullptr;
  }
}

// Bitmap 1 as an image (null for any other number); the toolbox of a container shows it.
extern "C" __attribute__((visibility("default"))) bool QvAutoBitmap(int32_t aId, QImage* aImage) {
  // On a refusal the caller's image is left as it was, so the result has to be checked before the
  // image is used.
  if (aId != 1 || aImage == nullptr) return false;
  *aImage = qvauto::ToolboxBitmap();
  return true;
}

extern "C" {
// The four exports have C linkage and default visibility, so that a loader finds them by their
// plain names. They pass on to the functions above, which are local to this source.
__attribute__((visibility("default"))) qvp::com::HRESULT DllGetClassObject(const qvp::com::CLSID& aClsid,
                                                                           const qvp::com::IID& aIid,
                                                                           void** aObject) {
  return qvauto::ClassObjectOf(aClsid, aIid, aObject);
}
__attribute__((visibility("default"))) qvp::com::HRESULT DllCanUnloadNow() {
  // The count covers living controls and pages, references to the factories and locks from
  // LockServer(). Unloading is allowed when none of these is left.
  return qvauto::ModuleLocks().load() == 0 ? qvp::com::S_OK : qvp::com::S_FALSE;
}
__attribute__((visibility("default"))) qvp::com::HRESULT DllRegisterServer() {
  return qvauto::RegisterServer();
}
__attribute__((visibility("default"))) qvp::com::HRESULT DllUnregisterServer() {
  return qvauto::UnregisterServer();
}
}
