// The display control as a script drives it: created through its class factory from an installation
// root of its own, called through dispatch by member name, drawing offscreen into its own widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvAutoFramework.h"
#include "QvAutoScript.h"
#include "QvConfig.h"
#include "QvDispComp.h"
#include "QvDisplayEx.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvRGBFilter.h"
#include "QvSimulatedDevice.h"
#include "auto_comp_test.h"
#include "qv_wait.h"
#include "qvp/com/auto.h"
#include "qvp/com/creation.h"
#include "qvp/com/dispatch.h"
#include "qvp/com/handles.h"
#include "qvp/com/property_bag.h"
#include "qvp/com/variant.h"
#include "qvp/trace.h"
#include "qvp/com/registry.h"
#include "qvp/ui/application.h"
#include "qvp/ui/color_dialog.h"
#include "qvp/ui/controls.h"
#include "qvp/ui/menu.h"
#include "qvp/ui/message_box.h"
#include "temp_folder.h"

using namespace qvp::com;
using namespace qvauto::script;

namespace {

// Dispatch carries the pixel type as a signed long, so the enumeration value is cast once here and
// handed to ArgLong wherever an image is shown.
constexpr int32_t kDispCtlGray8 = static_cast<int32_t>(GRAYSCALE_8);

// Builds an 8-bit image whose rows are all alike: column c holds 4c + 1, cut to a byte. At width
// 64 that is 1, 5, up to 253, so 64 distinct levels and none of them 0. At width 480 column 64
// gives 257, which wraps to 1, and the count stays 64. The tests that ask for at least 32 levels
// rely on that margin.
std::vector<uint8_t> DispCtlRamp(uint32_t aWidth, uint32_t aHeight) {
  std::vector<uint8_t> lImage(size_t(aWidth) * aHeight);
  for (size_t i = 0; i < lImage.size(); ++i) lImage[i] = uint8_t(i % aWidth * 4 + 1);
  return lImage;
}

// A library image buffer behind an object of the image buffer interface, as the camera component
// hands them out: the control only asks it for its private handle.
class DispCtlBufferObject final : public DispatchImpl<IDispatch, DispCtlBufferObject> {
 public:
  // Registers the buffer under a token with this object as the owner given to RegisterHandle. The
  // token is what Call hands to the control and what the tests pass to the members that take a
  // plain number.
  DispCtlBufferObject(uint32_t aWidth, uint32_t aHeight) : mBuffer(aWidth, aHeight, GRAYSCALE_8) {
    mBuffer.SetQueueSize(16);
    mToken = RegisterHandle(&mBuffer, static_cast<IUnknown*>(this));
  }
  // The body runs before mBuffer is destroyed, so the token is withdrawn while the buffer still
  // exists. What is left of it is a stale number, which TokensThatNameNoBufferAreRefused uses on
  // purpose.
  ~DispCtlBufferObject() { ReleaseHandle(mToken); }
  // Describes the interface to the dispatch base with a single member, number 6, whose result is a
  // long. The table is a function static, so it is built once and every object of the class shares
  // it.
  static const DispInterface& Table(IDispatch*) {
    static const DispInterface lTable{
        "IQvImageBuffer",
        qvdisp::IID_IQvImageBuffer,
        "",
        {{6, "GetPrivateHandle", DISPATCH_METHOD, {{"aVal", VT_I4, ArgDir::Retval}}, ""}}};
    return lTable;
  }
  // The member is not looked at because the table has just one. Slot 0 of the arguments is the
  // return value, and the token goes there.
  HRESULT Call(IDispatch*, const DispMember&, void* const* a) {
    Arg<int32_t>(a, 0) = static_cast<int32_t>(mToken);
    return S_OK;
  }
  // Three interface ids get the same dispatch pointer, and each success counts one reference. Any
  // other id leaves a null output and E_NOINTERFACE, which is how this object can serve as one
  // that is no RGB filter.
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_IDispatch && aIid != qvdisp::IID_IQvImageBuffer)
      return E_NOINTERFACE;
    *aObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // The count is kept for inspection only: reaching 0 deletes nothing, and a test reads mRefs to
  // see whether the control gave back what it took.
  uint32_t AddRef() override { return ++mRefs; }
  uint32_t Release() override { return --mRefs; }  // lives on the test's stack

  // Writes a frame as a receiver would: a ramp, image aID.
  void Write(uint32_t aID, uint32_t aStatus = 0) {
    void* lData = nullptr;
    void* lFrame = nullptr;
    QvResultEvent* lEvent = nullptr;
    // A failed assertion in a helper returns from the helper, not from the test, so a lock that is
    // refused leaves the frame unwritten while the calling test goes on, already marked as failed.
    ASSERT_EQ(mBuffer.LockForWrite(&lData, &lEvent, &lFrame, 0, nullptr), 0u);
    auto* lBytes = static_cast<uint8_t*>(lData);
    for (uint32_t i = 0; i < mBuffer.GetCapacity(); ++i)
      lBytes[i] = uint8_t(i % mBuffer.GetSizeX() * 4 + aID);
    // The size, image id and status are filled in while the frame is still locked for writing. Set
    // after SignalWriteEnd, they could reach a reader too late, and the LastImageID and
    // LastImageStatus checks would see old values.
    DriverSharedMemory* lRecord = mBuffer.GetSharedMemory(lFrame);
    lRecord->Size = mBuffer.GetCapacity();
    lRecord->ImageID = aID;
    lRecord->ImageStatus = aStatus;
    ASSERT_EQ(mBuffer.SignalWriteEnd(lFrame), 0u);
  }

  // Accessible to the tests because one of them lets a grabber fill it directly while the control
  // reads the same buffer through the token.
  QvImageBuffer mBuffer;
  uint32_t mToken = 0;
  // Starts at 1 for the test's own hold on the object, so a value of 1 after a call means that the
  // control released every reference it took.
  uint32_t mRefs = 1;
};

// Fixture for a script's view of the control. One control is made on first use and kept for the
// test; Do, Get, Put and Long call it by member name, while Pixels, SubRect and Levels judge what
// it has drawn. Most members need Init and then an open call before they work.
class DispControl : public qvautotest::ScriptTest {
 protected:
  DispControl() : ScriptTest({QV_DISP_COMP_MODULE, QV_COM_COMP_MODULE, QV_CAM_COMP_MODULE}) {}
  ~DispControl() override { mControl = nullptr; }

  // Makes an independent control on each call. The check is EXPECT because the method returns a
  // value, so after a failure the caller holds a null pointer.
  ComPtr<IDispatch> NewControl() {
    ComPtr<IDispatch> lObject;
    EXPECT_EQ(CoCreateInstance(qvdisp::CLSID_QvDisplay, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               lObject.ReceiveVoid()),
              S_OK);
    return lObject;
  }
  // Creates the control on the first call and answers the same one from then on. The pointer is
  // borrowed from mControl, so callers do not release it.
  IDispatch* Control() {
    if (!mControl) mControl = NewControl();
    return mControl.Get();
  }
  // Reaches the Qt widget through an interface of the control's own rather than by dispatch. The
  // interface reference ends with this method and the widget pointer adds none, so the caller must
  // keep the control alive while using it.
  QWidget* Widget(IDispatch* aControl) {
    ComPtr<qvdisp::IQvControlWidget> lSite;
    EXPECT_EQ(aControl->QueryInterface(qvdisp::IID_IQvControlWidget, lSite.ReceiveVoid()), S_OK);
    return lSite ? lSite->Widget() : nullptr;
  }

  HRESULT Do(const char* aName, std::vector<VARIANT> aArgs = {}, VARIANT* aResult = nullptr) {
    return Call(Control(), aName, DISPATCH_METHOD, std::move(aArgs), aResult);
  }
  HRESULT Get(const char* aName, VARIANT* aResult, std::vector<VARIANT> aIndex = {}) {
    return Call(Control(), aName, DISPATCH_PROPERTYGET, std::move(aIndex), aResult);
  }
  // The new value goes behind the index arguments, since a property put takes it as the last
  // argument. Put("ColumnCount", ArgLong(2), {ArgLong(5)}) therefore passes 5 and then 2.
  HRESULT Put(const char* aName, VARIANT aValue, std::vector<VARIANT> aIndex = {}) {
    aIndex.push_back(aValue);
    return Call(Control(), aName, DISPATCH_PROPERTYPUT, std::move(aIndex));
  }
  // Reads a whole-number or boolean property as one type. A boolean keeps its automation value, so
  // true comes back as -1, which is why the tests compare with -1 and not with 1. If the read
  // fails, the zeroed variant yields 0 next to the reported failure.
  int32_t Long(const char* aName, std::vector<VARIANT> aIndex = {}) {
    VARIANT lValue{};
    EXPECT_EQ(Get(aName, &lValue, std::move(aIndex)), S_OK) << aName << ": " << ErrorText();
    EXPECT_TRUE(lValue.vt == VT_I4 || lValue.vt == VT_UI4 || lValue.vt == VT_BOOL) << aName;
    return lValue.vt == VT_BOOL ? lValue.boolVal : lValue.lVal;
  }
  // Passes no object to Initialize. It may be called again within a test, which replaces the
  // display by a new one that is not open.
  void Init() { ASSERT_EQ(Do("Initialize", {ArgUnknown(nullptr)}), S_OK) << ErrorText(); }

  // A raw image shown through DisplayBuffer from a byte array.
  HRESULT ShowArray(const std::vector<uint8_t>& aBytes, int32_t aWidth, int32_t aHeight, int32_t aSub,
                    int32_t aPixelType = kDispCtlGray8) {
    // The array takes its length from the vector, not from the width and height, so a test can
    // pass too few bytes on purpose.
    SAFEARRAY* lArray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(aBytes.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!aBytes.empty()) std::memcpy(lArray->pvData, aBytes.data(), aBytes.size());
    VARIANT lBuffer{};
    lBuffer.vt = VT_ARRAY | VT_UI1;
    lBuffer.parray = lArray;
    const HRESULT lResult = Do("DisplayBuffer", {lBuffer, ArgLong(aWidth), ArgLong(aHeight),
                                                 ArgLong(aPixelType), ArgLong(aSub), ArgLong(0)});
    // Frees the byte array as soon as the call is over. Any later redraw of the image has to come
    // from what the display kept, which the zoom tests depend on.
    VariantClear(&lBuffer);
    return lResult;
  }

  // The control's pixels as they show, and the rectangle of a sub-display in them.
  QImage Pixels() {
    // Handles waiting paint and resize events first, so that the picture shows the present state.
    // The conversion gives all callers one pixel format, which makes colours from two grabs
    // comparable.
    QApplication::processEvents();
    return Widget(Control())->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QRect SubRect(int32_t aSub) {
    // The -1 values show in a failure message when the call wrote nothing. The result is relative
    // to the control: a sub-display reported at x = 310 with the control at 100 becomes x = 210.
    int32_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(
        Do("GetSubDisplay", {ArgLong(aSub), ArgOutLong(&x), ArgOutLong(&y), ArgOutLong(&w), ArgOutLong(&h)}),
        S_OK)
        << ErrorText();
    // The display answers in screen coordinates; the control's client area starts at its position.
    int32_t lLeft = 0, lTop = 0;
    EXPECT_EQ(Do("GetPosition", {ArgOutLong(&lLeft), ArgOutLong(&lTop)}), S_OK) << ErrorText();
    return {x - lLeft, y - lTop, w, h};
  }
  // The number of different grey levels inside a rectangle of the image.
  static size_t Levels(const QImage& aImage, const QRect& aRect) {
    // Each grey counts once however often it occurs. A plain area gives 1, an empty rectangle
    // gives 0, and pixels beyond the image are skipped, so a rectangle that sticks out is counted
    // only where it overlaps.
    std::set<int> lLevels;
    for (int y = aRect.top(); y <= aRect.bottom(); ++y)
      for (int x = aRect.left(); x <= aRect.right(); ++x)
        if (aImage.rect().contains(x, y)) lLevels.insert(qGray(aImage.pixel(x, y)));
    return lLevels.size();
  }

  // Null until Control is first called. The destructors release it explicitly, before the base
  // fixture is torn down.
  ComPtr<IDispatch> mControl;
};

TEST_F(DispControl, TracesConstructionAndDestructionAndAnswersItsInterfaces) {
  // Has to exist before the control is created, or the constructor's line would be missed.
  qvautotest::AutoCompTraces lTraces;
  {
    // The inner block holds every reference to the control, the two queried interfaces included.
    // Only when all of them are gone at its end does the destructor's line appear for the
    // comparison below.
    ComPtr<IDispatch> lControl = NewControl();
    ComPtr<IUnknown> lPersist;
    EXPECT_EQ(lControl->QueryInterface(IID_IPersistPropertyBag, lPersist.ReceiveVoid()), S_OK);
    ComPtr<IUnknown> lTyped;
    EXPECT_EQ(lControl->QueryInterface(qvdisp::DIID__DQvDisplay, lTyped.ReceiveVoid()), S_OK);
    QWidget* lWidget = Widget(lControl.Get());
    ASSERT_NE(lWidget, nullptr);
    EXPECT_TRUE(lWidget->isWindow()) << "without a container the control is a window of its own";
  }
  EXPECT_EQ(lTraces.Lines(), (std::vector<std::string>{"Display::Display()\n", "Display::~Display()\n"}));
}

// Run in a process of its own, where no Qt application runs yet.
TEST_F(DispControl, WithoutADisplayCreationFailsWithTheReason) {
  // In this style the test binary is started afresh for the child instead of being forked alone,
  // so the statement does not inherit an application that earlier tests created.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 only if the result is E_FAIL, the object stayed
  // null and the error text is the one for a missing display. Removing the environment variables
  // there leaves the parent's environment as it was.
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ComPtr<IDispatch> lObject;
        const HRESULT lResult = CoCreateInstance(qvdisp::CLSID_QvDisplay, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IDispatch, lObject.ReceiveVoid());
        const bool lAsExpected =
            lResult == E_FAIL && !lObject && ErrorText() == qvp::ui::Describe(qvp::ui::AppStatus::kNoDisplay);
        std::exit(lAsExpected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DispControl, BeforeInitializeMembersThatNeedTheDisplayFailWithoutWritingOutputs) {
  // Unusual start values, so that an output written by the failing call would be noticed.
  int32_t x = 77, y = 78;
  ExpectFailure(Do("GetSize", {ArgOutLong(&x), ArgOutLong(&y)}), 28, "Object is not initialized");
  EXPECT_EQ(x, 77);
  EXPECT_EQ(y, 78);
  // One member call: its name, whether it is a get, a put or a method, and its arguments. For a
  // put the new value is simply the last argument.
  struct Case {
    const char* mName;
    uint16_t mKind;
    std::vector<VARIANT> mArgs;
  };
  // Some of these calls carry bad arguments as well. SetRGBFilter with a null object answers 18
  // once the display exists, but 28 here, so the missing display is reported before that argument
  // is judged.
  const Case kCases[] = {
      {.mName = "SubDisplayCount", .mKind = DISPATCH_PROPERTYGET, .mArgs = {}},
      {.mName = "IsStarted", .mKind = DISPATCH_PROPERTYGET, .mArgs = {}},
      {.mName = "BGRMode", .mKind = DISPATCH_PROPERTYPUT, .mArgs = {ArgBool(true)}},
      {.mName = "BackgroundColor", .mKind = DISPATCH_PROPERTYPUT, .mArgs = {ArgLong(1)}},
      {.mName = "OpenEx2", .mKind = DISPATCH_METHOD, .mArgs = {ArgLong(1), ArgLong(1), ArgBool(false)}},
      {.mName = "Open", .mKind = DISPATCH_METHOD, .mArgs = {ArgUnknown(nullptr)}},
      {.mName = "ZoomFit", .mKind = DISPATCH_METHOD, .mArgs = {ArgLong(0)}},
      {.mName = "LastImageStatus", .mKind = DISPATCH_PROPERTYGET, .mArgs = {ArgLong(1)}},
      {.mName = "PerformanceMonitor", .mKind = DISPATCH_PROPERTYGET, .mArgs = {}},
      {.mName = "StartDisplaying2", .mKind = DISPATCH_METHOD, .mArgs = {ArgLong(5), ArgLong(0)}},
      {.mName = "SetRGBFilter", .mKind = DISPATCH_METHOD, .mArgs = {ArgLong(0), ArgUnknown(nullptr)}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    VARIANT lResult{};
    ExpectFailure(Call(Control(), lCase.mName, lCase.mKind, lCase.mArgs, &lResult), 28,
                  "Object is not initialized");
    // A failing call must leave the result variant empty, so that a script cannot take a leftover
    // for an answer.
    EXPECT_EQ(lResult.vt, VT_EMPTY);
  }
  // What works without a display.
  EXPECT_EQ(Long("BackgroundColor"), 0);
  VARIANT lTitle{};
  ASSERT_EQ(Get("WindowTitle", &lTitle), S_OK);
  ASSERT_EQ(lTitle.vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(lTitle.bstrVal), "");
  VariantClear(&lTitle);
  EXPECT_EQ(Do("StopDisplaying"), S_OK);
  EXPECT_EQ(Do("UpdateDisplay"), S_OK);
  // Five sub-displays need a grid of three columns and two rows, which has six cells. The
  // calculation depends on the count alone and so needs no display.
  EXPECT_EQ(Long("ColumnCount", {ArgLong(5)}), 3);
  EXPECT_EQ(Long("RowCount", {ArgLong(5)}), 2);
  EXPECT_EQ(Long("DEFAULT_POSITION"), 65535);
  EXPECT_EQ(Long("DEFAULT_SIZE"), 65535);
  EXPECT_EQ(Long("FlagWait"), 2);
  EXPECT_EQ(Long("FlagBayerInterpolate"), 0x100);
  // A null buffer is refused before the display is looked at.
  ExpectFailure(Do("Display", {ArgUnknown(nullptr), ArgLong(0)}), 18, "Invalid image buffer");
}

TEST_F(DispControl, PropertiesRefuseWhatTheyCannotDo) {
  Init();
  // Read-only properties and the conditional ones give the control framework's codes.
  EXPECT_EQ(Put("SubDisplayCount", ArgLong(2)), static_cast<HRESULT>(0x800A017F));
  // The index 5 is a valid argument, as reading ColumnCount(5) works, so it is the write itself
  // that is refused.
  EXPECT_EQ(Put("ColumnCount", ArgLong(2), {ArgLong(5)}), static_cast<HRESULT>(0x800A017F));
  VARIANT lValue{};
  EXPECT_EQ(Get("IsOpened", &lValue), static_cast<HRESULT>(0x800A018A));
  EXPECT_EQ(Get("IsClosed", &lValue), static_cast<HRESULT>(0x800A018A));
  EXPECT_EQ(ErrorText(), "Get not supported");
  // The refused reads must not have filled the variant that both of them shared.
  EXPECT_EQ(lValue.vt, VT_EMPTY);
  EXPECT_EQ(Put("IsOpened", ArgBool(false)), static_cast<HRESULT>(0x800A017F)) << "not dialog-based";
  // Being dialog-based makes IsOpened and IsClosed readable, but writing can still only close.
  // IsOpened = true and IsClosed = 0 both ask for opening and are refused with the same code as
  // before.
  ASSERT_EQ(Put("DialogBased", ArgBool(true)), S_OK);
  EXPECT_EQ(Put("IsOpened", ArgBool(true)), static_cast<HRESULT>(0x800A017F));
  EXPECT_EQ(Put("IsClosed", ArgLong(0)), static_cast<HRESULT>(0x800A017F));
  EXPECT_EQ(Long("IsOpened"), 0);
  EXPECT_EQ(Long("IsClosed"), -1);
  // The start and stop properties only stop.
  ExpectFailure(Put("IsStarted", ArgBool(true)), 26, "Read only properties");
  ExpectFailure(Put("IsStopped", ArgBool(false)), 26, "Read only properties");
  // False for IsStarted and true for IsStopped both mean stop, and stopping succeeds although
  // nothing is open or running.
  EXPECT_EQ(Put("IsStarted", ArgBool(false)), S_OK) << ErrorText();
  EXPECT_EQ(Put("IsStopped", ArgBool(true)), S_OK) << ErrorText();
  EXPECT_EQ(Long("IsStopped"), -1);
  // Colours and the RGB mode.
  ASSERT_EQ(Put("BGRMode", ArgBool(true)), S_OK);
  EXPECT_EQ(Long("BGRMode"), -1);
  ASSERT_EQ(Put("BGRMode", ArgBool(false)), S_OK);
  EXPECT_EQ(Long("BGRMode"), 0);
  ASSERT_EQ(Put("BackgroundColor", ArgLong(0xFF8040)), S_OK);
  EXPECT_EQ(Long("BackgroundColor"), 0xFF8040);
}

TEST_F(DispControl, ColoursAndModesReachTheDisplay) {
  Init();
  // Colour and mode are set before the display is opened, so the test also shows that opening
  // takes over settings made earlier.
  ASSERT_EQ(Put("BackgroundColor", ArgLong(0xFF8040)), S_OK);
  ASSERT_EQ(Put("BGRMode", ArgBool(true)), S_OK);
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  // The background shows as the colour asked for: red 0x40, green 0x80, blue 0xFF.
  const QImage lImage = Pixels();
  ASSERT_FALSE(lImage.isNull());
  // The centre lies inside the only sub-display, which has had no image, so just the background
  // can be there. BGRMode is on, yet red is still expected from the low byte: the mode must not
  // swap the background colour.
  const QRgb lPixel = lImage.pixel(lImage.width() / 2, lImage.height() / 2);
  EXPECT_EQ(qRed(lPixel), 0x40);
  EXPECT_EQ(qGreen(lPixel), 0x80);
  EXPECT_EQ(qBlue(lPixel), 0xFF);
}

TEST_F(DispControl, InitializeAgainLeavesOneDisplayAndRetiresItsMonitors) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  EXPECT_EQ(Long("SubDisplayCount"), 2);
  VARIANT lMonitor{};
  // The monitor is fetched from the first display and held across the second Initialize below, to
  // see what becomes of an object that outlives its display.
  ASSERT_EQ(Get("PerformanceMonitorEx", &lMonitor, {ArgLong(1)}), S_OK) << ErrorText();
  ASSERT_EQ(lMonitor.vt, VT_UNKNOWN) << "an object, never a boolean";
  ComPtr<IDispatch> lMonitorObject;
  ASSERT_EQ(lMonitor.punkVal->QueryInterface(IID_IDispatch, lMonitorObject.ReceiveVoid()), S_OK);
  // Clears the variant's own reference. lMonitorObject holds another one from QueryInterface, so
  // the monitor stays alive.
  VariantClear(&lMonitor);
  VARIANT lCount{};
  EXPECT_EQ(Call(lMonitorObject.Get(), "ImageCount", DISPATCH_PROPERTYGET, {}, &lCount), S_OK);
  Init();
  // A new display, not open: the old one, and its window in the control, are gone.
  int32_t w = -1, h = -1;
  // GetSize must fail because the new display was never opened, although the old one was, and w
  // must keep its -1.
  EXPECT_NE(Do("GetSize", {ArgOutLong(&w), ArgOutLong(&h)}), S_OK);
  EXPECT_EQ(w, -1);
  EXPECT_TRUE(Widget(Control())->findChildren<QWidget*>().empty());
  ExpectFailure(Call(lMonitorObject.Get(), "ImageCount", DISPATCH_PROPERTYGET, {}, &lCount), 28,
                "Object is not initialized");
}

TEST_F(DispControl, RawImagesShowOnTheirSubDisplayAndShortArraysAreRefused) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(2), ArgBool(false)}), S_OK) << ErrorText();
  EXPECT_EQ(Long("SubDisplayCount"), 4);
  QWidget* lWidget = Widget(Control());
  // Taken after opening, since the rectangles depend on the grid that was asked for.
  const QRect lSub1 = SubRect(1);
  EXPECT_TRUE(lWidget->rect().contains(lSub1)) << "the sub-displays are in the control";
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 1), S_OK) << ErrorText();
  const QImage lImage = Pixels();
  // The ramp has 64 levels. Asking for half of them leaves room for what scaling to the
  // sub-display's size does to the columns.
  EXPECT_GE(Levels(lImage, lSub1), 32u) << "the ramp shows on sub-display 1";
  EXPECT_LE(Levels(lImage, SubRect(0)), 1u) << "sub-display 0 shows only its background";
  EXPECT_EQ(Long("LastImageStatus", {ArgLong(1)}), 0);
  // The mend: an array shorter than the image is refused by the display's own size check.
  ExpectFailure(ShowArray(std::vector<uint8_t>(64 * 47), 64, 48, 1), 18,
                "Invalid argument to QvDisplayEx::Display");
  // Anything but a one-dimensional byte array.
  VARIANT lNumber = ArgLong(12);
  ExpectFailure(Do("DisplayBuffer",
                   {lNumber, ArgLong(64), ArgLong(48), ArgLong(kDispCtlGray8), ArgLong(1), ArgLong(0)}),
                18, "DisplayBuffer needs a safe-array aBuffer parameter!");
  // This array has the right number of elements, 3072, but they are 32-bit integers, so the
  // element type is what gets it refused and not its length.
  SAFEARRAY* lWords = SafeArrayCreateVector(VT_I4, 0, 64 * 48);
  VARIANT lWordArray{};
  lWordArray.vt = VT_ARRAY | VT_I4;
  lWordArray.parray = lWords;
  ExpectFailure(Do("DisplayBuffer",
                   {lWordArray, ArgLong(64), ArgLong(48), ArgLong(kDispCtlGray8), ArgLong(1), ArgLong(0)}),
                18, "DisplayBuffer needs a safe-array aBuffer parameter!");
  VariantClear(&lWordArray);
}

TEST_F(DispControl, LastImageValuesAreThoseOfTheSubDisplayAsked) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  DispCtlBufferObject lObject(64, 48);
  lObject.Write(7, 0x4);  // a dropped image before it: still shown
  ASSERT_EQ(Do("DisplayEx", {ArgUnknown(&lObject), ArgLong(1), ArgLong(0)}), S_OK) << ErrorText();
  // Only sub-display 1 was given image 7. Sub-display 0 must still answer 0, which would fail if
  // the control kept one set of values for the whole display.
  EXPECT_EQ(Long("LastImageID", {ArgLong(1)}), 7);
  EXPECT_EQ(Long("LastImageID", {ArgLong(0)}), 0);
  EXPECT_EQ(Long("LastImageStatus", {ArgLong(1)}), 0x4);
  EXPECT_EQ(Long("LastImageStatus", {ArgLong(0)}), 0);
  EXPECT_EQ(Long("LastTimestamp", {ArgLong(0)}), 0);
  EXPECT_EQ(lObject.mRefs, 1u) << "the control keeps no reference to the buffer object";
  // The same buffer by its token.
  lObject.Write(9);
  // DisplayEx2 takes the bare number instead of an object and this time targets sub-display 0,
  // whose id then changes from 0 to 9.
  ASSERT_EQ(Do("DisplayEx2", {ArgLong(static_cast<int32_t>(lObject.mToken)), ArgLong(0), ArgLong(0)}), S_OK)
      << ErrorText();
  EXPECT_EQ(Long("LastImageID", {ArgLong(0)}), 9);
}

TEST_F(DispControl, TokensThatNameNoBufferAreRefused) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  // A live object of another type. Its token is registered correctly, so a lookup that ignored the
  // type would treat the filter as an image buffer.
  QvRGBFilter lFilter(8);
  const uint32_t lFilterToken = RegisterHandle(&lFilter, nullptr);
  // Keeps the number of a token whose object is destroyed at the end of the block below, which
  // makes it a token that was valid once.
  uint32_t lStale = 0;
  {
    DispCtlBufferObject lGone(8, 8);
    lStale = lGone.mToken;
  }
  struct Case {
    const char* mName;
    int32_t mToken;
  };
  // Covers the ways a number can fail to name a buffer: zero, a value that was not handed out
  // here, a released token, and the token of something else. All must give the same error from
  // each of the three members tried below.
  const Case kCases[] = {
      {.mName = "zero", .mToken = 0},
      {.mName = "unknown", .mToken = 0x7FFF0001},
      {.mName = "stale", .mToken = static_cast<int32_t>(lStale)},
      {.mName = "a filter's", .mToken = static_cast<int32_t>(lFilterToken)},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    ExpectFailure(Do("DisplayEx2", {ArgLong(lCase.mToken), ArgLong(0), ArgLong(0)}), 18,
                  "Invalid image buffer");
    ExpectFailure(Do("StartDisplaying2", {ArgLong(lCase.mToken), ArgLong(0)}), 18, "Invalid image buffer");
    ExpectFailure(Do("DisplayBuffer2", {ArgLong(lCase.mToken), ArgLong(8), ArgLong(8), ArgLong(kDispCtlGray8),
                                        ArgLong(0), ArgLong(0)}),
                  18, "Invalid image buffer");
  }
  // Filters: by token, or as an object that is none.
  EXPECT_EQ(Do("SetRGBFilter2", {ArgLong(0), ArgLong(static_cast<int32_t>(lFilterToken))}), S_OK)
      << ErrorText();
  // Confirms that the filter's token was good where a filter is expected, so its refusal as a
  // buffer above was about its type.
  EXPECT_EQ(Long("HasRGBFilter", {ArgLong(0)}), -1);
  ExpectFailure(Do("SetRGBFilter2", {ArgLong(0), ArgLong(static_cast<int32_t>(lStale))}), 18,
                "Invalid object state");
  ExpectFailure(Do("SetRGBFilter", {ArgLong(0), ArgUnknown(nullptr)}), 18, "Invalid object");
  // A working automation object that does not answer for a filter's interface. It is refused with
  // the same text as a null object.
  DispCtlBufferObject lNotAFilter(8, 8);
  ExpectFailure(Do("SetRGBFilter", {ArgLong(0), ArgUnknown(&lNotAFilter)}), 18, "Invalid object");
  // The filter lives on the stack, so its token is withdrawn while the filter still exists.
  ReleaseHandle(lFilterToken);
}

TEST_F(DispControl, AFilterKeepsConvertingAsItWasWhenTheScriptChangesOrReleasesIt) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  // A colour image, which the display converts through the sub-display's filter, and a filter that
  // makes every level black, handed over by its token as the image component's object does it.
  const int32_t kBayer8 = static_cast<int32_t>(BAYER_RGB_8);
  // Made on the heap because the test deletes it halfway through, while the display must go on
  // converting.
  auto* lFilter = new (__FILE__, __LINE__) QvRGBFilter(8);
  ASSERT_NE(lFilter, nullptr);
  // Zero multipliers turn every colour to black, so whether this filter was applied can be read
  // from the number of levels on screen.
  ASSERT_EQ(lFilter->SetMultipliers(0.0, 0.0, 0.0, 0, 0, 0), 0u);
  const uint32_t lToken = RegisterHandle(lFilter, nullptr);
  ASSERT_EQ(Do("SetRGBFilter2", {ArgLong(0), ArgLong(static_cast<int32_t>(lToken))}), S_OK) << ErrorText();
  // The script then changes its filter back to the identity: the display keeps the one it was given.
  ASSERT_EQ(lFilter->SetMultipliers(1.0, 1.0, 1.0, 0, 0, 0), 0u);
  // Had the display followed the script's filter, which is the identity by now, the ramp would
  // show its many levels. At most two levels prove that the black-making state was kept.
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 0, kBayer8), S_OK) << ErrorText();
  // Black and the background around the image: the ramp shows through the filter as it was handed over.
  EXPECT_LE(Levels(Pixels(), SubRect(0)), 2u);
  // And releases it: the display still converts with its own.
  ReleaseHandle(lToken);
  // The token goes first and the object after it, so no token is left naming a deleted filter.
  delete lFilter;
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 0, kBayer8), S_OK) << ErrorText();
  EXPECT_LE(Levels(Pixels(), SubRect(0)), 2u);
  // Without a filter the ramp shows its levels again.
  ASSERT_EQ(Do("RemoveRGBFilter", {ArgLong(0)}), S_OK) << ErrorText();
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 0, kBayer8), S_OK) << ErrorText();
  // The contrast to the checks above: the same image shows its levels without the filter, so the
  // earlier darkness came from the filter and not from the image failing to show.
  EXPECT_GE(Levels(Pixels(), SubRect(0)), 32u);
}

TEST_F(DispControl, MemoryTokensAreCheckedAgainstTheImage) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  std::vector<uint8_t> lBytes = DispCtlRamp(64, 48);
  // Both areas start at the same bytes and differ only in the size they state: 3072 bytes, and one
  // row of 64 less, 3008. The refusal below therefore rests on the stated size, as the memory
  // behind it is long enough.
  qvauto::MemoryArea lWhole{lBytes.data(), lBytes.size()};
  qvauto::MemoryArea lShort{lBytes.data(), lBytes.size() - 64};
  const uint32_t lWholeToken = RegisterHandle(&lWhole, nullptr);
  const uint32_t lShortToken = RegisterHandle(&lShort, nullptr);
  auto lShow = [&](uint32_t aToken) {
    return Do("DisplayBuffer2", {ArgLong(static_cast<int32_t>(aToken)), ArgLong(64), ArgLong(48),
                                 ArgLong(kDispCtlGray8), ArgLong(0), ArgLong(0)});
  };
  EXPECT_EQ(lShow(lWholeToken), S_OK) << ErrorText();
  EXPECT_GE(Levels(Pixels(), SubRect(0)), 32u);
  // The short area meets the same size check, with the same error text, as a byte array that is
  // too short.
  ExpectFailure(lShow(lShortToken), 18, "Invalid argument to QvDisplayEx::Display");
  ReleaseHandle(lWholeToken);
  ReleaseHandle(lShortToken);
}

// The token a camera component's image buffer lends out over a locked frame shows as it is, and is
// refused once the frame is given back.
TEST_F(DispControl, AFrameLentByTheImageBufferDisplays) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  const std::vector<uint8_t> lBytes = DispCtlRamp(64, 48);
  const std::string lRaw = mRoot.File("ramp.raw");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Load opens the file.
  std::ofstream(lRaw, std::ios::binary).write(reinterpret_cast<const char*>(lBytes.data()), lBytes.size());
  CLSID lClsid{};
  ASSERT_EQ(CLSIDFromProgID("QvCamComp.QvImageBuffer", &lClsid), S_OK);
  ComPtr<IDispatch> lBuffer;
  ASSERT_EQ(CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, lBuffer.ReceiveVoid()),
            S_OK);
  ASSERT_EQ(
      Call(lBuffer.Get(), "Initialize", DISPATCH_METHOD, {ArgLong(64), ArgLong(48), ArgLong(kDispCtlGray8)}),
      S_OK);
  VARIANT lName{};
  lName.vt = VT_BSTR;
  lName.bstrVal = BstrFromUtf8(lRaw.c_str());
  ASSERT_EQ(Call(lBuffer.Get(), "Load", DISPATCH_METHOD, {lName, ArgLong(kDispCtlGray8), ArgLong(0)}), S_OK);
  VARIANT lToken{};
  // Locks the loaded frame for reading and lends out a token for its bytes. The token is good only
  // until SignalReadEnd.
  ASSERT_EQ(Call(lBuffer.Get(), "LockForReadPtr", DISPATCH_METHOD, {ArgLong(0)}, &lToken), S_OK);
  ASSERT_EQ(lToken.vt, VT_I4);
  auto lShow = [&] {
    return Do("DisplayBuffer2", {ArgLong(lToken.lVal), ArgLong(64), ArgLong(48), ArgLong(kDispCtlGray8),
                                 ArgLong(0), ArgLong(0)});
  };
  EXPECT_EQ(lShow(), S_OK) << ErrorText();
  EXPECT_GE(Levels(Pixels(), SubRect(0)), 32u);
  // Gives the frame back. The same call with the same number must now fail, since the memory
  // behind it is no longer held for the reader.
  ASSERT_EQ(Call(lBuffer.Get(), "SignalReadEnd", DISPATCH_METHOD), S_OK);
  ExpectFailure(lShow(), 18, "Invalid image buffer");
}

TEST_F(DispControl, DisplayWhileFocusedElsewhereSucceedsShowingNothing) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(2), ArgBool(false)}), S_OK) << ErrorText();
  ASSERT_EQ(Do("FocusOnSubDisplay", {ArgLong(2), ArgBool(true)}), S_OK) << ErrorText();
  EXPECT_EQ(Long("IsFocusedOnSubDisplay"), -1);
  EXPECT_EQ(Long("FocusedSubDisplay"), 2);
  DispCtlBufferObject lObject(64, 48);
  lObject.Write(3);
  // Counted over the whole control, because a focused sub-display takes up the window and an image
  // that slipped through could appear anywhere in it.
  const size_t lBefore = Levels(Pixels(), Widget(Control())->rect());
  // Sub-display 1 is hidden while 2 has the focus. The call must still succeed, so that a script
  // which keeps sending images gets no error for it.
  EXPECT_EQ(Do("DisplayEx", {ArgUnknown(&lObject), ArgLong(1), ArgLong(0)}), S_OK) << ErrorText();
  EXPECT_EQ(Levels(Pixels(), Widget(Control())->rect()), lBefore) << "nothing shown";
}

TEST_F(DispControl, ADisplayThreadShowsFramesAndItsMonitorCounts) {
  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(2), ArgBool(false)}), S_OK) << ErrorText();
  // The display thread reads this buffer until the stop further down. That stop has to come before
  // the object leaves its scope, because the control lives longer than the object does.
  DispCtlBufferObject lObject(64, 48);
  ASSERT_EQ(Do("StartDisplayingEx", {ArgUnknown(&lObject), ArgLong(3), ArgLong(0)}), S_OK) << ErrorText();
  EXPECT_EQ(Long("IsDisplayingEx", {ArgLong(3)}), -1);
  EXPECT_EQ(Long("IsStarted"), 0) << "sub-display 0 does not run";
  VARIANT lMonitor{};
  ASSERT_EQ(Get("PerformanceMonitorEx", &lMonitor, {ArgLong(3)}), S_OK) << ErrorText();
  ASSERT_EQ(lMonitor.vt, VT_UNKNOWN);
  ComPtr<IDispatch> lCounter;
  ASSERT_EQ(lMonitor.punkVal->QueryInterface(IID_IDispatch, lCounter.ReceiveVoid()), S_OK);
  VariantClear(&lMonitor);
  // Reads the monitor's image count anew on each call, so that it can be polled while the display
  // thread works.
  auto lImages = [&] {
    VARIANT lCount{};
    EXPECT_EQ(Call(lCounter.Get(), "ImageCount", DISPATCH_PROPERTYGET, {}, &lCount), S_OK);
    return lCount.lVal;
  };
  // Each frame is written only after the one before has been counted. For the third, the loop
  // waits until the count is at least 3, so no frame can be overtaken by the next and the final id
  // is certain to be 5.
  for (uint32_t lId = 1; lId <= 5; ++lId) {
    lObject.Write(lId);
    EXPECT_TRUE(qvtest::Eventually([&] { return lImages() >= static_cast<int32_t>(lId); })) << lId;
  }
  EXPECT_TRUE(qvtest::Eventually([&] { return Long("LastImageID", {ArgLong(3)}) == 5; }));
  // Writing false to IsStarted stops every sub-display, not only sub-display 0.
  ASSERT_EQ(Put("IsStarted", ArgBool(false)), S_OK) << ErrorText();
  // Only sub-display 3 was running and IsStarted reports sub-display 0, so this shows that the
  // write stops more than the read looks at.
  EXPECT_EQ(Long("IsDisplayingEx", {ArgLong(3)}), 0);
  EXPECT_GE(Levels(Pixels(), SubRect(3)), 16u) << "the last frame shows on sub-display 3";
}

// Live frames: a grabber connected to the simulated device over loopback fills the buffer that the
// control's sub-display 3 shows.
TEST_F(DispControl, AGrabbedStreamShowsLiveOnASubDisplay) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.96.1.1";
  lSettings.mImages = true;
  // The device's images have the same 64 by 48 size as the buffer object below, which the grabber
  // fills.
  lSettings.mImage.mWidth = 64;
  lSettings.mImage.mHeight = 48;
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(lDevice.GetResult(), QV_RESULT_OK) << "the simulated device does not serve";
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.96.1.1]");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(lGrabber.Connect(lConfig, 0), QV_RESULT_OK);
  DispCtlBufferObject lObject(64, 48);

  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(2), ArgLong(2), ArgBool(false)}), S_OK) << ErrorText();
  // The display thread is started before the grabber, so it is already waiting when the first
  // frame comes in.
  ASSERT_EQ(Do("StartDisplayingEx", {ArgUnknown(&lObject), ArgLong(3), ArgLong(0)}), S_OK) << ErrorText();
  VARIANT lMonitor{};
  ASSERT_EQ(Get("PerformanceMonitorEx", &lMonitor, {ArgLong(3)}), S_OK) << ErrorText();
  ComPtr<IDispatch> lCounter;
  ASSERT_EQ(lMonitor.punkVal->QueryInterface(IID_IDispatch, lCounter.ReceiveVoid()), S_OK);
  VariantClear(&lMonitor);
  const QvChannel lChannel(0, QvString());
  // The grabber writes straight into the library buffer. The control reached the same buffer
  // through the token of the object around it.
  ASSERT_EQ(lGrabber.StartGrabbing(lChannel, lObject.mBuffer, 0), QV_RESULT_OK);
  EXPECT_TRUE(qvtest::Eventually([&] {
    VARIANT lCount{};
    return Call(lCounter.Get(), "ImageCount", DISPATCH_PROPERTYGET, {}, &lCount) == S_OK && lCount.lVal >= 5;
  })) << "live frames reach sub-display 3";
  // Stops the source first and the display thread next. The picture is examined only after both,
  // so it cannot change during the check.
  EXPECT_EQ(lGrabber.StopGrabbing(lChannel), QV_RESULT_OK);
  ASSERT_EQ(Do("StopDisplayingEx", {ArgLong(3)}), S_OK) << ErrorText();
  EXPECT_GE(Levels(Pixels(), SubRect(3)), 16u) << "the device's pattern shows on sub-display 3";
  EXPECT_LE(Levels(Pixels(), SubRect(0)), 1u);
  lGrabber.Disconnect();
}

TEST_F(DispControl, DialogBasedOpenTakesTheDefaultOrTheImageSize) {
  Init();
  ASSERT_EQ(Put("DialogBased", ArgBool(true)), S_OK);
  // Without a buffer object there is no image size to follow, and the window takes the default of
  // 640 by 480 checked below.
  ASSERT_EQ(Do("Open", {ArgUnknown(nullptr)}), S_OK) << ErrorText();
  EXPECT_EQ(Long("IsOpened"), -1);
  int32_t w = 0, h = 0;
  ASSERT_EQ(Do("GetSize", {ArgOutLong(&w), ArgOutLong(&h)}), S_OK);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Writing false to IsOpened closes the window. IsClosed turns to -1 without a call of Close.
  EXPECT_EQ(Put("IsOpened", ArgBool(false)), S_OK);
  EXPECT_EQ(Long("IsClosed"), -1);
  // Deliberately not 640 by 480, so that the size found after opening can only come from this
  // buffer.
  DispCtlBufferObject lObject(200, 150);
  ASSERT_EQ(Do("Open", {ArgUnknown(&lObject)}), S_OK) << ErrorText();
  ASSERT_EQ(Do("GetSize", {ArgOutLong(&w), ArgOutLong(&h)}), S_OK);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150);
  EXPECT_FALSE(Widget(Control())->isVisible()) << "a dialog-based display has a window of its own";
  // OpenEx with the default constants asks for the display's defaults as well.
  ASSERT_EQ(Do("Close"), S_OK);
  ASSERT_EQ(Do("OpenEx", {ArgLong(65535), ArgLong(65535), ArgLong(65535), ArgLong(65535), ArgLong(1),
                          ArgLong(1), ArgBool(false)}),
            S_OK)
      << ErrorText();
  ASSERT_EQ(Do("GetSize", {ArgOutLong(&w), ArgOutLong(&h)}), S_OK);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST_F(DispControl, DialogBasedIsSavedAndLoadedThroughAPropertyBag) {
  // Initialize is not called in this test: the property can be set, saved and loaded without a
  // display.
  ASSERT_EQ(Put("DialogBased", ArgBool(true)), S_OK);
  // Adopt takes over the reference that the creating function returned and adds no other.
  auto lBag = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
  ComPtr<IPersistPropertyBag> lSaver;
  ASSERT_EQ(Control()->QueryInterface(IID_IPersistPropertyBag, lSaver.ReceiveVoid()), S_OK);
  ASSERT_EQ(lSaver->Save(lBag.Get(), 1, 1), S_OK);
  ComPtr<IDispatch> lSecond = NewControl();
  // A read with no place for the result must succeed too, without writing through the null
  // pointer.
  EXPECT_EQ(Call(lSecond.Get(), "DialogBased", DISPATCH_PROPERTYGET, {}, nullptr), S_OK);
  ComPtr<IPersistPropertyBag> lLoader;
  ASSERT_EQ(lSecond->QueryInterface(IID_IPersistPropertyBag, lLoader.ReceiveVoid()), S_OK);
  ASSERT_EQ(lLoader->Load(lBag.Get(), nullptr), S_OK);
  VARIANT lValue{};
  ASSERT_EQ(Call(lSecond.Get(), "DialogBased", DISPATCH_PROPERTYGET, {}, &lValue), S_OK);
  EXPECT_EQ(lValue.vt, VT_BOOL);
  EXPECT_EQ(lValue.boolVal, VARIANT_TRUE);
  // A bag without the property leaves the default.
  auto lEmpty = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
  ComPtr<IDispatch> lThird = NewControl();
  ComPtr<IPersistPropertyBag> lThirdLoader;
  ASSERT_EQ(lThird->QueryInterface(IID_IPersistPropertyBag, lThirdLoader.ReceiveVoid()), S_OK);
  EXPECT_EQ(lThirdLoader->Load(lEmpty.Get(), nullptr), S_OK);
  // lValue still holds the true read from the second control, so finding false here means that the
  // third control really answered.
  ASSERT_EQ(Call(lThird.Get(), "DialogBased", DISPATCH_PROPERTYGET, {}, &lValue), S_OK);
  EXPECT_EQ(lValue.boolVal, VARIANT_FALSE);
}

// The control as a form holds it: a child of a container widget whose "UserMode" is the ambient user
// mode, used with the pointer at coordinates taken from GetSubDisplay.
class DispWindow : public DispControl {
 protected:
  DispWindow() {
    // Must come first: creating the control brings up the Qt application, and Qt does not allow a
    // widget such as the form to be built before one exists.
    QWidget* lControl = Widget(Control());  // the application runs from here on
    mForm = std::make_unique<QWidget>();
    mForm->resize(400, 300);
    mForm->setProperty("UserMode", true);
    lControl->setParent(mForm.get());
    // The control fills the form from its corner, so control and form coordinates agree. Tests use
    // these numbers directly, such as 200, 150 for the centre.
    lControl->setGeometry(0, 0, 400, 300);
    mForm->show();
  }
  // A Qt parent deletes its children, so the widget is taken out of the form before anything else.
  // The control is released next, and the form goes last, when the members are destroyed.
  ~DispWindow() override {
    if (mControl) Widget(mControl.Get())->setParent(nullptr);
    mControl = nullptr;
  }
  QWidget* Ctl() { return Widget(Control()); }
  // May be called more than once in a test. Init puts a new display in place of the old one, so no
  // image or zoom is carried over.
  void Open(int32_t aColumns, int32_t aRows) {
    Init();
    ASSERT_EQ(Do("OpenEx2", {ArgLong(aColumns), ArgLong(aRows), ArgBool(false)}), S_OK) << ErrorText();
  }
  // In the control's own coordinates, which is what the mouse, wheel and menu events sent to Ctl()
  // expect.
  QPoint CentreOf(int32_t aSub) { return SubRect(aSub).center(); }
  // The zoom ratio after the display has drawn (requests apply at its next drawing).
  double Ratio(int32_t aSub) {
    // Forces the drawing that applies waiting zoom and lock requests. Some tests call this method
    // just for that and ignore the number it returns.
    EXPECT_EQ(Do("UpdateDisplay"), S_OK);
    double lRatio = -1;
    VARIANT lOut{};
    // Passes the address of lRatio as a by-reference argument, so the method writes the ratio
    // there. The -1 stays if it writes nothing.
    lOut.vt = VT_R8 | VT_BYREF;
    lOut.pdblVal = &lRatio;
    EXPECT_EQ(Do("GetZoomRatio", {ArgLong(aSub), lOut}), S_OK) << ErrorText();
    return lRatio;
  }
  // Opens the context menu at a client point and runs aScript on the popup that shows (null for none);
  // the script closes it or chooses an item.
  void WithMenu(QPoint aAt, std::function<void(QMenu*)> aScript) {
    bool lRan = false;
    // Queued before the event is sent, because an open menu runs an event loop of its own and
    // sendEvent does not return until it closes. The timer fires inside that loop and finds the
    // popup.
    QTimer::singleShot(0, [&] {
      lRan = true;
      auto* lMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      aScript(lMenu);
      // A script that neither chose an item nor closed the menu would otherwise leave the menu's
      // loop waiting for input.
      if (lMenu != nullptr && lMenu->isVisible()) lMenu->close();
    });
    QContextMenuEvent lEvent(QContextMenuEvent::Mouse, aAt, Ctl()->mapToGlobal(aAt));
    QApplication::sendEvent(Ctl(), &lEvent);
    // If no menu opened, there was no inner loop and the timer is still waiting. It runs now, gets
    // a null popup and is done before the locals it refers to are gone.
    if (!lRan) QApplication::processEvents();
    EXPECT_TRUE(lRan);
  }
  // Makes the item active and presses Return, so the menu triggers it and closes as it does for a
  // user. Being an assertion in a helper, a missing item ends only this method.
  static void Choose(QMenu* aMenu, int aId) {
    ASSERT_NE(aMenu, nullptr);
    QAction* lItem = qvp::ui::FindMenuItem(aMenu, aId);
    ASSERT_NE(lItem, nullptr);
    aMenu->setActiveAction(lItem);
    QTest::keyClick(aMenu, Qt::Key_Return);
  }
  // The delta is vertical, and 120 is the usual value for one notch of a wheel. The event goes
  // directly to the control, with the position in it, wherever the real pointer may be.
  void Wheel(QPoint aAt, int aDelta) {
    QWheelEvent lEvent(aAt, Ctl()->mapToGlobal(aAt), QPoint(), QPoint(0, aDelta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Ctl(), &lEvent);
  }
  QWidget* PropertiesDialog() {
    // Looks for a visible top-level window by its title. Visibility is part of the test because a
    // closed dialog may still exist as a hidden widget for a while.
    for (QWidget* lWidget : QApplication::topLevelWidgets())
      if (lWidget->isVisible() && lWidget->windowTitle().contains("Properties")) return lWidget;
    return nullptr;
  }

  // Destroyed after the destructor's body, by which time the control's widget is no longer its
  // child.
  std::unique_ptr<QWidget> mForm;
};

TEST_F(DispWindow, AControlNeverInitialisedPaintsBlackAtRunTimeAndItsNameAtDesignTime) {
  QImage lRun = Pixels();
  EXPECT_EQ(lRun.pixel(5, 5), qRgb(0, 0, 0));
  EXPECT_EQ(lRun.pixel(200, 150), qRgb(0, 0, 0));
  mForm->setProperty("UserMode", false);
  QImage lDesign = Pixels();
  EXPECT_EQ(lDesign.pixel(5, 5), qRgb(255, 255, 255));
  // The name, centred on one line: dark pixels around the middle row only, in the middle columns.
  int lTop = 300, lBottom = -1, lLeft = 400, lRight = -1;
  // The limits start turned inside out, so the first dark pixel sets all four. If there is none,
  // lBottom stays at -1 and the assertion after the loop reports it.
  for (int y = 0; y < lDesign.height(); ++y)
    for (int x = 0; x < lDesign.width(); ++x)
      if (qGray(lDesign.pixel(x, y)) < 128) {
        lTop = std::min(lTop, y), lBottom = std::max(lBottom, y);
        lLeft = std::min(lLeft, x), lRight = std::max(lRight, x);
      }
  ASSERT_GE(lBottom, 0) << "no text drawn";
  EXPECT_LT(lBottom - lTop, 30) << "one line";
  EXPECT_NEAR((lTop + lBottom) / 2.0, 150, 6);
  EXPECT_NEAR((lLeft + lRight) / 2.0, 200, 6);
}

TEST_F(DispWindow, ADialogBasedControlShrinksAtRunTimeAndGetsItsExtentBackAtDesignTime) {
  ASSERT_EQ(Put("DialogBased", ArgBool(true)), S_OK);
  // Only the handling of waiting events and the drawing matter here. The control shrinks in their
  // course and the picture itself is dropped.
  Pixels();
  EXPECT_EQ(Ctl()->size(), QSize(0, 0));
  mForm->setProperty("UserMode", false);
  QApplication::processEvents();
  // The control is at size 0 when the mode changes, so it must have remembered the 400 by 300 from
  // before it shrank.
  EXPECT_EQ(Ctl()->size(), QSize(400, 300));
  EXPECT_EQ(Pixels().pixel(5, 5), qRgb(255, 255, 255));
}

TEST_F(DispWindow, ContextMenusShowOnlyInsideASubDisplayWithTheirItemStates) {
  Open(2, 2);
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 1), S_OK) << ErrorText();
  bool lShown = true;
  // The point lies 20 pixels beyond the control's right edge. lShown begins as true, so the test
  // fails if the menu script never runs.
  WithMenu(QPoint(Ctl()->width() + 20, 5), [&](QMenu* aMenu) { lShown = aMenu != nullptr; });
  EXPECT_FALSE(lShown) << "no menu outside every sub-display";
  WithMenu(CentreOf(1), [&](QMenu* aMenu) {
    ASSERT_NE(aMenu, nullptr);
    EXPECT_EQ(aMenu->objectName().toStdString(), "122");
    EXPECT_EQ(qvp::ui::FindMenuItem(aMenu, 40007)->text().toStdString(), "Focus");
    EXPECT_TRUE(qvp::ui::FindMenuItem(aMenu, 40007)->isEnabled());
    EXPECT_TRUE(qvp::ui::FindMenuItem(aMenu, 40001)->isEnabled());
    EXPECT_TRUE(qvp::ui::FindMenuItem(aMenu, 40010)->isCheckable());
    // Chosen as the last step, since it closes the menu and the pointers to its items are not
    // needed after that.
    Choose(aMenu, 40007);  // focus on the sub-display clicked
  });
  EXPECT_EQ(Long("FocusedSubDisplay"), 1);
  WithMenu(CentreOf(1), [&](QMenu* aMenu) {
    ASSERT_NE(aMenu, nullptr);
    EXPECT_EQ(aMenu->objectName().toStdString(), "123");
    EXPECT_EQ(qvp::ui::FindMenuItem(aMenu, 40007)->text().toStdString(), "Return");
    EXPECT_FALSE(qvp::ui::FindMenuItem(aMenu, 40010)->isChecked()) << "no centre lock yet";
    Choose(aMenu, 40010);  // lock on centre
  });
  // Makes the display draw, so that the lock request from the menu is dealt with before its state
  // is read.
  Ratio(1);
  // The tick tells the lock as the display reports it, which keeps none.
  const bool lLocked = Long("CenterLocked", {ArgLong(1)}) != 0;
  EXPECT_FALSE(lLocked);
  WithMenu(CentreOf(1), [&](QMenu* aMenu) {
    ASSERT_NE(aMenu, nullptr);
    EXPECT_EQ(lLocked, qvp::ui::FindMenuItem(aMenu, 40010)->isChecked());
    Choose(aMenu, 40007);  // back to the grid
  });
  EXPECT_EQ(Long("IsFocusedOnSubDisplay"), 0);
}

TEST_F(DispWindow, TheWheelZoomsTheSubDisplayUnderThePointer) {
  Open(2, 2);
  for (int32_t lSub : {0, 2}) ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, lSub), S_OK) << ErrorText();
  const double lBefore0 = Ratio(0), lBefore2 = Ratio(2);
  // The click goes to sub-display 0 before the wheel turns over 2, so the test fails if the wheel
  // acts on the sub-display last clicked.
  QTest::mouseClick(Ctl(), Qt::LeftButton, Qt::NoModifier, CentreOf(0));
  Wheel(CentreOf(2), 120);
  EXPECT_GT(Ratio(2), lBefore2);
  EXPECT_DOUBLE_EQ(Ratio(0), lBefore0);
  // One notch back must undo one notch forward exactly, which requires the two zoom steps to be
  // each other's inverse.
  Wheel(CentreOf(2), -120);
  EXPECT_DOUBLE_EQ(Ratio(2), lBefore2);
}

TEST_F(DispWindow, DoubleClicksFocusAndReturnOnAGridAndToggleTheZoomOnOne) {
  Open(2, 2);
  QTest::mouseDClick(Ctl(), Qt::LeftButton, Qt::NoModifier, CentreOf(3));
  EXPECT_EQ(Long("IsFocusedOnSubDisplay"), -1);
  EXPECT_EQ(Long("FocusedSubDisplay"), 3);
  // This point would be in the first cell of the grid, but the focused sub-display takes up the
  // control, so a double click here returns to the grid.
  QTest::mouseDClick(Ctl(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(Long("IsFocusedOnSubDisplay"), 0);

  Init();
  ASSERT_EQ(Do("OpenEx2", {ArgLong(1), ArgLong(1), ArgBool(false)}), S_OK) << ErrorText();
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 0), S_OK) << ErrorText();
  ASSERT_EQ(Do("ZoomFit", {ArgLong(0)}), S_OK);
  const double lFit = Ratio(0);
  // If the fitted ratio were 1 already, the toggle checked below could not be told from a double
  // click that does nothing.
  ASSERT_NE(lFit, 1.0);
  QTest::mouseDClick(Ctl(), Qt::LeftButton, Qt::NoModifier, CentreOf(0));
  EXPECT_DOUBLE_EQ(Ratio(0), 1.0);
  QTest::mouseDClick(Ctl(), Qt::LeftButton, Qt::NoModifier, CentreOf(0));
  EXPECT_DOUBLE_EQ(Ratio(0), lFit);
}

// A raw image shown once and then zoomed to full resolution, by each way the control offers, is drawn
// again from what the display kept: the sub-display shows the image's ramp, not black until the next
// image. (A 1:1 draw copied the surfaces' fourth byte, 0, as the alpha of a device that keeps one.)
TEST_F(DispWindow, AFullResolutionZoomDrawsTheLastRawImageAgain) {
  struct Case {
    const char* mName;
    int32_t mColumns, mRows;
    bool mFitFirst;
    int mWay;  // 0 the method, 1 the context menu, 2 a double click
  };
  // The grid is tried by the method alone, because a double click on a grid changes the focus and
  // not the zoom.
  const Case kCases[] = {
      {"one sub-display, method", 1, 1, false, 0}, {"one sub-display after a fit, method", 1, 1, true, 0},
      {"one sub-display, menu", 1, 1, true, 1},    {"one sub-display, double click", 1, 1, true, 2},
      {"two by two, method", 2, 2, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Open(c.mColumns, c.mRows);
    // Larger than the control: a fit shrinks it, 1:1 shows a part of it.
    ASSERT_EQ(ShowArray(DispCtlRamp(480, 360), 480, 360, 0), S_OK) << ErrorText();
    if (c.mFitFirst) {
      ASSERT_EQ(Do("ZoomFit", {ArgLong(0)}), S_OK);
      ASSERT_NE(Ratio(0), 1.0);
    }
    // The rectangle is measured once and stays valid, as a zoom changes the image inside the
    // sub-display and not its place.
    const QRect lArea = SubRect(0);
    ASSERT_GE(Levels(Pixels(), lArea), 32u) << "the ramp before the zoom";
    if (c.mWay == 0) {
      ASSERT_EQ(Do("ZoomFullRes", {ArgLong(0)}), S_OK) << ErrorText();
    } else if (c.mWay == 1) {
      WithMenu(CentreOf(0), [&](QMenu* aMenu) { Choose(aMenu, 40003 /* Zoom 1:1 */); });
    } else {
      QTest::mouseDClick(Ctl(), Qt::LeftButton, Qt::NoModifier, CentreOf(0));
    }
    // Without another image: what the window shows now, then after the display draws again.
    EXPECT_GE(Levels(Pixels(), lArea), 32u) << "right after the zoom";
    // Ratio also makes the display draw again, so it stands between the two level checks: the
    // first sees the window as the zoom left it, the second sees it after a fresh drawing.
    EXPECT_DOUBLE_EQ(Ratio(0), 1.0);
    EXPECT_GE(Levels(Pixels(), lArea), 32u) << "after the display drew again";
  }
}

TEST_F(DispWindow, PropertiesIsDisabledWhileItsDialogIsOpen) {
  Open(2, 1);
  // One way of dismissing the dialog. All of them must enable the menu item again, and the next
  // round depends on it to open the dialog anew.
  struct Case {
    const char* mName;
    std::function<void(QWidget*)> mClose;
  };
  const Case kCases[] = {
      {.mName = "OK", .mClose = [](QWidget* aDialog) { qobject_cast<QDialog*>(aDialog)->accept(); }},
      {.mName = "Cancel", .mClose = [](QWidget* aDialog) { qobject_cast<QDialog*>(aDialog)->reject(); }},
      {.mName = "the close box", .mClose = [](QWidget* aDialog) { aDialog->close(); }},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    WithMenu(CentreOf(1), [&](QMenu* aMenu) { Choose(aMenu, 40001); });
    // The dialog is not modal: control comes back here while it is open, which lets the test open
    // the menu a second time and look at the disabled item.
    QWidget* lDialog = PropertiesDialog();
    ASSERT_NE(lDialog, nullptr);
    EXPECT_EQ(lDialog->windowTitle().toStdString(), "Sub-Display 0 Properties");
    WithMenu(CentreOf(1), [&](QMenu* aMenu) {
      ASSERT_NE(aMenu, nullptr);
      EXPECT_FALSE(qvp::ui::FindMenuItem(aMenu, 40001)->isEnabled());
    });
    lCase.mClose(lDialog);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(PropertiesDialog(), nullptr);
    WithMenu(CentreOf(1), [&](QMenu* aMenu) {
      ASSERT_NE(aMenu, nullptr);
      EXPECT_TRUE(qvp::ui::FindMenuItem(aMenu, 40001)->isEnabled());
    });
  }
}

TEST_F(DispWindow, ZoomUserRefusesARatioOutOfRangeAndBackgroundTakesTheAnswer) {
  Open(1, 1);
  ASSERT_EQ(ShowArray(DispCtlRamp(64, 48), 64, 48, 0), S_OK) << ErrorText();
  const double lBefore = Ratio(0);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  bool lAnswered = false;
  WithMenu(CentreOf(0), [&](QMenu* aMenu) {
    // Queued from within the menu script, before the item is chosen. The dialog is modal and runs
    // its own event loop, so the answers have to be waiting by the time it opens.
    QTimer::singleShot(0, [&] {
      QWidget* lDialog = QApplication::activeModalWidget();
      ASSERT_NE(lDialog, nullptr);
      lAnswered = true;
      auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog, 1097));
      ASSERT_NE(lEdit, nullptr);
      lEdit->setText("0.0009");
      qobject_cast<QPushButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDOK))->click();
      // The dialog must still be open after OK, which shows that 0.0009 was not accepted. Cancel
      // then ends the modal loop.
      EXPECT_TRUE(lDialog->isVisible()) << "refused";
      qobject_cast<QPushButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDCANCEL))->click();
    });
    Choose(aMenu, 40006);
  });
  // Assertions inside the timer's function only leave that function, so this flag confirms that
  // the dialog appeared and was dealt with.
  EXPECT_TRUE(lAnswered);
  EXPECT_DOUBLE_EQ(Ratio(0), lBefore);

  qvp::ui::ScriptedColorDialogs lColours({0xFF8040u});
  WithMenu(CentreOf(0), [&](QMenu* aMenu) { Choose(aMenu, 40011); });
  EXPECT_EQ(Long("BackgroundColor"), 0xFF8040);
}

TEST_F(DispWindow, ADragMovesTheImageWhereItBeganAlsoPastItsSubDisplay) {
  Open(2, 1);
  // Larger than the sub-display at 1:1, so that it covers the area wherever it moves by a little.
  ASSERT_EQ(ShowArray(DispCtlRamp(400, 300), 400, 300, 0), S_OK) << ErrorText();
  ASSERT_EQ(Do("ZoomFullRes", {ArgLong(0)}), S_OK);
  // Draws once so that the 1:1 zoom is in effect. Otherwise the picture taken as the starting
  // state would still show the old ratio.
  Ratio(0);
  const QRect lArea = SubRect(0);
  const QImage lBefore = Pixels();
  const QPoint lStart = lArea.center();
  QTest::mousePress(Ctl(), Qt::LeftButton, Qt::NoModifier, lStart);
  // Through sub-display 1 and back to 30 pixels right of the start.
  QMouseEvent lAway(QEvent::MouseMove, QPointF(lArea.right() + 40, lStart.y()),
                    Ctl()->mapToGlobal(QPointF(lArea.right() + 40, lStart.y())), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The pointer moves 40 pixels into the neighbour while the button is held. The drag must stay
  // with the sub-display in which it began.
  QApplication::sendEvent(Ctl(), &lAway);
  const QPoint lEnd = lStart + QPoint(30, 0);
  QMouseEvent lBack(QEvent::MouseMove, QPointF(lEnd), Ctl()->mapToGlobal(QPointF(lEnd)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Ctl(), &lBack);
  QTest::mouseRelease(Ctl(), Qt::LeftButton, Qt::NoModifier, lEnd);
  Do("UpdateDisplay");
  const QImage lAfter = Pixels();
  // The image filled the area from its left edge; it now starts the pointer's travel further right,
  // the background showing where it was.
  const int lRow = lStart.y();
  const QRgb lImagePixel = lBefore.pixel(0, lRow);
  int lEdge = -1;
  // Finds where the image's left edge is now: the first column that has the colour column 0 had
  // before. The ramp has no level 0, so a black background is not mistaken for it. A start moved
  // by 30 pixels must give 30.
  for (int x = 0; x < lArea.width() && lEdge < 0; ++x)
    if (lAfter.pixel(x, lRow) == lImagePixel) lEdge = x;
  EXPECT_EQ(lEdge, 30);
  EXPECT_NE(lAfter.pixel(0, lRow), lImagePixel);
  EXPECT_EQ(Pixels().pixel(lArea.right() + 20, lRow), lBefore.pixel(lArea.right() + 20, lRow))
      << "sub-display 1 did not move";
}

TEST_F(DispWindow, AControlOfItsOwnTracksNoSmallerThanFourByOne) {
  // A second control that is put into no form, so its widget is a window of its own, unlike the
  // one the fixture holds.
  ComPtr<IDispatch> lAlone = NewControl();
  QWidget* lWidget = Widget(lAlone.Get());
  lWidget->show();
  QApplication::processEvents();
  EXPECT_EQ(lWidget->minimumSize(), QSize(4, 1));
  lWidget->hide();
}

// Registration into a root of its own: twice, then gone.
TEST_F(DispControl, RegistrationWritesTheControlAndItsPageAndUnregisteringRemovesThem) {
  const std::string lModule = mRoot.File("Binaries/") + QV_DISP_COMP_MODULE;
  ASSERT_EQ(Entry(lModule, "DllRegisterServer"), S_OK);
  // "@" stands for a key's default value. The result is optional, so a missing entry can be told
  // from an empty one.
  auto lValue = [](const std::string& aKey, const char* aName = "@") {
    return qvp::com::KeyValue(aKey, aName);
  };
  const std::string lControl = "CLSID\\{D7C8E24C-80CC-452D-93B8-4133E6798DE8}";
  const std::string lPage = "CLSID\\{E25B8877-B948-476F-8B2D-89A284EB0971}";
  struct Key {
    std::string mKey;
    const char* mName;
    std::string mValue;
  };
  const Key kKeys[] = {
      {.mKey = lControl, .mName = "@", .mValue = "QvDisplay Control"},
      {.mKey = lControl + "\\ProgID", .mName = "@", .mValue = "QVDISPCOMP.QvDisplay.1"},
      {.mKey = lControl + "\\InprocServer32", .mName = "ThreadingModel", .mValue = "Apartment"},
      {.mKey = lControl + "\\MiscStatus", .mName = "@", .mValue = "131473"},
      {.mKey = lControl + "\\TypeLib", .mName = "@", .mValue = "{A704898B-3559-4BD8-8220-586FF9211FC7}"},
      {.mKey = lControl + "\\Version", .mName = "@", .mValue = "1.0"},
      {.mKey = "QVDISPCOMP.QvDisplay.1\\CLSID",
       .mName = "@",
       .mValue = "{D7C8E24C-80CC-452D-93B8-4133E6798DE8}"},
      {.mKey = lPage, .mName = "@", .mValue = "Display Property Page"},
      {.mKey = lPage + "\\ProgID", .mName = "@", .mValue = "QVDISPCOMP.QvDisplayPropPage.1"},
      {.mKey = "TypeLib\\{A704898B-3559-4BD8-8220-586FF9211FC7}\\1.0",
       .mName = "@",
       .mValue = "QvDispComp ActiveX Control module"},
  };
  for (const Key& lKey : kKeys)
    EXPECT_EQ(lValue(lKey.mKey, lKey.mName).value_or("<none>"), lKey.mValue) << lKey.mKey;
  // These keys are checked for presence alone, as nothing is expected to be stored in them.
  for (const char* lEmpty : {"\\Control", "\\Insertable"})
    EXPECT_TRUE(qvp::com::KeyExists(lControl + lEmpty)) << lEmpty;
  // Only the index behind the comma is compared, because the path before it depends on where the
  // test's root lies.
  EXPECT_NE(lValue(lControl + "\\ToolboxBitmap32").value_or("").find(", 1"), std::string::npos);
  CLSID lByProgId{};
  EXPECT_EQ(CLSIDFromProgID("QVDISPCOMP.QvDisplay.1", &lByProgId), S_OK);
  EXPECT_TRUE(lByProgId == qvdisp::CLSID_QvDisplay);

  ASSERT_EQ(Entry(lModule, "DllUnregisterServer"), S_OK);
  // The type library is looked up by its id without the version, so the whole branch has to be
  // gone and not merely its 1.0 key.
  for (const std::string& lGone :
       {lControl, lPage, std::string("TypeLib\\{A704898B-3559-4BD8-8220-586FF9211FC7}"),
        std::string("QVDISPCOMP.QvDisplay.1")})
    EXPECT_FALSE(qvp::com::KeyExists(lGone)) << lGone;
}

TEST_F(DispControl, ThePropertiesVerbShowsTheEmptyPage) {
  ComPtr<qvdisp::IQvControlVerbs> lVerbs;
  ASSERT_EQ(Control()->QueryInterface(qvdisp::IID_IQvControlVerbs, lVerbs.ReceiveVoid()), S_OK);
  std::string lCaption, lText;
  // Queued ahead of DoVerb, which returns only when the modal frame is closed. What is found is
  // kept in lCaption and lText and compared afterwards.
  QTimer::singleShot(0, [&] {
    QWidget* lFrame = QApplication::activeModalWidget();
    ASSERT_NE(lFrame, nullptr);
    for (QWidget* lChild : lFrame->findChildren<QWidget*>())
      if (lChild->windowTitle() == "General") lCaption = "General";
    auto* lStatic = qobject_cast<QLabel*>(qvp::ui::FindControl(lFrame, -1));
    if (lStatic != nullptr) lText = lStatic->text().toStdString();
    // Dismisses the frame so that DoVerb can return. The S_FALSE expected below is its answer when
    // the page was left this way.
    qobject_cast<QDialog*>(lFrame)->reject();
  });
  EXPECT_EQ(lVerbs->DoVerb(qvdisp::OLEIVERB_PROPERTIES), S_FALSE);
  EXPECT_EQ(lCaption, "General");
  EXPECT_EQ(lText, "TODO: Place controls to manipulate properties of QvDisplay Control on this dialog.");
}

}  // namespace
