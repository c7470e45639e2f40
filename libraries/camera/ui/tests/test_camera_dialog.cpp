// The camera's configuration dialog over a camera on the simulated device, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "ColorAdjustmentDialog.h"
#include "QvCameraDialogs.h"
#include "QvCameraLink.h"
#include "QvCameraRegistry.h"
#include "QvDevice.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvGrabberPage.h"
#include "QvCameraSheet.h"
#include "QvImagePage.h"
#include "QvPixelTypePage.h"
#include "QvPropertySheet.h"
#include "QvRGBFilter.h"
#include "QvSettingsDialog.h"
#include "camera/camera_bench.h"

namespace {

// A camera model of a camera module that adds a page of its own after the kit's.
class ModuleCamera : public QvCameraInterface {
 public:
  using QvCameraInterface::QvCameraInterface;

 protected:
  // The base call comes first so the kit's pages are in the sheet before the module's page is
  // appended. The base result is returned unchanged, and the module page is added whatever that
  // result is.
  QvResult AddPropertyPage(void* aSheet) override {
    const QvResult lResult = QvCameraInterface::AddPropertyPage(aSheet);
    auto* lPage = new qvp::ui::PropertyPage("Module Settings");
    // The flag is OR-ed into the flags the page already has, so its defaults stay.
    // ModulePagesReplaceTheGenericPageUnlessAsked relies on this page: with it in the sheet, the
    // generic page is expected only when the camera asks for it.
    lPage->SetFlags(lPage->GetFlags() | QV_PAGE_FROM_CAMERA_MODULE);
    static_cast<QvPropertySheet*>(aSheet)->AddPage(lPage);
    return lResult;
  }
};

class CameraDialog : public cameratest::CameraBench {
 protected:
  // Widgets need a running application object, so it is ensured before the bench is set up. A
  // failed assertion here returns before the bench's SetUp, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    cameratest::CameraBench::SetUp();
  }

  // What the sheet showed, copied into plain strings while it was open, so tests can compare it
  // after ShowDialog has returned. The members stay empty when no sheet was found, and mActive
  // also when no page was active.
  struct Seen {
    std::string mTitle;
    std::vector<std::string> mPages;  // advanced ones marked
    std::string mActive;
  };
  // Runs the camera's dialog; aWhileOpen acts on the open sheet, which then closes with aButton.
  qvp::ui::ScriptedMessageBoxes mBoxes;
  // ShowDialog blocks in its own event loop, so everything done to the sheet is queued beforehand
  // and runs inside that loop. The return value is the dialog's own: the tests expect
  // QV_RESULT_ABORTED after Cancel and QV_RESULT_OK after an accepted OK.
  QvResult Run(QvCameraInterface& aCamera, Seen& aSeen, int aButton,
               std::function<void(QvPropertySheet&)> aWhileOpen = {}) {
    // A zero timer fires once the event loop runs, which here is the loop ShowDialog starts. It
    // has to be posted before that call, because nothing after the call runs until the dialog is
    // closed.
    QTimer::singleShot(0, [&] {
      QvPropertySheet* lSheet = QvOpenSettingsSheet();
      if (lSheet == nullptr) return;
      aSeen.mTitle = lSheet->GetWindow()->windowTitle().toStdString();
      // GetInternalPage also hands out advanced pages while the sheet is in its basic view, which
      // is how a sheet titled "Basic" can still list pages marked "(advanced)". The walk ends at
      // the first null page.
      for (int i = 0; qvp::ui::PropertyPage* lPage = lSheet->GetInternalPage(i); ++i)
        aSeen.mPages.push_back(lPage->GetTitle() + (lSheet->IsAdvancedPage(lPage) ? " (advanced)" : ""));
      if (qvp::ui::PropertyPage* lActive = lSheet->GetActivePage()) aSeen.mActive = lActive->GetTitle();
      // This runs after the recording, so aSeen describes the sheet as it opened and not what
      // aWhileOpen made of it. A test that switches pages here still reads the start page in
      // mActive.
      if (aWhileOpen) aWhileOpen(*lSheet);
      lSheet->PressButton(aButton);
      // A page that refused OK keeps the sheet open: the test fails instead of waiting.
      if (QvOpenSettingsSheet() == lSheet && lSheet->GetWindow() != nullptr &&
          lSheet->GetWindow()->isVisible()) {
        // ADD_FAILURE does not leave the function, so Cancel is still pressed to end the dialog's
        // loop and let ShowDialog return.
        ADD_FAILURE() << "the sheet stayed open";
        lSheet->PressButton(qvp::ui::IDCANCEL);
      }
    });
    return aCamera.ShowDialog(nullptr);
  }
};

TEST_F(CameraDialog, PagesInTheirOrderWithTheGenericPage) {
  // mHasDevicePages defaults to 1, so a row names it only to switch the device pages off. mPages
  // is the complete expected list, in order, with the "(advanced)" mark that Run appends.
  struct Case {
    const char* mName;
    int mHasImagePages;
    int mHasDevicePages = 1;
    std::vector<std::string> mPages;
  };
  // Without image pages, "Image Settings" and "Pixel Type" disappear. Without device pages,
  // "Device Features", "GPIO Control Bits" and "Port Communication" do. The grabber page, the RGB
  // filter page and the generic page stay in all three rows, the generic one last.
  const Case lCases[] = {
      {.mName = "image pages",
       .mHasImagePages = 1,
       .mPages = {"Image Settings", "Pixel Type", "Grabber Settings", "Device Features",
                  "GPIO Control Bits (advanced)", "Port Communication (advanced)", "RGB Filter (advanced)",
                  "Camera Properties"}},
      {.mName = "no image pages",
       .mHasImagePages = 0,
       .mPages = {"Grabber Settings", "Device Features", "GPIO Control Bits (advanced)",
                  "Port Communication (advanced)", "RGB Filter (advanced)", "Camera Properties"}},
      {.mName = "no device pages",
       .mHasImagePages = 1,
       .mHasDevicePages = 0,
       .mPages = {"Image Settings", "Pixel Type", "Grabber Settings", "RGB Filter (advanced)",
                  "Camera Properties"}},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    // The limits are passed in when the camera is made, so each row builds its own camera from a
    // fresh copy of the small limits.
    QvCameraLimits lLimits = cameratest::SmallLimits();
    lLimits.mHasImagePages = c.mHasImagePages;
    lLimits.mHasDevicePages = c.mHasDevicePages;
    auto lCamera = MakeCamera(lLimits);
    Seen lSeen;
    EXPECT_EQ(QV_RESULT_ABORTED, Run(*lCamera, lSeen, qvp::ui::IDCANCEL)) << qvtest::LastError(*lCamera);
    EXPECT_EQ(c.mPages, lSeen.mPages);
    EXPECT_EQ("Configuration - Basic", lSeen.mTitle);
  }
}

// The caption function is called directly on a grabber, with no sheet open, so the expected text
// lacks the "Basic" or "Advanced" ending seen in the other tests. Turning the master sending mode
// off is what adds the multicast suffix.
TEST_F(CameraDialog, CaptionNamesAMulticastSlave) {
  QvGrabber lGrabber(false, 0);
  EXPECT_EQ("Configuration", QvCameraDialogCaption(lGrabber));
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  EXPECT_EQ("Configuration - Multicast Slave", QvCameraDialogCaption(lGrabber));
}

TEST_F(CameraDialog, ModulePagesReplaceTheGenericPageUnlessAsked) {
  // The last page tells the two settings apart. With false the module's page ends the list because
  // no generic page follows it; with true the generic page comes behind it.
  for (const bool lAuto : {false, true}) {
    SCOPED_TRACE(lAuto);
    ModuleCamera lCamera(mGrabber, cameratest::SmallLimits());
    ASSERT_EQ(QV_RESULT_OK, lCamera.SetParameter(camera_parameter::AUTO_PARAMETER_IMPLEMENTATION, lAuto));
    Seen lSeen;
    Run(lCamera, lSeen, qvp::ui::IDCANCEL);
    // Calling back() on an empty vector is undefined, so a sheet that did not open has to stop the
    // test here.
    ASSERT_FALSE(lSeen.mPages.empty());
    EXPECT_EQ(lAuto ? "Camera Properties" : "Module Settings", lSeen.mPages.back());
  }
}

// A camera model built on the kit's Camera Link camera, as a camera module's would be.
class DerivedLinkCamera : public QvCameraLink {
 public:
  // The class adds no behaviour, so its type is the one thing that sets it apart from the kit's
  // camera in the test below.
  explicit DerivedLinkCamera(QvGrabber* aGrabber) : QvCameraLink(aGrabber) {}
};

// The kit's Camera Link and LVDS cameras keep their settings on the grabber's pages and get no generic
// page; only their exact classes are left out, so a model derived from them gets one.
TEST_F(CameraDialog, GenericPageLeftOutForTheKitsOwnLinkCamerasOnly) {
  // mMake is a factory and not a camera, so each camera is created inside its own loop pass. The
  // caller owns the pointer it returns.
  struct Case {
    const char* mName;
    std::function<QvCameraInterface*()> mMake;
    bool mGeneric;
  };
  // Builds a factory for a registry name. The name is kept as a pointer, which is fine for the
  // string literals passed below. The registry lives only for the call, and the camera outlasts
  // it.
  const auto lFromRegistry = [this](const char* aName) {
    return [this, aName]() -> QvCameraInterface* {
      QvCameraRegistry lRegistry;
      QvCameraInterface* lCamera = nullptr;
      // EXPECT is used because gtest's ASSERT macros need a function returning void. After a
      // failed creation the pointer is still null unless the registry set it, and the caller's
      // null check then ends the test.
      EXPECT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString(aName), &lCamera, &mGrabber))
          << qvtest::LastError(lRegistry);
      return lCamera;
    };
  };
  const Case kCases[] = {
      {.mName = "Standard CameraLink Camera",
       .mMake = lFromRegistry("Standard CameraLink Camera"),
       .mGeneric = false},
      {.mName = "LVDS Camera", .mMake = lFromRegistry("LVDS Camera"), .mGeneric = false},
      {.mName = "derived",
       .mMake = [this]() -> QvCameraInterface* { return new DerivedLinkCamera(&mGrabber); },
       .mGeneric = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    std::unique_ptr<QvCameraInterface> lCamera(c.mMake());
    ASSERT_NE(nullptr, lCamera);
    Seen lSeen;
    EXPECT_EQ(QV_RESULT_ABORTED, Run(*lCamera, lSeen, qvp::ui::IDCANCEL)) << qvtest::LastError(*lCamera);
    ASSERT_FALSE(lSeen.mPages.empty());
    // The generic page is recognised by its title, which is the camera's name. Comparing with
    // mGeneric checks both directions: the two kit cameras must not end with such a page, and the
    // derived one must.
    EXPECT_EQ(c.mGeneric, lSeen.mPages.back() == lCamera->GetName().c_str()) << lSeen.mPages.back();
    // The RGB filter page is last without a generic page and second to last with one. In a list of
    // six pages that is index 5 or index 4.
    EXPECT_EQ("RGB Filter (advanced)", lSeen.mPages[lSeen.mPages.size() - (c.mGeneric ? 2 : 1)]);
  }
}

// The module camera without the device's pages: the generic page would apply every camera parameter,
// and the device's serial page would send, neither of which the simulated device takes.
QvCameraLimits NoDevicePages() {
  QvCameraLimits lLimits = cameratest::SmallLimits();
  lLimits.mHasDevicePages = 0;
  return lLimits;
}

TEST_F(CameraDialog, StartPageFollowsOkAndAdvancedModeIsRemembered) {
  {
    // The enclosing block destroys this camera before lNext is made, so the mode can reach the
    // profile from which lNext's sheet takes it.
    auto lCamera = std::make_unique<ModuleCamera>(mGrabber, NoDevicePages());
    Seen lFirst;
    auto lGoToRGB = [](QvPropertySheet& aSheet) {
      // The box starts unchecked in the basic view, so one click switches to advanced. This has to
      // precede the search below, since the RGB filter page is an advanced one. The titles
      // compared there are the bare ones, without the mark Run appends.
      if (auto* lBox = qobject_cast<QCheckBox*>(qvp::ui::FindControl(aSheet.GetWindow(), IDC_SHOW_ADVANCED)))
        lBox->click();
      for (int i = 0; i < aSheet.GetPageCount(); ++i)
        if (aSheet.GetPage(i)->GetTitle() == "RGB Filter") aSheet.SetActivePage(i);
    };
    EXPECT_EQ(QV_RESULT_OK, Run(*lCamera, lFirst, qvp::ui::IDOK, lGoToRGB)) << qvtest::LastError(*lCamera);
    // Pressing OK applies the pages, so any message box raised on the way is reported with its
    // text.
    for (const auto& lBox : mBoxes.mShown) ADD_FAILURE() << lBox.mText;
    EXPECT_EQ("Image Settings", lFirst.mActive);
    Seen lSecond;
    // Index 1 is the pixel type page, after "Image Settings". This sheet is cancelled, so the move
    // must not become the next start page; the third run checks that it still opens on "RGB
    // Filter".
    auto lGoToPixel = [](QvPropertySheet& aSheet) { aSheet.SetActivePage(1); };
    EXPECT_EQ(QV_RESULT_ABORTED, Run(*lCamera, lSecond, qvp::ui::IDCANCEL, lGoToPixel));
    EXPECT_EQ("RGB Filter", lSecond.mActive);
    EXPECT_EQ("Configuration - Advanced", lSecond.mTitle);
    Seen lThird;
    Run(*lCamera, lThird, qvp::ui::IDCANCEL);
    EXPECT_EQ("RGB Filter", lThird.mActive);
  }
  // The last camera destroyed wrote the mode into the library's profile.
  auto lNext = MakeCamera();
  Seen lSeen;
  Run(*lNext, lSeen, qvp::ui::IDCANCEL);
  EXPECT_EQ("Configuration - Advanced", lSeen.mTitle);
}

TEST_F(CameraDialog, ApplyStoresEachPageInItsOrder) {
  auto lCamera = MakeCamera();
  Seen lSeen;
  // The image result has to change to pass, since an error is expected. The other two start as
  // success, so the stored values read back at the end are what show that those pages were really
  // applied.
  QvResult lImageResult = QV_RESULT_OK, lPixelResult = QV_RESULT_OK, lColorResult = QV_RESULT_OK;
  // OnApply is called for single pages while the sheet is open, and Cancel then closes it. What
  // OnApply stored stays in the camera, which the checks after Run depend on.
  Run(*lCamera, lSeen, qvp::ui::IDCANCEL, [&](QvPropertySheet& aSheet) {
    for (int i = 0; qvp::ui::PropertyPage* lPage = aSheet.GetInternalPage(i); ++i) {
      if (auto* lImage = dynamic_cast<QvImagePage*>(lPage)) {
        // The values go straight into the page's fields, bypassing the controls. The offset 8 is
        // paired with a width that must be refused: 641 is 4 * 160 + 1.
        QvImagePageFields& f = lImage->GetLogic().mFields;
        f.mOffsetX.mValue = 8;
        f.mWidth.mValue = 641;
        lImageResult = lCamera->OnApply(lPage);
      } else if (auto* lPixel = dynamic_cast<QvPixelTypePage*>(lPage)) {
        lPixel->GetLogic().mFields.mPixelTypeID = GRAYSCALE_12;
        lPixel->GetLogic().mFields.mTapQuantity = 2;
        lPixelResult = lCamera->OnApply(lPage);
      } else if (auto* lColor = dynamic_cast<ColorAdjustmentDialog*>(lPage)) {
        // The whole field set is replaced, so members not named here take their default values and
        // not what the page showed before.
        lColor->GetLogic().mFields = {.mRedGain = 2, .mGreenGain = 1, .mBlueGain = 4, .mBlueOffset = 9};
        lColorResult = lCamera->OnApply(lPage);
      }
    }
  });
  EXPECT_EQ(18, lImageResult);
  // The image page precedes the other two in the sheet, so its message is read after two
  // successful applies. The check relies on those successes leaving the last error text in place.
  EXPECT_NE(std::string::npos, qvtest::LastError(*lCamera).find("multiple of 4"))
      << qvtest::LastError(*lCamera);
  EXPECT_EQ(0u, lCamera->GetParameterInt(camera_parameter::OFFSET_X)) << "the offset after the refused width";
  EXPECT_EQ(QV_RESULT_OK, lPixelResult);
  int64_t lType = 0;
  lCamera->GetPixelType(lType);
  EXPECT_EQ(GRAYSCALE_12, lType);
  uint8_t lTaps = 0;
  lCamera->GetTapQuantity(lTaps);
  EXPECT_EQ(2, lTaps);
  EXPECT_EQ(QV_RESULT_OK, lColorResult);
  EXPECT_EQ(4.0, lCamera->GetParameterDouble(camera_parameter::RGB_FILTER_BLUE_GAIN));
  EXPECT_EQ(9u, lCamera->GetParameterInt(camera_parameter::RGB_FILTER_BLUE_OFFSET));
}

// The image settings page shows what the sheet's other pages stored meanwhile: an interlaced pixel type
// applied on the pixel type page brings the interlaced field modes, and the retrigger applied on the
// grabber page clears and disables "Undefined height", when the page is shown again.
TEST_F(CameraDialog, ImagePageFollowsThePixelTypeAndGrabberPages) {
  auto lCamera = MakeCamera();
  using namespace image_page;
  std::string lFirstMode, lModeAfter;
  // The starting values are the opposite of what is expected, and the results start as errors. If
  // the lambda returns early, the checks after Run fail instead of passing on untouched variables.
  bool lUndefinedBefore = false, lUndefinedAfter = true, lCheckedAfter = true;
  QvResult lPixelResult = QV_RESULT_INTERNAL_ERROR, lGrabberResult = QV_RESULT_INTERNAL_ERROR;
  Seen lSeen;
  Run(*lCamera, lSeen, qvp::ui::IDCANCEL, [&](QvPropertySheet& aSheet) {
    QvImagePage* lImage = nullptr;
    QvPixelTypePage* lPixel = nullptr;
    QvGrabberPage* lGrabberPage = nullptr;
    for (int i = 0; qvp::ui::PropertyPage* lPage = aSheet.GetInternalPage(i); ++i) {
      if (auto* p = dynamic_cast<QvImagePage*>(lPage)) lImage = p;
      if (auto* p = dynamic_cast<QvPixelTypePage*>(lPage)) lPixel = p;
      if (auto* p = dynamic_cast<QvGrabberPage*>(lPage)) lGrabberPage = p;
    }
    // A failed assertion returns from the lambda alone. Run then goes on to press Cancel, so the
    // dialog still closes.
    ASSERT_TRUE(lImage != nullptr && lPixel != nullptr && lGrabberPage != nullptr);
    aSheet.SetActivePage(lImage);
    lFirstMode = lImage->GetControls().GetItemText(IDC_FIELD_MODE, 0);
    lUndefinedBefore = lImage->GetControls().IsEnabled(IDC_UNDEFINED_HEIGHT);
    // The box is checked on purpose, so that its being cleared later is a visible change.
    lImage->GetControls().SetCheck(IDC_UNDEFINED_HEIGHT, true);
    // The image page is left before anything is applied. It picks up the stored values when it is
    // shown again, so changes made while it stayed active would not exercise that path.
    aSheet.SetActivePage(lPixel);
    lPixel->GetLogic().mFields.mPixelTypeID = GRAYSCALE_8 | PIXEL_TYPE_INTERLACED;
    lPixelResult = lCamera->OnApply(lPixel);
    QvGrabberPageFields& lGrabberFields = lGrabberPage->GetLogic().mFields;
    // Guards the access to channel 0 below, which would be out of bounds on an empty list.
    ASSERT_FALSE(lGrabberFields.mChannels.empty());
    lGrabberFields.mChannels[0].mRetrigger = 1;
    lGrabberResult = lCamera->OnApply(lGrabberPage);
    aSheet.SetActivePage(lImage);
    lModeAfter = lImage->GetControls().GetItemText(IDC_FIELD_MODE, 0);
    lUndefinedAfter = lImage->GetControls().IsEnabled(IDC_UNDEFINED_HEIGHT);
    lCheckedAfter = lImage->GetControls().GetCheck(IDC_UNDEFINED_HEIGHT);
  });
  ASSERT_EQ(QV_RESULT_OK, lPixelResult) << qvtest::LastError(*lCamera);
  ASSERT_EQ(QV_RESULT_OK, lGrabberResult) << qvtest::LastError(*lCamera);
  EXPECT_EQ("Grab the next field", lFirstMode);
  EXPECT_TRUE(lUndefinedBefore);
  EXPECT_EQ("Start grabbing on field 0 (according to ITU 656 standard)", lModeAfter);
  EXPECT_FALSE(lUndefinedAfter);
  EXPECT_FALSE(lCheckedAfter);
}

// A flat colour as an 8-bit mosaic whose even lines run red, green and odd lines green, blue.
std::vector<uint8_t> RGGBMosaic(uint32_t aWidth, uint32_t aHeight, uint8_t aRed, uint8_t aGreen,
                                uint8_t aBlue) {
  // Pixels are appended row by row, one byte each. With 8 x 4 and (200, 100, 50), even rows read
  // 200, 100, 200, 100 and so on, odd rows 100, 50, 100, 50, giving 32 bytes.
  std::vector<uint8_t> lPixels;
  for (uint32_t y = 0; y < aHeight; ++y)
    for (uint32_t x = 0; x < aWidth; ++x)
      lPixels.push_back(y % 2 == 0 ? (x % 2 == 0 ? aRed : aGreen) : (x % 2 == 0 ? aGreen : aBlue));
  return lPixels;
}

// Analyze on the camera's page demosaics the grabbed frame with the camera's phase: its Bayer flag, that
// flag moved by an odd window offset, or the phase the sheet's pixel type page stored while the sheet was
// open. The grab's own flags carry no phase: the converter's default one would take the red sites for
// green and suggest other gains.
TEST_F(CameraDialog, WhiteBalanceDemosaicsWithTheCamerasPhase) {
  struct Case {
    const char* mName;
    uint32_t mBayer;
    bool mAdjust;
    uint32_t mOffsetX;
    uint32_t mPhaseApplied = 0;  // stored by the pixel type page in the open sheet (0: none)
  };
  // All three rows must end up at RGGB, the layout of the mosaic. GRBG has rows G R G R and B G B
  // G; starting one column later gives R G R and G B G, which is RGGB. The third row starts with
  // the wrong phase and has it replaced in the open sheet.
  const Case lCases[] = {
      {.mName = "Bayer flag", .mBayer = QvPixelConverter::FLAG_BAYER_RGGB, .mAdjust = false, .mOffsetX = 0},
      {.mName = "odd offset", .mBayer = QvPixelConverter::FLAG_BAYER_GRBG, .mAdjust = true, .mOffsetX = 1},
      {.mName = "pixel type page",
       .mBayer = QvPixelConverter::FLAG_BAYER_GRBG,
       .mAdjust = false,
       .mOffsetX = 0,
       .mPhaseApplied = QvPixelConverter::FLAG_BAYER_RGGB},
  };
  const QvChannel lChannel(0, QvString());
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    auto lCamera = MakeCamera();
    ASSERT_EQ(QV_RESULT_OK, lCamera->SetBayerFlag(c.mBayer, c.mAdjust)) << qvtest::LastError(*lCamera);
    ASSERT_EQ(QV_RESULT_OK, lCamera->SetOffsetX(c.mOffsetX)) << qvtest::LastError(*lCamera);
    // The device sends no image: the frame grabbed is the one put in the buffer, which keeps it.
    QvImageBuffer lImages(8, 4, BAYER_RGB_8);
    lImages.SetQueueMode(true);
    // The case name is part of the file name, so each case writes and loads its own mosaic.
    const std::string lFile = mFolder.File(std::string("mosaic-") + c.mName + ".raw");
    const std::vector<uint8_t> lMosaic = RGGBMosaic(8, 4, 200, 100, 50);
    ASSERT_EQ(QV_RESULT_OK,
              QvImageBuffer::SaveRaw(QvString(lFile.c_str()), lMosaic.data(), uint32_t(lMosaic.size())));
    ASSERT_EQ(QV_RESULT_OK, lImages.Load(lFile.c_str(), BAYER_RGB_8, 0));
    // Grabbing starts before the dialog opens so that Analyze finds a frame, and stops after it
    // closes. The buffer is local to the loop pass, so the stop has to come before the pass ends.
    ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(lChannel, lImages, 0)) << qvtest::LastError(mGrabber);
    bool lEnabled = false;
    QvResult lPixelResult = QV_RESULT_OK;
    QvWhiteBalance lBalance;
    Seen lSeen;
    Run(*lCamera, lSeen, qvp::ui::IDCANCEL, [&](QvPropertySheet& aSheet) {
      // The page shows in the advanced view, which the profile may remember from the case before.
      auto* lBox = qobject_cast<QCheckBox*>(qvp::ui::FindControl(aSheet.GetWindow(), IDC_SHOW_ADVANCED));
      // A click toggles the box, so it is made only when the box is unchecked. Otherwise a
      // remembered advanced view would be switched back to basic.
      if (lBox != nullptr && !lBox->isChecked()) lBox->click();
      ColorAdjustmentDialog* lColor = nullptr;
      QvPixelTypePage* lPixel = nullptr;
      for (int i = 0; qvp::ui::PropertyPage* lPage = aSheet.GetInternalPage(i); ++i) {
        if (auto* p = dynamic_cast<ColorAdjustmentDialog*>(lPage)) lColor = p;
        if (auto* p = dynamic_cast<QvPixelTypePage*>(lPage)) lPixel = p;
      }
      ASSERT_TRUE(lColor != nullptr && lPixel != nullptr);
      // The new phase is applied before the colour page is shown and Analyze runs, so the analysis
      // has to use the stored phase and not the one the camera had when the sheet opened.
      if (c.mPhaseApplied != 0) {
        lPixel->GetLogic().mFields.mBayerIndex = QvBayerIndexFromFlag(c.mPhaseApplied);
        lPixelResult = lCamera->OnApply(lPixel);
      }
      ASSERT_TRUE(aSheet.SetActivePage(lColor));
      lEnabled = lColor->GetControls().IsEnabled(color_adjustment::IDC_ANALYZE);
      lColor->GetLogic().OnCommand(lColor->GetControls(), color_adjustment::IDC_ANALYZE);
      // The result is copied out here because the page belongs to the open sheet, while the text
      // is checked after Run has returned.
      lBalance = lColor->GetLogic().mBalance;
    });
    EXPECT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(lChannel)) << qvtest::LastError(mGrabber);
    EXPECT_EQ(QV_RESULT_OK, lPixelResult) << qvtest::LastError(*lCamera);
    EXPECT_TRUE(lEnabled);
    for (const auto& lBox : mBoxes.mShown) ADD_FAILURE() << lBox.mText;
    // The boxes are collected in the fixture across all cases, so they are cleared to keep one
    // case's message from being reported again in the next.
    mBoxes.mShown.clear();
    // Each gain lifts its channel to the brightest mean: 200 / 200 = 1, 200 / 100 = 2 and 200 / 50
    // = 4. A wrong phase would mix the sites and change both the means and the gains.
    EXPECT_EQ("Mean RGB value = (200, 100, 50),\nSuggested RGB gain = (1.000, 2.000, 4.000)", lBalance.mText);
  }
}

TEST_F(CameraDialog, ModelessFormSendsItsCommandOnEveryClose) {
  // The filter is declared outside the loop, so it outlives every form whose callback returns its
  // address.
  QvRGBFilter lFilter(8);
  struct Case {
    const char* mName;
    std::function<void(ColorAdjustmentForm&)> mClose;
  };
  // The three ways a user can end the form. Each is expected to hide it and send the same single
  // command.
  const Case lCases[] = {{"OK", [](ColorAdjustmentForm& aForm) { aForm.accept(); }},
                         {"Cancel", [](ColorAdjustmentForm& aForm) { aForm.reject(); }},
                         {"close", [](ColorAdjustmentForm& aForm) { aForm.close(); }}};
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    ColorAdjustmentForm lForm(nullptr, [&lFilter] { return &lFilter; }, nullptr, 0,
                              {.mRedGain = 1.5, .mGreenGain = 1, .mBlueGain = 1, .mGreenOffset = 3});
    std::vector<int> lCommands;
    QObject::connect(&lForm, &ColorAdjustmentForm::Command,
                     [&](int aCommand) { lCommands.push_back(aCommand); });
    // show() returns at once, unlike a modal dialog, so the test can go on to edit and close the
    // form directly.
    lForm.show();
    EXPECT_TRUE(lForm.GetControls().IsEnabled(color_adjustment::IDC_ANALYZE));
    lForm.GetControls().SetText(color_adjustment::IDC_BLUE_GAIN, "2");
    c.mClose(lForm);
    // Comparing the whole list also catches a command sent twice, or another one sent by the edit
    // above.
    EXPECT_EQ(std::vector<int>{color_adjustment::IDC_FORM_CLOSED}, lCommands);
    EXPECT_FALSE(lForm.isVisible());
    // Closing hides the form but does not destroy it, so its values can still be read. The red
    // gain and green offset must be those given at construction, unaffected by the edit of the
    // blue gain.
    const QvColorAdjustmentFields lValues = lForm.GetValues();
    EXPECT_EQ(1.5, lValues.mRedGain);
    EXPECT_EQ(3u, lValues.mGreenOffset);
  }
}

}  // namespace
