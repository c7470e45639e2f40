// The camera's pixel type and colour filter rules, headless, and over a camera on the simulated device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "QvCameraDialogs.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeID.h"
#include "QvPixelTypePage.h"
#include "camera/camera_bench.h"

namespace {

using qvp::ui::HeadlessControls;
using namespace pixel_type_page;

// The map comes from a temporary limits object, so the tests go through the same AddPixelTypeInfo
// that a camera's limits use. Returning the dereferenced map copies it, and the copy outlives that
// object.
QvCameraLimits::PixelTypeMap Arrangements(
    std::initializer_list<std::tuple<int64_t, uint32_t, unsigned char, bool>> aTypes) {
  QvCameraLimits lLimits;
  // Drops whatever a default limits object holds, so that the lists the tests compare come from
  // the listed tuples alone.
  lLimits.ClearPixelTypes();
  for (const auto& [lSpace, lBits, lTaps, lBayer] : aTypes)
    lLimits.AddPixelTypeInfo(lSpace, lBits, lTaps, lBayer);
  return *lLimits.mPixelTypes;
}

// The page logic over headless controls, brought to the state of a page just opened. The fields
// have to be filled before InitDialog, which builds the lists and the enabled states from them.
struct PixelPage {
  PixelPage(int64_t aType, uint8_t aTaps, QvCameraLimits::PixelTypeMap aArrangements,
            QvCameraInterface* aCamera = nullptr)
      : mLogic(aCamera), mControls(QvPixelTypePageLogic::GetControlTable()) {
    mLogic.mFields.mPixelTypeID = aType;
    mLogic.mFields.mTapQuantity = aTaps;
    mLogic.mFields.mArrangements = std::move(aArrangements);
    mLogic.InitDialog(mControls);
  }
  std::vector<std::string> Items(int aId) const {
    std::vector<std::string> lItems;
    for (int i = 0; i < mControls.GetItemCount(aId); ++i) lItems.push_back(mControls.GetItemText(aId, i));
    return lItems;
  }
  // Setting the selection changes the control only. The OnCommand after it plays the notification
  // a user's choice would send, and that is when the logic recomputes the type and the other
  // controls.
  void Select(int aId, int aIndex) {
    mControls.SetCurSel(aId, aIndex);
    mLogic.OnCommand(mControls, aId);
  }
  void Click(int aId, bool aChecked) {
    mControls.SetCheck(aId, aChecked);
    mLogic.OnCommand(mControls, aId);
  }
  QvPixelTypePageLogic mLogic;
  HeadlessControls mControls;
};

TEST(PixelTypePageLogic, DepthsAndFlagsFollowTheColourSpace) {
  PixelPage lPage(GRAYSCALE_8, 1,
                  Arrangements({{PIXEL_TYPE_GRAYSCALE, 8, 1, false}, {PIXEL_TYPE_GRAYSCALE, 10, 1, false}}));
  // A grayscale sensor may sit behind a colour mosaic: its depths are Bayer ones too.
  EXPECT_EQ((std::vector<std::string>{"Grayscale", "Bayer RGB"}), lPage.Items(IDC_COLOR_SPACE));
  EXPECT_EQ((std::vector<std::string>{"8 bits", "10 bits"}), lPage.Items(IDC_DEPTH));
  EXPECT_EQ((std::vector<std::string>{"1"}), lPage.Items(IDC_TAPS));
  // 8 bits: neither flag is possible; one tap: no dual-output layout.
  EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_NORMALIZED));
  EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_PACKED));
  EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_DUAL_OUTPUT));
  EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_BAYER));
  EXPECT_EQ("Current Pixel Type ID: 0000000000010001h", lPage.mControls.GetText(IDC_TYPE_ID));

  // Index 1 is "10 bits" in the list checked above. With no flag ticked the plain GRAYSCALE_10 is
  // the match, and the flags become possible because the depth is over 8 bits.
  lPage.Select(IDC_DEPTH, 1);
  EXPECT_EQ(GRAYSCALE_10, lPage.mLogic.mFields.mPixelTypeID);
  EXPECT_TRUE(lPage.mControls.IsEnabled(IDC_NORMALIZED));
  EXPECT_TRUE(lPage.mControls.IsEnabled(IDC_PACKED));
  lPage.Click(IDC_NORMALIZED, true);
  EXPECT_EQ(GRAYSCALE_10_NORMALIZED, lPage.mLogic.mFields.mPixelTypeID);
  // Normalized rules out Packed here, while the depth list stays whole, so the user can still go
  // back to 8 bits.
  EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_PACKED));
  EXPECT_EQ((std::vector<std::string>{"8 bits", "10 bits"}), lPage.Items(IDC_DEPTH));
}

TEST(PixelTypePageLogic, NoMatchIsShownAndRefusedOnApply) {
  struct Case {
    const char* mName;
    int64_t mType;
    bool mInterlacedBayer;
  };
  // The first case fails on opening, with an ID that is not registered. The second opens on a
  // valid type and is led to a combination without a match.
  for (const Case& c :
       {Case{.mName = "unregistered start type", .mType = 0x7777, .mInterlacedBayer = false},
        Case{.mName = "no interlaced Bayer type", .mType = GRAYSCALE_8, .mInterlacedBayer = true}}) {
    SCOPED_TRACE(c.mName);
    PixelPage lPage(c.mType, 1, Arrangements({{PIXEL_TYPE_GRAYSCALE, 8, 1, false}}));
    if (c.mInterlacedBayer) {
      // Index 1 is "Bayer RGB", which a grayscale arrangement brings along as its second colour
      // space.
      lPage.Select(IDC_COLOR_SPACE, 1);
      lPage.Click(IDC_INTERLACED, true);
    }
    EXPECT_EQ((std::vector<std::string>{"No pixel type matches the current configuration!"}),
              lPage.Items(IDC_MATCHING));
    EXPECT_FALSE(lPage.mControls.IsEnabled(IDC_MATCHING));
    // Created after the page is set up, so the single box expected below is the one PrepareApply
    // shows.
    qvp::ui::ScriptedMessageBoxes lBoxes;
    EXPECT_FALSE(lPage.mLogic.PrepareApply(lPage.mControls));
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("You must select an existing pixel type!", lBoxes.mShown[0].mText);
    EXPECT_EQ("Error", lBoxes.mShown[0].mCaption);
    EXPECT_EQ(IDC_MATCHING, lPage.mControls.GetFocus());
    // The refusal returns early from PrepareApply, and the validating mark has to be cleared on
    // that path too.
    EXPECT_FALSE(lPage.mLogic.mValidating);
  }
}

TEST(PixelTypePageLogic, BayerTypeCarriesTheMarkerOnlyOnThePage) {
  PixelPage lPage(BAYER_RGB_8, 1,
                  Arrangements({{PIXEL_TYPE_RGB, 8, 1, true}, {PIXEL_TYPE_RGB, 24, 1, false}}));
  // Both arrangements have the colour space PIXEL_TYPE_RGB. The Bayer flag of the first one splits
  // them into two entries.
  EXPECT_EQ((std::vector<std::string>{"Bayer RGB", "RGB Color"}), lPage.Items(IDC_COLOR_SPACE));
  EXPECT_EQ(0, lPage.mControls.GetCurSel(IDC_COLOR_SPACE));
  // While the page is open the ID carries BAYER_KEY, which tells a Bayer arrangement from a plain
  // one of the same space. PrepareApply takes it off in the same field, as the last check shows.
  EXPECT_EQ(BAYER_RGB_8 | QvCameraLimits::BAYER_KEY, lPage.mLogic.mFields.mPixelTypeID);
  EXPECT_TRUE(lPage.mControls.IsEnabled(IDC_BAYER));
  EXPECT_TRUE(lPage.mControls.IsEnabled(IDC_INTERPOLATE));
  ASSERT_TRUE(lPage.mLogic.PrepareApply(lPage.mControls));
  EXPECT_EQ(BAYER_RGB_8, lPage.mLogic.mFields.mPixelTypeID);
}

TEST(PixelTypePageLogic, The24BitWarningShowsOncePerPage) {
  PixelPage lPage(GRAYSCALE_8, 1,
                  Arrangements({{PIXEL_TYPE_GRAYSCALE, 8, 1, false}, {PIXEL_TYPE_RGB, 24, 1, false}}));
  qvp::ui::ScriptedMessageBoxes lBoxes;
  // The grayscale arrangement fills indices 0 and 1 with "Grayscale" and "Bayer RGB", so the
  // 24-bit "RGB Color" is at index 2.
  lPage.Select(IDC_COLOR_SPACE, 2);
  EXPECT_EQ(RGB_24, lPage.mLogic.mFields.mPixelTypeID);
  // Leaving the 24-bit type and coming back selects it a second time, yet the count below must
  // stay at one.
  lPage.Select(IDC_COLOR_SPACE, 0);
  lPage.Select(IDC_COLOR_SPACE, 2);
  ASSERT_EQ(1u, lBoxes.mShown.size());
  EXPECT_NE(std::string::npos, lBoxes.mShown[0].mText.find("you must specify\nthe Packed flag."));
}

TEST(PixelTypePageLogic, FormatDescriptionsByDepthAndFlags) {
  struct Case {
    unsigned mDepth;
    bool mNormalized, mPacked;
    int mBitmap;
    const char* mStart;
  };
  for (const Case& c : {Case{10, true, true, 144, "Each pixel is stored on the 10 MOST"},
                        Case{10, false, true, 145, "Each pair of pixels"},
                        Case{12, false, false, 146, "Each pixel is stored on the 12 LEAST"},
                        Case{14, false, true, 149, "Each pixel is stored on the 14 LEAST"},
                        Case{20, false, true, 156, "TODO"},
                        Case{24, false, true, 171, "Each pixel in stored on each triplet"},
                        Case{8, true, true, 142, "Each pixel is stored on each 8-bit byte"}}) {
    const auto lDescription = QvPixelTypePageLogic::DescribeFormat(c.mDepth, c.mNormalized, c.mPacked);
    EXPECT_EQ(c.mBitmap, lDescription.mBitmap) << c.mDepth;
    // With start position 0, rfind can match only at the beginning of the text, so a result of 0
    // means that the description starts with the expected words.
    EXPECT_EQ(0u, std::string(lDescription.mText).rfind(c.mStart, 0)) << c.mDepth;
  }
}

TEST(BayerIndex, FlagsAndIndicesRoundTrip) {
  const uint32_t lFlags[] = {QvPixelConverter::FLAG_BAYER_GRBG, QvPixelConverter::FLAG_BAYER_GBRG,
                             QvPixelConverter::FLAG_BAYER_RGGB, QvPixelConverter::FLAG_BAYER_BGGR};
  for (int i = 0; i < 4; ++i) {
    // The interpolation bit is mixed in to show that the lookup ignores it. The way back yields
    // the bare pattern flag, without that bit.
    EXPECT_EQ(i, QvBayerIndexFromFlag(lFlags[i] | QvPixelConverter::FLAG_BAYER_INTERPOLATE));
    EXPECT_EQ(lFlags[i], QvBayerFlagFromIndex(i));
  }
}

class CameraPixelTypePage : public cameratest::CameraBench {};

TEST_F(CameraPixelTypePage, BayerListStoresTheStartingFlagAtOnceAndApplyStoresTheType) {
  QvCameraLimits lLimits = cameratest::SmallLimits();
  // The camera needs a Bayer arrangement of 8 bits and one tap for the type it is given next.
  lLimits.AddPixelTypeInfo(PIXEL_TYPE_RGB, 8, 1, true);
  auto lCamera = MakeCamera(lLimits);
  ASSERT_EQ(QV_RESULT_OK, lCamera->SetPixelType(BAYER_RGB_8)) << qvtest::LastError(*lCamera);
  HeadlessControls lControls(QvPixelTypePageLogic::GetControlTable());
  QvPixelTypePageLogic lLogic(lCamera.get());
  QvFillPixelTypePageFields(*lCamera, lLogic.mFields);
  lLogic.InitDialog(lControls);
  // Index 2 is RGGB, by the order FlagsAndIndicesRoundTrip checks.
  lControls.SetCurSel(IDC_BAYER, 2);
  lLogic.OnCommand(lControls, IDC_BAYER);
  // Nothing has been applied yet: choosing from the Bayer list writes to the camera directly, so
  // this value stands even before PrepareApply.
  EXPECT_EQ(QvPixelConverter::FLAG_BAYER_RGGB, lCamera->GetBayerFlag());
  // Only the control is set, without a command, so interpolation reaches the camera through
  // PrepareApply and the store that follows it.
  lControls.SetCheck(IDC_INTERPOLATE, true);
  ASSERT_TRUE(lLogic.PrepareApply(lControls));
  ASSERT_EQ(QV_RESULT_OK, QvStorePixelTypePageFields(*lCamera, lLogic.mFields));
  EXPECT_EQ(QvPixelConverter::FLAG_BAYER_RGGB | QvPixelConverter::FLAG_BAYER_INTERPOLATE,
            lCamera->GetBayerFlag());
  int64_t lType = 0;
  lCamera->GetPixelType(lType);
  // The camera gets the plain ID, without the page's Bayer marker.
  EXPECT_EQ(BAYER_RGB_8, lType);
}

}  // namespace
