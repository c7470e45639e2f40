// Tap reconstruction: the register images for the worked layouts and their read-back, the refusals,
// and the registers and configuration words that reach the simulated device and come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "grabber/GrabberRegisters.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "grabber/QvGrabberInternal.h"
#include "TapReconstructionUtilities.h"
#include "grabber_bench.h"
#include "qv_address.h"

using grabbertest::GrabberBench;
namespace gp = grabber_parameter;
namespace gr = grabber_register;

namespace {

// The defaults describe one 8-bit tap over a 640 by 480 window, so a case names only the fields
// that differ. A sensor size of -1 means that none is given, and the read-back test expects the
// same -1 for it.
struct Layout {
  uint32_t mOffsetX = 0, mOffsetY = 0, mSizeX = 640, mSizeY = 480;
  uint16_t mDepth = 8;
  bool mPacked = false;
  uint16_t mTaps = 1;
  uint32_t mPerRow = 1, mPerColumn = 1;
  bool mSegmented = false, mTimeMultiplexed = false;
  int32_t mSensorWidth = -1, mSensorHeight = -1;
  // Bit t belongs to tap t, so 2 turns only tap 1 around and 3 turns taps 0 and 1.
  uint32_t mRightToLeft = 0, mBottomToTop = 0;  // tap masks
};

// Each array has one word per tap, for four taps. Everything starts at 0, so a word that a
// computation leaves alone compares as 0.
struct Registers {
  uint32_t mControl = 0, mLinePitch = 0;
  uint32_t mX[4] = {}, mY[4] = {}, mOffset[4] = {};
  uint16_t mWidth = 0, mHeight = 0;
};

// The offset goes in the upper 16 bits and the size in the lower 16, so both must stay below 65536
// or the size runs into the offset. TapWindow(600, 200) is 600 * 65536 + 200 = 39321800.
uint32_t TapWindow(uint32_t aOffset, uint32_t aSize) { return aOffset << 16 | aSize; }

// A grabber with the tap parameters, connected to a device that reports hardware tap reconstruction.
class TapReconstruction : public testing::Test {
 protected:
  // The present bit has to be in the simulated register before Connect. The last assertion stops a
  // test before its body if the tap parameters are not there after connecting.
  void SetUp() override {
    mBench.SetRegister(gr::TAP_CONTROL, gr::TAP_CONTROL_PRESENT);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
    ASSERT_TRUE(mGrabber.HasParameter(uint32_t(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION)));
  }

  // Sets every field of the layout, defaults included, because the cases of a test share one
  // grabber and would otherwise inherit values from the case before. Each setter has to succeed
  // even for a layout that makes no sense as a whole: the combination is judged later, by
  // ComputeTapReconstruction.
  void Apply(const Layout& l) {
    QvGrabber& g = mGrabber;
    // A failure here leaves Apply but not the calling test, which goes on with whatever the
    // grabber holds.
    ASSERT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION), true));
    // The offsets first: a window is checked against nothing here, but keep the order a page uses.
    EXPECT_EQ(QV_RESULT_OK, g.SetOffsetX(l.mOffsetX));
    EXPECT_EQ(QV_RESULT_OK, g.SetOffsetY(l.mOffsetY));
    EXPECT_EQ(QV_RESULT_OK, g.SetSizeX(l.mSizeX)) << qvtest::LastError(g);
    EXPECT_EQ(QV_RESULT_OK, g.SetSizeY(l.mSizeY));
    EXPECT_EQ(QV_RESULT_OK, g.SetPixelDepth(l.mDepth));
    EXPECT_EQ(QV_RESULT_OK, g.SetPacked(l.mPacked));
    EXPECT_EQ(QV_RESULT_OK, g.SetTapQuantity(l.mTaps));
    EXPECT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW), l.mPerRow));
    EXPECT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN), l.mPerColumn));
    EXPECT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SEGMENTED), l.mSegmented));
    EXPECT_EQ(QV_RESULT_OK,
              g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED), l.mTimeMultiplexed));
    EXPECT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SENSOR_WIDTH), l.mSensorWidth));
    EXPECT_EQ(QV_RESULT_OK, g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT), l.mSensorHeight));
    // The flags of the four taps have consecutive parameter numbers, hence the + t. The shift
    // binds tighter than the &, so a mask of 2 gives 0 for tap 0 and 1 for tap 1.
    for (uint32_t t = 0; t < 4; ++t) {
      EXPECT_EQ(QV_RESULT_OK,
                g.SetParameter(uint32_t(gp::TAP_RIGHT_TO_LEFT + t), (l.mRightToLeft >> t & 1) != 0));
      EXPECT_EQ(QV_RESULT_OK,
                g.SetParameter(uint32_t(gp::TAP_BOTTOM_TO_TOP + t), (l.mBottomToTop >> t & 1) != 0));
    }
  }

  // The caller's words: the window in tap 0's, every other word 0.
  Registers Compute(QvResult& aResult) {
    Registers r;
    // The X and Y words are input as well as output: the whole window goes in through word 0, and
    // the windows of the single taps come back. A width of 1024 over two taps goes in as 1024 and
    // returns as 512 and 512.
    r.mX[0] = TapWindow(mGrabber.GetOffsetX(), mGrabber.GetSizeX());
    r.mY[0] = TapWindow(mGrabber.GetOffsetY(), mGrabber.GetSizeY());
    aResult = ComputeTapReconstruction(mGrabber, r.mControl, r.mLinePitch, r.mX, r.mY, r.mOffset, r.mWidth,
                                       r.mHeight);
    return r;
  }

  // The reverse of Compute, working in place: on success word 0 of mX and mY holds the whole
  // window again. The start offsets of the taps are not passed and play no part, and the tap count
  // comes from the caller.
  QvResult Recover(Registers& r, uint16_t aTaps) {
    return ComputeWindowFromTapReconstruction(mGrabber, r.mControl, r.mLinePitch, r.mX, r.mY, aTaps, r.mWidth,
                                              r.mHeight);
  }

  // The bench is declared before the grabber and so is destroyed after it, which keeps the
  // simulated device in existence while the grabber is torn down.
  GrabberBench mBench{qvtest::OwnAddress("127.42.1.")};
  QvGrabber mGrabber{false, 0};
};

// Each layout goes through Apply, Compute and Recover, so the expected words are checked both as a
// result and as a source for the original window.
TEST_F(TapReconstruction, WorkedLayoutsGiveTheirRegistersAndReadBackToTheWindow) {
  // In the control word the low bits name the taps that carry part of the window: 1 for tap 0
  // alone, 3 for both, 2 for tap 1 alone. The right to left flags start at bit 8 and the bottom to
  // top flags at bit 16, so tap 1 has bits 9 and 17. The interleaved bit is expected wherever the
  // layout is not segmented.
  constexpr uint32_t kEnabled = 1u << 28, kInterleaved = 1u << 26;
  struct Case {
    const char* mName;
    Layout mLayout;
    // The low part of the pitch word counts bytes, not pixels: 100 pixels of 12 bits take 100 * 12
    // / 8 = 150 packed and 100 * 2 = 200 unpacked. Taps per row minus one is added from bit 29 and
    // taps per column minus one from bit 26.
    uint32_t mControl, mLinePitch;
    // mOffset is where a tap's first pixel lands in the image. With a 1024 byte line, an
    // interleaved tap 1 starts at 1, and the two taps start at 1023 and 1022 when both run right
    // to left. A segmented tap 1 running bottom to top over 100 lines of 640 bytes starts at the
    // last line, 640 * 99 = 63360.
    uint32_t mX[2], mY[2], mOffset[2];
    // The area of one tap, not the part of the window in it. A 200 pixel window on a 1024 pixel
    // sensor with two taps per row still gives 512, and 480 lines time multiplexed over two taps
    // give 240.
    uint16_t mWidth, mHeight;
    // The recovery walks the first column from tap 0: a window that misses tap 0 reads back its
    // height as an offset.
    bool mRoundTripY = true;
  };
  // For the window inside tap 1's area, the sensor width of 1024 gives each tap 512 columns.
  // Columns 600 to 799 all lie in the second half, so tap 1 sees them from 600 - 512 = 88 and tap
  // 0 is left out of the control word, though its X word still holds the full window. Where no
  // sensor width is given, the areas follow from the window itself: 1024 columns again give 512
  // each.
  const Case kCases[] = {
      {.mName = "one tap",
       .mLayout = {},
       .mControl = kEnabled | kInterleaved | 1,
       .mLinePitch = 640,
       .mX = {640, 0},
       .mY = {480, 0},
       .mOffset = {0, 0},
       .mWidth = 640,
       .mHeight = 480},
      {.mName = "two segmented taps side by side, tap 1 right to left",
       .mLayout =
           {.mSizeX = 1024, .mSizeY = 100, .mTaps = 2, .mPerRow = 2, .mSegmented = true, .mRightToLeft = 2},
       .mControl = kEnabled | 1u << 9 | 3,
       .mLinePitch = 1024 | 1u << 29,
       .mX = {512, 512},
       .mY = {100, 100},
       .mOffset = {0, 1023},
       .mWidth = 512,
       .mHeight = 100},
      {.mName = "two interleaved taps",
       .mLayout = {.mSizeX = 1024, .mSizeY = 100, .mTaps = 2, .mPerRow = 2},
       .mControl = kEnabled | kInterleaved | 3,
       .mLinePitch = 1024 | 1u << 29,
       .mX = {512, 512},
       .mY = {100, 100},
       .mOffset = {0, 1},
       .mWidth = 512,
       .mHeight = 100},
      {.mName = "two interleaved taps right to left",
       .mLayout = {.mSizeX = 1024, .mSizeY = 100, .mTaps = 2, .mPerRow = 2, .mRightToLeft = 3},
       .mControl = kEnabled | kInterleaved | 3u << 8 | 3,
       .mLinePitch = 1024 | 1u << 29,
       .mX = {512, 512},
       .mY = {100, 100},
       .mOffset = {1023, 1022},
       .mWidth = 512,
       .mHeight = 100},
      {.mName = "two segmented taps one above the other, tap 1 bottom to top",
       .mLayout = {.mSizeY = 100, .mTaps = 2, .mPerColumn = 2, .mSegmented = true, .mBottomToTop = 2},
       .mControl = kEnabled | 1u << 17 | 3,
       .mLinePitch = 640 | 1u << 26,
       .mX = {640, 640},
       .mY = {50, 50},
       .mOffset = {0, 640 * 99},
       .mWidth = 640,
       .mHeight = 50},
      {.mName = "a window inside tap 1's area",
       .mLayout = {.mOffsetX = 600,
                   .mSizeX = 200,
                   .mSizeY = 10,
                   .mTaps = 2,
                   .mPerRow = 2,
                   .mSegmented = true,
                   .mSensorWidth = 1024},
       .mControl = kEnabled | 2,
       .mLinePitch = 200 | 1u << 29,
       .mX = {TapWindow(600, 200), TapWindow(88, 200)},
       .mY = {10, 10},
       .mOffset = {0, 0},
       .mWidth = 512,
       .mHeight = 10,
       .mRoundTripY = false},
      {.mName = "12-bit packed",
       .mLayout = {.mSizeX = 100, .mSizeY = 10, .mDepth = 12, .mPacked = true},
       .mControl = kEnabled | kInterleaved | 1,
       .mLinePitch = 150,
       .mX = {100, 0},
       .mY = {10, 0},
       .mOffset = {0, 0},
       .mWidth = 100,
       .mHeight = 10},
      {.mName = "12-bit unpacked",
       .mLayout = {.mSizeX = 100, .mSizeY = 10, .mDepth = 12},
       .mControl = kEnabled | kInterleaved | 1,
       .mLinePitch = 200,
       .mX = {100, 0},
       .mY = {10, 0},
       .mOffset = {0, 0},
       .mWidth = 100,
       .mHeight = 10},
      // m = 2: two taps side by side in the device line, each carrying every other sensor line.
      {.mName = "time multiplexed",
       .mLayout = {.mTaps = 2, .mTimeMultiplexed = true},
       .mControl = kEnabled | kInterleaved | 2u << 30 | 3,
       .mLinePitch = 1280,
       .mX = {640, 640},
       .mY = {240, 240},
       .mOffset = {0, 1},
       .mWidth = 640,
       .mHeight = 240},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Apply(c.mLayout);
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    Registers r = Compute(lResult);
    ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(mGrabber);
    EXPECT_EQ(c.mControl, r.mControl);
    EXPECT_EQ(c.mLinePitch, r.mLinePitch);
    // A case lists words for taps 0 and 1 only, so those of taps 2 and 3 are not compared here.
    for (uint32_t t = 0; t < 2; ++t) {
      EXPECT_EQ(c.mX[t], r.mX[t]) << "tap " << t;
      EXPECT_EQ(c.mY[t], r.mY[t]) << "tap " << t;
      EXPECT_EQ(c.mOffset[t], r.mOffset[t]) << "tap " << t;
    }
    EXPECT_EQ(c.mWidth, r.mWidth);
    EXPECT_EQ(c.mHeight, r.mHeight);
    // This has to come after the comparisons above, because Recover overwrites word 0 of mX and
    // mY. For two segmented taps, mX[0] goes from 512 back to 1024.
    ASSERT_EQ(QV_RESULT_OK, Recover(r, c.mLayout.mTaps)) << qvtest::LastError(mGrabber);
    EXPECT_EQ(TapWindow(c.mLayout.mOffsetX, c.mLayout.mSizeX), r.mX[0]);
    if (c.mRoundTripY) {
      EXPECT_EQ(TapWindow(c.mLayout.mOffsetY, c.mLayout.mSizeY), r.mY[0]);
    }
  }
}

// Each refusal is pinned by its result code, its exact message and what it leaves in the caller's
// words, so rewording a message in the library breaks this test.
TEST_F(TapReconstruction, LayoutsThatDoNotFitAreRefused) {
  struct Case {
    const char* mName;
    Layout mLayout;
    QvResult mResult;
    std::string mMessage;
    bool mWordsUntouched;  // else the control and pitch words of the first steps are filled
  };
  // The cases separate checks that lie close together. A 2 by 2 grid fails with two taps because
  // it needs four; with four taps it fits, yet is refused as not supported. Three taps with two
  // per row pass the "larger than" check but leave a remainder of one.
  const Case kCases[] = {
      {.mName = "more taps per row than taps",
       .mLayout = {.mTaps = 2, .mPerRow = 3},
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Number of taps per row cannot be larger than tap quantity",
       .mWordsUntouched = false},
      {.mName = "more taps per column than taps",
       .mLayout = {.mTaps = 2, .mPerColumn = 3},
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Number of taps per column cannot be larger than tap quantity",
       .mWordsUntouched = false},
      {.mName = "a grid larger than the taps",
       .mLayout = {.mTaps = 2, .mPerRow = 2, .mPerColumn = 2},
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Number of taps per column/row is invalid!",
       .mWordsUntouched = false},
      {.mName = "more taps than the register set holds",
       .mLayout = {.mTaps = 5},
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Hardware tap reconstruction supports at most 4 taps",
       .mWordsUntouched = true},
      {.mName = "two by two",
       .mLayout = {.mTaps = 4, .mPerRow = 2, .mPerColumn = 2},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mMessage = "Tap layouts with several taps per row and per column are not supported",
       .mWordsUntouched = true},
      {.mName = "three taps two per row",
       .mLayout = {.mTaps = 3, .mPerRow = 2},
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Number of taps per column/row does not divide the tap quantity",
       .mWordsUntouched = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Apply(c.mLayout);
    Registers r;
    // The marker replaces the window that word 0 normally carries in, which is why
    // ComputeTapReconstruction is called directly: Compute would start from zeros and fill in the
    // window. A marker that survives shows that the refusal came before the word was written.
    std::fill(std::begin(r.mX), std::end(r.mX), 0xA5A5A5A5u);
    std::fill(std::begin(r.mOffset), std::end(r.mOffset), 0xA5A5A5A5u);
    r.mControl = r.mLinePitch = 0xA5A5A5A5u;
    r.mWidth = r.mHeight = 0xA5A5;
    EXPECT_EQ(c.mResult, ComputeTapReconstruction(mGrabber, r.mControl, r.mLinePitch, r.mX, r.mY, r.mOffset,
                                                  r.mWidth, r.mHeight));
    EXPECT_EQ(c.mMessage, qvtest::LastError(mGrabber));
    // Both directions are checked: where mWordsUntouched is false, the control word must have been
    // changed before the refusal.
    EXPECT_EQ(c.mWordsUntouched, r.mControl == 0xA5A5A5A5u);
    for (uint32_t t = 0; t < 4; ++t) {
      EXPECT_EQ(0xA5A5A5A5u, r.mX[t]);
      EXPECT_EQ(0xA5A5A5A5u, r.mOffset[t]);
    }
    EXPECT_EQ(0xA5A5, r.mWidth);
  }
}

TEST_F(TapReconstruction, ReadBackRefusesLayoutsThatNameTapsThatDoNotExist) {
  struct Case {
    const char* mName;
    uint32_t mLinePitch;
    uint16_t mTaps;
  };
  // The pitch word sets the grid: 1u << 29 means two taps per row, and 3u << 29 | 1u << 26 means
  // four per row and two per column. Zero means a single area, which eight taps cannot share.
  const Case kCases[] = {
      {.mName = "two by one with one tap", .mLinePitch = 1u << 29, .mTaps = 1},
      {.mName = "no taps at all", .mLinePitch = 0, .mTaps = 0},
      {.mName = "eight taps time multiplexed into one area", .mLinePitch = 0, .mTaps = 8},
      {.mName = "four by two", .mLinePitch = 3u << 29 | 1u << 26, .mTaps = 8},
      {.mName = "three taps two per row", .mLinePitch = 1u << 29, .mTaps = 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Registers r;
    // The control word is the same in every case, so the cases differ only in the pitch word and
    // the tap count.
    r.mControl = 0xFFFFFFFF;
    r.mLinePitch = c.mLinePitch;
    // These stand for offset 5, size 7 in X and offset 3, size 2 in Y. Recover works in place, so
    // a refusal must leave both as they are.
    std::fill(std::begin(r.mX), std::end(r.mX), 0x00050007u);
    std::fill(std::begin(r.mY), std::end(r.mY), 0x00030002u);
    r.mWidth = r.mHeight = 16;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Recover(r, c.mTaps));
    EXPECT_EQ(0x00050007u, r.mX[0]);
    EXPECT_EQ(0x00030002u, r.mY[0]);
  }
  // Through the register read: the read fails and every parameter stays as it was.
  Apply(Layout{.mSizeX = 64});
  // The registers are changed behind the grabber's back: reconstruction is on with tap 0 alone,
  // while the pitch word below asks for two taps per row.
  mBench.SetRegister(gr::TAP_CONTROL, gr::TAP_CONTROL_PRESENT | gr::TAP_CONTROL_ENABLED | 1);
  mBench.SetRegister(gr::TAP_LINE_PITCH, 1u << 29);
  // The width differs from the 64 just applied, so a load that took over the window before it
  // failed would show up as 128.
  mBench.SetRegister(gr::WINDOW_X, 128);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mGrabber.LoadConfig());
  EXPECT_EQ(64u, mGrabber.GetSizeX());
  int64_t lPerRow = 0;
  // The refused pitch word would have made this 2.
  EXPECT_EQ(QV_RESULT_OK, mGrabber.GetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW), lPerRow));
  EXPECT_EQ(1, lPerRow);
}

// With 36 on, the eighteen registers go out in order with the two configuration words; a fresh
// grabber reads the same window and tap parameters back.
TEST_F(TapReconstruction, SettingsReachTheDeviceAndReadBack) {
  struct Case {
    const char* mName;
    Layout mLayout;
  };
  // The first case gives both sensor sizes and turns tap 1 around, the second leaves the sensor
  // unset, so both forms of the height word and of the read-back parameters occur.
  const Case kCases[] = {
      {.mName = "two segmented taps",
       .mLayout = {.mOffsetX = 8,
                   .mSizeX = 512,
                   .mSizeY = 200,
                   .mTaps = 2,
                   .mPerRow = 2,
                   .mSegmented = true,
                   .mSensorWidth = 1024,
                   .mSensorHeight = 200,
                   .mRightToLeft = 2}},
      {.mName = "time multiplexed", .mLayout = {.mTaps = 2, .mTimeMultiplexed = true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Apply(c.mLayout);
    QvResult lResult = QV_RESULT_INTERNAL_ERROR;
    // The expected words come from the same computation, whose values the worked layouts pin down.
    // What is tested here is how they travel to the device and back.
    const Registers lExpected = Compute(lResult);
    ASSERT_EQ(QV_RESULT_OK, lResult);
    // The exact comparisons below need the writes of this one call only, not those of connecting
    // or of the previous case.
    mBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, WriteGrabberSettings(mGrabber)) << qvtest::LastError(mGrabber);

    // Only the tap register range is kept, in the order of writing. Tap 0's window words are not
    // part of the expected list.
    std::vector<std::pair<uint32_t, uint32_t>> lWrites;
    for (const auto& lWrite : mBench.Writes())
      if (lWrite.first >= gr::TAP_CONTROL && lWrite.first <= gr::TAP_LINE_PITCH) lWrites.push_back(lWrite);
    // The addresses are written as numbers, so a changed register constant is noticed. Nothing is
    // expected at 0x12C, so a write there would fail the comparison too.
    const std::vector<std::pair<uint32_t, uint32_t>> kTapWrites = {
        {0x100, lExpected.mControl},   {0x104, lExpected.mX[1]},      {0x108, lExpected.mY[1]},
        {0x10C, lExpected.mX[2]},      {0x110, lExpected.mY[2]},      {0x114, lExpected.mX[3]},
        {0x118, lExpected.mY[3]},      {0x11C, lExpected.mOffset[0]}, {0x120, lExpected.mOffset[1]},
        {0x124, lExpected.mOffset[2]}, {0x128, lExpected.mOffset[3]}, {0x130, lExpected.mLinePitch}};
    EXPECT_EQ(kTapWrites, lWrites);
    std::vector<uint32_t> lConfigAddresses;
    for (const auto& lCommand : mBench.Commands())
      if (lCommand.mOpcode == OPCODE_WRITE_CONFIGS) lConfigAddresses.push_back(lCommand.mAddress);
    EXPECT_EQ((std::vector<uint32_t>{10, 12}), lConfigAddresses);
    // The low 15 bits carry the height of a tap's area and the top bit tells that a sensor height
    // was given. A height of 200 with the sensor set reads 0x80C8, and 240 without it reads
    // 0x00F0.
    uint16_t lHeight = 0;
    ASSERT_EQ(QV_RESULT_OK, mGrabber.GetDevice().ReadConfigs(16, &lHeight, 1, 0));
    EXPECT_EQ(lExpected.mHeight, lHeight & 0x7FFF);
    EXPECT_EQ(c.mLayout.mSensorHeight > 0, (lHeight & 0x8000) != 0);

    // Other values first, so that the read has something to change.
    Apply(Layout{.mOffsetX = 4, .mSizeX = 64, .mSizeY = 8, .mSensorWidth = 100, .mRightToLeft = 0xF});
    // The grabber now holds offset 4 and size 64 by 8 with one tap, so the values expected below,
    // such as offset 8 and two taps, can only come from the device.
    ASSERT_EQ(QV_RESULT_OK, mGrabber.LoadConfig()) << qvtest::LastError(mGrabber);
    QvGrabber& lReader = mGrabber;
    EXPECT_EQ(c.mLayout.mOffsetX, lReader.GetOffsetX());
    EXPECT_EQ(c.mLayout.mSizeX, lReader.GetSizeX());
    EXPECT_EQ(c.mLayout.mSizeY, lReader.GetSizeY());
    EXPECT_EQ(c.mLayout.mTaps, lReader.GetTapQuantity());
    // The parameters go by number, so a renumbering is noticed as well. Number 145 is tap 1's
    // right to left flag; in the second case it has to return to 0 after the 0xF applied above.
    const std::map<uint32_t, int64_t> kParameters = {
        {36, 1},
        {37, c.mLayout.mSegmented},
        {38, c.mLayout.mTimeMultiplexed},
        {39, c.mLayout.mPerRow},
        {40, c.mLayout.mPerColumn},
        {41, c.mLayout.mSensorWidth > 0 ? c.mLayout.mSensorWidth : -1},
        {42, c.mLayout.mSensorHeight > 0 ? c.mLayout.mSensorHeight : -1},
        {145, (c.mLayout.mRightToLeft >> 1) & 1}};
    for (const auto& [lID, lValue] : kParameters) {
      // No expected value is -9, so a read that leaves lRead alone cannot pass.
      int64_t lRead = -9;
      EXPECT_EQ(QV_RESULT_OK, lReader.GetParameter(lID, lRead));
      EXPECT_EQ(lValue, lRead) << lID;
    }
  }
}

}  // namespace
