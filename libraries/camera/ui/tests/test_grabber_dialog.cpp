// The grabber's dialog and pages against a grabber connected to the simulated device, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/updown.h>

#include "grabber/GrabberRegisters.h"
#include "PixelConverterDlg.h"
#include "PixelInformationDialog.h"
#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberPage.h"
#include "QvGrabberSheet.h"
#include "QvImagePage.h"
#include "QvPropertySheet.h"
#include "QvSettingsDialog.h"
#include "TapReconstructionPage.h"
#include "camera/camera_bench.h"
#include "grabber/grabber_bench.h"
#include "updown_case.h"

namespace {

using grabbertest::GrabberBench;
using grabbertest::Identity;

// A grabber that records the parameters stored into it, and that can carry the medium grabber's
// three settings.
class RecordingGrabber : public QvGrabber {
 public:
  explicit RecordingGrabber(bool aMedium = false) : QvGrabber(false, 0), mMedium(aMedium) {}
  // The IDs in the order they were stored, repeats included, so a comparison checks the order as
  // well as the set.
  std::vector<uint32_t> mStored;
  // Off while the grabber connects and its pages are built, since those steps may set parameters
  // too. The tests turn it on just around OnApply.
  bool mRecording = false;
  // Lets a PIXEL_SHIFTING value past QvGrabber's own check, straight to the repository.
  bool mOddShifts = false;

 protected:
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override {
    // Test-only calls are left out of the record. The ID is noted before the base class answers,
    // so a value it refuses would appear as well.
    if (mRecording && !aTestOnly) mStored.push_back(aID);
    // A value the grabber's own check would refuse, as another firmware might report it.
    if (aID == grabber_parameter::PIXEL_SHIFTING && mOddShifts)
      return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
    return QvGrabber::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }
  QvResult RegisterConditionalParameters() override {
    // The base class registers its own parameters first, and the three extra ones are added only
    // if that worked. The HasParameter check keeps a second registration from adding them again.
    const QvResult lResult = QvGrabber::RegisterConditionalParameters();
    if (lResult == QV_RESULT_OK && mMedium && !HasParameter(grabber_parameter::MEDIUM_MODE)) {
      AddParameter("Medium Mode", QV_PARAMETER_INTEGER, int64_t(0), int64_t(2),
                   grabber_parameter::MEDIUM_MODE, int64_t(0));
      AddParameter("Synchronization Group", QV_PARAMETER_INTEGER, int64_t(1), int64_t(15),
                   grabber_parameter::SYNCHRONIZATION_GROUP, int64_t(1));
      AddParameter("Second Grabber Port Mapping", QV_PARAMETER_INTEGER, int64_t(0), int64_t(5),
                   grabber_parameter::SECOND_GRABBER_PORT_MAPPING, int64_t(0));
    }
    return lResult;
  }

 private:
  bool mMedium;
};

// The titles of the pages added to a sheet that has not opened, advanced ones marked.
std::string Titles(QvPropertySheet& aSheet) {
  std::string lTitles;
  for (int i = 0; i < aSheet.GetPageCount(); ++i) {
    qvp::ui::PropertyPage* lPage = aSheet.GetPage(i);
    // Each title ends in a semicolon, as in "Tap Reconstruction (advanced);", so one string
    // comparison covers the pages, their order and their marks.
    lTitles += lPage->GetTitle() + (aSheet.IsAdvancedPage(lPage) ? " (advanced);" : ";");
  }
  return lTitles;
}

// Deletes the first page until none is left. The loop ends because a page takes itself off its
// sheet when it is destroyed. The tests call this before the grabber disconnects.
void DeletePages(QvPropertySheet& aSheet) {
  while (aSheet.GetPageCount() != 0) delete aSheet.GetPage(0);
}

// The first page of the given class, or null when the sheet has none, which the tests also use to
// tell that a page was not added.
template <class Page>
Page* FindPage(QvPropertySheet& aSheet) {
  for (int i = 0; i < aSheet.GetPageCount(); ++i) {
    if (auto* lFound = dynamic_cast<Page*>(aSheet.GetPage(i))) return lFound;
  }
  return nullptr;
}

// Not of one colour: something was drawn.
bool Drawn(const QImage& aImage) {
  if (aImage.isNull()) return false;
  // The top left pixel is the reference, and one pixel that differs from it is enough.
  const QRgb lFirst = aImage.pixel(0, 0);
  for (int y = 0; y < aImage.height(); ++y) {
    for (int x = 0; x < aImage.width(); ++x) {
      if (aImage.pixel(x, y) != lFirst) return true;
    }
  }
  return false;
}

class GrabberDialog : public testing::Test {
 protected:
  // The application object has to exist before the first widget is made, so a test does not start
  // without it.
  void SetUp() override { ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication()); }
};

// Every dialog still shown is closed as Cancel would; answers whether there was one.
bool CloseOpenDialogs() {
  bool lClosed = false;
  // Qt returns the list by value, so closing dialogs inside the loop does not change what is being
  // walked.
  for (QWidget* lWidget : QApplication::topLevelWidgets()) {
    auto* lDialog = qobject_cast<QDialog*>(lWidget);
    // Hidden dialogs are passed over, as they are closed already and would otherwise be reported
    // as left open.
    if (lDialog != nullptr && lDialog->isVisible()) {
      lDialog->reject();
      lClosed = true;
    }
  }
  return lClosed;
}

// Runs aScript inside the modal loop that aRun starts, and answers what aRun answers. The script ends
// the loop itself; a dialog it leaves open (an assertion that returned early) is closed after it, and
// one the script's own wait never leaves (a nested modal window left open) after 60 s of real time,
// each a failure naming aWhat, so that no test waits for a user.
int RunScripted(const std::string& aWhat, const std::function<int()>& aRun, std::function<void()> aScript) {
  QTimer lWatchdog;
  lWatchdog.setSingleShot(true);
  // Only a dialog that was really open counts as a failure. The timer can fire inside a nested
  // modal loop too, and it then closes the outer and the inner dialog alike.
  QObject::connect(&lWatchdog, &QTimer::timeout, [aWhat] {
    if (CloseOpenDialogs()) ADD_FAILURE() << aWhat << ": still open after 60 s";
  });
  lWatchdog.start(60000);
  // A zero timer fires once an event loop runs, here the modal loop that aRun is about to enter.
  // With the watchdog as its context object, the call is dropped if aRun returns without such a
  // loop.
  QTimer::singleShot(0, &lWatchdog, [aWhat, aScript] {
    // An ASSERT inside the script returns from the script only, so the check after it still runs
    // and closes what is open.
    aScript();
    if (CloseOpenDialogs()) ADD_FAILURE() << aWhat << ": the script left it open";
  });
  // The watchdog is a local of this function and is destroyed after aRun returns, which stops it
  // for a script that ended in time.
  return aRun();
}

// An up-down's arrow button (+1 up, -1 down) inside aRoot.
QToolButton* Arrow(QWidget* aRoot, int aSpin, int aDirection) {
  // The arrows are tool buttons inside the up-down's own widget and are told apart by their arrow
  // type. A missing control and a missing button both give null.
  QWidget* lSpin = qvp::ui::FindControl(aRoot, aSpin);
  if (lSpin == nullptr) return nullptr;
  for (QToolButton* lButton : lSpin->findChildren<QToolButton*>())
    if (lButton->arrowType() == (aDirection > 0 ? Qt::UpArrow : Qt::DownArrow)) return lButton;
  return nullptr;
}

// Runs aCase (updown_case.h) on the up-down model aModel shown in aRoot, whose texts aControls holds: its
// range, two clicks on its up arrow and the Down key in its edit, each from a text put into the edit.
void CheckSpin(QWidget* aRoot, qvp::ui::Controls& aControls, qvp::ui::UpDown& aModel, const SpinCase& aCase) {
  // Names the up-down and the start text in each failure, since a test runs many cases through
  // this one function.
  SCOPED_TRACE(std::to_string(aCase.mSpin) + " from " + aCase.mStart);
  int lMin = 0, lMax = 0;
  aModel.GetRange(lMin, lMax);
  EXPECT_EQ(aCase.mMin, lMin);
  EXPECT_EQ(aCase.mMax, lMax);
  QToolButton* lUp = Arrow(aRoot, aCase.mSpin, 1);
  auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(aRoot, aCase.mBuddy));
  ASSERT_NE(nullptr, lUp) << "no arrows";
  ASSERT_NE(nullptr, lEdit);
  // The clicks below would have no effect on a disabled button, so the case stops here instead of
  // reporting wrong texts.
  ASSERT_TRUE(lUp->isEnabled());
  ASSERT_TRUE(lUp->isVisibleTo(aRoot));
  // The start text may lie outside the range: it is brought to the nearest limit before it is
  // stepped. With 4 as the minimum, "-1" becomes 4 and two clicks make it 6.
  aControls.SetText(aCase.mBuddy, aCase.mStart);
  lUp->click();
  lUp->click();
  EXPECT_EQ(aCase.mUpUp, aControls.GetText(aCase.mBuddy));
  // The text is put back first, so the expected value is one step below the start and not below
  // the result of the clicks. From "4094" in a range up to 4095, the clicks give 4095 and the key
  // 4093.
  aControls.SetText(aCase.mBuddy, aCase.mStart);
  QTest::keyClick(lEdit, Qt::Key_Down);
  EXPECT_EQ(aCase.mDown, aControls.GetText(aCase.mBuddy));
}

TEST_F(GrabberDialog, StoresTheGrabberPageInItsOrder) {
  struct Case {
    const char* mName;
    uint8_t mMajor, mMinor;
    bool mMedium;
    std::vector<uint32_t> mExpected;
  };
  // The medium grabber stores the same IDs as the plain one and then three more. The old firmware
  // leaves out 19, 23, 24, 25 and 18 and keeps the rest in the same order.
  const Case lCases[] = {
      {.mName = "current firmware",
       .mMajor = 4,
       .mMinor = 0,
       .mMedium = false,
       .mExpected = {19, 23, 24, 25, 22, 18, 80, 64, 128, 96, 112}},
      {.mName = "medium grabber",
       .mMajor = 4,
       .mMinor = 0,
       .mMedium = true,
       .mExpected = {19, 23, 24, 25, 22, 18, 80, 64, 128, 96, 112, 512, 513, 514}},
      // Before 3.14: no water level, pixel options or image sequence; nothing is stored for them.
      {.mName = "old firmware",
       .mMajor = 3,
       .mMinor = 10,
       .mMedium = false,
       .mExpected = {22, 80, 64, 128, 96, 112}},
  };
  int lAddress = 1;
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    GrabberBench lBench("127.46.0." + std::to_string(lAddress++),
                        Identity{.mMajor = c.mMajor, .mMinor = c.mMinor});
    RecordingGrabber lGrabber(c.mMedium);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    QvPropertySheet lSheet("Configuration");
    ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet)) << qvtest::LastError(lGrabber);
    auto* lPage = FindPage<QvGrabberPage>(lSheet);
    ASSERT_NE(nullptr, lPage);
    EXPECT_EQ(c.mMedium ? 1 : 0, lPage->GetFields().mMediumPresent);
    // The major version is enough to tell the cases apart: 4.0 has the water level and 3.10 does
    // not.
    EXPECT_EQ(c.mMajor > 3, lPage->GetFields().mHasWaterLevel);
    lGrabber.mRecording = true;
    // The page is applied with the values it was filled with, without opening the sheet, so the
    // record shows what is stored even when the user changes nothing.
    EXPECT_EQ(QV_RESULT_OK, lGrabber.OnApply(static_cast<qvp::ui::PropertyPage*>(lPage)));
    lGrabber.mRecording = false;
    EXPECT_EQ(c.mExpected, lGrabber.mStored);
    // The pages were made for this grabber, so they go while it is still connected.
    DeletePages(lSheet);
    lGrabber.Disconnect();
  }
}

TEST_F(GrabberDialog, PixelShiftingIsShownAndStoredByEvenSteps) {
  struct Case {
    int64_t mParameter;
    const char* mShown;
    uint32_t mStored;
  };
  GrabberBench lBench("127.46.0.10");
  RecordingGrabber lGrabber;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // The list offers even shifts only, and an odd value falls to the even one below it: 5 is shown
  // and stored as 4, and 3 as 2.
  for (const Case& c : {Case{.mParameter = 6, .mShown = "Shift By 6 bits", .mStored = 6},
                        Case{.mParameter = 5, .mShown = "Shift by 4 bits", .mStored = 4},
                        Case{.mParameter = 3, .mShown = "Shift by 2 bits", .mStored = 2}}) {
    // Needed for 5 and 3, which the grabber's own check would refuse. It is switched off again at
    // once, so that the store made by OnApply passes the normal check.
    lGrabber.mOddShifts = true;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetParameter(uint32_t(grabber_parameter::PIXEL_SHIFTING), c.mParameter));
    lGrabber.mOddShifts = false;
    QvPropertySheet lSheet("Configuration");
    ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
    auto* lPage = FindPage<QvGrabberPage>(lSheet);
    ASSERT_NE(nullptr, lPage);
    qvp::ui::HeadlessControls lControls(QvGrabberPageLogic::GetControlTable());
    // The page's logic runs on headless controls here, so no window is opened.
    lPage->GetLogic().InitDialog(lControls);
    EXPECT_EQ(c.mShown, lControls.GetText(grabber_page::IDC_PIXEL_SHIFTING));
    // Reads the controls back into the fields. The even value that is shown thereby replaces the
    // odd one the page was filled with.
    ASSERT_TRUE(lPage->GetLogic().Exchange(lControls, true));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.OnApply(static_cast<qvp::ui::PropertyPage*>(lPage)));
    EXPECT_EQ(c.mStored, lGrabber.GetPixelShifting());
    DeletePages(lSheet);
  }
  lGrabber.Disconnect();
}

// The device's own pages of the simulated device (it has GPIO control bits and offers its ports) come
// between the grabber's settings and its tap page.
// The device's extensions (function select, interrupts) bring its features page.
const std::string kDevicePages =
    "Device Features;GPIO Control Bits (advanced);Port Communication (advanced);";

TEST_F(GrabberDialog, TapPageOnlyWithTapReconstructionAndStoredInItsOrder) {
  for (bool lTaps : {false, true}) {
    SCOPED_TRACE(lTaps);
    GrabberBench lBench(lTaps ? "127.46.0.11" : "127.46.0.12");
    // Set before Connect, so that the grabber finds tap reconstruction present when it connects
    // and adds the page for it.
    if (lTaps) lBench.SetRegister(grabber_register::TAP_CONTROL, grabber_register::TAP_CONTROL_PRESENT);
    RecordingGrabber lGrabber;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    QvPropertySheet lSheet("Configuration");
    ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
    EXPECT_EQ(lTaps ? "Grabber Settings;" + kDevicePages + "Tap Reconstruction (advanced);"
                    : "Grabber Settings;" + kDevicePages,
              Titles(lSheet));
    // Without tap reconstruction there is no such page, and the title check above is the whole
    // test for that round.
    if (auto* lPage = FindPage<TapReconstructionPage>(lSheet)) {
      // Changed directly in the page's fields, so that the read-back below can tell a stored value
      // from one that was left alone.
      lPage->GetLogic().mFields.mTapsPerRow = 2;
      lGrabber.mRecording = true;
      EXPECT_EQ(QV_RESULT_OK, lGrabber.OnApply(static_cast<qvp::ui::PropertyPage*>(lPage)));
      lGrabber.mRecording = false;
      // Seven single settings come first, then four pairs, 144 with 160 up to 147 with 163, stored
      // pair by pair and not as two blocks.
      EXPECT_EQ((std::vector<uint32_t>{36, 37, 38, 39, 40, 41, 42, 144, 160, 145, 161, 146, 162, 147, 163}),
                lGrabber.mStored);
      EXPECT_EQ(2u, lGrabber.GetParameterInt(uint32_t(grabber_parameter::TAP_RECONSTRUCTION_TAPS_PER_ROW)));
    }
    DeletePages(lSheet);
    lGrabber.Disconnect();
  }
}

// A module with a Camera Link extension has features to show; module 2 has none.
TEST_F(GrabberDialog, GrabberFeaturesOnlyWithExtensions) {
  for (uint8_t lModule : {uint8_t(1), uint8_t(2)}) {
    GrabberBench lBench(lModule == 1 ? "127.46.0.13" : "127.46.0.14", Identity{.mModule = lModule});
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    QvPropertySheet lSheet("Configuration");
    ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
    // The features page stands right after the settings page and before the device's own pages.
    EXPECT_EQ(lModule == 1 && lGrabber.GetExtensionCount() != 0
                  ? "Grabber Settings;Grabber Features;" + kDevicePages
                  : "Grabber Settings;" + kDevicePages,
              Titles(lSheet))
        << int(lModule);
    // The expectation above would also accept a module 1 without extensions and without the page,
    // so the count is checked separately.
    if (lModule == 1) {
      EXPECT_NE(0u, lGrabber.GetExtensionCount());
    }
    DeletePages(lSheet);
    lGrabber.Disconnect();
  }
}

TEST_F(GrabberDialog, CaptionNamesASlave) {
  // The caption depends on a device parameter alone, so no connection is needed.
  QvGrabber lGrabber(false, 0);
  EXPECT_EQ("Configuration", QvGrabberDialogCaption(lGrabber));
  // A device that is not the master of its data sending mode is a slave, and the caption says so.
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  EXPECT_EQ("Configuration - Multi-Target Slave", QvGrabberDialogCaption(lGrabber));
}

// The modal dialog answers by its button; its pages draw, and a click on Force Single Shot disables
// the pipe list at once.
TEST_F(GrabberDialog, ShowDialogRunsTheSheet) {
  GrabberBench lBench("127.46.0.15");
  // Brings the tap page into the sheet, the last of the five pages expected below.
  lBench.SetRegister(grabber_register::TAP_CONTROL, grabber_register::TAP_CONTROL_PRESENT);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  struct Case {
    bool mAccept;
    QvResult mExpected;
  };
  // Both buttons are tried on the same connected grabber. OK answers QV_RESULT_OK, and Cancel
  // answers QV_RESULT_ABORTED.
  for (const Case& c : {Case{.mAccept = true, .mExpected = QV_RESULT_OK},
                        Case{.mAccept = false, .mExpected = QV_RESULT_ABORTED}}) {
    std::string lTitle;
    std::vector<std::string> lPagesDrawn;
    bool lPipeDisabled = false;
    // ShowDialog blocks until the sheet closes, so the script is queued beforehand and runs inside
    // its modal loop.
    QTimer::singleShot(0, [&] {
      // ShowDialog makes the sheet itself and does not hand it out, so the script has to ask for
      // the one that is open.
      QvPropertySheet* lSheet = QvOpenSettingsSheet();
      if (lSheet == nullptr) return;
      auto* lAdvanced =
          qobject_cast<QCheckBox*>(qvp::ui::FindControl(lSheet->GetWindow(), IDC_SHOW_ADVANCED));
      // The click shows the advanced pages and adds "Advanced" to the title. It toggles, so the
      // expected title also needs the box to start unticked in both rounds.
      if (lAdvanced != nullptr) lAdvanced->click();
      lTitle = lSheet->GetWindow()->windowTitle().toStdString();
      for (int i = 0; i < lSheet->GetPageCount(); ++i) {
        // Each page is made active before it is checked for a window and grabbed, so that what is
        // drawn is the page as a user would see it.
        lSheet->SetActivePage(i);
        qvp::ui::PropertyPage* lPage = lSheet->GetPage(i);
        if (lPage->HasWindow() && Drawn(lPage->GetWidget()->grab().toImage()))
          lPagesDrawn.push_back(lPage->GetTitle());
        if (dynamic_cast<QvGrabberPage*>(lPage) != nullptr) {
          auto* lCheck = qobject_cast<QCheckBox*>(
              qvp::ui::FindControl(lPage->GetWidget(), grabber_page::IDC_FORCE_SINGLE_SHOT));
          // The first click disables the pipe list, whose state is read straight away. The second
          // click undoes the change, so that OK does not store it and the next round starts alike.
          if (lCheck != nullptr) lCheck->click();
          lPipeDisabled =
              !qvp::ui::FindControl(lPage->GetWidget(), grabber_page::IDC_PIPE_COUNT)->isEnabled();
          if (lCheck != nullptr) lCheck->click();
        }
      }
      lSheet->PressButton(c.mAccept ? qvp::ui::IDOK : qvp::ui::IDCANCEL);
    });
    EXPECT_EQ(c.mExpected, lGrabber.ShowDialog(nullptr)) << qvtest::LastError(lGrabber);
    EXPECT_EQ("Configuration - Advanced", lTitle);
    // A page that drew nothing but one colour is missing from this list, so it checks the drawing
    // and the page order together.
    EXPECT_EQ((std::vector<std::string>{"Grabber Settings", "Device Features", "GPIO Control Bits",
                                        "Port Communication", "Tap Reconstruction"}),
              lPagesDrawn);
    EXPECT_TRUE(lPipeDisabled);
  }
  lGrabber.Disconnect();
}

// The image page as the camera adds it, filled from a connected grabber: it draws, selecting line scan
// clears "Undefined height" at once, and OK hands the checked values to the owner's apply.
TEST_F(GrabberDialog, ImagePageInASheet) {
  GrabberBench lBench("127.46.0.16");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // Makes the fill below tick "Undefined height", which the script needs in order to see it
  // cleared.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeY(true));
  QvImagePageFields lStored;
  int lApplied = 0;
  // Stands in for the camera as the page's owner. It copies the fields when the sheet applies the
  // page and counts the calls.
  auto* lPage = new QvImagePage([&](qvp::ui::PropertyPage* aPage) {
    lStored = static_cast<QvImagePage*>(aPage)->GetLogic().mFields;
    ++lApplied;
    return QV_RESULT_OK;
  });
  QvImagePageFields& f = lPage->GetLogic().mFields;
  QvFillImagePageGrabberFields(lGrabber, f);
  // Each setting is given as value, minimum and maximum. Those the grabber does not fill in are
  // set here by hand.
  f.mWidth = {lGrabber.GetSizeX(), QvGrabber::SIZE_X_MIN, QvGrabber::SIZE_X_MAX};
  f.mHeight = {lGrabber.GetSizeY(), QvGrabber::SIZE_Y_MIN, QvGrabber::SIZE_Y_MAX};
  f.mOffsetX = {0, 0, QvGrabber::OFFSET_X_MAX};
  f.mOffsetY = {0, 0, QvGrabber::OFFSET_Y_MAX};
  f.mBinningX = f.mBinningY = {1, 1, 1};
  f.mDecimationX = f.mDecimationY = {1, 1, 16};
  f.mDecimationBlockX = f.mDecimationBlockY = {1, 1, 4};
  f.mImageTypeIndex = 0;
  ASSERT_EQ(1, f.mUndefinedHeight);
  QvPropertySheet lSheet("Configuration");
  // Set before the sheet opens, so that it starts in its advanced state without a click on the
  // check box.
  lSheet.mAdvanced = true;
  lSheet.AddPage(lPage);
  bool lDrawn = false, lClearedAtOnce = false;
  QTimer::singleShot(0, [&] {
    QWidget* lWidget = lPage->GetWidget();
    lDrawn = Drawn(lWidget->grab().toImage());
    auto* lType = qobject_cast<QComboBox*>(qvp::ui::FindControl(lWidget, image_page::IDC_IMAGE_TYPE));
    auto* lHeight = qobject_cast<QCheckBox*>(qvp::ui::FindControl(lWidget, image_page::IDC_UNDEFINED_HEIGHT));
    // If a control is missing or the box is not ticked, lClearedAtOnce stays false and the test
    // fails after the sheet has closed.
    if (lType != nullptr && lHeight != nullptr && lHeight->isChecked()) {
      lType->setCurrentIndex(1);
      // QComboBox emits activated only for a user's choice and not for setCurrentIndex, so the
      // signal is sent by hand to reach the page.
      emit lType->activated(1);
      lClearedAtOnce = !lHeight->isChecked() && !lHeight->isEnabled();
    }
    lSheet.PressButton(qvp::ui::IDOK);
  });
  EXPECT_EQ(qvp::ui::IDOK, lSheet.DoModal());
  EXPECT_TRUE(lDrawn);
  EXPECT_TRUE(lClearedAtOnce);
  // One press of OK has to apply the page exactly once.
  EXPECT_EQ(1, lApplied);
  EXPECT_EQ(1, lStored.mImageTypeIndex);
  EXPECT_EQ(0, lStored.mUndefinedHeight);
  // The test made the page and deletes it, after the modal loop has ended and while the sheet
  // still exists.
  delete lPage;
  lGrabber.Disconnect();
}

// The custom layout dialog keeps itself open on a refused product and closes with OK on a good one.
TEST_F(GrabberDialog, CustomTapDialogRefusesTooManyTaps) {
  QvCustomTapReconstructionDialog lDialog;
  QvCustomTapReconstructionLogic& l = lDialog.GetLogic();
  // Two taps: the product of taps per row and per column must not be larger than this.
  l.mTapQuantity = 2;
  l.mLayoutIndex = 1;
  l.mTapsPerRow = l.mTapsPerColumn = 1;
  for (int t = 0; t < 4; ++t) l.mRightToLeft[t] = l.mBottomToTop[t] = 0;
  qvp::ui::ScriptedMessageBoxes lBoxes;
  bool lStayedOpen = false;
  QTimer::singleShot(0, [&] {
    qvp::ui::Controls& lControls = lDialog.GetControls();
    lControls.SetText(custom_tap_dialog::IDC_TAPS_PER_ROW, "2");
    lControls.SetText(custom_tap_dialog::IDC_TAPS_PER_COLUMN, "2");
    // 2 times 2 makes 4 taps, more than the 2 there are, so OK shows the message and leaves the
    // dialog open.
    lDialog.OnOK();
    lStayedOpen = lDialog.GetDialog()->isVisible();
    lControls.SetText(custom_tap_dialog::IDC_TAPS_PER_COLUMN, "1");
    // 2 times 1 fits, so this second OK ends the modal loop.
    lDialog.OnOK();
  });
  EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
  EXPECT_TRUE(lStayedOpen);
  // One box for two presses of OK: the accepted product shows none.
  ASSERT_EQ(1u, lBoxes.mShown.size());
  EXPECT_EQ(kTapProductMessage, lBoxes.mShown[0].mText);
  EXPECT_EQ(2, l.mTapsPerRow);
  EXPECT_EQ(1, l.mTapsPerColumn);
}

// With a camera linked to the grabber the tap page follows the camera's tap quantity and image type,
// which its other pages change before the grabber hears of them: four taps per row come down to the
// camera's two, and the custom dialog opens for a line-scan camera.
TEST_F(GrabberDialog, TapPageFollowsTheLinkedCamera) {
  qvtest::TempFolder lFolder;
  // Sends the profile to a temporary folder, so that settings kept on the machine neither affect
  // the test nor are changed by it. The folder is declared first and therefore outlives this
  // variable.
  qvtest::ScopedEnv lProfile{"XDG_CONFIG_HOME", lFolder.Path().c_str()};
  GrabberBench lBench("127.46.0.19");
  lBench.SetRegister(grabber_register::TAP_CONTROL, grabber_register::TAP_CONTROL_PRESENT);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvCameraLimits lLimits = cameratest::SmallLimits();
  // The limits have to allow the values used below, up to four taps and line scan.
  lLimits.mTapQuantityMax = 4;
  lLimits.mSupportsLineScan = 1;
  auto lCamera = std::make_unique<QvCameraInterface>(lGrabber, lLimits);
  // A constructor has no result to return, so this asks the new camera whether it was set up
  // without an error.
  ASSERT_EQ(QV_RESULT_OK, lCamera->GetErrorInfo(nullptr)) << qvtest::LastError(*lCamera);
  // Grabber and camera are given different tap quantities on purpose, 4 and 2, so that the page's
  // value shows which of them it follows.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetTapQuantity(4));
  ASSERT_EQ(QV_RESULT_OK, lCamera->SetTapQuantity(2)) << qvtest::LastError(*lCamera);
  ASSERT_EQ(QV_RESULT_OK, lCamera->SetImageType(0)) << qvtest::LastError(*lCamera);
  // A precondition of the test: if the grabber had already taken over the camera's values, the
  // checks below would prove nothing.
  ASSERT_EQ(4u, lGrabber.GetTapQuantity()) << "the camera has not updated the grabber";
  ASSERT_FALSE(lGrabber.IsLineScan(QvChannel(0, QvString())));

  QvPropertySheet lSheet("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
  auto* lPage = FindPage<TapReconstructionPage>(lSheet);
  ASSERT_NE(nullptr, lPage);
  TapReconstructionLogic& l = lPage->GetLogic();
  qvp::ui::HeadlessControls lControls(TapReconstructionLogic::GetControlTable());
  // Four per row suits the grabber's four taps but not the camera's two, so activating the page
  // has to bring it down to 2.
  l.mFields.mTapsPerRow = 4;
  l.OnSetActive(lControls);
  EXPECT_EQ(2u, l.mTapQuantity);
  EXPECT_EQ(2u, l.mFields.mTapsPerRow);

  l.InitDialog(lControls);
  bool lLineScan = false;
  uint32_t lTaps = 0;
  // The custom dialog belongs to the advanced preset, so that entry is selected before the change
  // is reported.
  lControls.SetCurSel(tap_page::IDC_LAYOUT, kAdvancedPreset);
  // The callback takes the place of the custom layout dialog. It notes the values the dialog would
  // start with and answers false, without choosing a layout.
  l.OnPresetSelChange(lControls, [&](QvCustomTapReconstructionLogic& aCustom) {
    lLineScan = aCustom.mLineScan;
    lTaps = aCustom.mTapQuantity;
    return false;
  });
  EXPECT_TRUE(lLineScan);
  EXPECT_EQ(2u, lTaps);
  DeletePages(lSheet);
  // The camera was built on the grabber, so it goes before the grabber disconnects.
  lCamera.reset();
  lGrabber.Disconnect();
}

// A four-tap camera's layout list, clicked open: the layouts of other tap counts are drawn grey on the
// button face and are chosen all the same, the first layout after them that fits being taken; the
// closed box shows the text without the picture.
TEST_F(GrabberDialog, TapLayoutsOfOtherTapCountsAreGreyAndCanBeChosen) {
  GrabberBench lBench("127.46.0.20");
  lBench.SetRegister(grabber_register::TAP_CONTROL, grabber_register::TAP_CONTROL_PRESENT);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  // With four taps the entries 0 to 7 belong to other tap counts, and 8 is the first that fits.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetTapQuantity(4));
  QvPropertySheet lSheet("Configuration");
  // The tap page is an advanced one, so the sheet has to start in the advanced state to show it.
  lSheet.mAdvanced = true;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
  auto* lPage = FindPage<TapReconstructionPage>(lSheet);
  ASSERT_NE(nullptr, lPage);
  struct Click {
    int mItem;
    int mShown;
  };
  // The clicks on 9 move the choice away from 8 in between, so each 8 has to come from the click
  // on a grey entry and cannot be left over from before.
  const Click kClicks[] = {
      {.mItem = 9, .mShown = 9},
      {.mItem = 0, .mShown = 8},  // "1-tap": "4-taps, Segmented" is taken
      {.mItem = 9, .mShown = 9},
      {.mItem = 5, .mShown = 8},
  };
  const int lResult = RunScripted(
      "the tap sheet", [&] { return lSheet.DoModal(); },
      [&] {
        lSheet.SetActivePage(lPage);
        QWidget* lRoot = lPage->GetWidget();
        auto* lEnable = qobject_cast<QCheckBox*>(qvp::ui::FindControl(lRoot, tap_page::IDC_ENABLE));
        auto* lList = qobject_cast<QComboBox*>(qvp::ui::FindControl(lRoot, tap_page::IDC_LAYOUT));
        ASSERT_NE(nullptr, lEnable);
        ASSERT_NE(nullptr, lList);
        // The layout list can be used only while tap reconstruction is enabled. The box is clicked
        // only if it is clear, since a click toggles it.
        if (!lEnable->isChecked()) lEnable->click();
        ASSERT_TRUE(lList->isEnabled());
        QAbstractItemView* lView = lList->view();
        for (const Click& lClick : kClicks) {
          SCOPED_TRACE(lClick.mItem);
          lList->showPopup();
          ASSERT_TRUE(lView->isVisible());
          const QRect lItem = lView->visualRect(lList->model()->index(lClick.mItem, 0));
          // A real mouse click on the open list, and not a call to setCurrentIndex, because
          // entries drawn grey must still take the mouse.
          QTest::mouseClick(lView->viewport(), Qt::LeftButton, {}, lItem.center());
          EXPECT_FALSE(lView->isVisible()) << "the click closes the list";
          EXPECT_EQ(lClick.mShown, lList->currentIndex());
        }

        // Opened once more after the last click, which left entry 8 selected. That is why 8 is the
        // highlighted one in the picture.
        lList->showPopup();
        const QImage lOpen = lView->viewport()->grab().toImage();
        const QPalette& lPalette = lView->palette();
        const QFontMetrics lFont(lView->font());
        for (int i = 0; i <= kAdvancedPreset; ++i) {
          SCOPED_TRACE(i);
          const QRect lItem = lView->visualRect(lList->model()->index(i, 0));
          // Three grounds: the button face for the layouts of other tap counts, the highlight for
          // the selected entry 8, and the plain base colour for those after it.
          const QBrush lGround = i < 8 ? lPalette.button() : i == 8 ? lPalette.highlight() : lPalette.base();
          // The ground at the item's right end, past its text.
          EXPECT_EQ(lGround.color().rgb(), lOpen.pixel(lItem.topRight() + QPoint(-3, 3)));
          // The selected entry framed in its text colour, the others not framed.
          const QRgb lFrame = lPalette.highlightedText().color().rgb();
          // Two opposite corners are enough to tell a frame around the entry from none.
          for (const QPoint lCorner : {lItem.topLeft(), lItem.bottomRight()}) {
            if (i == 8)
              EXPECT_EQ(lFrame, lOpen.pixel(lCorner));
            else
              EXPECT_EQ(lGround.color().rgb(), lOpen.pixel(lCorner));
          }
          // The open list as wide as its widest entry: text, picture, scroll bar and 16 pixels.
          const int lText = lFont.horizontalAdvance(lList->itemText(i));
          // A lower bound only: the scroll bar's width depends on the style and is left out of the
          // sum.
          EXPECT_GE(lItem.width(), lText + lList->itemData(i, kPictureRole).value<QImage>().width() + 16);
        }
        // The list is closed first, so that the grab below shows the box alone.
        lList->hidePopup();
        // The closed box: none of the four tap colours of the shown layout's picture.
        const QImage lClosed = lList->grab().toImage();
        bool lPicture = false;
        for (int y = 0; y < lClosed.height(); ++y) {
          for (int x = 0; x < lClosed.width(); ++x) {
            const QRgb lPixel = lClosed.pixel(x, y);
            // One pixel in any of the four exact tap colours counts as the picture being there.
            lPicture = lPicture || lPixel == qRgb(220, 0, 0) || lPixel == qRgb(0, 0, 220) ||
                       lPixel == qRgb(0, 160, 0) || lPixel == qRgb(230, 200, 0);
          }
        }
        // Shows that the box was painted at all. A blank image would pass the check for the
        // missing picture as well.
        EXPECT_TRUE(Drawn(lClosed));
        EXPECT_FALSE(lPicture) << "the closed box shows a picture";
        lSheet.PressButton(qvp::ui::IDOK);
      });
  EXPECT_EQ(qvp::ui::IDOK, lResult);
  // The last click left "4-taps, Segmented" chosen, and OK stores it as four taps per row with the
  // segmented flag set.
  EXPECT_EQ(4, lGrabber.GetParameterInt(uint32_t(grabber_parameter::TAP_RECONSTRUCTION_TAPS_PER_ROW)));
  EXPECT_EQ(1, lGrabber.GetParameterInt(uint32_t(grabber_parameter::TAP_RECONSTRUCTION_SEGMENTED)));
  DeletePages(lSheet);
  lGrabber.Disconnect();
}

// The grabber page's up-downs in a sheet: ranges, clicks and keys, the arrows going with their edits,
// and the stepped values stored in the grabber by OK.
TEST_F(GrabberDialog, GrabberPageUpDownsInASheet) {
  GrabberBench lBench("127.46.0.17");
  // The medium form of the grabber, because the synchronization group exists only there.
  RecordingGrabber lGrabber(true);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvPropertySheet lSheet("Configuration");
  lSheet.mAdvanced = true;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
  auto* lPage = FindPage<QvGrabberPage>(lSheet);
  ASSERT_NE(nullptr, lPage);
  using namespace grabber_page;
  // Each row holds the up-down, its edit, the range, the start text, the text after two clicks up
  // and the text after one Down key. "9999" with a maximum of 4096 gives 4096 and then 4095.
  const SpinCase kCases[] = {
      {IDC_FRAMES_TO_SKIP_SPIN, IDC_FRAMES_TO_SKIP, 0, 4095, "4094", "4095", "4093"},
      {IDC_FRAMES_TO_SKIP_SPIN, IDC_FRAMES_TO_SKIP, 0, 4095, "0", "2", "0"},
      {IDC_MAX_PENDING_RESENDS_SPIN, IDC_MAX_PENDING_RESENDS, 0, 4096, "9999", "4096", "4095"},
      {IDC_SYNCHRONIZATION_GROUP_SPIN, IDC_SYNCHRONIZATION_GROUP, 1, 15, "1", "3", "1"},
  };
  // Catches any message a refused value would raise, which would otherwise open a modal box and
  // hold the test. None is expected.
  qvp::ui::ScriptedMessageBoxes lBoxes;
  const int lResult = RunScripted(
      "the grabber sheet", [&] { return lSheet.DoModal(); },
      [&] {
        lSheet.SetActivePage(lPage);
        QWidget* lRoot = lPage->GetWidget();
        qvp::ui::Controls& lControls = lPage->GetControls();
        for (const SpinCase& c : kCases)
          CheckSpin(lRoot, lControls, lPage->GetLogic().mUpDowns.Get(c.mSpin), c);
        // The values OK stores: each stepped from a typed one.
        lControls.SetText(IDC_FRAMES_TO_SKIP, "6");
        // 6 becomes 7 here, 100 becomes 99 and 9 becomes 10 below: an arrow up, an arrow down and
        // a key, so that each way of stepping reaches the grabber.
        Arrow(lRoot, IDC_FRAMES_TO_SKIP_SPIN, 1)->click();
        lControls.SetText(IDC_MAX_PENDING_RESENDS, "100");
        Arrow(lRoot, IDC_MAX_PENDING_RESENDS_SPIN, -1)->click();
        lControls.SetText(IDC_SYNCHRONIZATION_GROUP, "9");
        QTest::keyClick(qvp::ui::FindControl(lRoot, IDC_SYNCHRONIZATION_GROUP), Qt::Key_Up);
        // The button is checked before OK, as it is enabled only once the page has been marked as
        // changed.
        EXPECT_TRUE(lSheet.GetButton(qvp::ui::ID_APPLY_NOW)->isEnabled()) << "a step modifies the page";
        lSheet.PressButton(qvp::ui::IDOK);
      });
  EXPECT_EQ(qvp::ui::IDOK, lResult);
  EXPECT_TRUE(lBoxes.mShown.empty()) << (lBoxes.mShown.empty() ? "" : lBoxes.mShown[0].mText);
  // Read from the grabber after the sheet has closed, so these values have passed from the edits
  // through the page's fields into the parameters.
  EXPECT_EQ(7, lGrabber.GetParameterInt(uint32_t(grabber_parameter::FRAME_SKIP)));
  EXPECT_EQ(99, lGrabber.GetParameterInt(uint32_t(grabber_parameter::MAXIMUM_PENDING_REQUESTS)));
  EXPECT_EQ(10, lGrabber.GetParameterInt(grabber_parameter::SYNCHRONIZATION_GROUP));
  DeletePages(lSheet);
  lGrabber.Disconnect();
}

// The image page's up-downs in a sheet: each over its setting's limits, clicks and keys, the width's
// up to 65535 once "Undefined width" is clicked, a block's arrows greyed with its edit when the
// decimation is fixed, and the stepped values handed to the owner's apply.
TEST_F(GrabberDialog, ImagePageUpDownsInASheet) {
  QvImagePageFields lStored;
  // No grabber is connected in this test. The fields below are set by hand, and the apply callback
  // only keeps a copy of them.
  auto* lPage = new QvImagePage([&](qvp::ui::PropertyPage* aPage) {
    lStored = static_cast<QvImagePage*>(aPage)->GetLogic().mFields;
    return QV_RESULT_OK;
  });
  QvImagePageFields& f = lPage->GetLogic().mFields;
  f.mWidth = {1000, 4, 2048};
  f.mHeight = {480, 1, 1536};
  f.mOffsetX = {0, 0, 1048};
  f.mOffsetY = {0, 0, 1056};
  f.mBinningX = {1, 1, 4};
  f.mBinningY = {1, 1, 2};
  f.mDecimationX = {1, 1, 16};
  // Minimum and maximum are equal, so there is nothing to choose and the vertical decimation
  // counts as fixed.
  f.mDecimationY = {1, 1, 1};
  f.mDecimationBlockX = f.mDecimationBlockY = {1, 1, 4};
  f.mImageTypeIndex = 0;
  f.mFieldModeIndex = 0;
  f.mVersionMajor = 4;
  using namespace image_page;
  // A start beyond the limit is brought back first, so "2000" with a maximum of 1048 gives 1048
  // and then 1047. The vertical decimation and its block are not listed because their arrows are
  // disabled.
  const SpinCase kCases[] = {
      {IDC_WIDTH_SPIN, IDC_WIDTH, 4, 2048, "2047", "2048", "2046"},
      {IDC_HEIGHT_SPIN, IDC_HEIGHT, 1, 1536, "1", "3", "1"},
      {IDC_OFFSET_X_SPIN, IDC_OFFSET_X, 0, 1048, "2000", "1048", "1047"},
      {IDC_OFFSET_Y_SPIN, IDC_OFFSET_Y, 0, 1056, "10", "12", "9"},
      {IDC_BINNING_X_SPIN, IDC_BINNING_X, 1, 4, "3", "4", "2"},
      {IDC_BINNING_Y_SPIN, IDC_BINNING_Y, 1, 2, "1", "2", "1"},
      {IDC_DECIMATION_X_SPIN, IDC_DECIMATION_X, 1, 16, "16", "16", "15"},
      {IDC_DECIMATION_BLOCK_X_SPIN, IDC_DECIMATION_BLOCK_X, 1, 4, "2", "4", "1"},
  };
  QvPropertySheet lSheet("Configuration");
  lSheet.mAdvanced = true;
  lSheet.AddPage(lPage);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  const int lResult = RunScripted(
      "the image sheet", [&] { return lSheet.DoModal(); },
      [&] {
        QWidget* lRoot = lPage->GetWidget();
        qvp::ui::Controls& lControls = lPage->GetControls();
        qvp::ui::BuddyUpDowns& lSpins = lPage->GetLogic().mUpDowns;
        for (const SpinCase& c : kCases) CheckSpin(lRoot, lControls, lSpins.Get(c.mSpin), c);
        // A fixed decimation greys its edit, its block's edit and both their arrows.
        for (int lSpin : {IDC_DECIMATION_Y_SPIN, IDC_DECIMATION_BLOCK_Y_SPIN}) {
          // The block's own range is 1 to 4, yet its arrow must be disabled too, because the
          // decimation it belongs to is fixed.
          QToolButton* lUp = Arrow(lRoot, lSpin, 1);
          ASSERT_NE(nullptr, lUp) << lSpin;
          EXPECT_FALSE(lUp->isEnabled()) << lSpin;
        }
        // "Undefined width": a buffer width up to 65535.
        auto* lUndefined = qobject_cast<QCheckBox*>(qvp::ui::FindControl(lRoot, IDC_UNDEFINED_WIDTH));
        ASSERT_NE(nullptr, lUndefined);
        // The click changes the meaning of the edit from image width to buffer width, so its label
        // and the up-down's range have to change with it.
        lUndefined->click();
        int lMin = 0, lMax = 0;
        lSpins.Get(IDC_WIDTH_SPIN).GetRange(lMin, lMax);
        EXPECT_EQ(65535, lMax);
        EXPECT_EQ("Buffer width", lControls.GetText(IDC_WIDTH_LABEL));
        // One step reaches 65535, and the second click must stay there.
        lControls.SetText(IDC_WIDTH, "65534");
        Arrow(lRoot, IDC_WIDTH_SPIN, 1)->click();
        Arrow(lRoot, IDC_WIDTH_SPIN, 1)->click();
        EXPECT_EQ("65535", lControls.GetText(IDC_WIDTH));
        // Unticking the box brings back the width's own limit of 2048. It also leaves the flag
        // clear for the values that OK hands over.
        lUndefined->click();
        lSpins.Get(IDC_WIDTH_SPIN).GetRange(lMin, lMax);
        EXPECT_EQ(2048, lMax);
        // The values OK hands over: each stepped from a typed one.
        lControls.SetText(IDC_WIDTH, "1022");
        // Two steps of the key take 1022 to 1024, so each key press moves the width by 1.
        QTest::keyClick(qvp::ui::FindControl(lRoot, IDC_WIDTH), Qt::Key_Up);
        QTest::keyClick(qvp::ui::FindControl(lRoot, IDC_WIDTH), Qt::Key_Up);
        lControls.SetText(IDC_OFFSET_Y, "8");
        Arrow(lRoot, IDC_OFFSET_Y_SPIN, -1)->click();
        // The cases above left other texts in these edits, such as "15" in the decimation, so they
        // are put back to 1 before the block is stepped.
        lControls.SetText(IDC_BINNING_X, "1");
        lControls.SetText(IDC_DECIMATION_X, "1");
        lControls.SetText(IDC_DECIMATION_BLOCK_X, "1");
        Arrow(lRoot, IDC_DECIMATION_BLOCK_X_SPIN, 1)->click();
        EXPECT_TRUE(lSheet.GetButton(qvp::ui::ID_APPLY_NOW)->isEnabled()) << "a step modifies the page";
        lSheet.PressButton(qvp::ui::IDOK);
      });
  EXPECT_EQ(qvp::ui::IDOK, lResult);
  EXPECT_TRUE(lBoxes.mShown.empty()) << (lBoxes.mShown.empty() ? "" : lBoxes.mShown[0].mText);
  // 1022 stepped up twice, 8 stepped down once and 1 stepped up once, as the page handed them to
  // the apply callback.
  EXPECT_EQ(1024u, lStored.mWidth.mValue);
  EXPECT_EQ(7u, lStored.mOffsetY.mValue);
  EXPECT_EQ(2u, lStored.mDecimationBlockX.mValue);
  EXPECT_EQ(0, lStored.mUndefinedWidth);
  // The test made the page and deletes it, once the copied fields have been checked.
  delete lPage;
}

// The tap page's sensor size up-downs in a sheet: 4 to the largest size, clicks and keys, arrows that
// stay usable while the enable check box greys the edits, and the stepped size stored by OK.
TEST_F(GrabberDialog, TapPageUpDownsInASheet) {
  GrabberBench lBench("127.46.0.18");
  lBench.SetRegister(grabber_register::TAP_CONTROL, grabber_register::TAP_CONTROL_PRESENT);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvPropertySheet lSheet("Configuration");
  lSheet.mAdvanced = true;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet));
  auto* lPage = FindPage<TapReconstructionPage>(lSheet);
  ASSERT_NE(nullptr, lPage);
  using namespace tap_page;
  // The limits come from the grabber's largest sizes. "16382" stops at 16383 after one step, and
  // "-1" is first raised to the minimum of 4, so two clicks give 6 and the Down key stays at 4.
  const SpinCase kCases[] = {
      {IDC_SENSOR_WIDTH_SPIN, IDC_SENSOR_WIDTH, 4, QvGrabber::SIZE_X_MAX, "16382", "16383", "16381"},
      {IDC_SENSOR_WIDTH_SPIN, IDC_SENSOR_WIDTH, 4, QvGrabber::SIZE_X_MAX, "-1", "6", "4"},
      {IDC_SENSOR_HEIGHT_SPIN, IDC_SENSOR_HEIGHT, 4, QvGrabber::SIZE_Y_MAX, "480", "482", "479"},
  };
  qvp::ui::ScriptedMessageBoxes lBoxes;
  const int lResult = RunScripted(
      "the tap sheet", [&] { return lSheet.DoModal(); },
      [&] {
        lSheet.SetActivePage(lPage);
        QWidget* lRoot = lPage->GetWidget();
        qvp::ui::Controls& lControls = lPage->GetControls();
        auto* lEnable = qobject_cast<QCheckBox*>(qvp::ui::FindControl(lRoot, IDC_ENABLE));
        ASSERT_NE(nullptr, lEnable);
        // The box is cleared before the cases run, to show that the arrows still work while the
        // edits are greyed. CheckSpin itself requires an enabled arrow.
        if (lEnable->isChecked()) lEnable->click();
        EXPECT_FALSE(qvp::ui::FindControl(lRoot, IDC_SENSOR_WIDTH)->isEnabled());
        for (const SpinCase& c : kCases)
          CheckSpin(lRoot, lControls, lPage->GetLogic().mUpDowns.Get(c.mSpin), c);
        // Ticked again, because the test expects the enable flag to be stored as 1 along with the
        // sizes.
        lEnable->click();
        lControls.SetText(IDC_SENSOR_WIDTH, "1999");
        Arrow(lRoot, IDC_SENSOR_WIDTH_SPIN, 1)->click();
        // "-1" counts as 4, the minimum, and the Up key makes it 5, the height expected in the
        // grabber.
        lControls.SetText(IDC_SENSOR_HEIGHT, "-1");
        QTest::keyClick(qvp::ui::FindControl(lRoot, IDC_SENSOR_HEIGHT), Qt::Key_Up);
        lSheet.PressButton(qvp::ui::IDOK);
      });
  EXPECT_EQ(qvp::ui::IDOK, lResult);
  EXPECT_TRUE(lBoxes.mShown.empty()) << (lBoxes.mShown.empty() ? "" : lBoxes.mShown[0].mText);
  EXPECT_EQ(2000, lGrabber.GetParameterInt(uint32_t(grabber_parameter::TAP_RECONSTRUCTION_SENSOR_WIDTH)));
  EXPECT_EQ(5, lGrabber.GetParameterInt(uint32_t(grabber_parameter::TAP_RECONSTRUCTION_SENSOR_HEIGHT)));
  EXPECT_EQ(1, lGrabber.GetParameterInt(uint32_t(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION)));
  DeletePages(lSheet);
  lGrabber.Disconnect();
}

// The custom layout dialog's up-downs: 1 to the tap quantity, the column's greyed with its edit for a
// line-scan camera, and the stepped counts taken by OK.
TEST_F(GrabberDialog, CustomTapDialogUpDowns) {
  // Area scan allows both directions, while line scan leaves only the taps per row. Each round has
  // a dialog of its own, so nothing carries over.
  for (bool lLineScan : {false, true}) {
    SCOPED_TRACE(lLineScan ? "line scan" : "area scan");
    QvCustomTapReconstructionDialog lDialog;
    QvCustomTapReconstructionLogic& l = lDialog.GetLogic();
    // The tap quantity is also the upper end of both ranges, which is why the cases below run from
    // 1 to 4.
    l.mTapQuantity = 4;
    l.mLineScan = lLineScan;
    l.mLayoutIndex = 1;
    l.mTapsPerRow = l.mTapsPerColumn = 1;
    for (int t = 0; t < 4; ++t) l.mRightToLeft[t] = l.mBottomToTop[t] = 0;
    using namespace custom_tap_dialog;
    qvp::ui::ScriptedMessageBoxes lBoxes;
    const int lResult = RunScripted(
        "the custom tap dialog", [&] { return lDialog.DoModal(); },
        [&] {
          QWidget* lRoot = lDialog.GetDialog();
          qvp::ui::Controls& lControls = lDialog.GetControls();
          CheckSpin(lRoot, lControls, l.mUpDowns.Get(IDC_TAPS_PER_ROW_SPIN),
                    {IDC_TAPS_PER_ROW_SPIN, IDC_TAPS_PER_ROW, 1, 4, "3", "4", "2"});
          QToolButton* lColumnUp = Arrow(lRoot, IDC_TAPS_PER_COLUMN_SPIN, 1);
          ASSERT_NE(nullptr, lColumnUp);
          // The arrow goes with its edit, so it is disabled exactly when the camera is a line-scan
          // one.
          EXPECT_EQ(!lLineScan, lColumnUp->isEnabled());
          if (!lLineScan)
            CheckSpin(lRoot, lControls, l.mUpDowns.Get(IDC_TAPS_PER_COLUMN_SPIN),
                      {IDC_TAPS_PER_COLUMN_SPIN, IDC_TAPS_PER_COLUMN, 1, 4, "9", "4", "3"});
          // CheckSpin left 2 taps per row and, for area scan, 3 per column. Their product of 6 is
          // more than the four taps, so both edits start again from 1.
          lControls.SetText(IDC_TAPS_PER_ROW, "1");
          Arrow(lRoot, IDC_TAPS_PER_ROW_SPIN, 1)->click();
          lControls.SetText(IDC_TAPS_PER_COLUMN, "1");
          // For area scan this gives 2 times 2, which just fits the four taps. For line scan the
          // column count stays at 1.
          if (!lLineScan) lColumnUp->click();
          lDialog.OnOK();
        });
    EXPECT_EQ(qvp::ui::IDOK, lResult);
    // An empty list shows that OK accepted the counts at the first press.
    EXPECT_TRUE(lBoxes.mShown.empty());
    EXPECT_EQ(2, l.mTapsPerRow);
    EXPECT_EQ(lLineScan ? 1 : 2, l.mTapsPerColumn);
  }
}

TEST_F(GrabberDialog, ConverterDialogShowsBothLists) {
  struct Case {
    PixelTypeID mReference;
    bool mEnabled;
  };
  for (const Case& c :
       {Case{.mReference = BAYER_RGB_10, .mEnabled = true}, Case{.mReference = 0, .mEnabled = false}}) {
    CPixelConverterDlg lDialog(nullptr, c.mReference);
    std::string lReference;
    // Both start as the opposite of what is expected, so a script that did not run cannot pass by
    // accident.
    bool lSources = !c.mEnabled, lDestinations = !c.mEnabled;
    QTimer::singleShot(0, [&] {
      QWidget* lRoot = lDialog.GetDialog();
      lReference = lDialog.GetControls().GetText(pixel_converter_dialog::IDC_REFERENCE);
      lSources = qvp::ui::FindControl(lRoot, pixel_converter_dialog::IDC_SOURCES)->isEnabled();
      lDestinations = qvp::ui::FindControl(lRoot, pixel_converter_dialog::IDC_DESTINATIONS)->isEnabled();
      // Ends the loop directly with IDOK, as the test looks at the controls' state and not at the
      // buttons.
      lDialog.EndDialog(qvp::ui::IDOK);
    });
    EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
    // Compared with the text function and not with fixed words, so this checks that the dialog
    // shows that text and not how it reads.
    EXPECT_EQ(PixelConverterReferenceText(c.mReference), lReference);
    EXPECT_EQ(c.mEnabled, lSources);
    EXPECT_EQ(c.mEnabled, lDestinations);
  }
}

TEST_F(GrabberDialog, InformationDialogDrawsItsDiagramAndClosesOnAClick) {
  // 171 is the number DescribeFormat gives for packed 24-bit pixels.
  const QImage lDiagram = DrawPixelDiagram(171);
  ASSERT_EQ(QSize(215, 184), lDiagram.size());
  EXPECT_EQ(QSize(431, 98), DrawPixelDiagram(153).size());
  EXPECT_EQ(QSize(48, 48), DrawPixelDiagram(152).size());
  // A number without a diagram gives a null image and not an empty drawing.
  EXPECT_TRUE(DrawPixelDiagram(999).isNull());
  PixelInformationDialog lDialog("24 bits, packed", &lDiagram, QRect(10, 10, 80, 20));
  bool lRed = false;
  QTimer::singleShot(0, [&] {
    const QImage lShown = lDialog.GetDialog()->grab().toImage();
    const QRect lRect = lDialog.GetDiagramRect();
    // A cell of byte 0 is red.
    const QRect lGroup =
        qvp::ui::FindControl(lDialog.GetDialog(), pixel_information_dialog::IDC_DIAGRAM)->geometry();
    // Looks through the diagram's area for the red and stops at the first pixel found.
    for (int y = lGroup.top(); y <= lGroup.bottom() && !lRed; ++y) {
      for (int x = lGroup.left(); x <= lGroup.right() && !lRed; ++x)
        lRed = lShown.pixel(x, y) == QColor(200, 0, 0).rgb();
    }
    // The diagram keeps its own size in the dialog and is not scaled to the group around it.
    EXPECT_EQ(lDiagram.size(), lRect.size());
    QMouseEvent lPress(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the event can live on the stack. The
    // dialog closes with IDOK on it, which ends the modal loop.
    QApplication::sendEvent(lDialog.GetDialog(), &lPress);
  });
  EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
  EXPECT_TRUE(lRed);
}

TEST_F(GrabberDialog, TapPicturesAreDrawnWithTheirBackgroundTransparent) {
  // Goes through the advanced entry as well, which has a picture of its own although it stands for
  // no fixed layout.
  for (int i = 0; i <= kAdvancedPreset; ++i) {
    const QImage lPicture = DrawTapPicture(i);
    EXPECT_TRUE(Drawn(lPicture)) << i;
    const QImage lMasked = CreateBitmapMask(lPicture);
    // The corner belongs to the background, so the mask has to make it fully transparent.
    EXPECT_EQ(0, qAlpha(lMasked.pixel(0, 0))) << i;
    bool lOpaque = false;
    for (int y = 0; y < lMasked.height(); ++y) {
      // At least one pixel must stay fully opaque, which shows that the mask did not clear the
      // picture along with its background.
      for (int x = 0; x < lMasked.width(); ++x) lOpaque = lOpaque || qAlpha(lMasked.pixel(x, y)) == 255;
    }
    EXPECT_TRUE(lOpaque) << i;
  }
}

}  // namespace
