// Runs the C half of the flat display tests (display_flat.c) and checks what only C++ can see.
#include <dlfcn.h>

#include <QPointer>
#include <QWidget>
#include <array>
#include <string>

#include "display_flat.h"
#include "display_support.h"

namespace {

using qvtest::LastFailure;

// Runs one C test and turns its report into a test failure. The report must start zeroed, because
// FlatFail looks for the end of mText before it appends. The collected lines are printed with the
// failure, so one run shows every failed check that fitted in the text.
void RunC(void (*aTest)(DisplayFlatReport*)) {
  DisplayFlatReport report = {};
  aTest(&report);
  EXPECT_EQ(report.mFailures, 0) << report.mText;
}

// A QWidget can't be made without a QApplication, so the application is set up before each test
// that opens a window. A fatal failure in SetUp makes the framework skip the test's body.
class DisplayFlat : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady); }
};

TEST_F(DisplayFlat, ShowAndFitFromC) { RunC(&DisplayFlat_ShowAndFit); }
TEST_F(DisplayFlat, NullHandlesFromC) { RunC(&DisplayFlat_NullHandles); }

// The C interface takes the focus state as an integer. The 2 must act as true and read back as 1,
// and a following 1 must be refused as the state already reached.
TEST_F(DisplayFlat, AnyNonZeroFocusIsTrue) {
  QvDisplayEx* display = QvDisplayEx_Init();
  ASSERT_NE(display, nullptr);
  // Two columns, so that sub-display 1 exists.
  ASSERT_EQ(QvDisplayEx_Open(display, nullptr, 0, 0, 64, 32, 2, 1, 0), 0u);
  EXPECT_EQ(QvDisplayEx_FocusOnSubDisplay(display, 1, 2), 0u);
  EXPECT_EQ(QvDisplayEx_IsFocusedOnSubDisplay(display), 1);
  EXPECT_EQ(QvDisplayEx_GetFocusedSubDisplay(display), 1);
  EXPECT_EQ(QvDisplayEx_FocusOnSubDisplay(display, 1, 1), 28u);
  // The flat handle points to the C++ object itself, so it can be dereferenced to read the failure
  // record.
  EXPECT_EQ(LastFailure(*display).mMessage, "Sub-display is already in that state!");
  QvDisplayEx_Destroy(display);
}

// Destroy is called without a Close or StopDisplaying before it, so it has to end the display's
// thread and remove the window itself.
TEST_F(DisplayFlat, DestroyClosesAnOpenDisplayWithItsThreads) {
  // Must outlive the display: the thread started below reads from it until Destroy has stopped
  // that thread.
  QvImageBuffer buffer(16, 8, GRAYSCALE_8);
  QvDisplayEx* display = QvDisplayEx_Init();
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(QvDisplayEx_Open(display, nullptr, 0, 0, 64, 32, 1, 1, 0), 0u);
  // A QPointer turns null when its widget is deleted, so it may still be asked after Destroy, when
  // a plain pointer would dangle.
  QPointer<QWidget> window = static_cast<QWidget*>(QvDisplayEx_GetWindowHandle(display));
  // Without this check, a handle that was null from the start would satisfy the last line of the
  // test.
  ASSERT_FALSE(window.isNull());
  // The thread waits for a frame of the empty buffer until the close stops it.
  ASSERT_EQ(QvDisplayEx_StartDisplaying(display, &buffer, 0, 0), 0u);
  EXPECT_EQ(QvDisplayEx_IsDisplaying(display, 0), 1);
  QvDisplayEx_Destroy(display);
  // No event loop runs in this test after Destroy, so the window must really be gone by the time
  // it returns and not just be queued for deletion.
  EXPECT_TRUE(window.isNull());
}

// Looks the functions up by name at run time, so a missing export fails here with its name. It
// opens no window and so needs no application fixture.
TEST(DisplayFlatExports, EveryFunctionComesFromTheLibrary) {
  // The array's size is deduced from the list, which lets the count below be checked at compile
  // time.
  const std::array names = {"QvDisplayEx_Center",
                            "QvDisplayEx_CenterLock",
                            "QvDisplayEx_Close",
                            "QvDisplayEx_Destroy",
                            "QvDisplayEx_Display",
                            "QvDisplayEx_DisplayUser",
                            "QvDisplayEx_FocusOnSubDisplay",
                            "QvDisplayEx_FocusOnWindow",
                            "QvDisplayEx_GetBackgroundColor",
                            "QvDisplayEx_GetColumnCount",
                            "QvDisplayEx_GetCurrentDisplayHeight",
                            "QvDisplayEx_GetCurrentDisplayWidth",
                            "QvDisplayEx_GetCurrentSystemDisplay",
                            "QvDisplayEx_GetFocusedSubDisplay",
                            "QvDisplayEx_GetLastImageID",
                            "QvDisplayEx_GetLastImageStatus",
                            "QvDisplayEx_GetLastTimestamp",
                            "QvDisplayEx_GetPerformanceMonitor",
                            "QvDisplayEx_GetRGBMode",
                            "QvDisplayEx_GetRowCount",
                            "QvDisplayEx_GetSubDisplay",
                            "QvDisplayEx_GetSubDisplayCount",
                            "QvDisplayEx_GetSubDisplayFlag",
                            "QvDisplayEx_GetSubDisplayIndex",
                            "QvDisplayEx_GetSystemDisplayCount",
                            "QvDisplayEx_GetWindowHandle",
                            "QvDisplayEx_GetWindowTitle",
                            "QvDisplayEx_GetZoomRatio",
                            "QvDisplayEx_HasRGBFilter",
                            "QvDisplayEx_Init",
                            "QvDisplayEx_IsCenterLocked",
                            "QvDisplayEx_IsDisplaying",
                            "QvDisplayEx_IsFocusedOnSubDisplay",
                            "QvDisplayEx_IsMaximized",
                            "QvDisplayEx_IsMinimized",
                            "QvDisplayEx_IsOpened",
                            "QvDisplayEx_IsUsingExternalWindow",
                            "QvDisplayEx_MaximizeWindow",
                            "QvDisplayEx_MinimizeWindow",
                            "QvDisplayEx_Move",
                            "QvDisplayEx_MoveWindow",
                            "QvDisplayEx_OnClose",
                            "QvDisplayEx_OnCreate",
                            "QvDisplayEx_OnMinMaxInfo",
                            "QvDisplayEx_OnMove",
                            "QvDisplayEx_OnPaint",
                            "QvDisplayEx_OnSize",
                            "QvDisplayEx_Open",
                            "QvDisplayEx_OpenEx",
                            "QvDisplayEx_PerformGUIMessagePump",
                            "QvDisplayEx_PumpGUIMessage",
                            "QvDisplayEx_RemoveRGBFilter",
                            "QvDisplayEx_ResizeWindow",
                            "QvDisplayEx_RestoreWindow",
                            "QvDisplayEx_SetBackgroundColor",
                            "QvDisplayEx_SetCurrentSystemDisplay",
                            "QvDisplayEx_SetRGBFilter",
                            "QvDisplayEx_SetRGBMode",
                            "QvDisplayEx_SetSubDisplayFlag",
                            "QvDisplayEx_SetWindowTitle",
                            "QvDisplayEx_StartDisplaying",
                            "QvDisplayEx_StopDisplaying",
                            "QvDisplayEx_StopDisplayingAll",
                            "QvDisplayEx_ZoomFit",
                            "QvDisplayEx_ZoomFullRes",
                            "QvDisplayEx_ZoomIn",
                            "QvDisplayEx_ZoomOut",
                            "QvDisplayEx_ZoomRatio"};
  // Must be changed together with the list, so a name can't be dropped or added unnoticed.
  static_assert(names.size() == 68);
  for (const char* name : names) {
    // RTLD_DEFAULT gives the first match in the normal search order of the loaded objects,
    // whichever object that is. Finding the symbol is therefore not enough, and dladdr is asked
    // below where it lives. Names are looked up as written, so the functions need C linkage.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(symbol, nullptr) << name;
    Dl_info info = {};
    // Zero means failure, and dli_fname can be used only after success.
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    // Part of the name is enough, so the directory and any suffix of the library file don't
    // matter.
    EXPECT_NE(std::string(info.dli_fname).find("libQvDispExLib"), std::string::npos)
        << name << " comes from " << info.dli_fname;
  }
}

}  // namespace
