// The medium grabber's settings split into the two inner grabbers and merged back, by "Medium Mode",
// on a grabber connected to two simulated devices.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "QvGrabberMedium.h"
#include "QvMediumInternal.h"
#include "medium_bench.h"

using mediumtest::MediumBench;

namespace {

struct Value {
  uint32_t mID;
  int64_t mValue;
};

int64_t Get(const QvParameterRepository& aRepository, uint32_t aID) {
  int64_t lValue = 0;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameter(aID, lValue)) << "parameter " << aID;
  return lValue;
}

// Refuses to take the parameters the test names, so that the transfer meets a failing write.
template <class Grabber>
class Refusing : public Grabber {
 public:
  using Grabber::Grabber;
  std::set<uint32_t> mRefused;

 protected:
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override {
    if (mRefused.count(aID) != 0) return QV_FAIL(this, "Refused by the test", QV_RESULT_INVALID_ARGUMENT);
    return Grabber::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }
};

class RefusingInner : public Refusing<QvGrabber> {
 public:
  RefusingInner() : Refusing<QvGrabber>(true, 0) {}
};

class RefusingMedium : public Refusing<QvGrabberMedium> {
 public:
  RefusingMedium() : Refusing<QvGrabberMedium>(new RefusingInner(), new RefusingInner()) {}
  RefusingInner& Inner(unsigned int i) { return static_cast<RefusingInner&>(GetGrabber(i)); }
};

class MediumSettings : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Both(), 0)) << qvtest::LastError(mGrabber);
    for (QvGrabber* g : {static_cast<QvGrabber*>(&mGrabber), &Inner(0), &Inner(1)}) {
      ASSERT_EQ(QV_RESULT_OK, g->SetUndefinedSizeX(false));
      ASSERT_EQ(QV_RESULT_OK, g->SetUndefinedSizeY(false));
    }
  }
  QvGrabber& Inner(unsigned int i) { return mGrabber.GetGrabber(i); }
  void Set(QvParameterRepository& aTarget, const std::vector<Value>& aValues) {
    for (const Value& v : aValues) ASSERT_EQ(QV_RESULT_OK, aTarget.SetParameter(v.mID, v.mValue)) << v.mID;
  }
  QvResult Split() { return mGrabber.GetMediumInternal()->Split(); }
  QvResult Merge() { return mGrabber.GetMediumInternal()->Merge(); }

  MediumBench mBench{"127.57.5.", {.mImages = false, .mTapControl = true}};
  RefusingMedium mGrabber;
};

TEST_F(MediumSettings, TheSplitGivesEachHalfItsShareAndTheMergeGivesItBack) {
  struct Case {
    const char* mName;
    uint32_t mMode;
    std::vector<Value> mMedium;
    std::vector<Value> mFirst, mSecond;  // what the inner grabbers receive
    bool mTaps = false;                  // needs the tap reconstruction settings
  };
  const Case kCases[] = {
      {.mName = "half-line window",
       .mMode = 1,
       .mMedium = {{0, 2048}, {4, 8}},
       .mFirst = {{0, 1024}, {4, 8}},
       .mSecond = {{0, 1024}, {4, 0}}},
      {.mName = "half-frame window",
       .mMode = 0,
       .mMedium = {{1, 1000}, {5, 6}, {0, 640}},
       .mFirst = {{1, 500}, {5, 6}, {0, 640}},
       .mSecond = {{1, 500}, {5, 0}, {0, 640}}},
      {.mName = "interlaced window",
       .mMode = 2,
       .mMedium = {{1, 1000}, {5, 10}},
       .mFirst = {{1, 500}, {5, 5}},
       .mSecond = {{1, 500}, {5, 5}}},
      {.mName = "port mappings",
       .mMode = 1,
       .mMedium = {{25, 1}, {514, 3}},
       .mFirst = {{25, 1}},
       .mSecond = {{25, 3}}},
      {.mName = "two taps' directions",
       .mMode = 1,
       .mMedium = {{11, 2}, {144, 1}, {145, 0}, {160, 0}, {161, 1}},
       .mFirst = {{11, 1}, {144, 1}, {160, 0}},
       .mSecond = {{11, 1}, {144, 0}, {160, 1}},
       .mTaps = true},
      {.mName = "four taps' directions",
       .mMode = 1,
       .mMedium = {{11, 4}, {144, 1}, {145, 0}, {146, 0}, {147, 1}, {160, 0}, {161, 1}, {162, 1}, {163, 0}},
       .mFirst = {{11, 2}, {144, 1}, {145, 0}, {160, 0}, {161, 1}},
       .mSecond = {{11, 2}, {144, 0}, {145, 1}, {160, 1}, {161, 0}},
       .mTaps = true},
      {.mName = "half-line sensor, width unset",
       .mMode = 1,
       .mMedium = {{39, 2}, {40, 1}, {41, -1}, {42, 100}},
       .mFirst = {{39, 1}, {40, 1}, {41, -1}, {42, 100}},
       .mSecond = {{39, 1}, {40, 1}, {41, -1}, {42, 100}},
       .mTaps = true},
      {.mName = "half-frame sensor, height unset",
       .mMode = 0,
       .mMedium = {{39, 1}, {40, 2}, {41, 200}, {42, -1}},
       .mFirst = {{39, 1}, {40, 1}, {41, 200}, {42, -1}},
       .mSecond = {{39, 1}, {40, 1}, {41, 200}, {42, -1}},
       .mTaps = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    if (c.mTaps && !mGrabber.HasParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION)) {
      ADD_FAILURE() << "the device gives no tap reconstruction";
      continue;
    }
    Set(mGrabber, {{QvGrabberMedium::MEDIUM_MODE, c.mMode}});
    Set(mGrabber, c.mMedium);
    ASSERT_EQ(QV_RESULT_OK, Split()) << qvtest::LastError(mGrabber);
    for (const Value& v : c.mFirst) EXPECT_EQ(v.mValue, Get(Inner(0), v.mID)) << "first, " << v.mID;
    for (const Value& v : c.mSecond) EXPECT_EQ(v.mValue, Get(Inner(1), v.mID)) << "second, " << v.mID;
    ASSERT_EQ(QV_RESULT_OK, Merge()) << qvtest::LastError(mGrabber);
    for (const Value& v : c.mMedium) EXPECT_EQ(v.mValue, Get(mGrabber, v.mID)) << "merged, " << v.mID;
  }
}

TEST_F(MediumSettings, TheMergeCombinesTheHalves) {
  struct Case {
    const char* mName;
    uint32_t mMode;
    std::vector<Value> mFirst, mSecond;
    std::vector<Value> mMedium;  // what the merge gives
  };
  const Case kCases[] = {
      {.mName = "half-line widths",
       .mMode = 1,
       .mFirst = {{0, 1024}},
       .mSecond = {{0, 1024}},
       .mMedium = {{0, 2048}}},
      {.mName = "half-line widths past the largest",
       .mMode = 1,
       .mFirst = {{0, 9000}},
       .mSecond = {{0, 9000}},
       .mMedium = {{0, 16383}}},
      {.mName = "depth, taps and flags",
       .mMode = 0,
       .mFirst = {{10, 8}, {11, 1}, {14, 0}, {80, 3}},
       .mSecond = {{10, 12}, {11, 2}, {14, 1}, {80, 1}},
       .mMedium = {{10, 12}, {11, 3}, {14, 1}, {80, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Set(mGrabber, {{QvGrabberMedium::MEDIUM_MODE, c.mMode}});
    Set(Inner(0), c.mFirst);
    Set(Inner(1), c.mSecond);
    ASSERT_EQ(QV_RESULT_OK, Merge()) << qvtest::LastError(mGrabber);
    for (const Value& v : c.mMedium) EXPECT_EQ(v.mValue, Get(mGrabber, v.mID)) << v.mID;
  }
}

TEST_F(MediumSettings, AnOddTapQuantityIsRaisedBeforeItIsShared) {
  Set(mGrabber, {{11, 3}});
  ASSERT_EQ(QV_RESULT_OK, Split()) << qvtest::LastError(mGrabber);
  EXPECT_EQ(4, Get(mGrabber, 11));
  EXPECT_EQ(2, Get(Inner(0), 11));
  EXPECT_EQ(2, Get(Inner(1), 11));
}

TEST_F(MediumSettings, ARefusedWriteEndsTheSplitUnlessItsResultIsIgnored) {
  Set(mGrabber, {{QvGrabberMedium::MEDIUM_MODE, 1}});
  if (mGrabber.HasParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION)) {
    // Half of a sensor width of 6 is refused by both halves; the split goes on.
    Set(mGrabber, {{0, 2048}, {41, 6}});
    EXPECT_EQ(QV_RESULT_OK, Split()) << qvtest::LastError(mGrabber);
    EXPECT_EQ(1024, Get(Inner(0), 0));
  }
  // Half of the largest width is no multiple of 4: the first half refuses it and the split ends.
  Set(mGrabber, {{0, 16383}});
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Split());
  EXPECT_EQ("Value must be a multiple of 4!", qvtest::LastError(mGrabber));
  EXPECT_EQ(1024, Get(Inner(1), 0));
}

// The writes of the port mappings, the image passthrough flags, the tap reconstruction and the
// grabber's own raised tap quantity may be refused: the transfer goes on to its last write, the
// mode's window. Any other refused write ends it with the refusal's record.
TEST_F(MediumSettings, TheTransfersGoOnPastTheWritesWhoseResultsAreIgnored) {
  struct Case {
    const char* mName;
    std::set<uint32_t> mRefused;  // by both inner grabbers in the split, by the grabber in the merge
    bool mSplitGoesOn, mMergeGoesOn;
  };
  const Case kCases[] = {
      {.mName = "port mappings", .mRefused = {25, 514}, .mSplitGoesOn = true, .mMergeGoesOn = true},
      {.mName = "passthrough flags", .mRefused = {20, 21}, .mSplitGoesOn = true, .mMergeGoesOn = true},
      {.mName = "tap reconstruction", .mRefused = {36, 37, 38}, .mSplitGoesOn = true, .mMergeGoesOn = true},
      {.mName = "tap directions",
       .mRefused = {144, 145, 146, 147, 160, 161, 162, 163},
       .mSplitGoesOn = true,
       .mMergeGoesOn = true},
      {.mName = "tap sizes", .mRefused = {39, 40, 41, 42}, .mSplitGoesOn = true, .mMergeGoesOn = true},
      {.mName = "frame skip", .mRefused = {80}, .mSplitGoesOn = false, .mMergeGoesOn = false},
      {.mName = "pending requests", .mRefused = {22}, .mSplitGoesOn = false, .mMergeGoesOn = false},
  };
  if (!mGrabber.HasParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION))
    GTEST_SKIP() << "the device gives no tap reconstruction";
  Set(mGrabber, {{QvGrabberMedium::MEDIUM_MODE, 1}, {11, 4}, {39, 2}, {40, 1}, {41, 400}, {42, 100}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The common split gives both halves the whole width, the half-line split half of it.
    Set(mGrabber, {{0, 1024}});
    for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).mRefused = c.mRefused;
    const QvResult lSplit = Split();
    for (unsigned int i : {0u, 1u}) mGrabber.Inner(i).mRefused.clear();
    EXPECT_EQ(c.mSplitGoesOn ? QV_RESULT_OK : QV_RESULT_INVALID_ARGUMENT, lSplit)
        << qvtest::LastError(mGrabber);
    if (!c.mSplitGoesOn) {
      EXPECT_EQ("Refused by the test", qvtest::LastError(mGrabber));
    }
    for (unsigned int i : {0u, 1u}) EXPECT_EQ(c.mSplitGoesOn ? 512 : 1024, Get(Inner(i), 0)) << "half " << i;

    // The common merge gives the grabber the sum of the heights, the half-line merge the larger one.
    Set(Inner(0), {{1, 10}});
    Set(Inner(1), {{1, 20}});
    mGrabber.mRefused = c.mRefused;
    const QvResult lMerge = Merge();
    mGrabber.mRefused.clear();
    EXPECT_EQ(c.mMergeGoesOn ? QV_RESULT_OK : QV_RESULT_INVALID_ARGUMENT, lMerge)
        << qvtest::LastError(mGrabber);
    if (!c.mMergeGoesOn) {
      EXPECT_EQ("Refused by the test", qvtest::LastError(mGrabber));
    }
    EXPECT_EQ(c.mMergeGoesOn ? 20 : 30, Get(mGrabber, 1));
  }
  // An odd tap quantity that the grabber refuses to raise still gives each half its share.
  Set(mGrabber, {{11, 3}});
  mGrabber.mRefused = {11};
  EXPECT_EQ(QV_RESULT_OK, Split()) << qvtest::LastError(mGrabber);
  mGrabber.mRefused.clear();
  EXPECT_EQ(3, Get(mGrabber, 11));
  EXPECT_EQ(2, Get(Inner(0), 11));
  EXPECT_EQ(2, Get(Inner(1), 11));
}

}  // namespace
